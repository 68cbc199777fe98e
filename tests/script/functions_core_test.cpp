// The cores of the string and date built-ins on plain values.
#include <gtest/gtest.h>

#include <string>

#include "script/functions.h"

namespace {

// Calls the string and date helpers directly with plain values, with no script involved. Text cuts
// are table rows that name an operation, and apply turns a row into the matching call; the other
// tests call their helper themselves. Lengths and positions are unsigned 16-bit numbers, so high
// values such as 65534 stand for negative ones. The date tests build a value in seconds from
// numbers, text or packed DOS words, check that these agree, and convert it back.
enum text_op { HEAD, TAIL, MID, DEL, TOKEN };

// HEAD and TAIL take a as a length, MID and DEL as a start, TOKEN as a zero-based index. Only MID
// and DEL use b, and only TOKEN uses delimiters, where nullptr splits at blanks and tabs.
struct text_case {
  text_op op;
  const char* s;
  uint16_t a;
  uint16_t b;
  const char* delimiters;
  const char* want;
};

std::string apply(const text_case& c) {
  switch (c.op) {
    case HEAD: return str_head(c.s, c.a);
    case TAIL: return str_tail(c.s, c.a);
    case MID: return str_mid(c.s, c.a, c.b);
    case DEL: return str_del(c.s, c.a, c.b);
    case TOKEN: return str_token(c.s, c.a, c.delimiters);
  }
  // Reached only when op holds none of the enumerators.
  return {};
}

// A negative length takes the characters before the start: DEL with 4 and 65534 (-2) removes C and
// D, leaving ABE. For TOKEN a run of delimiters counts as one and leading ones are skipped, so b
// is token 1 of "a,,b".
TEST(FunctionsCore, TextCuts) {
  const text_case cases[] = {
      {HEAD, "ABCDE", 2, 0, nullptr, "AB"},
      {HEAD, "ABCDE", 9, 0, nullptr, "ABCDE"},
      {HEAD, "ABCDE", 65535, 0, nullptr, ""},  // -1 counts as 0
      {TAIL, "ABCDE", 9, 0, nullptr, "ABCDE"},
      {TAIL, "ABCDE", 2, 0, nullptr, "DE"},
      {TAIL, "ABCDE", 40000, 0, nullptr, ""},
      {MID, "ABCDE", 1, 3, nullptr, "BCD"},
      {MID, "ABCDE", 4, 65534, nullptr, "CD"},  // -2: the two before position 4
      {MID, "ABCDE", 3, 10, nullptr, "DE"},
      {MID, "ABCDE", 9, 2, nullptr, ""},
      {MID, "ABCDE", 65535, 2, nullptr, "AB"},  // start -1 counts as 0
      {MID, "ABCDE", 1, 65533, nullptr, "A"},   // -3 reaches before the text
      {MID, "", 0, 5, nullptr, ""},
      {DEL, "ABCDE", 1, 2, nullptr, "ADE"},
      {DEL, "ABCDE", 4, 65534, nullptr, "ABE"},
      {DEL, "ABCDE", 2, 99, nullptr, "AB"},
      {DEL, "ABCDE", 1, 65533, nullptr, "BCDE"},
      {TOKEN, "one  two   three", 2, 0, nullptr, "three"},
      {TOKEN, "one  two   three", 3, 0, nullptr, ""},
      {TOKEN, " \tone\t two ", 0, 0, nullptr, "one"},
      {TOKEN, "a,,b", 1, 0, ",", "b"},
      {TOKEN, ",,a,b,,", 0, 0, ",", "a"},
      {TOKEN, "a b", 0, 0, ",", "a b"},
      {TOKEN, "", 0, 0, nullptr, ""},
      {TOKEN, "   ", 0, 0, nullptr, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply(c), c.want) << "op " << c.op << " of '" << c.s << "' " << c.a << "," << c.b;
}

// Matches may overlap, so "aa" is last found at 1 in "aaa". An empty search text matches at 0 and
// at the length.
TEST(FunctionsCore, TextSearch) {
  struct search_case {
    const char* s;
    const char* t;
    int32_t first, last;
  } cases[] = {
      {"abcabc", "bc", 1, 4}, {"abcabc", "xy", -1, -1}, {"abcabc", "abc", 0, 3},
      {"aaa", "aa", 0, 1},    {"abc", "", 0, 3},        {"", "a", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str_find(c.s, c.t), c.first) << c.s << " / " << c.t;
    EXPECT_EQ(str_rfind(c.s, c.t), c.last) << c.s << " / " << c.t;
  }
}

TEST(FunctionsCore, CharacterAt) {
  EXPECT_EQ(str_index("ABCDE", 0), 'A');
  EXPECT_EQ(str_index("ABCDE", 4), 'E');
  EXPECT_EQ(str_index("ABCDE", 5), 0);
  EXPECT_EQ(str_index("ABCDE", 300), 0);
  EXPECT_EQ(str_index("ABCDE", 65535), 'A');
}

// A minus counts only directly before a digit. Text without digits gives -1, the same result as
// the number -1.
TEST(FunctionsCore, FirstNumber) {
  struct {
    const char* s;
    int32_t want;
  } cases[] = {
      {"abc-12x", -12}, {"a-b", -1},    {"", -1},          {"x42y7", 42},
      {"--5", -5},      {"- 5", 5},     {"2147483647", 2147483647},
      {"007", 7},       {"-0", 0},      {"4294967297", 1},  // wraps in 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(str_to_int(c.s), c.want) << c.s;
}

TEST(FunctionsCore, DateFormula) {
  EXPECT_EQ(date_value(70, 1, 1, 0, 0, 0), 86400);
  EXPECT_EQ(date_value(1970, 1, 1, 0, 0, 0), 86400);
  // 93 alone: only the year's term, with the leap days of 72 .. 88.
  EXPECT_EQ(date_value_of_text("93"), (93 - 70) * 31536000 + 5 * 86400);
  // Any non-digit separates the fields, and a seventh number, the 99, is ignored.
  int32_t may17 = date_value(93, 5, 17, 10, 20, 30);
  const char* texts[] = {"93/05/17 10:20:30", "1993-5-17 10.20.30", "x93y5z17 10 20 30 99"};
  for (const char* t : texts) EXPECT_EQ(date_value_of_text(t), may17) << t;
  // 29 February has the value of 1 March.
  EXPECT_EQ(date_value(92, 2, 29, 12, 0, 0), date_value(92, 3, 1, 12, 0, 0));
}

// Years print as an offset from 1900, so 2000 comes back as 100.
TEST(FunctionsCore, DateRoundTrip) {
  struct {
    int y, mo, d, h, mi, s;
    const char* want;
  } cases[] = {
      {93, 5, 17, 10, 20, 30, "93/05/17 10:20:30"},
      {93, 1, 31, 23, 59, 59, "93/01/31 23:59:59"},
      {92, 2, 29, 12, 0, 0, "92/03/01 12:00:00"},
      {70, 1, 1, 0, 0, 0, "70/01/01 00:00:00"},
      {93, 12, 31, 0, 0, 0, "93/12/31 00:00:00"},
      {2000, 2, 28, 1, 2, 3, "100/02/28 01:02:03"},
      {105, 7, 4, 18, 30, 0, "105/07/04 18:30:00"},
  };
  for (const auto& c : cases) {
    char out[32];
    format_date_value(date_value(c.y, c.mo, c.d, c.h, c.mi, c.s), out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(FunctionsCore, DosDateAndTime) {
  // 17 May 1993 10:20:30 as DOS packs it.
  uint16_t date = static_cast<uint16_t>(((93 - 80) << 9) | (5 << 5) | 17);
  // The low five bits count two-second units, so 30 seconds are stored as 15.
  uint16_t time = static_cast<uint16_t>((10 << 11) | (20 << 5) | 15);
  int32_t v = date_value_of_dos(date, time);
  EXPECT_EQ(v, date_value(93, 5, 17, 10, 20, 30));
  uint16_t d2, t2;
  dos_of_date_value(v, &d2, &t2);
  EXPECT_EQ(d2, date);
  EXPECT_EQ(t2, time);
  // Odd seconds are kept to two seconds; years before 1980 have no DOS date.
  dos_of_date_value(date_value(93, 5, 17, 10, 20, 31), &d2, &t2);
  EXPECT_EQ(t2, time);
  // Only the year bits are checked here, not month and day.
  dos_of_date_value(date_value(75, 6, 1, 0, 0, 0), &d2, &t2);
  EXPECT_EQ(d2 >> 9, 0);
}

}  // namespace
