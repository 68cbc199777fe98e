// Script and fatal error reports in the " ERROR " window, start-up errors on
// standard error, and the texts of DOS critical errors.
#include "support/errors.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "platform/runtime.h"
#include "support/memory.h"
#include "support/run_state.h"

// Zero at start, so kind is 0 until a failure is recorded; dosprob consumes the record by clearing
// kind and code.
failure_rec last_failure;
uint16_t exit_code;

namespace {

constexpr int TEXT_BUF = 100;  // 99 characters and the terminator; longer texts are cut

struct crit_error_row {
  uint16_t code;
  const char* text;
  uint16_t flags;
};

// dosprob indexes this table with crit_code and does not search the code field, so the rows must
// stay in order from 0 to 12, and its bound of 12 must follow any change in size.
const crit_error_row crit_error_texts[13] = {
    {0, "Attempt to write on protected diskette", 0x25},
    {1, "Unknown unit", 0x10},
    {2, "Drive not ready", 0x25},
    {3, "Unknown command", 0x10},
    {4, "Disk data error", 0x24},
    {5, "Bad request structure length", 0x10},
    {6, "Seek error", 0x25},
    {7, "Unknown media type", 0x25},
    {8, "Sector not found", 0x25},
    {9, "Printer out of paper", 0x29},
    {10, "Write fault", 0x25},
    {11, "Read fault", 0x25},
    {12, "General failure", 0x25},
};

// Allocated by the first dosprob call and reused, so the text returned by one call is overwritten
// by the next that finds a failure.
char* dosprob_text;
const error_backend* backend = nullptr;
void (*run_end_hook)() = nullptr;

// Shows the final text built from the prefix and the message in error_win
// until Esc, then ends the run.
[[noreturn]] void report(const char* final_format, const char* prefix, const char* message) {
  // Prefix, message and fixed wording share these 99 characters: after a 23-character prefix, a
  // 90-character message already pushes the closing words out of the report.
  char final_text[TEXT_BUF];
  std::snprintf(final_text, sizeof final_text, final_format, prefix, message);
  if (backend)
    backend->show(final_text);
  else
    rt_eprintf("%s\n", final_text);
  terminate_run();
}

// The reference to an array keeps sizeof at 100; with a plain char pointer it would give the size
// of the pointer.
void format_message(char (&message)[TEXT_BUF], const char* format, va_list args) {
  std::vsnprintf(message, sizeof message, format, args);
}

void line_prefix(char (&prefix)[TEXT_BUF]) {
  std::snprintf(prefix, sizeof prefix, "Line: %lu Syntax Error: ",
                static_cast<unsigned long>(backend ? backend->script_line() : 0));
}

}  // namespace

void set_error_backend(const error_backend* b) { backend = b; }

void set_run_end_hook(void (*hook)()) { run_end_hook = hook; }

// The status is read after the hook has run, so a hook may still change exit_code.
void terminate_run() {
  if (run_end_hook) run_end_hook();
  rt_exit(exit_code);
}

void fatal_error(const char* format, ...) {
  char message[TEXT_BUF];
  va_list args;
  va_start(args, format);
  format_message(message, format, args);
  va_end(args);
  report("%s%s", "", message);
}

void syntax_unexpected(const char* format, ...) {
  char message[TEXT_BUF], prefix[TEXT_BUF];
  va_list args;
  va_start(args, format);
  format_message(message, format, args);
  va_end(args);
  line_prefix(prefix);
  report("%s\n\"%s\" was not expected", prefix, message);
}

void syntax_expected(const char* format, ...) {
  char message[TEXT_BUF], prefix[TEXT_BUF];
  va_list args;
  va_start(args, format);
  format_message(message, format, args);
  va_end(args);
  line_prefix(prefix);
  report("%s\n\"%s\" expected but not found", prefix, message);
}

// Goes neither through the backend nor through terminate_run: the end hook does not run, and the
// status is a fixed 1 instead of exit_code.
void startup_fatal(const char* text) {
  console_report(text);
  rt_eprintf("\n\nFATAL ERROR:");
  rt_eprintf("%s", text);
  rt_eprintf("\n\n");
  rt_exit(1);
}

// Both ways out clear the record, so one failure is reported once and a second call returns null.
// With crit_code 2 and device_word 0x0002 the text is "Disk Error on Drive C: Drive not ready" and
// the advice 0x25, which includes ERR_RETRY. Bit 0x80 of device_word selects the device wording,
// which has no drive letter.
const char* dosprob(uint16_t* advice) {
  if (!dosprob_text) s_calloc(&dosprob_text, 1, TEXT_BUF, "dosprob");
  if (last_failure.kind != 1 || last_failure.code != 83 || last_failure.crit_code > 12) {
    last_failure.kind = 0;
    last_failure.code = 0;
    if (advice) *advice = 0;
    return nullptr;
  }
  const crit_error_row& row = crit_error_texts[last_failure.crit_code];
  if (last_failure.device_word & 0x80)
    std::snprintf(dosprob_text, TEXT_BUF, "Device Error: %s", row.text);
  else
    std::snprintf(dosprob_text, TEXT_BUF, "Disk Error on Drive %c: %s",
                  'A' + (last_failure.device_word & 0x0F), row.text);
  if (advice) *advice = row.flags;
  last_failure.kind = 0;
  last_failure.code = 0;
  return dosprob_text;
}
