// The screen log (--screen-log): snapshots of the shown 80x25 screen, one at
// every key wait and one at the end of the run.
#pragma once

#include <string>

// Creates (truncates) the log file. False with a message when it cannot.
bool screen_log_open(const std::string& path, std::string* error);
// Appends "=== screen N: <what> ===" and the 25 rows; N counts from 1.
// Does nothing when no log is open.
void screen_log_snapshot(const std::string& what);
void screen_log_close();
