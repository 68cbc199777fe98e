// Runs cut short by a signal at spread-out moments while an install
// overwrites a large file and edits AUTOEXEC.BAT and CONFIG.SYS of a few
// hundred KB. After every kill, each file the user had is whole: the old
// text or the new, never a part, and the backups hold the originals. The
// run that follows finishes the install and leaves no temporary file; so
// does a run after one cut short at each narrow window between two steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scenarios/overwrite_fixture.h"
#include "support/files.h"
#include "support/kill_run.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;
using namespace overwrite_fixture;

namespace {

// The states a run cut short between two steps leaves, built on purpose
// (a kill at a random moment hits the narrow ones only by chance). The
// temporaries carry a process id above the largest Linux gives, so their
// run is surely dead. The next run finishes the install, leaves every
// backup a file of its own holding the original, and no temporary.
TEST(kill_runs, the_run_after_one_cut_short_between_two_steps_finishes_cleanly) {
  kill_fixture f("windows");
  fs::path c = f.root / "c";
  f.fresh(c);
  run_result ref = run_setload(f.args(c), 120);
  ASSERT_EQ(ref.status, 0) << ref.err;
  f.new_autoexec = read_file(c / "AUTOEXEC.BAT");
  f.new_config = read_file(c / "CONFIG.SYS");

  const std::string dead = ".setload-tmp-4194304-";
  auto hard_link = [](const fs::path& from, const fs::path& to) { fs::create_hard_link(from, to); };
  struct state {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<state> states = {
      // An earlier version made the backup a second link of the old file:
      // cut short after the backup took its name, the two are one file.
      {"backup and file two links of one file",
       [&](const fs::path& d) {
         hard_link(d / "AUTOEXEC.BAT", d / "AUTOEXEC.BAK");
         hard_link(d / "CONFIG.SYS", d / "CONFIG.BAK");
         write_file(d / (dead + "3-AUTOEXEC.BAT"), f.new_autoexec.substr(0, 1000));
       }},
      // ... and cut short after linking the old file to a temporary name,
      // the state the next run's own link-and-rename could not leave.
      {"two links and a third under a temporary name",
       [&](const fs::path& d) {
         hard_link(d / "AUTOEXEC.BAT", d / "AUTOEXEC.BAK");
         hard_link(d / "AUTOEXEC.BAT", d / (dead + "4-BAK"));
         write_file(d / (dead + "3-AUTOEXEC.BAT"), f.new_autoexec);
       }},
      // Cut short after the backup (a copy) took its name, before the file.
      {"backup in place, new file still a temporary",
       [&](const fs::path& d) {
         write_file(d / "AUTOEXEC.BAK", f.autoexec);
         write_file(d / (dead + "3-AUTOEXEC.BAT"), f.new_autoexec);
       }},
      // Cut short while writing the large file, below the root.
      {"a large file half written in a directory the record names",
       [&](const fs::path& d) {
         write_file(d / "APP" / (dead + "1-BIG.DAT"), f.new_big.substr(0, f.new_big.size() / 2));
         write_file(d / (dead + "0-DIRS"), "/APP\n");
       }},
  };
  for (const state& st : states) {
    SCOPED_TRACE(st.name);
    f.fresh(c);
    st.make(c);
    run_result next = run_setload(f.args(c), 120);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(read_file(c / "AUTOEXEC.BAT"), f.new_autoexec);
    EXPECT_EQ(read_file(c / "CONFIG.SYS"), f.new_config);
    EXPECT_TRUE(read_file(c / "APP" / "BIG.DAT") == f.new_big);
    EXPECT_EQ(read_file(c / "AUTOEXEC.BAK"), f.autoexec);
    EXPECT_EQ(read_file(c / "CONFIG.BAK"), f.config);
    for (const char* name : {"AUTOEXEC.BAT", "AUTOEXEC.BAK", "CONFIG.SYS", "CONFIG.BAK"})
      EXPECT_EQ(fs::hard_link_count(c / name), 1u) << name;
    EXPECT_EQ(temporaries(c), std::vector<std::string>{});
  }
}

TEST(kill_runs, every_file_stays_whole_whenever_a_run_is_cut_short) {
  kill_fixture f("signals");
  fs::path c = f.root / "c";

  // The undisturbed run: what "new" is, and how long a run takes.
  f.fresh(c);
  auto start = std::chrono::steady_clock::now();
  run_result ref = run_setload(f.args(c), 120);
  auto run_time = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(ref.status, 0) << ref.err;
  f.new_autoexec = read_file(c / "AUTOEXEC.BAT");
  f.new_config = read_file(c / "CONFIG.SYS");
  ASSERT_NE(f.new_autoexec, f.autoexec);
  ASSERT_NE(f.new_config, f.config);
  ASSERT_TRUE(read_file(c / "APP" / "BIG.DAT") == f.new_big);
  ASSERT_EQ(read_file(c / "AUTOEXEC.BAK"), f.autoexec);
  EXPECT_TRUE(temporaries(c).empty());

  const int runs = 50;
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(run_time) * 11 / 10;
  for (int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    int cut_short = 0;
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE("signal " + std::to_string(sig) + ", run " + std::to_string(i));
      f.fresh(c);
      run_and_kill(f.args(c), span * i / runs, sig);
      f.expect_old_or_new(c);
      if (read_file(c / "AUTOEXEC.BAT") != f.new_autoexec || read_file(c / "APP" / "BIG.DAT") != f.new_big)
        ++cut_short;

      // The next run cleans up after the killed one and finishes the job.
      run_result next = run_setload(f.args(c), 120);
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_TRUE(read_file(c / "APP" / "BIG.DAT") == f.new_big);
      EXPECT_EQ(temporaries(c), std::vector<std::string>{});
      if (HasFailure()) return;
    }
    // The moments were spread over the run: some runs were really cut short.
    EXPECT_GT(cut_short, 0) << "signal " << sig;
  }
}

}  // namespace
