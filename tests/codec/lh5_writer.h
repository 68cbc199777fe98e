// A small -lh5- encoder for tests: writes block headers and codes exactly as
// the format lays them out, from a list of literal and match tokens, so that
// tests can build streams with chosen features (zero-count alphabets,
// distance 0, matches across pieces) and crafted damage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

namespace lh5 {

struct bit_writer {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int used = 0;  // bits in acc
  void put(uint32_t value, int nbits) {
    for (int i = nbits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++used == 8) {
        bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        used = 0;
      }
    }
  }
  std::vector<uint8_t> finish() {
    if (used) put(0, 8 - used);
    return bytes;
  }
};

struct token {
  unsigned len;   // 0 for a literal, else 3-256
  unsigned value; // the literal, or the distance (0-8191: source = position - value - 1)
};
inline token lit(unsigned c) { return {0, c}; }
inline token match(unsigned len, unsigned dist) { return {len, dist}; }

// Huffman code lengths for the frequencies, no code longer than 16 bits.
inline std::vector<uint8_t> code_lengths(const std::vector<uint32_t>& freq) {
  std::vector<uint8_t> len(freq.size(), 0);
  std::vector<uint32_t> f = freq;
  for (;;) {
    struct node { uint64_t w; int idx; };
    auto cmp = [](const node& a, const node& b) { return a.w > b.w; };
    std::priority_queue<node, std::vector<node>, decltype(cmp)> q(cmp);
    std::vector<int> parent;
    for (size_t i = 0; i < f.size(); ++i)
      if (f[i]) {
        q.push({f[i], static_cast<int>(parent.size())});
        parent.push_back(-1);
      }
    std::vector<size_t> symbol_of;
    for (size_t i = 0; i < f.size(); ++i)
      if (f[i]) symbol_of.push_back(i);
    size_t leaves = parent.size();
    if (leaves < 2) return len;  // written as a zero-count alphabet
    while (q.size() > 1) {
      node a = q.top(); q.pop();
      node b = q.top(); q.pop();
      int p = static_cast<int>(parent.size());
      parent.push_back(-1);
      parent[a.idx] = parent[b.idx] = p;
      q.push({a.w + b.w, p});
    }
    bool ok = true;
    for (size_t i = 0; i < leaves; ++i) {
      int d = 0;
      for (int n = static_cast<int>(i); parent[n] != -1; n = parent[n]) ++d;
      len[symbol_of[i]] = static_cast<uint8_t>(d);
      if (d > 16) ok = false;
    }
    if (ok) return len;
    for (auto& x : f) if (x) x = x / 2 + 1;  // flatten and retry
  }
}

// Canonical codes for the lengths (increasing length, then symbol).
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& len) {
  std::vector<uint32_t> code(len.size(), 0);
  uint32_t next = 0;
  for (int l = 1; l <= 16; ++l) {
    for (size_t s = 0; s < len.size(); ++s)
      if (len[s] == l) code[s] = next++;
    next <<= 1;
  }
  return code;
}

inline unsigned distance_symbol(unsigned d) {
  unsigned s = 0;
  while ((1u << s) <= d) ++s;
  return s;  // 0 for 0, else bit length of d
}

// Writes the lengths of the length-code or distance alphabet (count width
// nbit, special index 3 or -1). Lengths of 17 and more are written as given.
inline void write_small_lengths(bit_writer& w, const std::vector<uint8_t>& len, int nbit,
                                int special) {
  int n = static_cast<int>(len.size());
  while (n > 0 && len[n - 1] == 0) --n;
  w.put(n, nbit);
  for (int i = 0; i < n;) {
    unsigned c = len[i++];
    if (c < 7) {
      w.put(c, 3);
    } else {
      w.put(7, 3);
      for (unsigned k = 7; k < c; ++k) w.put(1, 1);
      w.put(0, 1);
    }
    if (i == special) {
      int z = 0;
      while (z < 3 && i < n && len[i] == 0) ++z, ++i;
      w.put(z, 2);
    }
  }
}

struct block_spec {
  std::vector<token> tokens;
  // Set to write an alphabet as zero-count with this value instead.
  int main_single = -1, dist_single = -1;
};

