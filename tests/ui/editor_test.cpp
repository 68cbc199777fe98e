// The line editor and the prompt box driven by key lists: what each key does
// to the text, the keys refused with a bell, the scrolling marks, the insert
// mode that outlives an edit, and where the prompt box goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/editor.h"
#include "ui/screen.h"

namespace {

// Drives line_edit and prompt_edit in forked children through run_child, then compares the ending
// key, the text, the number of bells and the recorded screens. A screen is taken at each key wait,
// so screens[0] shows the field before the first key and screens[n] the state after n keys. The
// insert mode survives from one edit to the next within a child but not between runs, so a test of
// it must keep its edits in one child. Tests index the screens after an ASSERT on their number,
// because a child that failed early returns fewer.
enum : uint16_t {
  K_UP = 0x4800,
  K_DOWN = 0x5000,
  K_LEFT = 0x4B00,
  K_RIGHT = 0x4D00,
  K_HOME = 0x4700,
  K_END = 0x4F00,
  K_INS = 0x5200,
  K_DEL = 0x5300,
  K_CTRL_LEFT = 0x7300,
  K_CTRL_RIGHT = 0x7400,
  K_CTRL_HOME = 0x7700,
  K_CTRL_END = 0x7500,
  K_BS = 0x0E08,
};

// Gives plain character codes with a zero scan code. The cast to uint8_t keeps characters from
// 0x80 up from turning into large 16-bit values.
std::vector<uint16_t> typed(const std::string& text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(static_cast<uint8_t>(c));
  return keys;
}

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Characters of one row as stored in video memory.
std::string row_text(const screen_shot& s, int row, int col, int width) {
  // Returns raw code page 437 bytes, trailing blanks included, unlike screen_shot::lines, which is
  // trimmed. col + width must not pass 80.
  return std::string(reinterpret_cast<const char*>(&s.ch[row][col]), static_cast<size_t>(width));
}

// max limits the characters in the buffer and width the cells shown, so a text can be longer than
// its field and scroll. mode selects the characters accepted. The row is passed to run_edit, which
// gives the child its starting text and keys.
struct edit_case {
  const char* name;
  const char* start;
  int max, mode, width;
  std::vector<uint16_t> keys;
  const char* text;  // the buffer afterwards
  int key;           // the key that ended the edit
  unsigned bells;
};

// Edits on row 10: left mark at column 9, text from column 10, fill '.'.
child_result run_edit(const edit_case& c) {
  // Capturing c by reference is sound because run_child waits for the child before it returns.
  return run_child(c.keys, [&c] {
    screen_init(nullptr);
    char buf[300];
    std::strcpy(buf, c.start);
    int key = line_edit(10, 9, c.max, '.', buf, c.mode, 0x1F, c.width);
    // The brackets make an empty text or a trailing blank visible: typing abc and ENTER reports
    // "13 [abc]".
    child_printf("%d [%s]", key, buf);
  });
}

// The main screen with nothing on it.
std::string plain_screen() {
  // Computed once and kept, as each run costs a fork. The body waits for no key, so an empty key
  // list is enough and the last screen is the one taken after the body ends.
  static const std::string text = run_child({}, [] {
                                    screen_init(nullptr);
                                    draw_main_screen();
                                  }).screens.back().text;
  return text;
}

}  // namespace

