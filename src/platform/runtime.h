// Run-time library services of the emulated machine: exit list and exit,
// standard streams, the hardware-error hook and Ctrl-Break dispatch, the
// environment, and the far heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- exit ----------------------------------------------------------------

// Registers a routine to run at exit; routines run in reverse order of
// registration (at most 32, as the C run time allows).
void rt_atexit(void (*routine)());

// Runs the exit list and ends the run with the status. Never returns: it
// unwinds to the host by throwing rt_exit_request, which the host's main
// catches (so the terminal is restored and tests can run the installer
// in-process).
[[noreturn]] void rt_exit(int status);

struct rt_exit_request {
  int status;
};

// ---- standard streams ----------------------------------------------------

// Formatted output to standard output / standard error. A bell (character 7)
// written to standard output rings the console bell.
int rt_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int rt_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rt_write_stdout(const char* text, size_t length);
void rt_write_stderr(const char* text, size_t length);

// ---- critical errors and Ctrl-Break --------------------------------------

// The hardware-error hook: called by a failing DOS call that DOS would route
// through interrupt 24h, with the critical-error code (0-12, the low byte of
// DI), the AX value (bit 7 set: not a disk; bits 0-3: drive, 0 = A) and the
// device header (opaque here). The DOS call then fails with DOS_E_FAIL_24.
using rt_harderr_hook = void (*)(uint16_t error_code, uint16_t ax, void* device_header);
void rt_harderr(rt_harderr_hook hook);

// Critical-error codes.
enum : uint16_t {
  CRIT_WRITE_PROTECT = 0,
  CRIT_UNKNOWN_UNIT = 1,
  CRIT_NOT_READY = 2,
  CRIT_GENERAL_FAILURE = 12,
};

// The Ctrl-Break (SIGINT) handler. As with signal(), the registration is
// removed when the handler is dispatched; the handler re-installs itself.
void rt_set_break_handler(void (*handler)());
// Sets the break flag (the console does this for Ctrl-C / Ctrl-Break).
void rt_raise_break();
// Dispatches a pending break to the handler; every DOS call does this first.
void rt_check_break();

// ---- environment -----------------------------------------------------------

// Returns the value of NAME (case-sensitive, as DOS stores it) or null.
const char* rt_getenv(const char* name);
// Sets NAME=VALUE; an empty or null value removes the entry. Returns 0, or
// -1 when the environment block is full. Programs started later inherit it.
int rt_putenv(const char* name, const char* value);

// ---- far heap ----------------------------------------------------------------

// Zero-filled allocation from the far heap; null when the heap (limited by
// the machine profile's far_heap setting) cannot supply the block.
void* rt_farcalloc(uint32_t count, uint32_t size);
void rt_farfree(void* block);
// Size in bytes of the largest block the far heap can supply now.
uint32_t rt_farcoreleft();

// ---- console bell ----------------------------------------------------------
// (the console rings it; counted in headless runs)

// ---- machine side (host set-up and the DOS services; not for the installer) ----

// Calls the registered hardware-error hook, if any.
void rt_dispatch_harderr(uint16_t error_code, uint16_t ax);
// Empties the exit list and forgets the hook, the break handler, a pending
// break and the environment (back to the defaults below).
void rt_reset();
// Sets the environment to the defaults (COMSPEC=C:\COMMAND.COM, PATH=C:\DOS)
// and then the NAME=VALUE entries given. Returns false with a message for an
// entry without a name or '='.
bool rt_env_init(const std::vector<std::string>& entries, std::string* error);
// The environment as NAME=VALUE strings, in order.
std::vector<std::string> rt_env_entries();
// Allows dos_exec to run host programs (off by default).
void rt_set_exec_allowed(bool allowed);
bool rt_exec_allowed();
