// File and console access of the decoder, the CRC and the library reader.
//
// The installer reaches files through the machine layer's DOS calls; the
// publishers' tool (tools/setload-lib) runs the very same decoding and
// checking code on host files by installing its own table here. Every call
// returns 0 or a DOS error code, as the DOS call it stands for.
#pragma once

#include <cstddef>
#include <cstdint>

struct codec_io_ops {
  uint16_t (*read)(int handle, void* buf, uint16_t count, uint16_t* got);
  uint16_t (*write)(int handle, const void* buf, uint16_t count, uint16_t* written);
  uint16_t (*seek)(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos);
  // Checked read: the byte count (short only at the end of the file); a
  // failing read is retried or ends the run, so it never returns an error.
  int (*read_checked)(int handle, void* buf, uint16_t count);
  // Text for standard output (stream 1) or standard error (stream 2).
  void (*print)(int stream, const char* text, size_t length);
  // Polled between output pieces of the decoder: the Esc check of a long
  // operation. May end the run.
  void (*poll_abort)();
};

// The table in force: the machine layer's services unless replaced.
const codec_io_ops* codec_io();
// Installs a table (null restores the machine layer's). The table must stay
// alive while it is installed.
void codec_set_io(const codec_io_ops* ops);

// printf-style text to standard output through the table.
void codec_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
