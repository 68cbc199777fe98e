// The ordinary mistakes of a first run, each answered before or during the
// run in the host's own words: the exit status, the words that say what is
// wrong and what to do, and what the run left on C:.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";
// installed() uses each name twice, below C:\STARVIEW and below the demo's src folder, so both
// trees must share these names.
const char* const INSTALLED[] = {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"};

// One row of the table in the first test. args and says go through expand(), so placeholders work
// in both; never is searched for exactly as written, so a placeholder there would not be replaced.
struct mistake {
  const char* name;
  // Placeholders: A1 and A2 the demo's disks, C the output folder, ROOT the
  // case's scratch folder.
  std::vector<std::string> args;
  // Compared exactly with the exit status of the process. In the table 0 goes with installs =
  // true, and every other status with installs = false.
  int status;
  std::vector<std::string> says;      // on standard error
  std::vector<std::string> never;     // not on standard error
  bool installs;                      // the demo's files are on C: after the run
  // Prepares the scratch folder of the case, for instance with an image or an answer file. It is
  // called once ROOT and ROOT/c exist and before the program starts; null means there is nothing
  // to prepare.
  std::function<void(const fs::path& root)> setup = nullptr;
  // Needed where the refusal comes from file permissions: root writes into a 0555 folder all the
  // same, so the expected error would not appear.
  bool as_user = false;               // run without root's right to write anywhere
};

// Turns a row's text into real paths, one key after the other. The key for the output folder is
// "=C" and not the bare letter: in "C:=C" the drive letter in front stays and only the end becomes
// the path of ROOT/c. "OUTDRIVE = C" in an expected message is left alone, because a blank stands
// between the sign and the letter.
std::string expand(const std::string& arg, const fs::path& root) {
  std::string out = arg;
  auto put = [&](const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains its own key is not
    // expanded again and the loop ends.
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  };
  put("ROOT", root.string());
  put("A1", (DEMO / "disk1").string());
  put("A2", (DEMO / "disk2").string());
  put("=C", "=" + (root / "c").string());
  return out;
}

// True only if every name in INSTALLED has the same bytes on C: as in the demo's sources. One
// differing file is enough for false and further files on C: do not matter, so false alone does
// not prove that nothing was copied.
bool installed(const fs::path& c) {
  for (const char* name : INSTALLED)
    if (read_file(c / "STARVIEW" / name) != read_file(DEMO / "src" / name)) return false;
  return true;
}

// A run as a user who may not write into a read-only folder: root may, so a
// test run as root drops to the nobody user for it.
run_result run_as_user(const std::vector<std::string>& args) {
  // Without root's identity the process is already bound by the folder's permissions, and the
  // program can be started directly.
  if (geteuid() != 0) return run_setload(args);
  // setpriv takes its own options first and then the program, so whatever follows SETLOAD_BIN
  // reaches setload. The groups are cleared because new user and group ids alone would leave
  // root's supplementary groups in place.
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", SETLOAD_BIN};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/setpriv", all);
}

