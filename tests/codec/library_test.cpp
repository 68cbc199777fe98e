// Library records: header reading and its messages, the member-name
// wildcard rules, and walking a library's records.
#include <gtest/gtest.h>

#include <string>

#include "codec/crc.h"
#include "engine/library.h"
#include "memory_io.h"

namespace {

// The two sizes and the two CRCs differ, so a reader that mixes up fields is caught: 1234 stored
// gives 2468 original. record_type and header_length stay 0 here.
member_header sample(const char* name, uint32_t stored) {
  member_header h{};
  h.date_time = 0x5A2B6C3Du;
  h.stored_size = stored;
  h.orig_size = stored * 2;
  h.crc_stored = 0x1111;
  h.crc_orig = 0x2222;
  h.fragment = 2;
  h.fragment_flags = MEMBER_LAST_FRAGMENT;
  h.technique = TECH_LH5;
  snprintf(h.name, sizeof h.name, "%s", name);
  return h;
}

std::vector<uint8_t> packed(const member_header& h) {
  std::vector<uint8_t> raw(MEMBER_HEADER_SIZE);
  pack_member_header(&h, raw.data());
  return raw;
}

// Recomputes the CRC after a byte was changed on purpose. It covers the 37 bytes 2 to 38, so the
// two signature bytes are outside it, and it is stored high byte first at 39 and 40.
void reseal(std::vector<uint8_t>& raw) {
  uint16_t crc = updcrc(CRC_INIT, raw.data() + 2, 37);
  raw[39] = static_cast<uint8_t>(crc >> 8);
  raw[40] = static_cast<uint8_t>(crc);
}

TEST(MemberHeader, ReadsEveryField) {
  memio::scope io;
  member_header in = sample("README.TXT", 1234);
  std::vector<uint8_t> raw = packed(in);
  EXPECT_EQ(raw[0], 'R');
  EXPECT_EQ(raw[3], 41);
  // Run over the 37 covered bytes and then its own two, the CRC comes out as 0.
  EXPECT_EQ(updcrc(CRC_INIT, raw.data() + 2, 39), 0);
  int h = memio::add(raw);
  member_header out{};
  ASSERT_EQ(read_member_header(h, &out, "test"), 0);
  // sample() leaves these two at 0, so the 1 and the 41 come from pack_member_header.
  EXPECT_EQ(out.record_type, 1);
  EXPECT_EQ(out.header_length, 41);
  EXPECT_EQ(out.date_time, in.date_time);
  EXPECT_EQ(out.stored_size, 1234u);
  EXPECT_EQ(out.orig_size, 2468u);
  EXPECT_EQ(out.crc_stored, 0x1111);
  EXPECT_EQ(out.crc_orig, 0x2222);
  EXPECT_EQ(out.fragment, 2);
  EXPECT_EQ(out.fragment_flags, MEMBER_LAST_FRAGMENT);
  EXPECT_EQ(out.technique, TECH_LH5);
  EXPECT_STREQ(out.name, "README.TXT");
  EXPECT_EQ(memio::get(h)->pos, 41u);
  EXPECT_TRUE(memio::out_text().empty());
}

TEST(MemberHeader, DamagedHeadersAreReported) {
  struct bad {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    const char* message;  // empty: silent
  };
  // A changed length byte also spoils the CRC, yet the expected message is the one for a missing
  // header: the length has to be checked before the CRC.
  const bad cases[] = {
      {"length byte 40", [](std::vector<uint8_t>& r) { r[3] = 40; },
       "Corrupted library file - Could not find sub-file header"},
      {"signature", [](std::vector<uint8_t>& r) { r[1] = 'X'; },
       "Corrupted library file - Could not find sub-file header"},
      {"wrong CRC", [](std::vector<uint8_t>& r) { r[30] ^= 1; }, "Corrupted library file header"},
      {"CRC stored low byte first", [](std::vector<uint8_t>& r) { std::swap(r[39], r[40]); },
       "Corrupted library file header"},
      {"record type 2",
       [](std::vector<uint8_t>& r) {
         // Byte 2 is under the CRC. Without the new CRC the reader would stop with the CRC message
         // and not reach the type check.
         r[2] = 2;
         reseal(r);
       },
       "Unknown record type 2\n"},
      {"cut after 20 bytes", [](std::vector<uint8_t>& r) { r.resize(20); },
       "Corrupted library file - EOF while reading sub-file header"},
      {"cut after 3 bytes", [](std::vector<uint8_t>& r) { r.resize(3); }, ""},
  };
  for (const bad& c : cases) {
    memio::scope io;
    std::vector<uint8_t> raw = packed(sample("A.B", 5));
    c.damage(raw);
    member_header out{};
    EXPECT_EQ(read_member_header(memio::add(raw), &out, "s_openin"), 1) << c.what;
    // The third argument of read_member_header comes back as the last line. The message for record
    // type 2 brings its own line end, so a blank line follows it.
    std::string expected =
        *c.message ? std::string(c.message) + "\nOperation aborted.\ns_openin\n" : "";
    EXPECT_EQ(memio::out_text(), expected) << c.what;
  }
}

TEST(MemberHeader, FinalDotIsDroppedForComparison) {
  const char* cases[][2] = {{"README.", "README"}, {"A.TXT", "A.TXT"}, {".", ""}, {"", ""}};
  for (auto& c : cases) {
    char plain[13];
    member_plain_name(c[0], plain);
    EXPECT_STREQ(plain, c[1]) << c[0];
  }
  EXPECT_TRUE(member_name_matches("README", "README."));
}

TEST(MemberName, WildcardRules) {
  struct row {
    const char* pattern;
    const char* name;
    bool match;
  };
  const row rows[] = {
      {"AB*", "AB", true},          {"AB*", "ABCD", true},       {"AB*", "AB.TXT", false},
      {"AB??", "ABCD", true},       {"AB??", "AB", false},       {"AB??", "ABC", false},
      {"*", "README", true},        {"*", "README.TXT", false},  {"*.*", "README.TXT", true},
      {"*.*", "X", true},           {"*.TXT", "a.txt", true},    {"*.TXT", "A.TX", false},
      {"?.TXT", "A.TXT", true},     {"?.TXT", "AB.TXT", false},  {"readme.txt", "README.TXT", true},
      {"READ*.T*", "READ.TXT", true}, {"*.T?T", "A.TOT", true},  {"*.T?", "A.TXT", false},
      {"ABCDEFGHIJ", "ABCDEFGH", true},  // a pattern is taken to 8 characters
      {"A*B", "AXYZ", true},        // characters after the star are ignored
      {"*.", "README", true},       {"A", "B", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(member_name_matches(r.pattern, r.name), r.match) << r.pattern << " " << r.name;
}

struct seen {
  std::vector<std::string> names;
  std::vector<uint32_t> offsets;
};

// Copies the name into a string of its own, so nothing points into the header after the call. With
// true returned, the walk goes on to the next record.
bool collect(const member_header* h, uint32_t data_offset, void* context) {
  seen* s = static_cast<seen*>(context);
  s->names.push_back(h->name);
  s->offsets.push_back(data_offset);
  return true;
}

// stored_size is the real number of filler bytes, so the next header begins where the walk looks
// for it. crc_stored stays 0x1111 whatever the filler is, so these tests rest on the headers
// alone.
std::vector<uint8_t> library(const std::vector<std::pair<std::string, size_t>>& members) {
  std::vector<uint8_t> lib;
  for (auto& m : members) {
    std::vector<uint8_t> raw = packed(sample(m.first.c_str(), static_cast<uint32_t>(m.second)));
    lib.insert(lib.end(), raw.begin(), raw.end());
    lib.insert(lib.end(), m.second, 0xAB);
  }
  return lib;
}

TEST(LibraryWalk, VisitsEveryRecordInOrder) {
  memio::scope io;
  std::vector<uint8_t> lib = library({{"ONE.TXT", 10}, {"TWO.", 0}, {"THREE.BIN", 300}});
  seen s;
  uint32_t stop = 0;
  uint32_t length = walk_library(memio::add(lib), "test", collect, &s, &stop);
  EXPECT_EQ(length, lib.size());
  EXPECT_EQ(stop, lib.size());
  EXPECT_EQ(s.names, (std::vector<std::string>{"ONE.TXT", "TWO.", "THREE.BIN"}));
  // That is 41, 92 and 133: each offset points at the data behind a header. TWO. has no data, so
  // only a header lies between the last two.
  EXPECT_EQ(s.offsets, (std::vector<uint32_t>{41, 41 + 10 + 41, 41 + 10 + 41 + 41}));
}

TEST(LibraryWalk, StopsAtADamagedOrUnknownRecord) {
  memio::scope io;
  std::vector<uint8_t> lib = library({{"ONE.TXT", 10}, {"TWO.TXT", 5}, {"THREE.TXT", 5}});
  std::vector<uint8_t> bad_length = lib;
  // The first record takes 41 + 10 bytes, so the second header starts at 51 and its length byte is
  // at 54.
  bad_length[51 + 3] = 40;
  seen s;
  uint32_t stop = 0;
  walk_library(memio::add(bad_length), "s_openin", collect, &s, &stop);
  EXPECT_EQ(s.names, std::vector<std::string>{"ONE.TXT"});
  // stop is the start of the refused record. THREE.TXT behind it is intact but not visited.
  EXPECT_EQ(stop, 51u);
  EXPECT_NE(memio::out_text().find("Could not find sub-file header"), std::string::npos);

  // An unknown technique ends the walk without a message.
  memio::out_text().clear();
  member_header odd = sample("ODD", 5);
  odd.technique = 7;
  std::vector<uint8_t> lib2 = library({{"ONE.TXT", 10}});
  std::vector<uint8_t> raw = packed(odd);
  lib2.insert(lib2.end(), raw.begin(), raw.end());
  // Drops the name left by the first walk, or ONE.TXT would be listed twice.
  s = {};
  walk_library(memio::add(lib2), "s_openin", collect, &s, &stop);
  EXPECT_EQ(s.names, std::vector<std::string>{"ONE.TXT"});
  EXPECT_EQ(stop, 51u);
  EXPECT_TRUE(memio::out_text().empty());
}

TEST(LibraryWalk, AHugeStoredSizeEndsTheWalkInsteadOfWrapping) {
  memio::scope io;
  // 41 + 0xFFFFFFD7 wraps to offset 0 in 32 bits: the walk must not loop.
  member_header h = sample("BIG", 0);
  h.stored_size = 0xFFFFFFD7u;
  std::vector<uint8_t> lib = packed(h);
  seen s;
  uint32_t stop = 0;
  walk_library(memio::add(lib), "test", collect, &s, &stop);
  // An offset wrapped to 0 would find the same header again and add BIG once more. One visit is
  // right, and stop is held to the 41 bytes of the file.
  EXPECT_EQ(s.names.size(), 1u);
  EXPECT_EQ(stop, lib.size());
  // An empty library has length 0.
  EXPECT_EQ(walk_library(memio::add({}), "test", collect, &s, &stop), 0u);
}

}  // namespace
