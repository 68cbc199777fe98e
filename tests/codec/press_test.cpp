// Decoder: streams built with the test encoder and the corpus's raw stream,
// the edge cases of the format, split members, and damaged data.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "codec/press.h"
#include "lh5_writer.h"
#include "memory_io.h"

namespace {

// A path that cannot be opened gives an empty vector, not an error, so a caller has to check the
// size before trusting a comparison.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The same n and seed give the same bytes on each run. About one pick in four adds 40 random
// bytes, which compress badly; the others add a word from the table, which gives the encoder
// repeats to match.
std::vector<uint8_t> mixed_data(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "installer ", "disk "};
  while (out.size() < n) {
    unsigned kind = rng() % 4;
    if (kind == 0) {
      for (int i = 0; i < 40; ++i) out.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 6];
      out.insert(out.end(), w, w + strlen(w));
    }
  }
  // The last pick may overshoot n, so the tail is cut off, possibly in the middle of a word.
  out.resize(n);
  return out;
}

struct result {
  int rc;
  std::vector<uint8_t> out;
  std::vector<std::string> reports;
  uint32_t input_read;
};

// press() keeps its state between calls, so the fixture brackets each test with an initialising
// and a releasing call. decode() passes PRESS_DECODE alone and depends on SetUp having run.
class Press : public ::testing::Test {
 protected:
  memio::scope io;
  void SetUp() override {
    memio::reports().clear();
    // Initialising needs no files: both handles are -1 and both sizes 0. A fatal failure here
    // makes gtest skip the test body, so no test decodes against an uninitialised press().
    ASSERT_EQ(press(PRESS_INIT | PRESS_DECODE, 0, -1, -1, nullptr, nullptr, memio::collect,
                    memio::collect, 0, 0, nullptr, nullptr, 0),
              0);
  }
  void TearDown() override {
    press(PRESS_RELEASE, 0, -1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
  }

  // Decodes stream (padded in the file with `trailer`) as one last fragment.
  result decode(const std::vector<uint8_t>& stream, uint32_t orig,
                const std::vector<uint8_t>& trailer = {}) {
    // The trailer goes into the file but is not counted in the stored size passed to press(). Any
    // read of it therefore shows up as input_read being larger than stream.size().
    std::vector<uint8_t> file = stream;
    file.insert(file.end(), trailer.begin(), trailer.end());
    int in = memio::add(file);
    int out = memio::add({});
    // Reports collect in one shared list. Clearing it here means r.reports holds what this decode
    // produced and nothing from an earlier call in the same test.
    memio::reports().clear();
    result r;
    // There are no fragment callbacks and the final argument is 1, so press() has to finish from
    // this single input or fail.
    r.rc = press(PRESS_DECODE, 0, in, out, nullptr, nullptr, memio::collect, memio::collect,
                 static_cast<uint32_t>(stream.size()), orig, nullptr, nullptr, 1);
    r.out = memio::get(out)->data;
    r.reports = memio::reports();
    // This is the furthest position read in the input, not a count of bytes. The tests compare it
    // with the stored size.
    r.input_read = memio::get(in)->max_read_end;
    return r;
  }
};

TEST_F(Press, RoundTripsEncodedDataAcrossPiecesAndBlocks) {
  // 70000 bytes make eight full pieces of 8192 (65536) and a short one of 4464.
  std::vector<uint8_t> data = mixed_data(70000, 1);
  std::vector<uint8_t> stream = lh5::compress(data, 3000);
  result r = decode(stream, static_cast<uint32_t>(data.size()));
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.reports.empty());
  EXPECT_EQ(r.out, data);
}

TEST_F(Press, DecodesTheCorpusRawStream) {
  std::string dir = std::string(SETLOAD_CORPUS_DIR) + "/lhasa/compressed/";
  std::vector<uint8_t> stream = read_file(dir + "lh5.bin");
  std::vector<uint8_t> expected = read_file(dir + "lh0.bin");
  // A missing corpus file would come back empty from read_file. The fatal check stops the test
  // here, before an empty expectation could be compared with an empty result.
  ASSERT_EQ(expected.size(), 18092u);
  result r = decode(stream, static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, expected);
}

