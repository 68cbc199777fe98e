// The keyboard queue (INT 16h 00h, 01h, 12h), the bell and the standard streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace {

// Exercises the emulated BIOS keyboard queue, the bell and the DOS output streams. Tests first
// install a machine profile and then reset the console with no backend, so each starts with an
// empty queue. Keys come from console_queue_key() directly or from a backend whose callbacks stand
// in for a live terminal, and are read with the wait and peek services. Stream tests write to the
// emulated console and examine its cells and cursor, while capture_fd() shows what reaches the
// host's own descriptors.
void start(bool enhanced = true) {
  machine_profile p;
  profile_default(&p);
  p.enhanced_keyboard = enhanced;
  profile_install(p);
  console_set_backend(nullptr);
  console_reset();
}

// Runs f with file descriptor fd sent to a pipe; returns what it wrote.
template <class F>
std::string capture_fd(int fd, F f) {
  int pipefd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  // Keeps the original descriptor open under another number so that it can be put back.
  int saved = dup(fd);
  dup2(pipefd[1], fd);
  // From here fd is the only write end. Once fd is restored, the pipe has no writer left and the
  // read loop ends at end of file instead of blocking.
  close(pipefd[1]);
  // The pipe is read only after f returns, so f must write less than a pipe can hold. It must not
  // throw either, or fd would stay redirected.
  f();
  dup2(saved, fd);
  close(saved);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  return out;
}

TEST(ConsoleKeyboard, QueueIsFirstInFirstOutAndPeekLeavesTheKey) {
  start();
  uint16_t key = 0;
  // An empty queue makes peek return false at once instead of waiting.
  EXPECT_FALSE(bios_key_peek(&key));
  ASSERT_TRUE(console_queue_key(0x1E61));
  ASSERT_TRUE(console_queue_key(0x4800));
  EXPECT_TRUE(bios_key_peek(&key));
  EXPECT_EQ(key, 0x1E61);
  EXPECT_TRUE(bios_key_peek(&key));
  EXPECT_EQ(key, 0x1E61);
  EXPECT_EQ(bios_key_wait(), 0x1E61);
  EXPECT_EQ(bios_key_wait(), 0x4800);
  EXPECT_FALSE(bios_key_peek(&key));
}

TEST(ConsoleKeyboard, AFullQueueRefusesTheKeyWithABell) {
  start();
  // The queue holds 15 keys, as the PC BIOS buffer does. They run from 0x1E61 to 0x1E6F, all
  // different, so the loop at the end can also check that the refused key displaced none of them.
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(console_queue_key(static_cast<uint16_t>(0x1E61 + i)));
  EXPECT_FALSE(console_queue_key(0x011B));
  EXPECT_EQ(console_bell_count(), 1u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(bios_key_wait(), 0x1E61 + i);
}

TEST(ConsoleKeyboard, WaitWithNothingToReadEndsTheRunWith124) {
  start();
  int status = -1;
  std::string err = capture_fd(2, [&] {
    // The wait ends the run by throwing. The exception is caught inside the callback so that
    // capture_fd can still restore standard error.
    try {
      bios_key_wait();
    } catch (const rt_exit_request& r) {
      status = r.status;
    }
  });
  EXPECT_EQ(status, 124);
  EXPECT_EQ(err, "setload: key script exhausted\n");
}

// A backend that records the order of its calls and hands out keys.
std::vector<std::string> calls;
std::vector<uint16_t> pending;
void rec_wait() { calls.push_back("wait"); }
// wait is true when called from bios_key_wait and false from a peek. At most one pending key is
// handed over per call.
void rec_fetch(bool wait) {
  calls.push_back(wait ? "fetch-wait" : "fetch-test");
  if (!pending.empty()) {
    console_queue_key(pending.front());
    pending.erase(pending.begin());
  }
}
int breaks_seen = 0;
void on_break() { ++breaks_seen; }

TEST(ConsoleKeyboard, BackendIsToldOfEveryWaitAndAskedOnlyWhenTheQueueIsEmpty) {
  start();
  // The braces null the callbacks that are not set below.
  console_backend b{};
  b.key_wait = rec_wait;
  b.fetch_keys = rec_fetch;
  console_set_backend(&b);
  // calls and pending are globals, so leftovers from an earlier run are dropped first.
  calls.clear();
  pending = {0x1C0D};
  // The first wait finds this key and logs only "wait". The second finds the queue empty, logs
  // "wait" and "fetch-wait", and gets 0x1C0D. The peek then logs "fetch-test" and finds nothing.
  console_queue_key(0x3920);
  EXPECT_EQ(bios_key_wait(), 0x3920);
  EXPECT_EQ(bios_key_wait(), 0x1C0D);
  uint16_t key = 0;
  EXPECT_FALSE(bios_key_peek(&key));
  // b is a local object, so it is detached from the console before it goes out of scope.
  console_set_backend(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"wait", "wait", "fetch-wait", "fetch-test"}));
}

