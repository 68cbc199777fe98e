// The key-script notation and the key codes it produces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console_host.h"
#include "host/keyscript.h"

namespace {

// Feeds key scripts to keyscript_parse and checks the events or the error text that come back, and
// tests the helpers that turn one character into a BIOS key code. Scripts made of keys alone go
// through keys_of, which reduces the events to their key codes. Scripts with {MEDIA}, {BREAK} or
// {AHEAD} call the parser directly, because those tests need the other event fields. The parser is
// called in two forms: with one string, and with a list of sources whose names decide how an error
// gives its place. The tests share no state.
std::vector<uint16_t> keys_of(const std::string& script) {
  std::vector<key_event> events;
  std::string error;
  // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
  // void. After a failed parse the code goes on with the events it has, and the caller's
  // comparison fails as well.
  EXPECT_TRUE(keyscript_parse(script, &events, &error)) << script << ": " << error;
  std::vector<uint16_t> keys;
  for (const key_event& ev : events) {
    EXPECT_EQ(ev.kind, key_event::KEY) << script;
    keys.push_back(ev.key);
  }
  return keys;
}

TEST(KeyScript, EveryNamedKeyGivesItsBiosCode) {
  // The high byte of a key is its scan code and the low byte its character: {ENTER} is 1Ch and
  // 0Dh. Keys that type no character have a zero low byte, as {UP} with 4800h. Names match in
  // either case, and a literal brace has to be written inside braces, as {{} or {}}.
  struct {
    const char* script;
    uint16_t key;
  } cases[] = {
      {"{ENTER}", 0x1C0D},      {"{ESC}", 0x011B},        {"{TAB}", 0x0F09},
      {"{BS}", 0x0E08},         {"{UP}", 0x4800},         {"{DOWN}", 0x5000},
      {"{LEFT}", 0x4B00},       {"{RIGHT}", 0x4D00},      {"{HOME}", 0x4700},
      {"{END}", 0x4F00},        {"{PGUP}", 0x4900},       {"{PGDN}", 0x5100},
      {"{INS}", 0x5200},        {"{DEL}", 0x5300},        {"{F1}", 0x3B00},
      {"{F2}", 0x3C00},         {"{F5}", 0x3F00},         {"{F9}", 0x4300},
      {"{F10}", 0x4400},        {"{CTRL+LEFT}", 0x7300},  {"{CTRL+RIGHT}", 0x7400},
      {"{CTRL+HOME}", 0x7700},  {"{CTRL+END}", 0x7500},   {"{ALT+I}", 0x1700},
      {"{alt+x}", 0x2D00},      {"{SPACE}", 0x3920},      {"{{}", 0x1A7B},
      {"{}}", 0x1B7D},          {"{enter}", 0x1C0D},      {"{Esc}", 0x011B},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.script), std::vector<uint16_t>{c.key}) << c.script;
}

TEST(KeyScript, PlainCharactersTypeThemselvesWithTheirScanCodes) {
  // Shift changes only the low byte: "a" and "A" share scan code 1Eh and differ in 61h and 41h. A
  // character outside ASCII is read as one UTF-8 sequence and gives one key with scan code 0.
  struct {
    const char* script;
    uint16_t key;
  } cases[] = {
      {"a", 0x1E61}, {"A", 0x1E41}, {"i", 0x1769}, {"z", 0x2C7A}, {"Y", 0x1559},
      {"1", 0x0231}, {"0", 0x0B30}, {"!", 0x0221}, {"\\", 0x2B5C}, {":", 0x273A},
      {".", 0x342E}, {"~", 0x297E}, {"\xC3\xA9", 0x0082},  // U+00E9 is 82h in code page 437
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.script), std::vector<uint16_t>{c.key}) << c.script;
}

