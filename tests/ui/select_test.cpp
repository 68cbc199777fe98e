// The selection list driven by key lists: movement and scrolling, the keys
// that share their codes with letters and digits, check-box marks, and the
// screen left as it was found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/screen.h"
#include "ui/select.h"

namespace {

// The tests run list() over the main screen with a scripted key list, print the chosen index, and
// check rows and attributes in the recorded screens. Key values carry the scan code in the high
// byte and the character in the low byte, which is zero for the movement keys. The check-box tests
// also use the marks, which are kept outside the list: they are cleared and preset before the call
// and read back after it.
enum : uint16_t {
  K_UP = 0x4800,
  K_DOWN = 0x5000,
  K_HOME = 0x4700,
  K_END = 0x4F00,
  K_PGUP = 0x4900,
  K_PGDN = 0x5100,
  K_SPACE = 0x3920,
};

// The cast to an unsigned byte keeps a character above 127 from being sign-extended into the scan
// code byte.
uint16_t ch(char c) { return static_cast<uint8_t>(c); }

// Item texts "Item 0" ... in 80-byte buffers.
struct items_rec {
  // Room for 40 items; the constructor does not check n, so callers must stay within that.
  char text[40][80];
  char* ptr[40];
  explicit items_rec(int n) {
    for (int i = 0; i < n; ++i) {
      std::snprintf(text[i], 80, "Item %d", i);
      // The pointers refer to this object's own buffers, so a copied items_rec would still point
      // into the original. The tests build it in place and keep it alive during the list call.
      ptr[i] = text[i];
    }
  }
};

void start() {
  screen_init(nullptr);
  draw_main_screen();
}

// The list of 14 items on rows 5-17 (13 rows), columns 30-45.
child_result run_14(const std::vector<uint16_t>& keys, int def = 0) {
  return run_child(keys, [def] {
    start();
    items_rec it(14);
    // The fifth number is the index of the last item, not the count: 13 for 14 items. After it
    // come the item selected at the start and the check-box switch. With 14 items in 13 rows the
    // view can scroll by just one.
    child_printf("%d", list(it.ptr, 5, 30, 17, 45, 13, def, 0));
  });
}

// Characters of one row as stored in video memory.
std::string row_text(const screen_shot& s, int row, int col, int width) {
  // Reads the raw character bytes, so trailing blanks are kept, unlike in the recorded lines. The
  // column plus the width must stay within the row.
  return std::string(reinterpret_cast<const char*>(&s.ch[row][col]), static_cast<size_t>(width));
}

}  // namespace

// H, P and O have the character codes 0x48, 0x50 and 0x4F, the scan codes of Up, Down and End, and
// act like those keys. A page is 12 items: from 0 to 12, then stopped at 13, and from 13 back to
// 1. Keys 2, 2, 8 go 0, 1, 2, 1. Outside check-box mode Space and + just move down.
TEST(Select, MovementKeysChooseTheItem) {
  struct {
    const char* name;
    std::vector<uint16_t> keys;
    const char* chosen;
  } cases[] = {
      {"enter", {K_ENTER}, "0"},
      {"down twice", {K_DOWN, K_DOWN, K_ENTER}, "2"},
      {"up at the top", {K_UP, K_ENTER}, "0"},
      {"end", {K_END, K_ENTER}, "13"},
      {"end then home", {K_END, K_HOME, K_ENTER}, "0"},
      {"down at the end", {K_END, K_DOWN, K_ENTER}, "13"},
      {"page down by rows - 1", {K_PGDN, K_ENTER}, "12"},
      {"page down twice stops at the end", {K_PGDN, K_PGDN, K_ENTER}, "13"},
      {"page up from the end", {K_END, K_PGUP, K_ENTER}, "1"},
      {"H acts as Up", {K_DOWN, K_DOWN, ch('h'), K_ENTER}, "1"},
      {"P acts as Down", {ch('p'), K_ENTER}, "1"},
      {"O acts as End", {ch('O'), K_ENTER}, "13"},
      {"digit keys", {ch('2'), ch('2'), ch('8'), K_ENTER}, "1"},
      {"digit 1 and 7", {ch('1'), ch('7'), ch('3'), K_ENTER}, "12"},
      {"control keys", {24, 24, 5, 6, K_ENTER}, "13"},
      {"mark keys move outside check-box mode", {K_SPACE, ch('+'), K_ENTER}, "2"},
      {"esc", {K_DOWN, K_ESC}, "-1"},
  };
  for (auto& c : cases) {
    child_result r = run_14(c.keys);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.chosen) << c.name;
  }
}

