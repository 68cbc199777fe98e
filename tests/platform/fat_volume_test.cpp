// FAT image volumes against the peer tools: images made by mformat and
// mkfs.fat read here, images written here read and checked by mtools and
// fsck.fat, and the private-copy rules (nothing reaches the image before
// end_run(true), untouched sectors stay as they were).
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "fat_fixture.h"
#include "platform/drives.h"

namespace {

// The number after `key` in `text` ("cluster size: 4 sectors" -> 4).
uint64_t number_after(const std::string& text, const std::string& key) {
  // The first match of the key wins. strtoull skips blanks before the digits and stops at the
  // first other character, so a unit after the number does no harm. A key that is missing gives 0,
  // which turns a product built from it into 0.
  size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
}

// Total clusters fsck.fat counts ("img: 3 files, 2/2847 clusters").
uint64_t fsck_clusters(const std::string& out) {
  // The search runs from the end because an image path printed earlier in the output has slashes
  // of its own. In "2/2847 clusters" the last slash stands before the total, so the result is
  // 2847, not the 2 clusters in use.
  size_t slash = out.rfind('/');
  return slash == std::string::npos ? 0 : std::strtoull(out.c_str() + slash + 1, nullptr, 10);
}

// Each floppy format is made once by mformat and once by mkfs.fat. The contents, label, date and
// space that the volume reports are then compared with what the peer tools say of the same image.
TEST_F(fat_test, reads_every_floppy_size_made_by_mformat_and_mkfs_fat) {
  write_file(tmp / "data.txt", pattern(5000));
  // DOS stores seconds halved, so the even 56 survives the round trip, while an odd second could
  // not.
  tool("touch -d '1994-03-15 12:34:56' '" + path("data.txt") + "'");
  struct stat host {};
  ASSERT_EQ(::stat(path("data.txt").c_str(), &host), 0);
  uint16_t want_date, want_time;
  // The expected date and time come from the host file's own mtime, so the time zone the test runs
  // in is already taken into account.
  dos_time_from_host(host.st_mtime, &want_date, &want_time);

  // The sizes come from the program's own table, so a format added there is tested here without a
  // change.
  for (const fat_floppy& format : fat_floppy_formats()) {
    unsigned kb = format.kilobytes;
    // The loop variable is a std::string, not a char pointer: the comparison with "mformat" below
    // and the concatenations depend on it.
    for (const std::string maker : {"mformat", "mkfs.fat"}) {
      SCOPED_TRACE(maker + " " + std::to_string(kb) + "K");
      std::string img = path(maker + std::to_string(kb) + ".img");
      if (maker == "mformat")
        tool("mformat -i '" + img + "' -C -f " + std::to_string(kb) + " -v DISK" + std::to_string(kb) +
             " ::");
      else
        tool("mkfs.fat -C -n DISK" + std::to_string(kb) + " '" + img + "' " + std::to_string(kb) +
             " >/dev/null");
      // The -m of mcopy keeps the file's modification time. Without it the entry would carry the
      // time of the copy, and the date and time checks below would fail.
      tool("mmd -i '" + img + "' ::SUB && mcopy -m -i '" + img + "' '" + path("data.txt") +
           "' ::SUB/DATA.TXT");

      auto v = open_image(img);
      ASSERT_TRUE(v);
      std::string label;
      ASSERT_TRUE(v->label(&label));
      EXPECT_EQ(label, "DISK" + std::to_string(kb));
      EXPECT_TRUE(same(read_vol(*v, "SUB\\DATA.TXT"), pattern(5000)));
      vol_stat st;
      ASSERT_EQ(v->stat("SUB\\DATA.TXT", &st), DOS_OK);
      EXPECT_EQ(st.size, 5000u);
      EXPECT_EQ(st.date, want_date);
      EXPECT_EQ(st.time, want_time);
      ASSERT_EQ(v->stat("SUB", &st), DOS_OK);
      EXPECT_EQ(st.attr & DOS_A_DIR, DOS_A_DIR);

      // Free space is compared with mdir. The total is worked out from two tools: bytes per sector
      // times sectors per cluster from minfo, times the cluster count from fsck.fat. A 1.44M disk
      // with 2847 clusters of one 512-byte sector gives 1457664 bytes.
      uint64_t total = 0, free_bytes = 0;
      ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
      EXPECT_EQ(free_bytes, mdir_free(img));
      std::string info = sh("minfo -i '" + img + "' ::").out;
      uint64_t cluster = number_after(info, "sector size: ") * number_after(info, "cluster size: ");
      EXPECT_EQ(total, fsck_clusters(sh("fsck.fat -n '" + img + "'").out) * cluster);
    }
  }
}

TEST_F(fat_test, old_floppies_without_a_parameter_block_are_known_by_their_size) {
  // One image per size has its parameter block wiped after mtools has filled it, so the layout has
  // to be found from the image size and the media byte at the start of the FAT.
  for (unsigned kb : {160u, 180u, 320u, 360u}) {
    SCOPED_TRACE(kb);
    std::string img = path("old" + std::to_string(kb) + ".img");
    tool("mformat -i '" + img + "' -C -f " + std::to_string(kb) + " ::");
    write_file(tmp / "f.txt", pattern(3000, kb));
    tool("mcopy -i '" + img + "' '" + path("f.txt") + "' ::F.TXT");
    // Taken while the parameter block is still there, so it is the peer's count for the intact
    // disk, to be matched by the volume after the wipe.
    uint64_t free_before = mdir_free(img);
    // DOS 1 left bytes 3-61 of the boot sector to the loader.
    std::string bytes = read_file(img);
    // The end iterator is exclusive: offsets 3 to 61 are overwritten, while the jump in bytes 0 to
    // 2 and everything from byte 62 on stay.
    std::fill(bytes.begin() + 3, bytes.begin() + 62, '\xF6');
    write_file(img, bytes);

    auto v = open_image(img);
    ASSERT_TRUE(v);
    EXPECT_TRUE(same(read_vol(*v, "F.TXT"), pattern(3000, kb)));
    uint64_t total, free_bytes;
    ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
    EXPECT_EQ(free_bytes, free_before);

    // Another size's media byte: not this old floppy.
    bytes[512] = '\xF9';
    // Byte 512 is the first byte of the FAT, right after the single boot sector. With a media byte
    // that does not fit the size, the open still returns a volume, but one with a problem text.
    write_file(img, bytes);
    std::string error, problem;
    ASSERT_TRUE(volume_fat_open(img, false, &error, &problem));
    EXPECT_NE(problem, "");
  }
  // Disks of 720K and more always had a parameter block.
  std::string img = path("new720.img");
  // The same wipe on a 720K image must not be made up for by guessing from the size: the volume
  // opens with a problem instead.
  tool("mformat -i '" + img + "' -C -f 720 ::");
  std::string bytes = read_file(img);
  std::fill(bytes.begin() + 3, bytes.begin() + 62, '\xF6');
  write_file(img, bytes);
  std::string error, problem;
  ASSERT_TRUE(volume_fat_open(img, false, &error, &problem));
  EXPECT_NE(problem, "");
}

TEST_F(fat_test, hard_disk_images_with_and_without_a_partition_table) {
  struct row {
    const char* name;
    const char* fat;  // -F of mkfs.fat
    unsigned megabytes;
    bool partitioned;
  } rows[] = {
      {"fat16 whole disk", "16", 10, false},
      {"fat12 whole disk", "12", 4, false},
      {"fat16 first partition", "16", 10, true},
      {"fat12 first partition", "12", 4, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string img = path("hd.img");
    // The rows share one file name. Without the removal, truncate would keep the old contents, and
    // the file system of the row before could still be found in the image.
    fs::remove(img);
    std::string target = img;
    // truncate only sets the length, so the image starts as one large hole. The block count at the
    // end of the loop depends on that.
    tool("truncate -s " + std::to_string(r.megabytes) + "M '" + img + "'");
    if (r.partitioned) {
      // A partition table with a non-DOS partition first, then the DOS one at
      // sector 63.
      std::string bytes = read_file(img);
      // Fills one 16-byte slot of the partition table at offset 446: the type in byte 4, the first
      // sector in bytes 8 to 11 and the sector count in bytes 12 to 15, low byte first. A start of
      // 63 is stored as 3F 00 00 00.
      auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
        char* p = bytes.data() + 446 + 16 * i;
        p[4] = static_cast<char>(type);
        for (int b = 0; b < 4; ++b) {
          p[8 + b] = static_cast<char>(start >> (8 * b));
          p[12 + b] = static_cast<char>(count >> (8 * b));
        }
      };
      // A megabyte is 2048 sectors of 512 bytes. For 10M this partition covers sectors 20380 to
      // 20429 and the DOS one sectors 63 to 20342, so the two do not overlap. Standing in slot 0,
      // it makes a reader that just takes the first entry fail.
      entry(0, 0x83, 2048 * r.megabytes - 100, 50);
      // Type 6 is used for the FAT12 row as well, so the width of the FAT entries has to come from
      // the file system and not from the partition type.
      entry(1, 0x06, 63, 2048 * r.megabytes - 200);
      bytes[510] = '\x55';
      bytes[511] = '\xAA';
      // The table has to be written before mkfs.fat runs: this call stores the whole image from
      // memory and would wipe out a file system made earlier.
      write_file(img, bytes);
      // The offset is given in sectors but the size in 1024-byte blocks, hence the division by 2:
      // for 10M, 20280 sectors are 10140 blocks.
      tool("mkfs.fat --offset 63 -F " + std::string(r.fat) + " '" + img + "' " +
           std::to_string((2048 * r.megabytes - 200) / 2) + " >/dev/null");
      // The @@ suffix tells mtools the byte offset of the file system within the image: 63 sectors
      // of 512 bytes are 32256.
      target = img + "@@32256";
    } else {
      tool("mkfs.fat -F " + std::string(r.fat) + " '" + img + "' >/dev/null");
    }
    write_file(tmp / "in.bin", pattern(70000));
    tool("mcopy -i '" + target + "' '" + path("in.bin") + "' ::IN.BIN");
    // Measured after IN.BIN has been copied in, so the blocks it takes belong to the baseline and
    // only the run's own writes count as growth.
    struct stat before {};
    ASSERT_EQ(::stat(img.c_str(), &before), 0);

    {
      // The inner block destroys the volume after end_run(true), so the tools below look at a
      // finished image.
      auto v = open_image(img);
      ASSERT_TRUE(v);
      EXPECT_TRUE(same(read_vol(*v, "IN.BIN"), pattern(70000)));
      ASSERT_EQ(v->mkdir("APP"), DOS_OK);
      ASSERT_EQ(write_vol(*v, "APP\\OUT.BIN", pattern(123456, 7)), DOS_OK);
      v->end_run(true);
    }
    EXPECT_TRUE(same(mread(target, "APP/OUT.BIN"), pattern(123456, 7)));
    EXPECT_TRUE(same(mread(target, "IN.BIN"), pattern(70000)));
    // In a partitioned image the file system starts at sector 63 and not at the start of the file,
    // so only the whole-disk rows go through this check.
    if (!r.partitioned) fsck_clean(img);
    // A sparse image stays sparse: only what the run wrote takes new blocks.
    struct stat after {};
    ASSERT_EQ(::stat(img.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    // st_blocks counts units of 512 bytes. The limit allows the size of OUT.BIN plus 64K for the
    // FATs, the directories and the host's rounding to its own block size. An image written out in
    // full would exceed it.
    EXPECT_LE(after.st_blocks * 512, before.st_blocks * 512 + 123456 + 64 * 1024);
  }
}

TEST_F(fat_test, images_that_hold_no_usable_file_system_fail_every_call) {
  struct row {
    const char* name;
    std::string command;  // makes tmp/bad.img
    const char* problem;  // what the problem says
  } rows[] = {
      {"a FAT32 block whose FAT is empty",
       "truncate -s 40M bad.img && mkfs.fat -F 32 bad.img >/dev/null && printf '\\0\\0\\0\\0' | dd of=bad.img bs=1 seek=36 conv=notrunc 2>/dev/null",
       "no valid FAT32 parameter block"},
      {"zeros of a floppy's size but no FAT", "truncate -s 1440K bad.img", "no valid BIOS parameter block"},
      {"text", "echo 'not a disk' > bad.img", "too small"},
  };
  // Each of these images still opens: the result is a volume, the reason goes into the problem
  // text, and the calls on it return a general failure. Only an image that cannot be opened at all
  // gives a null pointer and an error, as the end of the test shows.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(tmp / "bad.img");
    // The commands name bad.img without a path, so they have to run inside the test's own
    // directory.
    tool("cd '" + tmp.string() + "' && " + r.command);
    std::string error, problem;
    auto v = volume_fat_open(path("bad.img"), false, &error, &problem);
    ASSERT_TRUE(v) << error;
    EXPECT_NE(problem.find(r.problem), std::string::npos) << problem;
    vol_stat st;
    std::vector<vol_entry> list;
    std::unique_ptr<vol_file> f;
    uint64_t total, free_bytes;
    std::string label;
    EXPECT_EQ(v->stat("A.TXT", &st), DOS_E_GENERAL_FAILURE);
    EXPECT_EQ(v->list("", &list), DOS_E_GENERAL_FAILURE);
    EXPECT_EQ(v->create("A.TXT", 0, 0, &f), DOS_E_GENERAL_FAILURE);
    EXPECT_EQ(v->space(&total, &free_bytes), DOS_E_GENERAL_FAILURE);
    // label() reports by bool and not by a DOS error code, so false is its form of the same
    // failure.
    EXPECT_FALSE(v->label(&label));
  }
  std::string error;
  // The problem argument is left out here. A missing file is an error of the open itself, and its
  // text has to name the image.
  EXPECT_FALSE(volume_fat_open(path("missing.img"), false, &error));
  EXPECT_NE(error.find("missing.img"), std::string::npos);
}

// Unlike an image without a usable file system, one that is cut short gives no volume at all. The
// message states both lengths in bytes: 1000K is 1024000 and 1440K is 1474560, so the shortfall
// can be read from it.
TEST_F(fat_test, an_image_shorter_than_its_file_system_is_refused_naming_the_disk_and_the_shortfall) {
  struct row {
    const char* name;
    std::string command;  // makes tmp/bad.img
    const char* error;    // what the refusal says after the image's name
  } rows[] = {
      {"shorter than its file system", "mformat -i bad.img -C -f 1440 :: && truncate -s 1000K bad.img",
       "shorter than its file system: it holds 1024000 bytes of the 1474560 of its file system (a 1.44M diskette)"},
      // Cut to the size of an old floppy whose FAT starts with a media byte:
      // still the 720K disk its parameter block describes, not a 360K one.
      {"a 720K diskette cut to 360K", "mformat -i bad.img -C -f 720 :: && truncate -s 360K bad.img",
       "shorter than its file system: it holds 368640 bytes of the 737280 of its file system (a 720K diskette)"},
      {"a hard disk cut short",
       "truncate -s 10M bad.img && mkfs.fat -F 16 bad.img >/dev/null && truncate -s 6M bad.img",
       "shorter than its file system: it holds 6291456 bytes of the 10485760 of its file system (a 10M disk)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(tmp / "bad.img");
    tool("cd '" + tmp.string() + "' && " + r.command);
    // Kept to prove that the refused open did not alter, extend or repair the image.
    std::string before = read_file(tmp / "bad.img");
    std::string error, problem;
    EXPECT_FALSE(volume_fat_open(path("bad.img"), false, &error, &problem));
    // The expected text is the image's full path, a fixed phrase and then the row's text, so both
    // the name and the two byte counts are checked.
    EXPECT_NE(error.find(path("bad.img") + ": the image is " + r.error), std::string::npos) << error;
    EXPECT_TRUE(read_file(tmp / "bad.img") == before);
  }
}

// ---- writing --------------------------------------------------------------------------------

TEST_F(fat_test, files_written_here_read_back_with_mtools_byte_for_byte_and_with_their_dates) {
  std::string img = path("w.img");
  tool("mformat -i '" + img + "' -C -f 720 ::");  // 1024-byte clusters
  // The sizes lie around the 1024-byte cluster: 0 needs no cluster, 1023 and 1024 need one, 1025
  // needs two and 70001 needs 69.
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, 4096, 70001};
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->mkdir("DIR"), DOS_OK);
    ASSERT_EQ(v->mkdir("DIR\\SUB"), DOS_OK);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::string p = "DIR\\SUB\\F" + std::to_string(i) + ".BIN";
      std::unique_ptr<vol_file> f;
      ASSERT_EQ(v->create(p, 0, 0, &f), DOS_OK);
      // The index goes into the pattern, and the same index is used when the files are compared
      // below. For size 0 the loop does not run, so that file is created and closed without a
      // single write.
      std::string data = pattern(sizes[i], static_cast<unsigned>(i));
      // Written in uneven pieces.
      for (size_t at = 0; at < data.size(); at += 777) {
        // 777 does not divide 1024, so writes start and end in the middle of clusters and cross
        // their borders: the second piece covers bytes 777 to 1553. The last piece is shorter, 248
        // bytes for the file of 1025.
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(777, data.size() - at)), written;
        ASSERT_EQ(f->write(data.data() + at, n, &written), DOS_OK);
        ASSERT_EQ(written, n);
      }
      // The date packs the years since 1980, the month and the day: 14 << 9 | 3 << 5 | 15 is
      // 0x1C6F. The time holds half the seconds, so 28 stands for 56. It is set after the last
      // write, and the close must keep it.
      ASSERT_EQ(f->set_time(0x1C6F /* 1994-03-15 */, static_cast<uint16_t>(12 << 11 | 34 << 5 | 28)), DOS_OK);
      ASSERT_EQ(f->close(), DOS_OK);
    }
    v->end_run(true);
  }
  fsck_clean(img);
  // The directory out does not exist yet, so the copied DIR takes that name and its files land in
  // out/SUB. The -m carries the dates over to the host files.
  tool("mcopy -m -s -i '" + img + "' ::DIR '" + path("out") + "'");
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::string name = "F";
    name += std::to_string(i) + ".BIN";
    fs::path got = tmp / "out" / "SUB" / name;
    EXPECT_TRUE(same(read_file(got), pattern(sizes[i], static_cast<unsigned>(i))));
    struct stat st {};
    ASSERT_EQ(::stat(got.c_str(), &st), 0);
    struct tm t {};
    // DOS times carry no zone, so the host file is compared in local time.
    localtime_r(&st.st_mtime, &t);
    EXPECT_EQ((std::vector<int>{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}),
              (std::vector<int>{1994, 3, 15, 12, 34, 56}));
  }
}

