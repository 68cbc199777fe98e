// The library tool's pack command: its -lh5- compressor proven through the
// installer's decoder, through the tool's own extraction and (when present)
// through lhasa; the record headers it writes; libraries split over disks;
// and failures that must leave nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ctime>
#include <random>

#include "codec/press.h"
#include "memory_io.h"
#include "tool_support.h"

namespace {

// Single quotes keep spaces and other shell characters of a path literal in the command line. The
// string itself must hold no single quote.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Low byte first: the bytes 34 12 give 0x1234. The index is not checked, so at + 1 must lie inside
// b.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The upper half is widened before the shift. As a uint16_t it would be promoted to a signed
  // int, which cannot hold 0x8000 << 16.
  return static_cast<uint32_t>(le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

// One record of a library as the bytes give it.
struct rec {
  member_header h;
  std::vector<uint8_t> stored;
};

// Splits a library into its records; fails the test on a bad header.
std::vector<rec> records_of(const std::vector<uint8_t>& lib) {
  std::vector<rec> out;
  size_t at = 0;
  while (at < lib.size()) {
    EXPECT_GE(lib.size() - at, 41u);
    // EXPECT only notes the failure and goes on, so this break is what keeps the field reads below
    // inside the buffer.
    if (lib.size() - at < 41) break;
    EXPECT_EQ(lib[at], 'R');
    EXPECT_EQ(lib[at + 1], 'R');
    EXPECT_EQ(lib[at + 2], 1);
    EXPECT_EQ(lib[at + 3], 41);
    // The 39 bytes from offset 2 are the 37 covered ones and the stored CRC itself, which together
    // leave 0.
    EXPECT_EQ(updcrc(CRC_INIT, lib.data() + at + 2, 39), 0) << "header CRC at " << at;
    // record_type and header_length stay 0 in the result; their bytes have just been checked in
    // the library itself.
    rec r{};
    r.h.date_time = le32(lib, at + 4);
    r.h.stored_size = le32(lib, at + 8);
    r.h.orig_size = le32(lib, at + 12);
    r.h.crc_stored = le16(lib, at + 16);
    r.h.crc_orig = le16(lib, at + 18);
    r.h.fragment = le16(lib, at + 20);
    r.h.fragment_flags = le16(lib, at + 22);
    r.h.technique = le16(lib, at + 24);
    memcpy(r.h.name, lib.data() + at + 26, 13);
    EXPECT_LE(at + 41 + r.h.stored_size, lib.size());
    // Leaves before the assign below, whose iterators would run past the end.
    if (at + 41 + r.h.stored_size > lib.size()) break;
    r.stored.assign(lib.begin() + static_cast<std::ptrdiff_t>(at + 41),
                    lib.begin() + static_cast<std::ptrdiff_t>(at + 41 + r.h.stored_size));
    EXPECT_EQ(r.h.crc_stored, tool::crc_of(r.stored));
    out.push_back(r);
    // Moves on by at least 41, so a member without data cannot hold up the loop.
    at += 41 + r.h.stored_size;
  }
  return out;
}

// The installer's decoder over one -lh5- stream.
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, uint32_t orig, int* rc) {
  // press is called three times in a fixed order: set up without files, decode from one memory
  // file into another, release. The scope lives through all three calls, so the codec works on the
  // in-memory table throughout.
  memio::scope io;
  // The report list is static and the scope does not clear it. The round-trip test shows the first
  // entry as the reason for a failure, so old ones must go.
  memio::reports().clear();
  press(PRESS_INIT | PRESS_DECODE, 0, -1, -1, nullptr, nullptr, memio::collect, memio::collect, 0,
        0, nullptr, nullptr, 0);
  int in = memio::add(stream);
  int out = memio::add({});
  *rc = press(PRESS_DECODE, 0, in, out, nullptr, nullptr, memio::collect, memio::collect,
              static_cast<uint32_t>(stream.size()), orig, nullptr, nullptr, 1);
  // Copied out, since the next scope empties the file table.
  std::vector<uint8_t> result = memio::get(out)->data;
  press(PRESS_RELEASE, 0, -1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
  return result;
}

// The same seed gives the same bytes on every run, as the C++ standard fixes the sequence of
// mt19937. Bytes without a pattern are the input a compressor cannot shrink.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Words, numbers and line ends, with some repetition at every distance.
std::vector<uint8_t> text_like(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"the ",  "disk ",  "install ", "library ", "member ", "window ",
                         "of ",   "and ",   "DISK.ID ", "to ",      "a ",      "\r\n",
                         "file ", "drive ", "C:\\APP ", "version "};
  std::vector<uint8_t> out;
  while (out.size() < n) {
    if (rng() % 9 == 0) {
      std::string num = std::to_string(rng() % 100000) + " ";
      out.insert(out.end(), num.begin(), num.end());
    } else {
      // The 16 is the number of words in the list above and has to change with it.
      const char* w = words[rng() % 16];
      out.insert(out.end(), w, w + strlen(w));
    }
  }
  // The last piece may run past n and is cut, so the size is exact; n = 0 gives an empty vector.
  out.resize(n);
  return out;
}

// A table of records: counters, flags and padding, as program data looks.
std::vector<uint8_t> binary_like(size_t n) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; out.size() < n; ++i) {
    // For example, i = 300 gives 0x2C 0x01 in the first two bytes, 0x34 (2100 mod 256) at 4, 0 at
    // 12 and 0x12 at 15. The other bytes are the same in every row.
    uint8_t r[16] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0,
                     static_cast<uint8_t>(i * 7), 0x90, 0x90, 0xCD, 0x21, 0, 0, 0,
                     static_cast<uint8_t>(i % 3), 0xFF, 0xFF, static_cast<uint8_t>(i >> 4)};
    out.insert(out.end(), r, r + 16);
  }
  out.resize(n);
  return out;
}

