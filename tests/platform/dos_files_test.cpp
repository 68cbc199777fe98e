// File services: find first/next, attributes, dates, handles, free space.
#include <vector>

#include "platform_fixture.h"

namespace {

// Fixture with one host directory mapped as C and made the current drive, so patterns without a
// drive letter, such as "*.*", search its root.
class files : public machine_test {
 protected:
  fs::path root;
  void SetUp() override {
    machine_test::SetUp();
    root = dir("c");
    map('C', root);
    // Drives count from 0 here, so 2 is C.
    drive_set_current(2);
  }

  // Runs a whole search and returns the names in the order DOS gives them. first_error receives
  // the result of dos_find_first alone, which lets a caller tell "nothing matched" from "no such
  // directory"; the code that ends the loop is dropped.
  static std::vector<std::string> find_all(const char* pattern, uint8_t mask, uint16_t* first_error) {
    std::vector<std::string> names;
    dos_find f;
    uint16_t e = dos_find_first(pattern, mask, &f);
    *first_error = e;
    // The search position lives in f, and each dos_find_next overwrites the entry, so the name is
    // stored before the next step.
    for (; e == DOS_OK; e = dos_find_next(&f)) names.push_back(f.name);
    return names;
  }
};

using names = std::vector<std::string>;

TEST_F(files, find_follows_dos_wildcards_and_attribute_masks) {
  // The files are created out of alphabetical order, while the expected lists are sorted. The
  // comparison therefore checks the order of the results too, for example ABCD.TXT before AC.TXT.
  for (const char* n : {"ABC.TXT", "AXC.DOC", "AC.TXT", "ABCD.TXT", "NOEXT", "HID.TXT", "SYS.SYS", "BOTH.HS"})
    write_file(root / n, n);
  write_file(root / "SUBDIR" / "INNER.TXT", "inner");
  ASSERT_EQ(dos_set_attr("C:\\HID.TXT", DOS_A_HIDDEN), DOS_OK);
  ASSERT_EQ(dos_set_attr("C:\\SYS.SYS", DOS_A_SYSTEM), DOS_OK);
  ASSERT_EQ(dos_set_attr("C:\\BOTH.HS", DOS_A_HIDDEN | DOS_A_SYSTEM), DOS_OK);
  ASSERT_EQ(dos_set_attr("C:\\AC.TXT", DOS_A_RDONLY), DOS_OK);  // read-only: always listed

  const uint8_t H = DOS_A_HIDDEN, S = DOS_A_SYSTEM, D = DOS_A_DIR;
  struct row {
    const char* pattern;
    // Hidden, system and directory entries appear only if the mask holds every such bit they
    // carry: BOTH.HS is absent with H alone and appears with H | S. Plain files are listed in
    // either case, and the read-only and archive bits in a mask filter nothing out.
    uint8_t mask;
    names expected;
  } rows[] = {
      {"*.*", 0, {"ABC.TXT", "ABCD.TXT", "AC.TXT", "AXC.DOC", "NOEXT"}},
      {"C:\\*.*", D, {"ABC.TXT", "ABCD.TXT", "AC.TXT", "AXC.DOC", "NOEXT", "SUBDIR"}},
      {"*.*", H, {"ABC.TXT", "ABCD.TXT", "AC.TXT", "AXC.DOC", "HID.TXT", "NOEXT"}},
      {"*.*", H | S, {"ABC.TXT", "ABCD.TXT", "AC.TXT", "AXC.DOC", "BOTH.HS", "HID.TXT", "NOEXT", "SYS.SYS"}},
      {"*.*", DOS_A_RDONLY | DOS_A_ARCH, {"ABC.TXT", "ABCD.TXT", "AC.TXT", "AXC.DOC", "NOEXT"}},
      {"*", 0, {"NOEXT"}},  // no extension in the pattern: only names without one
      {"*", D, {"NOEXT", "SUBDIR"}},
      {"A?C.*", 0, {"ABC.TXT", "AXC.DOC"}},
      {"a?c.*", 0, {"ABC.TXT", "AXC.DOC"}},
      {"*.TXT", 0, {"ABC.TXT", "ABCD.TXT", "AC.TXT"}},
      {"*.TXT", H, {"ABC.TXT", "ABCD.TXT", "AC.TXT", "HID.TXT"}},
      {"AB*.T?T", 0, {"ABC.TXT", "ABCD.TXT"}},
      {"ABC.TXT", 0, {"ABC.TXT"}},
      {"SUBDIR\\*.*", D, {".", "..", "INNER.TXT"}},
      {"C:/subdir/*.*", 0, {"INNER.TXT"}},
      {"Q*.*", H | S | D, {}},
      {"*.*", DOS_A_VOLUME, {}},  // the drives carry no volume label
  };
  for (const auto& r : rows) {
    uint16_t first;
    EXPECT_EQ(find_all(r.pattern, r.mask, &first), r.expected) << r.pattern << " mask " << int(r.mask);
    // A search that matches nothing fails on its first call with DOS_E_NO_MORE_FILES; it does not
    // succeed with an empty result.
    EXPECT_EQ(first, r.expected.empty() ? DOS_E_NO_MORE_FILES : DOS_OK) << r.pattern;
  }
  uint16_t first;
  // A missing directory in the pattern is a different error from a directory without matches.
  find_all("NOPE\\*.*", 0, &first);
  EXPECT_EQ(first, DOS_E_PATH_NOT_FOUND);
}

TEST_F(files, find_reports_attributes_size_and_date) {
  write_file(root / "DATA.BIN", std::string(1234, 'x'));
  dir("c/SUB");
  ASSERT_EQ(dos_set_attr("C:\\DATA.BIN", DOS_A_RDONLY | DOS_A_ARCH), DOS_OK);
  dos_find f;
  ASSERT_EQ(dos_find_first("*.BIN", 0, &f), DOS_OK);
  EXPECT_STREQ(f.name, "DATA.BIN");
  EXPECT_EQ(f.size, 1234u);
  EXPECT_EQ(f.attr, DOS_A_RDONLY | DOS_A_ARCH);
  uint16_t h, date, time;
  ASSERT_EQ(dos_open("C:\\DATA.BIN", DOS_O_READ, &h), DOS_OK);
  // The host set the file's date, so no fixed value can be expected. The test asks instead that
  // the search and an open handle report the same stamp.
  ASSERT_EQ(dos_get_ftime(h, &date, &time), DOS_OK);
  dos_close(h);
  EXPECT_EQ(f.date, date);
  EXPECT_EQ(f.time, time);
  EXPECT_EQ(dos_find_next(&f), DOS_E_NO_MORE_FILES);
  // A name without wildcards finds a directory as well, provided the mask includes DOS_A_DIR. Its
  // size is reported as 0.
  ASSERT_EQ(dos_find_first("SUB", DOS_A_DIR, &f), DOS_OK);
  EXPECT_EQ(f.attr & DOS_A_DIR, DOS_A_DIR);
  EXPECT_EQ(f.size, 0u);
}

TEST_F(files, attributes_persist_and_read_only_refuses_writes) {
  write_file(root / "F.TXT", "f");
  uint8_t attr = 0;
  ASSERT_EQ(dos_get_attr("C:\\F.TXT", &attr), DOS_OK);
  EXPECT_EQ(attr, DOS_A_ARCH);  // a host file without stored attributes
  // Setting attributes replaces the whole set: the archive bit seen before is gone afterwards
  // because it is not among the three given here.
  ASSERT_EQ(dos_set_attr("C:\\F.TXT", DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM), DOS_OK);
  ASSERT_EQ(dos_get_attr("c:\\f.txt", &attr), DOS_OK);
  EXPECT_EQ(attr, DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM);
  // The read-only attribute is carried over to the host file by removing its owner's write
  // permission.
  EXPECT_EQ(fs::status(root / "F.TXT").permissions() & fs::perms::owner_write, fs::perms::none);
  uint16_t h;
  EXPECT_EQ(dos_open("C:\\F.TXT", DOS_O_WRITE, &h), DOS_E_ACCESS_DENIED);
  EXPECT_EQ(dos_create("C:\\F.TXT", 0, &h), DOS_E_ACCESS_DENIED);
  EXPECT_EQ(dos_delete("C:\\F.TXT"), DOS_E_ACCESS_DENIED);
  // The refused create must not have emptied the file on its way to the error.
  EXPECT_EQ(read_host(root / "F.TXT"), "f");
  EXPECT_EQ(dos_set_attr("C:\\F.TXT", DOS_A_DIR), DOS_E_ACCESS_DENIED);
  // A stored value of 0 differs from having no stored attributes, which reads as DOS_A_ARCH.
  // Clearing the read-only bit is also what lets the delete below succeed.
  ASSERT_EQ(dos_set_attr("C:\\F.TXT", 0), DOS_OK);
  ASSERT_EQ(dos_get_attr("C:\\F.TXT", &attr), DOS_OK);
  EXPECT_EQ(attr, 0);
  EXPECT_EQ(dos_delete("C:\\F.TXT"), DOS_OK);
  EXPECT_EQ(dos_get_attr("C:\\F.TXT", &attr), DOS_E_FILE_NOT_FOUND);
  dir("c/D");
  ASSERT_EQ(dos_get_attr("C:\\D", &attr), DOS_OK);
  EXPECT_EQ(attr, DOS_A_DIR);
}

TEST_F(files, dates_round_trip_at_two_second_resolution) {
  // Packs a date the DOS way: years since 1980 from bit 9, the month from bit 5, the day below. 15
  // June 1993 gives 13 << 9 | 6 << 5 | 15 = 6656 + 192 + 15 = 6863.
  auto pack_date = [](int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); };
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits. 12:34:56
  // gives 24576 + 1088 + 28 = 25692. An odd second would be rounded down, so the rows use even
  // ones.
  auto pack_time = [](int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); };
  struct row {
    uint16_t date, time;
  } rows[] = {
      {pack_date(1980, 1, 1), pack_time(0, 0, 0)},
      {pack_date(1993, 6, 15), pack_time(12, 34, 56)},
      {pack_date(1999, 12, 31), pack_time(23, 59, 58)},
      {pack_date(2000, 2, 29), pack_time(1, 2, 4)},
      {pack_date(2037, 7, 4), pack_time(18, 0, 30)},
  };
  for (const auto& r : rows) {
    uint16_t h, date = 0, time = 0;
    // Every round creates the same file anew, so a stamp left over from the previous row would
    // show up as a mismatch.
    ASSERT_EQ(dos_create("C:\\STAMP.DAT", 0, &h), DOS_OK);
    uint16_t written;
    // The date is set before the write on purpose: an explicit stamp has to survive both the write
    // and the close.
    ASSERT_EQ(dos_set_ftime(h, r.date, r.time), DOS_OK);
    ASSERT_EQ(dos_write(h, "after", 5, &written), DOS_OK);  // a later write keeps the date
    ASSERT_EQ(dos_close(h), DOS_OK);
    ASSERT_EQ(dos_open("C:\\STAMP.DAT", DOS_O_READ, &h), DOS_OK);
    ASSERT_EQ(dos_get_ftime(h, &date, &time), DOS_OK);
    dos_close(h);
    EXPECT_EQ(date, r.date);
    EXPECT_EQ(time, r.time);
    dos_find f;
    ASSERT_EQ(dos_find_first("STAMP.DAT", 0, &f), DOS_OK);
    EXPECT_EQ(f.date, r.date);
    EXPECT_EQ(f.time, r.time);
  }
}

