// Snapshots are flushed one by one, so a run that dies still leaves every
// screen it showed before.
#include "host/screen_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace {

// Null means that no log is open, and the snapshot and bell calls then do nothing.
FILE* log_file = nullptr;
unsigned snapshot_count = 0;

}  // namespace

bool screen_log_open(const std::string& path, std::string* error) {
  // Releases a log that is still open before its pointer is overwritten.
  screen_log_close();
  log_file = path == "-" ? stdout : std::fopen(path.c_str(), "w");
  if (!log_file) {
    *error = "cannot write the screen log " + path + ": " + std::strerror(errno);
    return false;
  }
  snapshot_count = 0;
  return true;
}

void screen_log_snapshot(const std::string& what) {
  if (!log_file) return;
  // Incremented before use, so the first screen after an open is number 1.
  std::string text = "=== screen " + std::to_string(++snapshot_count) + ": " + what + " ===\n";
  text += console_snapshot_text();
  std::fwrite(text.data(), 1, text.size(), log_file);
  std::fflush(log_file);
}

void screen_log_bell() {
  if (!log_file) return;
  std::fputs("=== bell ===\n", log_file);
  std::fflush(log_file);
}

void screen_log_close() {
  // Standard output is only flushed, since closing it would take it from the rest of the process.
  if (log_file == stdout)
    std::fflush(log_file);
  else if (log_file)
    std::fclose(log_file);
  log_file = nullptr;
}