TEST_F(fat_test, seeks_overwrites_and_truncation_keep_the_file_system_sound) {
  std::string img = blank_floppy("t.img", 720);
  // A plain string follows each change made to T.BIN. It is compared with the file once through
  // the volume and once through mtools.
  std::string expect;
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    std::unique_ptr<vol_file> f;
    ASSERT_EQ(v->create("T.BIN", 0, 0, &f), DOS_OK);
    uint32_t n;
    std::string a = pattern(5000, 1), b = pattern(1500, 2);
    ASSERT_EQ(f->write(a.data(), 5000, &n), DOS_OK);
    ASSERT_EQ(f->seek(1000), DOS_OK);
    ASSERT_EQ(f->write(b.data(), 1500, &n), DOS_OK);  // inside the file
    // The overwrite replaces bytes 1000 to 2499 and leaves the length at 5000, so the tail of the
    // first pattern goes on at 2500.
    expect = a.substr(0, 1000) + b + a.substr(2500);
    ASSERT_EQ(f->seek(9000), DOS_OK);  // past the end: the gap reads as zeros
    ASSERT_EQ(f->write("END", 3, &n), DOS_OK);
    // The file ended at 5000 and the write starts at 9000, so 4000 zero bytes lie between them and
    // the new size is 9003.
    expect += std::string(4000, '\0') + "END";
    ASSERT_EQ(f->size(), 9003u);
    ASSERT_EQ(f->seek(3000), DOS_OK);
    char buf[10];
    ASSERT_EQ(f->read(buf, 10, &n), DOS_OK);
    EXPECT_EQ(std::string(buf, n), expect.substr(3000, 10));
    ASSERT_EQ(f->seek(6000), DOS_OK);
    // truncate() takes no length: it cuts at the current position. 6000 lies inside the gap, so
    // 1000 of its zeros remain after the 5000 bytes of data.
    ASSERT_EQ(f->truncate(), DOS_OK);
    expect.resize(6000);
    ASSERT_EQ(f->close(), DOS_OK);
    // Truncated to nothing, then grown again by truncating past the end.
    ASSERT_EQ(v->open("T.BIN", DOS_O_RDWR, &f), DOS_OK);
    ASSERT_EQ(f->seek(2000), DOS_OK);
    ASSERT_EQ(f->truncate(), DOS_OK);
    ASSERT_EQ(f->close(), DOS_OK);
    expect.resize(2000);
    // A file that has no data yet: the seek to 3000 and the truncate have to give it space from
    // nothing, and that space has to read as zeros.
    ASSERT_EQ(write_vol(*v, "EMPTY.BIN", ""), DOS_OK);
    ASSERT_EQ(v->open("EMPTY.BIN", DOS_O_RDWR, &f), DOS_OK);
    ASSERT_EQ(f->seek(3000), DOS_OK);
    ASSERT_EQ(f->truncate(), DOS_OK);
    ASSERT_EQ(f->close(), DOS_OK);
    // Read before end_run, so this checks the view inside the run. The mread calls below check
    // what reached the image.
    EXPECT_TRUE(same(read_vol(*v, "T.BIN"), expect));
    v->end_run(true);
  }
  fsck_clean(img);
  EXPECT_TRUE(same(mread(img, "T.BIN"), expect));
  EXPECT_EQ(mread(img, "EMPTY.BIN"), std::string(3000, '\0'));
}