// Appends one block to the writer.
inline void write_block(bit_writer& w, const block_spec& b) {
  std::vector<uint32_t> cf(510, 0), pf(14, 0);
  for (const token& t : b.tokens) {
    if (t.len == 0) {
      cf[t.value]++;
    } else {
      cf[t.len + 253]++;
      pf[distance_symbol(t.value)]++;
    }
  }
  std::vector<uint8_t> clen = code_lengths(cf), plen = code_lengths(pf);
  w.put(static_cast<uint32_t>(b.tokens.size()) & 0xFFFF, 16);

  bool main_zero = b.main_single >= 0 || std::count_if(cf.begin(), cf.end(), [](uint32_t x) { return x; }) < 2;
  unsigned main_value = b.main_single >= 0 ? b.main_single : 0;
  if (b.main_single < 0)
    for (unsigned s = 0; s < 510; ++s) if (cf[s]) { main_value = s; }
  if (main_zero) {
    // Length-code alphabet unused: zero-count, then the main alphabet zero-count.
    w.put(0, 5); w.put(0, 5);
    w.put(0, 9); w.put(main_value, 9);
  } else {
    // Encode the main lengths with the length-code alphabet.
    int n = 510;
    while (n > 0 && clen[n - 1] == 0) --n;
    std::vector<std::pair<unsigned, std::pair<unsigned, int>>> items;  // symbol, extra, extra bits
    for (int i = 0; i < n;) {
      if (clen[i] == 0) {
        int run = 0;
        while (i + run < n && clen[i + run] == 0) ++run;
        i += run;
        while (run > 0) {
          if (run <= 2) { items.push_back({0, {0, 0}}); run -= 1; }
          else if (run <= 18) { items.push_back({1, {static_cast<unsigned>(run - 3), 4}}); run = 0; }
          else if (run == 19) { items.push_back({0, {0, 0}}); items.push_back({1, {15, 4}}); run = 0; }
          else { int r = std::min(run, 531); items.push_back({2, {static_cast<unsigned>(r - 20), 9}}); run -= r; }
        }
      } else {
        items.push_back({clen[i] + 2u, {0, 0}});
        ++i;
      }
    }
    std::vector<uint32_t> tf(19, 0);
    for (auto& it : items) tf[it.first]++;
    std::vector<uint8_t> tlen = code_lengths(tf);
    int used_t = static_cast<int>(std::count_if(tf.begin(), tf.end(), [](uint32_t x) { return x; }));
    if (used_t < 2) {
      unsigned v = 0;
      for (unsigned s = 0; s < 19; ++s) if (tf[s]) v = s;
      w.put(0, 5); w.put(v, 5);
      w.put(n, 9);
      for (auto& it : items) if (it.second.second) w.put(it.second.first, it.second.second);
    } else {
      write_small_lengths(w, tlen, 5, 3);
      std::vector<uint32_t> tcode = canonical_codes(tlen);
      w.put(n, 9);
      for (auto& it : items) {
        w.put(tcode[it.first], tlen[it.first]);
        if (it.second.second) w.put(it.second.first, it.second.second);
      }
    }
  }
  int used_p = static_cast<int>(std::count_if(pf.begin(), pf.end(), [](uint32_t x) { return x; }));
  bool dist_zero = b.dist_single >= 0 || used_p < 2;
  if (dist_zero) {
    unsigned v = b.dist_single >= 0 ? b.dist_single : 0;
    if (b.dist_single < 0)
      for (unsigned s = 0; s < 14; ++s) if (pf[s]) v = s;
    w.put(0, 4); w.put(v, 4);
  } else {
    write_small_lengths(w, plen, 4, -1);
  }
  std::vector<uint32_t> ccode = canonical_codes(clen), pcode = canonical_codes(plen);
  for (const token& t : b.tokens) {
    unsigned sym = t.len == 0 ? t.value : t.len + 253;
    if (!main_zero) w.put(ccode[sym], clen[sym]);
    if (t.len) {
      unsigned ps = distance_symbol(t.value);
      if (!dist_zero) w.put(pcode[ps], plen[ps]);
      if (ps > 1) w.put(t.value - (1u << (ps - 1)), ps - 1);
    }
  }
}

inline std::vector<uint8_t> encode_tokens(const std::vector<block_spec>& blocks) {
  bit_writer w;
  for (const auto& b : blocks) write_block(w, b);
  return w.finish();
}

// Greedy LZ parse (hash chains) of data into tokens.
inline std::vector<token> parse(const std::vector<uint8_t>& data) {
  std::vector<token> out;
  std::vector<int> head(1 << 15, -1), prev(data.size(), -1);
  auto hash = [&](size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0x7FFF;
  };
  size_t i = 0;
  auto insert = [&](size_t p) {
    if (p + 2 < data.size()) {
      int h = hash(p);
      prev[p] = head[h];
      head[h] = static_cast<int>(p);
    }
  };
  while (i < data.size()) {
    unsigned best = 0, best_d = 0;
    if (i + 2 < data.size()) {
      int cand = head[hash(i)];
      for (int depth = 0; cand >= 0 && depth < 64; ++depth, cand = prev[cand]) {
        size_t d = i - cand - 1;
        if (d > 8191) break;
        unsigned l = 0;
        while (l < 256 && i + l < data.size() && data[cand + l] == data[i + l]) ++l;
        if (l > best) { best = l; best_d = static_cast<unsigned>(d); }
      }
    }
    if (best >= 3) {
      out.push_back(match(best, best_d));
      for (unsigned k = 0; k < best; ++k) insert(i + k);
      i += best;
    } else {
      out.push_back(lit(data[i]));
      insert(i);
      ++i;
    }
  }
  return out;
}

// Compresses data into blocks of at most block_tokens tokens.
inline std::vector<uint8_t> compress(const std::vector<uint8_t>& data, size_t block_tokens = 8000) {
  std::vector<token> all = parse(data);
  std::vector<block_spec> blocks;
  for (size_t i = 0; i < all.size(); i += block_tokens) {
    block_spec b;
    b.tokens.assign(all.begin() + i, all.begin() + std::min(all.size(), i + block_tokens));
    blocks.push_back(b);
  }
  return encode_tokens(blocks);
}

}  // namespace lh5
