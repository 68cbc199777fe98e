// The terminal's layout when it is not the PC screen's size: which rows a
// terminal one row short shows, and the small terminal's message in lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal_layout.h"

namespace {

// Checks the two layout decisions for a terminal that does not match the PC screen: which screen
// row comes first, and how a message is broken to a given width. Both are plain calls with a table
// of inputs and results, and need no terminal.
TEST(TerminalLayout, ATerminalOneRowShortGivesUpTheRowNotInUse) {
  struct layout_case {
    const char* name;
    int rows;
    bool cursor_shown;
    int cursor_row;
    bool top_plain, bottom_plain;
    // The first PC row shown: with 24 rows, 0 drops the bottom row and 1 the top one. A visible
    // cursor on an edge row keeps that row. Otherwise the top row goes only if it is plain and the
    // bottom one is not.
    int top;
  } cases[] = {
      {"25 rows show everything", 25, true, 24, true, false, 0},
      {"a frame at both edges: the bottom one goes", 24, false, 0, true, true, 0},
      {"the cursor on the bottom row (printed lines)", 24, true, 24, false, false, 1},
      {"the cursor on the top row keeps it", 24, true, 0, true, false, 0},
      {"a hidden cursor on the bottom row does not count", 24, false, 24, false, true, 0},
      {"text on the bottom row, a plain top row", 24, false, 0, true, false, 1},
      {"text on both: the top stays", 24, false, 0, false, false, 0},
      {"a cursor inside decides by the rows", 24, true, 12, true, false, 1},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout_top_row(c.rows, c.cursor_shown, c.cursor_row, c.top_plain, c.bottom_plain), c.top);
  }
}

TEST(TerminalLayout, TheMessageBreaksOnlyBetweenWords) {
  const std::string message =
      "SETLOAD needs a terminal of at least 80x24; this one is 60x20. Make it larger to go on, or press "
      "Ctrl-C to end the run.";
  // At width 60 the first line ends after 55 characters, since "60x20." would make it 62. At width
  // 4 longer words are cut, and the rest of a cut word can share its line with the next word, as
  // in "s a".
  struct wrap_case {
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {60,
       {"SETLOAD needs a terminal of at least 80x24; this one is", "60x20. Make it larger to go on, or press Ctrl-C to end the",
        "run."}},
      {20,
       {"SETLOAD needs a", "terminal of at least", "80x24; this one is", "60x20. Make it", "larger to go on, or",
        "press Ctrl-C to end", "the run."}},
      {4, {"SETL", "OAD", "need", "s a", "term", "inal", "of", "at", "leas", "t", "80x2", "4;", "this", "one",
           "is", "60x2", "0.", "Make", "it", "larg", "er", "to", "go", "on,", "or", "pres", "s", "Ctrl", "-C",
           "to", "end", "the", "run."}},
  };
  for (const wrap_case& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<std::string> got = layout_wrap(message, c.width);
    EXPECT_EQ(got, c.lines);
    for (const std::string& line : got) EXPECT_LE(static_cast<int>(line.size()), c.width) << line;
  }
}

}  // namespace
