// Literal readers: fixed text, bounded numbers, quoted strings, file names
// and function arguments. Strings and file names are built in program-wide
// work buffers; a variable lookup in the middle of one may run a built-in
// that reads its own strings into the same buffers, so the text built so far
// is saved on a stack in the scratch area around every lookup.
#include "script/literal.h"

#include <cstdio>
#include <cstring>

#include "engine/drives.h"
#include "platform/dos.h"
#include "script/builtins.h"
#include "script/expr.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"

namespace {

// Turns script characters into values for the rest of the script code. get_str and get_fname build
// expanded text in a static buffer and hand back a permanent copy, read_number returns a
// range-checked integer, and call_args walks a list of argument specs, filling each destination
// through get_str, eval_expr or a variable lookup. These readers nest: a string can hold a call
// whose arguments are read here again. Levels saved in the scratch area must therefore be popped
// in the reverse order of saving. Errors go to the syntax and fatal reporters, and the code after
// those calls relies on their not returning.
constexpr uint16_t STR_SIZE = 500;
constexpr uint16_t FNAME_MAX = 256;
// Shared by all nested levels. A level costs its text plus two length bytes, so three full strings
// of 499 characters fit (1503 bytes) and a fourth (2004) does not.
constexpr uint16_t SAVE_SIZE = 2000;

char* str_buffer;
char* fname_buffer;
char* own_save_area;  // used when the built-ins set-up has not run
// Offset of the first free byte in the save area. save_text moves it up and restore_text sets it
// back to the start of the level it pops.
uint16_t save_top;

char* save_area() {
  char* area = scratch_buffer();
  if (area) return area;
  if (!own_save_area) s_calloc(&own_save_area, SAVE_SIZE, 1, "get_str");
  return own_save_area;
}

// Saves text[0..length) on the stack; returns the level's start.
uint16_t save_text(const char* text, uint16_t length) {
  uint16_t start = save_top;
  // The sum is taken in 32 bits so that it cannot wrap before the comparison. With start 1500, a
  // length of 498 fills the area exactly and 499 is refused.
  if (static_cast<uint32_t>(start) + length + 2 > SAVE_SIZE)
    fatal_error("Exceeded maximum recursion space for argument processing");
  char* area = save_area();
  // The length goes in front of the text, low byte first: 300 is stored as 2C 01 (hex).
  area[start] = static_cast<char>(length & 0xFF);
  area[start + 1] = static_cast<char>(length >> 8);
  std::memcpy(area + start + 2, text, length);
  save_top = static_cast<uint16_t>(start + length + 2);
  return start;
}

// Copies the saved level back into text and pops it; returns its length.
uint16_t restore_text(char* text, uint16_t start) {
  char* area = save_area();
  // The bytes pass through uint8_t because plain char may be signed; a length byte of 80 hex or
  // more would otherwise set all the higher bits of the result.
  uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(area[start]) |
                                          (static_cast<uint8_t>(area[start + 1]) << 8));
  std::memcpy(text, area + start + 2, length);
  save_top = start;
  return length;
}

// Looks up the variable named by token_text with refresh while the partial
// text in buffer[0..*length) is kept safe. name receives the upper-case name.
var_rec* lookup_saving(run_state* rs, int handle, char* buffer, uint16_t* length,
                       char (&name)[256]) {
  // The name is copied out first because a built-in run by the lookup can read tokens of its own
  // and replace token_text; callers still need the name for their messages.
  copy_token_text(name, sizeof name);
  uint16_t level = save_text(buffer, *length);
  var_rec* var = lookup_var(rs, handle, name);
  *length = restore_text(buffer, level);
  return var;
}

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_fname_char(int c) {
  if (c == 255) return true;
  if (c >= 'A' && c <= 'Z') return true;
  static const char allowed[] = ".:\\/0123456789abcdefghijklmnopqrstuvwxyz$&#@!%'`()-{}_*?~^";
  // The test for c > 0 matters: strchr also finds the terminator, so a zero byte would otherwise
  // count as a file name character.
  return c > 0 && c < 255 && std::strchr(allowed, c) != nullptr;
}