TEST_F(fat_test, directories_grow_past_a_cluster_and_the_root_directory_fills) {
  std::string img = blank_floppy("d.img", 1440, "FULL");
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->mkdir("MANY"), DOS_OK);
    // With the two dot entries the directory holds 102 entries, which at 16 to a cluster takes 7
    // clusters, so it has to grow several times.
    for (int i = 0; i < 100; ++i)  // 16 entries per 512-byte cluster
      ASSERT_EQ(write_vol(*v, "MANY\\F" + std::to_string(i) + ".TXT", std::to_string(i)), DOS_OK) << i;
    // 224 root entries: the label and MANY take two.
    for (int i = 0; i < 222; ++i) ASSERT_EQ(write_vol(*v, "R" + std::to_string(i), "r"), DOS_OK) << i;
    // The disk still has free clusters here. What has run out is the fixed-size root directory,
    // which cannot grow as MANY did, and both a file and a directory are refused for it.
    EXPECT_EQ(write_vol(*v, "ONEMORE", "r"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(v->mkdir("ONEMORE"), DOS_E_ACCESS_DENIED);
    std::vector<vol_entry> list;
    ASSERT_EQ(v->list("MANY", &list), DOS_OK);
    ASSERT_EQ(list.size(), 100u);
    // The order is that of the text and not of the numbers: F9.TXT comes before F90.TXT, because
    // the dot sorts before the digits.
    EXPECT_EQ(list.front().name, "F0.TXT");  // name order
    EXPECT_EQ(list.back().name, "F99.TXT");
    v->end_run(true);
  }
  fsck_clean(img);
  EXPECT_EQ(mread(img, "MANY/F57.TXT"), "57");
  EXPECT_EQ(sh("mdir -b -i '" + img + "' ::MANY").out.size() > 0, true);
}

