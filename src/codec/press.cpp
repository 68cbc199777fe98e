#include "codec/press.h"

#include <algorithm>
#include <bit>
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
constexpr unsigned NC = 510;            // literals 0-255 and match lengths 3-256
constexpr unsigned NT = 19;             // code-length alphabet
constexpr unsigned NP = 14;             // distance alphabet
constexpr unsigned CBIT = 9, TBIT = 5, PBIT = 4;
constexpr unsigned C_TABLE_BITS = 12, PT_TABLE_BITS = 8;
constexpr unsigned THRESHOLD = 3;       // shortest match
constexpr unsigned MAX_MATCH = 256;

// The output buffer: the window (the 8192 bytes before the piece being
// decoded), the piece, and room for a match that runs past the piece's end
// plus the overrun of copies made 16 bytes at a time.
constexpr unsigned OUT_SLACK = MAX_MATCH + 32;
constexpr unsigned OUT_BUFFER_SIZE = 2 * WINDOW_SIZE + OUT_SLACK;

// Lookup tables: one entry per value of the first table-bits bits of the
// window. An entry is a code length (bits 0-4) with its symbol (bits 5-13),
// or, with bit 15 set, the index of a sub-table for codes longer than the
// table bits, looked up with the rest of the 16-bit window. A complete code
// has at most one sub-table per two long codes.
constexpr uint16_t SUB_TABLE = 0x8000;
constexpr unsigned C_TABLE_SIZE = (1u << C_TABLE_BITS) + (NC / 2) * (1u << (16 - C_TABLE_BITS));
constexpr unsigned PT_TABLE_SIZE = (1u << PT_TABLE_BITS) + (NT / 2) * (1u << (16 - PT_TABLE_BITS));

// The symbol table of the decoding loop: one entry per value of the first
// C_TABLE_BITS bits of the window, built from the main and distance tables
// after each block header. An entry of the common kinds is a copy of 16
// bytes at a time of which the first 1-256 count: bits 0-4 are the bits it
// takes (its code, and for a match the distance code and the distance's
// extra bits after it), bits 5-8 the number of extra bits, bits 11-23 the
// smallest copy offset (the distance + 1), bits 24-31 the bytes it gives
// - 1. A literal (M_LITERAL) is one byte copied from LITERAL_BYTES, its
// offset counted back from the byte 255 there. M_OTHER marks the rest,
// decoded from the main and distance tables: codes longer than the table
// bits, matches whose distance code lies partly beyond them, and distances
// that can be under 16 (a chunk would read bytes it writes).
constexpr uint32_t M_LITERAL = 1u << 9;
constexpr uint32_t M_OTHER = 1u << 10;
constexpr unsigned M_TABLE_SIZE = 1u << C_TABLE_BITS;
constexpr unsigned FAST_COPY = 16;

// The source of a literal's copy: byte i at index i.
constexpr auto LITERAL_BYTES = [] {
  struct bytes {
    uint8_t b[256 + FAST_COPY];
  } t{};
  for (unsigned i = 0; i < sizeof t.b; ++i) t.b[i] = static_cast<uint8_t>(i);
  return t;
}();

// Buffers, allocated at initialisation.
uint8_t* out_buffer;   // "press 3"
uint8_t* in_buffer;    // "press 1"
uint8_t* work_buffer;  // "press 2"
uint16_t in_buffer_size;
uint8_t* c_len;        // "huf 4"
uint8_t* pt_len;       // "huf 5"
uint16_t* c_table;     // "huf 7"
uint16_t* pt_table;    // "huf 10"
uint32_t* m_table;     // "huf 12"
unsigned pt_used;      // entries of pt_table in use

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
// Zero bits put behind the stream once the allowance was spent. They are the
// last bitcount bits or fewer; when more were put in than bitcount, the
// decoder has used bits the stream does not have.
uint64_t pad_bits;

// Codes left in the current block.
uint16_t block_left;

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
  if (allowance == 0) {
    pad_bits += 8;
    return 0;
  }
  --allowance;
  return static_cast<unsigned>(raw_in_getc()) & 0xFF;  // end of stream gives 0xFF
}