void break_then_key(bool) {
  // Calls alternate between a break and a key. One wait uses two calls, which leaves n even, so a
  // repeated run starts with the break again.
  static int n = 0;
  if (n++ % 2 == 0)
    rt_raise_break();
  else
    console_queue_key(0x1579);  // 'y'
}

TEST(ConsoleKeyboard, ABreakWhileWaitingRunsTheHandlerAndTheWaitGoesOn) {
  start();
  console_backend b{};
  b.fetch_keys = break_then_key;
  console_set_backend(&b);
  breaks_seen = 0;
  rt_set_break_handler(on_break);
  // The first fetch brings only a break. The handler runs, the wait asks again, and the second
  // fetch delivers the key.
  EXPECT_EQ(bios_key_wait(), 0x1579);
  EXPECT_EQ(breaks_seen, 1);
  console_set_backend(nullptr);
}

TEST(ConsoleKeyboard, ExtendedShiftStatusFollowsTheFlagsOnlyOnAnEnhancedKeyboard) {
  // The enhanced-keyboard probe: function 12h's AL must equal 40:17h, and
  // still equal it after bit 7 of the byte is toggled.
  for (bool enhanced : {true, false}) {
    start(enhanced);
    uint8_t flags = bda_read8(0x17);
    bool same = static_cast<uint8_t>(bios_shift_flags_ext()) == flags;
    bda_write8(0x17, flags ^ 0x80);
    bool follows = same && static_cast<uint8_t>(bios_shift_flags_ext()) == (flags ^ 0x80);
    // Puts the flags back so that the toggled bit does not outlive the probe.
    bda_write8(0x17, flags);
    EXPECT_EQ(follows, enhanced);
    // Bit 4 of 40:96h is the BIOS flag for an enhanced keyboard, and it must agree with the probe.
    EXPECT_EQ((bda_read8(0x96) & 0x10) != 0, enhanced);
  }
}

// The first `n` characters of screen row `row`.
std::string row_text(int row, int n) {
  std::string text;
  // A cell has the attribute in its high byte and the character in its low byte.
  for (int c = 0; c < n; ++c) text.push_back(static_cast<char>(console_cell(row, c) & 0xFF));
  return text;
}

TEST(ConsoleStreams, BothStreamsAreTheConsoleAndNothingReachesTheHost) {
  start();
  bios_set_cursor(0, 0);
  std::string host_out, host_err;
  // Standard error is captured outside standard output. Both are restored before the checks, so
  // test messages go to the real streams.
  host_err = capture_fd(2, [&] {
    host_out = capture_fd(1, [] {
      console_stream_write(1, "ab\a\ncd\tx", 8);
      console_stream_write(2, "e\a", 2);
    });
  });
  EXPECT_EQ(host_out, "");
  EXPECT_EQ(host_err, "");
  EXPECT_EQ(row_text(0, 3), "ab ");
  EXPECT_EQ(row_text(1, 10), "cd      xe");  // LF is CR LF; the tab goes to column 8
  EXPECT_EQ(console_bell_count(), 2u);       // a bell on either stream rings
  int row = -1, col = -1;
  console_cursor(&row, &col, nullptr);
  // On row 1, "cd" fills columns 0 and 1, the tab moves to 8, x goes in 8 and e in 9. The cursor
  // ends at 10, as both streams share it.
  EXPECT_EQ(row, 1);
  EXPECT_EQ(col, 10);
}

TEST(ConsoleStreams, AnAnsiDriverTakesCursorSequencesOutOfTheText) {
  for (bool driver : {true, false}) {
    SCOPED_TRACE(driver ? "driver" : "no driver");
    machine_profile p;
    profile_default(&p);
    p.ansi_driver = driver;
    profile_install(p);
    console_set_backend(nullptr);
    console_reset();
    console_stream_write(1, "a\033[5;5fb\033[", 10);  // the last sequence is split
    // Sequence positions count from 1: 5;5f is row 4, column 4, and 2;7H is row 1, column 6. ESC x
    // is not a cursor sequence, so both characters are shown after c and the cursor stops at
    // column 9.
    console_stream_write(1, "2;7Hc\033x", 7);
    int row = -1, col = -1;
    console_cursor(&row, &col, nullptr);
    if (driver) {
      EXPECT_EQ(row_text(0, 1), "a");
      EXPECT_EQ(row_text(4, 5), "    b");
      EXPECT_EQ(row_text(1, 9), "      c\033x");
      EXPECT_EQ(row, 1);
      EXPECT_EQ(col, 9);
    } else {
      // Without a driver the sequences are text like any other.
      EXPECT_EQ(row_text(0, 17), "a\033[5;5fb\033[2;7Hc\033x");
      EXPECT_EQ(row, 0);
    }
  }
  // The profile is process-wide, so the default is installed again for the tests that follow.
  machine_profile p;
  profile_default(&p);
  profile_install(p);
}

}  // namespace
