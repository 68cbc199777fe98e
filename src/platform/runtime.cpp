// Run-time library of the emulated machine: exit list, standard streams,
// critical-error hook, Ctrl-Break dispatch, environment and far heap.
#include "platform/runtime.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "platform/console.h"
#include "platform/profile.h"

namespace {

constexpr int EXIT_LIST_MAX = 32;
void (*exit_list[EXIT_LIST_MAX])();
int exit_count = 0;

rt_harderr_hook harderr_hook = nullptr;
void (*product_hook)(const char*, const char*) = nullptr;
void (*break_handler)() = nullptr;
volatile std::sig_atomic_t break_pending = 0;
volatile std::sig_atomic_t stop_signal = 0;
bool exiting = false;  // the exit list is running
rt_end_cause end_cause = RT_END_NORMAL;

// The environment block: NAME=VALUE strings. A list, so that the pointers
// rt_getenv hands out stay valid until their own entry changes.
std::list<std::string> environment;
bool environment_ready = false;
// DOS caps an environment block at 32 KB.
constexpr size_t ENV_BLOCK_MAX = 32768;

bool exec_allowed = false;

// "FILE:LINE" of the script entry in hand; empty when none.
std::string source_text;

// Far heap accounting: every block carries its size in front.
struct heap_header {
  uint64_t size;
  uint64_t pad;  // keeps the block 16-byte aligned
};
uint64_t heap_used = 0;

void ensure_environment() {
  if (environment_ready) return;
  environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"};
  environment_ready = true;
}

size_t environment_bytes() {
  size_t n = 1;  // the block's final NUL
  for (const auto& e : environment) n += e.size() + 1;
  return n;
}

int vformat_to(int stream, const char* format, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return n;
  if (static_cast<size_t>(n) < sizeof small) {
    console_stream_write(stream, small, static_cast<size_t>(n));
    return n;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, ap);
  console_stream_write(stream, big.data(), static_cast<size_t>(n));
  return n;
}

}  // namespace

// ---- exit ----------------------------------------------------------------

void rt_atexit(void (*routine)()) {
  if (routine && exit_count < EXIT_LIST_MAX) exit_list[exit_count++] = routine;
}

// Each routine is taken off the list before it runs, so a routine that calls
// rt_exit itself only runs the routines still left and never loops.
void rt_exit(int status) {
  exiting = true;
  while (exit_count > 0) {
    void (*routine)() = exit_list[--exit_count];
    routine();
  }
  exiting = false;  // the run is over once the host has it
  throw rt_exit_request{status};
}

// ---- how the run ends ------------------------------------------------------

void rt_set_end_cause(rt_end_cause cause) {
  bool withdraw = cause == RT_END_NORMAL && end_cause <= RT_END_ERROR;
  if (withdraw || cause > end_cause) end_cause = cause;
}

rt_end_cause rt_get_end_cause() { return end_cause; }

int rt_exit_status(int program_status) {
  switch (end_cause) {
    case RT_END_USER: return program_status ? program_status : 3;
    case RT_END_SCRIPT: return program_status ? program_status : 5;
    case RT_END_ERROR: return program_status ? program_status : 1;
    case RT_END_NO_KEYS: return 124;
    case RT_END_NO_ANSWER: return 4;
    case RT_END_USAGE: return 2;
    case RT_END_SIGNAL: return 128 + stop_signal;
    case RT_END_NORMAL: break;
  }
  return program_status;
}

void rt_end_run(rt_end_cause cause) {
  rt_set_end_cause(cause);
  rt_exit(rt_exit_status(0));
}

void rt_request_stop(int signal_number) { stop_signal = signal_number; }

int rt_stop_signal() { return stop_signal; }

// ---- standard streams ----------------------------------------------------

int rt_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vformat_to(1, format, ap);
  va_end(ap);
  return n;
}

int rt_eprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vformat_to(2, format, ap);
  va_end(ap);
  return n;
}

void rt_write_stdout(const char* text, size_t length) { console_stream_write(1, text, length); }
void rt_write_stderr(const char* text, size_t length) { console_stream_write(2, text, length); }

// ---- critical errors and Ctrl-Break --------------------------------------

void rt_harderr(rt_harderr_hook hook) { harderr_hook = hook; }

void rt_dispatch_harderr(uint16_t error_code, uint16_t ax) {
  if (harderr_hook) harderr_hook(error_code, ax, nullptr);
}

void rt_set_break_handler(void (*handler)()) { break_handler = handler; }

void rt_raise_break() { break_pending = 1; }

