// Screen and window layer: whole-screen snapshots of the main screen and of
// windows, display modes, wputs line splitting, the save stack, the console
// and the key reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/reader.h"
#include "support/errors.h"
#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// The tests build the expected screen as a screen_grid, starting from the main screen and laying a
// window over it, and compare it with the recorded text and attributes. Bodies passed to run_child
// drive the screen layer and print the state that a snapshot cannot show, such as cursor
// positions, line counts and modes. A screen is recorded when a key is read and once more at the
// end, so a get_key after drawing fixes the moment to be compared. Window handles, the save stack
// and the console cursor are shared state, and screen_init has to come before they are used.
screen_grid main_screen(uint8_t inner) {
  screen_grid g(' ', inner);
  // The frame keeps attribute 0x0F in every mode; only the interior takes the caller's value. Half
  // blocks form the top and bottom rows, full blocks the sides.
  g.fill(0, 0, 0, 79, 0xDC, 0x0F);
  g.fill(24, 0, 24, 79, 0xDF, 0x0F);
  g.fill(1, 0, 23, 0, 0xDB, 0x0F);
  g.fill(1, 79, 23, 79, 0xDB, 0x0F);
  return g;
}

// A standard window with interior rows top..bottom and columns left..right.
void window_at(screen_grid& g, int top, int left, int bottom, int right, uint8_t a, bool shadow,
               const std::string& title, const std::vector<std::string>& lines) {
  // The shadow lies outside the frame, which ends at right + 1 and bottom + 1. For interior 8,28
  // to 10,52 it covers columns 54-55 on rows 8-11, and row 12 from column 29 to 55. Only
  // attributes are given, no characters.
  if (shadow) {
    g.shade(top, right + 2, bottom + 1, right + 3, 0x07);
    g.shade(bottom + 2, left + 1, bottom + 2, right + 3, 0x0F);
  }
  g.fill(top, left, bottom, right, ' ', a);
  g.double_frame(top - 1, left - 1, bottom + 1, right + 1, a);
  // Centres the title on the top border: " ERROR " has 7 characters, so for columns 28-52 it
  // starts at 28 + (24 - 7) / 2 = 36. The cast keeps the sum signed; with size_t a title wider
  // than the window would wrap to a huge column.
  if (!title.empty()) g.put(top - 1, left + (right - left - static_cast<int>(title.size())) / 2, title);
  // Text starts one column in, so an interior is two columns wider than its longest line: 23
  // characters need columns 28-52, which is 25.
  for (size_t i = 0; i < lines.size(); ++i) g.put(top + static_cast<int>(i), left + 1, lines[i]);
}

void expect_screen(const screen_shot& shot, const screen_grid& want) {
  EXPECT_EQ(shot.text, want.text());
  // Counts every wrong attribute but reports the first five only, so a wholly wrong screen does
  // not produce 2000 failures. The counter moves only on a mismatch, because && stops before it
  // otherwise.
  int wrong = 0;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (shot.attr[r][c] != want.attr[r][c] && wrong++ < 5)
        ADD_FAILURE() << "attribute at " << r << "," << c << ": " << std::hex << int(shot.attr[r][c])
                      << " want " << int(want.attr[r][c]);
}

void start(const char* mode = nullptr) {
  screen_init(mode);
  draw_main_screen();
}

}  // namespace

TEST(Screen, MainScreenFrameColourAndMono) {
  struct {
    const char* mode;
    uint8_t inner;
  } cases[] = {{nullptr, 0x1F}, {"MONO", 0x0F}, {"BW", 0x0F}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "colour");
    child_result r = run_child({K_ENTER}, [&] {
      start(c.mode);
      int row, col;
      // The expected 1,1 is the first cell inside the frame, where console output begins after the
      // main screen is drawn.
      get_cursor(&row, &col);
      child_printf("cursor %d,%d\n", row, col);
      get_key();
    });
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.screens.size(), 1u);
    expect_screen(r.screens[0], main_screen(c.inner));
    EXPECT_EQ(r.out, "cursor 1,1\n");
  }
}