// Tops the bit buffer up to at least 57 valid bits.
void refill() {
  if (bitcount > 56) return;
  if (allowance >= 8 && rin.len - rin.pos >= 8) {
    uint64_t v;
    memcpy(&v, rin.buf + rin.pos, 8);
    bitbuf |= __builtin_bswap64(v) >> bitcount;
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
  pad_bits = 0;
  refill();
}

// ---- tables -----------------------------------------------------------------

// Builds the lookup table of the canonical code of nchar symbols (codes by
// increasing length, then symbol) with a direct part of tablebits bits and
// sub-tables after it, size entries in all. Codes longer than tablebits
// come last in the code space, so the direct entries from the first of them
// on all lead to sub-tables, in order. Returns the entries used, or 0 after
// a report.
unsigned make_table(unsigned nchar, const uint8_t* bitlen, unsigned tablebits, uint16_t* table,
                    unsigned size) {
  uint32_t count[17] = {};
  for (unsigned i = 0; i < nchar; ++i) {
    if (bitlen[i] > 16) {
      report(error_routine, "internal error make_table");
      return 0;
    }
  }
  for (unsigned i = 0; i < nchar; ++i) count[bitlen[i]]++;
  // The code lengths must fill the code space exactly. The sum is kept in 32
  // bits: in 16 bits an over-full set (twice the space) would wrap to the
  // right value.
  uint32_t space = 0;
  for (unsigned i = 1; i <= 16; ++i) space += count[i] << (16 - i);
  if (space != 0x10000) {
    report(error_routine, "Bad table");
    return 0;
  }
  uint32_t next_code[17];
  uint32_t code = 0, first_long = 0;
  for (unsigned i = 1; i <= 16; ++i) {
    next_code[i] = code;
    code = (code + count[i]) << 1;
    if (i <= tablebits) first_long += count[i] << (tablebits - i);
  }
  const unsigned subbits = 16 - tablebits;
  const unsigned direct = 1u << tablebits;
  const unsigned used = direct + ((direct - first_long) << subbits);
  if (used > size) {
    damaged();
    return 0;
  }
  for (unsigned p = first_long; p < direct; ++p)
    table[p] = static_cast<uint16_t>(SUB_TABLE | (direct + ((p - first_long) << subbits)));
  for (unsigned ch = 0; ch < nchar; ++ch) {
    unsigned len = bitlen[ch];
    if (len == 0) continue;
    uint32_t c = next_code[len]++;
    uint16_t entry = static_cast<uint16_t>(ch << 5 | len);
    uint16_t* fill;
    unsigned spread;
    if (len <= tablebits) {
      spread = tablebits - len;
      fill = table + (c << spread);
    } else {
      spread = 16 - len;
      fill = table + (table[c >> (len - tablebits)] & ~SUB_TABLE) +
             ((c & ((1u << (len - tablebits)) - 1)) << spread);
    }
    for (unsigned k = 0; k < (1u << spread); ++k) fill[k] = entry;
  }
  return used;
}

// The table entry of the code at the top of window (a symbol with its
// length).
inline unsigned lookup(const uint16_t* table, unsigned tablebits, uint64_t window) {
  unsigned e = table[window >> (64 - tablebits)];
  if (e & SUB_TABLE)
    e = table[(e & ~SUB_TABLE) + ((window >> 48) & ((1u << (16 - tablebits)) - 1))];
  return e;
}

// A table in which every code is the symbol v, of no bits.
void fill_single(uint16_t* table, unsigned tablebits, unsigned v) {
  for (unsigned i = 0; i < (1u << tablebits); ++i) table[i] = static_cast<uint16_t>(v << 5);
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
    fill_single(pt_table, PT_TABLE_BITS, v);
    pt_used = 1u << PT_TABLE_BITS;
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
  pt_used = make_table(nn, pt_len, PT_TABLE_BITS, pt_table, PT_TABLE_SIZE);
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
    fill_single(c_table, C_TABLE_BITS, v);
    return;
  }
  if (n > NC) {
    damaged();
    return;
  }
  unsigned i = 0;
  while (i < n && !failed) {
    unsigned e = lookup(pt_table, PT_TABLE_BITS, bitbuf);
    unsigned c = e >> 5;
    fill_bits(e & 31);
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
  make_table(NC, c_len, C_TABLE_BITS, c_table, C_TABLE_SIZE);
}

// Fills the entries of each code in runs: a code of n bits owns the
// 2^(C_TABLE_BITS - n) entries that start with it, and a match's run splits
// in turn into the runs of the distance codes that follow it.
void make_symbol_table() {
  for (unsigned i = 0; i < M_TABLE_SIZE;) {
    unsigned e = c_table[i];
    if (e & SUB_TABLE) {
      // Codes longer than the table bits come last in the code space.
      std::fill(m_table + i, m_table + M_TABLE_SIZE, M_OTHER);
      break;
    }
    unsigned len = e & 31, c = e >> 5;
    unsigned known = C_TABLE_BITS - len;  // bits after the code
    uint32_t* run = m_table + i;
    i += 1u << known;
    if (c < 256) {
      std::fill(run, run + (1u << known), M_LITERAL | len | (255 - c) << 11);
      continue;
    }
    unsigned bytes = c - (256 - THRESHOLD);
    for (unsigned j = 0; j < (1u << known);) {
      unsigned p = pt_table[(j << (C_TABLE_BITS - known)) >> (C_TABLE_BITS - PT_TABLE_BITS)];
      unsigned dlen = p & 31, sym = p >> 5;
      // Symbols up to 4 are the distances below 16.
      if ((p & SUB_TABLE) || dlen > known || sym <= 4) {
        run[j++] = M_OTHER;
        continue;
      }
      unsigned extra = sym - 1;
      unsigned n = 1u << (known - dlen);
      std::fill(run + j, run + j + n,
                (len + dlen + extra) | extra << 5 | ((1u << extra) + 1) << 11 | (bytes - 1) << 24);
      j += n;
    }
  }
}

void read_block_header() {
  block_left = static_cast<uint16_t>(get_bits(16));
  read_small_lengths(NT, TBIT, 3);
  if (!failed) read_main_lengths();
  if (!failed) read_small_lengths(NP, PBIT, -1);
  if (!failed) make_symbol_table();
}

// ---- decoding ---------------------------------------------------------------

void decode_init() {
  init_bits();
  block_left = 0;
  memset(out_buffer, 0, WINDOW_SIZE);  // matches before the start read zeros
}

// Copies a match of len bytes from offset bytes back (offset 1 to 8192);
// may write up to 15 bytes past its end. Each chunk is read whole before it
// is written, and a chunk never reaches bytes not yet written, so an
// overlapping match repeats its bytes as a byte-by-byte copy would.
inline void copy_match(uint8_t* dst, unsigned offset, unsigned len) {
  const uint8_t* src = dst - offset;
  uint8_t* const end = dst + len;
  if (offset >= 16) {
    do {
      uint8_t chunk[16];
      memcpy(chunk, src, 16);
      memcpy(dst, chunk, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (offset >= 8) {
    do {
      uint64_t chunk;
      memcpy(&chunk, src, 8);
      memcpy(dst, &chunk, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (offset == 1) {
    memset(dst, *src, len);
  } else {
    do *dst++ = *src++;
    while (dst < end);
  }
}

// The decoding loop's copy of the bit reader, the block count and the input
// position: `in` walks the input buffer, with `fast` bytes there that the
// allowance still covers.
struct reader {
  uint64_t bb;
  const uint8_t* in;
  uint32_t fast;
  unsigned bc;
  uint16_t left;  // 16 bits: a block of 0 codes holds 65536
};

inline reader reader_load() {
  return {bitbuf, rin.buf + rin.pos, std::min<uint32_t>(rin.len - rin.pos, allowance), bitcount,
          block_left};
}

inline void reader_store(const reader& s) {
  uint16_t taken = static_cast<uint16_t>(s.in - (rin.buf + rin.pos));
  rin.pos = static_cast<uint16_t>(rin.pos + taken);
  allowance -= taken;
  bitbuf = s.bb;
  bitcount = s.bc;
  block_left = s.left;
}

[[gnu::noinline]] reader reader_refill(reader s) {
  reader_store(s);
  refill();
  return reader_load();
}

[[gnu::noinline]] reader reader_new_block(reader s) {
  reader_store(s);
  read_block_header();
  if (!failed) refill();
  return reader_load();
}

// Decodes one code that the symbol table marks M_OTHER from the main and
// distance tables into dst, and moves dst on. The reader goes by value, so
// that the loop keeps its own in registers.
struct reader_at {
  reader s;
  uint8_t* dst;
};

[[gnu::noinline]] reader_at decode_other(reader s, uint8_t* dst) {
  unsigned e = lookup(c_table, C_TABLE_BITS, s.bb);
  s.bb <<= e & 31;
  s.bc -= e & 31;
  unsigned c = e >> 5;
  if (c < 256) {
    *dst = static_cast<uint8_t>(c);
    return {s, dst + 1};
  }
  unsigned p = lookup(pt_table, PT_TABLE_BITS, s.bb);
  unsigned sym = p >> 5;
  unsigned extra = sym > 1 ? sym - 1 : 0;  // symbols 0 and 1 are distances 0 and 1
  unsigned distance = sym > 1 ? 1u << extra : sym;
  unsigned bits = (p & 31) + extra;
  unsigned offset = distance + 1 + (static_cast<unsigned>(std::rotl(s.bb, static_cast<int>(bits))) &
                                    ((1u << extra) - 1));
  s.bb <<= bits;
  s.bc -= bits;
  unsigned len = c - (256 - THRESHOLD);
  copy_match(dst, offset, len);
  return {s, dst + len};
}

// Decodes into out from position r until count bytes are there; a match may
// run on past count, into what becomes the next piece. Returns the end of
// the data decoded. The window is the 8192 bytes before out.
unsigned decode_piece(uint8_t* out, unsigned r, unsigned count) {
  reader s = reader_load();
  const uint32_t* const mt = m_table;
  const uintptr_t literals = reinterpret_cast<uintptr_t>(LITERAL_BYTES.b + 255);
  uint8_t* dst = out + r;
  uint8_t* const end = out + count;
  // 44 bits cover the longest code, distance code and distance bits. Below
  // 44 the buffer is topped up with whole bytes to 57-64 bits before the
  // next code: from eight bytes read at once while the input buffer and the
  // allowance hold them, else byte by byte by refill.
  auto top_up = [&s] {
    if (s.bc >= 44) return;
    if (s.fast >= 8) {
      uint64_t v;
      memcpy(&v, s.in, 8);
      s.bb |= __builtin_bswap64(v) >> s.bc;
      unsigned k = (64 - s.bc) >> 3;
      s.in += k;
      s.fast -= k;
      s.bc += 8 * k;
    } else {
      s = reader_refill(s);
    }
  };
  // The codes of the table take at most 24 bits, so at the top of the loop
  // the window's first C_TABLE_BITS bits are valid before the top-up: the
  // lookup need not wait for it. Other codes top up at once.
  if (dst < end) top_up();
  while (dst < end) {
    uint64_t window = s.bb;
    if (s.fast >= 8) {
      // The top-up without a branch: bits of the stream below the valid
      // ones change nothing.
      uint64_t v;
      memcpy(&v, s.in, 8);
      uint64_t low = s.bc < 44 ? ~uint64_t(0) : 0;
      s.bb |= (__builtin_bswap64(v) >> (s.bc & 63)) & low;
      unsigned k = ((64 - s.bc) >> 3) & static_cast<unsigned>(low);
      s.in += k;
      s.fast -= k;
      s.bc += 8 * k;
    } else if (s.bc < 44) {
      s = reader_refill(s);
      window = s.bb;
    }
    if (s.left == 0) {
      s = reader_new_block(s);
      if (failed) return static_cast<unsigned>(dst - out);
      window = s.bb;
    }
    --s.left;
    uint32_t m = mt[window >> (64 - C_TABLE_BITS)];
    if (m & M_OTHER) {
      reader_at r = decode_other(s, dst);
      s = r.s;
      dst = r.dst;
      if (dst < end) top_up();
      continue;
    }
    // A copy of 16 bytes (more for a long match), from the window or for a
    // literal from LITERAL_BYTES; the entry says how many of them count.
    unsigned bits = m & 31;
    unsigned extra = static_cast<unsigned>(std::rotl(s.bb, static_cast<int>(bits))) &
                     ((1u << ((m >> 5) & 15)) - 1);
    s.bb <<= bits;
    s.bc -= bits;
    uintptr_t from = m & M_LITERAL ? literals : reinterpret_cast<uintptr_t>(dst);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(from - (((m >> 11) & 0x1FFF) + extra));
    uint8_t chunk[FAST_COPY];
    memcpy(chunk, src, FAST_COPY);
    memcpy(dst, chunk, FAST_COPY);
    if (m >= FAST_COPY << 24) {
      // Longer than one chunk (the offset is at least 16, so each chunk is
      // read whole before it is written).
      for (unsigned k = FAST_COPY; k <= (m >> 24); k += FAST_COPY) {
        memcpy(chunk, src + k, FAST_COPY);
        memcpy(dst + k, chunk, FAST_COPY);
      }
    }
    dst += (m >> 24) + 1;
  }
  reader_store(s);
  return static_cast<unsigned>(dst - out);
}

const char SPINNER[] = "-\\|/";

// Returns 0, 1 when the output loop stopped on a report, or PRESS_TRUNCATED.
int output_loop(int out_handle, press_output out_fn, uint32_t* remaining) {
  decode_init();
  uint8_t* out = out_buffer + WINDOW_SIZE;
  unsigned carried = 0;  // bytes of the next piece decoded with the last match
  while (*remaining > 0 && !failed) {
    unsigned piece = *remaining < WINDOW_SIZE ? *remaining : WINDOW_SIZE;
    unsigned end = decode_piece(out, carried, piece);
    if (failed) break;
    if (pad_bits > bitcount) {
      // The stream ended before the original size was reached.
      damaged();
      return PRESS_TRUNCATED;
    }
    codec_io()->poll_abort();
    uint16_t written = 0;
    if (out_handle >= 1) {
      if (codec_io()->write(out_handle, out, static_cast<uint16_t>(piece), &written) != 0)
        written = 0;
    } else {
      written = out_fn(out, static_cast<uint16_t>(piece));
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
    // The piece becomes the window of the next one.
    carried = end - piece;
    memmove(out_buffer, out_buffer + piece, WINDOW_SIZE + carried);
  }
  return failed ? 1 : 0;
}

void free_tables() {
  s_free(&c_len);
  s_free(&pt_len);
  s_free(&c_table);
  s_free(&pt_table);
  s_free(&m_table);
}

void release_buffers() {
  if (out_buffer) s_free(&out_buffer);
  if (in_buffer) s_free(&in_buffer);
  if (work_buffer) s_free(&work_buffer);
  in_buffer_size = 0;
  if (c_len) free_tables();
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
    if (out_buffer || in_buffer || work_buffer) release_buffers();
    s_calloc(&out_buffer, OUT_BUFFER_SIZE, 1, "press 3");
    if (mode & PRESS_DECODE) {
      s_calloc(&in_buffer, size, 1, "press 1");
      in_buffer_size = size;
    }
    if (mode & PRESS_COMPRESS) s_calloc(&work_buffer, size, 1, "press 2");
    if (!c_len) {
      s_calloc(&c_len, NC, 1, "huf 4");
      s_calloc(&pt_len, NT, 1, "huf 5");
      s_calloc(&c_table, C_TABLE_SIZE, sizeof(uint16_t), "huf 7");
      s_calloc(&pt_table, PT_TABLE_SIZE, sizeof(uint16_t), "huf 10");
      s_calloc(&m_table, M_TABLE_SIZE, sizeof(uint32_t), "huf 12");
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
  int result = output_loop(out_handle, out_fn, &remaining);
  raw_in_close();
  if (allowance_left) *allowance_left = allowance;
  if (output_left) *output_left = remaining;
  return result;
}
