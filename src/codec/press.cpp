#include "codec/press.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec/codec_io.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "support/memory.h"

const char* const PRESS_DAMAGED = "Compressed data is damaged";

namespace {

// Constants of the method.
constexpr unsigned WINDOW_SIZE = 8192;  // 13-bit window, also the output piece
constexpr unsigned WINDOW_MASK = WINDOW_SIZE - 1;
constexpr unsigned NC = 510;            // literals 0-255 and match lengths 3-256
constexpr unsigned NT = 19;             // code-length alphabet
constexpr unsigned NP = 14;             // distance alphabet
constexpr unsigned CBIT = 9, TBIT = 5, PBIT = 4;
constexpr unsigned C_TABLE_BITS = 12, PT_TABLE_BITS = 8;
constexpr unsigned TREE_SIZE = 2 * NC - 1;
constexpr unsigned THRESHOLD = 3;       // shortest match

// Buffers, allocated at initialisation.
uint8_t* out_window;   // "press 3"
uint8_t* in_buffer;    // "press 1"
uint8_t* work_buffer;  // "press 2"
uint16_t in_buffer_size;
uint16_t* left_child;  // "huf 2"
uint16_t* right_child; // "huf 3"
uint8_t* c_len;        // "huf 4"
uint8_t* pt_len;       // "huf 5"
uint16_t* c_table;     // "huf 7"
uint16_t* pt_table;    // "huf 10"

press_report error_routine;
bool failed;  // a report was made during this call: stop decoding

// Bit reader. bitbuf holds the next bits of the stream from its most
// significant bit down; bitcount of them are valid (the 16-bit window of the
// method is the top 16). Bits below bitcount are either zero or the true
// stream bits of the bytes not yet fetched, so OR-ing those bytes in later
// changes nothing.
uint64_t bitbuf;
unsigned bitcount;
uint32_t allowance;  // stream bytes still to be fetched; zeros after that

// Decoder state carried from one output piece to the next.
uint16_t block_left;
unsigned match_left;
unsigned match_src;

unsigned spinner_pos;

// Buffered input with fragment chaining.
struct raw_input {
  bool open;
  int handle;
  uint8_t* buf;
  uint16_t size;
  uint16_t len;
  uint16_t pos;
  uint32_t limit;
  uint32_t limit_restore;
  uint32_t frag_left;
  bool eof_returned;
  press_report error;
  press_input more;
};
raw_input rin;

void report(press_report routine, const char* text) {
  failed = true;
  allowance = 0;
  if (routine) routine("%s", text);
}

void damaged() {
  if (!failed) report(error_routine, PRESS_DAMAGED);
}

void default_report(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  codec_printf("%s\n", text);
  rt_exit(1);
}

// ---- raw input -------------------------------------------------------------

int raw_in_open(int handle, uint8_t* buf, uint16_t size, uint32_t limit, uint32_t fragment,
                press_report error, press_input more) {
  if (rin.open) {
    report(error, "internal error: raw_in is already open");
    return 1;
  }
  rin.handle = handle;
  rin.buf = buf;
  rin.size = size;
  rin.len = rin.pos = 0;
  rin.limit = rin.limit_restore = limit;
  rin.frag_left = fragment;
  rin.eof_returned = false;
  rin.error = error;
  rin.more = more;
  rin.open = true;
  return 0;
}

int raw_in_more() {
  for (;;) {
    if (failed) return -1;
    if (rin.limit == 0) {
      if (rin.eof_returned) {
        report(rin.error, "raw_in_more: attempted to return EOF twice");
        return -1;
      }
      rin.eof_returned = true;
      return -1;
    }
    if (rin.frag_left == 0) {
      uint32_t fragment = 0, scratch_orig = 0;
      int scratch_last = 0;
      if (!rin.more || rin.more(&rin.handle, &fragment, &scratch_orig, &scratch_last) != 0 ||
          rin.handle < 0) {
        // More data was expected but there is no continuation.
        rin.eof_returned = true;
        rin.len = rin.pos = 0;
        report(rin.error, "error reading input file");
        return -1;
      }
      if (scratch_last) {
        rin.limit = rin.limit_restore;
      } else {
        rin.limit = rin.limit_restore = fragment + 4096 + 200;
      }
      allowance = fragment + (scratch_last ? 0 : 4096 + 200);
      rin.frag_left = fragment;
      continue;  // an empty fragment asks for the next one
    }
    uint16_t want = rin.frag_left < rin.size ? static_cast<uint16_t>(rin.frag_left) : rin.size;
    uint16_t got = 0;
    uint16_t err = codec_io()->read(rin.handle, rin.buf, want, &got);
    if (err != 0 || got != want) {
      rin.eof_returned = true;
      rin.len = rin.pos = 0;
      report(rin.error, "error reading input file");
      return -1;
    }
    rin.frag_left -= got;
    rin.limit = rin.limit > got ? rin.limit - got : 0;
    rin.len = got;
    rin.pos = 1;
    return rin.buf[0];
  }
}

inline int raw_in_getc() { return rin.pos < rin.len ? rin.buf[rin.pos++] : raw_in_more(); }

int raw_in_close() {
  if (!rin.open) return 1;
  rin = raw_input{};
  rin.handle = -1;
  return 0;
}

// ---- bit reader --------------------------------------------------------------

inline unsigned fetch_byte() {
  if (allowance == 0) return 0;
  --allowance;
  return static_cast<unsigned>(raw_in_getc()) & 0xFF;  // end of stream gives 0xFF
}

// Tops the bit buffer up to at least 57 valid bits.
void refill() {
  if (bitcount > 56) return;
  if (allowance >= 8 && rin.len - rin.pos >= 8) {
    const uint8_t* p = rin.buf + rin.pos;
    uint64_t v = (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) |
                 (uint64_t(p[3]) << 32) | (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) |
                 (uint64_t(p[6]) << 8) | uint64_t(p[7]);
    bitbuf |= v >> bitcount;
    unsigned k = (64 - bitcount) >> 3;
    rin.pos = static_cast<uint16_t>(rin.pos + k);
    allowance -= k;
    bitcount += 8 * k;
    return;
  }
  while (bitcount <= 56) {
    bitbuf |= uint64_t(fetch_byte()) << (56 - bitcount);
    bitcount += 8;
  }
}

inline unsigned peek16() { return static_cast<unsigned>(bitbuf >> 48); }

// Drops n bits (n <= 16) and keeps the window full.
inline void fill_bits(unsigned n) {
  if (n > 16) {
    damaged();
    return;
  }
  bitbuf <<= n;
  bitcount -= n;
  if (bitcount < 16) refill();
}

inline unsigned get_bits(unsigned n) {
  if (n == 0) return 0;
  unsigned v = static_cast<unsigned>(bitbuf >> (64 - n));
  fill_bits(n);
  return v;
}

void init_bits() {
  bitbuf = 0;
  bitcount = 0;
  refill();
}

// ---- tables -----------------------------------------------------------------

// Builds the canonical code of nchar symbols: a direct table of tablebits
// bits, with tree nodes for longer codes. Returns false after a report.
bool make_table(unsigned nchar, const uint8_t* bitlen, unsigned tablebits, uint16_t* table) {
  uint32_t count[17] = {};
  for (unsigned i = 0; i < nchar; ++i) {
    if (bitlen[i] > 16) {
      report(error_routine, "internal error make_table");
      return false;
    }
  }
  for (unsigned i = 0; i < nchar; ++i) count[bitlen[i]]++;
  // The code lengths must fill the code space exactly. The sum is kept in 32
  // bits: in 16 bits an over-full set (twice the space) would wrap to the
  // right value and the table filling below would run past the table.
  uint32_t start[18];
  start[1] = 0;
  for (unsigned i = 1; i <= 16; ++i) start[i + 1] = start[i] + (count[i] << (16 - i));
  if (start[17] != 0x10000) {
    report(error_routine, "Bad table");
    return false;
  }
  unsigned jutbits = 16 - tablebits;
  uint32_t weight[17];
  for (unsigned i = 1; i <= tablebits; ++i) {
    start[i] >>= jutbits;
    weight[i] = 1u << (tablebits - i);
  }
  for (unsigned i = tablebits + 1; i <= 16; ++i) weight[i] = 1u << (16 - i);
  // Entries past the short codes become the roots of the longer ones.
  for (uint32_t i = start[tablebits + 1] >> jutbits; i < (1u << tablebits); ++i) table[i] = 0;

  unsigned avail = nchar;
  uint32_t mask = 1u << (15 - tablebits);
  for (unsigned ch = 0; ch < nchar; ++ch) {
    unsigned len = bitlen[ch];
    if (len == 0) continue;
    uint32_t next_code = start[len] + weight[len];
    if (len <= tablebits) {
      for (uint32_t i = start[len]; i < next_code; ++i) table[i] = static_cast<uint16_t>(ch);
    } else {
      uint32_t k = start[len];
      uint16_t* p = &table[k >> jutbits];
      for (unsigned i = len - tablebits; i != 0; --i) {
        if (*p == 0) {
          if (avail >= TREE_SIZE) {
            damaged();
            return false;
          }
          right_child[avail] = left_child[avail] = 0;
          *p = static_cast<uint16_t>(avail++);
        }
        if (*p < nchar) {  // a leaf on the path: cannot happen with a full code
          damaged();
          return false;
        }
        p = (k & mask) ? &right_child[*p] : &left_child[*p];
        k <<= 1;
      }
      *p = static_cast<uint16_t>(ch);
    }
    start[len] = next_code;
  }
  return true;
}

// Follows the tree below a direct-table entry, from the window bit `mask`
// down to the last bit of the 16-bit window. Returns a symbol below nchar,
// or 0 after reporting damage.
unsigned walk_tree(unsigned node, unsigned nchar, uint64_t mask) {
  while (node >= nchar) {
    if (mask < (uint64_t(1) << 48) || node >= TREE_SIZE) {
      damaged();
      return 0;
    }
    node = (bitbuf & mask) ? right_child[node] : left_child[node];
    mask >>= 1;
  }
  return node;
}

void read_small_lengths(unsigned nn, unsigned nbit, int special) {
  unsigned n = get_bits(nbit);
  if (n == 0) {
    unsigned v = get_bits(nbit);
    if (v >= nn) {
      damaged();
      return;
    }
    memset(pt_len, 0, nn);
    for (unsigned i = 0; i < 256; ++i) pt_table[i] = static_cast<uint16_t>(v);
    return;
  }
  if (n > nn) {
    damaged();
    return;
  }
  unsigned i = 0;
  while (i < n && !failed) {
    unsigned c = peek16() >> 13;
    if (c == 7) {
      unsigned m = 1u << 12;
      while (m & peek16()) {
        m >>= 1;
        ++c;
      }
    }
    fill_bits(c < 7 ? 3 : c - 3);
    pt_len[i++] = static_cast<uint8_t>(c);
    if (static_cast<int>(i) == special) {
      unsigned z = get_bits(2);
      if (i + z > nn) {
        damaged();
        return;
      }
      while (z-- > 0) pt_len[i++] = 0;
    }
  }
  if (failed) return;
  while (i < nn) pt_len[i++] = 0;
  make_table(nn, pt_len, PT_TABLE_BITS, pt_table);
}

void read_main_lengths() {
  unsigned n = get_bits(CBIT);
  if (n == 0) {
    unsigned v = get_bits(CBIT);
    if (v >= NC) {
      damaged();
      return;
    }
    memset(c_len, 0, NC);
    for (unsigned i = 0; i < 4096; ++i) c_table[i] = static_cast<uint16_t>(v);
    return;
  }
  if (n > NC) {
    damaged();
    return;
  }
  unsigned i = 0;
  while (i < n && !failed) {
    unsigned c = pt_table[peek16() >> 8];
    if (c >= NT) c = walk_tree(c, NT, uint64_t(1) << (63 - 8));
    fill_bits(pt_len[c]);
    if (c <= 2) {
      unsigned run = c == 0 ? 1 : c == 1 ? get_bits(4) + 3 : get_bits(CBIT) + 20;
      if (i + run > NC) {
        damaged();
        return;
      }
      memset(c_len + i, 0, run);
      i += run;
    } else {
      c_len[i++] = static_cast<uint8_t>(c - 2);
    }
  }
  if (failed) return;
  if (i < NC) memset(c_len + i, 0, NC - i);
  make_table(NC, c_len, C_TABLE_BITS, c_table);
}

void read_block_header() {
  block_left = static_cast<uint16_t>(get_bits(16));
  read_small_lengths(NT, TBIT, 3);
  if (!failed) read_main_lengths();
  if (!failed) read_small_lengths(NP, PBIT, -1);
}

// ---- decoding ---------------------------------------------------------------

void decode_init() {
  init_bits();
  block_left = 0;
  match_left = 0;
  match_src = 0;
  memset(out_window, 0, WINDOW_SIZE);
}

// The next literal/length symbol; needs at least 16 valid bits.
inline unsigned decode_symbol() {
  if (block_left == 0) {
    read_block_header();
    if (failed) return 0;
    refill();
  }
  --block_left;
  unsigned j = c_table[peek16() >> (16 - C_TABLE_BITS)];
  if (j >= NC) j = walk_tree(j, NC, uint64_t(1) << (63 - C_TABLE_BITS));
  unsigned n = c_len[j];
  bitbuf <<= n;
  bitcount -= n;
  return j;
}

// The distance of a match; needs at least 28 valid bits.
inline unsigned decode_distance() {
  unsigned j = pt_table[peek16() >> (16 - PT_TABLE_BITS)];
  if (j >= NP) j = walk_tree(j, NP, uint64_t(1) << (63 - PT_TABLE_BITS));
  unsigned n = pt_len[j];
  bitbuf <<= n;
  bitcount -= n;
  if (j == 0) return 0;
  unsigned extra = j - 1;
  unsigned v = extra ? static_cast<unsigned>(bitbuf >> (64 - extra)) : 0;
  bitbuf <<= extra;
  bitcount -= extra;
  return (1u << extra) + v;
}

inline void copy_match(uint8_t* win, unsigned r, unsigned src, unsigned len) {
  if (src + len <= WINDOW_SIZE && (src >= r || r - src >= len)) {
    memmove(win + r, win + src, len);
  } else {
    for (unsigned k = 0; k < len; ++k) win[r + k] = win[(src + k) & WINDOW_MASK];
  }
}

void decode_piece(unsigned count, uint8_t* win) {
  unsigned r = 0;
  while (match_left > 0 && r < count) {
    win[r++] = win[match_src];
    match_src = (match_src + 1) & WINDOW_MASK;
    --match_left;
  }
  while (r < count) {
    if (bitcount < 44) refill();
    unsigned c = decode_symbol();
    if (failed) break;
    if (c < 256) {
      win[r++] = static_cast<uint8_t>(c);
      continue;
    }
    unsigned len = c - (256 - THRESHOLD);
    unsigned src = (r - decode_distance() - 1) & WINDOW_MASK;
    if (failed) break;
    unsigned now = count - r < len ? count - r : len;
    copy_match(win, r, src, now);
    r += now;
    if (now < len) {
      match_left = len - now;
      match_src = (src + now) & WINDOW_MASK;
    }
  }
  if (r < count) memset(win + r, 0, count - r);
}

const char SPINNER[] = "-\\|/";

// Returns false when the output loop stopped on a report.
bool output_loop(int out_handle, press_output out_fn, uint32_t* remaining) {
  decode_init();
  while (*remaining > 0 && !failed) {
    unsigned piece = *remaining < WINDOW_SIZE ? *remaining : WINDOW_SIZE;
    decode_piece(piece, out_window);
    if (failed) break;
    codec_io()->poll_abort();
    uint16_t written = 0;
    if (out_handle >= 1) {
      if (codec_io()->write(out_handle, out_window, static_cast<uint16_t>(piece), &written) != 0)
        written = 0;
    } else {
      written = out_fn(out_window, static_cast<uint16_t>(piece));
    }
    if (written != piece) {
      report(error_routine, "Can't write output data during decompression phase");
      break;
    }
    if (out_handle != DOS_STDOUT) {
      char spin[2] = {SPINNER[spinner_pos], '\b'};
      spinner_pos = (spinner_pos + 1) % 4;
      codec_io()->print(2, spin, 2);
    }
    *remaining -= piece;
  }
  return !failed;
}

void free_tables() {
  s_free(&left_child);
  s_free(&right_child);
  s_free(&c_len);
  s_free(&pt_len);
  s_free(&c_table);
  s_free(&pt_table);
}

void release_buffers() {
  if (out_window) s_free(&out_window);
  if (in_buffer) s_free(&in_buffer);
  if (work_buffer) s_free(&work_buffer);
  in_buffer_size = 0;
  if (left_child) free_tables();
  raw_in_close();
}

}  // namespace

