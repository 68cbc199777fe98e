// -lh5- compressor. A block is: the number of codes (16 bits); the code
// lengths of the 19-symbol length-code alphabet (count in 5 bits, lengths
// 0-6 in 3 bits, longer ones as 7 then ones and a zero, two bits of extra
// zeros after the third); the 510 main lengths coded with that alphabet
// (count in 9 bits; symbols 0, 1 and 2 are runs of zero lengths); the 14
// distance lengths (count in 4 bits); then the codes. An alphabet with a
// single symbol is sent as a zero count and that symbol, and costs no bits
// per code. Codes are canonical: by increasing length, then symbol.
#include "lh5_encode.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace {

constexpr size_t WINDOW = 8192;  // the farthest match source: 8192 bytes back
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 256;
constexpr unsigned NC = 510;  // 256 literals and the lengths 3-256
constexpr unsigned NT = 19;   // length-code alphabet
constexpr unsigned NP = 14;   // distance alphabet: 0 and bit lengths 1-13
constexpr unsigned MAX_CODE_BITS = 16;
constexpr size_t SPLIT_STEP = 2048;   // block splitting looks at steps of this many codes
constexpr unsigned HASH_BITS = 15;    // four-byte chains
constexpr unsigned HASH3_BITS = 16;   // nearest three-byte matches
constexpr size_t RING = 2 * WINDOW;  // chain links: twice the window, so no live link is reused
constexpr int MAX_CHAIN = 16;         // candidates looked at for one match
constexpr unsigned MAX_LAZY = 8;      // a shorter match looks for a longer one a byte on
constexpr unsigned NICE_MATCH = 128;  // long enough: stop searching
constexpr size_t OUT_FLUSH = 1 << 16;  // compressed bytes handed on at a time

struct code {
  uint16_t sym;   // literal, or 253 + match length
  uint16_t dist;  // match source = position - dist - 1
};

// Bits into bytes, most significant first. The buffer is grown ahead (see
// room) so that put never checks it.
struct bit_writer {
  std::vector<uint8_t> out;
  size_t pos = 0;    // bytes written
  uint64_t acc = 0;  // the low `used` bits are pending
  unsigned used = 0;
  void room(size_t n) {
    if (out.size() < pos + n) out.resize(pos + n);
  }
  void put(uint32_t value, unsigned nbits) {  // nbits <= 32
    acc = (acc << nbits) | (value & ((1ull << nbits) - 1));
    used += nbits;
    if (used >= 32) {
      used -= 32;
      uint32_t word = __builtin_bswap32(static_cast<uint32_t>(acc >> used));
      memcpy(out.data() + pos, &word, 4);
      pos += 4;
    }
  }
  // The pending bits as whole bytes, the last one padded with zeros.
  void finish() {
    room(8);
    if (used % 8) put(0, 8 - used % 8);
    while (used) {
      used -= 8;
      out[pos++] = static_cast<uint8_t>(acc >> used);
    }
  }
};

// ---- LZSS parse -------------------------------------------------------------------

struct match {
  unsigned len = 0;
  unsigned dist = 0;
};

// The data is read into a buffer of BUFFER bytes; positions are indexes into
// it. When the parse nears the end of what was read, the buffer slides down
// by a multiple of SLIDE (so that a position keeps the low 16 bits that the
// tables hold), keeping at least the window behind the parse position, and
// is filled up again.
constexpr size_t SLIDE = 1 << 16;
constexpr size_t BUFFER = 4 * SLIDE;
constexpr size_t LOOKAHEAD = MAX_MATCH + 8;  // reaches a lazy look one byte on