// Lookups and free slots of a directory come from an index that each write
// keeps current: a long sequence of creates, deletes, renames and rmdirs in
// one directory (growing over many clusters, reusing freed slots) must find
// exactly the names a plain model holds, and leave a sound disk.
TEST_F(fat_test, a_directory_of_many_entries_finds_exactly_its_names_through_every_change) {
  std::string img = blank_floppy("many.img", 1440, "MANY");
  std::map<std::string, std::string> model;  // name in D -> contents
  auto name = [](int i) {
    std::string n = "F";
    n += std::to_string(i);
    return n + ".TXT";
  };
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->mkdir("D"), DOS_OK);
    // Compares the volume with the model in both directions: each number below the limit is looked
    // up, and the listing must hold no other file. The callers pass a limit above the highest
    // number in use, so names that never existed are asked for too.
    auto check = [&](int upto) {
      vol_stat st;
      for (int i = 0; i < upto; ++i) {
        // count() is used because indexing the map would insert the missing name and so change the
        // model being checked.
        bool there = model.count(name(i)) > 0;
        EXPECT_EQ(v->stat("D\\" + name(i), &st), there ? DOS_OK : DOS_E_FILE_NOT_FOUND) << name(i);
        // Contents are read for every 37th number only. One of them is 111, which after the
        // renames must hold "109", the text of the file it was renamed from.
        if (there && i % 37 == 0) {
          EXPECT_EQ(read_vol(*v, "D\\" + name(i)), model[name(i)]) << name(i);
        }
      }
      std::vector<vol_entry> list;
      ASSERT_EQ(v->list("D", &list), DOS_OK);
      std::vector<std::string> got, want;
      for (auto& e : list)
        if (!(e.st.attr & DOS_A_DIR)) got.push_back(e.name);
      // The map already yields its names in sorted order, so only the names from the volume need a
      // sort before the comparison.
      for (auto& [n, data] : model) want.push_back(n);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
    };
    // 600 files and the two dot entries take 602 slots, which is 38 clusters of 16 entries.
    for (int i = 0; i < 600; ++i) {
      ASSERT_EQ(write_vol(*v, "D\\" + name(i), std::to_string(i)), DOS_OK) << i;
      model[name(i)] = std::to_string(i);
    }
    check(700);
    // Frees 200 slots spread over the whole directory, so the later creates have gaps to find in
    // nearly all its clusters.
    for (int i = 0; i < 600; i += 3) {
      ASSERT_EQ(v->remove("D\\" + name(i)), DOS_OK) << i;
      model.erase(name(i));
    }
    // The sources 1, 10, 19 and so on are not multiples of 3 and so still exist. Their targets 3,
    // 12, 21 are multiples of 3 and were deleted above, so no rename meets an existing name.
    for (int i = 1; i < 600; i += 9) {  // renamed in place onto names deleted above
      ASSERT_EQ(v->rename("D\\" + name(i), "D\\" + name(i + 2)), DOS_OK) << i;
      model[name(i + 2)] = model[name(i)];
      model.erase(name(i));
    }
    // The subdirectory takes a slot among the files and gives it back further down, so the removal
    // of a directory entry is tested in the same crowded directory.
    ASSERT_EQ(v->mkdir("D\\SUB"), DOS_OK);
    for (int i = 600; i < 800; ++i) {  // into the freed slots first, then past the end
      ASSERT_EQ(write_vol(*v, "D\\" + name(i), "new " + std::to_string(i)), DOS_OK) << i;
      model[name(i)] = "new " + std::to_string(i);
    }
    // 5 was neither deleted nor renamed above, so this create meets an existing file and must not
    // leave a second entry of the same name.
    ASSERT_EQ(write_vol(*v, "D\\" + name(5), "again"), DOS_OK);  // replaces in place
    model[name(5)] = "again";
    ASSERT_EQ(v->rmdir("D\\SUB"), DOS_OK);
    check(820);
    v->end_run(true);
  }
  fsck_clean(img);
  EXPECT_EQ(mread(img, "D/" + name(799)), "new 799");
  // Opened afresh, so the directory is read from the image and not from anything the first volume
  // held in memory.
  auto v = open_image(img);
  ASSERT_TRUE(v);
  std::vector<vol_entry> list;
  ASSERT_EQ(v->list("D", &list), DOS_OK);
  // Directories are not filtered out here, so the dot entries must not be listed and SUB must be
  // gone. 600 files made, 200 deleted and 200 added leave 600.
  EXPECT_EQ(list.size(), model.size());
}