// "@GETCWD" inside a string: the current directory of the given drive (or of
// the current drive), as "D:\PATH".
void current_dir_text(run_state* rs, int handle, char* out) {
  int32_t drive_arg = 0;
  bool given = false;
  if (peekch(handle) == '(') {
    // Empty parentheses give a count of 0 and mean the current drive, the same as no parentheses
    // at all.
    given = call_args(rs, handle, {{ARG_OPTIONAL, nullptr}, {ARG_LONG, &drive_arg}}) > 0;
  }
  uint8_t current = dos_get_drive();
  uint8_t drive = current;
  if (given) {
    int letter = drive_arg & 0xFF;
    if (!is_alpha_char(letter)) fatal_error("Drive specified in @GetCwd() is not a valid drive");
    // Clearing bit 20 hex folds lower case to upper: 'd' (64 hex) becomes 'D' (44 hex), which
    // gives drive 3.
    drive = static_cast<uint8_t>((letter & ~0x20) - 'A');
    if (!(drive_table(drive)->drive_flags & DRV_EXISTS))
      fatal_error("Drive specified in @GetCwd() is not available");
  }
  // The directory is asked of the current drive, so the wanted drive is made current for the call
  // and the earlier one is put back afterwards. The text takes at most 3 + 67 characters and a
  // terminator, within the caller's 72 bytes.
  dos_set_drive(drive);
  char path[68] = "";
  dos_getcwd(0, path);
  std::snprintf(out, 72, "%c:\\%s", 'A' + dos_get_drive(), path);
  dos_set_drive(current);
}

}  // namespace

void expect_literal(int handle, const char* text) {
  skip_blanks(handle);
  for (const char* p = text; *p; ++p) {
    if (readch(handle, 1) != static_cast<uint8_t>(*p)) syntax_expected("%s", text);
  }
}

int32_t read_number(int handle, const char* what, int32_t min, int32_t max) {
  skip_blanks(handle);
  token_value = 0;
  bool negative = false;
  int16_t c = readch(handle, 1);
  if (c == '-') {
    negative = true;
    c = readch(handle, 1);
  }
  if (!is_digit_char(c)) syntax_expected("a number");
  // Digits beyond what 32 bits hold must not wrap into an accepted value: the
  // value is kept wider (and held at a ceiling) until the limits are checked.
  constexpr int64_t CEILING = int64_t{1} << 40;
  int64_t value = 0;
  while (is_digit_char(c)) {
    value = value * 10 + (c - '0');
    // Holding the value at 2^40 keeps every later step inside 64 bits: even with the M suffix it
    // reaches only about 1.1e18. It is also far above any 32-bit limit, so an overlong number
    // still fails the check against max.
    if (value > CEILING) value = CEILING;
    c = readch(handle, 1);
  }
  // A suffix letter is consumed as part of the number: "64K" gives 65536 and "2M" gives 2048000.
  // Any other character goes back to the stream.
  if (c == 'K' || c == 'k') {
    value <<= 10;
  } else if (c == 'M' || c == 'm') {
    value *= 1024000;
  } else {
    // Digits that end at the end of the file still make a whole number.
    unreadch(c);
  }
  // The sign comes last, so "-2K" is -2048, and -2147483648 can be read because its positive form
  // fits the wider type.
  if (negative) value = -value;
  if (value < min)
    fatal_error("%lld is too low for %s -- number must be at least %ld",
                static_cast<long long>(value), what, static_cast<long>(min));
  if (value > max)
    fatal_error("%lld is too high for %s -- number may be at most %ld",
                static_cast<long long>(value), what, static_cast<long>(max));
  int32_t result = static_cast<int32_t>(value);
  token_value = result;
  return result;
}

