// Image drives through the DOS services: searches with the volume label,
// free space, files written and read, and the critical errors a damaged or
// write-protected image raises through the hook.
#include <vector>

#include "platform/machine.h"
#include "platform/volume_fat.h"
#include "platform_fixture.h"

namespace {

// One call of the critical error hook. The list is global because the hook is a plain function
// that gets no pointer to the test.
struct crit_call {
  uint16_t code, ax;
};
std::vector<crit_call> crit_calls;
void record_crit(uint16_t code, uint16_t ax, void*) { crit_calls.push_back({code, ax}); }

class fat_dos : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // The list outlives a single test, so it is emptied here before the hook is installed.
    crit_calls.clear();
    rt_harderr(record_crit);
  }

  // A 1.44M floppy image with the label INSTALL, README.TXT and SUB\A.TXT.
  fs::path floppy(const std::string& name) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fat_format_floppy(1440, "INSTALL", 0x2C6F, 0x6000, &bytes));
    // The volume works on the byte vector itself, so the vector has to outlive it.
    auto v = volume_fat_open_memory(&bytes, false);
    std::unique_ptr<vol_file> f;
    uint32_t n;
    EXPECT_EQ(v->create("README.TXT", 0, 0, &f), DOS_OK);
    f->write("read me", 7, &n);
    // The packed date 0x1C6F is 1994-03-15 (year 14 after 1980, month 3, day 15). The first test
    // looks for the same value in its search result.
    f->set_time(0x1C6F, 0x6000);
    f->close();
    EXPECT_EQ(v->mkdir("SUB"), DOS_OK);
    EXPECT_EQ(v->create("SUB\\A.TXT", 0, 0, &f), DOS_OK);
    f->write("a", 1, &n);
    f->close();
    // Changes stay private to the volume until this call, so it has to come before the bytes are
    // copied to the host file.
    v->end_run(true);
    v.reset();
    fs::path p = tmp / name;
    write_file(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }

  static std::vector<std::string> find_all(const char* pattern, uint8_t mask) {
    std::vector<std::string> names;
    dos_find f;
    // The search state lives in f, which the first call fills and the later ones advance. Any code
    // other than DOS_OK ends the loop, so a failing search looks like a short or empty list.
    for (uint16_t e = dos_find_first(pattern, mask, &f); e == DOS_OK; e = dos_find_next(&f))
      names.push_back(f.name);
    return names;
  }
};

TEST_F(fat_dos, an_image_drive_answers_the_dos_services) {
  fs::path img = floppy("a.img");
  map('A', img, DRIVE_FLOPPY);
  // The mask decides what is listed: the volume bit gives the label alone, while the directory bit
  // adds directories to the plain files and leaves the label out.
  EXPECT_EQ(find_all("A:\\*.*", DOS_A_VOLUME), (std::vector<std::string>{"INSTALL"}));
  EXPECT_EQ(find_all("A:\\*.*", DOS_A_DIR), (std::vector<std::string>{"README.TXT", "SUB"}));
  EXPECT_EQ(find_all("A:\\SUB\\*.*", DOS_A_DIR), (std::vector<std::string>{".", "..", "A.TXT"}));
  dos_find f;
  ASSERT_EQ(dos_find_first("A:\\README.TXT", 0, &f), DOS_OK);
  EXPECT_EQ(f.size, 7u);
  EXPECT_EQ(f.date, 0x1C6F);
  // The file was created with attribute 0, so the archive bit comes from the file system.
  EXPECT_EQ(f.attr, DOS_A_ARCH);
  std::string text;
  ASSERT_EQ(read_dos("A:\\README.TXT", &text), DOS_OK);
  EXPECT_EQ(text, "read me");

  dos_disk_space space;
  // Drive 1 is A: here.
  ASSERT_EQ(dos_disk_free(1, &space), DOS_OK);
  EXPECT_EQ(uint64_t{space.total_clusters} * space.sectors_per_cluster * space.bytes_per_sector, 2847u * 512);
  // Three 512-byte clusters are taken: one each for README.TXT, the directory SUB and A.TXT.
  EXPECT_EQ(uint64_t{space.free_clusters} * space.sectors_per_cluster * space.bytes_per_sector,
            (2847u - 3) * 512);

  uint16_t h, n;
  ASSERT_EQ(dos_mkdir("A:\\NEW"), DOS_OK);
  ASSERT_EQ(dos_create("A:\\NEW\\OUT.TXT", 0, &h), DOS_OK);
  ASSERT_EQ(dos_write(h, "written", 7, &n), DOS_OK);
  ASSERT_EQ(dos_close(h), DOS_OK);
  ASSERT_EQ(dos_rename("A:\\README.TXT", "A:\\READ.ME"), DOS_OK);
  const std::string before = read_file(img);
  ASSERT_EQ(read_dos("A:\\NEW\\OUT.TXT", &text), DOS_OK);
  EXPECT_EQ(text, "written");
  drives_end_run(true);
  EXPECT_NE(read_file(img), before);

  std::string error;
  // Opening the image directly, past the drive layer, proves that the changes are in the host file
  // and not just in the mounted drive.
  auto v = volume_fat_open(img.string(), true, &error);
  ASSERT_TRUE(v) << error;
  std::unique_ptr<vol_file> file;
  ASSERT_EQ(v->open("NEW\\OUT.TXT", DOS_O_READ, &file), DOS_OK);
  EXPECT_EQ(file->size(), 7u);
  vol_stat st;
  EXPECT_EQ(v->stat("READ.ME", &st), DOS_OK);
  EXPECT_EQ(v->stat("README.TXT", &st), DOS_E_FILE_NOT_FOUND);
  EXPECT_TRUE(crit_calls.empty());
}

