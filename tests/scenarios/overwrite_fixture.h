// An install that overwrites a large file and edits AUTOEXEC.BAT and
// CONFIG.SYS of a few hundred KB, keeping backups: the runs of the kill and
// fault scenarios, after which every file the user had must be the old text
// or the new, never a part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace overwrite_fixture {

namespace fs = std::filesystem;

// Text of `lines` lines, each naming its number, with a marker to tell two
// versions apart.
inline std::string lines_of(const std::string& head, int lines, const std::string& marker) {
  std::string s = head;
  for (int i = 0; i < lines; ++i) s += "REM " + marker + " line " + std::to_string(i) + " of the original text\r\n";
  return s;
}

inline std::string bytes_of(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

struct kill_fixture {
  fs::path root, a, c_template;
  std::string autoexec, config, old_big, new_big;
  std::string new_autoexec, new_config;  // as a run left undisturbed writes them

  explicit kill_fixture(const std::string& name, const std::string& suite = "kill_runs_") {
    root = fs::path(testing::TempDir()) / (suite + name);
    remove_tree(root);
    a = root / "a";
    c_template = root / "c_template";
    fs::create_directories(a);
    fs::create_directories(c_template / "APP");
    autoexec = lines_of("@ECHO OFF\r\nPATH C:\\DOS\r\n", 6000, "autoexec");
    config = lines_of("FILES=20\r\nBUFFERS=20\r\n", 6000, "config");
    old_big = bytes_of(1 << 20, 1);
    new_big = bytes_of(1 << 20, 2);
    write_file(c_template / "AUTOEXEC.BAT", autoexec);
    write_file(c_template / "CONFIG.SYS", config);
    write_file(c_template / "APP" / "BIG.DAT", old_big);
    write_file(a / "BIG.DAT", new_big);
    write_file(a / "DISK.ID", "Kill\r\n1.0\r\nKill Disk 1\r\n");
    write_file(a / "SETLOAD.DAT",
               "@DefineProject\n  @NAME = \"Kill\"\n  @VERSION = \"1.0\"\n  @OUTDRIVE = C\n"
               "  @SUBDIR = \"\\APP\"\n@EndProject\n"
               "@DefineDisk\n  @Label = \"Kill Disk 1\"\n  @File BIG.DAT @Overwrite\n@EndDisk\n"
               "@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\APP\"\n@EndAutoexec\n"
               "@SetConfig\n  @Overwrite\n  @Files = 30\n@EndConfig\n");
  }

  std::vector<std::string> args(const fs::path& c) const {
    return {"--headless", "--keys", "{ENTER}{ENTER}", "--drive", "A:=" + a.string() + ",floppy,ro",
            "--drive", "C:=" + c.string()};
  }

  // Every file the user had under `c` is the old text or the new, and a
  // backup, where there is one, is the user's original.
  void expect_old_or_new(const fs::path& c) const {
    std::string autoexec = read_file(c / "AUTOEXEC.BAT");
    std::string config = read_file(c / "CONFIG.SYS");
    std::string big = read_file(c / "APP" / "BIG.DAT");
    EXPECT_TRUE(autoexec == this->autoexec || autoexec == new_autoexec) << autoexec.size() << " bytes";
    EXPECT_TRUE(config == this->config || config == new_config) << config.size() << " bytes";
    EXPECT_TRUE(big == old_big || big == new_big) << big.size() << " bytes";
    if (fs::exists(c / "AUTOEXEC.BAK")) {
      EXPECT_TRUE(read_file(c / "AUTOEXEC.BAK") == this->autoexec) << "AUTOEXEC.BAK is not the original";
    }
    if (fs::exists(c / "CONFIG.BAK")) {
      EXPECT_TRUE(read_file(c / "CONFIG.BAK") == this->config) << "CONFIG.BAK is not the original";
    }
  }

  void fresh(const fs::path& c) const {
    remove_tree(c);
    fs::copy(c_template, c, fs::copy_options::recursive);
  }
};

// Every host name under `dir` that is a temporary of the machine layer.
inline std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".setload-tmp-", 0) == 0) out.push_back(e.path().string());
  return out;
}

}  // namespace overwrite_fixture
