// The library tool's commands on small libraries built here: listing,
// extraction with patterns, dates and stored techniques, split members
// joined across libraries, and every failure leaving no file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <random>

#include "lh5_writer.h"
#include "tool_support.h"

namespace {

// Mixes runs of 16 random bytes, about one round in five, with repeated words, so the data has
// both parts that compress and parts that do not. The same seed gives the same bytes on each call.
std::vector<uint8_t> sample_data(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  const std::string words[] = {"setup ", "disk ", "library ", "member\r\n", "CONFIG.SYS "};
  while (out.size() < n) {
    if (rng() % 5 == 0)
      for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(rng()));
    else
      for (char c : words[rng() % 5]) out.push_back(static_cast<uint8_t>(c));
  }
  // The last round can overshoot, by up to 15 bytes after a random run, so the surplus is cut to
  // give exactly n.
  out.resize(n);
  return out;
}

// Quotes a path for the shell; it must not contain a single quote itself.
std::string q(const std::string& s) { return "'" + s + "'"; }

TEST(Tool, ListsEveryRecord) {
  tool::temp_dir t;
  std::vector<uint8_t> lib;
  std::vector<uint8_t> a = sample_data(5000, 1);
  tool::append_member(&lib, "README.TXT", TECH_LH5, lh5::compress(a), 5000, tool::crc_of(a));
  // Three recognisable header values for the listing to show: CRC 0x1234, fragment 2, and no
  // last-fragment flag. The listing must succeed although fragment 1 is not in the library.
  tool::append_member(&lib, "PLAIN.DAT", TECH_STORED, {1, 2, 3}, 3, 0x1234, 2, false,
                      (0x1C21u << 16) | 0x6000u);
  tool::write_bytes(t / "A.LIB", lib);
  tool::run_result r = tool::run(tool::lib_tool() + " list " + q(t / "A.LIB"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("README.TXT"), std::string::npos);
  EXPECT_NE(r.out.find(" 11 "), std::string::npos);
  EXPECT_NE(r.out.find("1994-01-01 12:00:00"), std::string::npos);
  EXPECT_NE(r.out.find("1234"), std::string::npos);
  EXPECT_NE(r.out.find("   2 no"), std::string::npos) << r.out;

  // A damaged second header: the installer's message, then where it stopped.
  lib[41 + lh5::compress(a).size() + 3] = 40;
  // Only one byte differs from A.LIB. The first record takes 41 header bytes plus its compressed
  // data, so the changed index is byte 3 of the second header. Compressing again must give the
  // same length for this to hold.
  tool::write_bytes(t / "B.LIB", lib);
  r = tool::run(tool::lib_tool() + " list " + q(t / "B.LIB"));
  EXPECT_EQ(r.status, 1);
  // The record before the damage is still listed. The installer's message goes to standard output,
  // the offset to standard error.
  EXPECT_NE(r.out.find("README.TXT"), std::string::npos);
  EXPECT_NE(r.out.find("Corrupted library file - Could not find sub-file header"),
            std::string::npos);
  EXPECT_NE(r.err.find("scan stopped at offset"), std::string::npos) << r.err;

  tool::write_bytes(t / "EMPTY.LIB", {});
  r = tool::run(tool::lib_tool() + " list " + q(t / "EMPTY.LIB"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Library file has a length of 0"), std::string::npos);
}

TEST(Tool, ExtractsMembersWithTheirDates) {
  tool::temp_dir t;
  std::vector<uint8_t> lib;
  std::vector<uint8_t> a = sample_data(20000, 2), b = sample_data(300, 3), c = sample_data(9, 4);
  // DOS packing: years from 1980, month and day in the high half, then hours, minutes and seconds
  // halved in the low half. The date part is 0x1ECF and the time part 0x6DAA.
  uint32_t when = (((1995 - 1980) << 9 | 6 << 5 | 15) << 16) | (13 << 11 | 45 << 5 | 10);
  tool::append_member(&lib, "PROG.EXE", TECH_LH5, lh5::compress(a), 20000, tool::crc_of(a), 0,
                      true, when);
  // The stored members carry 0 as their original CRC, not a computed one, and extraction must
  // still succeed.
  tool::append_member(&lib, "READ.ME", TECH_STORED, b, 300, 0);
  tool::append_member(&lib, "NINE.", TECH_STORED_9, c, 9, 0);
  tool::write_bytes(t / "A.LIB", lib);
  tool::run_result r = tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + " " +
                                 q(t / "A.LIB"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool::read_bytes(t / "out/PROG.EXE"), a);
  EXPECT_EQ(tool::read_bytes(t / "out/READ.ME"), b);
  EXPECT_EQ(tool::read_bytes(t / "out/NINE"), c);  // final dot dropped

  struct stat st {};
  ASSERT_EQ(stat((t / "out/PROG.EXE").c_str(), &st), 0);
  struct tm local {};
  // A DOS date has no time zone, so the file time is broken down as local time before it is
  // compared.
  localtime_r(&st.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1995);
  EXPECT_EQ(local.tm_mon + 1, 6);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
  // The header holds 10 because DOS counts seconds in steps of two.
  EXPECT_EQ(local.tm_sec, 20);

  // Patterns select members with the installer's wildcard rules.
  struct pick {
    const char* pattern;
    std::vector<std::string> files;
  };
  const pick picks[] = {{"*.EXE", {"PROG.EXE"}},
                        {"READ*.*", {"READ.ME"}},
                        {"*", {"NINE"}},
                        {"????.*", {"PROG.EXE", "READ.ME", "NINE"}}};
  for (const pick& p : picks) {
    // A new directory for each pattern, so the list holds only what this run extracted.
    tool::temp_dir d;
    // The quotes around the pattern keep the shell from expanding it against the files in the
    // current directory.
    r = tool::run(tool::lib_tool() + " extract -d " + q(d.path) + " " + q(t / "A.LIB") + " '" +
                  p.pattern + "'");
    EXPECT_EQ(r.status, 0) << p.pattern;
    std::vector<std::string> got = d.list(), want = p.files;
    // Both lists are sorted because the order of the names is not part of the check.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << p.pattern;
  }
}

TEST(Tool, JoinsASplitMemberAcrossLibrariesInDiskOrder) {
  tool::temp_dir t;
  std::vector<uint8_t> data = sample_data(60000, 5);
  std::vector<uint8_t> stream = lh5::compress(data, 4000);
  // The cuts are plain byte positions that take no account of code boundaries, so the parts decode
  // only as one continuous stream. A stream of 30000 bytes would be cut at 10007 and 20001.
  size_t a = stream.size() / 3 + 7, b = 2 * stream.size() / 3 + 1;
  std::vector<uint8_t> p1(stream.begin(), stream.begin() + a), p2(stream.begin() + a, stream.begin() + b),
      p3(stream.begin() + b, stream.end());
  uint16_t crc = tool::crc_of(data);
  std::vector<uint8_t> d1, d2, d3;
  std::vector<uint8_t> other = sample_data(100, 6);
  tool::append_member(&d1, "OTHER.TXT", TECH_STORED, other, 100, 0);
  // Each part repeats the size and CRC of the whole member, not of its own piece. Fragments count
  // from 1, and only the third carries the last-fragment flag.
  tool::append_member(&d1, "BIG.DAT", TECH_LH5, p1, 60000, crc, 1, false);
  tool::append_member(&d2, "BIG.DAT", TECH_LH5, p2, 60000, crc, 2, false);
  tool::append_member(&d3, "BIG.DAT", TECH_LH5, p3, 60000, crc, 3, true);
  tool::write_bytes(t / "DISK1.LIB", d1);
  tool::write_bytes(t / "DISK2.LIB", d2);
  tool::write_bytes(t / "DISK3.LIB", d3);
  std::string libs = q(t / "DISK1.LIB") + " " + q(t / "DISK2.LIB") + " " + q(t / "DISK3.LIB");

  tool::run_result r = tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + " " + libs);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool::read_bytes(t / "out/BIG.DAT"), data);
  EXPECT_EQ(tool::read_bytes(t / "out/OTHER.TXT"), other);
  // The test command must accept the same set of libraries.
  EXPECT_EQ(tool::run(tool::lib_tool() + " test " + libs).status, 0);

  // Without the middle disk: a missing fragment, and no BIG.DAT at all.
  tool::temp_dir o;
  // Fragment 3 now follows fragment 1, so the error has to name 2, the first number not found.
  r = tool::run(tool::lib_tool() + " extract -d " + q(o.path) + " " + q(t / "DISK1.LIB") + " " +
                q(t / "DISK3.LIB"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("BIG.DAT: fragment 2 is missing"), std::string::npos) << r.err;
  // The unsplit member is still extracted. Since list() includes hidden files, a partial or
  // temporary file left for BIG.DAT would fail this comparison too.
  EXPECT_EQ(o.list(), std::vector<std::string>{"OTHER.TXT"});
}

TEST(Tool, FailuresNameTheMemberAndLeaveNoFile) {
  std::vector<uint8_t> data = sample_data(30000, 7);
  std::vector<uint8_t> stream = lh5::compress(data);
  struct bad {
    const char* what;
    std::vector<uint8_t> stored;
    uint16_t crc;
    const char* message;
  };
  std::vector<uint8_t> flipped = stream;
  // XOR with a value other than zero is certain to change the byte. How the decoder notices
  // depends on the stream, so this row expects only the member name in the message.
  flipped[stream.size() / 2] ^= 0x5A;
  std::vector<uint8_t> garbage(300, 0xFF);
  // In the first row the data decodes correctly and the expected CRC is off by one bit, so only
  // the final comparison can fail.
  const bad cases[] = {
      {"wrong CRC", stream, static_cast<uint16_t>(tool::crc_of(data) ^ 1), "CRC mismatch"},
      {"damaged data", flipped, tool::crc_of(data), "BAD.DAT: "},
      {"impossible codes", garbage, tool::crc_of(data), "Compressed data is damaged"},
  };
  for (const bad& c : cases) {
    tool::temp_dir t;
    std::vector<uint8_t> lib;
    // append_member works out the CRC of the stored bytes from what it is given, so even the
    // damaged streams match that field. The failure has to come from decoding or from the CRC of
    // the original data.
    tool::append_member(&lib, "BAD.DAT", TECH_LH5, c.stored, 30000, c.crc);
    tool::write_bytes(t / "X.LIB", lib);
    tool::run_result r =
        tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + " " + q(t / "X.LIB"));
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find("BAD.DAT"), std::string::npos) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // Holds whether the directory is empty or was not created: in the second case ls complains on
    // standard error and its standard output stays empty.
    EXPECT_EQ(tool::run("ls -A " + q(t / "out")).out, "") << c.what;
  }

  // A stored member cut short by the end of the library.
  tool::temp_dir t;
  std::vector<uint8_t> lib;
  tool::append_member(&lib, "CUT.DAT", TECH_STORED, std::vector<uint8_t>(500, 1), 500, 0);
  // The header still promises 500 bytes, but only 400 remain before the end of the file.
  lib.resize(lib.size() - 100);
  tool::write_bytes(t / "C.LIB", lib);
  tool::run_result r = tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + " " + q(t / "C.LIB"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("CUT.DAT: stored data is cut short"), std::string::npos) << r.err;
  EXPECT_EQ(tool::run("ls -A " + q(t / "out")).out, "");
}

