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

// ---- how the run ends ------------------------------------------------------

// Why the run ends, for the host's exit status. The program says so before
// it exits (the user, the script or an error ended the installation); the
// machine itself ends a run for the causes after RT_END_ERROR.
enum rt_end_cause : uint8_t {
  RT_END_NORMAL = 0,  // the program ended by itself: its exit status stands
  RT_END_USER,        // the user ended the installation (3)
  RT_END_SCRIPT,      // the script ended the installation (@Abort) (5)
  RT_END_ERROR,       // an error ended the installation (1)
  RT_END_NO_KEYS,     // a key was wanted and the key script was used up (124)
  RT_END_NO_ANSWER,   // a question had no answer (4)
  RT_END_USAGE,       // the host's input (key script, answer file) cannot be used (2)
  RT_END_SIGNAL,      // a signal asked the run to end
};
// Sets the cause; a cause only replaces a weaker one (NORMAL < USER <
// SCRIPT < ERROR < the machine's causes), except that RT_END_NORMAL
// withdraws USER, SCRIPT or ERROR: the program went on after all.
void rt_set_end_cause(rt_end_cause cause);
rt_end_cause rt_get_end_cause();
// The process exit status for the cause: the program's own status when it
// ended by itself; 3 (user), 5 (script) and 1 (error) unless the program
// chose a non-zero status, which wins; 124, 4, 2 and 128 + the signal for
// the machine's causes.
int rt_exit_status(int program_status);
// Ends the run for one of the machine's causes: sets it, runs the exit list
// (so the program's clean-up and roll-back happen) and unwinds to the host
// with the cause's status (124, 4, 2, or 128 + the signal).
[[noreturn]] void rt_end_run(rt_end_cause cause);

// ---- stop requests -----------------------------------------------------------

// Asks the run to end in order at the next DOS or BIOS call or key wait
// (rt_end_run with RT_END_SIGNAL). Only stores the number, so a signal
// handler may call it.
void rt_request_stop(int signal_number);
// The signal that asked the run to end; 0 when none did.
int rt_stop_signal();

// ---- standard streams ----------------------------------------------------

// Formatted output to standard output / standard error: both are the
// console (console_stream_write), as DOS handles 1 and 2 are CON.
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
// Dispatches a pending break to the handler, and turns a stop request into
// the end of the run; every DOS call does this first. Neither happens once
// the run is ending (its exit list running).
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

// ---- the product ---------------------------------------------------------------

// The installer names the product it installs once its project block is
// complete (the host's install log records it).
void rt_note_product(const char* name, const char* version);

// ---- script source of the work in hand -----------------------------------

// The installer names the script file and line that defined the file entry,
// library or disk it is working on (the file as the script names itself,
// e.g. "SETLOAD.DAT"), so that the host's diagnostics and the install log
// can point at the script. The file name is copied. A null or empty file, or
// line 0, clears the note, as rt_clear_source does.
void rt_set_source(const char* file, uint32_t line);
void rt_clear_source();
// "FILE:LINE" of the work in hand (e.g. "SETLOAD.DAT:32"), or null when
// there is none. The text stays valid until the next rt_set_source or
// rt_clear_source; it survives the exit list.
const char* rt_source();

// ---- machine side (host set-up and the DOS services; not for the installer) ----

// Calls the registered hardware-error hook, if any.
void rt_dispatch_harderr(uint16_t error_code, uint16_t ax);
// Empties the exit list and forgets the hooks, the break handler, a pending
// break or stop, the end cause, the script source and the environment (back
// to the defaults below).
void rt_reset();
// Sets the environment to the defaults (COMSPEC=C:\COMMAND.COM, PATH=C:\DOS)
// and then the NAME=VALUE entries given. Returns false with a message for an
// entry without a name or '='.
bool rt_env_init(const std::vector<std::string>& entries, std::string* error);
// The environment as NAME=VALUE strings, in order.
std::vector<std::string> rt_env_entries();
// Receives the product named with rt_note_product (one hook; nullptr: none).
void rt_set_product_hook(void (*hook)(const char* name, const char* version));
// Allows dos_exec to run host programs (off by default).
void rt_set_exec_allowed(bool allowed);
bool rt_exec_allowed();
