// File and console access of the decoder, the CRC and the library reader.
//
// The installer reaches files through the machine layer's DOS calls, with
// its own checked read and Esc poll (engine/codec_binding.h, installed at
// start-up as the default); the publishers' tool (tools/setload-lib) runs
// the very same decoding and checking code on host files by installing its
// own table here. Every call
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

// The machine layer's calls of the tables (a negative handle is refused).
uint16_t codec_dos_read(int handle, void* buf, uint16_t count, uint16_t* got);
uint16_t codec_dos_write(int handle, const void* buf, uint16_t count, uint16_t* written);
uint16_t codec_dos_seek(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos);
void codec_rt_print(int stream, const char* text, size_t length);

// The table in force: the default unless replaced.
const codec_io_ops* codec_io();
// Installs a table (null restores the default). The table must stay alive
// while it is installed.
void codec_set_io(const codec_io_ops* ops);
// Sets the default table (null: the plain machine layer's calls, a failing
// checked read ends the data, no Esc poll); in force at once unless another
// table is installed.
void codec_set_default_io(const codec_io_ops* ops);

// printf-style text to standard output through the table.
void codec_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
