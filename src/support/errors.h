// Error reporting: script and fatal errors shown in the " ERROR " window,
// start-up errors on standard error, and the text of the last DOS critical
// error.
#pragma once

#include <cstdint>

[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void syntax_unexpected(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void syntax_expected(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void startup_fatal(const char* text);

// Retry advice bit of crit_error_texts flags.
enum : uint16_t { ERR_RETRY = 0x01 };

struct failure_rec {
  uint8_t kind;          // 0 none, 1 critical error
  uint16_t code;         // DOS error code (83)
  uint8_t crit_code;     // 0-12
  uint16_t device_word;  // AX of the critical-error interrupt
};
extern failure_rec last_failure;

// Text of the recorded critical error or null; *advice gets its flags (0 when
// none). Clears the record's kind and code.
const char* dosprob(uint16_t* advice);

// Where error reports go, installed by the entry at start-up: the window
// that shows a report until Esc, and the script reader's current line.
struct error_backend {
  void (*show)(const char* text);
  uint32_t (*script_line)();
};
// Installs the backend (null: reports go to standard error, line 0). The
// table must stay alive while it is installed.
void set_error_backend(const error_backend* backend);
