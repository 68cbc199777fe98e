// What the host's drives are made of, on the real binary: a run that must
// change nothing (a dry run, one refused for a bad answer file or key script)
// removes nothing from a drive, not even what a dead run left; and one host
// file or directory is never two writable drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

// A product of one file on A:, a C: to install it into.
struct drives_fixture {
  fs::path root, a, c;

  explicit drives_fixture(const std::string& name) {
    root = fs::path(testing::TempDir()) / ("host_drives_" + name);
    remove_tree(root);
    a = root / "a";
    c = root / "c";
    fs::create_directories(a);
    fs::create_directories(c / "SUB");
    write_file(a / "README.TXT", "read me\r\n");
    write_file(a / "DISK.ID", "Drives\r\n1.0\r\nDrives Disk 1\r\n");
    write_file(a / "SETLOAD.DAT",
               "@DefineProject\n  @NAME = \"Drives\"\n  @VERSION = \"1.0\"\n  @OUTDRIVE = C\n"
               "  @SUBDIR = \"\\APP\"\n@EndProject\n"
               "@DefineDisk\n  @Label = \"Drives Disk 1\"\n  @File README.TXT\n@EndDisk\n");
  }

  run_result run(std::vector<std::string> extra, const std::string& keys = "{ENTER}{ENTER}") const {
    std::vector<std::string> args = {"--headless", "--keys", keys, "--drive", "A:=" + a.string() + ",floppy,ro"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_setload(args, 60);
  }
};

// Every host name below `dir` with its contents.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

}  // namespace

// Names that begin like the machine layer's temporaries but carry no process
// id are the user's; the temporaries of a dead run (its process id is above
// the largest Linux gives) wait for a run that changes the drive.
TEST(host_drives, a_run_that_must_change_nothing_removes_nothing) {
  drives_fixture f("unchanged");
  write_file(f.c / ".setload-tmp-notes.txt", "the user's notes");
  write_file(f.c / ".setload-tmp-.txt", "the user's");
  write_file(f.c / "SUB" / ".setload-tmp-x-1-PLAN.TXT", "the user's plan");
  write_file(f.c / ".setload-tmp-4194304-1-README.TXT", "a dead run's");
  write_file(f.c / "SUB" / ".setload-tmp-4194304-2-A.TXT", "a dead run's");
  write_file(f.c / ".setload-tmp-4194304-0-DIRS", "/SUB\n");
  fs::path bad_answers = f.root / "bad_answers.txt", answers = f.root / "answers.txt";
  write_file(bad_answers, "OUTDRIVE\n");
  write_file(answers, "OUTDRIVE = C\nSUBDIR = \\APP\n");
  const std::map<std::string, std::string> before = tree(f.c);

  struct row {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    int status;
  };
  const std::vector<row> rows = {
      {"a dry run", {"--dry-run", "--drive", "C:=" + f.c.string()}, "{ENTER}{ENTER}", 0},
      {"a bad answer file", {"--answers", bad_answers.string(), "--drive", "C:=" + f.c.string()}, "", 2},
      {"a bad key script", {"--drive", "C:=" + f.c.string()}, "{ENTRE}", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result res = f.run(r.args, r.keys);
    EXPECT_EQ(res.status, r.status) << res.err;
    EXPECT_EQ(tree(f.c), before);
  }

  // A real run removes what the dead run left, and only that.
  run_result real = f.run({"--answers", answers.string(), "--drive", "C:=" + f.c.string()});
  ASSERT_EQ(real.status, 0) << real.err;
  std::map<std::string, std::string> after = before;
  after.erase(".setload-tmp-4194304-1-README.TXT");
  after.erase("SUB/.setload-tmp-4194304-2-A.TXT");
  after.erase(".setload-tmp-4194304-0-DIRS");
  after["APP"] = "<dir>";
  after["APP/README.TXT"] = "read me\r\n";
  EXPECT_EQ(tree(f.c), after);
}

// Two volumes of one image each write their own copy back, the last
// winning; two of one directory change it unseen by each other. Such runs
// are refused before anything is opened, naming both drives and the paths.
TEST(host_drives, one_host_file_or_directory_is_one_writable_drive) {
  drives_fixture f("distinct");
  const std::string image_bytes(64 * 1024, '\xF6');
  fs::path img = f.root / "hd.img";
  write_file(img, image_bytes);
  fs::create_directories(f.root / "links");
  fs::create_symlink(img, f.root / "links" / "same.img");
  fs::create_symlink(f.c, f.root / "links" / "c");
  const std::string c = f.c.string(), sub = (f.c / "SUB").string(), a = f.a.string();
  const std::string other_spelling = (f.root / "links" / ".." / "hd.img").string();

  struct row {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // empty: the run is not refused
  };
  const std::vector<row> rows = {
      {"one image as two drives",
       {"--drive", "C:=" + img.string(), "--drive", "D:=" + img.string()},
       "setload: drive C: (" + img.string() + ") and drive D: (" + img.string() +
           ") are the same host file: one image cannot be two drives\n"},
      {"one image spelled two ways",
       {"--drive", "C:=" + other_spelling, "--drive", "D:=" + (f.root / "links" / "same.img").string()},
       "setload: drive C: (" + other_spelling + ") and drive D: (" + (f.root / "links" / "same.img").string() +
           ") are the same host file: one image cannot be two drives\n"},
      {"one directory as two drives, one of them read-only",
       {"--drive", "C:=" + c, "--drive", "D:=" + (f.root / "links" / "c").string() + ",ro"},
       "setload: drive C: (" + c + ") and drive D: (" + (f.root / "links" / "c").string() +
           ") are the same host directory: one directory cannot be two drives\n"},
      {"the floppy's own disk as another drive",
       {"--drive", "C:=" + c, "--drive", "B:=" + img.string() + ",floppy", "--media", "A:=" + img.string()},
       "setload: drive B: (" + img.string() + ") and drive A: disk 2 (" + img.string() +
           ") are the same host file: one image cannot be two drives\n"},
      {"a writable directory inside a writable drive",
       {"--drive", "C:=" + c, "--drive", "D:=" + sub},
       "setload: drive D: (" + sub + ") lies inside drive C: (" + c +
           ") and both are writable: the two would change the same files; give one of them read-only (,ro)\n"},
      {"a writable image inside a writable drive",
       {"--drive", "C:=" + f.root.string(), "--drive", "D:=" + img.string()},
       "setload: drive D: (" + img.string() + ") lies inside drive C: (" + f.root.string() +
           ") and both are writable: the two would change the same files; give one of them read-only (,ro)\n"},
      // Read-only views change nothing: the same directory twice, or one
      // inside the drive the run installs to.
      {"the product's disk as a second read-only drive", {"--drive", "C:=" + c, "--drive", "D:=" + a + ",ro"}, ""},
      {"a read-only directory inside a writable drive", {"--drive", "C:=" + c, "--drive", "D:=" + sub + ",ro"}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    remove_tree(f.c / "APP");
    run_result res = f.run(r.args);
    if (r.message.empty()) {
      EXPECT_EQ(res.status, 0) << res.err;
      EXPECT_EQ(read_file(f.c / "APP" / "README.TXT"), "read me\r\n");
      continue;
    }
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.err.substr(0, res.err.find('\n') + 1), r.message);
    EXPECT_FALSE(fs::exists(f.c / "APP"));
    EXPECT_TRUE(read_file(img) == image_bytes);
  }
}
