// The host side of the console: chooses the backend (terminal or headless),
// feeds the key script to the keyboard and writes the screen log.
#include <unistd.h>

#include "host/console_host.h"
#include "host/screen_log.h"
#include "host/terminal.h"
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
};

host_state hs;

[[noreturn]] void bad_medium(const key_event& ev) {
  std::string message = "setload: key script: {MEDIA " + std::string(1, ev.drive) + ":" +
                        std::to_string(ev.medium) + "}: drive " + ev.drive +
                        ": is not a floppy drive with that medium\n";
  ssize_t ignored = ::write(2, message.data(), message.size());
  (void)ignored;
  throw rt_exit_request{2};
}

// Takes script steps until one key is queued or a break is raised. A
// medium change happens only when a key wait reaches it, never from a mere
// test for a key, so a script's disk swap cannot come early while the
// installer polls for Esc.
void script_fetch(bool wait) {
  while (hs.next < hs.script.size()) {
    const key_event& ev = hs.script[hs.next];
    if (ev.kind == key_event::MEDIA && !wait) return;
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
  if (wait) console_keys_exhausted();
}

void on_key_wait() { screen_log_snapshot("waiting for a key"); }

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
  if (!options.screen_log.empty() && !screen_log_open(options.screen_log, error)) return false;
  if (!options.headless && !terminal_start(error)) {
    screen_log_close();
    return false;
  }
  hs.started = true;
  hs.use_script = options.headless || options.have_keys;
  hs.script = options.have_keys ? options.keys : std::vector<key_event>{};
  hs.next = 0;
  hs.backend = console_backend{};
  hs.backend.key_wait = on_key_wait;
  hs.backend.fetch_keys = fetch_keys;
  if (!options.headless) {
    hs.backend.bell = terminal_bell;
    hs.backend.stream_write = terminal_stream_write;
    hs.backend.changed = on_changed;
  }
  console_set_backend(&hs.backend);
  return true;
}

void console_host_finish(int status) {
  if (!hs.started) return;
  hs.started = false;
  screen_log_snapshot("exit " + std::to_string(status));
  screen_log_close();
  console_set_backend(nullptr);
  terminal_finish();
}