TEST(Editor, KeysChangeTheText) {
  // Must outlive the table, which keeps pointers from c_str().
  const std::string words = "COPY ALL FILES";
  // An ending key is its character code, 13 or 27, or for arrows the scan code: K_UP is 0x4800, so
  // 72. The cursor starts behind a text that fits. In the Ctrl+Left row, one step from the end
  // reaches FILES, two reach ALL and three reach COPY, each then marked with #; the last
  // Ctrl+Left, at the start, rings the one bell. In the Ctrl+Right row three steps from the start
  // reach the end of the text and the fourth rings.
  const edit_case cases[] = {
      {"type and enter", "", 20, EDIT_ANY, 20, typed("abc") + std::vector<uint16_t>{K_ENTER}, "abc", 13, 0},
      {"insert at home", "abc", 20, EDIT_ANY, 20, {K_HOME, 'X', K_ENTER}, "Xabc", 13, 0},
      {"overwrite after Ins", "abc", 20, EDIT_ANY, 20, {K_INS, K_HOME, 'X', 'Y', 'Z', 'W', K_ENTER}, "XYZW", 13, 0},
      {"backspace in the middle", "abcd", 20, EDIT_ANY, 20, {K_LEFT, K_BS, K_ENTER}, "abd", 13, 0},
      {"backspace at 0 rings", "ab", 20, EDIT_ANY, 20, {K_HOME, K_BS, K_ENTER}, "ab", 13, 1},
      {"del at the cursor", "abcd", 20, EDIT_ANY, 20, {K_HOME, K_DEL, K_RIGHT, K_DEL, K_ENTER}, "bd", 13, 0},
      {"del at the end rings", "ab", 20, EDIT_ANY, 20, {K_DEL, K_ENTER}, "ab", 13, 1},
      {"left at 0 and right at the end ring", "ab", 20, EDIT_ANY, 20,
       {K_RIGHT, K_HOME, K_LEFT, K_CTRL_END, 'c', K_CTRL_HOME, 'd', K_ENTER}, "dabc", 13, 2},
      {"full field rings, backspace works", "abc", 3, EDIT_ANY, 20, {'d', K_BS, 'e', K_ENTER}, "abe", 13, 1},
      {"full field rings in overwrite mode", "abc", 3, EDIT_ANY, 20, {K_INS, K_HOME, 'X', K_ENTER}, "abc", 13, 1},
      {"esc clears, then enter", "abc", 20, EDIT_ANY, 20, {K_ESC, 'z', K_ENTER}, "z", 13, 0},
      {"esc twice returns esc", "abc", 20, EDIT_ANY, 20, {K_ESC, K_ESC}, "", 27, 0},
      {"up keeps the text typed", "ab", 20, EDIT_ANY, 20, {'c', K_UP}, "abc", 72, 0},
      {"down keeps the text typed", "", 20, EDIT_ANY, 20, {'x', K_DOWN}, "x", 80, 0},
      {"digits only", "", 20, EDIT_DIGITS, 20, {'1', 'a', '-', '2', ' ', K_ENTER}, "12", 13, 3},
      {"directory names refuse the colon", "", 20, EDIT_DIRNAME, 20,
       typed("A:\\B_1.$") + std::vector<uint16_t>{K_ENTER}, "A\\B_1.$", 13, 1},
      {"path class takes the colon", "", 20, EDIT_PATH, 20, typed("C:\\{x}") + std::vector<uint16_t>{K_ENTER},
       "C:\\{x}", 13, 0},
      {"letters", "", 20, EDIT_LETTERS, 20, typed("a1B") + std::vector<uint16_t>{K_ENTER}, "aB", 13, 1},
      {"hex", "", 20, EDIT_HEX, 20, typed("fG0") + std::vector<uint16_t>{K_ENTER}, "f0", 13, 1},
      {"any refuses control characters", "", 20, EDIT_ANY, 20,
       std::vector<uint16_t>{9, 0x82, K_ENTER}, "\x82", 13, 1},
      {"unknown class takes nothing", "", 20, 9, 20, {'a', K_ENTER}, "", 13, 1},
      {"ctrl+left word by word", words.c_str(), 40, EDIT_ANY, 40,
       {K_CTRL_LEFT, '#', K_END, K_CTRL_LEFT, K_CTRL_LEFT, '#', K_END, K_CTRL_LEFT, K_CTRL_LEFT,
        K_CTRL_LEFT, '#', K_HOME, K_CTRL_LEFT, K_ENTER},
       "#COPY #ALL #FILES", 13, 1},
      {"ctrl+right word by word", words.c_str(), 40, EDIT_ANY, 40,
       {K_HOME, K_CTRL_RIGHT, '#', K_HOME, K_CTRL_RIGHT, K_CTRL_RIGHT, K_CTRL_RIGHT, K_CTRL_RIGHT, '#',
        K_ENTER},
       "COPY #ALL FILES#", 13, 1},
      {"start text longer than max counts to max", "abcdef", 4, EDIT_ANY, 20, {K_ENTER}, "abcd", 13, 0},
  };
  for (const edit_case& c : cases) {
    child_result r = run_edit(c);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, std::to_string(c.key) + " [" + c.text + "]") << c.name;
    EXPECT_EQ(r.bells, c.bells) << c.name;
  }
}

