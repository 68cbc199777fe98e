// Critical errors (empty floppy drive, write-protected medium), Ctrl-Break
// dispatch and the drive tests.
#include <vector>

#include "platform/machine.h"
#include "platform_fixture.h"

namespace {

// One critical error as the handler received it. The low four bits of ax hold the drive counted
// from 0, so A is 0 and B is 1, and bit 7 is clear when the error comes from a disk.
struct crit_call {
  uint16_t code, ax;
};
// Kept at namespace scope because record_crit is a plain function that cannot reach the fixture.
// Entries stand in the order of the DOS calls, and the tests rely on that to pair entry i with row
// i.
std::vector<crit_call> crit_calls;
// The handler only records and returns, and the DOS call that raised the error then ends with
// DOS_E_FAIL_24.
void record_crit(uint16_t code, uint16_t ax, void*) { crit_calls.push_back({code, ax}); }

class critical : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // The vector outlives each fixture object, so entries left by an earlier test would upset the
    // size checks.
    crit_calls.clear();
    rt_harderr(record_crit);
  }
};

TEST_F(critical, empty_floppy_drive_is_not_ready) {
  fs::path disk1 = dir("disk1"), disk2 = dir("disk2");
  write_file(disk1 / "ONE.TXT", "1");
  write_file(disk2 / "TWO.TXT", "2");
  map('B', disk1, DRIVE_FLOPPY);
  std::string error;
  // Media are numbered from 1: the mapped directory is medium 1 and this one becomes medium 2.
  // Number 0 means an empty drive.
  ASSERT_TRUE(drive_add_medium('B', disk2.string(), false, &error)) << error;
  ASSERT_TRUE(machine_insert_medium('B', 0));
  // Drive numbering differs between calls: here, as in dos_abs_read, B is 1, while dos_disk_free
  // and dos_ioctl_removable count from 1 and take 2 for B.
  EXPECT_EQ(drive_inserted_medium(1), 0);

  uint16_t h;
  uint8_t attr;
  dos_find f;
  dos_disk_space s;
  // The DOS calls run while the table is being initialised, and a braced list is evaluated from
  // left to right, so the errors are recorded in row order.
  struct row {
    const char* what;
    uint16_t result;
  } rows[] = {
      {"open", dos_open("B:\\ONE.TXT", DOS_O_READ, &h)},
      {"create", dos_create("B:\\NEW.TXT", 0, &h)},
      {"attributes", dos_get_attr("B:\\ONE.TXT", &attr)},
      {"find", dos_find_first("B:\\*.*", 0, &f)},
      {"chdir", dos_chdir("B:\\")},
      {"free space", dos_disk_free(2, &s)},
  };
  // One error per call, no retries and no silent failures. It has to be an ASSERT because the loop
  // indexes crit_calls by row.
  ASSERT_EQ(crit_calls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].result, DOS_E_FAIL_24) << rows[i].what;
    EXPECT_EQ(crit_calls[i].code, CRIT_NOT_READY) << rows[i].what;
    EXPECT_EQ(crit_calls[i].ax & 0x0F, 1) << rows[i].what;  // drive B
    EXPECT_EQ(crit_calls[i].ax & 0x80, 0) << rows[i].what;  // a disk, not a device
  }
  EXPECT_FALSE(fs::exists(disk1 / "NEW.TXT"));
  bool removable = false;
  EXPECT_EQ(dos_ioctl_removable(2, &removable), DOS_OK);  // no disk needed for this
  EXPECT_TRUE(removable);
  char sector[512];
  EXPECT_NE(dos_abs_read(1, 0, sector), DOS_OK);

  crit_calls.clear();
  ASSERT_TRUE(machine_insert_medium('B', 2));
  std::string text;
  EXPECT_EQ(read_dos("B:\\TWO.TXT", &text), DOS_OK);
  // A file missing from a readable disk is an ordinary error and must not reach the critical error
  // handler.
  EXPECT_EQ(read_dos("B:\\ONE.TXT", &text), DOS_E_FILE_NOT_FOUND);
  EXPECT_EQ(dos_abs_read(1, 0, sector), DOS_OK);
  EXPECT_TRUE(crit_calls.empty());
  // Only media 1 and 2 were added, so 3 is refused.
  EXPECT_FALSE(machine_insert_medium('B', 3));
  EXPECT_FALSE(machine_insert_medium('C', 1));  // not a floppy
}

