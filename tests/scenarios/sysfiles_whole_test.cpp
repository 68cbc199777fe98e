// Start-up files are whole at every instant and the backup is the user's
// original, run by the real binary headless: a run that changes nothing
// leaves the file and its backup exactly as they were, a run that changes
// something keeps the file it replaces as the backup, and a run that ends
// while a file is being written leaves the old file and no trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const std::string project =
    "@DefineProject\n  @NAME = \"Demo\"\n  @VERSION = \"1.0\"\n  @OUTDRIVE = C\n"
    "  @SUBDIR = \"\\APP\"\n@EndProject\n";

// C: is the boot drive; A: holds the script.
struct boot_run {
  fs::path root, a, c;
  std::string screens;
  run_result result;

  explicit boot_run(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("sysfiles_whole_" + name);
    remove_tree(root);
    a = root / "a";
    c = root / "c";
    fs::create_directories(a);
    fs::create_directories(c);
  }

  void run(const std::string& body, const std::string& keys) {
    write_file(a / "SETLOAD.DAT", project + body);
    fs::path log = root / "screen.log";
    fs::remove(log);
    result = run_setload({"--headless", "--screen-log", log.string(), "--keys", keys, "--drive",
                          "A:=" + a.string() + ",floppy", "--drive", "C:=" + c.string()},
                         60);
    screens = read_file(log);
  }

  std::string file(const char* name) const { return read_file(c / name); }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(c)) out.insert(e.path().filename().string());
    return out;
  }
};

const std::string both_blocks =
    "@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\APP\"\n@EndAutoexec\n"
    "@SetConfig\n  @Overwrite\n  @Files = 30\n@EndConfig\n";

}  // namespace

TEST(sysfiles_whole, a_second_install_that_changes_nothing_keeps_the_original_backup) {
  boot_run r("second_install");
  const std::string autoexec = "PATH C:\\DOS\r\n", config = "FILES=20\r\n";
  write_file(r.c / "AUTOEXEC.BAT", autoexec);
  write_file(r.c / "CONFIG.SYS", config);
  r.run(both_blocks, "{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  const std::string edited_autoexec = "PATH C:\\DOS;C:\\APP\r\n", edited_config = "FILES=30\r\n";
  ASSERT_EQ(r.file("AUTOEXEC.BAT"), edited_autoexec);
  ASSERT_EQ(r.file("CONFIG.SYS"), edited_config);

  r.run(both_blocks, "{ENTER}{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_NE(r.screens.find("No changes need to be made to AUTOEXEC.BAT."), std::string::npos);
  EXPECT_NE(r.screens.find("No changes need to be made to CONFIG.SYS."), std::string::npos);
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), edited_autoexec);
  EXPECT_EQ(r.file("CONFIG.SYS"), edited_config);
  // The backups still hold what the user had before the first install.
  EXPECT_EQ(r.file("AUTOEXEC.BAK"), autoexec);
  EXPECT_EQ(r.file("CONFIG.BAK"), config);

  // A run that does change the file keeps the file it replaces.
  r.run("@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\MORE\"\n@EndAutoexec\n", "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_EQ(r.file("AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\APP;C:\\MORE\r\n");
  EXPECT_EQ(r.file("AUTOEXEC.BAK"), edited_autoexec);
  EXPECT_EQ(r.names(), (std::set<std::string>{"AUTOEXEC.BAT", "AUTOEXEC.BAK", "CONFIG.SYS",
                                              "CONFIG.BAK"}));
}

TEST(sysfiles_whole, a_prototype_that_would_change_nothing_is_not_made) {
  boot_run r("proto_unchanged");
  write_file(r.c / "AUTOEXEC.BAT", "PATH C:\\DOS;C:\\APP\r\n");
  write_file(r.c / "AUTOEXEC.NEW", "earlier prototype\r\n");
  write_file(r.c / "AUTOEXEC.BAK", "older backup\r\n");
  r.run("@SetAutoexec\n  @DiskProto\n  @Path = \"C:\\\\APP\"\n@EndAutoexec\n", "{ENTER}");
  ASSERT_EQ(r.result.status, 0) << r.result.err << r.screens;
  EXPECT_NE(r.screens.find("No changes need to be made to AUTOEXEC.BAT."), std::string::npos);
  EXPECT_EQ(r.file("AUTOEXEC.NEW"), "earlier prototype\r\n");
  EXPECT_EQ(r.file("AUTOEXEC.BAK"), "older backup\r\n");
}

TEST(sysfiles_whole, a_run_that_ends_while_a_file_is_written_leaves_the_old_one) {
  // The PATH command is too long for the new node: the editor stops at its
  // message while the new file is half written.
  const std::string original = "ECHO ONE\r\nPATH C:\\" + std::string(112, 'D') + "\r\nECHO TWO\r\n";
  struct row {
    const char* name;
    const char* keys;
  };
  for (const row& k : {row{"escape", "{ESC}{ENTER}"}, row{"key_script_used_up", ""}}) {
    SCOPED_TRACE(k.name);
    boot_run r(std::string("cut_") + k.name);
    write_file(r.c / "AUTOEXEC.BAT", original);
    write_file(r.c / "AUTOEXEC.BAK", "the user's backup\r\n");
    r.run("@SetAutoexec\n  @Overwrite\n  @Path = \"C:\\\\TOOLS\\\\X\"\n@EndAutoexec\n", k.keys);
    EXPECT_NE(r.screens.find("it would make the total length of the PATH statement"),
              std::string::npos)
        << r.screens;
    EXPECT_EQ(r.file("AUTOEXEC.BAT"), original);
    EXPECT_EQ(r.file("AUTOEXEC.BAK"), "the user's backup\r\n");
    EXPECT_EQ(r.names(), (std::set<std::string>{"AUTOEXEC.BAT", "AUTOEXEC.BAK"}));
  }
}
