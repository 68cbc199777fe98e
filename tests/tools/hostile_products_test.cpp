// Product and disk folders that would make setload-lib ship what it should
// not: links leading out of the folder, output folders inside the input,
// two disks of one name, and folders deeper than DOS can change into. Each
// is refused, naming the paths, before anything is written; the directory
// limit is the one the installer's machine applies, shown by installing at
// the limit and one character beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"
#include "tools/scratch.h"

namespace fs = std::filesystem;

namespace {

run_result lib_tool(const std::vector<std::string>& args) { return run_program(SETLOAD_LIB_BIN, args, 120); }

std::vector<std::string> layout(const fs::path& folder, const fs::path& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"layout", "--name", "P", "--version", "1"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(folder.string());
  args.push_back(out.string());
  return args;
}

TEST(HostileProducts, LinksLeadingOutOfTheFolderAreRefusedUnlessFollowed) {
  scratch dir("hostile_links");
  fs::path root = dir.path;
  write_file(root / "SECRET.TXT", "the user's own\n");
  write_file(root / "prod" / "A.TXT", "a");
  write_file(root / "prod" / "SUB" / "B.TXT", "b");
  fs::create_symlink("../A.TXT", root / "prod" / "SUB" / "INSIDE.TXT");  // stays in the folder: taken
  fs::create_symlink(root / "SECRET.TXT", root / "prod" / "SUB" / "OUT.TXT");
  write_file(root / "disk" / "DISK.ID", "P\r\n1\r\nP Disk 1\r\n");
  fs::create_symlink(root / "SECRET.TXT", root / "disk" / "OUT.TXT");
  write_file(root / "fdisk" / "A.TXT", "a");
  fs::create_directory_symlink(root / "prod", root / "fdisk" / "DIR");
  fs::create_directories(root / "img");
  std::string out_link = (root / "prod" / "SUB" / "OUT.TXT").string() + ": a symbolic link to " +
                         (root / "SECRET.TXT").string() + ", outside the folder";
  struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {"layout of a link to a file outside", layout(root / "prod", root / "o1"), 1, out_link},
      {"image of a link to a file outside",
       {"image", "--size", "720K", "-o", (root / "img").string(), (root / "disk").string()}, 1,
       (root / "disk" / "OUT.TXT").string() + ": a symbolic link to " + (root / "SECRET.TXT").string()},
      {"image of a link to a folder",
       {"image", "--size", "720K", "-o", (root / "img").string(), (root / "fdisk").string()}, 1,
       (root / "fdisk" / "DIR").string() + ": a symbolic link to a folder"},
      {"layout told to follow links", layout(root / "prod", root / "o2", {"--follow-links"}), 0, ""},
      {"image told to follow links",
       {"image", "--size", "720K", "--follow-links", "-o", (root / "img").string(), (root / "disk").string()}, 0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = lib_tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(root / "o1"));
  EXPECT_TRUE(fs::exists(root / "o2" / "disk1" / "SETLOAD.DAT"));
  EXPECT_TRUE(fs::exists(root / "img" / "disk.img"));
  EXPECT_FALSE(fs::exists(root / "img" / "fdisk.img"));

  // Without the link that leads out, the product lays out; the link inside is its file.
  fs::remove(root / "prod" / "SUB" / "OUT.TXT");
  run_result r = lib_tool(layout(root / "prod", root / "o3"));
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(HostileProducts, OutputInsideTheInputAndTwoDisksOfOneNameAreRefused) {
  scratch dir("hostile_outputs");
  fs::path root = dir.path;
  write_file(root / "prod" / "A.TXT", "a");
  write_file(root / "a" / "disk1" / "A.TXT", "first");
  write_file(root / "b" / "disk1" / "B.TXT", "second");
  std::string prod = (root / "prod").string();
  struct {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"layout into a folder of the product", layout(root / "prod", root / "prod" / "out"),
       "the output folder " + prod + "/out is inside the product folder " + prod},
      {"layout into the product folder itself", layout(root / "prod", root / "prod"),
       "the output folder " + prod + " is the product folder " + prod},
      {"images of two disks of one name",
       {"image", "--size", "720K", "-o", root.string(), (root / "a" / "disk1").string(),
        (root / "b" / "disk1").string()},
       (root / "a" / "disk1").string() + " and " + (root / "b" / "disk1").string() + " would both be written as " +
           root.string() + "/disk1.img"},
      {"images into a disk folder",
       {"image", "--size", "720K", "-o", (root / "a" / "disk1").string(), (root / "a" / "disk1").string()},
       "-o " + (root / "a" / "disk1").string() + " is inside the disk folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = lib_tool(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing was written: the product holds its one file, no image exists.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root / "prod"), fs::recursive_directory_iterator{}), 1);
  EXPECT_FALSE(fs::exists(root / "disk1.img"));
  EXPECT_FALSE(fs::exists(root / "a" / "disk1" / "disk1.img"));
}

// A chain of folders below `base` whose DOS path ("AAAAAAAA\BBBBBBBB\...")
// is `length` characters long; returns the deepest folder.
fs::path folder_chain(const fs::path& base, size_t length) {
  fs::path p = base;
  size_t used = 0;
  for (char letter = 'A'; used < length; ++letter) {
    size_t n = std::min<size_t>(8, length - used - (used ? 1 : 0));
    p /= std::string(n, letter);
    used += n + (used ? 1 : 0);
  }
  return p;
}

TEST(HostileProducts, DirectoriesDeeperThanDosCanEnterAreRefusedAtTheInstallersOwnLimit) {
  scratch dir("hostile_depth");
  fs::path root = dir.path;
  // Below \P: 2 + 61 = 63 characters after "C:\" is the most DOS can enter.
  fs::path fits = folder_chain(root / "fits", 61), deep = folder_chain(root / "deep", 62);
  write_file(fits / "X.TXT", "fits");
  write_file(deep / "X.TXT", "deep");

  run_result r = lib_tool(layout(root / "fits", root / "o1", {"--subdir", "\\P"}));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::path c = root / "c";
  fs::create_directories(c);
  run_result install =
      run_setload({"--headless", "--keys", "{ENTER}{ENTER}{ENTER}{ENTER}{ENTER}", "--drive",
                   "A:=" + (root / "o1" / "disk1").string() + ",floppy,ro", "--drive", "C:=" + c.string()});
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(read_file(c / "P" / fs::relative(fits, root / "fits") / "X.TXT"), "fits");

  // One character more: refused before anything is written, naming the folder.
  r = lib_tool(layout(root / "deep", root / "o2", {"--subdir", "\\P"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(deep.string() + ": installed as \\P\\AAAAAAAA\\"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a directory of 64 characters after the drive's backslash, more than the 63 DOS can change "
                       "into; give a shorter --subdir or fewer folder levels"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(root / "o2"));

  // With the author's script the installation directory is the script's:
  // the check finds the directory too long, and the install indeed fails there.
  write_file(root / "SETLOAD.DAT",
             "@DefineProject\n  @NAME = \"P\"\n  @VERSION = \"1\"\n  @OUTDRIVE = C\n  @SUBDIR = \"\\\\P\"\n"
             "@EndProject\n// setload-lib: disks begin\n// setload-lib: disks end\n@Finish\nDone.\n@EndFinish\n");
  r = lib_tool(layout(root / "deep", root / "o3", {"--script", (root / "SETLOAD.DAT").string()}));
  EXPECT_EQ(r.status, 1);
  const char* finding = "characters long after the drive's backslash, more than the 63 DOS can change into";
  EXPECT_NE(r.out.find("SETLOAD.DAT:12: the directory \\P\\AAAAAAAA\\"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("is 64 ") + finding), std::string::npos) << r.out;
  r = lib_tool({"check", (root / "o3" / "disk1").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(finding), std::string::npos) << r.out;
  fs::path c2 = root / "c2";
  fs::create_directories(c2);
  install = run_setload({"--headless", "--keys", "{ENTER}{ENTER}{ENTER}{ENTER}", "--drive",
                         "A:=" + (root / "o3" / "disk1").string() + ",floppy,ro", "--drive", "C:=" + c2.string()});
  EXPECT_EQ(install.status, 1);
  EXPECT_NE(install.err.find("Unable to change to new directory"), std::string::npos) << install.err;
}

}  // namespace
