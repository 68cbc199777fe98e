// The bundled demo product installed headless from its two distribution
// disks with its own key script: every file must arrive byte for byte as
// packed, with the dates the library carries, the split catalogue joined
// across the disks, and the closing text shown; and the committed disks are
// those make-disks.sh builds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

TEST(Demo, InstallsBothDisksWithItsKeyScript) {
  fs::path root = fs::path(testing::TempDir()) / "demo_install";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::path c = root / "c";
  fs::create_directories(c);
  // The disks are used where they are, read-only, so the run cannot touch them.
  fs::path log = root / "screen.log";
  run_result r = run_setload({"--headless", "--keys-file", (DEMO / "keys.txt").string(),
                              "--screen-log", log.string(), "--drive",
                              "A:=" + (DEMO / "disk1").string() + ",floppy,ro", "--media",
                              "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + c.string()},
                             60);
  std::string screens = read_file(log);
  ASSERT_EQ(r.status, 0) << r.err << "\n" << screens;

  const char* files[] = {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    fs::path got = c / "STARVIEW" / name;
    ASSERT_TRUE(fs::exists(got));
    EXPECT_TRUE(read_file(got) == read_file(DEMO / "src" / name)) << "contents differ";
  }
  // Only the product's directory and files were written.
  size_t count = 0;
  for (auto& e : fs::recursive_directory_iterator(c)) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, 1 + std::size(files));

  // Members carry the date the disks were made with (local time, as DOS keeps it).
  for (const char* name : {"STARVIEW.BAT", "STARS.DAT"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((c / "STARVIEW" / name).c_str(), &st), 0);
    struct tm t {};
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ(t.tm_year + 1900, 1994);
    EXPECT_EQ(t.tm_mon + 1, 3);
    EXPECT_EQ(t.tm_mday, 15);
    EXPECT_EQ(t.tm_hour, 12);
  }

  EXPECT_NE(screens.find("Starfield Viewer is installed in C:\\STARVIEW"), std::string::npos)
      << screens;
  // Every answer was typed at a key wait, whose snapshot shows it: none is
  // logged a second time.
  EXPECT_EQ(screens.find("answered"), std::string::npos) << screens;
}

// The README's main command: answered by the file, nothing waits for a key,
// and still every screen the installer showed is in the log, each under the
// answer that took it away.
TEST(Demo, AnAnswerFileRunLogsEveryScreenWithItsAnswer) {
  fs::path root = fs::path(testing::TempDir()) / "demo_answers_log";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::path c = root / "c";
  fs::create_directories(c);
  fs::path log = root / "screens.txt";
  run_result r = run_setload({"--headless", "--quiet", "--answers", (DEMO / "answers.txt").string(), "--screen-log",
                              log.string(), "--drive", "A:=" + (DEMO / "disk1").string() + ",floppy,ro",
                              "--media", "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + c.string()},
                             60);
  std::string screens = read_file(log);
  ASSERT_EQ(r.status, 0) << r.err << "\n" << screens;
  // In the order the run met them: the header, then a text of that screen.
  const std::pair<const char*, const char*> expected[] = {
      {"=== screen 1: answered PAUSE = CONTINUE ===", "Welcome to the Starfield Viewer setup."},
      {"=== screen 2: answered OUTDRIVE = C ===", "Please select the drive"},
      {"=== screen 3: answered SUBDIR = \\STARVIEW ===", "will be installed in this directory"},
      {"=== screen 4: answered DISK A: \"Starfield Viewer Disk 2\" put in ===", ""},
      {"=== screen 5: answered DISK A: \"Starfield Viewer Disk 1\" put in ===", ""},
      {"=== screen 6: answered PAUSE = CONTINUE ===", "Starfield Viewer is installed in C:\\STARVIEW"},
      {"=== screen 7: exit 0 ===", ""},
  };
  size_t at = 0;
  for (const auto& [header, text] : expected) {
    SCOPED_TRACE(header);
    size_t found = screens.find(header, at);
    ASSERT_NE(found, std::string::npos) << screens;
    size_t end = screens.find("=== screen", found + 1);
    EXPECT_NE(screens.substr(found, end - found).find(text), std::string::npos) << screens;
    at = found + 1;
  }
}

// The committed disks are what make-disks.sh makes from src/ and the script
// now: it runs on a copy of the demo in a scratch directory, with this
// build's setload-lib, and every file of both disks must match byte for byte.
TEST(Demo, CommittedDisksAreWhatMakeDisksMakes) {
  fs::path root = fs::path(testing::TempDir()) / "demo_disks";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  fs::copy(DEMO / "src", root / "src");
  fs::copy(DEMO / "SETLOAD.DAT", root / "SETLOAD.DAT");
  fs::copy(DEMO / "make-disks.sh", root / "make-disks.sh");
  run_result r = run_program("/bin/sh", {(root / "make-disks.sh").string(), SETLOAD_LIB_BIN}, 120);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  for (const char* disk : {"disk1", "disk2"}) {
    SCOPED_TRACE(disk);
    std::set<std::string> committed, built;
    for (const auto& e : fs::directory_iterator(DEMO / disk)) committed.insert(e.path().filename());
    for (const auto& e : fs::directory_iterator(root / disk)) built.insert(e.path().filename());
    EXPECT_EQ(built, committed);
    for (const std::string& name : committed) {
      if (!built.count(name)) continue;
      EXPECT_TRUE(read_file(root / disk / name) == read_file(DEMO / disk / name))
          << name << " differs from what make-disks.sh makes: run examples/demo/make-disks.sh"
          << " and commit the disks";
    }
  }
}

}  // namespace
