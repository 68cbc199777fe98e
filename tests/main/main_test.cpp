// The entry: the version banner of the real binary, the start-up path and
// display-mode argument, the exit path, the two interrupt handlers and the
// copy buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/buffers.h"
#include "engine/handlers.h"
#include "engine/install.h"
#include "main/entry.h"
#include "support/errors.h"
#include "support/run_setload.h"
#include "support/run_state.h"
#include "ui/child_run.h"
#include "ui/screen.h"

// The banner goes to the console, as DOS standard output does; the screen
// log written to standard output shows it.
TEST(Entry, VersionBannerExitsWithoutDrawing) {
  // The switch is accepted in either case, and whatever follows it, MONO included, changes
  // nothing.
  for (const std::vector<std::string>& dos_args :
       {std::vector<std::string>{"-v"}, {"-V", "MONO"}, {"-v", "anything", "else"}}) {
    // --quiet: no summary line either.
    std::vector<std::string> args = {"--headless", "--quiet", "--screen-log", "-", "--"};
    args.insert(args.end(), dos_args.begin(), dos_args.end());
    run_result r = run_setload(args, 60);
    SCOPED_TRACE(dos_args[0] + " / " + std::to_string(dos_args.size()));
    EXPECT_EQ(r.status, 0) << r.err;
    // The only snapshot is the one at exit: the banner from the top row,
    // and nothing drawn.
    EXPECT_EQ(r.out.rfind("=== screen 1: exit 0 ===\nSETLOAD  Ver " SETLOAD_VERSION "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nVersion Created:   "), std::string::npos);
    EXPECT_NE(r.out.find("\n       Switches:\n"), std::string::npos);
    EXPECT_EQ(r.out.find("waiting for a key"), std::string::npos);
    // The main screen's frame is drawn with this block character, so its absence shows that no
    // screen was put up before the exit.
    EXPECT_EQ(r.out.find("█"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Entry, BannerListsOnlyDefinedSwitches) {
  // NDEBUG is tested when this file is compiled, so the expectation holds only if the test program
  // and the binary are built with the same setting.
  run_result r = run_setload({"--headless", "--screen-log", "-", "--", "-v"}, 60);
#ifdef NDEBUG
  EXPECT_NE(r.out.find("\n                   NDEBUG\n"), std::string::npos);
#else
  EXPECT_EQ(r.out.find("NDEBUG"), std::string::npos);
#endif
  EXPECT_EQ(r.out.find("VTQ_STRICT"), std::string::npos);
  EXPECT_EQ(r.out.find("FLASHING"), std::string::npos);
}

TEST(Entry, StartupPathAndDisplayModeFromTheCommandLine) {
  // The script path is the program's own path with the file name replaced: the drive letter is
  // raised and slashes turn into backslashes, but folder names keep their case, so
  // c:/apps/setload.exe gives C:\apps\SETLOAD.DAT. MONO counts only as the sole argument; a
  // further X gives 0.
  struct {
    std::vector<std::string> argv;
    const char* path;
    int mono;
  } cases[] = {
      {{"A:\\SETLOAD.EXE"}, "A:\\SETLOAD.DAT", 0},
      {{"C:\\APPS\\INST\\SETLOAD.EXE"}, "C:\\APPS\\INST\\SETLOAD.DAT", 0},
      {{"c:/apps/setload.exe"}, "C:\\apps\\SETLOAD.DAT", 0},
      {{"A:\\SETLOAD.EXE", "MONO"}, "A:\\SETLOAD.DAT", 1},
      {{"A:\\SETLOAD.EXE", "MONO", "X"}, "A:\\SETLOAD.DAT", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    child_result r = run_child({}, [&] {
      // argv needs writable char pointers, so they point into this copy, which has to outlive the
      // call.
      std::vector<std::string> args = c.argv;
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      try {
        setload_main(static_cast<int>(args.size()), argv.data());
      } catch (...) {
        // the rest of the run is not what this test is about
      }
      // The values go out last, behind a newline, because the start-up may already have printed
      // something; only the tail of the output is compared.
      child_printf("\n%s %d", startup_path, mono_flag());
    });
    std::string want = std::string("\n") + c.path + " " + std::to_string(c.mono);
    // Without this check a shorter output would make the subtraction below wrap round, and substr
    // would throw.
    ASSERT_GE(r.out.size(), want.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
  }
}

TEST(Entry, CtrlBreakAsksAndEndsOnYesWithTheRunStatus) {
  // Both rows answer N to the first break and so print "continued". A second N reaches the line
  // that clears exit_code and ends with 0; Y ends the run before that line, with the 4 set
  // earlier.
  struct {
    std::vector<uint16_t> keys;
    int status;
    const char* out;
  } cases[] = {
      {{K_n, K_n}, 0, "continued"},
      {{K_n, K_Y}, 4, "continued"},  // the handler is installed again after each break
  };
  for (auto& c : cases) {
    child_result r = run_child(c.keys, [] {
      screen_init(nullptr);
      draw_main_screen();
      install_handlers();
      exit_code = 4;
      rt_raise_break();
      rt_check_break();
      child_printf("continued");
      rt_raise_break();
      rt_check_break();
      exit_code = 0;
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    ASSERT_FALSE(r.screens.empty());
    EXPECT_NE(r.screens[0].text.find("Do you wish to terminate installation (Y/N)?"), std::string::npos);
  }
}

TEST(Entry, CriticalErrorHandlerRecordsTheFailure) {
  child_result r = run_child({}, [] {
    install_handlers();
    // Error code 2 on drive number 1, counted from A as 0, is reported as "Drive not ready" on B:
    // with advice 25h.
    rt_dispatch_harderr(2, 0x0001);
    uint16_t advice = 0;
    const char* text = dosprob(&advice);
    child_printf("%s %02X|", text ? text : "(null)", advice);
    restore_handlers();
    // The same error after the handlers are restored must leave nothing for dosprob to report,
    // neither this failure nor the earlier one again.
    rt_dispatch_harderr(2, 0x0001);
    text = dosprob(&advice);
    child_printf("%s", text ? text : "(null)");
  });
  EXPECT_EQ(r.out, "Disk Error on Drive B: Drive not ready 25|(null)");
}

TEST(Entry, BuffersAreSizedFromFreeMemoryAndReleasedOnce) {
  struct {
    uint32_t heap;
    long size;
  } cases[] = {{0, 5120}, {200000, 5120}};
  for (auto& c : cases) {
    uint32_t heap = c.heap;
    child_result r = run_child({}, [] {
      init();
      child_printf("%ld ", static_cast<long>(staging_buffer.end - staging_buffer.start));
      release_buffers();
      // The second call must find the pointers already null and do nothing; freeing the same
      // buffer twice would corrupt the heap.
      release_buffers();
      child_printf("%d", staging_buffer.start == nullptr && staging_buffer.fill_ptr == nullptr);
    }, [heap](machine_profile* p) { p->far_heap_limit = heap; });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(c.size) + " 1");
  }
}

TEST(Entry, TerseInstallBanner) {
  child_result r = run_child({K_ENTER}, [] {
    screen_init(nullptr);
    draw_main_screen();
    // Zeroed first, so that RS_TERSE is the only flag the banner sees.
    run_state rs{};
    rs.flags = RS_TERSE;
    show_install_banner(&rs);
    get_key();
  });
  ASSERT_FALSE(r.screens.empty());
  const screen_shot& s = r.screens[0];
  EXPECT_EQ(s.lines.at(10), "█                Installing Files - Please Wait ...                            █");
  // The message is 34 characters long and starts at column 17, so columns 17 and 50 are its two
  // ends. 0x1F is bright white on blue.
  EXPECT_EQ(s.attr[10][17], 0x1F);
  EXPECT_EQ(s.attr[10][50], 0x1F);
}