TEST_F(fat_dos, damage_and_write_protection_go_through_the_critical_error_hook) {
  // README.TXT's chain loops.
  fs::path bad = floppy("bad.img");
  std::string bytes = read_file(bad);
  // README.TXT was created first, so its chain starts at cluster 2. Making entry 2 point to itself
  // closes the loop. The high nibble of byte 4 belongs to entry 3 and is kept.
  bytes[512 + 3] = '\x02';  // FAT12 entry 2 (bytes 3-4 low nibble) -> 2
  bytes[512 + 4] = static_cast<char>(bytes[512 + 4] & 0xF0);
  write_file(bad, bytes);
  fs::path blank = tmp / "blank.img";
  write_file(blank, std::string(1474560, '\0'));  // never formatted
  fs::path ro = floppy("ro.img");
  map('A', bad, DRIVE_FLOPPY);
  std::string error;
  // This becomes medium 2 of drive A:, after the damaged image mapped above as medium 1.
  ASSERT_TRUE(drive_add_medium('A', blank.string(), false, &error)) << error;
  map('B', ro, DRIVE_FLOPPY, true);

  struct row {
    const char* name;
    int medium;  // of drive A:
    uint16_t (*call)();
    uint16_t code;
    // 0x3E00 has bit 8 clear and drive 0, a read on A:. 0x3F01 has bit 8 set and drive 1, a write
    // on B:.
    uint16_t ax;  // drive in bits 0-3, bit 8 set for a write
  } rows[] = {
      {"a looping chain", 1,
       [] {
         uint16_t h;
         return dos_open("A:\\README.TXT", DOS_O_READ, &h);
       },
       CRIT_GENERAL_FAILURE, 0x3E00},
      {"an unformatted disk", 2,
       [] {
         dos_find f;
         return dos_find_first("A:\\*.*", 0, &f);
       },
       CRIT_GENERAL_FAILURE, 0x3E00},
      {"a write-protected image", 1,
       [] {
         uint16_t h;
         return dos_create("B:\\NEW.TXT", 0, &h);
       },
       CRIT_WRITE_PROTECT, 0x3F01},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(machine_insert_medium('A', r.medium));
    // Cleared after the disk change, so that the count below covers nothing but the call under
    // test.
    crit_calls.clear();
    EXPECT_EQ(r.call(), DOS_E_FAIL_24);
    ASSERT_EQ(crit_calls.size(), 1u);
    EXPECT_EQ(crit_calls[0].code, r.code);
    EXPECT_EQ(crit_calls[0].ax, r.ax);
  }
  // The undamaged file of the damaged disk still reads.
  ASSERT_TRUE(machine_insert_medium('A', 1));
  std::string text;
  // A.TXT has its own chain, which the edited entry does not touch.
  EXPECT_EQ(read_dos("A:\\SUB\\A.TXT", &text), DOS_OK);
  EXPECT_EQ(text, "a");
}

}  // namespace