TEST(Screen, SyntaxReportInErrorWindowUntilEsc) {
  child_result r = run_child({K_ENTER, K_ESC}, [] {
    start();
    // The reader's line number is what the report prints as "Line: 12".
    set_reader_line(12);
    syntax_unexpected("%s", "@FOO");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.bells, 1u);  // Enter is refused with a bell
  ASSERT_GE(r.screens.size(), 2u);
  screen_grid want = main_screen(0x1F);
  window_at(want, 8, 28, 10, 52, 0x4F, true, " ERROR ",
            {"Line: 12 Syntax Error: ", "\"@FOO\" was not expected", "Press the [Esc] key..."});
  expect_screen(r.screens[0], want);
  // The second screen is taken after the refused Enter: the window must still stand there
  // unchanged until Esc.
  expect_screen(r.screens[1], want);
}

// With 21 lines the window uses the full height: text on rows 2-22, the frame on 1 and 23, the
// shadow on 24. One line more has no room and ends the run with a diagnostic.
TEST(Screen, TwentyOneLinesAreDrawnTwentyTwoAreFatal) {
  for (int n : {21, 22}) {
    SCOPED_TRACE(n);
    child_result r = run_child({K_ENTER}, [n] {
      start();
      // A window is centred on its anchor: the top is 12 - 21 / 2 = 2 and the left edge 39 - 7 / 2
      // = 36, both in whole numbers.
      set_anchor(error_win, 12, 39);
      for (int i = 0; i < n; ++i) wputs(error_win, "line %02d", i);
      put_window(error_win);
      get_key();
    });
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.screens.size(), 1u);
    if (n == 21) {
      screen_grid want = main_screen(0x1F);
      std::vector<std::string> lines;
      for (int i = 0; i < 21; ++i) lines.push_back("line " + std::string(i < 10 ? "0" : "") + std::to_string(i));
      window_at(want, 2, 36, 22, 44, 0x4F, true, " ERROR ", lines);
      expect_screen(r.screens[0], want);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err, "\nDiagnostic Error: unterminated array, put_window\nPress any key to continue ...");
      // Standard error is the console: the text is on the screen, from the
      // cursor's row (1) on.
      ASSERT_GE(r.screens[0].lines.size(), 4u);
      // rfind with position 0 is a "starts with" test. The message's leading line feed moves from
      // row 1 to row 2, column 0, so the text overwrites the left frame.
      EXPECT_EQ(r.screens[0].lines[2].rfind("Diagnostic Error: unterminated array, put_window  ", 0), 0u);
      EXPECT_EQ(r.screens[0].lines[3].rfind("Press any key to continue ...  ", 0), 0u);
    }
  }
}

TEST(Screen, HundredCharactersSplitInto72And28WithShadow) {
  std::string text;
  // A repeating alphabet makes a lost or shifted character at the split visible.
  for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
  child_result r = run_child({K_ENTER}, [&] {
    start();
    wputs(verify_win, "%s", text.c_str());
    window_rec* w = window_of(verify_win);
    child_printf("%d %zu %zu\n", w->line_count, std::strlen(w->lines[0]), std::strlen(w->lines[1]));
    put_window(verify_win);
    get_key();
  });
  EXPECT_EQ(r.out, "2 72 28\n");
  ASSERT_GE(r.screens.size(), 1u);
  screen_grid want = main_screen(0x1F);
  // 72 characters is the widest line that fits with everything around it: the interior takes
  // columns 3-76, the frame 2 and 77, and the shadow ends in column 79.
  window_at(want, 12, 3, 13, 76, 0x2F, true, " VERIFY ", {text.substr(0, 72), text.substr(72)});
  expect_screen(r.screens[0], want);
}

