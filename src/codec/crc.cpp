#include "codec/crc.h"

#include "codec/codec_io.h"
#include "support/memory.h"

namespace {

uint16_t* crc_table;  // 256 entries, built on first use
uint8_t* work_buffer;
uint16_t work_size;

void build_table() {
  s_calloc(&crc_table, 256, sizeof(uint16_t), "updcrc");
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i << 8;
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
    crc_table[i] = static_cast<uint16_t>(v);
  }
}

}  // namespace

uint16_t updcrc(uint16_t crc, const void* buf, uint32_t length) {
  if (length == 0) return crc;
  if (!crc_table) build_table();
  const uint16_t* table = crc_table;
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  unsigned c = crc;
  for (uint32_t i = 0; i < length; ++i) c = ((c << 8) & 0xFFFF) ^ table[(c >> 8) ^ p[i]];
  return static_cast<uint16_t>(c);
}

uint16_t crc_of_file_part(int handle, uint32_t length) {
  uint16_t crc = CRC_INIT;
  uint8_t* buffer = work_buffer;
  uint16_t size = work_size;
  uint8_t* own = nullptr;
  if (!buffer) {
    s_calloc(&own, 512, 1, "f_crcfile");
    buffer = own;
    size = 512;
  }
  // Full pieces, then the remainder (possibly none); a short read means the
  // file ended early and the CRC covers what was there.
  while (length > 0) {
    uint16_t want = length > size ? size : static_cast<uint16_t>(length);
    int got = codec_io()->read_checked(handle, buffer, want);
    if (got <= 0) break;
    crc = updcrc(crc, buffer, static_cast<uint32_t>(got));
    length -= static_cast<uint32_t>(got);
    if (got < want) break;
  }
  if (own) s_free(&own);
  return crc;
}

void crc_buffer_init() {
  if (work_buffer) return;
  s_calloc(&work_buffer, 4096, 1, "init 2");
  work_size = 4096;
}

void crc_buffer_release() {
  if (!work_buffer) return;
  s_free(&work_buffer);
  work_size = 0;
}
