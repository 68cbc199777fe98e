/*
 * Routes file and console access through a replaceable table of functions. One pointer holds the
 * default table and another the table in force; both start at the plain machine table, so
 * codec_io() gives a usable table before any is installed.
 */
#include "codec/codec_io.h"

#include <cstdarg>
#include <cstdio>

#include "platform/dos.h"
#include "platform/runtime.h"

uint16_t codec_dos_read(int handle, void* buf, uint16_t count, uint16_t* got) {
  // The test comes before the cast, which would turn -1 into handle 65535.
  if (handle < 0) return DOS_E_INVALID_HANDLE;
  return dos_read(static_cast<uint16_t>(handle), buf, count, got);
}

uint16_t codec_dos_write(int handle, const void* buf, uint16_t count, uint16_t* written) {
  if (handle < 0) return DOS_E_INVALID_HANDLE;
  return dos_write(static_cast<uint16_t>(handle), buf, count, written);
}

uint16_t codec_dos_seek(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos) {
  if (handle < 0) return DOS_E_INVALID_HANDLE;
  return dos_seek(static_cast<uint16_t>(handle), offset, origin, new_pos);
}

void codec_rt_print(int stream, const char* text, size_t length) {
  if (stream == 2)
    rt_write_stderr(text, length);
  else
    rt_write_stdout(text, length);
}

namespace {

// Without the installer's binding a failing read ends the data (-1).
int machine_read_checked(int handle, void* buf, uint16_t count) {
  uint16_t got = 0;
  if (codec_dos_read(handle, buf, count, &got) != 0) return -1;
  return got;
}

void machine_poll_abort() {}

const codec_io_ops machine_ops = {codec_dos_read, codec_dos_write, codec_dos_seek,
                                  machine_read_checked, codec_rt_print, machine_poll_abort};

const codec_io_ops* default_ops = &machine_ops;
const codec_io_ops* current_ops = &machine_ops;

}  // namespace

const codec_io_ops* codec_io() { return current_ops; }

void codec_set_io(const codec_io_ops* ops) { current_ops = ops ? ops : default_ops; }

void codec_set_default_io(const codec_io_ops* ops) {
  // Compared before default_ops changes; afterwards a current_ops still on the old default would
  // pass for a separately installed table and keep the old calls.
  bool in_force = current_ops == default_ops;
  default_ops = ops ? ops : &machine_ops;
  if (in_force) current_ops = default_ops;
}

void codec_printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needs, not what it stored: for 600 characters the
  // buffer holds 511 and the terminator, so 511 are printed.
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  current_ops->print(1, text, length);
}
