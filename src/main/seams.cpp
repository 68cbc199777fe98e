/*
 * Fills the hooks through which error reports, the end of a run, the codec and the install engine
 * reach code in other folders.
 */
#include "main/seams.h"

#include "codec/codec_io.h"
#include "engine/buffers.h"
#include "engine/codec_binding.h"
#include "engine/install.h"
#include "script/compile.h"
#include "script/reader.h"
#include "support/errors.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

void show_error(const char* text) {
  wclear(error_win);
  wputs(error_win, "%s", text);
  wait_for_esc(error_win);
}

// Has static storage, so the address given to set_error_backend stays valid for the whole run.
constexpr error_backend error_window = {show_error, current_script_line};

void end_run() {
  screen_restore();
  release_buffers();
}

}  // namespace

void install_seams() {
  set_error_backend(&error_window);
  set_run_end_hook(end_run);
  codec_set_default_io(installer_codec_io());
  install_set_script_ops(script_install_ops());
}
