// F12 and Shift+F12 of the terminal: which floppy drive they act on, the
// cycle of media through "no disk", and the status line after each key.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

#include <string>
#include <vector>

#include "host/terminal_media.h"
#include "platform/drives.h"

namespace {

// Drives the terminal's two media keys against floppy drives backed by temporary directories.
// map_drives() fills the drive table, media_key() then acts on a key and says whether the host
// consumed it, and media_status() gives the line shown to the user. The drive table is shared by
// the whole process, so it is cleared before mapping and again when a test ends. The chosen drive
// is tracked through a media_keys object that each scenario creates anew.
constexpr uint16_t F12 = MEDIA_KEY_NEXT_DISK;
constexpr uint16_t SHIFT_F12 = MEDIA_KEY_NEXT_DRIVE;

// media is how many disks the drive has to choose from, not the number of the one inserted.
struct drive_setup {
  char letter;
  drive_kind kind;
  int media;
};

// consumed is false for a key that is left for the DOS program; such a key must not alter the
// status line.
struct step {
  uint16_t key;
  bool consumed;
  const char* status;  // the status line after the key
};

// The status texts are written without the key hint, which the test appends according to the
// number of floppy drives.
struct media_case {
  const char* name;
  std::vector<drive_setup> drives;
  const char* first_status;
  std::vector<step> steps;
};

// Maps the drives; medium N of drive X is the directory XN under the
// returned root.
std::string map_drives(const std::vector<drive_setup>& drives) {
  drives_reset();
  std::string root = testing::TempDir() + "terminal_media_XXXXXX";
  // mkdtemp edits root in place through data(). ASSERT macros need a void function, so a failure
  // is recorded with ADD_FAILURE and the function returns early.
  if (!mkdtemp(root.data())) {
    ADD_FAILURE() << "mkdtemp " << root;
    return root;
  }
  for (const drive_setup& d : drives)
    for (int m = 1; m <= d.media; ++m) {
      std::string dir = root + "/" + d.letter + std::to_string(m);
      EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
      std::string error;
      // The first medium creates the drive, and later ones are added to it. m must therefore start
      // at 1: with A and two media, A1 is mapped and A2 is added.
      bool ok = m == 1 ? drive_map(d.letter, d.kind, dir, false, &error)
                       : drive_add_medium(d.letter, dir, false, &error);
      EXPECT_TRUE(ok) << error;
    }
  return root;
}

TEST(TerminalMedia, KeysCycleMediaAndChooseDrives) {
  // Shift+F12 is only mentioned when there is a second floppy drive to move to.
  const char* const a_hint = " \u2014 F12 changes the disk";
  const char* const ab_hint = " \u2014 F12 changes the disk, Shift+F12 the drive";
  // Steps build on each other within a case. In the third one, B is on disk 2 when Shift+F12 moves
  // to A, A is emptied, and the next Shift+F12 finds B still on disk 2: each drive keeps its own
  // place in the cycle.
  const std::vector<media_case> cases = {
      {"one floppy drive with two disks",
       {{'A', DRIVE_FLOPPY, 2}, {'C', DRIVE_FIXED, 1}},
       "Drive A: disk 1 of 2",
       {{F12, true, "Drive A: disk 2 of 2"},
        {F12, true, "Drive A: no disk"},
        {F12, true, "Drive A: disk 1 of 2"},
        {SHIFT_F12, true, "Drive A: disk 1 of 2"},
        {0x8500, false, "Drive A: disk 1 of 2"},
        {0x1C0D, false, "Drive A: disk 1 of 2"}}},
      {"a floppy drive with one disk still empties and refills",
       {{'A', DRIVE_FLOPPY, 1}},
       "Drive A: disk 1 of 1",
       {{F12, true, "Drive A: no disk"}, {F12, true, "Drive A: disk 1 of 1"}}},
      {"the first drive with several disks is the one F12 starts on",
       {{'A', DRIVE_FLOPPY, 1}, {'B', DRIVE_FLOPPY, 3}},
       "Drive B: disk 1 of 3",
       {{F12, true, "Drive B: disk 2 of 3"},
        {SHIFT_F12, true, "Drive A: disk 1 of 1"},
        {F12, true, "Drive A: no disk"},
        {SHIFT_F12, true, "Drive B: disk 2 of 3"},
        {F12, true, "Drive B: disk 3 of 3"},
        {F12, true, "Drive B: no disk"}}},
      {"Shift+F12 passes over the drives that are not floppies",
       {{'A', DRIVE_FLOPPY, 2}, {'C', DRIVE_FIXED, 1}, {'D', DRIVE_REMOTE, 1}, {'E', DRIVE_FLOPPY, 2}},
       "Drive A: disk 1 of 2",
       {{SHIFT_F12, true, "Drive E: disk 1 of 2"},
        {SHIFT_F12, true, "Drive A: disk 1 of 2"}}},
  };
  for (const media_case& c : cases) {
    SCOPED_TRACE(c.name);
    map_drives(c.drives);
    int floppies = 0;
    // The comparison adds 0 or 1. In the last case A and E count and C and D do not, which gives 2
    // and selects the longer hint.
    for (const drive_setup& d : c.drives) floppies += d.kind == DRIVE_FLOPPY;
    const std::string hint = floppies > 1 ? ab_hint : a_hint;
    media_keys state;
    // Checked before any key, so this pins the drive a new state starts on.
    EXPECT_EQ(media_status(state), c.first_status + hint);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const step& s = c.steps[i];
      EXPECT_EQ(media_key(&state, s.key), s.consumed) << "step " << i + 1;
      EXPECT_EQ(media_status(state), s.status + hint) << "step " << i + 1;
    }
  }
  drives_reset();
}

