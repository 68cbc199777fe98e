// Message boxes and questions: show a standard window, read keys, take it
// down again (shown bit cleared, text dropped, screen under it restored).
#include "ui/message.h"

#include <cctype>

#include "main/run_state.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "ui/screen.h"

namespace {

constexpr int ESC = 27;

void show(int handle) {
  if (window_rec* w = window_of(handle)) w->flags |= WIN_SHOWN;
  put_window(handle);
}

// Clears the shown bit and drops the text; the caller pops the screen.
void drop(int handle) {
  if (window_rec* w = window_of(handle)) w->flags &= static_cast<uint8_t>(~WIN_SHOWN);
  wclear(handle);
}

void take_down(int handle) {
  drop(handle);
  scr_pop();
}

// One key; a key without a character is read twice so its scan code is consumed.
int any_key() {
  int key = get_key();
  if (key == 0) get_key();
  return key;
}

int upper_key() { return std::toupper(get_key()); }

void bell() { rt_write_stdout("\a", 1); }

}  // namespace

void wait_window(int handle) {
  window_rec* w = window_of(handle);
  char* title = nullptr;
  if (handle == error_win && w) {
    title = w->title;
    w->title = nullptr;
  }
  show(handle);
  if (handle == error_win && w) w->title = title;
  int key = any_key();
  drop(handle);
  if (key == ESC) execution_terminated();
  scr_pop();
}

bool yes_no(int handle) {
  show(handle);
  int key;
  for (;;) {
    key = upper_key();
    if (key == ESC) execution_terminated();
    if (key == 'Y' || key == 'N') break;
  }
  take_down(handle);
  return key == 'Y';
}

void retry_or_abort(int handle) {
  wputs(handle, "Do you want to Retry or Abort (R/A)?");
  show(handle);
  for (;;) {
    int key = upper_key();
    if (key == 'R') break;
    if (key == 'A' || key == ESC) execution_terminated();
    bell();
  }
  take_down(handle);
}

void wait_for_esc(int handle) {
  wputs(handle, "Press the [Esc] key...");
  show(handle);
  while (get_key() != ESC) bell();
  take_down(handle);
}

void pause_or_quit() {
  int row, col;
  get_cursor(&row, &col);
  int r = row + 1 < 3 ? 3 : row + 1 > 22 ? 22 : row + 1;
  int c = col < 22 ? 22 : col > 57 ? 57 : col;
  set_anchor(pause_win, r, c);
  wputs(pause_win, "Press [Esc] to quit, any other key to continue ... ");
  show(pause_win);
  int key = any_key();
  drop(pause_win);
  if (key == ESC) execution_terminated();
  scr_pop();
}

int check_user_abort() {
  uint16_t waiting;
  if (!bios_key_peek(&waiting)) return 0;
  if (get_key() == ESC) {
    wputs(verify_win, "Do you wish to abort the installation (Y/N)?");
    if (yes_no(verify_win)) execution_terminated();
  }
  return 0;
}

void execution_terminated() {
  wclear(error_win);
  wputs(error_win, "Execution terminated.");
  wputs(error_win, "Press any key to return to the operating system ...");
  show(error_win);
  any_key();
  take_down(error_win);
  terminate_run();
}