void set_stream_limit(uint32_t n) {
  rin.limit = rin.limit_restore = n;
  allowance = n;
}

int press(uint16_t mode, int bias, int in_handle, int out_handle, press_input in_fn,
          press_output out_fn, [[maybe_unused]] press_report warning, press_report error,
          uint32_t stored_size, uint32_t orig_size, uint32_t* allowance_left,
          uint32_t* output_left, int last_fragment) {
  // Every report of the decoder and its input goes to the error routine; the
  // warning routine is accepted for the callers' sake.
  error_routine = error ? error : default_report;
  failed = false;

  if (!(mode & PRESS_INIT)) {
    if (((mode & PRESS_DECODE) && !in_buffer) || ((mode & PRESS_COMPRESS) && !work_buffer)) {
      report(error_routine, "Function press() called w/o proper initilization");
      return 1;
    }
  }
  if (mode & PRESS_INIT) {
    uint16_t size;
    if (bias == 0) {
      size = 4096;
    } else if (bias == 50 || bias == 100) {
      size = 0x7000;
    } else {
      report(error_routine, "Out-of-range bias parameter to press()");
      return 1;
    }
    if (out_window || in_buffer || work_buffer) release_buffers();
    s_calloc(&out_window, WINDOW_SIZE, 1, "press 3");
    if (mode & PRESS_DECODE) {
      s_calloc(&in_buffer, size, 1, "press 1");
      in_buffer_size = size;
    }
    if (mode & PRESS_COMPRESS) s_calloc(&work_buffer, size, 1, "press 2");
    if (!left_child) {
      s_calloc(&left_child, TREE_SIZE, sizeof(uint16_t), "huf 2");
      s_calloc(&right_child, TREE_SIZE, sizeof(uint16_t), "huf 3");
      s_calloc(&c_len, NC, 1, "huf 4");
      s_calloc(&pt_len, NT, 1, "huf 5");
      s_calloc(&c_table, 4096, sizeof(uint16_t), "huf 7");
      s_calloc(&pt_table, 256, sizeof(uint16_t), "huf 10");
    }
    return 0;
  }
  if (mode & PRESS_RELEASE) {
    if (in_buffer) release_buffers();
    error_routine = nullptr;
    return 0;
  }
  if (in_handle < 1 && !in_fn) {
    report(error_routine, "Invalid input handle/function argument");
    return 1;
  }
  if (out_handle < 1 && !out_fn) {
    report(error_routine, "Invalid output handle/function argument");
    return 1;
  }
  if (!(mode & PRESS_DECODE)) {
    report(error_routine, "Unrecgonized parameter passed to press()");
    return 1;
  }

  int handle = in_handle;
  uint32_t stored = stored_size, orig = orig_size;
  int last = last_fragment;
  if (handle < 1) {
    if (in_fn(&handle, &stored, &orig, &last) != 0 || handle < 1) return 1;
  }
  uint32_t limit = last ? stored : stored + 4097;
  if (raw_in_open(handle, in_buffer, in_buffer_size, limit, stored, error_routine, in_fn) != 0)
    return 1;
  allowance = limit;
  uint32_t remaining = orig;
  bool ok = output_loop(out_handle, out_fn, &remaining);
  raw_in_close();
  if (allowance_left) *allowance_left = allowance;
  if (output_left) *output_left = remaining;
  return ok ? 0 : 1;
}