TEST(Select, ScrollsAndHighlightsTheSelection) {
  // Screens: before the first key, after End, after Home.
  child_result r = run_14({K_END, K_HOME, K_ENTER});
  // Three keys give three screens, and the fourth is the one left after the list has closed.
  ASSERT_GE(r.screens.size(), 4u);
  const screen_shot& first = r.screens[0];
  EXPECT_EQ(row_text(first, 5, 30, 16), "  Item 0        ");
  EXPECT_EQ(row_text(first, 17, 30, 16), "  Item 12       ");
  EXPECT_EQ(first.attr[5][30], 0xF0);
  EXPECT_EQ(first.attr[6][30], 0x0F);
  // The frame lies one cell outside the given area: row 4 and column 29 at the top left, row 18
  // and column 46 at the bottom right.
  EXPECT_EQ(first.ch[4][29], 0xDC);  // the block frame
  EXPECT_EQ(first.ch[18][46], 0xDF);

  const screen_shot& end = r.screens[1];
  // End scrolls by a single row, so item 1 is on top and item 13, now highlighted, on the last
  // row.
  EXPECT_EQ(row_text(end, 5, 30, 9), "  Item 1 ");
  EXPECT_EQ(row_text(end, 17, 30, 9), "  Item 13");
  EXPECT_EQ(end.attr[17][35], 0xF0);
  EXPECT_EQ(end.attr[5][35], 0x0F);

  EXPECT_EQ(row_text(r.screens[2], 5, 30, 9), "  Item 0 ");
  // The list is gone again: the last screen is the one before it.
  EXPECT_EQ(r.screens.back().text, child_result(run_child({}, [] { start(); })).screens.back().text);
}

TEST(Select, DefaultBeyondTheViewStartsScrolled) {
  child_result r = run_14({K_ENTER}, 13);
  EXPECT_EQ(r.out, "13");
  ASSERT_FALSE(r.screens.empty());
  EXPECT_EQ(row_text(r.screens[0], 5, 30, 9), "  Item 1 ");
  // With 13 as the default the view opens already scrolled, with the selected item on its last
  // row, 17.
  EXPECT_EQ(r.screens[0].attr[17][32], 0xF0);
}

TEST(Select, RowsBelowTheLastItemAreBlank) {
  child_result r = run_child({K_DOWN, K_DOWN, K_ENTER}, [] {
    start();
    items_rec it(2);
    child_printf("%d", list(it.ptr, 5, 30, 8, 45, 1, 0, 0));
  });
  // The second Down has nowhere to go and stays on item 1, even though rows 7 and 8 are free.
  EXPECT_EQ(r.out, "1");
  EXPECT_EQ(row_text(r.screens[0], 7, 30, 16), std::string(16, ' '));
  EXPECT_EQ(r.screens[0].attr[7][30], 0x0F);
}