struct data_case {
  // Used as the file name and as the expected member name, so it has to be an upper-case 8.3 name.
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<data_case> round_trip_cases() {
  std::vector<uint8_t> runs;
  // 40 runs of 300 to 1743 bytes, zeros and x in turn. Even the shortest is longer than the 256
  // bytes one -lh5- match can cover, so each run takes several matches.
  for (int k = 0; k < 40; ++k) runs.insert(runs.end(), 300 + k * 37, static_cast<uint8_t>(k % 2 ? 'x' : 0));
  // Text, tables and noise in turn, past several refills of the
  // compressor's buffer: blocks end where the kind of data changes.
  std::vector<uint8_t> changing;
  // Five rounds of 220,000 bytes. Text and noise get a new seed each round; the table part is the
  // same each time.
  for (unsigned k = 0; k < 5; ++k) {
    for (const std::vector<uint8_t>& part :
         {text_like(100000, 20 + k), binary_like(90000), random_bytes(30000, 30 + k)})
      changing.insert(changing.end(), part.begin(), part.end());
  }
  // The sizes 0, 1 and 2 are the smallest inputs. 8192 is the -lh5- window, which PIECE.DAT fills
  // exactly once and PIECES.DAT three times. SOURCE.CPP is read from the source tree, so its
  // contents change with that file. The names must differ, because the files are written into one
  // folder.
  return {
      {"TEXT.TXT", text_like(50000, 1)},
      {"SOURCE.CPP", tool::read_bytes(std::string(SETLOAD_SOURCE_DIR) + "/src/codec/press.cpp")},
      {"TABLE.BIN", binary_like(40000)},
      {"EMPTY.DAT", {}},
      {"ONE.DAT", {0x41}},
      {"TWO.DAT", {0x00, 0x00}},
      {"PIECE.DAT", text_like(8192, 2)},
      {"PIECES.DAT", binary_like(3 * 8192)},
      {"RANDOM.BIN", random_bytes(70000, 3)},
      {"ZEROS.BIN", std::vector<uint8_t>(200000, 0)},  // one symbol per alphabet
      {"RUNS.BIN", runs},
      {"BLOCKS.TXT", text_like(300000, 4)},  // more codes than one block holds
      {"CHANGING.BIN", changing},
  };
}

TEST(Pack, CompressedMembersRoundTripThroughTheDecoderAndExtract) {
  tool::temp_dir t;
  std::vector<data_case> cases = round_trip_cases();
  std::string files;
  for (const data_case& c : cases) {
    tool::write_bytes(t / c.name, c.data);
    files += " " + q(t / c.name);
  }
  // -c: compressed even where storing would be smaller, so that every
  // input goes through the compressor.
  tool::run_result r = tool::run(tool::lib_tool() + " pack -c " + q(t / "ALL.RED") + files);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<rec> recs = records_of(tool::read_bytes(t / "ALL.RED"));
  // Ends the test on a wrong count, because the loop below indexes recs by case.
  ASSERT_EQ(recs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const data_case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(recs[i].h.name, c.name);
    EXPECT_EQ(recs[i].h.technique, TECH_LH5);
    EXPECT_EQ(recs[i].h.orig_size, c.data.size());
    EXPECT_EQ(recs[i].h.crc_orig, tool::crc_of(c.data));
    int rc = -1;
    std::vector<uint8_t> back = decode(recs[i].stored, recs[i].h.orig_size, &rc);
    EXPECT_EQ(rc, 0) << (memio::reports().empty() ? "" : memio::reports()[0]);
    // EXPECT_TRUE on the comparison, not EXPECT_EQ, so that a failure prints the length instead of
    // the contents.
    EXPECT_TRUE(back == c.data) << "decoded " << back.size() << " bytes";
  }

  // The second way back, through the tool's own reader. The out folder is not made here, so
  // extract has to create it.
  r = tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + " " + q(t / "ALL.RED"));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const data_case& c : cases) EXPECT_TRUE(tool::read_bytes(t / ("out/" + std::string(c.name))) == c.data) << c.name;
}

