// Terminal key sequences decoded into PC keys, through the same ncurses
// set-up the live terminal uses (fed from a pipe).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal.h"

namespace {

// Feeds raw terminal bytes to terminal_decode_bytes under a chosen terminal type and compares the
// 16-bit keys that come out. A key carries the PC scan code in its high byte and the character in
// its low byte, so "a" is 0x1E61 and cursor up, which has no character, is 0x4800. Each test hands
// check() a terminal name with a table of cases. Ctrl+C is expected as the special value BRK.
constexpr uint16_t BRK = 0xFFFF;

// bytes is a null-terminated string, so a case cannot contain a zero byte. keys is a list because
// one input may hold several keys.
struct decode_case {
  const char* bytes;
  std::vector<uint16_t> keys;
};

void check(const char* term, const std::vector<decode_case>& cases) {
  for (const decode_case& c : cases) {
    // The whole list is compared, so a missing key, an extra key or a wrong order fails the case.
    std::vector<uint16_t> got = terminal_decode_bytes(c.bytes, term);
    EXPECT_EQ(got, c.keys) << term << ": bytes " << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TerminalDecode, XtermSequencesBecomePcKeys) {
  // Several sequences may mean one key: ESC O A and ESC [ A both give 0x4800. A lone ESC must
  // still come out, as 0x011B. UTF-8 input becomes a code page 437 character with scan code 0, so
  // C3 A9 gives 0x0082. The last case runs three keys together to show that they are split
  // correctly.
  check("xterm-256color",
        {
            {"\033OA", {0x4800}},    {"\033OB", {0x5000}},     {"\033OD", {0x4B00}},
            {"\033OC", {0x4D00}},    {"\033[A", {0x4800}},     {"\033[D", {0x4B00}},
            {"\033OH", {0x4700}},    {"\033OF", {0x4F00}},     {"\033[H", {0x4700}},
            {"\033[F", {0x4F00}},    {"\033[1~", {0x4700}},    {"\033[4~", {0x4F00}},
            {"\033[5~", {0x4900}},   {"\033[6~", {0x5100}},    {"\033[2~", {0x5200}},
            {"\033[3~", {0x5300}},   {"\033OP", {0x3B00}},     {"\033OS", {0x3E00}},
            {"\033[15~", {0x3F00}},  {"\033[21~", {0x4400}},   {"\033[1;5D", {0x7300}},
            {"\033[1;5C", {0x7400}}, {"\033[1;5H", {0x7700}},  {"\033[1;5F", {0x7500}},
            {"\033i", {0x1700}},     {"\033X", {0x2D00}},      {"\033", {0x011B}},
            {"\r", {0x1C0D}},        {"\t", {0x0F09}},         {"\177", {0x0E08}},
            {"\b", {0x0E08}},        {"a", {0x1E61}},          {"A", {0x1E41}},
            {"\003", {BRK}},         {"\001", {0x1E01}},       {"\xC3\xA9", {0x0082}},
            {"\xE2\x95\x94", {0x00C9}},
            {"\033[23~", {0x8500}},  {"\033[24~", {0x8600}},   {"\033[24;2~", {0x8800}},
            {"y\033[B\r", {0x1579, 0x5000, 0x1C0D}},
        });
}

TEST(TerminalDecode, TmuxSequencesBecomePcKeys) {
  check("tmux-256color", {
                             {"\033OA", {0x4800}},
                             {"\033[1~", {0x4700}},
                             {"\033[4~", {0x4F00}},
                             {"\033[1;5D", {0x7300}},
                             {"\033OP", {0x3B00}},
                         });
}

// Terminals whose terminfo entry has no Shift+F12 (screen) or another form
// of it (rxvt) still give the key that chooses the floppy drive.
TEST(TerminalDecode, ShiftF12WithoutATerminfoEntry) {
  // Both sequences begin with ESC [ 2 4. A following ~ makes F12 (0x8600), while ;2~ makes
  // Shift+F12 (0x8800).
  check("screen", {{"\033[24~", {0x8600}}, {"\033[24;2~", {0x8800}}});
  // Here a $ in place of the closing ~ marks the shifted key.
  check("rxvt", {{"\033[24$", {0x8800}}});
}

}  // namespace