char* get_str(int handle, run_state* rs) {
  if (!str_buffer) s_calloc(&str_buffer, STR_SIZE, 1, "get_str");
  skip_blanks(handle);
  uint32_t start_line = reader_line();  // the line of the opening quote
  expect_literal(handle, "\"");
  uint16_t n = 0;
  bool after_dir = false;  // the last thing stored was a directory value
  auto store = [&](char ch) {
    // One byte stays free for the terminator, so the longest string has 499 characters.
    if (n + 1 >= STR_SIZE)
      fatal_error("String starting on line %lu exceeds maximum length of %d bytes",
                  static_cast<unsigned long>(start_line), STR_SIZE);
    str_buffer[n++] = ch;
  };
  auto store_text = [&](const char* text) {
    while (*text) store(*text++);
  };
  for (;;) {
    int16_t c = readch(handle, 0);
    if (c == READ_EOF)
      syntax_unexpected("Unterminated quoted string starting on line %lu",
                        static_cast<unsigned long>(start_line));
    if (c == '"') break;
    // The flag holds for just one following item: it is cleared on each pass and set again only by
    // a directory variable.
    bool was_after_dir = after_dir;
    after_dir = false;
    if (c == '\\') {
      int16_t e = readch(handle, 0);
      switch (e) {
        case '"': store('"'); break;
        case '@': store('@'); break;
        case '\\':
          // A directory value already supplies the backslash.
          if (!(was_after_dir && n > 0 && str_buffer[n - 1] == '\\')) store('\\');
          break;
        case 'a': store(7); break;
        case 'b': store(8); break;
        case 'n': store('\n'); break;
        case 'r': store('\r'); break;
        case 't': store('\t'); break;
        case 'x':
        case 'X': {
          // Takes hex digits for as long as they come and keeps the low byte: "\x141" stores 41
          // hex. Text that starts with a hex digit right after the escape is read as part of it.
          // The character that ends the digits goes back, so a closing quote is still seen.
          unsigned value = 0;
          int16_t h = readch(handle, 0);
          while (hex_digit(h) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit(h));
            h = readch(handle, 0);
          }
          unreadch(h);
          store(static_cast<char>(value & 0xFF));
          break;
        }
        default: syntax_unexpected("character following \\");
      }
      continue;
    }
    if (c != '@') {
      store(static_cast<char>(c));
      continue;
    }
    // The '@' goes back so that token reads the whole name, '@' included.
    unreadch(c);
    int16_t t = token(handle, rs);
    if (t == TK_ATAT) {
      store('@');
    } else if (t == TK_GETCWD) {
      char dir[72];
      current_dir_text(rs, handle, dir);
      if (n >= 2 && str_buffer[n - 1] == '\\') --n;
      store_text(dir);
    } else if (t == TK_INVALID) {
      char name[256];
      var_rec* var = lookup_saving(rs, handle, str_buffer, &n, name);
      if (!var) syntax_unexpected("%s", name);
      switch (var->type) {
        case VT_INTEGER: {
          char number[16];
          std::snprintf(number, sizeof number, "%ld", static_cast<long>(var->value));
          store_text(number);
          break;
        }
        case VT_STRING:
          if (var->text_value) store_text(var->text_value);
          break;
        case VT_DIR: {
          const char* value = var->text_value ? var->text_value : "";
          size_t len = std::strlen(value);
          // The value begins with its own backslash and its closing one
          // is dropped, so that "C:\\@SUBDIR\\NAME" gives one of each.
          if (n >= 2 && str_buffer[n - 1] == '\\') --n;
          // With "\APP\" the example gives "C:" + "\APP" + "\NAME". A root value "\" has length 1
          // and is kept whole; the script's next "\\" then finds after_dir set and a backslash
          // already stored, and adds none, giving "C:\NAME".
          if (len > 1) --len;
          for (size_t i = 0; i < len; ++i) store(value[i]);
          after_dir = true;
          break;
        }
        case VT_DRIVE: store(static_cast<char>(var->byte_value)); break;
        default: store('@'); break;
      }
    } else {
      store_text(token_text);
    }
  }
  // The buffer is used again by the next string, so the result leaves as a copy.
  str_buffer[n] = '\0';
  char* copy = nullptr;
  permanent_copy(&copy, str_buffer);
  return copy;
}

char* get_fname(run_state* rs, int handle) {
  if (!fname_buffer) s_calloc(&fname_buffer, FNAME_MAX + 1, 1, "get_fname");
  std::memset(fname_buffer, 0, FNAME_MAX + 1);
  skip_blanks(handle);
  uint16_t n = 0;
  auto store = [&](char ch) {
    // The buffer has one byte more than FNAME_MAX, so 256 characters and the terminator fit.
    if (n >= FNAME_MAX) fatal_error("filename too long");
    fname_buffer[n++] = ch;
  };
  int16_t c;
  for (;;) {
    c = readch(handle, 1);
    if (c == READ_EOF || !is_fname_char(c)) break;
    if (c != '@') {
      store(static_cast<char>(c));
      continue;
    }
    unreadch(c);
    int16_t t = token(handle, rs);
    if (t == TK_ATAT) {
      store('@');
    } else if (t == TK_INVALID) {
      char name[256];
      var_rec* var = lookup_saving(rs, handle, fname_buffer, &n, name);
      if (!var || (var->type != VT_STRING && var->type != VT_DIR)) syntax_unexpected("%s", name);
      // Unlike in get_str, a directory value goes in whole, with its closing backslash.
      for (const char* p = var->text_value ? var->text_value : ""; *p; ++p) store(*p);
    } else {
      syntax_unexpected("%s", token_text);
    }
  }
  // The character that ended the name is left for the caller to read.
  unreadch(c);
  if (n == 0) syntax_unexpected("%s", "");
  fname_buffer[n] = '\0';
  char* copy = nullptr;
  permanent_copy(&copy, fname_buffer);
  return copy;
}

