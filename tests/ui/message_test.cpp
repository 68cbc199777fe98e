// Message boxes and questions driven by key lists: the answers taken, the
// keys refused with a bell, and the Esc way out ending the run.
#include <gtest/gtest.h>

#include <string>

#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// Every test passes run_child a key list and a body. The body draws the main screen, calls the
// message functions and reports through child_printf; the checks then read the output, status,
// bells and screens from the result. Values that live inside the run, such as a window's line
// count, title or anchor, are printed by the body. A question that ends the run never reaches the
// print after it, so an empty output is the sign that the run was terminated.
void start() {
  screen_init(nullptr);
  draw_main_screen();
}

bool shows(const screen_shot& s, const char* text) { return s.text.find(text) != std::string::npos; }

}  // namespace

TEST(Message, YesNoAnswers) {
  struct {
    std::vector<uint16_t> keys;
    const char* out;
    unsigned bells;
  } cases[] = {
      {{K_ENTER, K_y}, "yes", 0},  // Enter is ignored silently, lower-case y counts
      {{K_Y}, "yes", 0},
      {{K_x, K_F1, K_n}, "no", 0},
  };
  for (auto& c : cases) {
    child_result r = run_child(c.keys, [] {
      start();
      wputs(verify_win, "Overwrite the file (Y/N)?");
      child_printf("%s", yes_no(verify_win) ? "yes" : "no");
      // Read after the answer: the expected " 0" means yes_no has emptied the window, so the next
      // wputs starts a new message instead of adding to this question.
      child_printf(" %d", window_of(verify_win)->line_count);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(c.out) + " 0");
    EXPECT_EQ(r.bells, c.bells);
    ASSERT_FALSE(r.screens.empty());
    EXPECT_TRUE(shows(r.screens[0], "Overwrite the file (Y/N)?"));
    EXPECT_FALSE(shows(r.screens.back(), "Overwrite"));  // taken down again
  }
}

TEST(Message, EscEndsWithExecutionTerminatedAndTheRunStatus) {
  using question = void (*)();
  struct {
    const char* name;
    question ask;
  } cases[] = {
      {"yes_no", [] { yes_no(verify_win); }},
      {"retry_or_abort", [] { retry_or_abort(retry_win); }},
      {"wait_window", [] { wait_window(insert_win); }},
      {"pause_or_quit", [] { pause_or_quit(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Esc answers the question and Enter the closing notice, so screens[0] holds the question and
    // screens[1] the notice.
    child_result r = run_child({K_ESC, K_ENTER}, [&] {
      start();
      // Set before the question, so a status of 3 shows that the Esc path ends with the current
      // exit_code and not with a fixed value.
      exit_code = 3;
      c.ask();
      child_printf("returned");
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.screens.size(), 2u);
    EXPECT_TRUE(shows(r.screens[1], "Execution terminated."));
    EXPECT_TRUE(shows(r.screens[1], "Press any key to return to the operating system ..."));
  }
}

// x and Enter are one byte each, which makes 2 bells, as many as F1 gives alone. In the last case
// A ends the run before "retry" is printed, with status 0 because nothing here sets exit_code.
TEST(Message, RetryOrAbort) {
  struct {
    std::vector<uint16_t> keys;
    int status;
    const char* out;
    unsigned bells;
  } cases[] = {
      {{K_F1, K_r}, 0, "retry", 2},  // F1 beeps once for each byte
      {{K_x, K_ENTER, 0x1352 /* R */}, 0, "retry", 2},
      {{K_a, K_ENTER}, 0, "", 0},
  };
  for (auto& c : cases) {
    child_result r = run_child(c.keys, [] {
      start();
      wputs(retry_win, "Disk Error on Drive A: Drive not ready");
      retry_or_abort(retry_win);
      child_printf("retry");
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.bells, c.bells);
    ASSERT_FALSE(r.screens.empty());
    // The body writes only the disk error; retry_or_abort adds this prompt itself.
    EXPECT_TRUE(shows(r.screens[0], "Do you want to Retry or Abort (R/A)?"));
  }
}

TEST(Message, WaitForEscBeepsAtOtherKeys) {
  child_result r = run_child({K_ENTER, K_F1, K_ESC}, [] {
    start();
    wputs(error_win, "Something failed");
    wait_for_esc(error_win);
    child_printf("closed");
  });
  EXPECT_EQ(r.out, "closed");
  EXPECT_EQ(r.bells, 3u);  // Enter, and both bytes of F1
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(shows(r.screens[0], "Press the [Esc] key..."));
  EXPECT_FALSE(shows(r.screens.back(), "Something failed"));
}

TEST(Message, WaitWindowLeavesTheWindowEmpty) {
  child_result r = run_child({K_F1, K_ENTER}, [] {
    start();
    wputs(insert_win, "Insert disk 2");
    wait_window(insert_win);
    wait_window(insert_win);  // no new lines: an empty window
    child_printf("done");
  });
  EXPECT_EQ(r.out, "done");
  // One screen for each wait: F1 is enough to close the first window, Enter closes the second.
  ASSERT_GE(r.screens.size(), 2u);
  EXPECT_TRUE(shows(r.screens[0], "Insert disk 2"));
  // The search is case-sensitive, so the upper-case title cannot be taken for the message text
  // looked for next.
  EXPECT_TRUE(shows(r.screens[1], "INSERT DISK"));
  EXPECT_FALSE(shows(r.screens[1], "Insert disk 2"));
}

TEST(Message, ErrorWinTitleIsHiddenWhileWaitWindowShowsIt) {
  child_result r = run_child({K_ENTER}, [] {
    start();
    wputs(error_win, "Notice");
    wait_window(error_win);
    // Read once the wait is over, so it shows that the title is put back afterwards.
    child_printf("%s", window_of(error_win)->title);
  });
  EXPECT_EQ(r.out, " ERROR ");
  ASSERT_FALSE(r.screens.empty());
  EXPECT_TRUE(shows(r.screens[0], "Notice"));
  EXPECT_FALSE(shows(r.screens[0], "ERROR"));
}

// The anchor is one row below the cursor in the same column, kept within limits: 10,30 gives
// 11,30, while 24,70 is pulled back to 22,57 and 0,0 is pushed out to 3,22.
TEST(Message, PauseOrQuitAnchorsBelowTheCursor) {
  struct {
    int row, col, anchor_row, anchor_col;
  } cases[] = {{24, 70, 22, 57}, {0, 0, 3, 22}, {10, 30, 11, 30}};
  for (auto& c : cases) {
    child_result r = run_child({K_x}, [&] {
      start();
      set_cursor(c.row, c.col);
      pause_or_quit();
      child_printf("%d,%d", anchor_row(pause_win), anchor_col(pause_win));
    });
    EXPECT_EQ(r.out, std::to_string(c.anchor_row) + "," + std::to_string(c.anchor_col));
    ASSERT_FALSE(r.screens.empty());
    EXPECT_TRUE(shows(r.screens[0], "Press [Esc] to quit, any other key to"));  // cut at column 77 when anchored far right
  }
}

TEST(Message, CheckUserAbort) {
  struct {
    std::vector<uint16_t> keys;
    int status;
    const char* out;
  } cases[] = {
      {{}, 0, "0 continued"},                 // no key waiting
      {{K_x}, 0, "0 continued"},              // a key other than Esc is dropped
      {{K_ESC, K_n}, 0, "0 continued"},       // Esc, then N: go on
      {{K_ESC, K_y, K_ENTER}, 7, ""},         // Esc, then Y: terminated
  };
  for (auto& c : cases) {
    child_result r = run_child(c.keys, [] {
      start();
      // A status of 7 can then only come from the termination path, since a run that goes on sets
      // exit_code back to 0 below.
      exit_code = 7;
      int v = check_user_abort();
      child_printf("%d continued", v);
      exit_code = 0;
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}