// How many of the first limit bytes of a and b are equal.
inline unsigned same_bytes(const uint8_t* a, const uint8_t* b, unsigned limit) {
  unsigned l = 0;
  for (; l + 8 <= limit; l += 8) {
    uint64_t x, y;
    memcpy(&x, a + l, 8);
    memcpy(&y, b + l, 8);
    if (x != y) return l + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
  }
  while (l < limit && a[l] == b[l]) ++l;
  return l;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Match candidates come from two tables. Matches of four bytes and more are
// found on chains of the positions whose first four bytes hash alike
// (nearest first; a link is the distance to the next, 0 ending the chain).
// For three-byte matches only the nearest position with the same three
// bytes is looked at, the one whose distance costs the fewest bits.
struct matcher {
  std::vector<uint8_t> buf = std::vector<uint8_t>(BUFFER + 8);
  size_t len = 0;    // bytes in the buffer
  bool end = false;  // the data ends at len
  // Heads hold the low 16 bits of position + WINDOW + 1. A distance taken
  // from one may be stale (an older position with the same low bits, or an
  // empty head); every candidate's bytes are compared before it is used, so
  // a stale one costs only the comparison.
  static constexpr uint16_t BIAS = WINDOW + 1;
  std::vector<uint16_t> head = std::vector<uint16_t>(1u << HASH_BITS, 0);
  std::vector<uint16_t> head3 = std::vector<uint16_t>(1u << HASH3_BITS, 0);
  std::vector<uint16_t> link = std::vector<uint16_t>(RING, 0);

  static uint16_t stamp(size_t p) { return static_cast<uint16_t>(p + BIAS); }
  // The distance from p back to the position a head holds, when that is
  // within the window, else 0.
  static unsigned distance(size_t p, uint16_t h) {
    unsigned back = static_cast<uint16_t>(stamp(p) - h);
    return back <= WINDOW ? back : 0;
  }
  unsigned hash4(size_t p) const { return (load32(&buf[p]) * 2654435761u) >> (32 - HASH_BITS); }
  // Asks for the head of position p ahead of its search.
  void prefetch(size_t p) const { __builtin_prefetch(&head[hash4(p)]); }
  unsigned hash3(size_t p) const {
    return ((load32(&buf[p]) & 0xFFFFFF) * 2654435761u) >> (32 - HASH3_BITS);
  }
  void insert(size_t p) {
    if (p + 4 > len) {
      if (p + 3 == len) head3[hash3(p)] = stamp(p);
      return;
    }
    insert_four(p);
  }
  // Positions from..to-1.
  void insert_run(size_t from, size_t to) {
    size_t fast_to = std::min(to, len >= 3 ? len - 3 : 0);
    size_t p = from;
    for (; p < fast_to; ++p) insert_four(p);
    for (; p < to; ++p) insert(p);
  }
  // A position with four bytes from it in the buffer.
  void insert_four(size_t p) {
    uint32_t v = load32(&buf[p]);
    head3[((v & 0xFFFFFF) * 2654435761u) >> (32 - HASH3_BITS)] = stamp(p);
    uint16_t& h = head[(v * 2654435761u) >> (32 - HASH_BITS)];
    link[p % RING] = static_cast<uint16_t>(distance(p, h));
    h = stamp(p);
  }
  // The longest earlier match for position i (the nearest of equal length)
  // that is longer than shorter bytes, looking at no more than MAX_CHAIN
  // candidates and stopping at NICE_MATCH bytes; none when there is no such
  // match.
  match find(size_t i, unsigned shorter) const {
    int chain = MAX_CHAIN;
    match best;
    unsigned limit = static_cast<unsigned>(std::min<size_t>(MAX_MATCH, len - i));
    if (limit <= shorter || limit < MIN_MATCH) return best;
    const uint8_t* b = buf.data() + i;
    unsigned best_len = std::max(shorter, MIN_MATCH);  // a chain match is at least 4
    if (limit >= 4) {
      uint32_t first = load32(b);
      size_t back = distance(i, head[hash4(i)]);
      while (back != 0 && back <= WINDOW && chain-- > 0) {
        const uint8_t* a = b - back;
        if (a[best_len] == b[best_len] && load32(a) == first) {
          unsigned l = same_bytes(a, b, limit);
          if (l > best_len) {
            best_len = l;
            best.len = l;
            best.dist = static_cast<unsigned>(back - 1);
            if (l >= limit || l >= NICE_MATCH) break;
          }
        }
        unsigned step = link[(i - back) % RING];
        if (step == 0) break;
        back += step;
      }
    }
    if (best.len == 0 && shorter < MIN_MATCH) {
      size_t back = distance(i, head3[hash3(i)]);
      if (back != 0 && (load32(b - back) & 0xFFFFFF) == (load32(b) & 0xFFFFFF)) {
        best.len = MIN_MATCH;
        best.dist = static_cast<unsigned>(back - 1);
      }
    }
    return best;
  }
  // Makes LOOKAHEAD bytes from position i available, or all that is left;
  // returns the new index of that position.
  size_t fill(size_t i, const lh5_reader& read) {
    if (end || len - i >= LOOKAHEAD) return i;
    size_t shift = i > WINDOW ? (i - WINDOW) / SLIDE * SLIDE : 0;
    if (shift) {
      memmove(buf.data(), buf.data() + shift, len - shift);
      len -= shift;
      i -= shift;
    }
    while (len < BUFFER) {
      size_t got = read(buf.data() + len, BUFFER - len);
      if (got == 0) {
        end = true;
        break;
      }
      len += got;
    }
    return i;
  }
};

// ---- Huffman codes ----------------------------------------------------------------

// Code lengths of at most 16 bits for the frequencies; all zero when fewer
// than two symbols occur (those alphabets are sent as a single value).
std::vector<uint8_t> huffman_lengths(const std::vector<uint32_t>& freq) {
  std::vector<uint8_t> len(freq.size(), 0);
  std::vector<unsigned> leaves;
  for (unsigned s = 0; s < freq.size(); ++s)
    if (freq[s]) leaves.push_back(s);
  if (leaves.size() < 2) return len;

  // Tree: nodes 0..leaves-1 are the leaves; a parent always has a higher index.
  using item = std::pair<uint64_t, size_t>;
  std::priority_queue<item, std::vector<item>, std::greater<item>> q;
  std::vector<size_t> parent;
  for (size_t k = 0; k < leaves.size(); ++k) {
    q.push({freq[leaves[k]], k});
    parent.push_back(0);
  }
  while (q.size() > 1) {
    item a = q.top();
    q.pop();
    item b = q.top();
    q.pop();
    size_t p = parent.size();
    parent.push_back(0);
    parent[a.second] = parent[b.second] = p;
    q.push({a.first + b.first, p});
  }
  std::vector<unsigned> depth(parent.size(), 0);
  for (size_t n = parent.size() - 1; n-- > 0;) depth[n] = depth[parent[n]] + 1;

  // Leaves per length, deeper ones moved to 16; then make the lengths fill
  // the code space exactly again: each step drops one leaf from 16 and
  // splits a shorter one into two, which keeps the number of leaves.
  std::vector<uint32_t> count(MAX_CODE_BITS + 1, 0);
  for (size_t k = 0; k < leaves.size(); ++k) count[std::min(depth[k], MAX_CODE_BITS)]++;
  uint64_t kraft = 0;
  for (unsigned l = 1; l <= MAX_CODE_BITS; ++l) kraft += static_cast<uint64_t>(count[l]) << (MAX_CODE_BITS - l);
  while (kraft > (1u << MAX_CODE_BITS)) {
    count[MAX_CODE_BITS]--;
    for (unsigned l = MAX_CODE_BITS - 1; l > 0; --l) {
      if (count[l]) {
        count[l]--;
        count[l + 1] += 2;
        break;
      }
    }
    --kraft;
  }

  // The shortest codes to the most frequent symbols.
  std::vector<unsigned> order = leaves;
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned a, unsigned b) { return freq[a] > freq[b]; });
  size_t k = 0;
  for (unsigned l = 1; l <= MAX_CODE_BITS; ++l)
    for (uint32_t c = 0; c < count[l]; ++c) len[order[k++]] = static_cast<uint8_t>(l);
  return len;
}