TEST(Pack, TechniqueFollowsTheSizeAndTheOptions) {
  tool::temp_dir t;
  std::vector<uint8_t> text = text_like(30000, 5), noise = random_bytes(5000, 6);
  tool::write_bytes(t / "readme.txt", text);  // host name in lower case
  tool::write_bytes(t / "NOISE", noise);
  tool::write_bytes(t / "TINY.DAT", {'a', 'b'});
  // Without an option, text is compressed, while noise and the two-byte file, which would not
  // shrink, are stored. -s stores all three and -c compresses all three.
  struct {
    const char* options;
    uint16_t text_tech, noise_tech, tiny_tech;
  } cases[] = {
      {"", TECH_LH5, TECH_STORED, TECH_STORED},
      {"-s", TECH_STORED, TECH_STORED, TECH_STORED},
      {"-c", TECH_LH5, TECH_LH5, TECH_LH5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Each round writes the same A.RED, so pack also has to replace a library that exists.
    tool::run_result r = tool::run(tool::lib_tool() + " pack " + c.options + " " +
                                   q(t / "A.RED") + " " + q(t / "readme.txt") + " " +
                                   q(t / "NOISE") + " " + q(t / "TINY.DAT"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<rec> recs = records_of(tool::read_bytes(t / "A.RED"));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_STREQ(recs[0].h.name, "README.TXT");
    EXPECT_STREQ(recs[1].h.name, "NOISE");
    EXPECT_EQ(recs[0].h.technique, c.text_tech);
    EXPECT_EQ(recs[1].h.technique, c.noise_tech);
    EXPECT_EQ(recs[2].h.technique, c.tiny_tech);
    for (const rec& x : recs) {
      // Fragment 0 with the last flag set marks a member in one piece; the fragments of a split
      // member count from 1.
      EXPECT_EQ(x.h.fragment, 0);
      EXPECT_EQ(x.h.fragment_flags, MEMBER_LAST_FRAGMENT);
    }
    if (c.text_tech == TECH_STORED) {
      EXPECT_TRUE(recs[0].stored == text);
    }
    if (c.noise_tech == TECH_STORED) {
      EXPECT_TRUE(recs[1].stored == noise);
    }
    if (c.text_tech == TECH_LH5) {
      EXPECT_LT(recs[0].stored.size(), text.size() / 2);
    }
  }
}

TEST(Pack, MembersCarryTheFileDateInDosForm) {
  tool::temp_dir t;
  tool::write_bytes(t / "DATED.TXT", {'x'});
  struct tm when {};
  // struct tm counts years from 1900 and months from 0, so this is 15 June 1995.
  when.tm_year = 95;
  when.tm_mon = 5;
  when.tm_mday = 15;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 11;
  // Lets mktime find out whether summer time applies, so that 13:45 is the local time in the
  // machine's own zone.
  when.tm_isdst = -1;
  time_t stamp = mktime(&when);
  struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (t / "DATED.TXT").c_str(), times, 0), 0);
  ASSERT_EQ(tool::run(tool::lib_tool() + " pack " + q(t / "D.RED") + " " + q(t / "DATED.TXT")).status, 0);
  std::vector<rec> recs = records_of(tool::read_bytes(t / "D.RED"));
  ASSERT_EQ(recs.size(), 1u);
  // DOS form counts seconds in steps of two, so 11 becomes 5. The date half is 15 << 9 | 6 << 5 |
  // 15 = 0x1ECF and the time half 0x6DA5, together 0x1ECF6DA5.
  uint32_t expect = (((1995 - 1980) << 9 | 6 << 5 | 15) << 16) | (13 << 11 | 45 << 5 | 5);
  EXPECT_EQ(recs[0].h.date_time, expect);
}

// Reads LIB, LIB2 ... as pack names them while they exist.
std::vector<std::vector<uint8_t>> split_libraries(const tool::temp_dir& t, const std::string& stem,
                                                  const std::string& ext) {
  // The stem DISK gives DISK.RED, DISK2.RED, DISK3.RED and so on. The first name not found ends
  // the list, so libraries behind a gap would go unseen. Stem and number are simply joined, so the
  // stem must be short enough that pack does not shorten it.
  std::vector<std::vector<uint8_t>> libs;
  for (int k = 1; k < 100; ++k) {
    std::string name = stem + (k == 1 ? "" : std::to_string(k)) + ext;
    if (!tool::exists(t / name)) break;
    libs.push_back(tool::read_bytes(t / name));
  }
  return libs;
}

TEST(Pack, SplitMembersContinueAsTheFirstRecordOfTheNextLibrary) {
  tool::temp_dir t;
  std::vector<uint8_t> big = text_like(120000, 7), small = binary_like(3000),
                       noise = random_bytes(9000, 8);
  tool::write_bytes(t / "BIG.TXT", big);
  tool::write_bytes(t / "SMALL.BIN", small);
  tool::write_bytes(t / "NOISE.BIN", noise);
  // Has to stay equal to the number after --split in the command below.
  const uint32_t limit = 10000;
  tool::run_result r = tool::run(tool::lib_tool() + " pack --split 10000 " + q(t / "DISK.RED") +
                                 " " + q(t / "SMALL.BIN") + " " + q(t / "BIG.TXT") + " " +
                                 q(t / "NOISE.BIN"));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<uint8_t>> libs = split_libraries(t, "DISK", ".RED");
  ASSERT_GE(libs.size(), 3u);

  std::vector<uint8_t> joined;
  // Counts on across the libraries, one step per BIG.TXT record, and ends as the number of
  // fragments.
  uint16_t expect_fragment = 0;
  bool noise_seen = false;
  for (size_t k = 0; k < libs.size(); ++k) {
    SCOPED_TRACE("library " + std::to_string(k + 1));
    EXPECT_LE(libs[k].size(), limit);
    std::vector<rec> recs = records_of(libs[k]);
    ASSERT_FALSE(recs.empty());
    for (size_t i = 0; i < recs.size(); ++i) {
      const rec& x = recs[i];
      bool last = x.h.fragment_flags & MEMBER_LAST_FRAGMENT;
      if (!strcmp(x.h.name, "BIG.TXT")) {
        // Fragments 1, 2, 3 ...: each but the last ends its library, and
        // each continuation opens the next one.
        EXPECT_EQ(x.h.fragment, ++expect_fragment);
        if (x.h.fragment > 1) {
          EXPECT_EQ(i, 0u);
        }
        if (!last) {
          EXPECT_EQ(i, recs.size() - 1);
        }
        EXPECT_EQ(x.h.technique, TECH_LH5);
        // Each fragment repeats the size and CRC of the whole member, while crc_stored, checked in
        // records_of, covers only the bytes of that fragment.
        EXPECT_EQ(x.h.orig_size, big.size());
        EXPECT_EQ(x.h.crc_orig, tool::crc_of(big));
        // The fragments are pieces of one compressed stream, not streams of their own, so they are
        // joined in order and decoded in one go below.
        joined.insert(joined.end(), x.stored.begin(), x.stored.end());
      } else {
        EXPECT_EQ(x.h.fragment, 0) << x.h.name;
        EXPECT_TRUE(last);
        if (!strcmp(x.h.name, "NOISE.BIN")) {
          // Stored, so never split: whole in a library of its own start.
          noise_seen = true;
          EXPECT_EQ(x.h.technique, TECH_STORED);
          // With its header the member takes 9041 bytes, which fits the limit of 10000, so it can
          // stay in one piece.
          EXPECT_TRUE(x.stored == noise);
        }
      }
    }
  }
  EXPECT_GE(expect_fragment, 3);
  EXPECT_TRUE(noise_seen);
  int rc = -1;
  EXPECT_TRUE(decode(joined, static_cast<uint32_t>(big.size()), &rc) == big);

  std::string names;
  for (size_t k = 0; k < libs.size(); ++k)
    names += " " + q(t / ("DISK" + (k ? std::to_string(k + 1) : std::string()) + ".RED"));
  // Extract gets the libraries in one command and in disk order, and has to put BIG.TXT together
  // from records in several of them.
  r = tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + names);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tool::read_bytes(t / "out/BIG.TXT") == big);
  EXPECT_TRUE(tool::read_bytes(t / "out/SMALL.BIN") == small);
  EXPECT_TRUE(tool::read_bytes(t / "out/NOISE.BIN") == noise);
}

