/*
 * Fills the codec's table of I/O operations, wrapping s_read (last argument true) and
 * check_user_abort in functions of the shape the table takes.
 */
#include "engine/codec_binding.h"

#include "codec/codec_io.h"
#include "engine/files.h"
#include "ui/message.h"

namespace {

int checked_read(int handle, void* buf, uint16_t count) {
  return static_cast<int>(s_read(handle, buf, count, true));
}

void poll_abort() { check_user_abort(); }

constexpr codec_io_ops installer_ops = {codec_dos_read, codec_dos_write, codec_dos_seek,
                                        checked_read, codec_rt_print, poll_abort};

}  // namespace

const codec_io_ops* installer_codec_io() { return &installer_ops; }