std::vector<uint16_t> canonical_codes(const std::vector<uint8_t>& len) {
  std::vector<uint16_t> code_of(len.size(), 0);
  uint32_t next = 0;
  for (unsigned l = 1; l <= MAX_CODE_BITS; ++l) {
    for (size_t s = 0; s < len.size(); ++s)
      if (len[s] == l) code_of[s] = static_cast<uint16_t>(next++);
    next <<= 1;
  }
  return code_of;
}

unsigned used_symbols(const std::vector<uint32_t>& freq, unsigned* only) {
  unsigned n = 0;
  for (unsigned s = 0; s < freq.size(); ++s)
    if (freq[s]) {
      ++n;
      *only = s;
    }
  return n;
}

// 0 for distance 0, else the bit length of the distance.
unsigned distance_symbol(unsigned d) { return d ? 32 - static_cast<unsigned>(__builtin_clz(d)) : 0; }

// Lengths of the length-code or distance alphabet.
void write_small_lengths(bit_writer& w, const std::vector<uint8_t>& len, unsigned nbit, int special) {
  int n = static_cast<int>(len.size());
  while (n > 0 && len[n - 1] == 0) --n;
  w.put(static_cast<uint32_t>(n), nbit);
  for (int i = 0; i < n;) {
    unsigned c = len[i++];
    if (c < 7) {
      w.put(c, 3);
    } else {
      w.put(7, 3);
      w.put((1u << (c - 7)) - 1, c - 7);
      w.put(0, 1);
    }
    if (i == special) {
      unsigned z = 0;
      while (z < 3 && i < n && len[i] == 0) ++z, ++i;
      w.put(z, 2);
    }
  }
}

// A main length, or a run of zero lengths, as a length-code symbol with its
// extra bits.
struct length_item {
  uint8_t sym;
  uint16_t extra;
  uint8_t bits;
};

