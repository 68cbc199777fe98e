/*
 * Computes CRC-16 values of memory and of file parts with one set of tables, which the first call
 * that needs them builds and later calls reuse. A file part is read in pieces through codec_io(),
 * and the CRC after one piece is the start value for the next.
 */
#include "codec/crc.h"

#include "codec/codec_io.h"
#include "codec/crc_kernels.h"
#include "platform/crc16.h"
#include "support/memory.h"

// need_tables allocates 16 * 256 two-byte entries, 8192 bytes, for this type, so the type must be
// exactly that large.
static_assert(sizeof(crc16_tables) == 16 * 256 * sizeof(uint16_t));

namespace {

// Built on first use, in the installer's memory.
crc16_tables* tables;
uint8_t* work_buffer;
uint16_t work_size;

const crc16_tables* need_tables() {
  if (!tables) {
    s_calloc(&tables, 16 * 256, sizeof(uint16_t), "updcrc");  // the table rows, 8 KB
    crc16_build(tables);
  }
  return tables;
}

}  // namespace

uint16_t crc_bytewise(uint16_t crc, const uint8_t* p, uint32_t length) {
  return crc16_bytewise(need_tables(), crc, p, length);
}

uint16_t crc_sliced(uint16_t crc, const uint8_t* p, uint32_t length) {
  return crc16_sliced(need_tables(), crc, p, length);
}

uint16_t crc_clmul(uint16_t crc, const uint8_t* p, uint32_t length) {
  return crc16_clmul(need_tables(), crc, p, length);
}

bool crc_has_clmul() { return crc16_has_clmul(); }

uint16_t updcrc(uint16_t crc, const void* buf, uint32_t length) {
  // Returns before need_tables, so empty input builds no tables.
  if (length == 0) return crc;
  return crc16_update(need_tables(), crc, buf, length);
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
    // With the 61440-byte buffer a length of 130000 is read as 61440, 61440 and 7120 bytes.
    uint16_t want = length > size ? size : static_cast<uint16_t>(length);
    int got = codec_io()->read_checked(handle, buffer, want);
    if (got <= 0) break;
    crc = updcrc(crc, buffer, static_cast<uint32_t>(got));
    length -= static_cast<uint32_t>(got);
    if (got < want) break;
  }
  // Only a buffer allocated by this call is freed; the shared one stays.
  if (own) s_free(&own);
  return crc;
}

void crc_buffer_init() {
  if (work_buffer) return;
  s_calloc(&work_buffer, CRC_WORK_SIZE, 1, "init 2");
  work_size = CRC_WORK_SIZE;
}

void crc_buffer_release() {
  if (!work_buffer) return;
  s_free(&work_buffer);
  work_size = 61440;
}
