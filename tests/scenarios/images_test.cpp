// Disk images end to end: `setload-lib image` writes the demo's distribution
// disks as floppy images, checked with mtools and fsck.fat; the demo installs
// from them, headless and in a terminal (tmux, F12 changing the disk), onto a
// directory and onto a FAT16 hard disk image made by mkfs.fat; a run killed
// while it writes leaves the hard disk image as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
  static run_result setload_lib(const std::vector<std::string>& args) {
    return run_program(SETLOAD_LIB_BIN, args);
  }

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
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator())),
              count);
  }
};

// The demo's installed files and the DOS dates they get: README.TXT is a
// loose file copied with its date, the rest are library members dated
// 1994-03-15 12:00:00.
const char* const DEMO_FILES[] = {"README.TXT", "STARVIEW.BAT", "SKYMAP.TXT", "STARS.DAT"};
const uint16_t MEMBER_DATE = (1994 - 1980) << 9 | 3 << 5 | 15, MEMBER_TIME = 12 << 11;

class demo_images : public images {
 protected:
  std::string disk1, disk2, hd;

  void SetUp() override {
    images::SetUp();
    run_result r = setload_lib({"image", "--size", "720K", "-o", root.string(), (DEMO / "disk1").string(),
                                (DEMO / "disk2").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    disk1 = (root / "disk1.img").string();
    disk2 = (root / "disk2.img").string();
    hd = (root / "hd.img").string();
    tool("truncate -s 10M '" + hd + "' && mkfs.fat -F 16 '" + hd + "' >/dev/null");
  }

  std::vector<std::string> drives(const std::string& c) const {
    return {"--drive", "A:=" + disk1 + ",floppy,ro", "--media", "A:=" + disk2 + ",ro", "--drive", "C:=" + c};
  }

  // The installed files in `dir` (a host copy), byte for byte and dated.
  static void expect_demo_files(const fs::path& dir) {
    for (const char* name : DEMO_FILES) {
      SCOPED_TRACE(name);
      fs::path got = dir / name;
      ASSERT_TRUE(fs::exists(got));
      EXPECT_TRUE(read_file(got) == read_file(DEMO / "src" / name)) << "contents differ";
      std::pair<uint16_t, uint16_t> want{MEMBER_DATE, MEMBER_TIME};
      if (std::string(name) == "README.TXT") want = dos_time_of(DEMO / "disk1" / name);
      EXPECT_EQ(dos_time_of(got), want);
    }
  }

  // The hard disk image holds the demo in \STARVIEW, and nothing else.
  void expect_installed_on_hd() {
    tool("fsck.fat -n '" + hd + "'");
    fs::path out = root / "installed";
    remove_tree(out);
    fs::create_directories(out);
    tool("mcopy -s -m -n -i '" + hd + "' ::STARVIEW '" + out.string() + "'");
    expect_demo_files(out / "STARVIEW");
    EXPECT_EQ(static_cast<size_t>(
                  std::distance(fs::directory_iterator(out / "STARVIEW"), fs::directory_iterator())),
              std::size(DEMO_FILES));
    std::string top = sh("mdir -b -i '" + hd + "' ::").out;
    EXPECT_EQ(top, "::/STARVIEW/\n") << top;
  }
};

TEST_F(demo_images, installs_headless_from_720k_images_onto_a_directory_and_onto_a_fat16_hard_disk_image) {
  const std::string floppy1 = read_file(disk1), floppy2 = read_file(disk2);
  fs::path c = root / "c";
  fs::create_directories(c);
  std::vector<std::string> args = {"--headless", "--keys-file", (DEMO / "keys.txt").string()};
  std::vector<std::string> to_dir = args, to_hd = args;
  for (const std::string& a : drives(c.string())) to_dir.push_back(a);
  for (const std::string& a : drives(hd)) to_hd.push_back(a);

  run_result r = run_setload(to_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_demo_files(c / "STARVIEW");

  r = run_setload(to_hd);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_installed_on_hd();
  // The read-only distribution images are untouched.
  EXPECT_TRUE(read_file(disk1) == floppy1);
  EXPECT_TRUE(read_file(disk2) == floppy2);
}

// A 720K distribution disk cut to 360K (a copy that stopped half way) is not
// taken for a 360K disk without a parameter block: the run is refused before
// it starts, naming the image, what disk it is and how short, and nothing is
// written.
TEST_F(demo_images, a_disk_image_cut_short_is_refused_naming_it) {
  tool("truncate -s 360K '" + disk1 + "'");
  const std::string cut = read_file(disk1);
  fs::path c = root / "c";
  fs::create_directories(c);
  std::vector<std::string> args = {"--headless", "--answers", (DEMO / "answers.txt").string()};
  for (const std::string& a : drives(c.string())) args.push_back(a);
  run_result r = run_setload(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(disk1 + ": the image is shorter than its file system: it holds 368640 bytes of the "
                       "737280 of its file system (a 720K diskette)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("INDRIVE"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(disk1) == cut);
  EXPECT_TRUE(fs::is_empty(c));
}

// A hard disk image damaged before the run: the chain of STARVIEW\README.TXT
// runs on into the cluster of STARVIEW\KEEP.TXT. The install that replaces
// README.TXT meets the damage as a critical error (general failure) and
// ends; it never frees KEEP.TXT's cluster nor writes over it.
TEST_F(demo_images, an_install_over_a_file_whose_chain_runs_into_another_never_touches_the_other) {
  const std::string old = std::string(3000, 'o'), keep = "keep me\r\n";
  write_file(root / "old.txt", old);
  write_file(root / "keep.txt", keep);
  tool("mmd -i '" + hd + "' ::STARVIEW && mcopy -i '" + hd + "' '" + (root / "old.txt").string() +
       "' ::STARVIEW/README.TXT && mcopy -i '" + hd + "' '" + (root / "keep.txt").string() +
       "' ::STARVIEW/KEEP.TXT");
  // mkfs.fat's 10M FAT16 disk has 2048-byte clusters: README.TXT holds 3
  // and 4, KEEP.TXT 5. Both FATs get the link 4 -> 5.
  ASSERT_EQ(sh("mshowfat -i '" + hd + "' ::STARVIEW/README.TXT ::STARVIEW/KEEP.TXT").out,
            "::/STARVIEW/README.TXT <3-4>\n::/STARVIEW/KEEP.TXT <5>\n");
  std::string bytes = read_file(hd);
  auto le16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
  size_t bps = le16(11), reserved = le16(14), fat_sectors = le16(22);
  for (size_t i = 0; i < static_cast<uint8_t>(bytes[16]); ++i) {
    size_t at = (reserved + i * fat_sectors) * bps + 2 * 4;
    bytes[at] = 5;
    bytes[at + 1] = 0;
  }
  write_file(hd, bytes);
  ASSERT_NE(sh("fsck.fat -n '" + hd + "'").out.find("cluster chain length is > 4096 bytes"), std::string::npos);

  std::vector<std::string> args = {"--headless", "--answers", (DEMO / "answers.txt").string()};
  for (const std::string& a : drives(hd)) args.push_back(a);
  run_result r = run_setload(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("General failure Unable to close file: C:\\STARVIEW\\README.TXT"), std::string::npos)
      << r.err;
  // The run ended before any file took its name: the FATs are as they were.
  std::string after = read_file(hd);
  size_t fats_end = bps * (reserved + 2 * fat_sectors);
  EXPECT_TRUE(after.compare(0, fats_end, bytes, 0, fats_end) == 0) << "the FATs changed";
  EXPECT_EQ(sh("mcopy -n -i '" + hd + "' ::STARVIEW/KEEP.TXT -").out, keep);
  EXPECT_EQ(sh("mcopy -n -i '" + hd + "' ::STARVIEW/README.TXT -").out, old);
}

// Where the data area of a FAT image (cluster 2) starts, from its parameter
// block.
size_t data_area(const std::string& image) {
  auto le16 = [&](size_t at) { return static_cast<uint8_t>(image[at]) | static_cast<uint8_t>(image[at + 1]) << 8; };
  size_t bps = le16(11), reserved = le16(14), root_entries = le16(17), fat_sectors = le16(22);
  size_t first = reserved + static_cast<uint8_t>(image[16]) * fat_sectors + root_entries * 32 / bps;
  return first * bps;
}

// A dry run of an uninstall that renames back a directory of a hard disk
// image which contains itself (an entry LOOP for the directory's own
// cluster): the copy-on-write layer stops at the damage instead of copying
// the loop for ever, says what it cannot undo, and changes nothing.
TEST_F(demo_images, a_dry_run_uninstall_on_a_directory_that_contains_itself_ends_and_names_it) {
  tool("mmd -i '" + hd + "' ::APP");
  ASSERT_EQ(sh("mshowfat -i '" + hd + "' ::APP").out, "::/APP <2>\n");
  std::string bytes = read_file(hd);
  size_t data = data_area(bytes);
  std::string loop = std::string("LOOP       ") + '\x10' + std::string(14, '\0') + '\x02' + std::string(5, '\0');
  bytes.replace(data + 2 * 32, 32, loop);  // after "." and ".."
  write_file(hd, bytes);
  ASSERT_NE(sh("mdir -i '" + hd + "' ::APP").out.find("LOOP         <DIR>"), std::string::npos);
  fs::path log = root / "install.log";
  write_file(log,
             "record\tmedium\tpath\tsize\tdate\ttime\tcrc\tattr\tdetail\n"
             "start\t-\t-\t-\t2027-01-02\t03:00:00\t-\t-\tsetload\n"
             "drive\t-\tC:\t-\t-\t-\t-\t-\tfixed " + hd + "\n"
             "rename\t-\tC:\\OLD\t0\t2027-01-02\t03:00:00\t-\tD\tC:\\APP\n"
             "end\t-\t-\t-\t2027-01-02\t03:00:02\t-\t-\tstatus 0: the run ended normally\n");
  run_result r = run_setload({"--uninstall", log.string(), "--dry-run", "--drive", "C:=" + hd}, 30);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("would keep    C:\\APP: cannot be renamed back to C:\\OLD"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 changes undone, 1 item kept or not undone"), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(hd) == bytes);
}

// tmux on a private server: the terminal build driven as a user drives it.
class terminal : public demo_images {
 protected:
  std::string sock;

  void SetUp() override {
    demo_images::SetUp();
    sock = "setload_images_" + std::to_string(getpid());
  }
  void TearDown() override {
    tmux("kill-server");
    demo_images::TearDown();
  }
  run_result tmux(const std::string& args) const { return sh("tmux -L " + sock + " -f /dev/null " + args); }
  std::string pane() const { return tmux("capture-pane -p -t t").out; }
  // Waits until the pane shows `text`; false after about 15 seconds.
  bool wait_for(const std::string& text) const {
    for (int i = 0; i < 75; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      usleep(200000);
    }
    return false;
  }
  // Waits for each text in turn ("" for none), then types its key ("" for
  // none).
  void steps(const std::vector<std::pair<std::string, std::string>>& list) const {
    for (const auto& [text, key] : list) {
      ASSERT_TRUE(text.empty() || wait_for(text)) << text << "\n" << pane();
      if (!key.empty()) tmux("send-keys -t t " + key);
    }
  }
  // The demo up to its request for disk 2: disk 1 is installed and
  // STARS.DAT, which continues on disk 2, half decoded.
  void up_to_disk2() const {
    steps({{"Welcome to the Starfield Viewer setup.", "Enter"},
           {"Please select the drive", "Enter"},
           {"Install Starfield Viewer in:", "Enter"},
           {"\"Starfield Viewer Disk 2\" in drive A:", ""}});
  }
  // Starts setload in the pane with the demo's drives, from a script that
  // keeps its process id in root/pid and shows its exit status.
  void start(const std::string& c) {
    std::string script = "sh -c 'echo $$ > " + (root / "pid").string() +
                         "; exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + std::string(SETLOAD_BIN);
    for (const std::string& a : drives(c)) script += " " + a;
    script += "'\necho EXIT=$?\nsleep 120\n";
    write_file(root / "run.sh", script);
    tool("tmux -L " + sock + " -f /dev/null new-session -d -s t -x 100 -y 30 'sh " +
         (root / "run.sh").string() + "'");
  }
};

TEST_F(terminal, installs_the_demo_from_images_and_f12_changes_them) {
  start(hd);
  // The status line names the image in the drive by its DISK.ID label.
  const std::string hint = "\u2014 F12 changes the disk";
  const std::string disk1 = "Drive A: \"Starfield Viewer Disk 1\" (1 of 2) " + hint;
  ASSERT_TRUE(wait_for(disk1)) << pane();
  ASSERT_NO_FATAL_FAILURE(up_to_disk2());
  ASSERT_NO_FATAL_FAILURE(steps({{"", "F12"},
                                 {"Drive A: \"Starfield Viewer Disk 2\" (2 of 2) " + hint, "Enter"},
                                 {"Starfield Viewer Disk 1", "F12"},
                                 {"Drive A: no disk " + hint, "F12"},
                                 {disk1, "Enter"},
                                 {"Starfield Viewer is installed in C:\\STARVIEW", "Enter"},
                                 {"EXIT=0", ""}}));
  expect_installed_on_hd();
}

TEST_F(terminal, a_run_killed_while_writing_to_a_hard_disk_image_leaves_it_byte_for_byte) {
  const std::string before = read_file(hd);
  start(hd);
  ASSERT_NO_FATAL_FAILURE(up_to_disk2());
  pid_t pid = static_cast<pid_t>(std::stol(read_file(root / "pid")));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(wait_for("EXIT=137")) << pane();
  EXPECT_TRUE(read_file(hd) == before) << "the image changed";
  for (auto& e : fs::directory_iterator(root))
    EXPECT_NE(e.path().filename().string().rfind(".setload", 0), 0u) << e.path();
}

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

// The label comes from a DISK.ID of any case, as the installer finds it.
TEST_F(images, setload_lib_labels_an_image_from_a_lower_case_disk_id) {
  write_file(root / "lower" / "disk.id", "Product\r\n1.0\r\nLower Disk\r\n");
  write_file(root / "lower" / "A.TXT", "a");
  run_result r = setload_lib({"image", "--size", "360K", "-o", root.string(), (root / "lower").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string image = (root / "lower.img").string();
  EXPECT_NE(sh("mdir -i '" + image + "' ::").out.find("is LOWER DISK"), std::string::npos)
      << sh("mdir -i '" + image + "' ::").out;
}

TEST_F(images, setload_lib_fails_clearly_and_writes_nothing_when_a_disk_does_not_fit) {
  write_file(root / "small" / "A.TXT", "fits");
  write_file(root / "big" / "DISK.ID", "Product\r\n1.0\r\nDisk 2\r\n");
  write_file(root / "big" / "BIG.BIN", std::string(170000, 'x'));
  run_result r = setload_lib(
      {"image", "--size", "160K", "-o", root.string(), (root / "small").string(), (root / "big").string()});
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
    std::string message;
  } rows[] = {
      {{"image", "--size", "1000K", (root / "small").string()}, 2, "not a floppy size: 1000K"},
      {{"image", (root / "small").string()}, 2, "no --size given"},
      {{"image", "--size", "720K"}, 2, "no disk folder given"},
      {{"image", "--size", "720K", (root / "missing").string()}, 1, "missing"},
      {{"image", "--size", "720K", "-o", (root / "none" / "out").string(), (root / "small").string()}, 1,
       "cannot create " + (root / "none" / "out").string() + ": no such folder"},
      {{"image", "--size", "720K", "-o", (root / "small" / "A.TXT").string(), (root / "small").string()}, 1,
       "A.TXT: not a folder"},
  };
  for (const row& x : rows) {
    r = setload_lib(x.args);
    EXPECT_EQ(r.status, x.status) << x.message;
    EXPECT_NE(r.err.find(x.message), std::string::npos) << r.err;
  }
  // A new output folder is made, as a user would expect.
  r = setload_lib({"image", "--size", "720K", "-o", (root / "new").string(), (root / "small").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_image_holds((root / "new" / "small.img").string(), root / "small");
  write_file(root / "badname" / "Long Name.txt", "x");
  r = setload_lib({"image", "--size", "720K", "-o", root.string(), (root / "badname").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Long Name.txt: not a DOS 8.3 name"), std::string::npos) << r.err;
}

// ---- hard disk images as emulators use them ----------------------------------------

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(demo_images, installs_onto_every_kind_of_hard_disk_image) {
  if (!have("sfdisk") || !have("qemu-img"))
    GTEST_SKIP() << "sfdisk (fdisk) or qemu-img (qemu-utils) is missing";
  // An MBR disk made by sfdisk and mkfs.fat: a FAT16 partition at 1 MiB and
  // a FAT32 one behind it.
  const std::string mbr =
      "truncate -s 100M raw.img && printf 'start=2048, size=32768, type=6\\nstart=34816, type=c\\n' | "
      "sfdisk -q raw.img && mkfs.fat --offset 2048 -F 16 raw.img 16384 >/dev/null && "
      "mkfs.fat --offset 34816 -F 32 -s 1 raw.img " +
      std::to_string((204800 - 34816) / 2) + " >/dev/null";
  struct row {
    const char* name;
    std::string make;   // shell commands in root that make `drive`
    std::string drive;  // the file given as C:, with its flags
    std::string raw;    // the raw disk that the peers check (converted back from a VHD)
    uint64_t offset;    // of the installed partition, in bytes
  } rows[] = {
      {"MBR by sfdisk and mkfs.fat, first FAT partition", mbr, "raw.img", "", 2048 * 512},
      {"MBR by sfdisk and mkfs.fat, FAT32 as part=2", mbr, "raw.img,part=2", "", 34816 * 512},
      {"FAT32 whole disk by mkfs.fat", "truncate -s 64M raw.img && mkfs.fat -F 32 raw.img >/dev/null",
       "raw.img", "", 0},
      {"fixed VHD by qemu-img", mbr + " && qemu-img convert -O vpc -o subformat=fixed raw.img hd.vhd",
       "hd.vhd", "back.img", 2048 * 512},
      {"dynamic VHD by qemu-img", mbr + " && qemu-img convert -O vpc -o subformat=dynamic raw.img hd.vhd",
       "hd.vhd,part=2", "back.img", 34816 * 512},
      {"hdimage 64M", "'" + std::string(SETLOAD_LIB_BIN) + "' hdimage --size 64M raw.img >/dev/null",
       "raw.img", "", 63 * 512},
      {"hdimage 64M FAT32 VHD",
       "'" + std::string(SETLOAD_LIB_BIN) + "' hdimage --size 64M --fat 32 hd.vhd >/dev/null", "hd.vhd",
       "back.img", 63 * 512},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const char* f : {"raw.img", "hd.vhd", "back.img"}) fs::remove(root / f);
    tool("cd '" + root.string() + "' && " + r.make);
    std::string file = (root / r.drive.substr(0, r.drive.find(','))).string();
    const bool dynamic = std::string(r.name).find("dynamic") != std::string::npos;
    uintmax_t size_before = fs::file_size(file);

    std::vector<std::string> args = {"--headless", "--keys-file", (DEMO / "keys.txt").string()};
    for (const std::string& a : drives((root / r.drive).string())) args.push_back(a);
    run_result run = run_setload(args);
    ASSERT_EQ(run.status, 0) << run.err;

    std::string raw = file;
    if (!r.raw.empty()) {
      run_result info = sh("qemu-img info -f vpc '" + file + "'");
      EXPECT_NE(info.out.find("file format: vpc"), std::string::npos) << info.out << info.err;
      if (dynamic) {
        // Still dynamic: the file grew by the blocks the run wrote, no more.
        EXPECT_EQ(read_file(file).substr(0, 8), "conectix");
        EXPECT_LT(fs::file_size(file), size_before + (8u << 20));
      } else {
        EXPECT_EQ(fs::file_size(file), size_before);
      }
      raw = (root / r.raw).string();
      tool("qemu-img convert -f vpc -O raw '" + file + "' '" + raw + "'");
    }
    std::string part = raw;
    if (r.offset) {
      part = (root / "part.img").string();
      tool("dd if='" + raw + "' of='" + part + "' bs=512 skip=" + std::to_string(r.offset / 512) +
           " conv=sparse status=none");
    }
    tool("fsck.fat -n '" + part + "'");
    std::string target = r.offset ? raw + "@@" + std::to_string(r.offset) : raw;
    fs::path out = root / "installed";
    remove_tree(out);
    fs::create_directories(out);
    tool("mcopy -s -m -n -i '" + target + "' ::STARVIEW '" + out.string() + "'");
    expect_demo_files(out / "STARVIEW");
    EXPECT_EQ(sh("mdir -b -i '" + target + "' ::").out, "::/STARVIEW/\n");
  }
}

TEST_F(images, hdimage_writes_disks_that_sfdisk_mtools_fsck_and_qemu_img_accept) {
  struct row {
    std::vector<std::string> args;
    const char* file;
    uint64_t bytes;    // of the disk
    const char* type;  // as sfdisk -d gives it
    const char* fat;   // as minfo gives it
  } rows[] = {
      {{"--size", "8M"}, "a.img", 16ull * 16 * 63 * 512, "type=4", "FAT16"},
      {{"--size", "64M"}, "b.img", 130ull * 16 * 63 * 512, "type=6", "FAT16"},
      {{"--size", "64M", "--fat", "32"}, "c.vhd", 130ull * 16 * 63 * 512, "type=b", "FAT32"},
      {{"--size", "600M"}, "d.img", 609ull * 32 * 63 * 512, "type=b", "FAT32"},
      {{"--size", "600M", "--fat", "16"}, "e.img", 609ull * 32 * 63 * 512, "type=6", "FAT16"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    std::string file = (root / r.file).string();
    std::vector<std::string> args = {"hdimage"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back(file);
    run_result run = setload_lib(args);
    ASSERT_EQ(run.status, 0) << run.err;
    bool vhd = std::string(r.file).find(".vhd") != std::string::npos;
    EXPECT_EQ(fs::file_size(file), r.bytes + (vhd ? 512 : 0));
    // Sparse: only the tables and the boot sector take blocks.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20);
    std::string raw = file;
    if (vhd && have("qemu-img")) {
      run_result info = sh("qemu-img info -f vpc '" + file + "'");
      EXPECT_NE(info.out.find("virtual size: 64 MiB (" + std::to_string(r.bytes) + " bytes)"),
                std::string::npos)
          << info.out << info.err;
      raw = (root / "back.img").string();
      tool("qemu-img convert -f vpc -O raw '" + file + "' '" + raw + "'");
    }
    if (have("sfdisk")) {
      std::string table = sh("sfdisk -d '" + raw + "'").out;
      EXPECT_NE(
          table.find("start=          63, size=" + std::string(r.bytes / 512 - 63 < 10000000 ? " " : "")),
          std::string::npos)
          << table;
      EXPECT_NE(table.find(std::string(r.type) + ", bootable"), std::string::npos) << table;
    }
    tool("dd if='" + raw + "' of='" + (root / "part.img").string() +
         "' bs=512 skip=63 conv=sparse status=none");
    tool("fsck.fat -n '" + (root / "part.img").string() + "'");
    std::string info = sh("minfo -i '" + raw + "@@32256' ::").out;
    EXPECT_NE(info.find(std::string("disk type=\"") + r.fat), std::string::npos) << info;
    EXPECT_NE(info.find("sectors per track: 63"), std::string::npos) << info;
    tool("mcopy -i '" + raw + "@@32256' '" + (DEMO / "disk1" / "README.TXT").string() + "' ::README.TXT");
    EXPECT_TRUE(sh("mtype -i '" + raw + "@@32256' ::README.TXT").out ==
                read_file(DEMO / "disk1" / "README.TXT"));
    fs::remove(root / "back.img");
  }

  struct bad {
    std::vector<std::string> args;
    int status;
    const char* message;
  } bad_rows[] = {
      {{"hdimage", "--size", "4M", (root / "x.img").string()}, 2, "size 4M: from 8M to 8032M"},
      {{"hdimage", "--size", "32M", "--fat", "32", (root / "x.img").string()}, 1, "too small for FAT32"},
      {{"hdimage", "--size", "2100M", "--fat", "16", (root / "x.img").string()}, 1, "too large for FAT16"},
      {{"hdimage", "--size", "64M", "--fat", "12", (root / "x.img").string()}, 2, "--fat takes 16 or 32"},
      {{"hdimage", (root / "x.img").string()}, 2, "no --size given"},
      {{"hdimage", "--size", "64M", (root / "a.img").string()}, 1, "a.img exists"},
  };
  for (const bad& b : bad_rows) {
    run_result run = setload_lib(b.args);
    EXPECT_EQ(run.status, b.status) << b.message;
    EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(root / "x.img"));
  for (auto& e : fs::directory_iterator(root))
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
