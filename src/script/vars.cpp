// The variable store and the assignment statement.
#include "script/vars.h"

#include <cstring>

#include "engine/drives.h"
#include "script/expr.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"

namespace {

// Carries out "@NAME = value". assign_var finds the variable named in token_text, refuses
// read-only ones, consumes the '=' and passes the first character of the value, still unread, to
// the assigner for the variable's type. That character selects the form: '@' copies another
// variable, '(' starts an expression where a number or drive is wanted, and the rest is a literal.
// Text values are owned by their variable, so an assigner releases the old text when it stores the
// new one. This limit covers a directory literal with its terminator.
constexpr uint16_t DIR_TEXT_SIZE = 500;

// The source variable of "NAME = @OTHER": reads the token, which must name a
// variable, and looks it up with refresh (null when there is none).
var_rec* source_variable(run_state* rs, int handle) {
  // A variable name is not in the keyword table, so the tokenizer reports it as TK_INVALID with
  // the name in token_text. A name that is also a keyword, such as "@SIZE", is refused here.
  int16_t t = token(handle, rs);
  if (t != TK_INVALID) syntax_unexpected("%s", token_text);
  char name[256];
  copy_token_text(name, sizeof name);
  return lookup_var(rs, handle, name);
}

// Evaluates "( expression )" after the '(' has been seen.
int32_t parenthesised_value(run_state* rs, int handle) {
  expect_literal(handle, "(");
  int32_t value = eval_expr(rs, handle);
  token(handle, rs);  // the ')' the expression left
  return value;
}

// The copy is made before the old text is released because text may be the variable's own value,
// as in "@X = @X".
void replace_text(var_rec* var, const char* text) {
  char* copy = nullptr;
  permanent_copy(&copy, text);
  if (var->text_value) s_free(&var->text_value);
  var->text_value = copy;
}

// Upper case, no leading blanks, cut at a blank or ';', no drive prefix,
// and a backslash at both ends.
void normalise_dir(var_rec* var) {
  // For example " c:windows ;x" is narrowed to "c:windows", loses its drive and becomes
  // "\WINDOWS\".
  const char* src = var->text_value ? var->text_value : "";
  while (*src && is_blank_char(static_cast<uint8_t>(*src))) ++src;
  size_t len = 0;
  while (src[len] && src[len] != ';' && !is_blank_char(static_cast<uint8_t>(src[len]))) ++len;
  if (len >= 2 && src[1] == ':') {
    src += 2;
    len -= 2;
  }
  char* out = nullptr;
  // Three extra bytes: a leading backslash, a final one and the terminator. "windows" has 7
  // characters and needs 10 bytes in the longest case.
  s_calloc(&out, static_cast<uint16_t>(len + 3), 1, "assign_var: dir");
  size_t n = 0;
  // An empty directory gets its one backslash here, and the test after the loop then adds no
  // second one, so the result is "\".
  if (len == 0 || src[0] != '\\') out[n++] = '\\';
  for (size_t i = 0; i < len; ++i) out[n++] = upper(static_cast<uint8_t>(src[i]));
  if (out[n - 1] != '\\') out[n++] = '\\';
  out[n] = '\0';
  // src points into the old text, so it can be released only after the copy is complete.
  if (var->text_value) s_free(&var->text_value);
  var->text_value = out;
}

void assign_integer(run_state* rs, int handle, var_rec* var, int16_t c) {
  int32_t value;
  if (c == '@') {
    var_rec* src = source_variable(rs, handle);
    if (!src || (src->type != VT_INTEGER && src->type != VT_BYTE))
      syntax_expected("An integer or byte variable");
    value = src->type == VT_INTEGER ? src->value : src->byte_value;
  } else if (c == '(') {
    value = parenthesised_value(rs, handle);
  } else if (is_digit_char(c)) {
    value = read_number(handle, var->name, INT32_MIN, INT32_MAX);
  } else {
    // value is still unset on this path, so the code depends on this call not returning.
    syntax_unexpected("Character '%c'in rvalue for @Integer assignment", static_cast<char>(c));
  }
  // A byte variable keeps the low 8 bits: 300 is stored as 44.
  if (var->type == VT_INTEGER)
    var->value = value;
  else
    var->byte_value = static_cast<uint8_t>(value);
}

void assign_string(run_state* rs, int handle, var_rec* var, int16_t c) {
  if (c == '@') {
    var_rec* src = source_variable(rs, handle);
    if (!src) syntax_unexpected("%s", token_text);
    if (src->type != VT_STRING) syntax_expected("@QString type variable");
    replace_text(var, src->text_value ? src->text_value : "");
    return;
  }
  char* text = get_str(handle, rs);
  if (!text) syntax_expected("Definition for %s", var->name);
  // The string from get_str is taken over as it is, without the copy replace_text makes; the
  // variable now owns it.
  if (var->text_value) s_free(&var->text_value);
  var->text_value = text;
}

void assign_dir(run_state* rs, int handle, var_rec* var, int16_t c) {
  if (c == '@') {
    var_rec* src = source_variable(rs, handle);
    if (!src) syntax_unexpected("%s", token_text);
    if (src->type != VT_DIR && src->type != VT_STRING)
      syntax_expected("@Dir or @QString type variable");
    replace_text(var, src->text_value ? src->text_value : "");
  } else {
    uint32_t start_line = reader_line();
    expect_literal(handle, "\"");
    char text[DIR_TEXT_SIZE];
    uint16_t n = 0;
    // Characters are taken literally, so a backslash separates directories and starts no escape.
    for (;;) {
      int16_t k = readch(handle, 1);
      if (k == READ_EOF)
        syntax_unexpected("Unterminated quoted string starting on line %lu",
                          static_cast<unsigned long>(start_line));
      if (k == '"') break;
      // One byte is held back for the terminator, which allows 499 characters.
      if (n + 1 >= DIR_TEXT_SIZE)
        fatal_error("String starting on line %lu exceeds maximum length of %d bytes",
                    static_cast<unsigned long>(start_line), DIR_TEXT_SIZE);
      text[n++] = static_cast<char>(k);
    }
    text[n] = '\0';
    replace_text(var, text);
  }
  normalise_dir(var);
}

void assign_drive(run_state* rs, int handle, var_rec* var, int16_t c) {
  int letter;
  if (is_alpha_char(c)) {
    // The letter was only looked at so far; this consumes it.
    readch(handle, 1);
    letter = upper(c);
  } else if (c == '(') {
    letter = upper(parenthesised_value(rs, handle) & 0xFF);
  } else if (c == '@') {
    var_rec* src = source_variable(rs, handle);
    if (!src || src->type != VT_DRIVE) syntax_expected("A drive variable");
    letter = src->byte_value;
  } else {
    syntax_expected("A drive letter or a legal drive specifier");
  }
  // A drive that does not exist becomes the nearest existing one below it.
  while (letter >= 'A' && !(drive_table(letter - 'A')->drive_flags & DRV_EXISTS)) --letter;
  var->byte_value = static_cast<uint8_t>(letter);
}

}  // namespace

int assign_var(int handle, run_state* rs, int decline) {
  // The '=' is only peeked at, so after a 0 from here the caller can still try the text as another
  // statement.
  if (decline || peek_next(handle) != '=') return 0;
  char name[256];
  copy_token_text(name, sizeof name);
  var_rec* var = lookup_var(rs, handle, name);
  if (!var) fatal_error("Illegal variable reference: \"%s\"", name);
  // A read-only variable that also carries VF_SIMULATE may be set while the variable SIMULATE is
  // not zero.
  if ((var->var_flags & VF_READONLY) &&
      !((var->var_flags & VF_SIMULATE) && need_var(rs, "SIMULATE")->value != 0))
    syntax_unexpected("Setting read-only variable %s", var->name);
  expect_literal(handle, "=");
  int16_t c = skip_blanks(handle);
  switch (var->type) {
    case VT_INTEGER:
    case VT_BYTE: assign_integer(rs, handle, var, c); break;
    case VT_STRING: assign_string(rs, handle, var, c); break;
    case VT_DIR: assign_dir(rs, handle, var, c); break;
    case VT_DRIVE: assign_drive(rs, handle, var, c); break;
    default: return 0;
  }
  return 1;
}
