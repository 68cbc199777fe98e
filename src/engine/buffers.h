// The copy engine's buffers: its staging buffer, the CRC work buffer and the
// decoder, set up once after the script is open and released once (both
// callers may call release_buffers).
#pragma once

#include <cstdint>

void init();
void release_buffers();

// Staging buffer of the copy engine: start, end and next free byte.
struct staging_rec {
  uint8_t* start;
  uint8_t* end;
  uint8_t* fill_ptr;
};
extern staging_rec staging_buffer;