TEST_F(Press, ZeroCountAlphabetsDecodeWithoutConsumingBits) {
  // Main alphabet fixed to the literal 'Q': every symbol is 'Q' and the
  // stream holds nothing but the block header.
  lh5::block_spec b;
  // 20000 symbols run through two full pieces and 3616 bytes of a third, so the fixed symbol has
  // to survive piece changes with no further input to draw on.
  b.tokens.assign(20000, lh5::lit('Q'));
  b.main_single = 'Q';
  std::vector<uint8_t> stream = lh5::encode_tokens({b});
  result r = decode(stream, 20000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, std::vector<uint8_t>(20000, 'Q'));
  EXPECT_LE(r.input_read, stream.size());

  // Matches only, with the distance alphabet fixed to symbol 0: runs of
  // the byte before.
  lh5::block_spec m;
  // A distance of 0 means the byte just written. Two literals, then 10 and 3 copied bytes, make 15
  // in all: "a" followed by fourteen "b", one literal and 13 copies.
  m.tokens = {lh5::lit('a'), lh5::lit('b'), lh5::match(10, 0), lh5::match(3, 0)};
  std::vector<uint8_t> s2 = lh5::encode_tokens({m});
  result r2 = decode(s2, 15);
  EXPECT_EQ(r2.rc, 0);
  EXPECT_EQ(std::string(r2.out.begin(), r2.out.end()), "ab" + std::string(13, 'b'));
}

TEST_F(Press, DistancesCopyFromTheRightPlace) {
  struct step {
    std::vector<lh5::token> tokens;
    std::string expected;
  };
  // Distance d copies from d + 1 bytes back. After "1234", match(3, 3) starts at "1" and gives
  // "123". After "ab", match(4, 1) starts at "a" and soon reads bytes the same match has just
  // written, so the copy must go forward one byte at a time.
  const step cases[] = {
      {{lh5::lit('x'), lh5::match(5, 0)}, "xxxxxx"},                  // distance code 0
      {{lh5::lit('a'), lh5::lit('b'), lh5::match(4, 1)}, "ababab"},   // overlapping repeat
      {{lh5::lit('1'), lh5::lit('2'), lh5::lit('3'), lh5::lit('4'), lh5::match(3, 3)},
       "1234123"},
  };
  for (const step& c : cases) {
    lh5::block_spec b;
    b.tokens = c.tokens;
    // The original size comes from the expected text, so a case needs no separate length to be
    // kept in step with it.
    result r = decode(lh5::encode_tokens({b}), static_cast<uint32_t>(c.expected.size()));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.expected);
  }
}

TEST_F(Press, MatchCrossingAPieceBoundaryContinuesInTheNextPiece) {
  // 8190 literals, then a 40-byte match that straddles offset 8192, then a
  // far match that reaches back into the first piece.
  std::vector<lh5::token> t;
  std::vector<uint8_t> expected;
  // Random literals make a copy from a wrong offset almost certain to differ from the expected
  // bytes.
  std::mt19937 rng(7);
  for (int i = 0; i < 8190; ++i) {
    uint8_t c = static_cast<uint8_t>(rng());
    t.push_back(lh5::lit(c));
    expected.push_back(c);
  }
  // Adds the match to the token list and applies it to the expected output in one step, so the two
  // cannot drift apart. dist + 1 must not exceed the bytes already in expected.
  auto add_match = [&](unsigned len, unsigned dist) {
    t.push_back(lh5::match(len, dist));
    // expected.size() grows with each push, so the source index moves forward too, and a match
    // longer than its distance repeats its own output as the decoder does.
    for (unsigned k = 0; k < len; ++k) expected.push_back(expected[expected.size() - dist - 1]);
  };
  // The match covers offsets 8190 to 8229: two bytes end the first piece and the other 38 open the
  // second.
  add_match(40, 100);
  // Output is 8230 bytes long by now, so the source starts at 8230 - 8001 = 229, well inside the
  // first piece. The decoder must still hold that history after moving on to the second.
  add_match(256, 8000);
  lh5::block_spec b;
  b.tokens = t;
  result r = decode(lh5::encode_tokens({b}), static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, expected);
}

TEST_F(Press, SizesOnAndAroundPieceMultiplesEndExactly) {
  // 8192 and 16384 end exactly on a piece boundary, where no empty extra piece may follow. 8191
  // stops one byte short, 8193 leaves a single byte for the second piece, and 1 is the smallest
  // output. The size also serves as the seed.
  for (uint32_t size : {8192u, 16384u, 8191u, 8193u, 1u}) {
    std::vector<uint8_t> data = mixed_data(size, size);
    std::vector<uint8_t> stream = lh5::compress(data);
    // Junk after the stored data must never be read.
    result r = decode(stream, size, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(r.rc, 0) << size;
    EXPECT_EQ(r.out, data) << size;
    EXPECT_LE(r.input_read, stream.size()) << size;
    EXPECT_TRUE(r.reports.empty()) << size;
  }
}

TEST_F(Press, EndOfMemberReadsNoMoreThanTheStoredBytes) {
  // The bit reader wants up to two bytes beyond the stream to keep its
  // window full; they come as zeros, and no end-of-stream error follows.
  lh5::block_spec b;
  b.tokens.assign(3, lh5::lit('z'));
  b.main_single = 'z';
  std::vector<uint8_t> stream = lh5::encode_tokens({b});
  result r = decode(stream, 3);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.reports.empty());
  // Equality is stricter than the upper bound used elsewhere: the whole stored stream must have
  // been read, and nothing after it.
  EXPECT_EQ(r.input_read, stream.size());
}

