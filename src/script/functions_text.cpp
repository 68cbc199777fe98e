// String built-ins: @STRLEN, @STRHEAD, @STRTAIL, @STRMID, @STRDEL, @STRINDEX,
// @STRFIND, @STRRFIND, @STRTOKEN, @STRTOINT.
#include <cstring>

#include "script/functions.h"

namespace {

int signed_word(uint16_t w) { return static_cast<int16_t>(w); }

int clamp(int v, int low, int high) { return v < low ? low : (v > high ? high : v); }

// The part [start, start + length) that @STRMID gives and @STRDEL removes.
struct span {
  int start;
  int length;
};

span mid_span(int text_length, uint16_t start_word, uint16_t length_word) {
  int start = clamp(signed_word(start_word), 0, text_length);
  int length = signed_word(length_word);
  if (length < 0) {
    // The characters before start; none before the beginning of the text.
    int from = start + length;
    if (from < 0) from = 0;
    length = start - from;
    start = from;
  }
  if (start + length > text_length) length = text_length - start;
  return {start, length};
}

}  // namespace

std::string str_head(const char* s, uint16_t n) {
  int len = static_cast<int>(std::strlen(s));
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
  span p = mid_span(static_cast<int>(std::strlen(s)), start, length);
  std::string out(s, p.start);
  out += s + p.start + p.length;
  return out;
}

uint8_t str_index(const char* s, uint16_t i) {
  int len = static_cast<int>(std::strlen(s));
  return static_cast<uint8_t>(s[clamp(signed_word(i), 0, len)]);
}

int32_t str_find(const char* s, const char* t) {
  const char* hit = std::strstr(s, t);
  return hit ? static_cast<int32_t>(hit - s) : -1;
}

int32_t str_rfind(const char* s, const char* t) {
  // The last occurrence in s is the first of reversed t in reversed s.
  std::string rs(s), rt(t);
  std::string(rs.rbegin(), rs.rend()).swap(rs);
  std::string(rt.rbegin(), rt.rend()).swap(rt);
  size_t p = rs.find(rt);
  if (p == std::string::npos) return -1;
  return static_cast<int32_t>(rs.size() - (p + rt.size()));
}

std::string str_token(const char* s, uint16_t n, const char* delimiters) {
  if (!delimiters) delimiters = " \t";
  size_t len = std::strlen(s);
  size_t pos = 0;
  unsigned index = 0;
  for (;;) {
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
  if (!*p) return -1;
  bool negative = *p == '-';
  if (negative) ++p;
  // 32-bit arithmetic: a number too long for 32 bits wraps as the run time's
  // conversion does, without overflowing a signed type.
  uint32_t value = 0;
  while (digit(*p)) value = value * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}