TEST_F(fat_test, a_full_disk_gives_a_short_write_and_stays_sound) {
  std::string img = blank_floppy("full.img", 160);
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    uint64_t total, free_bytes;
    ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
    // 160K is 320 sectors. One boot sector, two FATs of one sector each and four sectors of root
    // directory leave 313 for data.
    EXPECT_EQ(total, 313u * 512);
    uint32_t written = 0;
    // A full disk is not an error code here: the write returns DOS_OK and the count tells how much
    // fitted, 160256 of the 200000 bytes asked for.
    ASSERT_EQ(write_vol(*v, "BIG.BIN", pattern(200000), 0, &written), DOS_OK);
    EXPECT_EQ(written, free_bytes);
    ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
    EXPECT_EQ(free_bytes, 0u);
    // The root directory still has free entries, but a new directory needs a cluster of its own
    // and none is left.
    EXPECT_EQ(v->mkdir("NOROOM"), DOS_E_ACCESS_DENIED);
    v->end_run(true);
  }
  fsck_clean(img);
  // What was written has to be the start of the data without a gap, up to the last free cluster.
  EXPECT_TRUE(same(mread(img, "BIG.BIN"), pattern(200000).substr(0, 313 * 512)));
  EXPECT_EQ(mdir_free(img), 0u);
}

