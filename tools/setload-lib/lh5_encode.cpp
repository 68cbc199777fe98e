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

namespace {

constexpr size_t WINDOW = 8192;  // the farthest match source: 8192 bytes back
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 256;
constexpr unsigned NC = 510;  // 256 literals and the lengths 3-256
constexpr unsigned NT = 19;   // length-code alphabet
constexpr unsigned NP = 14;   // distance alphabet: 0 and bit lengths 1-13
constexpr unsigned MAX_CODE_BITS = 16;
constexpr size_t BLOCK_CODES = 16384;  // fits the 16-bit count
constexpr unsigned HASH_BITS = 15;
constexpr size_t RING = 2 * WINDOW;  // chain links: twice the window, so no live link is reused
constexpr int MAX_CHAIN = 256;
constexpr unsigned NICE_MATCH = 128;  // long enough: stop searching, take it without lazy look
constexpr size_t OUT_FLUSH = 1 << 16;  // compressed bytes handed on at a time

struct code {
  uint16_t sym;   // literal, or 253 + match length
  uint16_t dist;  // match source = position - dist - 1
};

struct bit_writer {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int used = 0;
  void put(uint32_t value, int nbits) {
    if (nbits == 0) return;
    acc = (acc << nbits) | (value & ((1ull << nbits) - 1));
    used += nbits;
    while (used >= 8) {
      used -= 8;
      out.push_back(static_cast<uint8_t>(acc >> used));
    }
    acc &= (1ull << used) - 1;
  }
  void finish() {
    if (used) put(0, 8 - used);
  }
};

// ---- LZSS parse -------------------------------------------------------------------

struct match {
  unsigned len = 0;
  unsigned dist = 0;
};

// The data is read into a buffer of BUFFER bytes; positions are indexes into
// it. When the parse nears the end of what was read, the buffer slides down
// by a multiple of RING (so that a position keeps its chain slot), keeping
// at least the window behind the parse position, and is filled up again.
constexpr size_t BUFFER = 4 * RING;
constexpr size_t LOOKAHEAD = MAX_MATCH + 8;  // reaches a lazy look one byte on

struct matcher {
  std::vector<uint8_t> buf = std::vector<uint8_t>(BUFFER);
  size_t len = 0;    // bytes in the buffer
  bool end = false;  // the data ends at len
  std::vector<int32_t> head = std::vector<int32_t>(1u << HASH_BITS, -1);
  std::vector<int32_t> prev = std::vector<int32_t>(RING, -1);

  unsigned hash(size_t p) const {
    return ((buf[p] << 10) ^ (buf[p + 1] << 5) ^ buf[p + 2]) & ((1u << HASH_BITS) - 1);
  }
  void insert(size_t p) {
    if (p + 2 >= len) return;
    unsigned h = hash(p);
    prev[p % RING] = head[h];
    head[h] = static_cast<int32_t>(p);
  }
  // The longest earlier match for position i (the nearest of equal length).
  match find(size_t i) const {
    match best;
    size_t limit = std::min<size_t>(MAX_MATCH, len - i);
    if (limit < MIN_MATCH) return best;
    unsigned best_len = MIN_MATCH - 1;
    const uint8_t* b = buf.data() + i;
    int chain = MAX_CHAIN;
    for (int32_t cand = head[hash(i)]; cand >= 0 && chain-- > 0; cand = prev[cand % RING]) {
      size_t back = i - static_cast<size_t>(cand);
      if (back > WINDOW) break;
      const uint8_t* a = buf.data() + cand;
      if (a[best_len] != b[best_len] || a[0] != b[0] || a[1] != b[1]) continue;
      unsigned l = 2;
      while (l < limit && a[l] == b[l]) ++l;
      if (l > best_len) {
        best_len = l;
        best.len = l;
        best.dist = static_cast<unsigned>(back - 1);
        if (l >= limit || l >= NICE_MATCH) break;
      }
    }
    return best;
  }
  // Makes LOOKAHEAD bytes from position i available, or all that is left;
  // returns the new index of that position.
  size_t fill(size_t i, const lh5_reader& read) {
    if (end || len - i >= LOOKAHEAD) return i;
    size_t shift = i > WINDOW ? (i - WINDOW) / RING * RING : 0;
    if (shift) {
      memmove(buf.data(), buf.data() + shift, len - shift);
      len -= shift;
      i -= shift;
      int32_t s = static_cast<int32_t>(shift);
      for (int32_t& v : head) v = v >= s ? v - s : -1;
      for (int32_t& v : prev) v = v >= s ? v - s : -1;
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

unsigned distance_symbol(unsigned d) {
  unsigned s = 0;
  while (d >> s) ++s;
  return s;
}

// Lengths of the length-code or distance alphabet.
void write_small_lengths(bit_writer& w, const std::vector<uint8_t>& len, int nbit, int special) {
  int n = static_cast<int>(len.size());
  while (n > 0 && len[n - 1] == 0) --n;
  w.put(static_cast<uint32_t>(n), nbit);
  for (int i = 0; i < n;) {
    unsigned c = len[i++];
    if (c < 7) {
      w.put(c, 3);
    } else {
      w.put(7, 3);
      w.put((1u << (c - 7)) - 1, static_cast<int>(c - 7));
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

void write_block(bit_writer& w, const code* codes, size_t count) {
  std::vector<uint32_t> cf(NC, 0), pf(NP, 0);
  for (size_t k = 0; k < count; ++k) {
    cf[codes[k].sym]++;
    if (codes[k].sym >= 256) pf[distance_symbol(codes[k].dist)]++;
  }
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

  std::vector<uint16_t> ccode = canonical_codes(clen), pcode = canonical_codes(plen);
  for (size_t k = 0; k < count; ++k) {
    const code& c = codes[k];
    if (!main_single) w.put(ccode[c.sym], clen[c.sym]);
    if (c.sym < 256) continue;
    unsigned ps = distance_symbol(c.dist);
    if (!dist_single) w.put(pcode[ps], plen[ps]);
    if (ps > 1) w.put(c.dist - (1u << (ps - 1)), static_cast<int>(ps - 1));
  }
}

// Codes gathered into blocks, blocks into the bit stream, the stream handed
// on in pieces.
struct block_sink {
  const lh5_writer& write;
  std::vector<code> codes;
  bit_writer w;
  bool ok = true;

  void add(code c) {
    codes.push_back(c);
    if (codes.size() == BLOCK_CODES) flush_block();
  }
  void flush_block() {
    if (codes.empty()) return;
    write_block(w, codes.data(), codes.size());
    codes.clear();
    if (w.out.size() >= OUT_FLUSH) hand_on();
  }
  void hand_on() {
    if (ok && !w.out.empty()) ok = write(w.out.data(), w.out.size());
    w.out.clear();
  }
};

}  // namespace

// Greedy parse with one step of lazy evaluation: a match is deferred when
// the next position has a longer one.
bool lh5_encode_stream(const lh5_reader& read, const lh5_writer& write) {
  matcher m;
  block_sink out{write, {}, {}};
  out.codes.reserve(BLOCK_CODES);
  size_t i = m.fill(0, read);
  match cur;
  bool have_cur = false;
  while (i < m.len && out.ok) {
    const uint8_t* data = m.buf.data();
    if (!have_cur) cur = m.find(i);
    have_cur = false;
    m.insert(i);
    if (cur.len >= MIN_MATCH && cur.len < NICE_MATCH && i + 1 < m.len) {
      match next = m.find(i + 1);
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
      for (unsigned k = 1; k < cur.len; ++k) m.insert(i + k);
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