TEST(Editor, ScrollMarksOfALongText) {
  // 20 characters in a 10-cell field: the cursor starts at 0, ► shows; End
  // scrolls so that ◄ shows and ► goes.
  edit_case c{"", "ABCDEFGHIJKLMNOPQRST", 40, EDIT_ANY, 10, {K_END, K_HOME, K_ENTER}, "", 13, 0};
  child_result r = run_edit(c);
  ASSERT_GE(r.screens.size(), 3u);
  const screen_shot& start = r.screens[0];
  EXPECT_EQ(row_text(start, 10, 10, 10), "ABCDEFGHIJ");
  // The field begins at column 10 and is 10 cells wide, so its right mark sits at column 20 and
  // the left one at column 9, outside the text. 0x10 is the right-pointing triangle, 0x11 the
  // left-pointing one.
  EXPECT_EQ(start.ch[10][20], 0x10);
  EXPECT_EQ(start.attr[10][20], 0x19);  // background kept, foreground bright
  EXPECT_EQ(start.ch[10][9], ' ');
  EXPECT_EQ(start.attr[10][10], 0x1F);

  const screen_shot& end = r.screens[1];
  EXPECT_EQ(end.ch[10][9], 0x11);
  EXPECT_EQ(end.attr[10][9], 0x19);
  // The field has scrolled by 10, the 20 characters less the 10 cells, so its last cell holds T.
  EXPECT_EQ(row_text(end, 10, 10, 10), "KLMNOPQRST");
  EXPECT_EQ(end.ch[10][20], ' ');

  const screen_shot& home = r.screens[2];
  EXPECT_EQ(home.ch[10][9], ' ');
  EXPECT_EQ(row_text(home, 10, 10, 10), "ABCDEFGHIJ");
  EXPECT_EQ(home.ch[10][20], 0x10);
}

TEST(Editor, FillAndRemovedCells) {
  // After backspace the text is abc; Home moves the cursor without changing the text, so
  // screens[2] is not compared; Del then removes a and leaves bc. Cells that lose their character
  // must go back to the fill character.
  edit_case c{"", "abcd", 20, EDIT_ANY, 8, {K_BS, K_HOME, K_DEL, K_ESC, K_ENTER}, "", 13, 0};
  child_result r = run_edit(c);
  ASSERT_GE(r.screens.size(), 5u);
  EXPECT_EQ(row_text(r.screens[0], 10, 10, 8), "abcd....");
  EXPECT_EQ(row_text(r.screens[1], 10, 10, 8), "abc.....");
  EXPECT_EQ(row_text(r.screens[3], 10, 10, 8), "bc......");
  EXPECT_EQ(row_text(r.screens[4], 10, 10, 8), "........");  // Esc emptied the field
}

TEST(Editor, EscClearsTheScrollMarks) {
  edit_case c{"", "ABCDEFGHIJKLMNOPQRST", 40, EDIT_ANY, 10, {K_END, K_ESC, K_ENTER}, "", 13, 0};
  child_result r = run_edit(c);
  ASSERT_GE(r.screens.size(), 3u);
  EXPECT_EQ(r.screens[1].ch[10][9], 0x11);
  EXPECT_EQ(r.screens[2].ch[10][9], ' ');
  // Twelve columns from column 9 cover the left mark, the ten cells and the right mark, so a mark
  // left behind on either side would fail.
  EXPECT_EQ(row_text(r.screens[2], 10, 9, 12), std::string(" ") + std::string(10, '.') + " ");
}

TEST(Editor, InsertModeOutlivesTheEditAndCursorShapeIsRestored) {
  // The first Ins and ENTER belong to the edit of a and leave overwriting on. The edit of b then
  // turns abc into Xbc. The edit of c presses Ins again before Y, which is inserted and gives
  // Yabc.
  child_result r = run_child({K_INS, K_ENTER, K_HOME, 'X', K_ENTER, K_INS, K_HOME, 'Y', K_ENTER}, [] {
    screen_init(nullptr);
    uint16_t before = get_cursor_shape();
    char a[32] = "abc", b[32] = "abc", c[32] = "abc";
    line_edit(10, 9, 20, ' ', a, EDIT_ANY, 0x1F, 20);
    // Taken while overwriting is still on: the mode outlives the edit, but the cursor shape must
    // be the one found before it.
    uint16_t after = get_cursor_shape();
    line_edit(10, 9, 20, ' ', b, EDIT_ANY, 0x1F, 20);  // still overwriting
    line_edit(10, 9, 20, ' ', c, EDIT_ANY, 0x1F, 20);  // Ins again: inserting
    child_printf("%s %s %d", b, c, before == after);
  });
  EXPECT_EQ(r.out, "Xbc Yabc 1");
}