TEST_F(fat_test, renames_deletes_and_attributes_seen_by_mtools) {
  std::string img = path("r.img");
  tool("mformat -i '" + img + "' -C -f 1440 ::");
  write_file(tmp / "x", "long named");
  // mtools stores these names as long-name entries in front of a short 8.3 one. The volume shows
  // the short form, which is why the calls below use names with ~1.
  tool("mcopy -i '" + img + "' '" + path("x") + "' '::A Long File Name.txt'");
  tool("mcopy -i '" + img + "' '" + path("x") + "' '::Another Long Name.txt'");
  tool("mcopy -i '" + img + "' '" + path("x") + "' ::KEEP.TXT");
  tool("mmd -i '" + img + "' ::SUB ::SUB2");
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    std::vector<vol_entry> list;
    ASSERT_EQ(v->list("", &list), DOS_OK);
    std::vector<std::string> names;
    for (auto& e : list) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ALONGF~1.TXT", "ANOTHE~1.TXT", "KEEP.TXT", "SUB", "SUB2"}));
    ASSERT_EQ(v->rename("ALONGF~1.TXT", "SHORT.TXT"), DOS_OK);
    ASSERT_EQ(v->remove("ANOTHE~1.TXT"), DOS_OK);
    // A rename may move a file to another directory. For a directory only the name may change, as
    // the refused move of SUB shows.
    ASSERT_EQ(v->rename("KEEP.TXT", "SUB\\MOVED.TXT"), DOS_OK);
    ASSERT_EQ(v->rename("SUB2", "RENAMED"), DOS_OK);
    EXPECT_EQ(v->rename("SUB", "RENAMED\\SUB"), DOS_E_ACCESS_DENIED);  // a directory keeps its parent
    // The target already exists, and a rename must not replace it.
    EXPECT_EQ(v->rename("SHORT.TXT", "SUB\\MOVED.TXT"), DOS_E_ACCESS_DENIED);
    // A missing file and a missing directory in the target path are told apart by their error
    // codes.
    EXPECT_EQ(v->rename("NONE.TXT", "X.TXT"), DOS_E_FILE_NOT_FOUND);
    EXPECT_EQ(v->rename("SHORT.TXT", "NODIR\\X.TXT"), DOS_E_PATH_NOT_FOUND);
    ASSERT_EQ(v->set_attr("SHORT.TXT", DOS_A_RDONLY | DOS_A_HIDDEN), DOS_OK);
    ASSERT_EQ(v->set_attr("RENAMED", DOS_A_HIDDEN), DOS_OK);
    vol_stat st;
    ASSERT_EQ(v->stat("RENAMED", &st), DOS_OK);
    // Only DOS_A_HIDDEN was passed, so the directory bit has to survive a change of attributes.
    EXPECT_EQ(st.attr, DOS_A_DIR | DOS_A_HIDDEN);
    std::unique_ptr<vol_file> f;
    // SHORT.TXT has been read-only since the set_attr above, and opening for writing, deleting and
    // creating over it all have to respect that.
    EXPECT_EQ(v->open("SHORT.TXT", DOS_O_WRITE, &f), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(v->remove("SHORT.TXT"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(v->create("SHORT.TXT", 0, 0, &f), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(v->rmdir("SUB"), DOS_E_ACCESS_DENIED);  // not empty
    // The wrong kind of entry gives a different code each way: rmdir on a file is a path not
    // found, while remove on a directory is an access denied.
    EXPECT_EQ(v->rmdir("SHORT.TXT"), DOS_E_PATH_NOT_FOUND);
    EXPECT_EQ(v->remove("SUB"), DOS_E_ACCESS_DENIED);
    ASSERT_EQ(v->mkdir("GONE"), DOS_OK);
    ASSERT_EQ(v->rmdir("GONE"), DOS_OK);
    EXPECT_EQ(v->stat("GONE", &st), DOS_E_FILE_NOT_FOUND);
    EXPECT_EQ(v->stat("NODIR\\X", &st), DOS_E_PATH_NOT_FOUND);
    // A file in the middle of a path counts as a missing directory, not as a missing file.
    EXPECT_EQ(v->stat("SHORT.TXT\\X", &st), DOS_E_PATH_NOT_FOUND);
    v->end_run(true);
  }
  fsck_clean(img);
  // The long names went with their entries.
  std::string dir = sh("mdir -a -i '" + img + "' ::").out;
  // Long-name entries left behind by the rename or the delete would still show up in this listing.
  // The -a is there because SHORT.TXT and RENAMED are hidden by now.
  EXPECT_EQ(dir.find("Long"), std::string::npos) << dir;
  EXPECT_NE(dir.find("SHORT"), std::string::npos) << dir;
  EXPECT_NE(dir.find("RENAMED"), std::string::npos) << dir;
  EXPECT_EQ(mread(img, "SUB/MOVED.TXT"), "long named");
  std::string attrs = sh("mattrib -i '" + img + "' ::SHORT.TXT").out;
  EXPECT_NE(attrs.find('R'), std::string::npos) << attrs;
  EXPECT_NE(attrs.find('H'), std::string::npos) << attrs;
}

TEST_F(fat_test, names_and_labels_written_by_mtools) {
  std::string img = path("n.img");
  tool("mformat -i '" + img + "' -C -f 1440 -v 'MY DISK' ::");
  write_file(tmp / "x", "x");
  // A lower-case name (stored with the case bits) and a name with a long form.
  tool("mcopy -i '" + img + "' '" + path("x") + "' ::readme.txt");
  tool("mcopy -i '" + img + "' '" + path("x") + "' ::Readme.Doc");
  auto v = open_image(img);
  ASSERT_TRUE(v);
  std::string label;
  ASSERT_TRUE(v->label(&label));
  // The label field is 11 characters wide and padded with blanks. The blank inside the name stays
  // and the padding goes.
  EXPECT_EQ(label, "MY DISK");
  vol_stat st;
  EXPECT_EQ(v->stat("README.TXT", &st), DOS_OK);
  EXPECT_EQ(v->stat("README.DOC", &st), DOS_OK);
  EXPECT_EQ(v->stat("readme.txt", &st), DOS_OK);  // lookups ignore case
  std::vector<vol_entry> list;
  ASSERT_EQ(v->list("", &list), DOS_OK);
  EXPECT_EQ(list.size(), 2u);  // the label is not a file
  // The label is stored as an entry in the root directory, so a lookup has to pass over it just as
  // the listing does.
  EXPECT_EQ(v->stat("MY DISK", &st), DOS_E_FILE_NOT_FOUND);
}

TEST_F(fat_test, floppies_formatted_here_are_what_mtools_and_fsck_expect) {
  for (const fat_floppy& format : fat_floppy_formats()) {
    unsigned kb = format.kilobytes;
    SCOPED_TRACE(kb);
    std::string img = blank_floppy("fmt" + std::to_string(kb) + ".img", kb, "STARFIELD 1");
    EXPECT_EQ(fs::file_size(img), kb * 1024u);
    fsck_clean(img);
    std::string dir = sh("mdir -i '" + img + "' ::").out;
    EXPECT_NE(dir.find("Volume in drive : is STARFIELD 1"), std::string::npos) << dir;
    std::string info = sh("minfo -i '" + img + "' ::").out;
    // The table holds the cluster size in bytes and minfo prints it in sectors, so 1024 has to
    // appear as 2 sectors.
    EXPECT_NE(info.find("cluster size: " + std::to_string(format.cluster_bytes / 512) + " sectors"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("root directory slots: " + std::to_string(format.root_entries)), std::string::npos)
        << info;
    auto v = open_image(img);
    ASSERT_TRUE(v);
    uint64_t total, free_bytes;
    ASSERT_EQ(v->space(&total, &free_bytes), DOS_OK);
    EXPECT_EQ(free_bytes, mdir_free(img));
    // A new disk has every cluster free: the label takes an entry of the root directory but no
    // cluster.
    EXPECT_EQ(free_bytes, total);
  }
  std::vector<uint8_t> out;
  // The refused input: a size that is not a floppy format, a label of 12 characters where 11 fit,
  // a character not allowed in a label, and lower-case letters.
  EXPECT_FALSE(fat_format_floppy(1000, "", 0, 0, &out));
  EXPECT_FALSE(fat_format_floppy(1440, "TWELVE CHARS", 0, 0, &out));
  EXPECT_FALSE(fat_format_floppy(1440, "BAD*LABEL", 0, 0, &out));
  EXPECT_FALSE(fat_format_floppy(1440, "lower", 0, 0, &out));
}

// ---- staged files ------------------------------------------------------------------------------

TEST_F(fat_test, a_staged_file_shows_to_the_run_and_replaces_the_old_one_only_when_committed) {
  std::string img = blank_floppy("s.img");
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    ASSERT_EQ(write_vol(*v, "CONFIG.SYS", "old"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "CONFIG.BAK", "older"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "AUTOEXEC.BAT", "old batch"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "RENAME.ME", "old"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "GONE.TXT", "old"), DOS_OK);
    v->end_run(true);
  }
  // The baseline is five small files of one cluster each. The steps below have to end with the
  // same number of clusters in use.
  uint64_t free_at_start = mdir_free(img);
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    ASSERT_EQ(write_vol(*v, "CONFIG.SYS", "new config", VOL_CREATE_STAGED), DOS_OK);
    EXPECT_TRUE(v->staged("CONFIG.SYS"));
    EXPECT_EQ(read_vol(*v, "CONFIG.SYS"), "new config");  // the run sees its new file
    vol_stat st;
    ASSERT_EQ(v->stat("CONFIG.SYS", &st), DOS_OK);
    EXPECT_EQ(st.size, 10u);
    std::vector<vol_entry> list;
    ASSERT_EQ(v->list("", &list), DOS_OK);
    // Still five entries: the staged CONFIG.SYS stands in for the old one instead of being listed
    // next to it.
    ASSERT_EQ(list.size(), 5u);
    // In name order AUTOEXEC.BAT and CONFIG.BAK come first, so CONFIG.SYS is at index 2.
    EXPECT_EQ(list[2].name, "CONFIG.SYS");
    EXPECT_EQ(list[2].st.size, 10u);
    // The second name receives the file being replaced: "old" moves to CONFIG.BAK, the "older"
    // that was there goes, and the staged text takes the name CONFIG.SYS.
    ASSERT_EQ(v->commit("CONFIG.SYS", "CONFIG.BAK"), DOS_OK);
    EXPECT_FALSE(v->staged("CONFIG.SYS"));
    // The first commit used up the staged file, so there is nothing left under this name to
    // commit.
    EXPECT_EQ(v->commit("CONFIG.SYS", ""), DOS_E_FILE_NOT_FOUND);

    ASSERT_EQ(write_vol(*v, "AUTOEXEC.BAT", "dropped", VOL_CREATE_STAGED), DOS_OK);
    ASSERT_EQ(v->discard("AUTOEXEC.BAT"), DOS_OK);
    EXPECT_EQ(read_vol(*v, "AUTOEXEC.BAT"), "old batch");
    ASSERT_EQ(write_vol(*v, "NEW.TXT", "on close", VOL_CREATE_STAGED | VOL_CREATE_COMMIT_ON_CLOSE), DOS_OK);
    EXPECT_FALSE(v->staged("NEW.TXT"));
    {
      // A file dropped without being closed is incomplete and never takes its name.
      std::unique_ptr<vol_file> f;
      // The block ends without a call to close(), so the commit on close must not happen when the
      // object is merely destroyed. The file stays staged, and end_run has to drop it.
      ASSERT_EQ(v->create("CUT.TXT", 0, VOL_CREATE_STAGED | VOL_CREATE_COMMIT_ON_CLOSE, &f), DOS_OK);
      uint32_t n;
      ASSERT_EQ(f->write("partial", 7, &n), DOS_OK);
    }
    EXPECT_TRUE(v->staged("CUT.TXT"));
    // 20000 bytes take many clusters, so if end_run kept those of an uncommitted file, the free
    // space compared at the end would show it.
    ASSERT_EQ(write_vol(*v, "NEVER.TXT", pattern(20000), VOL_CREATE_STAGED), DOS_OK);  // never committed
    // Renaming or deleting a staged name acts on what the run sees.
    ASSERT_EQ(write_vol(*v, "RENAME.ME", "renamed new", VOL_CREATE_STAGED), DOS_OK);
    ASSERT_EQ(v->rename("RENAME.ME", "RENAMED.TXT"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "GONE.TXT", "new", VOL_CREATE_STAGED), DOS_OK);
    // The delete has to take both the staged file and the old one beneath it, or the old contents
    // would come back into view.
    ASSERT_EQ(v->remove("GONE.TXT"), DOS_OK);
    EXPECT_EQ(v->stat("GONE.TXT", &st), DOS_E_FILE_NOT_FOUND);
    v->end_run(true);
  }
  fsck_clean(img);
  EXPECT_EQ(mread(img, "CONFIG.SYS"), "new config");
  EXPECT_EQ(mread(img, "CONFIG.BAK"), "old");
  EXPECT_EQ(mread(img, "AUTOEXEC.BAT"), "old batch");
  EXPECT_EQ(mread(img, "NEW.TXT"), "on close");
  // mdir returns a nonzero status for a name it does not find, which is how the absence of each
  // file is checked.
  for (const char* gone : {"NEVER.TXT", "RENAME.ME", "GONE.TXT", "CUT.TXT"})
    EXPECT_NE(sh("mdir -i '" + img + "' ::" + gone).status, 0);
  EXPECT_EQ(mread(img, "RENAMED.TXT"), "renamed new");
  // The old backup and the dropped and deleted files gave their clusters back.
  EXPECT_EQ(mdir_free(img), free_at_start);
}

// ---- the private copy --------------------------------------------------------------------------

// A run that writes more than the volume keeps in memory moves the changed
// clusters to its own spill file: what it reads back, rewrites, deletes and
// writes again is right, the image is untouched until the run ends, and then
// holds all of it.
TEST_F(fat_test, more_data_than_the_cache_holds_reads_back_and_reaches_the_image_only_at_the_end) {
  std::string img = path("big.img");
  // The size is in 1024-byte blocks, so this is a 64M disk with room for the 18M that the three
  // large files come to.
  tool("mkfs.fat -C -F 16 '" + img + "' 65536 > /dev/null");
  std::string before = read_file(img);
  std::string a = pattern(6 << 20, 1), b = pattern(5 << 20, 2), c = pattern(7 << 20, 3);
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->mkdir("D"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "D\\A.BIN", a), DOS_OK);
    ASSERT_EQ(write_vol(*v, "D\\B.BIN", b), DOS_OK);
    // Many small files after the two large ones mix short chains and directory changes with the
    // bulk data.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(write_vol(*v, "D\\S" + std::to_string(i), pattern(3000, i)), DOS_OK);
    // Part of A again, in place, after it left memory.
    std::unique_ptr<vol_file> f;
    ASSERT_EQ(v->open("D\\A.BIN", DOS_O_RDWR, &f), DOS_OK);
    ASSERT_EQ(f->seek(1000000), DOS_OK);
    uint32_t written = 0;
    ASSERT_EQ(f->write("rewritten", 9, &written), DOS_OK);
    ASSERT_EQ(f->close(), DOS_OK);
    // Nine bytes replace nine bytes, so the length of the expected contents stays the same and
    // only the middle of the file differs.
    a.replace(1000000, 9, "rewritten");
    ASSERT_EQ(v->remove("D\\B.BIN"), DOS_OK);  // its clusters (and spill places) are reused
    ASSERT_EQ(write_vol(*v, "D\\C.BIN", c), DOS_OK);
    EXPECT_TRUE(same(read_vol(*v, "D\\A.BIN"), a));
    EXPECT_TRUE(same(read_vol(*v, "D\\C.BIN"), c));
    EXPECT_EQ(read_vol(*v, "D\\S7"), pattern(3000, 7));
    // Compared by == inside EXPECT_TRUE so that a failure does not print two strings of 64M each.
    EXPECT_TRUE(read_file(img) == before);  // nothing reached the image yet
    v->end_run(true);
  }
  fsck_clean(img);
  EXPECT_TRUE(same(mread(img, "D/A.BIN"), a));
  EXPECT_TRUE(same(mread(img, "D/C.BIN"), c));
  EXPECT_EQ(mread(img, "D/S199"), pattern(3000, 199));
  EXPECT_EQ(sh("mdir -b -i '" + img + "' ::D/B.BIN").status == 0, false);
}

