// Number, environment and program built-ins: @MIN, @MAX, @EVAL, @GETENV,
// @SETENV, @SYSTEM, @SPAWN, @RETURNVALUE, @EXIT, @REBOOT, @FLUSHKEYBOARD and
// @SCRIPTLINE.
#include <cstring>
#include <string>
#include <vector>

#include "main/run_state.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/vars.h"
#include "support/errors.h"
#include "ui/message.h"
#include "ui/screen.h"

// ---- numbers -----------------------------------------------------------------------

namespace {

// Gives the script arithmetic, environment access and control over how the run ends. Handlers with
// a result store it in var; the others act on the process or the machine. call_args fills
// variables that already hold their defaults, and text it allocates is released by the handler
// once it has been used.
void two_longs(run_state* rs, int handle, int32_t* a, int32_t* b) {
  call_args(rs, handle, {{ARG_LONG, a}, {ARG_LONG, b}});
}

}  // namespace

void f_min(run_state* rs, int handle, var_rec* var) {
  int32_t a = 0, b = 0;
  two_longs(rs, handle, &a, &b);
  var->value = a < b ? a : b;
}

void f_max(run_state* rs, int handle, var_rec* var) {
  int32_t a = 0, b = 0;
  two_longs(rs, handle, &a, &b);
  var->value = a > b ? a : b;
}

void f_eval(run_state* rs, int handle, var_rec* var) {
  int32_t v = 0;
  call_args(rs, handle, {{ARG_LONG, &v}});
  var->value = v;
}

// ---- environment -------------------------------------------------------------------

namespace {

// A null name becomes empty text. Both environment handlers use this, so "path" and "PATH" reach
// the same entry.
std::string upper(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

void f_getenv(run_state* rs, int handle, var_rec* var) {
  char* name = paren_or_quoted_string(rs, handle);
  const char* value = rt_getenv(upper(name).c_str());
  // An unset variable and an empty one look the same to the script, as both give empty text.
  set_result_text(var, value ? value : "");
  release_text(&name);
}

void f_setenv(run_state* rs, int handle, var_rec*) {
  char* name = nullptr;
  char* value = nullptr;
  call_args(rs, handle, {{ARG_STRING, &name}, {ARG_OPTIONAL, nullptr}, {ARG_STRING, &value}});
  // The machine's environment keeps its own copy; an empty value removes the
  // entry, as DOS does for "NAME=".
  rt_putenv(upper(name).c_str(), value ? value : "");
  release_text(&name);
  release_text(&value);
}

// ---- program control ---------------------------------------------------------------

void f_returnvalue(run_state* rs, int handle, var_rec*) {
  int32_t v = 0;
  call_args(rs, handle, {{ARG_LONG, &v}});
  // Only the low 16 bits are kept: 65537 is stored as 1 and -1 as 65535. The run goes on after
  // this call.
  exit_code = static_cast<uint16_t>(v);
}

// Passes 255 itself and does not consult the exit_code that f_returnvalue sets.
void f_exit(run_state*, int, var_rec*) { rt_exit(255); }

void f_reboot(run_state* rs, int handle, var_rec*) {
  char* message = nullptr;
  // Only zero against non-zero matters in the end: a warm boot is the default, and an argument of
  // 0 asks for a cold one.
  uint16_t warm = 0x1234;
  if (peek_next(handle) == '(')
    call_args(rs, handle,
              {{ARG_OPTIONAL, nullptr}, {ARG_STRING, &message}, {ARG_WORD, &warm}});
  const char* text = message ? message : "SETLOAD will now reboot your machine.";
  // An empty message skips the window and its wait, so the machine reboots without a pause.
  if (*text) {
    wputs(error_win, "%s", text);
    wputs(error_win, "%s", "");
    wputs(error_win, "Press ESC to exit to DOS");
    wputs(error_win, "Press any other key to reboot your system");
    wait_window(error_win);
  }
  // text may point into message, so the release has to wait until the window is done.
  release_text(&message);
  // The warm-boot flag tells the BIOS to skip its memory test.
  bda_write16(0x72, warm ? 0x1234 : 0);
  bios_reboot();
}

void f_flushkeyboard(run_state*, int handle, var_rec*) {
  skip_empty_parens(handle);
  // Peeking leaves the key in the buffer and the wait call removes it. Waiting only after a
  // successful peek keeps the loop from blocking on an empty buffer.
  uint16_t key;
  while (bios_key_peek(&key)) bios_key_wait();
}

void f_scriptline(run_state*, int, var_rec* var) {
  var->value = static_cast<int32_t>(reader_line());
}
