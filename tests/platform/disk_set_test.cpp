// Disk sets in the machine layer: the order of labels, the order of a set's
// disks by DISK.ID whatever their names, and the read-only volume in memory
// that a disk folder of an archive becomes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/disk_set.h"
#include "platform/dos.h"
#include "platform/volume_mem.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

TEST(disk_set, labels_compare_with_numbers_as_numbers) {
  struct row {
    const char* a;
    const char* b;
    int sign;
  };
  // Plain text order would put "Disk 10" before "Disk 2"; here the digits count as 2 and 10.
  // Leading zeros and letter case make no difference, and a label that runs on, as "Disk 1a" does,
  // comes after the shorter one.
  const row rows[] = {
      {"Disk 2", "Disk 10", -1}, {"Disk 10", "Disk 9", 1},  {"Disk 02", "Disk 2", 0},
      {"disk 1", "DISK 1", 0},   {"Disk 1", "Disk 1a", -1}, {"Setup", "Disk 1", 1},
  };
  for (const row& r : rows) {
    int c = disk_label_compare(r.a, r.b);
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((c > 0) - (c < 0), r.sign) << r.a << " / " << r.b;
  }
}

TEST(disk_set, disks_are_ordered_by_disk_id_with_the_script_first) {
  fs::path root = fs::path(testing::TempDir()) / ("disk_set_order_" + std::to_string(getpid()));
  remove_tree(root);
  // Folder names in the reverse order of the labels; disk 1 holds the script.
  for (int n = 1; n <= 11; ++n) {
    std::string name = "d";
    // Disk 1 becomes "dy" and disk 11 "do", so sorting by folder name would give exactly the wrong
    // order.
    name.push_back(static_cast<char>('z' - n));
    fs::path disk = root / name;
    fs::create_directories(disk);
    write_file(disk / "DISK.ID", "P\r\n1\r\nP Disk " + std::to_string(n) + "\r\n");
    if (n == 1) write_file(disk / "SETLOAD.DAT", "");
  }
  // A folder without DISK.ID still counts as a disk and sorts behind the labelled ones, at index
  // 11.
  fs::create_directories(root / "blank");
  disk_set set;
  std::string error;
  ASSERT_TRUE(disk_set_open(root.string(), &set, &error)) << error;
  ASSERT_EQ(set.disks.size(), 12u);
  for (int n = 1; n <= 11; ++n) {
    EXPECT_EQ(set.disks[n - 1].label, "P Disk " + std::to_string(n));
    EXPECT_TRUE(set.disks[n - 1].vol->read_only());
  }
  EXPECT_TRUE(set.disks[0].has_script);
  EXPECT_FALSE(set.disks[11].has_id);
  EXPECT_EQ(disk_set_duplicate(set), "");
  remove_tree(root);
}

TEST(volume_mem, serves_its_files_and_refuses_every_change) {
  std::vector<mem_volume_file> files;
  files.push_back({"DISK.ID", vol_stat{DOS_A_ARCH, 0x1C6F, 0x6000, 0}, {'a', 'b', 'c'}});
  // 70000 bytes do not fit in 16 bits: a size cut to a word would read 4464. SUB and DEEP are
  // given only as parts of this path, and the volume has to make the folders from it.
  files.push_back({"SUB\\DEEP\\FILE.TXT", vol_stat{DOS_A_ARCH, 0, 0, 0}, std::vector<uint8_t>(70000, 'x')});
  std::unique_ptr<volume> v = volume_mem_open(std::move(files));
  std::vector<vol_entry> root;
  ASSERT_EQ(v->list("", &root), 0);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].name, "DISK.ID");
  // The size comes from the three data bytes, not from the vol_stat passed in.
  EXPECT_EQ(root[0].st.size, 3u);
  EXPECT_EQ(root[1].name, "SUB");
  EXPECT_TRUE(root[1].st.attr & DOS_A_DIR);
  vol_stat st;
  EXPECT_EQ(v->stat("sub\\deep\\file.txt", &st), 0);
  EXPECT_EQ(st.size, 70000u);
  EXPECT_EQ(v->stat("SUB\\NONE.TXT", &st), DOS_E_FILE_NOT_FOUND);
  // A missing folder on the way gives a different error from a missing file in an existing folder.
  EXPECT_EQ(v->stat("NONE\\NONE.TXT", &st), DOS_E_PATH_NOT_FOUND);

  std::unique_ptr<vol_file> f;
  ASSERT_EQ(v->open("SUB\\DEEP\\FILE.TXT", DOS_O_READ, &f), 0);
  std::vector<uint8_t> buf(80000);
  uint32_t got = 0;
  // Ten bytes remain after 69990, so the read of 100 succeeds and returns 10.
  ASSERT_EQ(f->seek(69990), 0);
  ASSERT_EQ(f->read(buf.data(), 100, &got), 0);
  EXPECT_EQ(got, 10u);
  // Starts at 1 so that the 0 below proves the refused write set the count.
  uint32_t written = 1;
  EXPECT_EQ(f->write("x", 1, &written), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(v->open("DISK.ID", DOS_O_RDWR, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(v->create("NEW.TXT", 0, 0, &f), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(v->remove("DISK.ID"), DOS_E_WRITE_PROTECT);
  EXPECT_EQ(v->mkdir("NEW"), DOS_E_WRITE_PROTECT);
  EXPECT_TRUE(v->read_only());
}

}  // namespace