TEST_F(fat_test, nothing_reaches_the_image_before_the_run_ends_and_keeps_its_changes) {
  std::string img = path("k.img");
  tool("mformat -i '" + img + "' -C -f 1440 -v KEEPME ::");
  write_file(tmp / "a", pattern(3000, 1));
  tool("mcopy -i '" + img + "' '" + path("a") + "' ::A.BIN");
  tool("mcopy -i '" + img + "' '" + path("a") + "' ::B.BIN");
  const std::string before = read_file(img);
  // The same three changes are made in each of the three runs below: a new file, a new directory
  // and a deletion. What differs is how the run ends: without end_run, with false and with true.
  auto change = [&](volume& v) {
    ASSERT_EQ(write_vol(v, "C.BIN", pattern(5000, 3)), DOS_OK);
    ASSERT_EQ(v.mkdir("D"), DOS_OK);
    ASSERT_EQ(v.remove("B.BIN"), DOS_OK);
  };
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    change(*v);
    EXPECT_EQ(read_file(img), before);  // still nothing written
  }                                     // destroyed without end_run, as a killed run would leave it
  EXPECT_EQ(read_file(img), before);
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    change(*v);
    v->end_run(false);
    EXPECT_EQ(read_file(img), before);
    std::vector<vol_entry> list;  // and the volume shows the image as it is
    ASSERT_EQ(v->list("", &list), DOS_OK);
    // After end_run(false) the volume is still usable and shows A.BIN and B.BIN again, without
    // C.BIN and D.
    EXPECT_EQ(list.size(), 2u);
  }
  // A mode other than the usual default, so that a write-back that loses the image's permissions
  // is noticed further down.
  fs::permissions(img, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    change(*v);
    v->end_run(true);
  }
  const std::string after = read_file(img);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(fs::status(img).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Only the FATs, the root directory and the clusters of C.BIN and D changed.
  const size_t data_start = 512 * (1 + 2 * 9 + 14);
  EXPECT_EQ(after.substr(0, 512), before.substr(0, 512));
  size_t changed_data = 0;
  for (size_t s = data_start; s < before.size(); s += 512)
    if (before.compare(s, 512, after, s, 512) != 0) ++changed_data;
  // 5000 bytes take 10 sectors and the new directory takes one. Deleting B.BIN may change its
  // entry and the FATs but not its old data, so it adds nothing to the count.
  EXPECT_LE(changed_data, 10u + 1u);
  EXPECT_TRUE(same(mread(img, "A.BIN"), pattern(3000, 1)));
  EXPECT_TRUE(same(mread(img, "C.BIN"), pattern(5000, 3)));
  fsck_clean(img);
  // No temporary file is left beside the image.
  size_t files = 0;
  // rfind with position 0 matches only at the start of the name, so this counts the files that
  // begin with .setload.
  for (auto& e : fs::directory_iterator(tmp)) files += e.path().filename().string().rfind(".setload", 0) == 0;
  EXPECT_EQ(files, 0u);
}

