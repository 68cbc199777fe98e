// Unattended runs of the real binary: the host's streams carry only the
// host's own lines, and a run ends with the exit status that says how it
// ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

fs::path fresh_dir(const std::string& name) {
  fs::path root = fs::path(testing::TempDir()) / ("unattended_" + name);
  remove_tree(root);
  fs::create_directories(root);
  return root;
}

// The demo's distribution disks as the README mounts them, and C:.
std::vector<std::string> demo_drives(const fs::path& c) {
  return {"--drive", "A:=" + (DEMO / "disk1").string() + ",floppy,ro", "--media",
          "A:=" + (DEMO / "disk2").string() + ",ro", "--drive", "C:=" + c.string()};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UnattendedStreams, TheDemoInstallWritesNothingToTheHostStreams) {
  fs::path c = fresh_dir("streams") / "c";
  fs::create_directories(c);
  run_result r = run_setload(std::vector<std::string>{"--headless", "--keys-file", (DEMO / "keys.txt").string()} +
                             demo_drives(c));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // no cursor sequence of the ANSI probe, no blanks
  EXPECT_EQ(r.err, "");  // no spinner
  EXPECT_TRUE(fs::exists(c / "STARVIEW" / "STARS.DAT"));
}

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

}  // namespace
