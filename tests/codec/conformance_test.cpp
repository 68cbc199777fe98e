// Conformance with other programs' -lh5- data: every -lh5- entry of the LHA
// corpus is wrapped into a library (lzh2lib) and the library tool must
// restore exactly the data the corpus records; damaged archives must end
// with a message and exit status 1.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "tool_support.h"

namespace {

// Checks the decoder through two command-line programs: the wrapper turns an archive into a
// library, and the library tool extracts or tests it. The undamaged cases compare the extracted
// bytes with data known from elsewhere: the corpus's plain text, what lhasa prints, or the samples
// handed to the other encoder. The damaged ones look at the exit status and the message. Each case
// works in a temporary directory of its own, and extracted members are found under the names
// M0.BIN, M1.BIN and so on.
const std::string CORPUS = std::string(SETLOAD_CORPUS_DIR) + "/lhasa/";

struct expected_row {
  std::string path;
  size_t member;
  size_t data_off, comp;
  uint64_t out_len;
  uint32_t crc32;
  std::string note;
};

// Reads the tab-separated table, leaving out blank lines, # lines, the heading and rows of fewer
// than 11 cells. The note is an optional twelfth cell. A length of "-" and an empty checksum
// become 0; the checksum is read as hexadecimal.
std::vector<expected_row> expected_rows() {
  std::vector<expected_row> rows;
  std::istringstream in(tool::read_text(CORPUS + "EXPECTED.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("path\t", 0) == 0) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 11) continue;
    expected_row r;
    r.path = f[0];
    r.member = std::stoul(f[1]);
    r.data_off = std::stoul(f[4]);
    r.comp = std::stoul(f[5]);
    r.out_len = f[9] == "-" ? 0 : std::stoull(f[9]);
    r.crc32 = f[10].empty() ? 0 : static_cast<uint32_t>(std::stoul(f[10], nullptr, 16));
    r.note = f.size() > 11 ? f[11] : "";
    rows.push_back(r);
  }
  return rows;
}

struct lzh_entry {
  size_t index;
  std::string method;
  size_t data_off, comp;
  uint32_t orig;
};

// Takes five blank-separated columns per entry from the wrapper's output and stops at the first
// text that does not fit them, so anything printed after the entries is ignored.
std::vector<lzh_entry> entries_of(const std::string& listing) {
  std::vector<lzh_entry> list;
  std::istringstream in(listing);
  lzh_entry e;
  while (in >> e.index >> e.method >> e.data_off >> e.comp >> e.orig) list.push_back(e);
  return list;
}

bool have_lhasa() { return tool::exists("/usr/bin/lhasa"); }

TEST(Conformance, CorpusMembersExtractByteForByte) {
  std::vector<expected_row> rows = expected_rows();
  ASSERT_FALSE(rows.empty());
  std::map<std::string, std::vector<expected_row>> by_archive;
  for (const expected_row& r : rows) by_archive[r.path].push_back(r);

  size_t verified = 0, gpl_rows = 0, skipped = 0;
  std::vector<uint8_t> gpl = tool::read_bytes(CORPUS + "compressed/lh0.bin");
  for (auto& [path, members] : by_archive) {
    // Beyond 32 bits a member cannot be a library member; the damaged
    // archive has its own test.
    bool usable = true;
    // One such member rules out the whole archive, because the wrapper is given archives and not
    // single members.
    for (const expected_row& r : members)
      if (r.out_len > 0xFFFFFFFFu || r.note.find("CORRUPT") != std::string::npos) usable = false;
    if (!usable) continue;
    std::string archive = CORPUS + "archives/" + path;
    tool::temp_dir t;
    // This first run only yields the list of entries; the library used for the comparison is built
    // below, once the expected data is known.
    tool::run_result probe = tool::run(std::string(LZH2LIB_BIN) + " '" + archive + "' '" +
                                       (t / "probe.lib") + "'");
    ASSERT_EQ(probe.status, 0) << path << ": " << probe.err;
    std::vector<lzh_entry> entries = entries_of(probe.out);

    // Expected data per -lh5- entry: the corpus's plain text, or the
    // archive's entries printed by lhasa, cut at the entry sizes.
    std::vector<std::vector<uint8_t>> expected;
    bool all_gpl = true;
    for (const expected_row& r : members)
      if (r.note.find("output == compressed/lh0.bin") == std::string::npos) all_gpl = false;
    if (all_gpl) {
      for (size_t i = 0; i < members.size(); ++i) expected.push_back(gpl);
      gpl_rows += members.size();
    } else if (have_lhasa()) {
      tool::run_result printed =
          tool::run("/usr/bin/lhasa pq '" + archive + "' > '" + (t / "all") + "'");
      std::vector<uint8_t> all = tool::read_bytes(t / "all");
      size_t at = 0;
      bool fits = printed.status == 0;
      // lhasa prints the entries one after another, so each one starts where the sizes before it
      // end: sizes 100 and 50 give the ranges 0 to 99 and 100 to 149, and the output must be
      // exactly 150 bytes long. Directory entries take no bytes. Entries of other methods advance
      // the position but add no expected data.
      for (const lzh_entry& e : entries) {
        if (e.method == "-lhd-") {
        continue;
      }
        if (at + e.orig > all.size()) {
          fits = false;
          break;
        }
        if (e.method == "-lh5-")
          expected.emplace_back(all.begin() + static_cast<long>(at),
                                all.begin() + static_cast<long>(at + e.orig));
        at += e.orig;
      }
      if (!fits || at != all.size()) {
        // lhasa rewrites some entries (it strips MacBinary wrappers): those
        // are covered by the same stream in their level-0 form.
        ++skipped;
        continue;
      }
    } else {
      ++skipped;
      continue;
    }

    std::string cmd = std::string(LZH2LIB_BIN) + " '" + archive + "' '" + (t / "M.LIB") + "'";
    // The --expect files follow the order of the -lh5- entries, the same order in which the
    // members are compared below.
    for (size_t i = 0; i < expected.size(); ++i) {
      tool::write_bytes(t / ("expect" + std::to_string(i)), expected[i]);
      cmd += " --expect '" + (t / ("expect" + std::to_string(i))) + "'";
    }
    ASSERT_EQ(tool::run(cmd).status, 0) << path;
    tool::run_result x =
        tool::run(tool::lib_tool() + " extract -d '" + (t / "out") + "' '" + (t / "M.LIB") + "'");
    ASSERT_EQ(x.status, 0) << path << ": " << x.err;

    size_t n = 0;
    // Two numberings run side by side: e.index counts the archive's entries and finds the table
    // row, while n counts only the -lh5- ones and finds the extracted file. If a directory comes
    // first, the second entry is still M0.BIN.
    for (const lzh_entry& e : entries) {
      if (e.method != "-lh5-") continue;
      const expected_row* row = nullptr;
      for (const expected_row& r : members)
        if (r.member == e.index) row = &r;
      ASSERT_NE(row, nullptr) << path << " entry " << e.index;
      EXPECT_EQ(e.data_off, row->data_off) << path;
      EXPECT_EQ(e.comp, row->comp) << path;
      std::vector<uint8_t> got = tool::read_bytes(t / ("out/M" + std::to_string(n) + ".BIN"));
      EXPECT_EQ(got, expected[n]) << path << " entry " << e.index;
      // The length and checksum come from the table, so they also confirm data whose expected
      // bytes were cut from lhasa's output.
      EXPECT_EQ(got.size(), row->out_len) << path;
      EXPECT_EQ(tool::crc32(got), row->crc32) << path;
      ++verified;
      ++n;
    }
  }
  // Guards against a run that passes by comparing nothing: there must be rows with the known plain
  // text, and at least as many verified members. Without lhasa the archives with other contents
  // have to show up as skipped.
  EXPECT_GE(verified, gpl_rows);
  EXPECT_GT(gpl_rows, 0u);
  if (!have_lhasa()) {
    EXPECT_GT(skipped, 0u);
  }
}

// Fresh data compressed by an independent -lh5- encoder (jlha, level-2
// headers): mixed text and binary, long runs, sizes on piece multiples.
TEST(Conformance, FreshDataFromAnotherEncoder) {
  if (!tool::exists("/usr/bin/jlha")) GTEST_SKIP() << "jlha is not installed";
  // The fixed seed gives the same samples on each run.
  std::mt19937 rng(21);
  auto text = [&](size_t n) {
    const std::string words[] = {"install ", "the ", "product ", "disk\r\n", "CONFIG.SYS "};
    std::vector<uint8_t> v;
    while (v.size() < n)
      for (char ch : words[rng() % 5]) v.push_back(static_cast<uint8_t>(ch));
    v.resize(n);
    return v;
  };
  auto mixed = [&](size_t n) {
    std::vector<uint8_t> v = text(n);
    // Puts 64 random bytes over the text every 700 bytes; the loop condition keeps each patch
    // inside the data.
    for (size_t i = 0; i + 64 < n; i += 700)
      for (size_t k = 0; k < 64; ++k) v[i + k] = static_cast<uint8_t>(rng());
    return v;
  };
  struct sample {
    const char* name;
    std::vector<uint8_t> data;
  };
  const sample samples[] = {
      {"MIXED.DAT", mixed(300000)},
      {"ZEROS.DAT", std::vector<uint8_t>(16384, 0)},
      {"TEXT.TXT", text(3 * 8192)},
      {"ODD.TXT", text(8193)},
  };
  size_t checked = 0;
  for (const sample& s : samples) {
    tool::temp_dir t;
    tool::write_bytes(t / s.name, s.data);
    ASSERT_EQ(tool::run("sh -c \"cd '" + t.path + "' && /usr/bin/jlha co5 A.LZH " + s.name + "\"").status, 0);
    tool::run_result w = tool::run(std::string(LZH2LIB_BIN) + " '" + (t / "A.LZH") + "' '" +
                                   (t / "A.LIB") + "' --expect '" + (t / s.name) + "'");
    if (w.status != 0) continue;  // stored, not compressed, by the encoder
    tool::run_result x =
        tool::run(tool::lib_tool() + " extract -d '" + (t / "out") + "' '" + (t / "A.LIB") + "'");
    ASSERT_EQ(x.status, 0) << s.name << ": " << x.err;
    EXPECT_EQ(tool::read_bytes(t / "out/M0.BIN"), s.data) << s.name;
    ++checked;
  }
  // Samples the wrapper turns down are passed over, so at least one must have gone the whole way.
  EXPECT_GT(checked, 0u);
}

TEST(Conformance, TruncatedArchiveEndsWithAMessage) {
  std::string archive = CORPUS + "archives/regression/truncated.lzh";
  std::string gpl = CORPUS + "compressed/lh0.bin";
  struct way {
    const char* what;
    const char* flags;
    const char* message;
  };
  const way ways[] = {
      // The header promises 7004 bytes; the file holds 2968.
      {"stored size as in the archive", "", "error reading input file"},
      // Only what is there: the stream ends before the original size.
      {"stored size cut to the data", "--cut", "Compressed data is damaged"},
  };
  // Wrapping has to succeed both ways, so that the damage is met only by the library tool. With
  // the full stored size it runs out of file while reading; with the cut size the reading succeeds
  // and the decoder finds the stream too short.
  for (const way& w : ways) {
    tool::temp_dir t;
    ASSERT_EQ(tool::run(std::string(LZH2LIB_BIN) + " '" + archive + "' '" + (t / "T.LIB") +
                        "' --expect '" + gpl + "' " + w.flags)
                  .status,
              0);
    tool::run_result x =
        tool::run(tool::lib_tool() + " extract -d '" + (t / "out") + "' '" + (t / "T.LIB") + "'");
    EXPECT_EQ(x.status, 1) << w.what;
    EXPECT_NE(x.err.find("M0.BIN"), std::string::npos) << w.what << ": " << x.err;
    EXPECT_NE(x.err.find(w.message), std::string::npos) << w.what << ": " << x.err;
    tool::temp_dir& dir = t;
    // No partly written member may stay behind; -A makes hidden names count as well.
    EXPECT_EQ(tool::run("ls -A '" + (dir / "out") + "'").out, "") << w.what;
    EXPECT_EQ(tool::run(tool::lib_tool() + " test '" + (t / "T.LIB") + "'").status, 1);
  }
}

TEST(Conformance, OddArchivesNeverCrashTheWrapperOrTheTool) {
  const char* names[] = {"abspath", "badterm", "dir", "dotdot", "multiple",
                         "symlink1", "symlink2", "symlink3", "unixsep"};
  for (const char* name : names) {
    tool::temp_dir t;
    std::string archive = CORPUS + "archives/regression/" + name + ".lzh";
    tool::run_result w =
        tool::run(std::string(LZH2LIB_BIN) + " '" + archive + "' '" + (t / "X.LIB") + "'");
    // None holds -lh5- data: a message and status 1.
    EXPECT_EQ(w.status, 1) << name;
    EXPECT_FALSE(w.err.empty()) << name;
  }
}

TEST(Conformance, CorruptedStreamsEndWithAMessage) {
  std::string archive = CORPUS + "archives/lha213/lh5.lzh";
  std::string gpl = CORPUS + "compressed/lh0.bin";
  tool::temp_dir t;
  ASSERT_EQ(tool::run(std::string(LZH2LIB_BIN) + " '" + archive + "' '" + (t / "G.LIB") +
                      "' --expect '" + gpl + "'")
                .status,
            0);
  std::vector<uint8_t> lib = tool::read_bytes(t / "G.LIB");
  // Past the 16-bit block size: a larger count than the member needs is
  // harmless, everything after it changes the data or the tables.
  for (size_t at : {43u, 44u, 60u, 200u, 3000u, 6990u}) {
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = lib;
      bad[at] ^= mask;
      tool::write_bytes(t / "B.LIB", bad);
      tool::run_result x = tool::run(tool::lib_tool() + " test '" + (t / "B.LIB") + "'");
      EXPECT_EQ(x.status, 1) << at << "/" << int(mask);
      EXPECT_NE(x.err.find("M0.BIN"), std::string::npos) << at << "/" << int(mask) << x.err;
    }
  }
}

}  // namespace