TEST(KeyScript, WhitespaceOutsideBracesIsIgnored) {
  // Only the letters and {ENTER} leave events here; a blank that is to be typed needs {SPACE}, as
  // in the last check.
  EXPECT_EQ(keys_of(" y \n\t{ENTER}\r\n n "), (std::vector<uint16_t>{0x1579, 0x1C0D, 0x316E}));
  EXPECT_TRUE(keys_of("").empty());
  EXPECT_TRUE(keys_of("  \n ").empty());
  EXPECT_EQ(keys_of("a{SPACE}b"), (std::vector<uint16_t>{0x1E61, 0x3920, 0x3062}));
}

TEST(KeyScript, BreakAndMediaAreStepsWithoutAKey) {
  std::vector<key_event> ev;
  std::string error;
  ASSERT_TRUE(keyscript_parse("{MEDIA A:2}x{BREAK}{media b:12}", &ev, &error)) << error;
  // A fatal check, since the lines below index the vector. The plain x between the braces is the
  // second event.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].kind, key_event::MEDIA);
  EXPECT_EQ(ev[0].drive, 'A');
  EXPECT_EQ(ev[0].medium, 2);
  EXPECT_EQ(ev[1].kind, key_event::KEY);
  EXPECT_EQ(ev[2].kind, key_event::BREAK);
  EXPECT_EQ(ev[3].kind, key_event::MEDIA);
  // The script has a lower-case b, but the event holds the upper-case letter; the number after the
  // colon may have several digits.
  EXPECT_EQ(ev[3].drive, 'B');
  EXPECT_EQ(ev[3].medium, 12);
}

TEST(KeyScript, AheadMarksOnlyTheNextKeyOrBreak) {
  std::vector<key_event> ev;
  std::string error;
  ASSERT_TRUE(keyscript_parse("a{AHEAD}{ESC}b{ahead}{BREAK}{MEDIA A:1}c{AHEAD} y", &ev, &error)) << error;
  ASSERT_EQ(ev.size(), 7u);
  // The script has ten elements, but {AHEAD} leaves no event of its own, so its three uses bring
  // the count down to seven. The mark is spent on the event that follows: {ESC} has it and the b
  // after it does not.
  const bool ahead[] = {false, true, false, true, false, false, true};
  for (size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].ahead, ahead[i]) << i;
  EXPECT_EQ(ev[1].key, 0x011B);
  EXPECT_EQ(ev[3].kind, key_event::BREAK);
  EXPECT_EQ(ev[6].key, 0x1579);  // blanks between {AHEAD} and its key do not count
}

TEST(KeyScript, BadScriptsAreRefusedWithAMessage) {
  struct {
    const char* script;
    const char* message_part;
  } cases[] = {
      {"{FOO}", "unknown key name \"{FOO}\""},
      {"ab{F11}", "\"{F11}\""},
      {"{F0}", "\"{F0}\""},
      {"{}", "\"{}\""},
      {"{ALT+1}", "\"{ALT+1}\""},
      {"{MEDIA A:0}", "\"{MEDIA A:0}\""},
      {"{MEDIA A}", "\"{MEDIA A}\""},
      {"{MEDIA 1:2}", "\"{MEDIA 1:2}\""},
      {"{ENTER", "unterminated"},
      {"a}b", "unmatched"},
      {"\x01", "control character"},
      {"\xE2\x82", "invalid UTF-8"},
      {"\xE2\x82\xAC", "no code page 437"},  // the euro sign
      {"a{AHEAD}", "{AHEAD} at the end"},
      {"{AHEAD}{MEDIA A:2}x", "only a key or {BREAK} can be typed ahead"},
      {"{AHEAD}{AHEAD}x", "{AHEAD}{AHEAD}"},
  };
  for (const auto& c : cases) {
    // One event is put in beforehand, so that a parser that cleared the vector or added to it
    // before finding the error would show up as a size other than 1.
    std::vector<key_event> ev{key_event{key_event::KEY, 1, 0, 0}};
    std::string error;
    EXPECT_FALSE(keyscript_parse(c.script, &ev, &error)) << c.script;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.script << " -> " << error;
    EXPECT_EQ(ev.size(), 1u) << "output untouched on error: " << c.script;
  }
}