TEST(Editor, PromptBoxPosition) {
  // The interior is 41 columns wide (10 to 50) until the text of 52 characters widens it to 53 (10
  // to 62). Near an edge the window moves and keeps its width: 3 to 43 on the left, 35 to 75 on
  // the right.
  struct {
    const char* name;
    int anchor_row, anchor_col;
    const char* title;
    const char* text;
    int row, left, right;  // the edit row and the window's interior columns
  } cases[] = {
      {"below the anchor", 10, 40, " Name: ", "", 11, 10, 50},
      {"row 23 gives row 22", 23, 40, " Name: ", "", 22, 10, 50},
      {"row 0 gives row 4", 0, 40, " Name: ", "", 4, 10, 50},
      {"left at least 3", 10, 5, " Name: ", "", 11, 3, 43},
      {"right at most 75", 10, 70, " Name: ", "", 11, 35, 75},
      {"long text widens", 10, 40, " Name: ", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ", 11, 10, 62},
  };
  for (auto& c : cases) {
    child_result r = run_child({K_ENTER}, [&c] {
      screen_init(nullptr);
      draw_main_screen();
      // The anchor must be set before prompt_edit, which places its window by it.
      set_anchor(prompt_win, c.anchor_row, c.anchor_col);
      char buf[100];
      std::strcpy(buf, c.text);
      child_printf("%d", prompt_edit(c.title, buf, 99, EDIT_ANY));
    });
    EXPECT_EQ(r.out, "13") << c.name;
    // One screen from the wait for ENTER, with the box up, and the last one after the body, with
    // the box gone.
    ASSERT_GE(r.screens.size(), 2u) << c.name;
    const screen_shot& s = r.screens[0];
    // The frame lies one cell outside the interior and the edit row: 0xC9 is its upper left
    // corner, 0xBC its lower right one and 0xBA its sides.
    EXPECT_EQ(s.ch[c.row - 1][c.left - 1], 0xC9) << c.name;  // double frame
    EXPECT_EQ(s.ch[c.row + 1][c.right + 1], 0xBC) << c.name;
    EXPECT_EQ(s.ch[c.row][c.left - 1], 0xBA) << c.name;
    EXPECT_EQ(s.ch[c.row][c.right + 1], 0xBA) << c.name;
    EXPECT_NE(s.lines[c.row - 1].find(c.title), std::string::npos) << c.name;
    if (c.text[0]) {
      // The text starts two columns inside the interior, after the cell for the left scroll mark.
      EXPECT_EQ(row_text(s, c.row, c.left + 2, 10), std::string(c.text, 10)) << c.name;
    }
    // Compares characters, not colours.
    EXPECT_EQ(r.screens.back().text, plain_screen()) << c.name;  // taken down again
  }
}

TEST(Editor, PromptTitleCutTo72AndScreenRestored) {
  std::string title(80, 'T');
  // Index 71 is the 72nd character. The title is drawn from column 3, so this E must land in
  // column 3 + 71 = 74, and the eight T after it are dropped. A cut one character early or late
  // would put a T or a frame character there or beside it.
  title[71] = 'E';  // the last character kept
  child_result r = run_child({K_ENTER}, [&title] {
    screen_init(nullptr);
    draw_main_screen();
    set_anchor(prompt_win, 10, 40);
    char buf[100] = "";
    prompt_edit(title.c_str(), buf, 99, EDIT_ANY);
  });
  ASSERT_GE(r.screens.size(), 2u);
  const screen_shot& s = r.screens[0];
  // 72 columns wide between frame columns 2 and 76.
  EXPECT_EQ(s.ch[10][2], 0xC9);
  EXPECT_EQ(s.ch[10][76], 0xBB);
  EXPECT_EQ(row_text(s, 10, 3, 72), title.substr(0, 72));
  EXPECT_EQ(s.ch[10][74], 'E');
  EXPECT_EQ(r.screens.back().text, plain_screen());
}
