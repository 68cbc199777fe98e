// Damaged FAT images: the calls that meet the damage fail with general
// failure, the rest of the disk stays usable, and nothing is written
// outside the image.
#include "fat_fixture.h"

namespace {

// The layout of a blank 1.44M floppy of our formatter.
constexpr size_t FAT_AT = 512, ROOT_AT = 512 * 19, DATA_AT = 512 * 33;

// Stores v as entry n of the FAT at FAT_AT. Two 12-bit entries share three bytes, so entry n
// starts at byte n + n / 2; an odd entry takes the upper 12 bits of the word there and an even one
// the lower 12, and the remaining four bits belong to its neighbour and are kept. Entry 3 lies at
// byte 4 in the upper bits, entry 4 at byte 6 in the lower. v must fit in 12 bits.
void set_fat12(std::string* img, uint32_t n, uint32_t v) {
  size_t o = FAT_AT + n + n / 2;
  auto* p = reinterpret_cast<uint8_t*>(img->data() + o);
  uint32_t old = p[0] | p[1] << 8;
  uint32_t word = n & 1 ? (old & 0x000F) | v << 4 : (old & 0xF000) | v;
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
}

// Low byte first, the byte order of all 16-bit fields in a FAT volume.
void put16(std::string* img, size_t at, uint16_t v) {
  (*img)[at] = static_cast<char>(v);
  (*img)[at + 1] = static_cast<char>(v >> 8);
}

// Where SUB's cluster (5) and the entry of SUB\INNER.TXT (after "." and "..")
// lie.
constexpr size_t SUB_AT = DATA_AT + 3 * 512, INNER_AT = SUB_AT + 2 * 32;

// Writes a directory entry (11-byte name) at `at`.
void add_entry(std::string* img, size_t at, const char* name11, uint8_t attr, uint16_t first) {
  std::fill(img->begin() + static_cast<std::ptrdiff_t>(at), img->begin() + static_cast<std::ptrdiff_t>(at + 32), '\0');
  img->replace(at, 11, name11, 11);
  (*img)[at + 11] = static_cast<char>(attr);
  put16(img, at + 26, first);
}

class fat_damage : public fat_test {
 protected:
  // The path of the image file, whereas good below holds the bytes of an image.
  std::string img;
  std::string good;  // the sound image: FILE1.BIN in clusters 2-4, SUB in 5, SUB\INNER.TXT in 6