TEST_F(files, handles_read_write_seek_and_truncate) {
  uint16_t h, n;
  uint32_t pos;
  ASSERT_EQ(dos_create("C:\\RW.BIN", 0, &h), DOS_OK);
  ASSERT_EQ(dos_write(h, "0123456789", 10, &n), DOS_OK);
  EXPECT_EQ(n, 10);
  // Four bytes back from the end of a 10-byte file is position 6, which leaves "6789" to read.
  ASSERT_EQ(dos_seek(h, -4, DOS_SEEK_END, &pos), DOS_OK);
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  // The buffer asks for 16 bytes and only 4 remain. A short read is a success, with the count in
  // n.
  ASSERT_EQ(dos_read(h, buf, sizeof buf, &n), DOS_OK);
  EXPECT_EQ(std::string(buf, n), "6789");
  ASSERT_EQ(dos_seek(h, 3, DOS_SEEK_SET, &pos), DOS_OK);
  ASSERT_EQ(dos_seek(h, 2, DOS_SEEK_CUR, &pos), DOS_OK);
  EXPECT_EQ(pos, 5u);
  // 5 - 20 would fall before the start of the file. The refused seek must leave the position at 5,
  // because the empty write that follows cuts the file there.
  EXPECT_EQ(dos_seek(h, -20, DOS_SEEK_CUR, &pos), DOS_E_FUNCTION);
  ASSERT_EQ(dos_write(h, "", 0, &n), DOS_OK);  // a write of nothing cuts the file here
  ASSERT_EQ(dos_close(h), DOS_OK);
  // Flushed before the host file is read directly, so the comparison does not depend on data still
  // held back by the drive layer.
  drives_flush();
  EXPECT_EQ(read_host(root / "RW.BIN"), "01234");
  EXPECT_EQ(dos_close(h), DOS_E_INVALID_HANDLE);
  EXPECT_EQ(dos_read(h, buf, 1, &n), DOS_E_INVALID_HANDLE);

  ASSERT_EQ(dos_open("C:\\RW.BIN", DOS_O_READ, &h), DOS_OK);
  EXPECT_EQ(dos_write(h, "x", 1, &n), DOS_E_ACCESS_DENIED);
  dos_close(h);
  ASSERT_EQ(dos_open("C:\\RW.BIN", DOS_O_WRITE, &h), DOS_OK);
  EXPECT_EQ(dos_read(h, buf, 1, &n), DOS_E_ACCESS_DENIED);
  dos_close(h);
  // Access modes run from 0 to 2 (read, write, both), so 3 is not a valid one.
  EXPECT_EQ(dos_open("C:\\RW.BIN", 3, &h), DOS_E_INVALID_ACCESS);
  EXPECT_EQ(dos_open("C:\\", DOS_O_READ, &h), DOS_E_ACCESS_DENIED);

  // DOS gives a program 20 handles, five of them taken by the devices
  std::vector<uint16_t> open;
  uint16_t e;
  while ((e = dos_open("C:\\RW.BIN", DOS_O_READ, &h)) == DOS_OK) open.push_back(h);
  EXPECT_EQ(e, DOS_E_TOO_MANY_OPEN);
  // 20 - 5 = 15 are left for files. Reaching the full count also shows that the earlier opens in
  // this test, refused ones included, left no handle in use.
  EXPECT_EQ(open.size(), 15u);
  for (uint16_t o : open) dos_close(o);
}