TEST(FrontDoor, EveryOrdinaryMistakeGetsItsStatusAndSaysWhatToDo) {
  const std::vector<std::string> answers = {"--headless", "--answers", (DEMO / "answers.txt").string()};
  // Puts the headless flag and the demo's answer file before a row's own arguments. The rows about
  // a bare run, keys, defaults or another answer file spell out their whole list instead.
  auto with_answers = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = answers;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::vector<mistake> cases = {
      {"a bare run", {}, 2, {"setload: no drive given", "usage: setload", "--drive A:=examples/demo/disk1,floppy"},
       {"Could not detect"}, false},
      {"a blank typed for a comma",
       with_answers({"--drive", "A:=A1", "floppy", "--media", "A:=A2", "--drive", "C:=C"}), 2,
       {"\"floppy\" is no host option", "(--media, --drive) would go to the installer",
        "join a drive's flags to it with commas (--drive A:=DIR,floppy,ro)"},
       {"Execution terminated."}, false},
      {"a medium list the shell expanded",
       with_answers({"--drive", "C:=C", "--drive", "A:=A1,floppy", "--media", "A:=A2,ro", "A:=A2,ro"}), 2,
       {"give each medium its own --media"}, {}, false},
      {"a forgotten -- before the installer's arguments",
       with_answers({"--drive", "A:=A1,floppy", "MONO", "--drive", "C:=C"}), 2,
       {"\"MONO\" is no host option", "put -- before the installer's arguments"}, {}, false},
      {"a folder that is not there", with_answers({"--drive", "A:=A1,floppy", "--drive", "C:=ROOT/nowhere"}), 2,
       {"ROOT/nowhere does not exist"}, {}, false},
      {"a forgotten --drive C:", with_answers({"--drive", "A:=A1,floppy", "--media", "A:=A2"}), 1,
       {"OUTDRIVE wants drive C:, which the command line does not map: give it with --drive C:=DIR"},
       {"no answer"}, false},
      {"a forgotten --drive C: with keys",
       {"--headless", "--keys", "{ENTER}", "--drive", "A:=A1,floppy", "--media", "A:=A2"}, 1,
       {"no drive to install on", "give one with --drive C:=DIR"}, {}, false},
      {"the disks in the wrong order", with_answers({"--drive", "A:=A2,floppy,ro", "--media", "A:=A1,ro", "--drive",
                                                     "C:=C"}),
       0, {"setload: 4 files written"}, {"INDRIVE", "no answer"}, true},
      {"a first disk without the script", with_answers({"--drive", "A:=ROOT/blank,floppy", "--drive", "C:=C"}), 4,
       {"no answer for INDRIVE", "no drive holds the installer's script", "--drive A:=DIR,floppy"}, {}, false,
       [](const fs::path& root) { fs::create_directories(root / "blank"); }},
      {"a ZIP file as a floppy image", with_answers({"--drive", "A:=ROOT/disks.zip,floppy", "--drive", "C:=C"}), 2,
       {"ROOT/disks.zip is a ZIP archive", "give it with --set ROOT/disks.zip"}, {"INTERNAL"}, false,
       [](const fs::path& root) { write_file(root / "disks.zip", std::string("PK\x03\x04\x14\0\0\0", 8) + "DISK.ID"); }},
      {"an empty hard disk image",
       with_answers({"--drive", "A:=A1,floppy", "--media", "A:=A2", "--drive", "C:=ROOT/hd.img"}), 2,
       {"ROOT/hd.img is an empty disk image", "mkfs.fat -F 16 ROOT/hd.img"}, {"INTERNAL", "ASSUMESPACE"}, false,
       [](const fs::path& root) {
         // An empty file grown by resize_file reads as zeros: the image has a size, 20 << 20 =
         // 20971520 bytes, but no file system on it.
         write_file(root / "hd.img", "");
         fs::resize_file(root / "hd.img", 20 << 20);
       }},
      {"an unformatted floppy stays a diskette",
       with_answers({"--drive", "A:=A1,floppy", "--media", "A:=A2", "--media", "A:=ROOT/blank.img", "--drive", "C:=C"}),
       0, {"ROOT/blank.img", "unformatted diskette"}, {}, true,
       [](const fs::path& root) {
         // 1440 << 10 = 1474560 bytes is the size of a 1.44 MB diskette, again all zeros. Unlike
         // the blank hard disk image above, which ends the run with status 2, this medium is only
         // reported and the installation still completes.
         write_file(root / "blank.img", "");
         fs::resize_file(root / "blank.img", 1440 << 10);
       }},
      {"a forgotten --media", with_answers({"--drive", "A:=A1,floppy", "--drive", "C:=C"}), 4,
       {"no answer for DISK A: \"Starfield Viewer Disk 2\"",
        "give the disk with --media A:=DIR (a folder or image whose DISK.ID carries the label \"Starfield Viewer "
        "Disk 2\")"},
       {}, false},
      {"an answer file that answers nothing",
       {"--headless", "--answers", "ROOT/empty.txt", "--drive", "A:=A1,floppy", "--media", "A:=A2", "--drive", "C:=C"},
       4, {"no answer for OUTDRIVE (Drive C:)", "the answer-file line OUTDRIVE = C takes its default", "--defaults"},
       {}, false, [](const fs::path& root) { write_file(root / "empty.txt", "# nothing yet\n"); }},
      {"every default taken",
       {"--headless", "--defaults", "--record", "ROOT/taken.txt", "--drive", "A:=A1,floppy,ro", "--media", "A:=A2,ro",
        "--drive", "C:=C"},
       0, {"setload: 4 files written"}, {"no answer", "error"}, true},
      {"a read-only output folder", with_answers({"--drive", "A:=A1,floppy,ro", "--media", "A:=A2,ro", "--drive", "C:=C"}),
       1, {"cannot make the directory ROOT/c/STARVIEW: Permission denied", "Unable to make new directory"},
       {"Retry", "(R/A)"}, false, [](const fs::path& root) { fs::permissions(root / "c", fs::perms(0555)); }, true},
      {"an existing --record file",
       with_answers({"--record", "ROOT/old.txt", "--drive", "A:=A1,floppy", "--media", "A:=A2", "--drive", "C:=C"}), 2,
       {"--record ROOT/old.txt: the file exists"}, {}, false,
       [](const fs::path& root) { write_file(root / "old.txt", "SUBDIR = \\OLD\n"); }},
  };
  for (const mistake& m : cases) {
    SCOPED_TRACE(m.name);
    // The folder's number is the row's position in the table, computed from its address; this
    // works because m is a reference into cases and not a copy. The bare run gets front_door_0,
    // and a row inserted in the middle renumbers those after it.
    fs::path root = fs::path(testing::TempDir()) / ("front_door_" + std::to_string(&m - cases.data()));
    // Clears what an earlier run left. A case that leaves through one of the continues below keeps
    // its folder until this line runs again.
    remove_tree(root);
    fs::create_directories(root / "c");
    // Set explicitly, since the umask could otherwise keep the nobody user from passing through
    // ROOT to its c folder.
    fs::permissions(root, fs::perms(0755));
    if (m.setup) m.setup(root);
    std::vector<std::string> args;
    for (const std::string& a : m.args) args.push_back(expand(a, root));
    if (m.as_user && geteuid() == 0) {
      // A missing setpriv counts as a failure of the test, while a build tree closed to the nobody
      // user is only reported further down.
      if (access("/usr/bin/setpriv", X_OK) != 0) {
        ADD_FAILURE() << "setpriv is needed to run this case without root's rights";
        continue;
      }
      // The nobody user must reach the program, the disks and the scratch
      // folder; a tree kept private to root cannot show this case.
      run_result probe = run_program("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                          "/usr/bin/test", "-x", SETLOAD_BIN, "-a", "-r",
                                                          (DEMO / "disk1" / "DISK.ID").string(), "-a", "-x",
                                                          (root / "c").string()});
      // The conditions are joined with -a, so status 0 means that the program can be executed, the
      // disk's DISK.ID read and the output folder entered, all as that user.
      if (probe.status != 0) {
        // Printed by hand because GTEST_SKIP would return from the whole test and drop the rows
        // that follow.
        std::printf("[ SKIPPED  ] %s: the build tree is not open to the nobody user\n", m.name);
        continue;
      }
    }
    run_result r = m.as_user ? run_as_user(args) : run_setload(args);
    EXPECT_EQ(r.status, m.status) << r.err;
    for (const std::string& words : m.says) EXPECT_NE(r.err.find(expand(words, root)), std::string::npos) << r.err;
    for (const std::string& words : m.never) EXPECT_EQ(r.err.find(words), std::string::npos) << r.err;
    EXPECT_EQ(installed(root / "c"), m.installs);
    // installed() is also false after a partial copy, so a row that must not install has to show
    // that STARS.DAT never arrived.
    if (!m.installs) {
      EXPECT_FALSE(fs::exists(root / "c" / "STARVIEW" / "STARS.DAT"));
    }
    // Messages belong on standard error in every row, even the usage text that answers the bare
    // run.
    EXPECT_EQ(r.out, "");
    remove_tree(root);
  }
}