TEST_F(critical, read_only_medium_is_write_protected) {
  fs::path disk = dir("ro");
  write_file(disk / "FILE.TXT", "keep");
  // SUB must exist and be empty, so that write protection is the only reason left for rmdir to
  // fail.
  dir("ro/SUB");
  map('A', disk, DRIVE_FLOPPY, /*ro=*/true);
  uint16_t h;
  struct row {
    const char* what;
    uint16_t result;
  } rows[] = {
      {"create", dos_create("A:\\NEW.TXT", 0, &h)},
      {"open for writing", dos_open("A:\\FILE.TXT", DOS_O_RDWR, &h)},
      {"delete", dos_delete("A:\\FILE.TXT")},
      {"rename", dos_rename("A:\\FILE.TXT", "A:\\OTHER.TXT")},
      {"mkdir", dos_mkdir("A:\\DIR")},
      {"rmdir", dos_rmdir("A:\\SUB")},
      {"set attributes", dos_set_attr("A:\\FILE.TXT", DOS_A_HIDDEN)},
  };
  ASSERT_EQ(crit_calls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].result, DOS_E_FAIL_24) << rows[i].what;
    EXPECT_EQ(crit_calls[i].code, CRIT_WRITE_PROTECT) << rows[i].what;
    EXPECT_EQ(crit_calls[i].ax & 0x0F, 0) << rows[i].what;
  }
  ASSERT_EQ(dos_open("A:\\FILE.TXT", DOS_O_READ, &h), DOS_OK);
  EXPECT_EQ(dos_set_ftime(h, 0x2221, 0), DOS_E_FAIL_24);  // the date is written to the disk too
  dos_close(h);
  // The seven rows left seven entries and the plain open for reading added none, so dos_set_ftime
  // accounts for the eighth.
  ASSERT_EQ(crit_calls.size(), std::size(rows) + 1);
  EXPECT_EQ(crit_calls.back().code, CRIT_WRITE_PROTECT);
  EXPECT_EQ(read_host(disk / "FILE.TXT"), "keep");
  EXPECT_FALSE(fs::exists(disk / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(disk / "DIR"));
  std::string text;
  EXPECT_EQ(read_dos("A:\\FILE.TXT", &text), DOS_OK);  // reading is fine
  EXPECT_EQ(text, "keep");
  // a missing file is reported as missing, before the medium is touched
  crit_calls.clear();
  EXPECT_EQ(dos_delete("A:\\NONE.TXT"), DOS_E_FILE_NOT_FOUND);
  EXPECT_TRUE(crit_calls.empty());
}

int break_calls = 0;
void on_break() { ++break_calls; }

TEST_F(critical, ctrl_break_reaches_the_handler_at_the_next_dos_call) {
  map('C', dir("c"));
  break_calls = 0;
  rt_set_break_handler(on_break);
  // Raising a break only marks it as pending; the handler runs from within the next DOS call.
  rt_raise_break();
  EXPECT_EQ(break_calls, 0);  // nothing happens until DOS is called
  char buf[64];
  dos_getcwd(0, buf);
  EXPECT_EQ(break_calls, 1);
  dos_getcwd(0, buf);
  EXPECT_EQ(break_calls, 1);  // once per break
  // the registration is used up: a handler re-installs itself
  rt_raise_break();
  dos_get_drive();
  EXPECT_EQ(break_calls, 1);
  rt_set_break_handler(on_break);
  rt_raise_break();
  uint16_t h;
  // The file does not exist and the result is ignored: a call that fails delivers the break as
  // well.
  dos_open("C:\\NONE", DOS_O_READ, &h);
  EXPECT_EQ(break_calls, 2);
}

TEST_F(critical, drive_kinds_answer_the_ioctl_tests) {
  map('A', dir("a"), DRIVE_FLOPPY);
  map('C', dir("c"), DRIVE_FIXED);
  map('N', dir("n"), DRIVE_REMOTE);
  struct row {
    uint8_t drive;  // 1 = A
    uint16_t error;
    bool removable;
    uint16_t remote_bit;
  } rows[] = {
      {1, DOS_OK, true, 0},
      {3, DOS_OK, false, 0},
      {14, DOS_OK, false, 0x1000},
      {2, DOS_E_INVALID_DRIVE, false, 0},
      {27, DOS_E_INVALID_DRIVE, false, 0},
  };
  for (const auto& r : rows) {
    bool removable = false;
    uint16_t attr = 0;
    EXPECT_EQ(dos_ioctl_removable(r.drive, &removable), r.error) << int(r.drive);
    EXPECT_EQ(dos_ioctl_remote(r.drive, &attr), r.error) << int(r.drive);
    // For an invalid drive only the error code is defined here, so the output values are not
    // compared.
    if (r.error) continue;
    EXPECT_EQ(removable, r.removable) << int(r.drive);
    EXPECT_EQ(attr & 0x1000, r.remote_bit) << int(r.drive);
  }
  // N is the 14th letter, hence 14, although only three drives are mapped.
  EXPECT_EQ(dos_set_drive(0), 14);  // LASTDRIVE follows the highest drive
}

}  // namespace
