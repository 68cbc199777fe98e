// The headless console: key scripts feeding the keyboard, media changes,
// breaks, the screen log and the exit status 124; and the real binary.
#include <algorithm>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/console_host.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/runtime.h"
#include "support/run_setload.h"

namespace {

// Runs the headless console inside the test process and then the real binary. An in-process test
// turns a key script into options with headless_with, starts the host, and pulls the script along
// with bios_key_wait and bios_key_peek. A wait on a used-up script leaves by an rt_exit_request
// exception, which exit_status_of turns into a number. Tests of the screen log finish the host
// themselves before they read the file, because finishing adds the last snapshot; TearDown then
// finishes it a second time.
std::string make_temp_dir() {
  std::string pattern = testing::TempDir() + "console_headless_XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer, so pattern holds the name of the new
  // directory afterwards.
  char* dir = mkdtemp(pattern.data());
  EXPECT_NE(dir, nullptr);
  return pattern;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An empty screen row stays as an empty string, which keeps the line numbers usable as row
// numbers; the newline at the end of the text adds no extra entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

console_options headless_with(const std::string& script, const std::string& log = "") {
  console_options o;
  o.headless = true;
  // Set for an empty script as well, since an empty key list alone could not show that a script
  // was given.
  o.have_keys = true;
  o.screen_log = log;
  std::string error;
  EXPECT_TRUE(keyscript_parse(script, &o.keys, &error)) << error;
  return o;
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_profile p;
    profile_default(&p);
    profile_install(p);
    dir_ = make_temp_dir();
  }
  // Runs even when an ASSERT has left the test early, so a started host does not carry over into
  // the next test.
  void TearDown() override { console_host_finish(0); }

  // Runs f, returning the status of an rt_exit_request it throws (-1: none).
  template <class F>
  int exit_status_of(F f) {
    try {
      f();
    } catch (const rt_exit_request& r) {
      return r.status;
    }
    return -1;
  }

  std::string dir_;
};

TEST_F(Headless, ScriptKeysArriveInOrderAndAnEmptyWaitEnds124WithSnapshots) {
  std::string log = dir_ + "/screens.log";
  std::string error;
  ASSERT_TRUE(console_host_start(headless_with("a{F1}", log), &error)) << error;
  uint8_t cell[2] = {'H', 0x07};
  vmem_write(0xB800, 0, cell, 2);
  EXPECT_EQ(bios_key_wait(), 0x1E61);
  EXPECT_EQ(bios_key_wait(), 0x3B00);
  cell[0] = 'W';
  // A row takes 80 cells of two bytes, character and attribute, so offset 160 is the first cell of
  // row 1.
  vmem_write(0xB800, 160, cell, 2);
  // Both scripted keys are used up, so this third wait has nothing to return.
  EXPECT_EQ(exit_status_of([] { bios_key_wait(); }), 124);
  console_host_finish(124);

  std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 4u * 26u);
  EXPECT_EQ(lines[0], "=== screen 1: waiting for a key ===");
  EXPECT_EQ(lines[26], "=== screen 2: waiting for a key ===");
  EXPECT_EQ(lines[52], "=== screen 3: waiting for a key ===");
  EXPECT_EQ(lines[78], "=== screen 4: exit 124 ===");
  EXPECT_EQ(lines[1], "H");
  EXPECT_EQ(lines[2], "");   // row 1 before the second write
  EXPECT_EQ(lines[54], "W");  // the screen as it was at the last wait
  EXPECT_EQ(lines[80], "W");
}

TEST_F(Headless, ABellIsALineOfTheScreenLogBetweenSnapshots) {
  std::string log = dir_ + "/screens.log";
  std::string error;
  ASSERT_TRUE(console_host_start(headless_with("ab", log), &error)) << error;
  bios_key_wait();
  console_stream_write(1, "x\a", 2);
  console_bell();
  bios_key_wait();
  console_host_finish(0);
  std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 3u * 26u + 2u);
  EXPECT_EQ(lines[26], "=== bell ===");
  EXPECT_EQ(lines[27], "=== bell ===");
  EXPECT_EQ(lines[28], "=== screen 2: waiting for a key ===");
  EXPECT_EQ(lines[29], "x");  // the text went to the screen, the bell to the log
}