// Help is asked for, so it goes to standard output with status 0; -h counts
// only as the first argument (later it is the installer's).
TEST(FrontDoor, HelpFirstIsTheHostsHelp) {
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    run_result r = run_setload({flag});
    EXPECT_EQ(r.status, 0);
    // With start position 0, rfind can match only at the very beginning, so nothing may be printed
    // before the usage line.
    EXPECT_EQ(r.out.rfind("usage: setload", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--defaults"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// --defaults answers what the installer offers first and --record writes it
// down; an answer file given with it wins for the answers it has.
TEST(FrontDoor, DefaultsAreRecordedAndAnAnswerFileOverridesThem) {
  fs::path root = fs::path(testing::TempDir()) / "front_door_defaults";
  remove_tree(root);
  fs::create_directories(root / "c");
  // Only the directory is answered here; the drive is left to --defaults, so both sources have to
  // work in one run.
  write_file(root / "answers.txt", "SUBDIR = \\SKY\n");
  run_result r = run_setload({"--headless", "--defaults", "--answers", (root / "answers.txt").string(), "--record",
                              (root / "taken.txt").string(), "--drive", "A:=" + (DEMO / "disk1").string() + ",floppy,ro",
                              "--media", "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + (root / "c").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "c" / "SKY" / "STARS.DAT"));
  std::string taken = read_file(root / "taken.txt");
  // The line breaks around the text make it match a whole line, and the one in front means it
  // cannot be the first line of the file.
  EXPECT_NE(taken.find("\nOUTDRIVE = C\n"), std::string::npos) << taken;
  // The record holds the answer taken from the file too, not just the defaults.
  EXPECT_NE(taken.find("\nSUBDIR = \\SKY\n"), std::string::npos) << taken;
  remove_tree(root);
}

// --uninstall LOG without --drive takes the drives the log records.
TEST(FrontDoor, UninstallTakesTheDrivesFromTheLog) {
  fs::path root = fs::path(testing::TempDir()) / "front_door_uninstall";
  remove_tree(root);
  fs::create_directories(root / "c");
  std::string log = (root / "install.log").string();
  run_result r = run_setload({"--headless", "--answers", (DEMO / "answers.txt").string(), "--log", log, "--drive",
                              "A:=" + (DEMO / "disk1").string() + ",floppy,ro", "--media",
                              "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + (root / "c").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without this check the missing folder after the uninstall would prove nothing.
  ASSERT_TRUE(installed(root / "c"));
  r = run_setload({"--uninstall", log});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(root / "c" / "STARVIEW"));
  // Once the folder the log names is gone, the drives must be given.
  fs::create_directories(root / "c2");
  // The same log is used again, but the host folder it recorded for C: no longer exists. The run
  // must end with status 2 and name the old path instead of choosing another folder.
  fs::remove_all(root / "c");
  r = run_setload({"--uninstall", log});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("drive C: was " + (root / "c").string() + ", which is not there now; give the drives with --drive"),
            std::string::npos)
      << r.err;
  remove_tree(root);
}

}  // namespace
