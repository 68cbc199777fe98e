// Unattended runs of the real binary: the host's streams carry only the
// host's own lines, and a run ends with the exit status that says how it
// ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scenarios/install_fixture.h"
#include "support/files.h"
#include "support/run_setload.h"

using namespace install_fixture;

namespace fs = std::filesystem;

namespace {

// Both sides of the demo test come from here: the disks, answer file and key script a run is
// given, and the `src` files its result is compared with. A change to the demo therefore changes
// what these tests expect.
const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

// Wipes what an earlier run left under the same name, so two tests that passed the same name would
// delete each other's files. Only the root is made here; callers create the drive directories
// below it.
fs::path fresh_dir(const std::string& name) {
  fs::path root = fs::path(testing::TempDir()) / ("unattended_" + name);
  remove_tree(root);
  fs::create_directories(root);
  return root;
}

// The demo's distribution disks as the README mounts them, and C:.
std::vector<std::string> demo_drives(const fs::path& c) {
  // Disk 2 goes in through `--media` for the same letter A:, as a second medium of that drive
  // rather than a second drive. Both disks are directories of the source tree, hence the `ro` on
  // each, while C: is the caller's scratch directory.
  return {"--drive", "A:=" + (DEMO / "disk1").string() + ",floppy,ro", "--media",
          "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + c.string()};
}

// The left operand is taken by value, so the caller's vector is not changed. A bare braced list
// cannot be an operand of `+`, which is why callers spell out `std::vector<std::string>{...}` on
// the side that is a literal.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The README's two commands: the demo installed with its answer file and
// with its key script.
TEST(UnattendedStreams, TheDemoInstallWritesNothingToTheHostStreams) {
  for (const char* way : {"--answers", "--keys-file"}) {
    SCOPED_TRACE(way);
    fs::path c = fresh_dir(std::string("streams") + (way[2] == 'a' ? "_answers" : "_keys")) / "c";
    fs::create_directories(c);
    fs::path file = DEMO / (way[2] == 'a' ? "answers.txt" : "keys.txt");
    run_result r = run_setload(std::vector<std::string>{"--headless", way, file.string()} + demo_drives(c));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // no cursor sequence of the ANSI probe, no blanks
    // Standard error is no terminal: no progress line, only the summary.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("setload: 4 files written, ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const char* name : {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"})
      EXPECT_EQ(read_file(c / "STARVIEW" / name), read_file(DEMO / "src" / name)) << name;
  }
}

// Every headless run ends with one summary line on standard error, counting
// the files that took their names (not those a run cut short left
// unfinished) and their bytes, with the directory they went to; --quiet
// leaves it out, and never the run's own messages.
TEST(UnattendedStreams, TheSummaryCountsWhatTheRunWrote) {
  const std::vector<std::string> no_disk2 = {"--drive", "A:=" + (DEMO / "disk1").string() + ",floppy,ro"};
  struct summary_case {
    const char* name;
    std::vector<std::string> args;  // C: is added
    bool drive_a;                   // both demo disks in A:
    int status;
    std::vector<const char*> files;  // the files the summary counts
    std::string tail;                // the end of the summary ("" for no summary)
    const char* message;             // another line standard error must hold
  } cases[] = {
      {"a whole install", {"--answers", (DEMO / "answers.txt").string()}, true, 0,
       {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"}, "", ""},
      {"disk 2 never given: the file split across both disks is not counted",
       std::vector<std::string>{"--answers", (DEMO / "answers.txt").string()} + no_disk2, false, 4,
       {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT"}, "", "no answer for DISK A:"},
      {"a dry run", {"--answers", (DEMO / "answers.txt").string(), "--dry-run"}, true, 0,
       {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"}, " (dry run: nothing was kept)\n", ""},
      {"--quiet", {"--quiet", "--answers", (DEMO / "answers.txt").string()}, true, 0, {}, "", ""},
      {"--quiet keeps the run's messages",
       std::vector<std::string>{"--quiet", "--answers", (DEMO / "answers.txt").string()} + no_disk2, false, 4,
       {}, "", "no answer for DISK A:"},
      {"nothing written", {"--", "-v"}, false, 0, {}, "setload: no files written, in ", ""},
  };
  int n = 0;
  for (const summary_case& sc : cases) {
    SCOPED_TRACE(sc.name);
    fs::path c = fresh_dir("summary" + std::to_string(n++)) / "c";
    fs::create_directories(c);
    std::vector<std::string> args = {"--headless"};
    if (sc.drive_a) args = args + demo_drives(c);
    else args = args + std::vector<std::string>{"--drive", "C:=" + c.string()};
    args = args + sc.args;
    // The DOS arguments come last.
    auto dashes = std::find(args.begin(), args.end(), "--");
    if (dashes != args.end()) std::rotate(dashes, dashes + 2, args.end());
    run_result r = run_setload(args);
    EXPECT_EQ(r.status, sc.status) << r.err;
    EXPECT_EQ(r.out.find("files written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(sc.message), std::string::npos) << r.err;
    bool quiet = std::find(args.begin(), args.end(), "--quiet") != args.end();
    if (quiet) {
      EXPECT_EQ(r.err.find("written"), std::string::npos) << r.err;
      continue;
    }
    // The summary is the last line.
    size_t start = r.err.rfind("setload: ");
    ASSERT_NE(start, std::string::npos) << r.err;
    std::string summary = r.err.substr(start);
    if (sc.files.empty()) {
      EXPECT_EQ(summary.rfind(sc.tail, 0), 0u) << summary;
      continue;
    }
    uint64_t bytes = 0;
    for (const char* f : sc.files) bytes += fs::file_size(DEMO / "src" / f);
    std::string head = "setload: " + std::to_string(sc.files.size()) + " files written, " + std::to_string(bytes) +
                       " bytes, to C:\\STARVIEW" +
                       // A dry run's layer is no host directory.
                       (sc.tail.empty() ? " (" + (c / "STARVIEW").string() + ")" : "") + ", in ";
    EXPECT_EQ(summary.rfind(head, 0), 0u) << summary;
    EXPECT_EQ(summary.substr(summary.size() - (sc.tail.empty() ? 3 : sc.tail.size())),
              sc.tail.empty() ? " s\n" : sc.tail)
        << summary;
  }
}

// Only disk 1 is mounted and there is no `--media`, so the request for disk 2 can never be met.
// The run must then end with 4, the status the table below expects for a question without an
// answer.
TEST(UnattendedStreams, AWantedDiskThatNoMediumCarriesEndsTheRunNamingItsLabel) {
  fs::path c = fresh_dir("no_disk2") / "c";
  fs::create_directories(c);
  run_result r = run_setload({"--headless", "--answers", (DEMO / "answers.txt").string(), "--drive",
                              "A:=" + (DEMO / "disk1").string() + ",floppy,ro", "--drive", "C:=" + c.string()});
  EXPECT_EQ(r.status, 4) << r.err;
  // `rfind` with position 0 can match only at the start of the string, so this asks for a prefix:
  // no other output may come before the message.
  EXPECT_EQ(r.err.rfind("setload: no answer for DISK A: \"Starfield Viewer Disk 2\" (Please place", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(c / "STARVIEW" / "STARS.DAT"));  // split over both disks: never half there
}

// With `-` as the log file the snapshots are the only thing expected on standard output: the first
// header must be its very first bytes, and no escape character may appear anywhere in it.
TEST(UnattendedStreams, TheScreenLogCanGoToStandardOutput) {
  fs::path c = fresh_dir("log_stdout") / "c";
  fs::create_directories(c);
  run_result r = run_setload(std::vector<std::string>{"--headless", "--screen-log", "-", "--keys-file",
                                                      (DEMO / "keys.txt").string()} +
                             demo_drives(c));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("=== screen 1: waiting for a key ===\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("Welcome to the Starfield Viewer setup."), std::string::npos);
  EXPECT_NE(r.out.find("=== screen 7: exit 0 ===\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\033'), std::string::npos);
}

// A standard error that is a terminal (here the pseudo-terminal of
// script(1)) shows the progress line: rewritten in place, naming the bytes,
// the file and the disk, and taken away before the summary.
TEST(UnattendedStreams, ATerminalOnStandardErrorShowsTheProgressLine) {
  const char* script = "/usr/bin/script";
  if (access(script, X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  fs::path root = fresh_dir("progress");
  fs::path c = root / "c", typescript = root / "typescript";
  fs::create_directories(c);
  std::string command = std::string("'") + SETLOAD_BIN + "' --headless --keys-file '" +
                        (DEMO / "keys.txt").string() + "'";
  for (const std::string& a : demo_drives(c)) command += " '" + a + "'";
  run_result r = run_program(script, {"-q", "-e", "-c", command, typescript.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string text = read_file(typescript);
  for (const char* shown : {"\rsetload: 593 bytes written: C:\\STARVIEW\\README.TXT from A: disk 1 of 2 \"",
                            "C:\\STARVIEW\\STARS.DAT from A: disk 2 of 2 \""})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  EXPECT_NE(text.find("\r\x1b[Ksetload: 4 files written, "), std::string::npos) << text;
  // Without the terminal's width in the line, it never wraps: 79 at most.
  size_t at = 0;
  while ((at = text.find("\rsetload: ", at)) != std::string::npos) {
    size_t end = text.find_first_of("\r\x1b", at + 1);
    EXPECT_LE(end - at - 1, 79u) << text.substr(at, end - at);
    ++at;
  }
}

// ---- exit statuses --------------------------------------------------------------

// A floppy A: with the script and the files of one disk, C: empty.
struct exit_case {
  const char* name;
  std::string script;             // SETLOAD.DAT; "" keeps the demo's disks
  // The word PROFILE stands for the path of `small.profile`, which is not known until the case has
  // its directory; the loop puts the real path in.
  std::vector<std::string> args;  // host options before the drives
  int status;
  const char* err;  // a line standard error must hold ("" for none)
};

// Relies on the loop below, which puts README.TXT and a DISK.ID labelled "Disk 1" on A: for each
// case.
const std::string installs_readme = project +
                                    "@DefineDisk\n  @Label = \"Disk 1\"\n  @File README.TXT\n@EndDisk\n" + finish;

// Stops at a single key wait, so what `--keys` holds, or its absence, decides how the run ends:
// Esc, Ctrl-Break, an unknown medium, an empty key script or no key source.
const std::string pauses = project + "@Display\n@Pause\n@EndDisplay\n" + finish;

TEST(UnattendedExit, EveryEndHasItsStatusAndSaysWhy) {
  const exit_case cases[] = {
      {"normal end", installs_readme, {"--keys", ""}, 0, ""},
      {"the script's own status", project + "@RETURNVALUE(7)\n" + finish, {"--keys", ""}, 7, ""},
      {"a syntax error", project + "@DefineDisk\n  @Lable = \"Disk 1\"\n@EndDisk\n" + finish, {"--keys", ""}, 1,
       "setload: Line: 8 Syntax Error: \"@LABLE\" was not expected\n"},
      {"the script's status wins over the error", project + "@RETURNVALUE(5)\n@Lable\n", {"--keys", ""}, 5,
       "Syntax Error"},
      {"a missing library member",
       project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @BeginLib DATA\n    @File GONE.DAT\n  @EndLib\n@EndDisk\n" +
           finish,
       {"--keys", ""}, 1, "File expected but not found in library File: GONE.DAT Library : A:\\DATA.RED\n"},
      {"not enough space",
       project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File README.TXT @Size 9000\n@EndDisk\n" + finish,
       {"--keys", "", "--profile", "PROFILE"}, 1,
       "setload: The disk in output drive C: does not have enough space. The minimum required free space is 9000 "
       "bytes. Drive C: has only 4096 bytes currently free, plus 0 bytes of files that will be overwritten. You "
       "should either free up some disk space, or only install part of this product.\n"},
      {"abort at a retry question",
       project + "@DefineDisk\n  @Label = \"Disk 1\"\n  @File MISSING.TXT\n@EndDisk\n" + finish, {"--keys", "a"}, 1,
       "Unable to open input file: A:\\MISSING.TXT"},
      {"Esc at a pause", pauses, {"--keys", "{ESC}{ENTER}"}, 3,
       "setload: Execution terminated.\n"},
      {"Y to Ctrl-Break's question", pauses, {"--keys", "{BREAK}y"},
       3, "setload: Do you wish to terminate installation (Y/N)?\n"},
      // A script that ends the installation itself (a requirement not met)
      // has a status of its own, neither success nor the user's choice.
      {"the script's @Abort", project + "@Abort\n" + finish, {"--keys", ""}, 5,
       "setload: Execution terminated.\n"},
      {"the script's status wins over its @Abort", project + "@RETURNVALUE(7)\n@Abort\n" + finish,
       {"--keys", ""}, 7, "setload: Execution terminated.\n"},
      {"a bad host option", installs_readme, {"--bogus"}, 2, "setload: unknown option --bogus\n"},
      {"a medium the drive does not have", pauses, {"--keys", "{MEDIA A:9}"}, 2,
       "{MEDIA A:9}: drive A: is not a floppy drive with that medium"},
      {"a question without an answer", pauses, {}, 4,
       "setload: no answer for PAUSE (Press [Esc] to quit, any other key to continue ...); the answer-file line "
       "PAUSE = CONTINUE takes its default"},
      {"the key script used up", pauses, {"--keys", ""}, 124,
       "setload: Press [Esc] to quit, any other key to continue ...\nsetload: key script exhausted\n"},
  };
  int n = 0;
  for (const exit_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = fresh_dir("exit" + std::to_string(n++));
    fs::path a = root / "a", cdir = root / "c";
    fs::create_directories(a);
    fs::create_directories(cdir);
    write_file(a / "DISK.ID", disk_id("Disk 1"));
    write_file(a / "README.TXT", "read me\r\n");
    write_bytes(a / "DATA.RED", library({packed_member("OTHER.DAT", sample(100, 1))}));
    write_file(a / "SETLOAD.DAT", c.script);
    write_file(root / "small.profile", "drive_c_total = 20M\ndrive_c_free = 4096\n");
    // --quiet: the summary line is tested on its own; the reasons stay.
    std::vector<std::string> args = {"--headless", "--quiet"};
    for (const std::string& arg : c.args) args.push_back(arg == "PROFILE" ? (root / "small.profile").string() : arg);
    args = args + std::vector<std::string>{"--drive", "A:=" + a.string() + ",floppy", "--drive", "C:=" + cdir.string()};
    run_result r = run_setload(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.err)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
}

// An empty `--keys` is a key script that has already run out, which ends with 124; leaving the
// option out gives 4 in the table above. The medium case ends with 2. Both stop at the same pause,
// with the installer's screen still up.
TEST(UnattendedExit, AnEndForWantOfKeysOrMediaRunsTheExitList) {
  for (const char* keys : {"", "{MEDIA A:9}"}) {
    SCOPED_TRACE(keys);
    fs::path root = fresh_dir(std::string("exit_list") + (*keys ? "_media" : "_keys"));
    fs::path a = root / "a", cdir = root / "c", log = root / "screen.log";
    fs::create_directories(a);
    fs::create_directories(cdir);
    write_file(a / "SETLOAD.DAT", pauses);
    run_result r = run_setload({"--headless", "--keys", keys, "--screen-log", log.string(), "--drive",
                                "A:=" + a.string(), "--drive", "C:=" + cdir.string()});
    EXPECT_EQ(r.status, *keys ? 2 : 124) << r.err;
    // The screen waiting for the key was the installer's; the last one is
    // the screen its exit list restored.
    std::string screens = read_file(log);
    size_t last = screens.rfind("=== screen");
    EXPECT_NE(screens.find("Press [Esc] to quit"), std::string::npos) << screens;
    EXPECT_EQ(screens.find("█", last), std::string::npos) << screens.substr(last);
  }
}

// Runs setload until the file `log` holds `ready`, then sends it `sig`;
// returns the wait status.
int run_and_signal(const std::vector<std::string>& args, const fs::path& log, const std::string& ready, int sig,
                   std::string* err) {
  // Lies beside the log, so the log's directory must exist before the call.
  fs::path err_file = log.parent_path() / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* e = std::freopen(err_file.c_str(), "w", stderr);
    (void)e;
    // `argv` holds pointers into these strings, so `all` must stay alive and unchanged until
    // `execv` replaces the process.
    std::vector<std::string> all = {SETLOAD_BIN};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(SETLOAD_BIN, argv.data());
    // Reached only when `execv` fails. `_exit` skips the exit handlers and stream buffers copied
    // from the test process, and the caller sees a normal exit with 127 instead of a death by
    // signal.
    _exit(127);
  }
  // The deadline only keeps a broken run from hanging the suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The signal must not go out before the program has reached the wanted state, so the log is
  // polled every 20 ms. After 60 seconds the signal is sent regardless, and the caller's checks
  // report what went wrong.
  while (read_file(log).find(ready) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, sig);
  int status = 0;
  // Waiting comes before the read of the error file, so that the child has written all it is going
  // to. The status is the raw one, to be taken apart with the WIFSIGNALED family of macros.
  waitpid(pid, &status, 0);
  *err = read_file(err_file);
  return status;
}

// Checks both halves of an orderly end: the process must really die of the signal, as its parent
// sees it, yet first write its message, restore the screen and log a last snapshot.
TEST(UnattendedExit, ASignalEndsAHeadlessRunInOrder) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::path root = fresh_dir("signal" + std::to_string(sig));
    fs::path a = root / "a", cdir = root / "c";
    fs::create_directories(a);
    fs::create_directories(cdir);
    // Past the pause (the screen is drawn then), the script loops for ever.
    write_file(a / "SETLOAD.DAT", project + "@Display\n@Pause\n@EndDisplay\nAGAIN:\n@Goto AGAIN\n" + finish);
    fs::path log = root / "screen.log";
    std::string err;
    int status = run_and_signal({"--headless", "--keys", "{ENTER}", "--screen-log", log.string(), "--drive",
                                 "A:=" + a.string(), "--drive", "C:=" + cdir.string()},
                                log, "=== screen 1: waiting for a key ===", sig, &err);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(err.find("setload: stopped by signal " + std::to_string(sig)), std::string::npos) << err;
    // The exit list ran: the screen was restored (the frame is gone) before
    // the last snapshot.
    std::string screens = read_file(log);
    // The log gives the shell's form of the status, 128 plus the signal number: 143 for SIGTERM
    // (15), 130 for SIGINT (2), 129 for SIGHUP (1).
    size_t last = screens.find("=== screen 2: exit " + std::to_string(128 + sig) + " ===");
    ASSERT_NE(last, std::string::npos) << screens;
    // The frame has to be somewhere in the log, or its absence after the last header would prove
    // nothing.
    EXPECT_NE(screens.find("█"), std::string::npos);
    EXPECT_EQ(screens.find("█", last), std::string::npos) << screens;
  }
}

}  // namespace
