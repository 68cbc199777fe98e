#include "platform/crc16.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr unsigned POLY = 0x1021;
constexpr unsigned SLICES = 16;

}  // namespace

void crc16_build(crc16_tables* tables) {
  uint16_t(*t)[256] = tables->t;
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i << 8;
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) ? (v << 1) ^ POLY : v << 1;
    t[0][i] = static_cast<uint16_t>(v);
  }
  for (unsigned k = 1; k < SLICES; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = t[k - 1][i];
      t[k][i] = static_cast<uint16_t>(((v << 8) & 0xFFFF) ^ t[0][v >> 8]);
    }
}

uint16_t crc16_bytewise(const crc16_tables* tables, uint16_t crc, const uint8_t* p, uint32_t length) {
  const uint16_t* t = tables->t[0];
  unsigned c = crc;
  for (uint32_t i = 0; i < length; ++i) c = ((c << 8) & 0xFFFF) ^ t[(c >> 8) ^ p[i]];
  return static_cast<uint16_t>(c);
}

// Sixteen bytes a step: the running CRC is folded into the first two bytes,
// then each byte's contribution comes from the table of its distance to the
// end of the step.
uint16_t crc16_sliced(const crc16_tables* tables, uint16_t crc, const uint8_t* p, uint32_t length) {
  const uint16_t(*t)[256] = tables->t;
  unsigned c = crc;
  for (; length >= SLICES; p += SLICES, length -= SLICES) {
    c = t[15][p[0] ^ (c >> 8)] ^ t[14][p[1] ^ (c & 0xFF)] ^ t[13][p[2]] ^ t[12][p[3]] ^
        t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
        t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
  }
  return crc16_bytewise(tables, static_cast<uint16_t>(c), p, length);
}

#if defined(__x86_64__)

namespace {

// x^n modulo the polynomial, as the 16 bits below x^16.
constexpr uint64_t x_pow_mod(unsigned n) {
  unsigned r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x8000) ? ((r << 1) ^ POLY) & 0xFFFF : r << 1;
  return r;
}

__attribute__((target("pclmul,ssse3"))) inline __m128i load_reversed(const uint8_t* p,
                                                                     __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// x * x^d, reduced to at most 80 bits: the high half times x^(d+64) mod P
// plus the low half times x^d mod P (k holds the two constants).
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

}  // namespace

bool crc16_has_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return has;
}

// The stream is a polynomial, first byte highest. Four 128-bit lanes take
// 64 bytes a step, each multiplied forward by x^512 modulo P; the lanes are
// then folded into one, and that one into each remaining 16 bytes. What is
// left is congruent to the data so far, so its 16 bytes (from a CRC of 0)
// give the CRC; a short tail follows table-wise.
__attribute__((target("pclmul,ssse3"))) uint16_t crc16_clmul(const crc16_tables* tables, uint16_t crc,
                                                           const uint8_t* p, uint32_t length) {
  if (length < 64) return crc16_sliced(tables, crc, p, length);
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(x_pow_mod(576)),
                                      static_cast<long long>(x_pow_mod(512)));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(x_pow_mod(192)),
                                      static_cast<long long>(x_pow_mod(128)));
  __m128i x0 = _mm_xor_si128(load_reversed(p, swap),
                             _mm_set_epi64x(static_cast<long long>(uint64_t(crc) << 48), 0));
  __m128i x1 = load_reversed(p + 16, swap);
  __m128i x2 = load_reversed(p + 32, swap);
  __m128i x3 = load_reversed(p + 48, swap);
  for (p += 64, length -= 64; length >= 64; p += 64, length -= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load_reversed(p, swap));
    x1 = _mm_xor_si128(fold(x1, k512), load_reversed(p + 16, swap));
    x2 = _mm_xor_si128(fold(x2, k512), load_reversed(p + 32, swap));
    x3 = _mm_xor_si128(fold(x3, k512), load_reversed(p + 48, swap));
  }
  x1 = _mm_xor_si128(x1, fold(x0, k128));
  x2 = _mm_xor_si128(x2, fold(x1, k128));
  __m128i x = _mm_xor_si128(x3, fold(x2, k128));
  for (; length >= 16; p += 16, length -= 16) x = _mm_xor_si128(fold(x, k128), load_reversed(p, swap));
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, swap));
  return crc16_sliced(tables, crc16_sliced(tables, 0, rest, 16), p, length);
}

#else

bool crc16_has_clmul() { return false; }
uint16_t crc16_clmul(const crc16_tables* tables, uint16_t crc, const uint8_t* p, uint32_t length) {
  return crc16_sliced(tables, crc, p, length);
}

#endif

uint16_t crc16_update(const crc16_tables* tables, uint16_t crc, const void* buf, uint32_t length) {
  if (length == 0) return crc;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  return crc16_has_clmul() ? crc16_clmul(tables, crc, p, length) : crc16_sliced(tables, crc, p, length);
}
