// Error reports: the window text of fatal and syntax reports, long messages
// cut to their buffers, start-up errors, and the DOS critical-error texts.
#include <gtest/gtest.h>

#include <string>

#include "script/reader.h"
#include "support/errors.h"
#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/screen.h"

namespace {

// Rows of the first screen that belong to error_win's interior (between the
// frame's sides), stripped of the frame and blanks.
std::vector<std::string> window_lines(const screen_shot& s) {
  std::vector<std::string> out;
  for (const std::string& line : s.lines) {
    // The search takes the outermost pair of frame sides. A row with no side, or with a single one
    // where both searches meet, holds no interior and is skipped.
    size_t a = line.find("║");
    size_t b = line.rfind("║");
    if (a == std::string::npos || a == b) continue;
    // The side character is three bytes in UTF-8, so the interior starts at a + 3. For "║ ab ║", a
    // is 0 and b is 7, which leaves the four bytes " ab ".
    std::string inner = line.substr(a + 3, b - a - 3);
    size_t first = inner.find_first_not_of(' ');
    size_t last = inner.find_last_not_of(' ');
    // A blank interior row is kept as an empty string, so an unexpected empty row in the window
    // fails the comparison.
    out.push_back(first == std::string::npos ? "" : inner.substr(first, last - first + 1));
  }
  return out;
}

}  // namespace

TEST(Errors, Reports) {
  using report = void (*)();
  struct {
    const char* name;
    report act;
    // Expected interior rows from top to bottom. The 300-character message must come out as rows
    // of 72 and 27, which is 99 in all.
    std::vector<std::string> lines;
  } cases[] = {
      {"syntax_unexpected at line 1",
       [] {
         // The report takes its line number from the reader, so it is set directly and no script
         // has to be read.
         set_reader_line(1);
         syntax_unexpected("%s", "@ENDDISK");
       },
       {"Line: 1 Syntax Error:", "\"@ENDDISK\" was not expected", "Press the [Esc] key..."}},
      {"syntax_expected",
       [] {
         set_reader_line(40);
         syntax_expected("A ':' to finish the ternary operator; got %s", "@X");
       },
       {"Line: 40 Syntax Error:", "\"A ':' to finish the ternary operator; got @X\" expected but not found",
        "Press the [Esc] key..."}},
      {"fatal_error", [] { fatal_error("Unable to reopen script file \"%s\"", "SETLOAD.DAT"); },
       {"Unable to reopen script file \"SETLOAD.DAT\"", "Press the [Esc] key..."}},
      {"a long message is cut to 99 characters",
       [] { fatal_error("%s", std::string(300, 'm').c_str()); },
       {std::string(72, 'm'), std::string(27, 'm'), "Press the [Esc] key..."}},
      {"a percent sign in the message is shown as it is", [] { fatal_error("%s", "100% done"); },
       {"100% done", "Press the [Esc] key..."}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_result r = run_child({K_ENTER, K_ESC}, [&] {
      screen_init(nullptr);
      draw_main_screen();
      // A distinctive status, set before the report, shows that the report ends the run with
      // exit_code and not with a status of its own.
      exit_code = 5;
      c.act();
    });
    EXPECT_EQ(r.status, 5);  // the run's own status after Esc
    EXPECT_EQ(r.bells, 1u);
    // Must stop the test on failure, because the checks below index the first screen.
    ASSERT_GE(r.screens.size(), 1u);
    EXPECT_EQ(window_lines(r.screens[0]), c.lines);
    EXPECT_NE(r.screens[0].text.find(" ERROR "), std::string::npos);
  }
}

TEST(Errors, StartupFatal) {
  child_result r = run_child({}, [] { startup_fatal("Insufficient Memory To Execute Installation Process"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\n\nFATAL ERROR:Insufficient Memory To Execute Installation Process\n\n");
}

TEST(Errors, Dosprob) {
  child_result r = run_child({}, [] {
    auto show = [](const char* label) {
      // Starts at a value dosprob should overwrite: the expected 00 shows that advice is stored
      // even when no text is returned.
      uint16_t advice = 0xFFFF;
      const char* text = dosprob(&advice);
      child_printf("%s: %s %02X|", label, text ? text : "(null)", advice);
    };
    show("none");
    // The third value selects the message and the last one the drive: 0 is A, 1 is B, 2 is C,
    // while 0x0080 reports a device instead.
    last_failure = {1, 83, 2, 0x0001};
    show("B not ready");
    // The call before used up the failure, so the same record is not reported twice.
    show("again");
    last_failure = {1, 83, 1, 0x0002};
    show("C unknown unit");
    last_failure = {1, 83, 9, 0x0080};
    show("printer");
    // Only the second value differs in kind here: 2 in place of 83 gives no text.
    last_failure = {1, 2, 2, 0x0000};
    show("not a critical error");
    last_failure = {1, 83, 200, 0x0000};
    show("code out of range");
    last_failure = {1, 83, 0, 0x0000};
    // The advice pointer may be null. The text is still returned, and the zeros printed next show
    // that the record was cleared.
    const char* text = dosprob(nullptr);
    child_printf("%s %u %u", text, last_failure.kind, last_failure.code);
  });
  EXPECT_EQ(r.out,
            "none: (null) 00|B not ready: Disk Error on Drive B: Drive not ready 25|again: (null) 00|"
            "C unknown unit: Disk Error on Drive C: Unknown unit 10|printer: Device Error: Printer out of paper 29|"
            "not a critical error: (null) 00|code out of range: (null) 00|"
            "Disk Error on Drive A: Attempt to write on protected diskette 0 0");
}
