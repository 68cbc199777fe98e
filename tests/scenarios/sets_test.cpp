// Disk sets (--set): the demo installs from one option whatever holds its two
// disks (a folder of disk folders, a ZIP or 7z of 720K images, a ZIP of
// .imz files, a tar.gz), with the disks in the wrong order inside; a set
// with two disks of one label, a set that lacks a disk and hostile archives
// are named, and nothing of the set changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";
const char* const DEMO_FILES[] = {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"};

// The command goes to the shell as one string, so callers quote any path in it themselves.
run_result sh(const std::string& command) { return run_program("/bin/sh", {"-c", command}, 120); }
// The shell's own lookup decides: command -v exits with 0 only when it finds the program on PATH.
bool have(const std::string& program) { return sh("command -v " + program + " >/dev/null").status == 0; }

class sets : public ::testing::Test {
 protected:
  fs::path root, images;

  void SetUp() override {
    // The folder carries the running test's name, so the tests of this fixture do not share files.
    root = fs::path(testing::TempDir()) /
           (std::string("sets_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    remove_tree(root);
    fs::create_directories(root / "c");
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
    // The two disks as 720K images, named so that disk 2 comes first.
    images = root / "images";
    fs::create_directories(images);
    run_result r = run_program(SETLOAD_LIB_BIN, {"image", "--size", "720K", "-o", images.string(),
                                                 (DEMO / "disk1").string(), (DEMO / "disk2").string()});
    // A fatal failure in SetUp makes GoogleTest skip the test body, and the renames below need
    // both images to exist.
    ASSERT_EQ(r.status, 0) << r.err;
    fs::rename(images / "disk1.img", images / "z_first.img");
    fs::rename(images / "disk2.img", images / "a_second.img");
  }
  void TearDown() override { remove_tree(root); }

  // ASSERT_EQ leaves only this helper: after a failed command the test is marked as failed, but
  // its body goes on.
  void tool(const std::string& command) {
    run_result r = sh("cd '" + root.string() + "' && " + command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
  }

  // Hands back the result unjudged, because some tests expect status 0 and others a refusal.
  run_result install(const std::string& set) {
    return run_setload({"--headless", "--answers", (DEMO / "answers.txt").string(), "--set", set, "--drive",
                        "C:=" + (root / "c").string()},
                       120);
  }

  // Stops at the first file that is missing. Contents are compared inside EXPECT_TRUE so that a
  // mismatch does not print whole files.
  void expect_demo_installed() {
    for (const char* name : DEMO_FILES) {
      SCOPED_TRACE(name);
      fs::path got = root / "c" / "STARVIEW" / name;
      ASSERT_TRUE(fs::exists(got));
      EXPECT_TRUE(read_file(got) == read_file(DEMO / "src" / name)) << "contents differ";
    }
  }
};

struct set_case {
  const char* name;
  const char* needs;    // a program the case needs ("" for none)
  // Each DEMO in the command is replaced by the path of the demo folder before it runs; other
  // paths are relative to the test folder.
  const char* make;     // shell command run in the test folder, making SET
  // Relative to the test folder, optionally after the prefix "A:=".
  const char* set;      // the --set value
};

const set_case SET_CASES[] = {
    {"folder of disk folders", "",
     "mkdir set && cp -r DEMO/disk2 set/a_second && cp -r DEMO/disk1 set/b_first", "set"},
    {"folder of images", "", "mkdir set && cp images/*.img set/", "set"},
    {"zip of 720K images", "zip", "cd images && zip -q ../set.zip a_second.img z_first.img", "set.zip"},
    {"7z of 720K images", "7z", "cd images && 7z a -bd -bso0 ../set.7z a_second.img z_first.img", "set.7z"},
    {"zip of .imz files", "zip",
     "cd images && zip -q a.imz a_second.img && zip -q z.imz z_first.img && zip -q ../set.zip a.imz z.imz",
     "set.zip"},
    {"zip of disk folders in one folder", "zip",
     "mkdir -p pack/STARVIEW && cp -r DEMO/disk2 pack/STARVIEW/disk_a && cp -r DEMO/disk1 pack/STARVIEW/disk_b && "
     "cd pack && zip -qr ../set.zip STARVIEW",
     "set.zip"},
    {"tar.gz of images and a folder", "tar",
     "mkdir pack && cp images/a_second.img pack/ && cp -r DEMO/disk1 pack/first && tar -C pack -czf set.tar.gz .",
     "set.tar.gz"},
    {"a set named for drive A:", "", "mkdir set && cp images/*.img set/", "A:=set"},
};

TEST_F(sets, demo_installs_from_one_set_option) {
  for (const set_case& c : SET_CASES) {
    SCOPED_TRACE(c.name);
    // Skips this case only; GTEST_SKIP would end the whole loop.
    if (*c.needs && !have(c.needs)) {
      std::printf("skipped %s: %s is not installed\n", c.name, c.needs);
      continue;
    }
    // The cases share one root. A leftover set or pack folder would make the next mkdir fail, and
    // zip would add to an existing set.zip instead of starting a new one.
    remove_tree(root / "set");
    remove_tree(root / "pack");
    fs::remove(root / "set.zip");
    // C: starts empty for each case, otherwise the files of the case before could satisfy
    // expect_demo_installed.
    remove_tree(root / "c");
    fs::create_directories(root / "c");
    std::string make = c.make;
    // The search restarts at the front after each replacement, so the loop ends only because the
    // inserted path does not itself contain DEMO in capitals.
    for (size_t at; (at = make.find("DEMO")) != std::string::npos;) make.replace(at, 4, DEMO.string());
    tool(make);
    std::string set = c.set;
    // The root goes in after the drive prefix: "A:=set" becomes "A:=" plus root/set, while
    // "set.zip" becomes root/set.zip.
    std::string value = set.rfind("A:=", 0) == 0 ? "A:=" + (root / set.substr(3)).string() : (root / set).string();
    // Without an equals sign rfind gives npos, and npos + 1 wraps to 0, so the whole name is used;
    // "A:=set" gives "set". The sort is needed because find promises no order.
    std::string before = sh("cd '" + root.string() + "' && find " + set.substr(set.rfind('=') + 1) +
                            " -type f -exec cksum {} + | sort").out;
    run_result r = install(value);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_demo_installed();
    // Nothing of the set changed.
    EXPECT_EQ(sh("cd '" + root.string() + "' && find " + set.substr(set.rfind('=') + 1) +
                 " -type f -exec cksum {} + | sort").out,
              before);
  }
}

// Two copies of disk 1 sit beside a valid disk 2, so the repeated label is the only thing wrong.
// The empty C: shows that nothing was installed.
TEST_F(sets, a_duplicate_label_is_named_before_the_run) {
  tool("mkdir set && cp images/z_first.img set/one.img && cp images/z_first.img set/two.img && "
       "cp images/a_second.img set/");
  run_result r = install((root / "set").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("two disks carry the label \"Starfield Viewer Disk 1\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("one.img"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("two.img"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(root / "c"));
}

// Status 4 here, against 2 for a set refused before the run.
TEST_F(sets, a_missing_disk_is_named_with_the_set) {
  tool("mkdir set && cp images/z_first.img set/");
  run_result r = install((root / "set").string());
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("holds no disk labelled \"Starfield Viewer Disk 2\""), std::string::npos) << r.err;
}

// Archives made to harm: each is refused before the run, naming the member.
TEST_F(sets, hostile_archives_are_refused) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  struct hostile {
    const char* name;
    // Placed inside a double-quoted shell argument as the body of a with block, so it uses single
    // quotes and stays on one line, with semicolons between statements.
    const char* python;  // writes h.zip (zf: an open zipfile.ZipFile)
    const char* message;
  };
  // 737280 bytes is 720 * 1024, the size of a 720K image. The upper 16 bits of external_attr hold
  // the Unix mode, where 0o120000 marks a symbolic link whose target is the member's data. 65 <<
  // 20 is 1 MiB above the 64 MiB limit, and deflate keeps that run of zeros small in the archive.
  const hostile cases[] = {
      {"a name that climbs out", "zf.writestr('../evil.img', b'x' * 737280)", "climbs out"},
      {"an absolute name", "zf.writestr('/tmp/evil.img', b'x' * 737280)", "absolute path"},
      {"a link", "i = zipfile.ZipInfo('disk.img'); i.external_attr = (0o120777 << 16); zf.writestr(i, '/etc/passwd')",
       "is a link"},
      {"a member that unpacks past the cap", "zf.writestr('big.img', b'\\0' * (65 << 20))", "larger than 64 MiB"},
  };
  for (const hostile& h : cases) {
    SCOPED_TRACE(h.name);
    fs::remove(root / "h.zip");
    tool(std::string("python3 -c \"import zipfile\nwith zipfile.ZipFile('h.zip', 'w', zipfile.ZIP_DEFLATED) as zf:\n  ") +
         h.python + "\"");
    run_result r = install((root / "h.zip").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(h.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root / "evil.img"));
  }
}

}  // namespace
