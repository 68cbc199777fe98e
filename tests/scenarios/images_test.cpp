// Disk images end to end: `setload-lib image` writes the demo's distribution
// disks as floppy images, checked with mtools and fsck.fat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "support/files.h"
#include "support/run_setload.h"

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(SETLOAD_SOURCE_DIR) / "examples" / "demo";

class images : public ::testing::Test {
 protected:
  fs::path root;

  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           (std::string("images_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    remove_tree(root);
    fs::create_directories(root);
    // mtools without a configuration file; the dosfstools are in sbin.
    setenv("MTOOLSRC", "/dev/null", 1);
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  }

  static run_result sh(const std::string& command) { return run_program("/bin/sh", {"-c", command}); }
  static void tool(const std::string& command) {
    run_result r = sh(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
  }
  static run_result setload_lib(const std::vector<std::string>& args) { return run_program(SETLOAD_LIB_BIN, args); }

  // The DOS date and time of a host file's modification time.
  static std::pair<uint16_t, uint16_t> dos_time_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    uint16_t date = 0, time = 0;
    dos_time_from_host(st.st_mtime, &date, &time);
    return {date, time};
  }

  // Every file of an image copied out by mcopy (with its date) equals the
  // file of `source` of that name, with the same date.
  void expect_image_holds(const std::string& image, const fs::path& source, const std::string& dir = "") {
    fs::path out = root / "out";
    remove_tree(out);
    fs::create_directories(out);
    tool("mcopy -s -m -n -i '" + image + "' '::" + dir + "/*' '" + out.string() + "'");
    size_t count = 0;
    for (auto& e : fs::directory_iterator(source)) {
      SCOPED_TRACE(e.path().string());
      fs::path got = out / e.path().filename();
      ASSERT_TRUE(fs::exists(got));
      EXPECT_TRUE(read_file(got) == read_file(e.path())) << "contents differ";
      EXPECT_EQ(dos_time_of(got), dos_time_of(e.path()));
      ++count;
    }
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator())), count);
  }
};

TEST_F(images, setload_lib_writes_the_demo_disks_as_720k_floppy_images) {
  run_result r = setload_lib({"image", "--size", "720K", "-o", root.string(), (DEMO / "disk1").string(),
                              (DEMO / "disk2").string() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (int disk : {1, 2}) {
    SCOPED_TRACE(disk);
    std::string image = (root / ("disk" + std::to_string(disk) + ".img")).string();
    EXPECT_EQ(fs::file_size(image), 737280u);
    tool("fsck.fat -n '" + image + "'");
    std::string info = sh("minfo -i '" + image + "' ::").out;
    EXPECT_NE(info.find("media descriptor byte: 0xf9"), std::string::npos) << info;
    EXPECT_NE(info.find("small size: 1440 sectors"), std::string::npos) << info;
    std::string dir = sh("mdir -i '" + image + "' ::").out;
    EXPECT_NE(dir.find("Volume in drive : is STARFIELD " + std::to_string(disk)), std::string::npos) << dir;
    expect_image_holds(image, DEMO / ("disk" + std::to_string(disk)));
  }
}

TEST_F(images, setload_lib_fails_clearly_and_writes_nothing_when_a_disk_does_not_fit) {
  write_file(root / "small" / "A.TXT", "fits");
  write_file(root / "big" / "DISK.ID", "Product\r\n1.0\r\nDisk 2\r\n");
  write_file(root / "big" / "BIG.BIN", std::string(170000, 'x'));
  run_result r = setload_lib({"image", "--size", "160K", "-o", root.string(), (root / "small").string(),
                              (root / "big").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("big: the files need 171008 bytes, more than the 160256 bytes a 160K disk holds"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(root / "small.img"));
  EXPECT_FALSE(fs::exists(root / "big.img"));

  // The same disk fits a larger size, labelled from its DISK.ID.
  r = setload_lib({"image", "--size", "1.2M", "-o", root.string(), (root / "big").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string image = (root / "big.img").string();
  EXPECT_EQ(fs::file_size(image), 1228800u);
  EXPECT_NE(sh("mdir -i '" + image + "' ::").out.find("is DISK 2"), std::string::npos);
  expect_image_holds(image, root / "big");

  struct row {
    std::vector<std::string> args;
    int status;
    const char* message;
  } rows[] = {
      {{"image", "--size", "1000K", (root / "small").string()}, 2, "not a floppy size: 1000K"},
      {{"image", (root / "small").string()}, 2, "no --size given"},
      {{"image", "--size", "720K"}, 2, "no disk folder given"},
      {{"image", "--size", "720K", (root / "missing").string()}, 1, "missing"},
  };
  for (const row& x : rows) {
    r = setload_lib(x.args);
    EXPECT_EQ(r.status, x.status) << x.message;
    EXPECT_NE(r.err.find(x.message), std::string::npos) << r.err;
  }
  write_file(root / "badname" / "Long Name.txt", "x");
  r = setload_lib({"image", "--size", "720K", "-o", root.string(), (root / "badname").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Long Name.txt: not a DOS 8.3 name"), std::string::npos) << r.err;
}

}  // namespace
