// String built-ins (@STRLEN, @STRHEAD, @STRTAIL, @STRMID, @STRDEL, @STRINDEX,
// @STRFIND, @STRRFIND, @STRTOKEN, @STRTOINT) and the helpers all handlers share.
#include <cstring>

#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/vars.h"
#include "support/memory.h"

namespace {

// Reads the word as two's complement: 65535 becomes -1.
int signed_word(uint16_t w) { return static_cast<int16_t>(w); }

int clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// The part [start, start + length) that @STRMID gives and @STRDEL removes.
struct span {
  // mid_span keeps start and start + length within 0 and the text length, so the callers can index
  // without further checks.
  int start;
  int length;
};

// A negative length counts backwards from start. For "ABCDEF", start 4 and length 65534 (-2) give
// start 2 and length 2, "CD".
span mid_span(int text_length, uint16_t start_word, uint16_t length_word) {
  int start = clamp(signed_word(start_word), 0, text_length);
  int length = signed_word(length_word);
  if (length < 0) {
    // The characters before start; none before the beginning of the text.
    int from = start + length;
    // Reaching back past the beginning shortens the part: start 1 with length -3 gives from = -2,
    // set to 0, and so just the first character.
    if (from < 0) from = 0;
    length = start - from;
    start = from;
  }
  // A length beyond the end is cut: start 4 and length 10 in a text of 6 leave 2 characters.
  if (start + length > text_length) length = text_length - start;
  return {start, length};
}

}  // namespace

std::string str_head(const char* s, uint16_t n) {
  int len = static_cast<int>(std::strlen(s));
  // A negative count gives an empty string and one beyond the length the whole text; str_tail does
  // the same.
  return std::string(s, clamp(signed_word(n), 0, len));
}

std::string str_tail(const char* s, uint16_t n) {
  int len = static_cast<int>(std::strlen(s));
  int count = clamp(signed_word(n), 0, len);
  return std::string(s + len - count, count);
}

std::string str_mid(const char* s, uint16_t start, uint16_t length) {
  span p = mid_span(static_cast<int>(std::strlen(s)), start, length);
  return std::string(s + p.start, p.length);
}

std::string str_del(const char* s, uint16_t start, uint16_t length) {
  // Joins what lies on either side of the part str_mid would return: "ABCDEF" with start 1 and
  // length 2 leaves "ADEF".
  span p = mid_span(static_cast<int>(std::strlen(s)), start, length);
  std::string out(s, p.start);
  out += s + p.start + p.length;
  return out;
}

uint8_t str_index(const char* s, uint16_t i) {
  int len = static_cast<int>(std::strlen(s));
  // The upper limit is the length itself, so an index at or past the end reads the terminating
  // zero and gives 0. A negative index gives the first character.
  return static_cast<uint8_t>(s[clamp(signed_word(i), 0, len)]);
}

int32_t str_find(const char* s, const char* t) {
  // The position counts from 0, and an empty t is found at 0.
  const char* hit = std::strstr(s, t);
  return hit ? static_cast<int32_t>(hit - s) : -1;
}

int32_t str_rfind(const char* s, const char* t) {
  // The last occurrence in s is the first of reversed t in reversed s.
  std::string rs(s), rt(t);
  // The reversed copy is complete before the swap, so rs is not changed while it is being read.
  std::string(rs.rbegin(), rs.rend()).swap(rs);
  std::string(rt.rbegin(), rt.rend()).swap(rt);
  size_t p = rs.find(rt);
  if (p == std::string::npos) return -1;
  // Turns the position in the reversed text back: for "AB" in "ABCAB", "BA" is found at 0 in
  // "BACBA", and 5 - (0 + 2) = 3. An empty t gives the length of s.
  return static_cast<int32_t>(rs.size() - (p + rt.size()));
}

// Here n is taken as unsigned, so a large word just asks for a token that is not there. A missing
// token gives an empty string.
std::string str_token(const char* s, uint16_t n, const char* delimiters) {
  if (!delimiters) delimiters = " \t";
  size_t len = std::strlen(s);
  size_t pos = 0;
  unsigned index = 0;
  for (;;) {
    // Skipping the whole run of delimiters first means no token is empty: in "  a b" token 0 is
    // "a" and token 1 is "b".
    pos += std::strspn(s + pos, delimiters);
    if (pos >= len) return std::string();
    size_t end = pos + std::strcspn(s + pos, delimiters);
    if (index == n) return std::string(s + pos, end - pos);
    ++index;
    pos = end;
  }
}