TEST(Screen, BwWindowsAreGreyWithoutShadowPromptIsBright) {
  child_result r = run_child({K_ENTER}, [] {
    start("bw");
    // Walks the handles as consecutive numbers from error_win to prompt_win, six in all. A handle
    // added between them would change the expected output.
    for (int h = error_win; h <= prompt_win; ++h) child_printf("%02X ", window_of(h)->attr);
    child_printf("\n");
    wputs(insert_win, "Insert disk 2");
    put_window(insert_win);
    get_key();
  });
  EXPECT_EQ(r.out, "78 78 78 78 78 0F \n");
  ASSERT_GE(r.screens.size(), 1u);
  screen_grid want = main_screen(0x0F);
  // anchor 15, 40; width 15 (the title); no shadow
  window_at(want, 15, 33, 15, 49, 0x78, false, "  INSERT DISK  ", {"Insert disk 2"});
  expect_screen(r.screens[0], want);
}

// One leading "/" or "-" is accepted and case does not matter, but "--MONO" and "MONOX" fall back
// to colour like an unknown word. The mono flag is set for BW as well; the mode number, 7 or 2,
// tells the two apart.
TEST(Screen, DisplayModeArgument) {
  struct {
    const char* arg;
    bool mono;
    int mode;
    int error_col;
    uint8_t error_attr;
  } cases[] = {
      {nullptr, false, 2, 39, 0x4F}, {"MONO", true, 7, 40, 0x0F}, {"/mono", true, 7, 40, 0x0F},
      {"-Bw80", true, 2, 40, 0x78},  {"bw", true, 2, 40, 0x78},   {"COLOUR", false, 2, 39, 0x4F},
      {"--MONO", false, 2, 39, 0x4F}, {"MONOX", false, 2, 39, 0x4F},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.arg ? c.arg : "(none)");
    child_result r = run_child({}, [&] {
      screen_init(c.arg);
      child_printf("%d %d %d %02X %02X", mono_flag(), mode_in_use(), anchor_col(error_win),
                window_of(error_win)->attr, get_hilite_attr());
    });
    char want[64];
    std::snprintf(want, sizeof want, "%d %d %d %02X %02X", c.mono, c.mode, c.error_col, c.error_attr,
                  c.mono ? 0xF0 : 0xF1);
    EXPECT_EQ(r.out, want);
  }
}

TEST(Screen, VgaProbeAndRestoreOfStartMode) {
  child_result r = run_child({}, [] {
    screen_init(nullptr);
    child_printf("%c %c %d %d\n", adapter_code(), monitor_code(), graph_mode(), mode_in_use());
    // The run starts in mode 3 and screen_init switches to 2, so the 3 printed next proves a real
    // switch back.
    screen_restore();
    child_printf("%d\n", mode_in_use());
  });
  EXPECT_EQ(r.out, "V H 18 2\n3\n");  // VGA with a colour high-resolution monitor
}

TEST(Screen, EleventhPushFailsAndIsFatalForAnyWindowButErrorWin) {
  child_result r = run_child({K_ENTER, K_ENTER}, [] {
    start();
    // scr_push returns the new depth, 1 to 10, and 0 when the stack is full, with the reason left
    // in scr_error.
    for (int i = 0; i < 11; ++i) child_printf("%d ", scr_push(0, 0, 24, 79));
    child_printf("%s\n", scr_error);
    // The stack is still full here. error_win is drawn even though nothing can be saved beneath
    // it, so an error can be reported in this state; verify_win below ends the run instead.
    wputs(error_win, "still shown");
    put_window(error_win);
    get_key();
    wputs(verify_win, "not shown");
    put_window(verify_win);
  });
  EXPECT_EQ(r.out, "1 2 3 4 5 6 7 8 9 10 0 Not enough array storage for screen save\n");
  EXPECT_EQ(r.err, "\nNot enough array storage for screen save\nPress any key to continue ...");
  ASSERT_GE(r.screens.size(), 1u);
  EXPECT_NE(r.screens[0].text.find("still shown"), std::string::npos);
}

