// Key scripts the real binary refuses: the message names where the fault
// is (the file and line of a --keys-file, the column of a --keys text) and
// quotes no more than a few dozen bytes of it; the run does not start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

TEST(key_scripts, a_bad_key_script_is_refused_naming_its_place) {
  fs::path root = fs::path(testing::TempDir()) / "key_scripts_refused";
  remove_tree(root);
  fs::create_directories(root / "a");
  fs::create_directories(root / "c");
  write_file(root / "a" / "SETLOAD.DAT", "@DefineProject\n@OutDrive = C\n@Subdir = \"APP\"\n@Name = \"T\"\n"
                                         "@Version = \"1\"\n@EndProject\n");
  fs::path keys = root / "keys.txt";
  fs::path huge = root / "huge.txt";
  write_file(keys, "{ENTER}\r\n{ENTER}\r\n  {ENTRE}\r\n");
  write_file(huge, "{ENTER}{" + std::string(1 << 20, 'E') + "}");
  struct {
    std::vector<std::string> keys;
    std::string first_line;
  } cases[] = {
      {{"--keys-file", keys.string()}, "setload: " + keys.string() + ":3: unknown key name \"{ENTRE}\""},
      {{"--keys", "ab{ENTRE}"}, "setload: --keys:3: unknown key name \"{ENTRE}\""},
      {{"--keys", "{ENTER}", "--keys-file", huge.string()},
       "setload: " + huge.string() + ":1: unknown key name \"{" + std::string(40, 'E') + "...\" (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--headless", "--drive", "A:=" + (root / "a").string(), "--drive",
                                     "C:=" + (root / "c").string()};
    args.insert(args.end(), c.keys.begin(), c.keys.end());
    run_result r = run_setload(args, 60);
    EXPECT_EQ(r.status, 2) << c.first_line;
    EXPECT_EQ(r.err.substr(0, std::min(r.err.find('\n'), size_t{300})), c.first_line);
    EXPECT_LT(r.err.size(), 4000u) << "the key name is echoed whole";
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(root / "c"));
  }
  remove_tree(root);
}

}  // namespace