// A break with no handler registered is dropped: the installer always
// registers one, and between a dispatch and its re-installation a second
// break must not end the run behind the handler's back.
void rt_check_break() {
  if (exiting) return;
  if (stop_signal) rt_end_run(RT_END_SIGNAL);
  if (!break_pending) return;
  break_pending = 0;
  void (*handler)() = break_handler;
  break_handler = nullptr;
  if (handler) handler();
}

// ---- environment -----------------------------------------------------------

static std::list<std::string>::iterator env_find(const char* name) {
  size_t len = std::strlen(name);
  for (auto it = environment.begin(); it != environment.end(); ++it)
    if (it->size() > len && it->compare(0, len, name) == 0 && (*it)[len] == '=') return it;
  return environment.end();
}

const char* rt_getenv(const char* name) {
  ensure_environment();
  if (!name || !*name) return nullptr;
  auto it = env_find(name);
  return it == environment.end() ? nullptr : it->c_str() + std::strlen(name) + 1;
}

int rt_putenv(const char* name, const char* value) {
  ensure_environment();
  if (!name || !*name || std::strchr(name, '=')) return -1;
  auto it = env_find(name);
  if (!value || !*value) {
    if (it != environment.end()) environment.erase(it);
    return 0;
  }
  std::string entry = std::string(name) + "=" + value;
  size_t old = it == environment.end() ? 0 : it->size() + 1;
  if (environment_bytes() - old + entry.size() + 1 > ENV_BLOCK_MAX) return -1;
  if (it != environment.end())
    *it = entry;
  else
    environment.push_back(entry);
  return 0;
}

bool rt_env_init(const std::vector<std::string>& entries, std::string* error) {
  environment_ready = false;
  ensure_environment();
  for (const auto& e : entries) {
    size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "environment entry \"" + e + "\" is not NAME=VALUE";
      return false;
    }
    std::string name = e.substr(0, eq);
    if (rt_putenv(name.c_str(), e.c_str() + eq + 1) != 0) {
      *error = "environment block full at \"" + e + "\"";
      return false;
    }
  }
  return true;
}

std::vector<std::string> rt_env_entries() {
  ensure_environment();
  return {environment.begin(), environment.end()};
}

// ---- far heap ----------------------------------------------------------------

void* rt_farcalloc(uint32_t count, uint32_t size) {
  uint64_t bytes = static_cast<uint64_t>(count) * size;
  if (bytes > 0xFFFFFFFFu) return nullptr;
  uint32_t limit = machine().far_heap_limit;
  if (limit && heap_used + bytes > limit) return nullptr;
  void* raw = std::calloc(1, sizeof(heap_header) + (bytes ? bytes : 1));
  if (!raw) return nullptr;
  auto* h = static_cast<heap_header*>(raw);
  h->size = bytes;
  heap_used += bytes;
  return h + 1;
}

void rt_farfree(void* block) {
  if (!block) return;
  auto* h = static_cast<heap_header*>(block) - 1;
  heap_used -= h->size;
  std::free(h);
}

// With a limit, what is left of it; without one, what a program of this
// size would find free in conventional memory (only a report: the host
// serves every request).
uint32_t rt_farcoreleft() {
  const machine_profile& p = machine();
  uint64_t capacity = p.far_heap_limit;
  if (!capacity) {
    uint64_t top = static_cast<uint64_t>(p.conventional_kb) * 1024;
    uint64_t base = static_cast<uint64_t>(p.psp_segment) * 16 + 65536;  // PSP and program image
    capacity = top > base ? top - base : 0;
  }
  return capacity > heap_used ? static_cast<uint32_t>(capacity - heap_used) : 0;
}

// ---- script source -----------------------------------------------------------

void rt_set_source(const char* file, uint32_t line) {
  if (!file || !*file || line == 0) {
    source_text.clear();
    return;
  }
  source_text = file;
  source_text += ':';
  source_text += std::to_string(line);
}

void rt_clear_source() { source_text.clear(); }

const char* rt_source() { return source_text.empty() ? nullptr : source_text.c_str(); }

// ---- machine side ------------------------------------------------------------

void rt_reset() {
  exit_count = 0;
  harderr_hook = nullptr;
  product_hook = nullptr;
  break_handler = nullptr;
  break_pending = 0;
  stop_signal = 0;
  exiting = false;
  end_cause = RT_END_NORMAL;
  source_text.clear();
  environment_ready = false;
  exec_allowed = false;
}

void rt_note_product(const char* name, const char* version) {
  if (product_hook) product_hook(name ? name : "", version ? version : "");
}

void rt_set_product_hook(void (*hook)(const char*, const char*)) { product_hook = hook; }

void rt_set_exec_allowed(bool allowed) { exec_allowed = allowed; }
bool rt_exec_allowed() { return exec_allowed; }