TEST_F(Press, AStreamEndingBeforeTheOriginalSizeIsDamaged) {
  std::vector<uint8_t> data = mixed_data(50000, 12);
  std::vector<uint8_t> stream = lh5::compress(data, 4000);
  struct cut {
    const char* what;
    size_t stored;
    uint32_t orig;
  };
  // The first two cases keep the stream whole and overstate the original size; the other two keep
  // the size and shorten the stream. Either way the decoder runs out of bits before it reaches the
  // promised size.
  const cut cases[] = {
      {"a header claiming 2 GB", stream.size(), 0x7FFFFFFF},
      {"one byte more than there is", stream.size(), static_cast<uint32_t>(data.size()) + 1},
      {"stream cut in half", stream.size() / 2, static_cast<uint32_t>(data.size())},
      {"stream cut by one byte", stream.size() - 1, static_cast<uint32_t>(data.size())},
  };
  for (const cut& c : cases) {
    SCOPED_TRACE(c.what);
    result r = decode(std::vector<uint8_t>(stream.begin(), stream.begin() + c.stored), c.orig);
    EXPECT_EQ(r.rc, PRESS_TRUNCATED);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0], PRESS_DAMAGED);
    // Only whole pieces decoded from the stream's own bits were written.
    EXPECT_EQ(r.out.size() % 8192, 0u);
    // 50000 bytes hold six whole pieces, 49152 bytes. Together with the multiple-of-8192 check,
    // this means the last 848 bytes are never written when the stream ends early.
    EXPECT_LE(r.out.size(), data.size());
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
    EXPECT_LE(r.input_read, c.stored);
  }
}

// Three pieces of one stream handed over by the input callback.
std::vector<std::vector<uint8_t>> g_fragments;
// next_fragment has no parameter for a caller's context, so its position and the total size live
// in globals. A test must set g_fragments, g_next_fragment and g_orig before calling press().
size_t g_next_fragment;
uint32_t g_orig;
// Returns 0 with the next fragment filled in, or 1 when none are left. orig may be null and is
// then skipped; the other three pointers are written without a check.
int next_fragment(int* handle, uint32_t* stored, uint32_t* orig, int* last) {
  if (g_next_fragment >= g_fragments.size()) return 1;
  // The index moves on before the last-fragment test below, so with three fragments it is 3 when
  // the third is handed out, and equals the size just then.
  const auto& f = g_fragments[g_next_fragment++];
  *handle = memio::add(f);
  *stored = static_cast<uint32_t>(f.size());
  // Each fragment reports the original size of the whole stream, not a share of it.
  if (orig) *orig = g_orig;
  *last = g_next_fragment == g_fragments.size();
  // The limit is set for the last fragment alone, from that fragment's own stored size rather than
  // the stream's total.
  if (*last) set_stream_limit(*stored);
  return 0;
}

