// Message boxes and questions: show a standard window, read keys, take it
// down again (shown bit cleared, text dropped, screen under it restored).
#include "ui/message.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/answers.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "support/run_state.h"
#include "ui/screen.h"

namespace {

constexpr int ESC = 27;

// The window's first `lines` lines (all for -1) joined by blanks, trailing
// blanks and empty lines left out.
std::string window_text(int handle, int lines = -1) {
  std::string text;
  window_rec* w = window_of(handle);
  int n = w ? w->line_count : 0;
  if (lines >= 0 && lines < n) n = lines;
  for (int i = 0; i < n; ++i) {
    std::string line = w->lines[i];
    line.erase(line.find_last_not_of(' ') + 1);
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

// Shows the window. What an error, retry or verify window says (its first
// `lines` lines: not the key instructions the routines below add) goes to
// the host as well, and a headless run writes it to standard error; the
// window is what waits for a key now, under `name` when an answer could
// have named it.
void show(int handle, int lines = -1, const char* name = nullptr) {
  std::string text = window_text(handle, lines);
  if (handle == error_win || handle == retry_win || handle == verify_win) console_report(text.c_str());
  answer_asking(name, text.c_str());
  if (window_rec* w = window_of(handle)) w->flags |= WIN_SHOWN;
  put_window(handle);
}

// Clears the shown bit and drops the text; the caller pops the screen.
void drop(int handle) {
  if (window_rec* w = window_of(handle)) w->flags &= static_cast<uint8_t>(~WIN_SHOWN);
  wclear(handle);
  answer_given(nullptr, nullptr);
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

// The run goes on after a question: an error shown before it did not end
// the installation after all.
void going_on() { rt_set_end_cause(RT_END_NORMAL); }

// A window that only acknowledges what it shows (an error, the end of the
// run) waits for its key only while a key can come; a headless run whose
// key script is used up takes it as acknowledged, its text being on
// standard error already.
bool acknowledge_by_key() { return console_keys_left(); }

// ---- answers ----------------------------------------------------------------------

// The disk the next wait_window or retry_or_abort asks for (disk_request).
struct wanted_disk {
  bool active = false;
  char drive = 0;
  std::string label;
  bool blank = false;
};
wanted_disk wanted;

// The name a disk request waits under, for the message of a run that ends
// without the disk: DISK A: "label".
std::string disk_name(const wanted_disk& d) {
  return std::string("DISK ") + d.drive + ": \"" + d.label + "\"";
}

// True when the host put the wanted disk in (--auto-media). The request is
// then answered; otherwise it stays for a key.
bool disk_answered() {
  if (!wanted.active) return false;
  return answer_disk(wanted.drive, wanted.label.empty() ? nullptr : wanted.label.c_str(), wanted.blank);
}

// A window that any key but Esc continues, answered by PAUSE: 1 continue,
// 0 quit, -1 no answer (ask). With an answer file, pauses go on unless it
// says otherwise. The same window answered over and over with nothing else
// asked in between means the run is stuck in a loop the answer cannot end:
// it is then asked like any question without an answer.
int pause_answer(const std::string& text) {
  static std::string last_text;
  static int repeats = 0;
  const char* value = answer_lookup("PAUSE", "CONTINUE");
  if (!value && !answers_in_use()) return -1;
  repeats = text == last_text ? repeats + 1 : 0;
  last_text = text;
  if (repeats >= 50) return -1;
  bool go_on = !value || std::strcmp(value, "CONTINUE") == 0;
  if (!go_on && std::strcmp(value, "QUIT") != 0) answer_unfit("PAUSE", "the answer must be CONTINUE or QUIT");
  answer_given("PAUSE", go_on ? "CONTINUE" : "QUIT");
  return go_on ? 1 : 0;
}

// Y or N from a yes/no answer; anything else is an answer the question
// cannot take.
bool yes_answer(const char* name, const char* value) {
  if (std::strcmp(value, "Y") == 0) return true;
  if (std::strcmp(value, "N") != 0) answer_unfit(name, "the answer must be Y or N");
  return false;
}

bool yes_no_named(int handle, const char* name) {
  show(handle, -1, name);
  int key;
  for (;;) {
    key = upper_key();
    if (key == ESC) execution_terminated();
    if (key == 'Y' || key == 'N') break;
  }
  take_down(handle);
  going_on();
  return key == 'Y';
}

// The answer `value` (or the typed one) to a yes/no question named `name`,
// recorded under `record_as`.
bool answer_yes_no(int handle, const char* name, const char* value, const char* record_as) {
  bool yes;
  if (value) {
    yes = yes_answer(name, value);
    wclear(handle);  // never shown: its text goes
    going_on();
  } else {
    yes = yes_no_named(handle, record_as);
  }
  answer_given(record_as, yes ? "Y" : "N");
  return yes;
}

}  // namespace

void wait_window(int handle) {
  bool disk = wanted.active;
  bool answered = disk && disk_answered();
  std::string name = disk ? disk_name(wanted) : "PAUSE";
  wanted.active = false;
  int pause = disk ? -1 : pause_answer(window_text(handle));
  if (answered || pause >= 0) {
    wclear(handle);
    if (pause == 0) execution_terminated();
    going_on();
    return;
  }
  window_rec* w = window_of(handle);
  char* title = nullptr;
  if (handle == error_win && w) {
    title = w->title;
    w->title = nullptr;
  }
  show(handle, -1, name.c_str());
  if (handle == error_win && w) w->title = title;
  int key = any_key();
  drop(handle);
  if (!disk) answer_given("PAUSE", key == ESC ? "QUIT" : "CONTINUE");
  if (key == ESC) execution_terminated();
  scr_pop();
  going_on();
}

bool yes_no(int handle) { return yes_no_named(handle, nullptr); }

bool ask_yes_no(int handle, const char* name, bool about_error) {
  if (about_error) rt_set_end_cause(RT_END_ERROR);
  // The choice offered first is Y, but for a question about an error: going
  // on in spite of it is never taken for granted.
  bool yes = answer_yes_no(handle, name, answer_lookup(name, about_error ? "N" : "Y"), name);
  if (about_error && !yes) rt_set_end_cause(RT_END_ERROR);
  return yes;
}

bool ask_overwrite(int handle, const char* path) {
  std::string name = std::string("OVERWRITE ") + path;
  const char* used = name.c_str();
  const char* value = answer_lookup(used);
  if (!value) {
    used = "OVERWRITE *";
    value = answer_lookup(used);
  }
  if (!value) {
    used = name.c_str();
    value = answer_lookup(used, "Y");
  }
  return answer_yes_no(handle, used, value, name.c_str());
}

void disk_request(char drive, const char* label, bool blank) {
  wanted.active = true;
  wanted.drive = drive;
  wanted.label = label ? label : "";
  wanted.blank = blank;
}

// Abort, and Esc, end the installation as an error: the failure stands. A
// disk request answered by the host is retried at once.
void retry_or_abort(int handle) {
  bool disk = wanted.active;
  bool answered = disk && disk_answered();
  std::string name = disk ? disk_name(wanted) : "";
  wanted.active = false;
  if (answered) {
    wclear(handle);
    going_on();
    return;
  }
  // Headless with no key to come, Abort is the answer: the question stays
  // on screen, but the host does not say a question it cannot ask.
  window_rec* w = window_of(handle);
  int lines = acknowledge_by_key() || !w ? -1 : w->line_count;
  wputs(handle, "Do you want to Retry or Abort (R/A)?");
  show(handle, lines, disk ? name.c_str() : nullptr);
  for (;;) {
    int key = acknowledge_by_key() ? upper_key() : 'A';
    if (key == 'R') break;
    if (key == 'A' || key == ESC) {
      rt_set_end_cause(RT_END_ERROR);
      execution_terminated();
    }
    bell();
  }
  take_down(handle);
  going_on();
}

// On the error window, the error ends the installation unless a question
// answered after it lets the run go on.
void wait_for_esc(int handle) {
  if (handle == error_win) rt_set_end_cause(RT_END_ERROR);
  window_rec* w = window_of(handle);
  int lines = w ? w->line_count : 0;
  wputs(handle, "Press the [Esc] key...");
  show(handle, lines);
  while (acknowledge_by_key() && get_key() != ESC) bell();
  take_down(handle);
}

void pause_or_quit() {
  static const char text[] = "Press [Esc] to quit, any other key to continue ... ";
  int pause = pause_answer(text);
  if (pause >= 0) {
    if (pause == 0) execution_terminated();
    return;
  }
  int row, col;
  get_cursor(&row, &col);
  int r = row + 1 < 3 ? 3 : row + 1 > 22 ? 22 : row + 1;
  int c = col < 22 ? 22 : col > 57 ? 57 : col;
  set_anchor(pause_win, r, c);
  wputs(pause_win, "%s", text);
  show(pause_win, -1, "PAUSE");
  int key = any_key();
  drop(pause_win);
  answer_given("PAUSE", key == ESC ? "QUIT" : "CONTINUE");
  if (key == ESC) execution_terminated();
  scr_pop();
}

bool ask_continue() {
  int pause = pause_answer("Press any key to continue ...");
  if (pause >= 0) return pause == 1;
  answer_asking("PAUSE", "Press any key to continue ...");
  int key = any_key();
  answer_given("PAUSE", key == ESC ? "QUIT" : "CONTINUE");
  return key != ESC;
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

// Ends the installation by the user's choice, unless an error ended it.
void execution_terminated() {
  rt_set_end_cause(RT_END_USER);
  wclear(error_win);
  wputs(error_win, "Execution terminated.");
  wputs(error_win, "Press any key to return to the operating system ...");
  show(error_win, 1);
  if (acknowledge_by_key()) any_key();
  take_down(error_win);
  terminate_run();
}

void script_terminated() {
  rt_set_end_cause(RT_END_SCRIPT);
  execution_terminated();
}
