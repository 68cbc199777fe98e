// The drive table: existence, remote and removable drives, the DOS figures
// accepted or refused, and the range check of the accessor.
#include <gtest/gtest.h>

#include "engine/drives.h"
#include "engine_fixture.h"
#include "platform/dos.h"
#include "platform/profile.h"
#include "ui/child_run.h"
#include "ui/screen.h"

namespace {

class drives_test : public engine_test {
 protected:
  // Gives drive C: raw free-space figures.
  void raw_figures(uint16_t spc, uint16_t free_clusters, uint16_t bps, uint16_t total_clusters) {
    machine_profile p;
    profile_default(&p);
    // Drives are indexed from A: as 0, so 2 is C:. The rest of the profile keeps its defaults.
    drive_space_override& o = p.space[2];
    o.set = true;
    o.raw = true;
    o.sectors_per_cluster = spc;
    o.free_clusters = free_clusters;
    o.bytes_per_sector = bps;
    o.total_clusters = total_clusters;
    profile_install(p);
  }

  void TearDown() override {
    // The quiet setting outlives a test, so it is switched off here before the next one starts.
    set_space_quiet(false);
    engine_test::TearDown();
  }
};

TEST_F(drives_test, plausible_figures_are_multiplied_out) {
  raw_figures(4, 100, 1024, 1000);
  // 1000 clusters of 4 sectors of 1024 bytes make 4096000 bytes, and the 100 free ones 409600. The
  // drive letter may be in either case.
  EXPECT_EQ(drive_total('C'), 1000u * 4 * 1024);
  EXPECT_EQ(drive_free('c'), 100u * 4 * 1024);
}

TEST_F(drives_test, implausible_or_missing_drives_are_unknown_when_quiet) {
  set_space_quiet(true);
  struct row {
    uint16_t spc, free_clusters, bps, total_clusters;
  };
  // Each row spoils one figure and leaves the others plausible. The last row spoils only the free
  // count, yet the total is refused as well, so the figures stand or fall together.
  const row rows[] = {
      {4, 100, 16384, 1000},  // sector too large
      {0, 100, 512, 1000},    // no sectors per cluster
      {1024, 100, 512, 1000}, // too many sectors per cluster
      {4, 2000, 512, 1000},   // more free than total
  };
  for (const row& r : rows) {
    raw_figures(r.spc, r.free_clusters, r.bps, r.total_clusters);
    EXPECT_EQ(drive_total('C'), DRIVE_SIZE_UNKNOWN) << r.spc << " " << r.bps;
  }
  EXPECT_EQ(drive_free('Q'), DRIVE_SIZE_UNKNOWN);
}

TEST_F(drives_test, build_marks_present_remote_and_absent_drives) {
  map('A', DRIVE_FLOPPY, "a");
  map('N', DRIVE_REMOTE, "n");
  // Must follow the map calls, so that the table is built with A: and N: in place.
  build_drive_table();
  const drive_rec* a = drive_table(0);
  EXPECT_TRUE(a->drive_flags & DRV_EXISTS);
  // The field has three values here: 1 for removable, 0 for fixed, and -1 for a remote or absent
  // drive.
  EXPECT_EQ(a->removable, 1);
  EXPECT_EQ(a->total_bytes, 0u) << "removable drives are measured later";

  const drive_rec* c = drive_table(2);
  EXPECT_TRUE(c->drive_flags & DRV_EXISTS);
  EXPECT_FALSE(c->drive_flags & DRV_REMOTE);
  EXPECT_EQ(c->removable, 0);
  // A total of 0 stands for not measured yet and DRIVE_SIZE_UNKNOWN for an absent drive, so a
  // measured fixed disk must show neither.
  EXPECT_NE(c->total_bytes, 0u);
  EXPECT_NE(c->total_bytes, DRIVE_SIZE_UNKNOWN);

  const drive_rec* n = drive_table('N' - 'A');
  EXPECT_TRUE(n->drive_flags & DRV_REMOTE);
  EXPECT_EQ(n->removable, -1);
  EXPECT_EQ(n->total_bytes, 0u) << "remote drives are not measured at start-up";

  const drive_rec* q = drive_table('Q' - 'A');
  EXPECT_EQ(q->drive_flags, 0);
  EXPECT_EQ(q->removable, -1);
  EXPECT_EQ(q->total_bytes, DRIVE_SIZE_UNKNOWN);
  EXPECT_EQ(q->free_bytes, DRIVE_SIZE_UNKNOWN);
  EXPECT_EQ(dos_get_drive(), 2) << "the current drive is selected again";
}

TEST_F(drives_test, accessor_refuses_numbers_outside_the_table) {
  // The table covers A: to Z:, indexes 0 to 25, so these are the nearest wrong numbers on either
  // side.
  for (int bad : {-1, 26}) {
    // The range error ends the run, so it happens in a child process, whose captured screen is
    // examined afterwards. The screen is set up first because the message is drawn on it.
    child_result r = run_child({K_ESC}, [bad] {
      screen_init(nullptr);
      drive_table(bad);
    });
    ASSERT_FALSE(r.screens.empty()) << bad;
    EXPECT_NE(r.screens[0].text.find("Reference to drive_table() out of range"), std::string::npos)
        << r.screens[0].text;
  }
}

}  // namespace
