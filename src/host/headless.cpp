// The host side of the console: chooses the backend (terminal or headless),
// feeds the key script to the keyboard and writes the screen log.
#include <unistd.h>

#include "host/answer_file.h"
#include "host/console_host.h"
#include "host/progress.h"
#include "host/screen_log.h"
#include "host/terminal.h"
#include "platform/answers.h"
#include "platform/machine_events.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/runtime.h"

namespace {

struct host_state {
  bool started = false;
  bool use_script = false;
  std::vector<key_event> script;
  size_t next = 0;
  console_backend backend{};
  bool have_keys = false;                  // a key script was given
  bool auto_media = false;                 // --auto-media
  std::vector<std::string> kept_messages;  // host lines held while the terminal is up
  std::string last_report;                 // the last window text reported
  bool key_waited = false;                 // a key wait since the last answer
  std::string last_answer;                 // the question last answered, and
  std::string last_answer_screen;          // the screen when it was
};

host_state hs;

[[noreturn]] void bad_medium(const key_event& ev) {
  std::string message = "key script: {MEDIA " + std::string(1, ev.drive) + ":" +
                        std::to_string(ev.medium) + "}: drive " + ev.drive +
                        ": is not a floppy drive with that medium";
  console_host_message(message.c_str());
  rt_end_run(RT_END_USAGE);
}

bool is_key(const key_event& ev) { return ev.kind != key_event::MEDIA; }

// Program text (code page 437) as UTF-8 for the host's streams.
std::string host_text(const std::string& text) {
  std::string out;
  for (char c : text) append_utf8(&out, cp437_to_unicode(static_cast<uint8_t>(c)));
  return out;
}

void write_stderr_line(const std::string& text) {
  progress_clear_line();
  std::string line = "setload: " + text + "\n";
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
}

// What gives the answer a headless run lacks: for a disk (DISK A: "label")
// the option that adds a medium to the drive, for a question with a default
// the answer-file line that takes it, else a line of the answer file.
std::string what_answers(const std::string& name) {
  if (name.rfind("DISK ", 0) == 0 && name.size() > 6) {
    std::string drive = name.substr(5, 2);
    std::string label = name.size() > 8 ? host_text(name.substr(8)) : "";
    if (label.empty() || label == "\"\"") return "give the disk with --media " + drive + "=DIR";
    return "give the disk with --media " + drive + "=DIR (a folder or image whose DISK.ID carries the label " +
           label + ")";
  }
  // The installer found no script where it starts and asks where its disk is.
  if (name == "INDRIVE")
    return "no drive holds the installer's script (SETLOAD.DAT beside the program, A:\\SETLOAD.EXE unless --exe"
           " says otherwise): give the disk that holds it with --drive A:=DIR,floppy";
  const std::string& offered = answer_waiting_default();
  if (!offered.empty())
    return "the answer-file line " + answer_file_line({name, offered, ""}) +
           " takes its default (--defaults takes every default)";
  return "answer it with a line " + host_text(name) + " = VALUE in the answer file (docs/answers.md)";
}

// A key is wanted and none can come. A question an answer could have
// named ends the run as unanswered (status 4) when answers are in use or
// there was no key script at all, and so does a disk that --auto-media did
// not find; otherwise the key script is used up (124). Either way the text
// waiting on screen is said first, unless it was just reported.
[[noreturn]] void keys_exhausted() {
  const char* name = answer_waiting_name();
  const std::string& text = answer_waiting_text();
  bool disk = name && std::string(name).rfind("DISK ", 0) == 0;
  if (name && (answers_in_use() || !hs.have_keys || (disk && hs.auto_media))) {
    std::string message = std::string("no answer for ") + name;
    if (!text.empty()) message += " (" + host_text(text) + ")";
    message += "; " + what_answers(name);
    console_host_message(message.c_str());
    rt_end_run(RT_END_NO_ANSWER);
  }
  if (!text.empty() && text != hs.last_report) console_host_message(host_text(text).c_str());
  console_keys_exhausted();
}

// Takes script steps until one key is queued or a break is raised. Only a
// blocking key read (`wait`) takes the next key, a break or a medium change;
// a test for a key sees a key or break only when the script typed it ahead,
// so a key meant for a later prompt cannot be eaten while the installer
// polls for Esc, nor a disk swapped early.
void script_fetch(bool wait) {
  while (hs.next < hs.script.size()) {
    const key_event& ev = hs.script[hs.next];
    if (!wait && !(is_key(ev) && ev.ahead)) return;
    ++hs.next;
    switch (ev.kind) {
      case key_event::KEY:
        console_queue_key(ev.key);
        return;
      case key_event::BREAK:
        rt_raise_break();
        return;
      case key_event::MEDIA:
        if (!machine_insert_medium(ev.drive, ev.medium)) bad_medium(ev);
        break;
    }
  }
  if (wait) keys_exhausted();
}

bool script_keys_left() {
  for (size_t i = hs.next; i < hs.script.size(); ++i)
    if (is_key(hs.script[i])) return true;
  return false;
}

// The machine's own lines: at once headless; in a terminal they would be
// drawn over, so they wait until it is restored.
void on_message(const char* text) {
  if (terminal_active())
    hs.kept_messages.push_back(text);
  else
    write_stderr_line(text);
}

// Window texts are said at once headless; a terminal run says the last
// one after the terminal is restored when the run ended on it.
void on_report(const char* text) {
  hs.last_report = text;
  if (terminal_active()) return;
  // A window about a script entry, library or disk names where the script
  // defines it.
  const char* at = rt_source();
  write_stderr_line(at ? std::string(at) + ": " + host_text(text) : host_text(text));
}

void on_bell() {
  if (terminal_active())
    terminal_bell();
  else
    screen_log_bell();
}

void on_key_wait() {
  hs.key_waited = true;
  screen_log_snapshot("waiting for a key");
}

// An answer: one typed at a key wait is in the log already; one that no
// key wait saw (an answer file, a disk the host put in) gets a snapshot of
// its own, naming the answer. A question may restate its answer at once
// (in the form it keeps): that is the same question, not a new one.
void on_answer(const std::string& name, const std::string& text) {
  std::string screen = console_snapshot_text();
  bool typed = hs.key_waited;
  bool restated = !typed && name == hs.last_answer && screen == hs.last_answer_screen;
  hs.key_waited = false;
  hs.last_answer = name;
  hs.last_answer_screen = screen;
  if (!typed && !restated) screen_log_snapshot("answered " + host_text(text));
}

// Answers and the disks the host put in, as the screen log names them:
// "NAME = VALUE", "DISK A: \"label\" put in" (code page 437).
void on_machine_event(const machine_event& e) {
  if (e.kind == MEV_ANSWER) on_answer(e.name, e.name + " = " + e.text);
  if (e.kind == MEV_DISK_GIVEN) {
    std::string disk = std::string("DISK ") + e.drive + ":";
    on_answer(disk, disk + " " + (e.name.empty() ? "any disk" : "\"" + e.name + "\"") + " put in");
  }
}

void fetch_keys(bool wait) {
  if (hs.use_script) {
    terminal_draw(wait);
    script_fetch(wait);
  } else {
    terminal_fetch_keys(wait);
  }
}

void on_changed() { terminal_draw(false); }

}  // namespace