void write_main_lengths(bit_writer& w, const std::vector<uint8_t>& clen) {
  unsigned n = NC;
  while (n > 0 && clen[n - 1] == 0) --n;
  std::vector<length_item> items;
  for (unsigned i = 0; i < n;) {
    if (clen[i]) {
      items.push_back({static_cast<uint8_t>(clen[i] + 2), 0, 0});
      ++i;
      continue;
    }
    unsigned run = 0;
    while (i + run < n && clen[i + run] == 0) ++run;
    i += run;
    if (run <= 2) {
      for (unsigned k = 0; k < run; ++k) items.push_back({0, 0, 0});
    } else if (run <= 18) {
      items.push_back({1, static_cast<uint16_t>(run - 3), 4});
    } else if (run == 19) {
      items.push_back({0, 0, 0});
      items.push_back({1, 15, 4});
    } else {
      items.push_back({2, static_cast<uint16_t>(run - 20), 9});  // runs are at most 510
    }
  }
  std::vector<uint32_t> tf(NT, 0);
  for (const length_item& it : items) tf[it.sym]++;
  unsigned only = 0;
  bool single = used_symbols(tf, &only) < 2;
  std::vector<uint8_t> tlen = huffman_lengths(tf);
  if (single) {
    w.put(0, 5);
    w.put(only, 5);
  } else {
    write_small_lengths(w, tlen, 5, 3);
  }
  std::vector<uint16_t> tcode = canonical_codes(tlen);
  w.put(n, 9);
  for (const length_item& it : items) {
    if (!single) w.put(tcode[it.sym], tlen[it.sym]);
    w.put(it.extra, it.bits);
  }
}

// One block of count codes; cf and pf count their main and distance symbols.
void write_block(bit_writer& w, const code* codes, size_t count, const uint32_t* cf_counts,
                 const uint32_t* pf_counts) {
  // The headers, and at most 16 + 16 + 12 bits per code.
  w.room(2048 + count * 6);
  std::vector<uint32_t> cf(cf_counts, cf_counts + NC), pf(pf_counts, pf_counts + NP);
  w.put(static_cast<uint32_t>(count), 16);

  unsigned main_only = 0, dist_only = 0;
  bool main_single = used_symbols(cf, &main_only) < 2;
  bool dist_single = used_symbols(pf, &dist_only) < 2;
  std::vector<uint8_t> clen = huffman_lengths(cf), plen = huffman_lengths(pf);
  if (main_single) {
    w.put(0, 5);  // length-code alphabet unused
    w.put(0, 5);
    w.put(0, 9);
    w.put(main_only, 9);
  } else {
    write_main_lengths(w, clen);
  }
  if (dist_single) {
    w.put(0, 4);
    w.put(dist_only, 4);
  } else {
    write_small_lengths(w, plen, 4, -1);
  }

  // Each symbol's code and its length (lengths are 0 for a single-symbol
  // alphabet); a distance symbol's code is followed by its extra bits.
  std::vector<uint16_t> ccode = canonical_codes(clen), pcode = canonical_codes(plen);
  uint32_t main_code[NC], dist_code[NP];
  for (unsigned k = 0; k < NC; ++k) main_code[k] = uint32_t(ccode[k]) << 5 | clen[k];
  for (unsigned k = 0; k < NP; ++k) dist_code[k] = uint32_t(pcode[k]) << 5 | plen[k];
  for (size_t k = 0; k < count; ++k) {
    const code& c = codes[k];
    uint32_t m = main_code[c.sym];
    w.put(m >> 5, m & 31);
    if (c.sym < 256) continue;
    unsigned ps = distance_symbol(c.dist);
    uint32_t d = dist_code[ps];
    unsigned extra = ps > 1 ? ps - 1 : 0;
    w.put((d >> 5) << extra | (c.dist & ((1u << extra) - 1)), (d & 31) + extra);
  }
}

// log2 of x >= 1 to about 0.01: the exponent, and a parabola through the
// mantissa's ends and middle.
inline float rough_log2(float x) {
  uint32_t bits;
  memcpy(&bits, &x, 4);
  float e = static_cast<float>(static_cast<int>(bits >> 23) - 127);
  bits = (bits & 0x7FFFFF) | 0x3F800000;
  float m;
  memcpy(&m, &bits, 4);
  m -= 1;
  return e + m * (1.3465f - 0.3465f * m);
}

