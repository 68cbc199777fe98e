// CRC-16 (0x1021, from 0xFFFF): catalogue values, piecewise updates, the
// header property and file parts read through the work buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "codec/crc_kernels.h"
#include "memory_io.h"

namespace {

uint16_t crc_of(const std::string& s) { return updcrc(CRC_INIT, s.data(), static_cast<uint32_t>(s.size())); }

TEST(Crc, KnownValues) {
  struct value {
    std::string data;
    uint16_t crc;
  };
  const value cases[] = {
      {"123456789", 0x29B1},  // the catalogue's check value
      {"", 0xFFFF},
      {"A", 0xB915},
      {std::string(1, '\0'), 0xE1F0},
  };
  for (const value& c : cases) EXPECT_EQ(crc_of(c.data), c.crc) << c.data;
  EXPECT_EQ(updcrc(0x1234, "x", 0), 0x1234);
}

TEST(Crc, PiecewiseEqualsOnePass) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char>(i * 7 + (i >> 5)));
  uint16_t whole = crc_of(text);
  uint16_t part = CRC_INIT;
  for (size_t i = 0; i < text.size(); i += 333) {
    size_t n = std::min<size_t>(333, text.size() - i);
    part = updcrc(part, text.data() + i, static_cast<uint32_t>(n));
  }
  EXPECT_EQ(part, whole);
}

// Every fast form against the byte-at-a-time one: random lengths up to
// 70,000 bytes (and all the short ones), every start offset 0..15, random
// starting CRCs.
TEST(Crc, FastFormsEqualTheByteAtATimeForm) {
  std::mt19937 rng(20240917);
  std::vector<uint8_t> data(70000 + 16);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 70001);
  lengths.push_back(70000);
  struct form {
    const char* name;
    uint16_t (*fn)(uint16_t, const uint8_t*, uint32_t);
  };
  std::vector<form> forms = {{"sliced", crc_sliced}, {"updcrc", nullptr}};
  if (crc_has_clmul()) forms.push_back({"clmul", crc_clmul});
  for (uint32_t n : lengths) {
    for (unsigned offset = 0; offset < 16; ++offset) {
      const uint8_t* p = data.data() + offset;
      uint16_t start = static_cast<uint16_t>(rng());
      uint16_t want = crc_bytewise(start, p, n);
      for (const form& f : forms) {
        uint16_t got = f.fn ? f.fn(start, p, n) : updcrc(start, p, n);
        ASSERT_EQ(got, want) << f.name << " length " << n << " offset " << offset;
      }
    }
  }
}

TEST(Crc, AppendedHighByteFirstGivesZero) {
  std::string body = "some header bytes";
  uint16_t crc = crc_of(body);
  std::string high = body + char(crc >> 8) + char(crc & 0xFF);
  std::string low = body + char(crc & 0xFF) + char(crc >> 8);
  EXPECT_EQ(crc_of(high), 0);
  EXPECT_NE(crc_of(low), 0);
}

TEST(Crc, FileParts) {
  memio::scope io;
  std::vector<uint8_t> data(3 * CRC_WORK_SIZE);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  uint16_t whole = updcrc(CRC_INIT, data.data(), static_cast<uint32_t>(data.size()));
  const uint32_t part = CRC_WORK_SIZE + 5000;
  uint16_t first = updcrc(CRC_INIT, data.data(), part);

  // Through the shared buffer and through the temporary 512-byte one used
  // when it does not exist.
  for (bool shared : {true, false}) {
    if (shared) crc_buffer_init();
    int h = memio::add(data);
    EXPECT_EQ(crc_of_file_part(h, static_cast<uint32_t>(data.size())), whole);
    h = memio::add(data);
    EXPECT_EQ(crc_of_file_part(h, part), first);
    EXPECT_EQ(memio::get(h)->pos, part);  // reads no more than asked
    EXPECT_EQ(crc_of_file_part(h, 0), 0xFFFF);
    // Asking past the end covers what is there.
    h = memio::add(data);
    EXPECT_EQ(crc_of_file_part(h, 4 * CRC_WORK_SIZE), whole);
    if (shared) crc_buffer_release();
  }
}

}  // namespace
