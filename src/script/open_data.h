// Finding and opening the installation script, and asking for the input
// drive when the script is not where the program was started from.
#pragma once

struct run_state;

// Opens the script (path: a new script; null: the current one, or at the first
// call the one in the current directory) and returns its handle. Asks for the
// input drive or the script's disk until it can be opened; Esc ends the run.
// Publishes the full name in @SCRIPTFILE.
int open_data(run_state* rs, const char* path);

// Asks which drive holds the first distribution disk; returns its letter.
char get_in_drive(run_state* rs, char failed_letter);