TEST_F(files, rename_delete_and_directories) {
  write_file(root / "A.TXT", "a");
  write_file(root / "B.TXT", "b");
  dir("c/SUB");
  EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\B.TXT"), DOS_E_ACCESS_DENIED);  // target exists
  EXPECT_EQ(dos_rename("C:\\NONE.TXT", "C:\\Z.TXT"), DOS_E_FILE_NOT_FOUND);
  // Within one drive a rename may name another directory, which moves the file.
  EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\SUB\\MOVED.TXT"), DOS_OK);
  EXPECT_EQ(read_host(root / "SUB" / "MOVED.TXT"), "a");
  // A directory is renamed together with its contents; the steps below find MOVED.TXT under the
  // new name.
  EXPECT_EQ(dos_rename("C:\\SUB", "C:\\SUB2"), DOS_OK);
  EXPECT_TRUE(fs::is_directory(root / "SUB2"));
  EXPECT_EQ(dos_rmdir("C:\\SUB2"), DOS_E_ACCESS_DENIED);  // not empty
  EXPECT_EQ(dos_delete("C:\\SUB2\\MOVED.TXT"), DOS_OK);
  EXPECT_EQ(dos_rmdir("C:\\SUB2"), DOS_OK);
  // A directory that is gone gives "path not found", whereas deleting a missing file gives "file
  // not found".
  EXPECT_EQ(dos_rmdir("C:\\SUB2"), DOS_E_PATH_NOT_FOUND);
  // The name is already taken by a file, and that blocks a directory too.
  EXPECT_EQ(dos_mkdir("C:\\B.TXT"), DOS_E_ACCESS_DENIED);
  EXPECT_EQ(dos_mkdir("C:\\NO\\NEW"), DOS_E_PATH_NOT_FOUND);
  EXPECT_EQ(dos_delete("C:\\B.TXT"), DOS_OK);
  EXPECT_EQ(dos_delete("C:\\B.TXT"), DOS_E_FILE_NOT_FOUND);
  map('D', dir("d"));
  write_file(root / "C.TXT", "c");
  EXPECT_EQ(dos_rename("C:\\C.TXT", "D:\\C.TXT"), DOS_E_NOT_SAME_DEVICE);
}

