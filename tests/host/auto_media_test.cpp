// --auto-media: the medium that carries a label is found through the DOS
// services and put in; each medium is tried once for a request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "host/auto_media.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace {

class AutoMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_profile p;
    profile_default(&p);
    profile_install(p);
    rt_reset();
    std::string pattern = testing::TempDir() + "auto_media_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    drives_reset();
    auto_media_reset();
    std::string error;
    // A: disk 1, disk 2 (trailing blanks and a ^Z after the label), a blank
    // disk, and disk 2 again; C: a hard disk.
    const char* ids[] = {"P\r\n1.0\r\nDisk 1\r\n", "P\n1.0\nDisk 2  \x1A junk", nullptr, "P\r\n1.0\r\nDisk 2\r\n"};
    for (int i = 0; i < 4; ++i) {
      std::string m = dir_ + "/m" + std::to_string(i + 1);
      ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
      if (ids[i]) std::ofstream(m + "/DISK.ID", std::ios::binary) << ids[i];
      bool ok = i == 0 ? drive_map('A', DRIVE_FLOPPY, m, true, &error) : drive_add_medium('A', m, true, &error);
      ASSERT_TRUE(ok) << error;
    }
    std::string c = dir_ + "/c";
    ASSERT_EQ(mkdir(c.c_str(), 0755), 0);
    ASSERT_TRUE(drive_map('C', DRIVE_FIXED, c, false, &error)) << error;
  }
  void TearDown() override { drives_reset(); }
  std::string dir_;
};

TEST_F(AutoMedia, TheLabelIsReadAsTheInstallerReadsIt) {
  std::string label;
  ASSERT_TRUE(auto_media_label('A', &label));
  EXPECT_EQ(label, "Disk 1");
  ASSERT_TRUE(machine_insert_medium('A', 2));
  ASSERT_TRUE(auto_media_label('A', &label));
  EXPECT_EQ(label, "Disk 2");
  ASSERT_TRUE(machine_insert_medium('A', 3));
  EXPECT_FALSE(auto_media_label('A', &label));
}

TEST_F(AutoMedia, EachFittingMediumIsPutInOnceForARequest) {
  EXPECT_TRUE(auto_media_insert('A', "Disk 2", false));
  EXPECT_EQ(drive_inserted_medium(0), 2);
  // Asked again for the same disk: the other medium with that label, then
  // none; the drive keeps what it has.
  EXPECT_TRUE(auto_media_insert('A', "Disk 2", false));
  EXPECT_EQ(drive_inserted_medium(0), 4);
  EXPECT_FALSE(auto_media_insert('A', "Disk 2", false));
  EXPECT_EQ(drive_inserted_medium(0), 4);
  // Another request starts afresh.
  EXPECT_TRUE(auto_media_insert('A', "Disk 1", false));
  EXPECT_EQ(drive_inserted_medium(0), 1);
  EXPECT_FALSE(auto_media_insert('A', "Disk 9", false));
  EXPECT_EQ(drive_inserted_medium(0), 1);
}

TEST_F(AutoMedia, ABlankDiskAnswersARequestForANewOutputDisk) {
  EXPECT_TRUE(auto_media_insert('A', "Backup 1", true));
  EXPECT_EQ(drive_inserted_medium(0), 3);
  EXPECT_FALSE(auto_media_insert('A', "Backup 1", true));  // the only blank one was tried
  EXPECT_FALSE(auto_media_insert('A', nullptr, false));  // neither a label nor a blank disk fits
}

TEST_F(AutoMedia, OnlyAFloppyDriveChangesItsDisk) {
  EXPECT_FALSE(auto_media_insert('C', "Disk 1", false));
  EXPECT_FALSE(auto_media_insert('B', "Disk 1", false));
  EXPECT_FALSE(auto_media_insert('9', "Disk 1", false));
}

}  // namespace