TEST(Tool, HeaderNamesNeverLeaveTheTargetDirectory) {
  tool::temp_dir t;
  std::vector<uint8_t> lib;
  // Followed literally, this name would land in t, beside the out directory, which is where the
  // check below looks for it.
  tool::append_member(&lib, "../EVIL.TXT", TECH_STORED, {'x'}, 1, 0);
  tool::append_member(&lib, "..", TECH_STORED, {'y'}, 1, 0);
  tool::append_member(&lib, "OK.TXT", TECH_STORED, {'z'}, 1, 0);
  tool::write_bytes(t / "E.LIB", lib);
  tool::run_result r = tool::run(tool::lib_tool() + " extract -d " + q(t / "out") + " " + q(t / "E.LIB"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a plain file name"), std::string::npos);
  EXPECT_FALSE(tool::exists(t / "EVIL.TXT"));
  // A refused name makes the run end with 1 but does not stop it: the good member after the two
  // bad ones is still written.
  EXPECT_EQ(tool::read_bytes(t / "out/OK.TXT"), std::vector<uint8_t>{'z'});
}

TEST(Tool, CrcGivesTheValueOfCrcfile) {
  tool::temp_dir t;
  tool::write_bytes(t / "NINE", {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  tool::write_bytes(t / "EMPTY", {});
  std::vector<uint8_t> pages = sample_data(3 * 4096, 8);
  tool::write_bytes(t / "PAGES", pages);
  tool::run_result r = tool::run(tool::lib_tool() + " crc " + q(t / "NINE") + " " + q(t / "EMPTY") +
                                 " " + q(t / "PAGES"));
  EXPECT_EQ(r.status, 0);
  // 0x29B1 is the well-known check value of this CRC for the digits 1 to 9.
  EXPECT_NE(r.out.find("10673  0x29B1"), std::string::npos) << r.out;
  // With no bytes to fold in, an empty file keeps the start value.
  EXPECT_NE(r.out.find("65535  0xFFFF"), std::string::npos) << r.out;
  char want[32];
  // Compared with updcrc called in this process, so the tool must agree with the library code on a
  // longer file of 12288 bytes.
  snprintf(want, sizeof want, "0x%04X", tool::crc_of(pages));
  EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
  r = tool::run(tool::lib_tool() + " crc " + q(t / "MISSING"));
  EXPECT_EQ(r.status, 1);
  // A file that cannot be read still gets its line on standard output, with -1 in place of a CRC.
  EXPECT_NE(r.out.find("-1"), std::string::npos);
}

TEST(Tool, HelpAndUsage) {
  for (const char* command : {"list", "extract", "test", "crc"}) {
    tool::run_result r = tool::run(tool::lib_tool() + " " + command + " --help");
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("usage: setload-lib ") + command), std::string::npos);
  }
  EXPECT_EQ(tool::run(tool::lib_tool() + " --help").status, 0);
  // Wrong usage ends with 2, which keeps it apart from the 1 of a command that ran and failed.
  EXPECT_EQ(tool::run(tool::lib_tool() + " frobnicate").status, 2);
  EXPECT_EQ(tool::run(tool::lib_tool() + " list").status, 2);
}

}  // namespace