TEST_F(Headless, APeekTakesTypedAheadKeysButNoMediaChange) {
  std::string a1 = dir_ + "/disk1", a2 = dir_ + "/disk2";
  ASSERT_EQ(mkdir(a1.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(a2.c_str(), 0755), 0);
  drives_reset();
  std::string error;
  ASSERT_TRUE(drive_map('A', DRIVE_FLOPPY, a1, false, &error)) << error;
  ASSERT_TRUE(drive_add_medium('A', a2, false, &error)) << error;
  ASSERT_TRUE(console_host_start(headless_with("{AHEAD}x{MEDIA A:2}y{AHEAD}z"), &error)) << error;

  uint16_t key = 0;
  EXPECT_TRUE(bios_key_peek(&key));
  EXPECT_EQ(key, 0x2D78);
  // The peek left x in the queue, so the wait returns the same key again.
  EXPECT_EQ(bios_key_wait(), 0x2D78);
  EXPECT_FALSE(bios_key_peek(&key));  // the medium change waits for a key wait
  EXPECT_EQ(drive_inserted_medium(0), 1);
  // This wait first puts in medium 2 and then goes on to y in the same call.
  EXPECT_EQ(bios_key_wait(), 0x1579);
  EXPECT_EQ(drive_inserted_medium(0), 2);
  EXPECT_TRUE(bios_key_peek(&key));
  EXPECT_EQ(key, 0x2C7A);
  // TearDown does not reset the drives, so the mapping to this test's directories is dropped here.
  drives_reset();
}

// A break handler takes no argument, so its results are kept in globals, and each test clears the
// count before it installs a handler.
int breaks = 0;
void count_break() {
  ++breaks;
  // Installs itself again from inside the handler, because the test that uses it expects a second
  // break to be counted too.
  rt_set_break_handler(count_break);
}
uint16_t key_in_handler = 0;
void break_handler() {
  ++breaks;
  key_in_handler = bios_key_wait();  // the handler asks its own question
}

TEST_F(Headless, AKeyNotTypedAheadWaitsForABlockingRead) {
  std::string error;
  ASSERT_TRUE(console_host_start(headless_with("a{BREAK}b{AHEAD}{BREAK}"), &error)) << error;
  breaks = 0;
  rt_set_break_handler(count_break);
  uint16_t key = 0;
  EXPECT_FALSE(bios_key_peek(&key));  // a polling loop cannot eat the key
  EXPECT_FALSE(bios_key_peek(&key));
  EXPECT_EQ(bios_key_wait(), 0x1E61);
  EXPECT_FALSE(bios_key_peek(&key));  // nor take the plain break
  EXPECT_EQ(breaks, 0);
  EXPECT_EQ(bios_key_wait(), 0x3062);  // the break comes first, then b
  EXPECT_EQ(breaks, 1);
  EXPECT_FALSE(bios_key_peek(&key));  // a break typed ahead reaches the poll
  EXPECT_EQ(breaks, 2);
}

TEST_F(Headless, BreakRunsTheHandlerWhichReadsTheNextKeys) {
  std::string error;
  ASSERT_TRUE(console_host_start(headless_with("{BREAK}n{ENTER}"), &error)) << error;
  breaks = 0;
  rt_set_break_handler(break_handler);
  // The break runs the handler inside this wait. The handler's own wait takes n (316Eh), and the
  // outer wait then goes on to ENTER (1C0Dh).
  EXPECT_EQ(bios_key_wait(), 0x1C0D);
  EXPECT_EQ(breaks, 1);
  EXPECT_EQ(key_in_handler, 0x316E);
}

TEST_F(Headless, AScreenLogThatCannotBeWrittenIsRefused) {
  std::string error;
  // The start fails here, yet TearDown still calls console_host_finish, which has to cope with a
  // host that never started.
  EXPECT_FALSE(console_host_start(headless_with("", dir_ + "/no/such/dir/log"), &error));
  EXPECT_NE(error.find("screen log"), std::string::npos) << error;
}

// ---- the binary -------------------------------------------------------------------

TEST(HeadlessBinary, ConsoleTestWithAnEmptyScriptExits124WithA25RowSnapshot) {
  std::string log = make_temp_dir() + "/screens.log";
  run_result r = run_setload({"--headless", "--keys", "", "--screen-log", log, "--console-test"});
  EXPECT_EQ(r.status, 124);
  EXPECT_NE(r.err.find("setload: key script exhausted"), std::string::npos) << r.err;
  std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_GE(lines.size(), 26u);
  EXPECT_EQ(lines[0], "=== screen 1: waiting for a key ===");
  bool frame = false;
  // A title among these lines would mean that the snapshot has fewer than 25 rows.
  for (size_t i = 1; i <= 25; ++i) {
    EXPECT_EQ(lines[i].find("==="), std::string::npos) << "row " << i;
    if (lines[i].find("\u2554") != std::string::npos) frame = true;
  }
  EXPECT_TRUE(frame);
  EXPECT_EQ(lines[26].rfind("=== screen 2: exit 124 ===", 0), 0u);
}

TEST(HeadlessBinary, ConsoleTestShowsTheScriptedKeysAndEndsOnEsc) {
  std::string log = make_temp_dir() + "/screens.log";
  run_result r = run_setload({"--headless", "--keys", "{DOWN}{ESC}", "--screen-log", log, "--console-test"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string text = read_file(log);
  EXPECT_NE(text.find("=== screen 2: waiting for a key ==="), std::string::npos);
  EXPECT_NE(text.find("=== screen 3: exit 0 ==="), std::string::npos);
  // The program prints the low byte and then the high byte in decimal: DOWN is 5000h, giving 0 and
  // 80, and ESC is 011Bh, giving 27 and 1.
  EXPECT_NE(text.find("Last key (char scan): 0 80"), std::string::npos);
  EXPECT_NE(text.find("Last key (char scan): 27 1"), std::string::npos);
}

TEST(HeadlessBinary, WithoutATerminalOrHeadlessTheHostRefusesWithStatus2) {
  run_result r = run_setload({"--console-test"});  // stdin and stdout are pipes here
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("must be a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
  // No escape byte in either stream means that the refusal came before any terminal control
  // sequence was sent.
  EXPECT_EQ(r.out.find('\033'), std::string::npos);
  EXPECT_EQ(r.err.find('\033'), std::string::npos);
}

}  // namespace