TEST(Screen, PopRestoresScreenAndPopOfEmptyStackIsFatal) {
  child_result r = run_child({K_ENTER, K_ENTER}, [] {
    start();
    wputs(verify_win, "question");
    // The flag is set only around put_window and removed by mask, so the window's other flags stay
    // as they were.
    window_of(verify_win)->flags |= WIN_SHOWN;
    put_window(verify_win);
    window_of(verify_win)->flags &= ~WIN_SHOWN;
    wclear(verify_win);
    scr_pop();
    get_key();
    // put_window saved one screen and the first scr_pop used it up, so this call finds the stack
    // empty.
    scr_pop();
  });
  ASSERT_GE(r.screens.size(), 1u);
  expect_screen(r.screens[0], main_screen(0x1F));
  EXPECT_EQ(r.err, "\nInternal Error - scr_pop\nPress any key to continue ...");
}

// Tab stops lie at text positions 7 and 15: after "ab" a tab adds 5 blanks, and after "1234567",
// already on a stop, it adds 8. A final line feed opens no further line, an empty text still makes
// one empty line, and a null format makes a line of one blank.
TEST(Screen, WputsLines) {
  struct {
    const char* text;  // null: a null format
    const char* want;  // the window's lines joined with '|'
  } cases[] = {
      {"", "[]"},
      {nullptr, "[ ]"},
      {"one\n\ntwo", "[one][][two]"},
      {"end\n", "[end]"},
      {"ab\tc", "[ab     c]"},
      {"\tx", "[       x]"},
      {"1234567\tx", "[1234567        x]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    child_result r = run_child({}, [&] {
      screen_init(nullptr);
      // Through a plain pointer: a null format is a case of its own here.
      void (*put)(int, const char*, ...) = wputs;
      if (c.text)
        put(insert_win, "%s", c.text);
      else
        put(insert_win, nullptr);
      window_rec* w = window_of(insert_win);
      for (int i = 0; i < w->line_count; ++i) child_printf("[%s]", w->lines[i]);
    });
    EXPECT_EQ(r.out, c.want);
  }
}

// The 72nd character already closes its line, so the line feed closes a second, empty one before
// "rest" begins.
TEST(Screen, WputsLineFeedRightAfter72CharactersGivesEmptyLine) {
  child_result r = run_child({}, [] {
    screen_init(nullptr);
    std::string text(72, 'x');
    wputs(insert_win, "%s\nrest", text.c_str());
    window_rec* w = window_of(insert_win);
    for (int i = 0; i < w->line_count; ++i) child_printf("%zu ", std::strlen(w->lines[i]));
  });
  EXPECT_EQ(r.out, "72 0 4 ");
}

TEST(Screen, WputsTextLongerThanItsBufferIsCut) {
  child_result r = run_child({}, [] {
    screen_init(nullptr);
    std::string text(500, 'y');
    wputs(insert_win, "\t\t\t%s", text.c_str());
    window_rec* w = window_of(insert_win);
    size_t total = 0;
    for (int i = 0; i < w->line_count; ++i) total += std::strlen(w->lines[i]);
    child_printf("%zu", total);
  });
  // The limit counts text after tabs are expanded: three tabs give 7 + 8 + 8 = 23 blanks, leaving
  // room for 176 letters. Were each tab counted as one character, the sum would be 219.
  EXPECT_EQ(r.out, "199");
}