TEST_F(files, free_space_in_the_dos_shape) {
  machine_profile p;
  profile_default(&p);
  std::string error;
  // The M suffix stands for 1 << 20 bytes. The four raw figures are sectors per cluster, free
  // clusters, bytes per sector and total clusters, in that order, as the checks on drive F show.
  ASSERT_TRUE(profile_parse("drive_d_total = 20M\ndrive_d_free = 5M\n"
                            "drive_e_total = 40M\n"
                            "drive_f_raw = 4,100,16384,200\n",
                            &p, &error))
      << error;
  profile_install(p);
  map('D', dir("d"));
  map('E', dir("e"));
  map('F', dir("f"));
  struct row {
    // Counted from 1, so 4 is D and 5 is E; 0 stands for the current drive.
    uint8_t drive;
    uint64_t total, free_bytes;
  } rows[] = {
      {4, 20u << 20, 5u << 20},
      {5, 40u << 20, 0},  // a total alone makes a full disk
  };
  for (const auto& r : rows) {
    dos_disk_space s;
    ASSERT_EQ(dos_disk_free(r.drive, &s), DOS_OK);
    // The first factor is widened to 64 bits so that the whole product is computed in that width
    // and cannot wrap.
    EXPECT_EQ(uint64_t{s.total_clusters} * s.sectors_per_cluster * s.bytes_per_sector, r.total);
    EXPECT_EQ(uint64_t{s.free_clusters} * s.sectors_per_cluster * s.bytes_per_sector, r.free_bytes);
  }
  dos_disk_space s;
  ASSERT_EQ(dos_disk_free(6, &s), DOS_OK);  // given as DOS would report it, even implausible
  EXPECT_EQ(s.sectors_per_cluster, 4);
  EXPECT_EQ(s.free_clusters, 100);
  EXPECT_EQ(s.bytes_per_sector, 16384);
  EXPECT_EQ(s.total_clusters, 200);

  ASSERT_EQ(dos_disk_free(3, &s), DOS_OK);  // the host's own figures, at most 2 GB
  uint64_t total = uint64_t{s.total_clusters} * s.sectors_per_cluster * s.bytes_per_sector;
  EXPECT_GT(total, 0u);
  // 2147483648 is 2 to the power of 31, one more than a signed 32-bit number can hold.
  EXPECT_LE(total, 2147483648u);
  EXPECT_LE(s.free_clusters, s.total_clusters);
  EXPECT_EQ(dos_disk_free(0, &s), DOS_OK);  // the current drive
  // 26 is drive Z, a valid letter with nothing mapped to it.
  EXPECT_EQ(dos_disk_free(26, &s), DOS_E_INVALID_DRIVE);
}

}  // namespace