int call_args(run_state* rs, int handle, std::initializer_list<arg_spec> specs) {
  // Reading the arguments replaces token_text, so the function's name is kept for the messages and
  // released at the end.
  char* name = nullptr;
  permanent_copy(&name, token_text);
  expect_literal(handle, "(");
  bool optional = false;
  int count = 0;
  for (const arg_spec& spec : specs) {
    if (spec.kind == ARG_END) break;
    if (spec.kind == ARG_OPTIONAL) {
      optional = true;
      continue;
    }
    int16_t c = skip_blanks(handle);
    if (count > 0 && c == ',') {
      readch(handle, 1);
      c = skip_blanks(handle);
    }
    // Once the optional marker has been passed, ')' ends the list and a second ',' skips one
    // argument. With three optional arguments, "(1,,3)" fills the first and third and returns 2,
    // so the count does not tell which ones were given.
    if (optional) {
      if (c == ')') break;
      if (c == ',') {
        readch(handle, 1);
        continue;
      }
    }
    int number = ++count;
    switch (spec.kind) {
      case ARG_CHAR: {
        uint8_t value;
        if (c == '@') {
          token(handle, rs);
          var_rec* var = lookup_var(rs, handle, token_text);
          if (!var || (var->type != VT_BYTE && var->type != VT_DRIVE))
            syntax_expected("Single letter or @Drive or @Byte variable\nfor argument %d in %s()",
                            number, name);
          value = var->byte_value;
        } else {
          value = static_cast<uint8_t>(readch(handle, 1));
        }
        *static_cast<uint8_t*>(spec.dest) = value;
        break;
      }
      case ARG_WORD:
      case ARG_LONG: {
        int32_t value = eval_expr(rs, handle);
        if (spec.kind == ARG_WORD && (value < 0 || value > 65535))
          syntax_unexpected(
              "Argument %d in %s():\nInteger expression result %ld out of range\nMust be between 0 "
              "and %ld",
              number, name, static_cast<long>(value), 65535L);
        // Give the token that ended the expression back to the stream.
        int16_t t = token(handle, rs);
        // The closing check reads characters, not tokens, so ')' has to go back as text for
        // expect_literal to find it.
        if (t == TK_RPAREN)
          unreadstr(")");
        else if (t == TK_INVALID)
          unreadstr(token_text);
        else
          unget_token(t);
        if (spec.kind == ARG_WORD)
          *static_cast<uint16_t*>(spec.dest) = static_cast<uint16_t>(value);
        else
          *static_cast<int32_t*>(spec.dest) = value;
        break;
      }
      case ARG_STRING: {
        if (c != '"' && c != '@')
          syntax_expected("Quoted string or @QString variable for argument %d in %s()", number,
                          name);
        char* value = nullptr;
        if (c == '@') {
          token(handle, rs);
          var_rec* var = lookup_var(rs, handle, token_text);
          if (!var || var->type != VT_STRING)
            syntax_expected("Unquoted string constant or @QString variable\nfor argument %d in %s()",
                            number, name);
          // A copy, so that the caller can free its argument without touching the variable's own
          // text.
          permanent_copy(&value, var->text_value ? var->text_value : "");
        } else {
          value = get_str(handle, rs);
          if (!value)
            syntax_expected(
                "Quoted or unquoted filename constant or @QString variable\nfor argument %d in "
                "%s()",
                number, name);
        }
        *static_cast<char**>(spec.dest) = value;
        break;
      }
      default: fatal_error("call_args: unknown argument kind %d", spec.kind);
    }
  }
  skip_blanks(handle);
  expect_literal(handle, ")");
  s_free(&name);
  return count;
}