TEST(KeyScript, ErrorsNameTheFileAndLineOrTheColumnOfTheOption) {
  // 1 << 20 is 1048576, the byte count the message must give; it covers the name without its
  // brace. Of the name itself only the first 40 characters are quoted.
  const std::string huge(1 << 20, 'E');
  struct {
    // Each source is a text and a file name. With a name the error reads name:line; with an empty
    // name the text counts as a --keys option and the error gives a column, counted afresh in each
    // text.
    std::vector<keyscript_source> sources;
    // In the accented row the brace is the sixth character but the eighth byte, and the message
    // must say 6.
    std::string message;  // the whole message
  } cases[] = {
      {{{"{ENTER}\r\nab\r\n  {ENTRE}\r\n", "keys.txt"}}, "keys.txt:3: unknown key name \"{ENTRE}\""},
      {{{"x{ENTER}", ""}, {"\n\n{AHEAD}{MEDIA A:2}", "more.txt"}},
       "more.txt:3: {AHEAD} before \"{MEDIA A:2}\": only a key or {BREAK} can be typed ahead"},
      {{{"d\xC3\xA9j\xC3\xA0 {F11}", ""}}, "--keys:6: unknown key name \"{F11}\""},  // columns count characters
      {{{"ab", ""}, {"cd\x01", ""}}, "--keys:3: control character in key script (use a key name in braces)"},
      {{{"a\nb\n{ENTER", "k"}}, "k:3: unterminated \"{\" in key script"},
      {{{"a{AHEAD}", "k1"}, {"  ", ""}}, "k1:1: {AHEAD} at the end of the key script: it must come before a key"},
      // A 1 MB key name is quoted cut short.
      {{{"{" + huge + "}", "big.txt"}},
       "big.txt:1: unknown key name \"{" + huge.substr(0, 40) + "...\" (1048576 bytes)"},
      // A brace does not run on from one part into the next.
      {{{"{ENT", ""}, {"ER}", ""}}, "--keys:1: unterminated \"{\" in key script"},
  };
  for (const auto& c : cases) {
    std::vector<key_event> ev;
    std::string error;
    EXPECT_FALSE(keyscript_parse(c.sources, &ev, &error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
  // An {AHEAD} at the end of one part types the first key of the next ahead.
  std::vector<key_event> ev;
  std::string error;
  ASSERT_TRUE(keyscript_parse({{"a{AHEAD}", ""}, {"{ESC}b", "k.txt"}}, &ev, &error)) << error;
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_TRUE(ev[1].ahead);
  EXPECT_EQ(ev[1].key, 0x011B);
}

// Codes 1 to 26 take the scan code of their letter and keep the character: 1 becomes 1E01h.
// Backspace, Tab, Enter and Esc are the exceptions and give their own keys, so 8 is 0E08h and not
// Ctrl+H. pc_alt_letter ignores case, leaves the low byte zero and answers 0 for anything but a
// letter.
TEST(KeyCodes, ControlCharactersAreCtrlLetterExceptTheirOwnKeys) {
  EXPECT_EQ(pc_key_for_char(1), 0x1E01);   // Ctrl+A
  EXPECT_EQ(pc_key_for_char(3), 0x2E03);   // Ctrl+C
  EXPECT_EQ(pc_key_for_char(26), 0x2C1A);  // Ctrl+Z
  EXPECT_EQ(pc_key_for_char(8), 0x0E08);
  EXPECT_EQ(pc_key_for_char(9), 0x0F09);
  EXPECT_EQ(pc_key_for_char(13), 0x1C0D);
  EXPECT_EQ(pc_key_for_char(27), 0x011B);
  EXPECT_EQ(pc_key_for_char(0x82), 0x0082);
  EXPECT_EQ(pc_alt_letter('i'), 0x1700);
  EXPECT_EQ(pc_alt_letter('Q'), 0x1000);
  EXPECT_EQ(pc_alt_letter('5'), 0);
}

}  // namespace