TEST(Select, NoItemsReturnAtOnce) {
  child_result r = run_child({}, [] {
    start();
    items_rec it(1);
    // A last index of -1 means an empty list. No key is supplied, so the call must return -1
    // without waiting for one.
    child_printf("%d", list(it.ptr, 5, 30, 8, 45, -1, 0, 0));
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-1");
}

// Space, + and - act on the current item and then move down. From 01010, two Spaces set item 0 and
// clear item 1, giving 10010; plus, minus, plus set 0, clear 1 and set 2, giving 10110. S flips
// all five to 10101.
TEST(Select, CheckBoxMarks) {
  struct {
    const char* name;
    std::vector<uint16_t> keys;
    const char* marks;  // items 0-4 after the list, preset: 1 and 3
  } cases[] = {
      {"enter keeps", {K_ENTER}, "01010"},
      {"space toggles and moves", {K_SPACE, K_SPACE, K_ENTER}, "10010"},
      {"star toggles", {ch('*'), K_ENTER}, "11010"},
      {"plus and minus", {ch('+'), ch('-'), ch('+'), K_ENTER}, "10110"},
      {"T marks all", {ch('t'), K_ENTER}, "11111"},
      {"Y marks all", {ch('Y'), K_ENTER}, "11111"},
      {"N unmarks all", {ch('n'), K_ENTER}, "00000"},
      {"U unmarks all", {ch('U'), K_ENTER}, "00000"},
      {"S toggles all", {ch('s'), K_ENTER}, "10101"},
      {"esc keeps the marks made", {K_SPACE, K_ESC}, "11010"},
  };
  for (auto& c : cases) {
    child_result r = run_child(c.keys, [] {
      start();
      items_rec it(5);
      list_clear_marks();
      list_mark(1, true);
      list_mark(3, true);
      int got = list(it.ptr, 5, 30, 9, 50, 4, 0, 1);
      child_printf("%d ", got);
      for (int i = 0; i < 5; ++i) child_printf("%d", list_marked(i) ? 1 : 0);
      // The texts come back without their marks.
      for (int i = 0; i < 5; ++i) child_printf(" [%s]", it.ptr[i]);
    });
    EXPECT_EQ(r.status, 0) << c.name;
    // Drops the list's own result up to the first blank; the checks below cover the marks and the
    // texts.
    std::string out = r.out.substr(r.out.find(' ') + 1);
    EXPECT_EQ(out.substr(0, 5), c.marks) << c.name;
    EXPECT_EQ(out.substr(5), " [Item 0] [Item 1] [Item 2] [Item 3] [Item 4]") << c.name;
  }
}

TEST(Select, CheckBoxShowsTheMarksAtTheRightEdge) {
  child_result r = run_child({K_SPACE, K_ENTER}, [] {
    start();
    items_rec it(3);
    list_clear_marks();
    list_mark(2, true);
    list(it.ptr, 5, 30, 7, 50, 2, 0, 1);
  });
  ASSERT_GE(r.screens.size(), 2u);
  // Width 20: the mark at text position 14, shown from column 30 + 2 + 14.
  EXPECT_EQ(row_text(r.screens[0], 5, 30, 21), "  Item 0         NO  ");
  EXPECT_EQ(row_text(r.screens[0], 7, 30, 21), "  Item 2         YES ");
  // After Space the first row is redrawn with its new mark. Column 46 is a blank and the word
  // starts at 47, so NO and YES line up on the left.
  EXPECT_EQ(row_text(r.screens[1], 5, 30, 21), "  Item 0         YES ");
}

// Valid indices run from 0 to LIST_MAX_ITEMS - 1. Outside them setting does nothing and reading
// gives false, which accounts for the last two zeros of "101100". No screen is set up, as the
// marks do not need one.
TEST(Select, MarkBitmapBounds) {
  child_result r = run_child({}, [] {
    list_clear_marks();
    list_mark(0, true);
    list_mark(9, true);
    list_mark(LIST_MAX_ITEMS - 1, true);
    list_mark(LIST_MAX_ITEMS, true);  // outside: ignored
    list_mark(-1, true);
    child_printf("%d%d%d%d%d%d", list_marked(0), list_marked(1), list_marked(9),
              list_marked(LIST_MAX_ITEMS - 1), list_marked(LIST_MAX_ITEMS), list_marked(-1));
    list_mark(9, false);
    list_clear_marks();
    // The first and last marks are read to show that clearing reaches both ends of the range.
    child_printf(" %d%d", list_marked(0), list_marked(LIST_MAX_ITEMS - 1));
  });
  EXPECT_EQ(r.out, "101100 00");
}
