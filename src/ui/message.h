// Message boxes and questions on the standard windows. The caller appends its
// lines with wputs; each operation shows the window, reads keys and takes the
// window down again, leaving it empty. Esc ends the installation.
#pragma once

// Any key closes the window; Esc ends the installation. Answered by PAUSE
// (platform/answers.h), or by the host putting in the disk of a
// disk_request made just before.
void wait_window(int handle);
// True for Y, false for N (either case); other keys are ignored.
bool yes_no(int handle);
// Returns when the user chose Retry; Abort or Esc ends the installation
// (as an error: the failure stands). A disk_request made just before may be
// answered by the host, which then retries at once.
void retry_or_abort(int handle);
// Adds "Press the [Esc] key..." and waits for Esc, beeping at other keys.
void wait_for_esc(int handle);
// "Press [Esc] to quit, any other key to continue ... " below the cursor;
// answered by PAUSE.
void pause_or_quit();
// A key at the console after "Press any key to continue ...": false for
// Esc. Answered by PAUSE.
bool ask_continue();

// ---- questions an answer file can answer (platform/answers.h) ----------------
// yes_no under a name: the answer (Y or N) is taken first and the window
// shown only without one; the answer either way is recorded under the name.
// `about_error`: the question follows an error (a damaged file, a drive
// that cannot be measured), so that N, ending the run, ends it as an error.
bool ask_yes_no(int handle, const char* name, bool about_error = false);
// The overwrite question for `path`: answered by OVERWRITE path, else by
// OVERWRITE *; recorded under OVERWRITE path.
bool ask_overwrite(int handle, const char* path);
// Says which disk the next wait_window or retry_or_abort asks for: the
// floppy drive's letter and the label (null for any disk), `blank` when a
// disk without a DISK.ID will do. With --auto-media the host puts in the
// drive's medium that carries the label and the request is answered
// without a key.
void disk_request(char drive, const char* label, bool blank);
// Polls for Esc during long operations and asks to confirm the abort.
int check_user_abort();
// Shows "Execution terminated." and ends the run through terminate_run.
[[noreturn]] void execution_terminated();
// The same for the script's own @Abort: the script, not the user, ended the
// installation (unless an error did).
[[noreturn]] void script_terminated();
