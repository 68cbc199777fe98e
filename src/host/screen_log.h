// The screen log (--screen-log): snapshots of the shown 80x25 screen, one at
// every key wait, one at every question answered without a key wait (the
// console host takes those) and one at the end of the run, and a line for
// every bell.
#pragma once

#include <string>

// Creates (truncates) the log file; "-" is the host's standard output.
// False with a message when it cannot.
bool screen_log_open(const std::string& path, std::string* error);
// Appends "=== screen N: <what> ===" and the 25 rows; N counts from 1.
// Does nothing when no log is open.
void screen_log_snapshot(const std::string& what);
// Appends "=== bell ===": the program rang the bell since the last snapshot.
void screen_log_bell();
void screen_log_close();