TEST_F(Press, ThreeFragmentsDecodeAsOneStream) {
  std::vector<uint8_t> data = mixed_data(30000, 3);
  std::vector<uint8_t> stream = lh5::compress(data, 2000);
  // Odd cut points, so codes and matches straddle the boundaries.
  size_t a = stream.size() / 3 + 1, b = 2 * stream.size() / 3 + 3;
  g_fragments = {std::vector<uint8_t>(stream.begin(), stream.begin() + a),
                 std::vector<uint8_t>(stream.begin() + a, stream.begin() + b),
                 std::vector<uint8_t>(stream.begin() + b, stream.end())};
  // Fragment 0 is passed to press() directly as the input handle, so the callback has to start
  // with fragment 1. Starting at 0 would feed the first part twice.
  g_next_fragment = 1;
  g_orig = static_cast<uint32_t>(data.size());
  int first = memio::add(g_fragments[0]);
  int out = memio::add({});
  memio::reports().clear();
  // The stored size is that of the first fragment, while the original size is that of the whole
  // stream. The final 0 says more input follows, where decode() passes 1.
  int rc = press(PRESS_DECODE, 0, first, out, next_fragment, nullptr, memio::collect,
                 memio::collect, static_cast<uint32_t>(a), static_cast<uint32_t>(data.size()),
                 nullptr, nullptr, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(memio::reports().empty());
  // The callback must have been asked for both remaining fragments.
  EXPECT_EQ(g_next_fragment, 3u);
  EXPECT_EQ(memio::get(out)->data, data);

  // The same through the callback from the first fragment on (handle -1).
  g_next_fragment = 0;
  out = memio::add({});
  // With no handle given, the stored size is 0 and the callback supplies even the first fragment.
  // Without a callback, a handle of -1 is refused, as ParameterChecks shows.
  rc = press(PRESS_DECODE, 0, -1, out, next_fragment, nullptr, memio::collect, memio::collect, 0,
             static_cast<uint32_t>(data.size()), nullptr, nullptr, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(memio::get(out)->data, data);
}

// Builds a block header by hand: block size, then raw bits.
std::vector<uint8_t> raw_bits(std::initializer_list<std::pair<uint32_t, int>> fields) {
  // Each field is a value and its width in bits, written in order.
  lh5::bit_writer w;
  for (auto& f : fields) w.put(f.first, f.second);
  // 64 zero bits follow the listed fields, so a field a case leaves out reads as zero instead of
  // running into the end of the input.
  for (int i = 0; i < 8; ++i) w.put(0, 8);
  return w.finish();
}

TEST_F(Press, MalformedHeadersEndWithAReportAndNeverOverrun) {
  struct bad {
    const char* what;
    std::vector<uint8_t> stream;
    const char* report;
  };
  // Each case is valid up to the field it is about, so the report can be tied to one check. For
  // example, "length above 16" writes 7 in three bits and then ten ones and a zero, which makes 7
  // + 10 = 17. In the over-full case four codes of length 1 take 4 * 32768 = 131072, whose low 16
  // bits are 0, just as for a table filled exactly to 65536.
  const bad cases[] = {
      {"length-code count above 19", raw_bits({{1, 16}, {25, 5}}), PRESS_DAMAGED},
      {"zero-count length-code value above 18", raw_bits({{1, 16}, {0, 5}, {30, 5}}),
       PRESS_DAMAGED},
      {"thirteen ones ask for 17 bits",
       raw_bits({{1, 16}, {1, 5}, {7, 3}, {0x1FFF, 13}, {0xFFFF, 16}}), PRESS_DAMAGED},
      {"length above 16", raw_bits({{1, 16}, {1, 5}, {7, 3}, {0x3FF, 10}, {0, 1}}),
       "internal error make_table"},
      {"under-full length-code table", raw_bits({{1, 16}, {2, 5}, {1, 3}, {0, 3}, {0, 2}}),
       "Bad table"},
      // Four codes of length 1: twice the code space, which a 16-bit sum
      // would let through.
      {"over-full table wrapping in 16 bits",
       raw_bits({{1, 16}, {4, 5}, {1, 3}, {1, 3}, {1, 3}, {0, 2}, {1, 3}}), "Bad table"},
      {"main count above 510",
       raw_bits({{1, 16}, {0, 5}, {3, 5}, {511, 9}}), PRESS_DAMAGED},
      {"zero-count main value above 509",
       raw_bits({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {511, 9}}), PRESS_DAMAGED},
      // Length code fixed to symbol 2 (a run of 20 + n zeros): 500 + 20 zeros
      // would pass the end of the 510 main lengths.
      {"zero run past the main table",
       raw_bits({{1, 16}, {0, 5}, {2, 5}, {510, 9}, {500, 9}}), PRESS_DAMAGED},
      {"zero-count distance value above 13",
       raw_bits({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {'A', 9}, {0, 4}, {15, 4}}), PRESS_DAMAGED},
      {"distance count above 14",
       raw_bits({{1, 16}, {0, 5}, {0, 5}, {0, 9}, {'A', 9}, {15, 4}}), PRESS_DAMAGED},
  };
  for (const bad& c : cases) {
    // Any non-zero original size would do: it makes the decoder read the block header, and the
    // error must come before any output is complete.
    result r = decode(c.stream, 100);
    EXPECT_EQ(r.rc, 1) << c.what;
    ASSERT_FALSE(r.reports.empty()) << c.what;
    EXPECT_EQ(r.reports[0], c.report) << c.what;
    // One fault gives one report; a second would mean decoding went on after the first.
    EXPECT_EQ(r.reports.size(), 1u) << c.what;
  }
}

// The fixed seed makes a failing input repeatable. Junk is 1 to 400 bytes long and claims 1 to
// 50000 bytes of output, so neither size is ever zero.
TEST_F(Press, RandomGarbageEndsCleanly) {
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> junk(1 + rng() % 400);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    result r = decode(junk, 1 + rng() % 50000);
    EXPECT_LE(r.reports.size(), 1u);
    // Random bits may happen to form a valid stream, so either result is accepted. What must hold
    // is that a non-zero return comes with a report and a zero return without one.
    EXPECT_EQ(r.rc != 0, !r.reports.empty());
    if (r.rc == 0) {
      EXPECT_LE(r.input_read, junk.size());
    }
  }
}

TEST_F(Press, InputAndOutputFailuresAreReported) {
  std::vector<uint8_t> data = mixed_data(20000, 5);
  std::vector<uint8_t> stream = lh5::compress(data);

  // The file holds fewer bytes than the stored size says.
  int in = memio::add(std::vector<uint8_t>(stream.begin(), stream.begin() + 100));
  int out = memio::add({});
  memio::reports().clear();
  // press() is called directly because decode() always takes the stored size from the bytes it
  // puts in the file, and this case needs the two to disagree.
  EXPECT_EQ(press(PRESS_DECODE, 0, in, out, nullptr, nullptr, memio::collect, memio::collect,
                  static_cast<uint32_t>(stream.size()), 20000, nullptr, nullptr, 1),
            1);
  ASSERT_EQ(memio::reports().size(), 1u);
  EXPECT_EQ(memio::reports()[0], "error reading input file");

  // A full disk.
  in = memio::add(stream);
  out = memio::add({});
  // 9000 lies between one piece and two, so the first 8192 bytes fit and the failure comes on a
  // later write, after some output has already succeeded.
  memio::get(out)->write_limit = 9000;
  memio::reports().clear();
  EXPECT_EQ(press(PRESS_DECODE, 0, in, out, nullptr, nullptr, memio::collect, memio::collect,
                  static_cast<uint32_t>(stream.size()), 20000, nullptr, nullptr, 1),
            1);
  ASSERT_EQ(memio::reports().size(), 1u);
  EXPECT_EQ(memio::reports()[0], "Can't write output data during decompression phase");
}

TEST_F(Press, ParameterChecks) {
  struct call {
    uint16_t mode;
    int bias, in, out;
    const char* report;
  };
  // The texts are compared character for character and must match the wording in press() exactly.
  // The compress case fails because SetUp initialised decoding only. No file has been added in
  // this test, so 7 merely looks like a handle, and each call has to be refused before any input
  // or output.
  const call cases[] = {
      {PRESS_DECODE, 0, -1, 7, "Invalid input handle/function argument"},
      {PRESS_DECODE, 0, 7, 0, "Invalid output handle/function argument"},
      {16, 0, 7, 7, "Unrecgonized parameter passed to press()"},
      {PRESS_COMPRESS, 0, 7, 7, "Function press() called w/o proper initilization"},
      {PRESS_INIT | PRESS_DECODE, 33, 7, 7, "Out-of-range bias parameter to press()"},
  };
  for (const call& c : cases) {
    memio::reports().clear();
    EXPECT_EQ(press(c.mode, c.bias, c.in, c.out, nullptr, nullptr, memio::collect,
                    memio::collect, 0, 0, nullptr, nullptr, 1),
              1)
        << c.report;
    ASSERT_EQ(memio::reports().size(), 1u) << c.report;
    EXPECT_EQ(memio::reports()[0], c.report);
  }
  // After release, decoding asks for initialisation.
  press(PRESS_RELEASE, 0, -1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
  memio::reports().clear();
  // The handles pass the checks above, so the missing initialisation is the only thing left to
  // refuse.
  EXPECT_EQ(press(PRESS_DECODE, 0, 7, 7, nullptr, nullptr, memio::collect, memio::collect, 0, 0,
                  nullptr, nullptr, 1),
            1);
  ASSERT_EQ(memio::reports().size(), 1u);
  EXPECT_EQ(memio::reports()[0], "Function press() called w/o proper initilization");
  // Biases 50 and 100 give the large input buffer and decode the same.
  ASSERT_EQ(press(PRESS_INIT | PRESS_DECODE, 100, -1, -1, nullptr, nullptr, memio::collect,
                  memio::collect, 0, 0, nullptr, nullptr, 0),
            0);
  std::vector<uint8_t> data = mixed_data(40000, 9);
  // decode() passes a bias of 0, so the bias of 100 comes from the initialising call above. That
  // call also leaves press() initialised again for TearDown to release.
  result r = decode(lh5::compress(data), 40000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, data);
}

}  // namespace
