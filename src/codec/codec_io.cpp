/*
 * Routes the codec's file and console access through one table of function pointers. The default
 * table forwards to the DOS and runtime services; codec_set_io swaps the shared pointer, and
 * codec_printf looks it up at each call, so a swap affects the next text printed.
 */
#include "codec/codec_io.h"

#include <cstdarg>
#include <cstdio>

#include "engine/files.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "ui/message.h"

namespace {

uint16_t machine_read(int handle, void* buf, uint16_t count, uint16_t* got) {
  // Tested before the cast, which would turn -1 into handle 65535.
  if (handle < 0) return DOS_E_INVALID_HANDLE;
  return dos_read(static_cast<uint16_t>(handle), buf, count, got);
}

uint16_t machine_write(int handle, const void* buf, uint16_t count, uint16_t* written) {
  if (handle < 0) return DOS_E_INVALID_HANDLE;
  return dos_write(static_cast<uint16_t>(handle), buf, count, written);
}

uint16_t machine_seek(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos) {
  if (handle < 0) return DOS_E_INVALID_HANDLE;
  return dos_seek(static_cast<uint16_t>(handle), offset, origin, new_pos);
}

int machine_read_checked(int handle, void* buf, uint16_t count) {
  return static_cast<int>(s_read(handle, buf, count, true));
}

void machine_print(int stream, const char* text, size_t length) {
  if (stream == 2)
    rt_write_stderr(text, length);
  else
    rt_write_stdout(text, length);
}

void machine_poll_abort() { check_user_abort(); }

const codec_io_ops machine_ops = {machine_read, machine_write, machine_seek,
                                  machine_read_checked, machine_print,
                                  machine_poll_abort};

// Never null, since codec_set_io maps null to machine_ops; callers use it unchecked.
const codec_io_ops* current_ops = &machine_ops;

}  // namespace

const codec_io_ops* codec_io() { return current_ops; }

void codec_set_io(const codec_io_ops* ops) { current_ops = ops ? ops : &machine_ops; }

void codec_printf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so a 600-character result is clipped to the 511
  // characters actually stored before the terminator.
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  current_ops->print(1, text, length);
}