  void SetUp() override {
    fat_test::SetUp();
    img = blank_floppy("damaged.img");
    auto v = open_image(img);
    ASSERT_TRUE(v);
    // The order of these writes fixes the layout that the damage relies on. With 512-byte clusters
    // 1500 bytes take three, and FILE1.BIN gets the first root entry, SUB the second, 32 bytes
    // further on.
    ASSERT_EQ(write_vol(*v, "FILE1.BIN", pattern(1500)), DOS_OK);
    ASSERT_EQ(v->mkdir("SUB"), DOS_OK);
    ASSERT_EQ(write_vol(*v, "SUB\\INNER.TXT", "inner"), DOS_OK);
    // Ends the run before the file is read back, so that good contains everything written above.
    v->end_run(true);
    good = read_file(img);
  }
};

TEST_F(fat_damage, broken_chains_and_directories_fail_where_they_are_met) {
  // FILE_FAILS: FILE1.BIN cannot be opened; CHAIN too: nor deleted.
  // INNER_FAILS: SUB\INNER.TXT cannot be opened nor deleted.
  enum { FILE_FAILS = 1, CHAIN = 2, DIR_FAILS = 4, INNER_FAILS = 8 };
  struct row {
    const char* name;
    void (*damage)(std::string*);
    int fails;
  } rows[] = {
      {"file chain loops", [](std::string* s) { set_fat12(s, 3, 3); }, FILE_FAILS | CHAIN},
      {"file chain runs back to its start", [](std::string* s) { set_fat12(s, 4, 2); }, FILE_FAILS | CHAIN},
      {"file chain links a free cluster", [](std::string* s) { set_fat12(s, 3, 0); }, FILE_FAILS | CHAIN},
      {"file chain leaves the disk", [](std::string* s) { set_fat12(s, 3, 0xF00); }, FILE_FAILS | CHAIN},
      {"file chain links a bad cluster", [](std::string* s) { set_fat12(s, 3, 0xFF7); }, FILE_FAILS | CHAIN},
      {"first cluster out of range", [](std::string* s) { put16(s, ROOT_AT + 26, 4000); },
       FILE_FAILS | CHAIN},
      {"first cluster reserved", [](std::string* s) { put16(s, ROOT_AT + 26, 1); }, FILE_FAILS | CHAIN},
      {"size beyond the chain", [](std::string* s) { put16(s, ROOT_AT + 28, 5000); }, FILE_FAILS},
      {"directory loops", [](std::string* s) { set_fat12(s, 5, 5); }, DIR_FAILS},
      {"directory without clusters", [](std::string* s) { put16(s, ROOT_AT + 32 + 26, 0); }, DIR_FAILS},
      {"directory out of range", [](std::string* s) { put16(s, ROOT_AT + 32 + 26, 0xFF0); }, DIR_FAILS},
      // Chains that other entries hold too.
      {"chain longer than its size", [](std::string* s) { put16(s, ROOT_AT + 28, 1000); }, FILE_FAILS | CHAIN},
      {"empty file with a chain", [](std::string* s) { put16(s, ROOT_AT + 28, 0); }, FILE_FAILS | CHAIN},
      {"chain runs on into the next file", [](std::string* s) { set_fat12(s, 4, 6); },
       FILE_FAILS | CHAIN | INNER_FAILS},
      {"chain joins the next file's", [](std::string* s) { set_fat12(s, 3, 6); },
       FILE_FAILS | CHAIN | INNER_FAILS},
      {"two entries start at one cluster", [](std::string* s) { put16(s, INNER_AT + 26, 2); },
       FILE_FAILS | CHAIN | INNER_FAILS},
      {"directory shares the file's cluster", [](std::string* s) { put16(s, ROOT_AT + 32 + 26, 4); },
       FILE_FAILS | CHAIN | DIR_FAILS},
      {"directory holds itself", [](std::string* s) { add_entry(s, SUB_AT + 3 * 32, "LOOP       ", 0x10, 5); },
       DIR_FAILS},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = good;
    r.damage(&bytes);
    write_file(img, bytes);
    auto v = open_image(img);
    ASSERT_TRUE(v);
    uint16_t file_error = 0, dir_error = 0;
    std::string file = read_vol(*v, "FILE1.BIN", &file_error);
    std::string inner = read_vol(*v, "SUB\\INNER.TXT", &dir_error);
    std::vector<vol_entry> list;
    uint16_t list_error = v->list("SUB", &list);
    if (r.fails & FILE_FAILS) {
      EXPECT_EQ(file_error, DOS_E_GENERAL_FAILURE);
      if (r.fails & CHAIN) {
        EXPECT_EQ(v->remove("FILE1.BIN"), DOS_E_GENERAL_FAILURE);
      }
    } else {
      EXPECT_TRUE(same(file, pattern(1500)));
    }
    if (r.fails & DIR_FAILS) {
      EXPECT_EQ(dir_error, DOS_E_GENERAL_FAILURE);
      EXPECT_EQ(list_error, DOS_E_GENERAL_FAILURE);
      EXPECT_EQ(write_vol(*v, "SUB\\NEW.TXT", "x"), DOS_E_GENERAL_FAILURE);
    } else if (r.fails & INNER_FAILS) {
      EXPECT_EQ(dir_error, DOS_E_GENERAL_FAILURE);
      EXPECT_EQ(v->remove("SUB\\INNER.TXT"), DOS_E_GENERAL_FAILURE);
      EXPECT_EQ(list_error, DOS_OK);
    } else {
      EXPECT_EQ(inner, "inner");
      EXPECT_EQ(list_error, DOS_OK);
    }
    // The rest of the disk still takes files, and the image keeps its size.
    ASSERT_EQ(write_vol(*v, "OTHER.BIN", pattern(40000, 9)), DOS_OK);
    EXPECT_TRUE(same(read_vol(*v, "OTHER.BIN"), pattern(40000, 9)));
    v->end_run(true);
    EXPECT_EQ(fs::file_size(img), good.size());
  }
}

TEST_F(fat_damage, a_bad_parameter_block_makes_the_disk_unreadable) {
  struct row {
    const char* name;
    size_t offset;
    uint16_t value;
    bool word;
  } rows[] = {
      {"sector size 300", 11, 300, true},
      {"three sectors per cluster", 13, 3, false},
      {"no FAT", 16, 0, false},
      {"no reserved sector", 14, 0, true},
      {"FATs larger than the disk", 22, 3000, true},
      {"not a media byte", 21, 0x12, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = good;
    if (r.word)
      put16(&bytes, r.offset, r.value);
    else
      bytes[r.offset] = static_cast<char>(r.value);
    // The FAT no longer starts with a media byte either, so the size alone
    // does not make it an old floppy.
    bytes[FAT_AT] = 0;
    write_file(img, bytes);
    std::string error, problem;
    auto v = volume_fat_open(img, false, &error, &problem);
    ASSERT_TRUE(v) << error;
    EXPECT_NE(problem, "");
    uint16_t e = 0;
    read_vol(*v, "FILE1.BIN", &e);
    EXPECT_EQ(e, DOS_E_GENERAL_FAILURE);
    EXPECT_EQ(v->mkdir("X"), DOS_E_GENERAL_FAILURE);
    v->end_run(true);
    EXPECT_EQ(read_file(img), bytes);
  }
}

}  // namespace