int32_t str_to_int(const char* s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* p = s;
  while (*p && !digit(*p) && !(*p == '-' && digit(p[1]))) ++p;
  // The text "-1" gives the same result as a text without a number, so a caller cannot tell them
  // apart.
  if (!*p) return -1;
  // The search stopped either at a digit or at a '-' right before one, so "A--5" gives -5.
  bool negative = *p == '-';
  if (negative) ++p;
  // 32-bit arithmetic: a number too long for 32 bits wraps as the run time's
  // conversion does, without overflowing a signed type.
  uint32_t value = 0;
  while (digit(*p)) value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// ---- helpers shared by the handlers --------------------------------------------

void release_text(char** text) {
  if (*text) s_free(text);
}

void set_result_text(var_rec* var, const char* text) {
  // The old text is released before the copy is made, so text must not point into the variable's
  // own text_value.
  release_text(&var->text_value);
  permanent_copy(&var->text_value, text);
}

char* paren_or_quoted_string(run_state* rs, int handle) {
  // Without an opening parenthesis the argument must be a quoted string, which get_str reads; the
  // peek leaves the character in place.
  if (peek_next(handle) != '(') return get_str(handle, rs);
  char* s = nullptr;
  call_args(rs, handle, {{ARG_STRING, &s}});
  return s;
}

void skip_empty_parens(int handle) {
  if (peek_next(handle) == '(') {
    expect_literal(handle, "(");
    expect_literal(handle, ")");
  }
}

// ---- handlers ----------------------------------------------------------------------

namespace {

// Argument pointers start as null, and the string cores call strlen or strstr, which need a real
// string.
const char* text_or_empty(const char* s) { return s ? s : ""; }

// (string s, word n) for @STRHEAD and @STRTAIL.
void head_or_tail(run_state* rs, int handle, var_rec* var,
                  std::string (*cut)(const char*, uint16_t)) {
  char* s = nullptr;
  uint16_t n = 0;
  call_args(rs, handle, {{ARG_STRING, &s}, {ARG_WORD, &n}});
  // The temporary string lives until the end of this statement, long enough for set_result_text to
  // copy it.
  set_result_text(var, cut(text_or_empty(s), n).c_str());
  release_text(&s);
}

// (string s, word start, word length) for @STRMID and @STRDEL.
void mid_or_del(run_state* rs, int handle, var_rec* var,
                std::string (*cut)(const char*, uint16_t, uint16_t)) {
  char* s = nullptr;
  uint16_t start = 0, length = 0;
  call_args(rs, handle, {{ARG_STRING, &s}, {ARG_WORD, &start}, {ARG_WORD, &length}});
  set_result_text(var, cut(text_or_empty(s), start, length).c_str());
  release_text(&s);
}

// (string s, string t) for @STRFIND and @STRRFIND.
void find_either(run_state* rs, int handle, var_rec* var,
                 int32_t (*find)(const char*, const char*)) {
  char* s = nullptr;
  char* t = nullptr;
  call_args(rs, handle, {{ARG_STRING, &s}, {ARG_STRING, &t}});
  var->value = find(text_or_empty(s), text_or_empty(t));
  // The result is a plain number, so the arguments can go once the search is done.
  release_text(&s);
  release_text(&t);
}

}  // namespace

void f_strlen(run_state* rs, int handle, var_rec* var) {
  char* s = nullptr;
  call_args(rs, handle, {{ARG_STRING, &s}});
  var->value = static_cast<int32_t>(std::strlen(text_or_empty(s)));
  release_text(&s);
}

void f_strhead(run_state* rs, int handle, var_rec* var) { head_or_tail(rs, handle, var, str_head); }
void f_strtail(run_state* rs, int handle, var_rec* var) { head_or_tail(rs, handle, var, str_tail); }
void f_strmid(run_state* rs, int handle, var_rec* var) { mid_or_del(rs, handle, var, str_mid); }
void f_strdel(run_state* rs, int handle, var_rec* var) { mid_or_del(rs, handle, var, str_del); }
void f_strfind(run_state* rs, int handle, var_rec* var) { find_either(rs, handle, var, str_find); }
void f_strrfind(run_state* rs, int handle, var_rec* var) {
  find_either(rs, handle, var, str_rfind);
}

void f_strindex(run_state* rs, int handle, var_rec* var) {
  char* s = nullptr;
  uint16_t i = 0;
  call_args(rs, handle, {{ARG_STRING, &s}, {ARG_WORD, &i}});
  // The result is a character code and goes into byte_value, not into value or text_value.
  var->byte_value = str_index(text_or_empty(s), i);
  release_text(&s);
}

void f_strtoken(run_state* rs, int handle, var_rec* var) {
  char* s = nullptr;
  char* delimiters = nullptr;
  uint16_t n = 0;
  call_args(rs, handle,
            {{ARG_STRING, &s}, {ARG_WORD, &n}, {ARG_OPTIONAL, nullptr}, {ARG_STRING, &delimiters}});
  // delimiters is passed on as it is: null, when the argument is left out, selects space and tab
  // in str_token, whereas an empty string would make the whole text one token.
  set_result_text(var, str_token(text_or_empty(s), n, delimiters).c_str());
  release_text(&s);
  release_text(&delimiters);
}

void f_strtoint(run_state* rs, int handle, var_rec* var) {
  char* s = nullptr;
  call_args(rs, handle, {{ARG_STRING, &s}});
  var->value = str_to_int(text_or_empty(s));
  release_text(&s);
}