// Estimated bits of the codes counted in freq (main and distance symbols,
// without the extra bits, which do not depend on the codes), with the table
// a block sends for them.
float estimated_bits(const uint32_t* freq, unsigned n) {
  float total = 0, sum = 0;
  unsigned used = 0;
  for (unsigned s = 0; s < n; ++s)
    if (freq[s]) {
      float f = static_cast<float>(freq[s]);
      total += f;
      sum += f * rough_log2(f);
      ++used;
    }
  return total > 0 ? total * rough_log2(total) - sum + 60 + 4.0f * static_cast<float>(used) : 0;
}

// Codes gathered into blocks, blocks into the bit stream, the stream handed
// on in pieces. A block grows in steps of SPLIT_STEP codes; a step whose
// codes are distributed unlike the block's so far starts a new block.
struct block_sink {
  static constexpr size_t MAX_BLOCK = 65535;  // the block count has 16 bits
  const lh5_writer& write;
  std::vector<code> codes = std::vector<code>(MAX_BLOCK + SPLIT_STEP);
  size_t count = 0;       // codes gathered
  size_t step_start = 0;  // where the step being gathered begins
  uint32_t block_freq[NC + NP] = {};
  uint32_t step_freq[NC + NP] = {};
  bit_writer w;
  bool ok = true;

  explicit block_sink(const lh5_writer& to) : write(to) {}
  void add(code c) {
    codes[count++] = c;
    step_freq[c.sym]++;
    if (c.sym >= 256) step_freq[NC + distance_symbol(c.dist)]++;
    if (count - step_start == SPLIT_STEP) end_step();
  }
  void end_step() {
    uint32_t both[NC + NP];
    for (unsigned s = 0; s < NC + NP; ++s) both[s] = block_freq[s] + step_freq[s];
    if (step_start > 0) {
      float apart = estimated_bits(block_freq, NC) + estimated_bits(block_freq + NC, NP) +
                    estimated_bits(step_freq, NC) + estimated_bits(step_freq + NC, NP);
      float together = estimated_bits(both, NC) + estimated_bits(both + NC, NP);
      if (apart < together) {
        write_codes(step_start, block_freq);
        memcpy(block_freq, step_freq, sizeof block_freq);
      } else if (count + SPLIT_STEP > MAX_BLOCK) {
        write_codes(count, both);
        memset(block_freq, 0, sizeof block_freq);
      } else {
        memcpy(block_freq, both, sizeof block_freq);
      }
    } else {
      memcpy(block_freq, both, sizeof block_freq);
    }
    memset(step_freq, 0, sizeof step_freq);
    step_start = count;
  }
  // Writes the first n codes as a block (freq counts them) and keeps the rest.
  void write_codes(size_t n, const uint32_t* freq) {
    if (n == 0) return;
    write_block(w, codes.data(), n, freq, freq + NC);
    memmove(codes.data(), codes.data() + n, (count - n) * sizeof(code));
    count -= n;
    if (w.pos >= OUT_FLUSH) hand_on();
  }
  void flush_block() {
    if (count > step_start) end_step();
    write_codes(count, block_freq);
    step_start = 0;
  }
  void hand_on() {
    if (ok && w.pos) ok = write(w.out.data(), w.pos);
    w.pos = 0;
  }
};

}  // namespace

// Greedy parse with one step of lazy evaluation: a short match is deferred
// when the next position has a longer one.
bool lh5_encode_stream(const lh5_reader& read, const lh5_writer& write) {
  matcher m;
  block_sink out(write);
  size_t i = m.fill(0, read);
  match cur;
  bool have_cur = false;
  while (i < m.len && out.ok) {
    const uint8_t* data = m.buf.data();
    m.prefetch(i + 1);
    if (!have_cur) cur = m.find(i, 0);
    have_cur = false;
    if (cur.len >= MIN_MATCH) m.prefetch(i + cur.len);
    m.insert(i);
    if (cur.len >= MIN_MATCH && cur.len < MAX_LAZY && i + 1 < m.len) {
      match next = m.find(i + 1, cur.len);
      if (next.len > cur.len) {
        out.add({data[i], 0});
        ++i;
        cur = next;
        have_cur = true;
        i = m.fill(i, read);  // the match found keeps its distance
        continue;
      }
    }
    if (cur.len >= MIN_MATCH) {
      out.add({static_cast<uint16_t>(cur.len + 253), static_cast<uint16_t>(cur.dist)});
      m.insert_run(i + 1, i + cur.len);
      i += cur.len;
    } else {
      out.add({data[i], 0});
      ++i;
    }
    i = m.fill(i, read);
  }
  out.flush_block();
  out.w.finish();
  out.hand_on();
  return out.ok;
}