TEST(Pack, SplitNamesKeepEightCharacters) {
  tool::temp_dir t;
  tool::write_bytes(t / "DATA.BIN", random_bytes(3000, 9));
  tool::run_result r = tool::run(tool::lib_tool() + " pack --split 1000 " +
                                 q(t / "LONGNAME.RED") + " " + q(t / "DATA.BIN"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Too large for one library, so compressed although that does not shrink it.
  EXPECT_TRUE(tool::exists(t / "LONGNAME.RED"));
  EXPECT_TRUE(tool::exists(t / "LONGNAM2.RED"));
  EXPECT_TRUE(tool::exists(t / "LONGNAM3.RED"));
  // Each library has 1000 - 41 = 959 bytes for data. Three hold 2877, too few for 3000 bytes of
  // noise, and four hold 3836, so there must be no fifth. In the names, the eighth letter gives
  // way to the number.
  EXPECT_FALSE(tool::exists(t / "LONGNAM5.RED"));
  EXPECT_EQ(records_of(tool::read_bytes(t / "LONGNAME.RED"))[0].h.technique, TECH_LH5);
}

TEST(Pack, FailuresWriteNothing) {
  tool::temp_dir t;
  tool::write_bytes(t / "GOOD.TXT", text_like(2000, 10));
  tool::write_bytes(t / "sub.dir.txt", {'x'});
  tool::write_bytes(t / "TOOLONGNAME.TXT", {'x'});
  ::mkdir((t / "other").c_str(), 0755);
  tool::write_bytes(t / "other/GOOD.TXT", {'y'});
  ::mkdir((t / "empty").c_str(), 0755);
  tool::write_bytes(t / "HUGE.BIN", random_bytes(5000, 11));
  std::string lib = q(t / "OUT.RED");
  // Status 1 stands for work that failed, 2 for a command line that cannot be carried out. A split
  // size of 41 is one bare header, with no room for data.
  struct {
    const char* what;
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"no 8.3 name", lib + " " + q(t / "TOOLONGNAME.TXT"), 1, "not a DOS 8.3 file name"},
      {"two dots", lib + " " + q(t / "sub.dir.txt"), 1, "not a DOS 8.3 file name"},
      {"same member twice", lib + " " + q(t / "GOOD.TXT") + " " + q(t / "other/GOOD.TXT"), 1,
       "a second member named GOOD.TXT"},
      {"missing file", lib + " " + q(t / "GOOD.TXT") + " " + q(t / "GONE.TXT"), 1,
       "cannot open " + t / "GONE.TXT" + ": no such file"},
      {"missing output folder", q(t / "none/OUT.RED") + " " + q(t / "GOOD.TXT"), 1,
       "cannot create " + t / "none/OUT.RED" + ": no such folder"},
      {"empty folder", lib + " " + q(t / "empty"), 1, "the folder holds no files"},
      {"stored member too large to split", "-s --split 3000 " + lib + " " + q(t / "HUGE.BIN"), 1,
       "only compressed members can continue"},
      {"split below one header", "--split 41 " + lib + " " + q(t / "GOOD.TXT"), 2, "--split"},
      {"both -s and -c", "-s -c " + lib + " " + q(t / "GOOD.TXT"), 2, "exclude"},
      {"no files", lib, 2, "no file given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tool::run_result r = tool::run(tool::lib_tool() + " pack " + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Holds only as long as nothing has made OUT.RED, so the check with an existing library has to
    // come after this loop.
    EXPECT_FALSE(tool::exists(t / "OUT.RED"));
    // The cases share one folder, so a .part file left by one of them would fail the later ones
    // too.
    for (const std::string& name : t.list()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }

  // An existing library stays as it was when packing fails.
  tool::write_bytes(t / "OUT.RED", {1, 2, 3});
  EXPECT_EQ(tool::run(tool::lib_tool() + " pack " + lib + " " + q(t / "GONE.TXT")).status, 1);
  EXPECT_EQ(tool::read_bytes(t / "OUT.RED"), (std::vector<uint8_t>{1, 2, 3}));
}

// Runs the tool with the arguments; its exit status and peak resident
// memory in KB.
int run_measured(const std::vector<std::string>& args, long* peak_kb) {
  // execv takes char* but does not change the strings. The pointers lead into args, which outlives
  // the call.
  std::vector<char*> argv{const_cast<char*>(SETLOAD_LIB_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves at once, without running the test program's exit
    // handlers or flushing its copied output buffers. 127 is the shell's status for a command that
    // was not found.
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  // wait4 gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would give the
  // largest of the children so far. Linux counts ru_maxrss in KB.
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return -1;
  *peak_kb = ru.ru_maxrss;
  // A tool killed by signal 9 gives 137, so a crash cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The file is streamed through the compressor and into the library, so a
// file far larger than the tool's buffers leaves its memory small, with
// every technique choice.
TEST(Pack, MemoryStaysFlatInTheSizeOfTheFile) {
  tool::temp_dir t;
  const off_t size = 96 << 20;
  int fd = ::open((t / "BIG.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);  // zeros, without writing them
  ::close(fd);
  for (const char* option : {"-c", "-s", ""}) {
    SCOPED_TRACE(option);
    std::vector<std::string> args{"pack"};
    // An empty option is left out; pushed, it would reach the tool as an argument of its own.
    if (*option) args.push_back(option);
    args.push_back(t / "BIG.RED");
    args.push_back(t / "BIG.BIN");
    long peak_kb = 0;
    ASSERT_EQ(run_measured(args, &peak_kb), 0);
    // 32 MB is a third of the file, so a tool that held the whole file in memory would fail here.
    EXPECT_LT(peak_kb, 32 * 1024);
    EXPECT_EQ(run_measured({"test", t / "BIG.RED"}, &peak_kb), 0);
    // The header only: with -s the record holds the whole file.
    std::ifstream in(t / "BIG.RED", std::ios::binary);
    std::vector<uint8_t> head(MEMBER_HEADER_SIZE);
    in.read(reinterpret_cast<char*>(head.data()), MEMBER_HEADER_SIZE);
    // Offset 12 holds the original size and 24 the technique. Zeros shrink well, so without an
    // option the choice falls on compression, as with -c.
    EXPECT_EQ(le32(head, 12), static_cast<uint32_t>(size));
    EXPECT_EQ(le16(head, 24), std::string(option) == "-s" ? TECH_STORED : TECH_LH5);
  }
}

// CRC-16 of LHA headers and data (polynomial A001h reflected, from 0).
uint16_t lha_crc(const std::vector<uint8_t>& data) {
  // Works bit by bit from the low end: the single byte 0x01 gives 0xC0C1, and empty data gives 0.
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// One -lh5- entry in a level-0 LHA archive.
std::vector<uint8_t> lha_archive(const std::string& name, const std::vector<uint8_t>& stream,
                                 const std::vector<uint8_t>& data) {
  // Collects the header from the method name on. The size and checksum bytes go in front at the
  // end, because both are worked out from these bytes.
  std::vector<uint8_t> h;
  auto put32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) h.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  for (char c : std::string("-lh5-")) h.push_back(static_cast<uint8_t>(c));
  put32(static_cast<uint32_t>(stream.size()));
  put32(static_cast<uint32_t>(data.size()));
  put32((0x1C21u << 16) | 0x6000u);
  h.push_back(0x20);  // attribute
  h.push_back(0);     // level
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  // Taken over the uncompressed data and stored low byte first, unlike the CRC in a library
  // header.
  uint16_t crc = lha_crc(data);
  h.push_back(static_cast<uint8_t>(crc));
  h.push_back(static_cast<uint8_t>(crc >> 8));
  uint8_t sum = 0;
  for (uint8_t b : h) sum = static_cast<uint8_t>(sum + b);
  // The size byte leaves out itself and the checksum: for ONE.DAT it is 22 + 7 = 29, so the stream
  // starts at offset 31.
  std::vector<uint8_t> out{static_cast<uint8_t>(h.size()), sum};
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), stream.begin(), stream.end());
  // A zero where the next header's size byte would be marks the end of the archive.
  out.push_back(0);
  return out;
}

TEST(Pack, LhasaDecodesTheCompressedStreams) {
  if (!tool::exists("/usr/bin/lhasa")) GTEST_SKIP() << "lhasa is not installed";
  tool::temp_dir t;
  std::vector<data_case> cases = round_trip_cases();
  for (const data_case& c : cases) {
    if (c.data.empty()) continue;  // lhasa stores empty files with -lh0-
    SCOPED_TRACE(c.name);
    tool::write_bytes(t / c.name, c.data);
    ASSERT_EQ(tool::run(tool::lib_tool() + " pack -c " + q(t / "ONE.RED") + " " + q(t / c.name)).status, 0);
    std::vector<rec> recs = records_of(tool::read_bytes(t / "ONE.RED"));
    ASSERT_EQ(recs.size(), 1u);
    tool::write_bytes(t / "x.lzh", lha_archive(c.name, recs[0].stored, c.data));
    // p writes the member to standard output and q silences the messages, which would otherwise
    // mix with the bytes compared below.
    tool::run_result r = tool::run("/usr/bin/lhasa pq " + q(t / "x.lzh"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::vector<uint8_t>(r.out.begin(), r.out.end()) == c.data)
        << "lhasa gave " << r.out.size() << " bytes";
  }
}

}  // namespace
