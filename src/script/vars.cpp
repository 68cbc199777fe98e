// The variable store and the assignment statement.
#include "script/vars.h"

#include <cstring>

#include "engine/drives.h"
#include "main/run_state.h"
#include "script/expr.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "support/errors.h"
#include "support/memory.h"

namespace {

// Includes the terminator, so a quoted directory may have 499 characters.
constexpr uint16_t DIR_TEXT_SIZE = 500;

void to_upper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

char upper(int c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

// The source variable of "NAME = @OTHER": reads the token, which must name a
// variable, and looks it up with refresh (null when there is none).
var_rec* source_variable(run_state* rs, int handle) {
  // The name must not be a keyword: a name found in the keyword table gives another token number
  // and is refused here.
  int16_t t = token(handle, rs);
  if (t != TK_INVALID) syntax_unexpected("%s", token_text);
  char name[256];
  copy_token_text(name, sizeof name);
  return lookup_var(rs, handle, name);
}

// Evaluates "( expression )" after the '(' has been seen.
int32_t parenthesised_value(run_state* rs, int handle) {
  // The '(' was only looked at by the caller and is consumed here.
  expect_literal(handle, "(");
  int32_t value = eval_expr(rs, handle);
  token(handle, rs);  // the ')' the expression left
  return value;
}

void replace_text(var_rec* var, const char* text) {
  char* copy = nullptr;
  // Copied before the old text is released, since text may be the variable's own value, as in
  // "@NAME = @NAME".
  permanent_copy(&copy, text);
  if (var->text_value) s_free(&var->text_value);
  var->text_value = copy;
}

// Upper case, no leading blanks, cut at a blank or ';', no drive prefix,
// and a backslash at both ends.
void normalise_dir(var_rec* var) {
  const char* src = var->text_value ? var->text_value : "";
  while (*src && is_blank_char(static_cast<uint8_t>(*src))) ++src;
  size_t len = 0;
  while (src[len] && src[len] != ';' && !is_blank_char(static_cast<uint8_t>(src[len]))) ++len;
  // The drive prefix is dropped before the copy is sized: " c:dos ;x" has len 5 for "c:dos", then
  // 3, and ends as "\DOS\".
  if (len >= 2 && src[1] == ':') {
    src += 2;
    len -= 2;
  }
  char* out = nullptr;
  // Room for len characters, the two backslashes that may be added and the terminator.
  s_calloc(&out, static_cast<uint16_t>(len + 3), 1, "assign_var: dir");
  size_t n = 0;
  if (len == 0 || src[0] != '\\') out[n++] = '\\';
  for (size_t i = 0; i < len; ++i) out[n++] = upper(static_cast<uint8_t>(src[i]));
  // For an empty directory the leading backslash serves as the closing one too, so the result is a
  // single "\".
  if (out[n - 1] != '\\') out[n++] = '\\';
  out[n] = '\0';
  // src points into the old text, so it can be released only after the copy is complete.
  if (var->text_value) s_free(&var->text_value);
  var->text_value = out;
}

// c is the first character of the value, seen but not consumed, so each branch reads the value
// from its start. An integer and a byte variable may be assigned to each other; a byte keeps the
// low 8 bits, so 300 is stored as 44.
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
    syntax_unexpected("Character '%c'in rvalue for @Integer assignment", static_cast<char>(c));
  }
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
  // Released after get_str has finished, because the quoted string may itself refer to this
  // variable. The text from get_str then belongs to the variable without another copy.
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
    for (;;) {
      // Read here and not with get_str, so a backslash is plain text: in "\DOS\" the quote after
      // the last backslash ends the string.
      int16_t k = readch(handle, 1);
      if (k == READ_EOF)
        syntax_unexpected("Unterminated quoted string starting on line %lu",
                          static_cast<unsigned long>(start_line));
      if (k == '"') break;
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
  // If no drive at or below the letter exists, the loop ends one below 'A', and '@' (64) is
  // stored.
  var->byte_value = static_cast<uint8_t>(letter);
}

}  // namespace

// The name index: a hash table over the list whose buckets hold, for each
// name, the record that lookups find (the oldest of that name), chained
// through hash_next. The buckets live in pages of PAGE_SLOTS, so that no
// block passes the allocator's 64 KB limit; the table doubles when it holds
// more names than buckets.
struct var_index {
  var_rec*** pages;
  // A power of two, since it starts at 1 and doubles; the mask in bucket() depends on that.
  uint32_t page_count;
  uint32_t names;   // records in the buckets
  var_rec* tail;    // last record of the list
};