TEST(Screen, ConsoleTabsAndBottomRightRule) {
  child_result r = run_child({}, [] {
    screen_init(nullptr);
    set_viewport(0, 0, 24, 79);
    clear_viewport();
    int row, col;
    // The console uses the same stops as wputs: from column 75 a tab goes to 79, and from 79 it
    // wraps to column 0 of the next row.
    set_cursor(3, 75);
    con_putc('\t');
    get_cursor(&row, &col);
    child_printf("%d,%d ", row, col);
    set_cursor(3, 79);
    con_putc('\t');
    get_cursor(&row, &col);
    child_printf("%d,%d ", row, col);
    set_cursor(24, 0);
    // Written on the last row as a marker: the scroll caused by the Z must lift it to row 23.
    con_puts("bottom");
    set_cursor(24, 79);
    con_putc('Z');  // would land in the rightmost column: scrolls first
    get_cursor(&row, &col);
    child_printf("%d,%d ", row, col);
    set_cursor(5, 10);
    con_putc('Q');
    con_putc('\b');
    get_cursor(&row, &col);
    child_printf("%d,%d", row, col);
  });
  EXPECT_EQ(r.out, "3,79 4,0 24,1 5,10");
  ASSERT_EQ(r.screens.size(), 1u);
  const auto& lines = r.screens[0].lines;
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[23], "bottom");
  EXPECT_EQ(lines[24], "Z");
  EXPECT_EQ(lines[5], "");  // the backspace blanked the Q
}

// F1 comes back as two values, 0 and then 59. The third get_key handles Alt-I itself: it shows the
// text, takes Enter to close it, and returns only the x, 120.
TEST(Screen, GetKeyExtendedKeysAndAltI) {
  child_result r = run_child({K_F1, K_ALT_I, K_ENTER, K_x}, [] {
    screen_init(nullptr);
    draw_main_screen();
    int a = get_key();
    int b = get_key();
    int c = get_key();
    child_printf("%d %d %d", a, b, c);
  });
  EXPECT_EQ(r.out, "0 59 120");
  // The built-in text was shown in error_win, without its title.
  bool shown = false;
  for (const auto& s : r.screens)
    if (s.text.find("Written by the SETLOAD project team.") != std::string::npos) {
      shown = true;
      EXPECT_EQ(s.text.find(" ERROR "), std::string::npos);
    }
  EXPECT_TRUE(shown);
  // The last screen must equal the bare main screen, so the window opened inside get_key has been
  // taken down again.
  expect_screen(r.screens.back(), main_screen(0x1F));
}

TEST(Screen, DrawBoxStyles) {
  child_result r = run_child({}, [] {
    screen_init(nullptr);
    set_viewport(0, 0, 24, 79);
    clear_viewport();
    // Each box is 3 rows high and starts 4 rows below the last, so a blank row separates them and
    // the fifth ends on row 18.
    for (int style = 0; style <= 4; ++style) draw_box(style * 4, 0, style * 4 + 2, 3, style, 0x1F);
  });
  const auto& l = r.screens.at(0).lines;
  // Styles 0 and 1 are single and double throughout, 2 doubles only the horizontals, 3 only the
  // verticals, and 4 uses the blocks of the main frame.
  const char* want[5][3] = {{"┌──┐", "│  │", "└──┘"}, {"╔══╗", "║  ║", "╚══╝"}, {"╒══╕", "│  │", "╘══╛"},
                            {"╓──╖", "║  ║", "╙──╜"}, {"▄▄▄▄", "█  █", "▀▀▀▀"}};
  for (int s = 0; s < 5; ++s)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.at(s * 4 + i), want[s][i]) << "style " << s;
}

TEST(Screen, CursorShapesFollowTheStartUpEndLine) {
  child_result r = run_child({}, [] {
    uint8_t row, col;
    uint16_t start_shape;
    // Read before screen_init, so the expected shapes come from the start-up cursor and not from
    // one the screen layer has set.
    bios_get_cursor(&row, &col, &start_shape);
    screen_init(nullptr);
    uint8_t end = start_shape & 0xFF;
    cursor_block();
    child_printf("%d ", get_cursor_shape() == end);
    cursor_line();
    child_printf("%d ", get_cursor_shape() == (((end - 1) << 8) | end));
    cursor_hide();
    child_printf("%04X", get_cursor_shape());
  });
  EXPECT_EQ(r.out, "1 1 AAAA");
}