// A medium with a DISK.ID is named by its label (code page 437 shown as
// UTF-8); one without by its place; the label is read again after F12, as
// the disk may have been written meanwhile.
TEST(TerminalMedia, StatusNamesAMediumByItsLabel) {
  std::string root = map_drives({{'A', DRIVE_FLOPPY, 3}});
  auto put = [&](const std::string& file, const std::string& text) {
    std::FILE* f = std::fopen((root + file).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  };
  put("/A1/DISK.ID", "PRODUCT\r\n1\r\nMain Disk \x81" "ber  \r\n");
  put("/A2/disk.id", "PRODUCT\n2\nSecond Disk\n\x1A");
  media_keys state;
  const std::string hint = " \u2014 F12 changes the disk";
  EXPECT_EQ(media_status(state), "Drive A: \"Main Disk \u00fcber\" (1 of 3)" + hint);
  ASSERT_TRUE(media_key(&state, F12));
  EXPECT_EQ(media_status(state), "Drive A: \"Second Disk\" (2 of 3)" + hint);
  ASSERT_TRUE(media_key(&state, F12));
  EXPECT_EQ(media_status(state), "Drive A: disk 3 of 3" + hint);
  put("/A3/DISK.ID", "PRODUCT\n3\nWritten Later\n");
  EXPECT_EQ(media_status(state), "Drive A: disk 3 of 3" + hint);
  ASSERT_TRUE(media_key(&state, F12));
  ASSERT_TRUE(media_key(&state, F12));
  ASSERT_TRUE(media_key(&state, F12));
  ASSERT_TRUE(media_key(&state, F12));
  EXPECT_EQ(media_status(state), "Drive A: \"Written Later\" (3 of 3)" + hint);
  drives_reset();
}

// The medium F12 inserts is the one DOS then reads.
TEST(TerminalMedia, F12ChangesWhatTheDriveReads) {
  std::string root = map_drives({{'A', DRIVE_FLOPPY, 2}});
  // The file exists only in A2, so finding it proves that the second disk is the one being read.
  std::FILE* f = std::fopen((root + "/A2/DISK2.TXT").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  dos_resolved before, after;
  // Resolving a missing file still returns 0; its absence is reported in exists.
  ASSERT_EQ(dos_resolve("A:\\DISK2.TXT", 0, &before), 0);
  EXPECT_FALSE(before.exists);
  media_keys state;
  ASSERT_TRUE(media_key(&state, F12));
  ASSERT_EQ(dos_resolve("A:\\DISK2.TXT", 0, &after), 0);
  EXPECT_TRUE(after.exists);
  drives_reset();
}

// A disk with a DISK.ID is named by its label (a lower-case disk.id too), the
// one without by its place.
TEST(TerminalMedia, TheStatusLineNamesADiskByItsLabel) {
  std::string root = map_drives({{'A', DRIVE_FLOPPY, 3}});
  for (auto [file, text] : {std::pair{"/A1/DISK.ID", "Star\r\n1.0\r\nStar Disk 2\r\n"},
                            std::pair{"/A2/disk.id", "Star\r\n1.0\r\nStar Disk 1  \r\n"}}) {
    std::FILE* f = std::fopen((root + file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  media_keys state;
  const std::string hint = " \u2014 F12 changes the disk";
  EXPECT_EQ(media_status(state), "Drive A: \"Star Disk 2\" (1 of 3)" + hint);
  media_key(&state, F12);
  EXPECT_EQ(media_status(state), "Drive A: \"Star Disk 1\" (2 of 3)" + hint);
  media_key(&state, F12);
  EXPECT_EQ(media_status(state), "Drive A: disk 3 of 3" + hint);
  drives_reset();
}

// Without a floppy drive the keys still belong to the host and change nothing.
TEST(TerminalMedia, NoFloppyDrive) {
  map_drives({{'C', DRIVE_FIXED, 1}});
  media_keys state;
  EXPECT_EQ(media_status(state), "");
  EXPECT_TRUE(media_key(&state, F12));
  EXPECT_TRUE(media_key(&state, SHIFT_F12));
  // -1 stands for no drive to act on.
  EXPECT_EQ(media_target_drive(state), -1);
  // Drives are numbered from A as 0, so 2 is C. Its medium must be unchanged after both keys.
  EXPECT_EQ(drive_inserted_medium(2), 0);
  drives_reset();
}

}  // namespace