bool console_host_start(const console_options& options, std::string* error) {
  console_reset();
  if (!options.headless && options.screen_log == "-") {
    *error = "--screen-log - writes to standard output, which a terminal run draws on (give --headless or a file)";
    return false;
  }
  if (!options.screen_log.empty() && !screen_log_open(options.screen_log, error)) return false;
  if (!options.headless && !terminal_start(error)) {
    screen_log_close();
    return false;
  }
  hs.started = true;
  hs.use_script = options.headless || options.have_keys;
  hs.script = options.have_keys ? options.keys : std::vector<key_event>{};
  hs.next = 0;
  hs.have_keys = options.have_keys;
  hs.auto_media = options.auto_media;
  hs.last_report.clear();
  hs.kept_messages.clear();
  hs.key_waited = false;
  hs.last_answer.clear();
  hs.last_answer_screen.clear();
  machine_events_observe(on_machine_event);
  if (options.headless && !options.quiet)
    progress_start({isatty(2) != 0, true, options.dry_run});
  else
    progress_start({});
  hs.backend = console_backend{};
  hs.backend.key_wait = on_key_wait;
  hs.backend.fetch_keys = fetch_keys;
  hs.backend.bell = on_bell;
  hs.backend.message = on_message;
  hs.backend.report = on_report;
  // A person at the terminal can always type a key.
  hs.backend.keys_left = hs.use_script ? script_keys_left : nullptr;
  if (!options.headless) hs.backend.changed = on_changed;
  console_set_backend(&hs.backend);
  return true;
}

void console_host_finish(int status) {
  if (!hs.started) return;
  hs.started = false;
  screen_log_snapshot("exit " + std::to_string(status));
  screen_log_close();
  machine_events_unobserve(on_machine_event);
  console_set_backend(nullptr);
  bool terminal = terminal_active();
  terminal_finish();
  rt_end_cause cause = rt_get_end_cause();
  if (terminal && (cause == RT_END_ERROR || cause == RT_END_USER || cause == RT_END_SCRIPT) && !hs.last_report.empty())
    hs.kept_messages.insert(hs.kept_messages.begin(), host_text(hs.last_report));
  for (const std::string& text : hs.kept_messages) write_stderr_line(text);
  hs.kept_messages.clear();
  progress_finish();
}
