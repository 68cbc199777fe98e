// Message boxes and questions on the standard windows. The caller appends its
// lines with wputs; each operation shows the window, reads keys and takes the
// window down again, leaving it empty. Esc ends the installation.
#pragma once

// Any key closes the window; Esc ends the installation.
void wait_window(int handle);
// True for Y, false for N (either case); other keys are ignored.
bool yes_no(int handle);
// Returns when the user chose Retry; Abort or Esc ends the installation.
void retry_or_abort(int handle);
// Adds "Press the [Esc] key..." and waits for Esc, beeping at other keys.
void wait_for_esc(int handle);
// "Press [Esc] to quit, any other key to continue ... " below the cursor.
void pause_or_quit();
// Polls for Esc during long operations and asks to confirm the abort.
int check_user_abort();
// Shows "Execution terminated." and ends the run through terminate_run.
[[noreturn]] void execution_terminated();
