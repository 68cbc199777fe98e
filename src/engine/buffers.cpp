/*
 * Sets up the copy engine's working memory and tears it down again. init sizes the staging buffer
 * from the free memory, then prepares the CRC buffer and the decoder; release_buffers undoes this
 * once, a null start or the released flag turning further calls into no-ops.
 */
#include "engine/buffers.h"

#include "codec/crc.h"
#include "codec/press.h"
#include "platform/runtime.h"
#include "support/errors.h"
#include "support/memory.h"

staging_rec staging_buffer;

namespace {

constexpr uint32_t STAGING_MAX = 5120;

bool buffers_released;

}  // namespace

void init() {
  uint32_t free = rt_farcoreleft();
  uint32_t tenth = free / 10;
  // A tenth of the free memory, at most 5000 bytes, is held back: 5000 free leaves 4500.
  free -= tenth > 5000 ? 5000 : tenth;
  if (free > 64000) free = 64000;
  if (free > STAGING_MAX) free = STAGING_MAX;
  uint8_t* start = nullptr;
  s_calloc(&start, 1, static_cast<uint16_t>(free), "init");
  crc_buffer_init();
  press(PRESS_INIT | PRESS_DECODE, 0, -1, -1, nullptr, nullptr, fatal_error, fatal_error, 0, 0, nullptr, nullptr, 0);
  staging_buffer.start = start;
  staging_buffer.fill_ptr = start;
  staging_buffer.end = start + free;
}

void release_buffers() {
  if (buffers_released || !staging_buffer.start) return;
  press(PRESS_RELEASE, 0, -1, -1, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0);
  s_free(&staging_buffer.start);
  staging_buffer.fill_ptr = nullptr;
  staging_buffer.end = nullptr;
  crc_buffer_release();
  buffers_released = true;
}
