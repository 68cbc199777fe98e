#include "engine/handlers.h"

#include "platform/dos.h"
#include "platform/runtime.h"
#include "support/errors.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

uint32_t saved_break_vector;   // interrupt 23h before install_handlers
uint32_t saved_crit_vector;    // interrupt 24h before install_handlers
uint32_t saved_divide_vector;  // interrupt 0, saved by restore_handlers

void break_handler() {
  rt_set_break_handler(break_handler);
  wputs(verify_win, "Do you wish to terminate installation (Y/N)?");
  if (yes_no(verify_win)) {
    rt_set_end_cause(RT_END_USER);
    terminate_run();
  }
}

// Records the failure and lets the DOS call fail; the caller asks the user.
void critical_error_handler(uint16_t error_code, uint16_t ax, void*) {
  last_failure.device_word = ax;
  last_failure.code = 83;
  last_failure.kind = 1;
  last_failure.crit_code = static_cast<uint8_t>(error_code & 0xFF);
}

}  // namespace

void install_handlers() {
  saved_break_vector = dos_get_vector(0x23);
  saved_crit_vector = dos_get_vector(0x24);
  rt_harderr(critical_error_handler);
  rt_set_break_handler(break_handler);
  if (saved_divide_vector) dos_set_vector(0, saved_divide_vector);
}

void restore_handlers() {
  dos_set_vector(0x24, saved_crit_vector);
  dos_set_vector(0x23, saved_break_vector);
  saved_divide_vector = dos_get_vector(0);
  rt_harderr(nullptr);
  rt_set_break_handler(nullptr);
}