namespace {

constexpr uint32_t PAGE_SLOTS = 4096;
// Limits the array of page pointers: 8191 pointers of 8 bytes take 65528 bytes. Doubling from 1
// therefore stops at 4096 pages, and beyond that the chains simply grow longer.
constexpr uint32_t MAX_PAGES = 8191;

// The 32-bit FNV-1a hash, whose overflow wraps as intended in unsigned arithmetic. It depends on
// letter case, so insert_var and find_var both turn names into upper case first.
uint32_t hash_name(const char* name) {
  uint32_t h = 2166136261u;
  for (; *name; ++name) h = (h ^ static_cast<uint8_t>(*name)) * 16777619u;
  return h;
}

var_rec** bucket(var_index* ix, uint32_t hash) {
  // The mask picks a slot over all pages: with 2 pages there are 8192 slots, and slot 5000 is
  // entry 904 of page 1.
  uint32_t slot = hash & (ix->page_count * PAGE_SLOTS - 1);
  return &ix->pages[slot / PAGE_SLOTS][slot % PAGE_SLOTS];
}

var_rec* indexed(var_index* ix, const char* name) {
  for (var_rec* v = *bucket(ix, hash_name(name)); v; v = v->hash_next)
    if (std::strcmp(v->name, name) == 0) return v;
  return nullptr;
}

// Files the record unless an older one of that name is already there.
void index_record(var_index* ix, var_rec* rec) {
  var_rec** head = bucket(ix, hash_name(rec->name));
  for (var_rec* v = *head; v; v = v->hash_next)
    if (std::strcmp(v->name, rec->name) == 0) return;
  // A later record of the same name never gets here: it stays in the list, but lookups do not find
  // it and names does not count it.
  rec->hash_next = *head;
  *head = rec;
  ++ix->names;
}

void free_pages(var_index* ix) {
  for (uint32_t p = 0; p < ix->page_count; ++p) s_free(&ix->pages[p]);
  s_free(&ix->pages);
}

// Empty buckets for page_count pages, then every record of the list, in
// list order, filed again.
void rebuild(run_state* rs, uint32_t page_count) {
  var_index* ix = rs->var_table;
  if (ix->pages) free_pages(ix);
  ix->page_count = page_count;
  s_calloc(&ix->pages, static_cast<uint16_t>(page_count), sizeof(var_rec**), "insert_var: index");
  for (uint32_t p = 0; p < page_count; ++p)
    s_calloc(&ix->pages[p], PAGE_SLOTS, sizeof(var_rec*), "insert_var: index");
  ix->names = 0;
  ix->tail = nullptr;
  // List order matters: the oldest record of a name must be filed first, as index_record ignores
  // the later ones. Old chain links are cleared because they belong to the former buckets.
  for (var_rec* v = rs->vars; v; v = v->next) {
    v->hash_next = nullptr;
    index_record(ix, v);
    ix->tail = v;
  }
}

var_index* index_of(run_state* rs) {
  if (!rs->var_table) {
    s_calloc(&rs->var_table, 1, sizeof(var_index), "insert_var: index");
    rebuild(rs, 1);
  }
  return rs->var_table;
}

}  // namespace

// Appends without looking for an existing name, so a second record of a name is kept but find_var
// goes on returning the first.
var_rec* insert_var(run_state* rs, const char* name, uint16_t type, uint8_t flags) {
  var_index* ix = index_of(rs);
  var_rec* rec = nullptr;
  s_calloc(&rec, 1, sizeof(var_rec), rs->vars ? "insert_var 2" : "insert_var");
  permanent_copy(&rec->name, name);
  to_upper(rec->name);
  rec->type = type;
  rec->var_flags = flags;
  if (ix->tail)
    ix->tail->next = rec;
  else
    rs->vars = rec;
  ix->tail = rec;
  index_record(ix, rec);
  // Grows with the 4097th distinct name, from 1 page to 2. The record must already be linked into
  // the list, because rebuild files what it finds there.
  if (ix->names > ix->page_count * PAGE_SLOTS && ix->page_count * 2 <= MAX_PAGES)
    rebuild(rs, ix->page_count * 2);
  return rec;
}

// The handler runs when the variable is read through lookup_var; find_var and need_var return the
// record with whatever value it has.
var_rec* insert_func(run_state* rs, const char* name, uint16_t type, var_handler handler) {
  var_rec* rec = insert_var(rs, name, type, VF_COMPUTED | VF_READONLY);
  rec->handler = handler;
  return rec;
}

// Changes name in place, so the caller must pass a writable buffer and not a string literal.
var_rec* find_var(run_state* rs, char* name) {
  to_upper(name);
  return indexed(index_of(rs), name);
}

void drop_labels(run_state* rs) {
  var_rec** link = &rs->vars;
  while (*link) {
    var_rec* v = *link;
    if (v->type == VT_LABEL) {
      *link = v->next;
      if (v->name) s_free(&v->name);
      if (v->text_value) s_free(&v->text_value);
      s_free(&v);
    } else {
      link = &v->next;
    }
  }
  // The buckets and the tail may still point to released labels, so the index is built anew at its
  // present size before anyone looks up or inserts a name.
  rebuild(rs, index_of(rs)->page_count);
}

var_rec* lookup_var(run_state* rs, int handle, char* name) {
  var_rec* var = find_var(rs, name);
  if (var && (var->var_flags & VF_COMPUTED) && var->handler) var->handler(rs, handle, var);
  return var;
}

var_rec* need_var(run_state* rs, const char* name) {
  char upper_name[256];
  std::strncpy(upper_name, name, sizeof upper_name - 1);
  upper_name[sizeof upper_name - 1] = '\0';
  var_rec* var = find_var(rs, upper_name);
  if (!var) fatal_error("Nonexistant variable \"%s\" referenced!", name);
  return var;
}

int assign_var(int handle, run_state* rs, int decline) {
  // Returns 0 with the input left for the caller when this is no assignment. token_text must still
  // hold the variable's name from the token just read.
  if (decline || peek_next(handle) != '=') return 0;
  char name[256];
  copy_token_text(name, sizeof name);
  var_rec* var = lookup_var(rs, handle, name);
  if (!var) fatal_error("Illegal variable reference: \"%s\"", name);
  // A read-only variable can be set only if it carries VF_SIMULATE and the SIMULATE variable is
  // nonzero.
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