// A copy that a run killed while writing the image back left beside it goes
// when the image is next written back; what belongs to other images or has
// no process id stays, and a run that changes nothing removes nothing.
TEST_F(fat_test, copies_a_dead_run_left_beside_the_image_go_at_the_next_write_back) {
  std::string img = path("k.img");
  tool("mformat -i '" + img + "' -C -f 1440 ::");
  // The number in the first two names is the process id. Linux process ids stay below 4194304, so
  // no running process can own these copies. The second name belongs to another image and the
  // third has no number.
  const std::string dead = ".setload-tmp-4194304-k.img-Ab12Cd", other = ".setload-tmp-4194304-x.img-Ab12Cd",
                    users = ".setload-tmp-k.img-notes";
  for (const auto& n : {dead, other, users}) write_file(tmp / n, "left");
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    v->end_run(true);  // nothing changed: nothing written back
  }
  EXPECT_TRUE(fs::exists(tmp / dead));
  {
    auto v = open_image(img);
    ASSERT_TRUE(v);
    // One small change is enough to make end_run write the image back, and the clearing of old
    // copies goes with that.
    ASSERT_EQ(v->mkdir("D"), DOS_OK);
    v->end_run(true);
  }
  EXPECT_FALSE(fs::exists(tmp / dead));
  EXPECT_TRUE(fs::exists(tmp / other));
  EXPECT_TRUE(fs::exists(tmp / users));
}

TEST_F(fat_test, read_only_images_fail_writes_as_a_write_protected_disk) {
  std::string img = blank_floppy("ro.img");
  {
    auto v = open_image(img);
    ASSERT_EQ(write_vol(*v, "A.TXT", "a"), DOS_OK);
    v->end_run(true);
  }
  // Shared by both ways an image becomes read-only: the caller asks for it, or the file cannot be
  // written. Reading has to work in both, and each change has to give the write-protect error.
  auto check = [&](volume& v) {
    EXPECT_TRUE(v.read_only());
    std::unique_ptr<vol_file> f;
    EXPECT_EQ(read_vol(v, "A.TXT"), "a");
    EXPECT_EQ(v.create("B.TXT", 0, 0, &f), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.create("B.TXT", 0, VOL_CREATE_STAGED, &f), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.open("A.TXT", DOS_O_RDWR, &f), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.remove("A.TXT"), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.rename("A.TXT", "C.TXT"), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.mkdir("D"), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.set_attr("A.TXT", DOS_A_HIDDEN), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v.remove("MISSING.TXT"), DOS_E_FILE_NOT_FOUND);  // looked up first, as DOS does
  };
  const std::string before = read_file(img);
  {
    std::string error;
    auto v = volume_fat_open(img, true, &error);
    ASSERT_TRUE(v) << error;
    check(*v);
    // end_run(true) has nothing to write here. The comparison at the end of the test covers this
    // run as well.
    v->end_run(true);
  }
  // A file the user cannot write is read-only too (checked as an ordinary
  // user, since root may write any file).
  fs::permissions(img, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The other user needs the execute bit on the directory to reach the image inside it. Without
  // write permission there, that user cannot create files beside it either.
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Giving up root cannot be undone within a process, so the check runs in a child and the test
  // itself keeps its rights.
  pid_t pid = fork();
  if (pid == 0) {
    // The group has to go first: after setuid the process may no longer change it. Exit code 3
    // means the change of user failed, 4 that the image did not open, and 1 that a check failed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string error;
    auto v = volume_fat_open(img, false, &error);
    if (!v) _exit(4);
    check(*v);
    // Failures recorded in the child stay in its own memory, so they are passed on as the exit
    // status. _exit skips the destructors and exit handlers the child inherited, leaving the
    // cleanup to the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WIFEXITED comes first because the exit code has no meaning for a child ended by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(img), before);
}

}  // namespace
