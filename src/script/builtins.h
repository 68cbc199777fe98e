// The built-in variables and functions of the script language: their
// registration in the variable store, the machine probes measured at
// start-up, the drive functions and the DOS drive tests.
#pragma once

#include <cstdint>

struct run_state;
struct var_rec;

// Registers every built-in variable and function in its order, measures the
// machine facts, builds the drive table and fills the five variable pointers
// of the run record. Called once before the script is opened.
void setup_builtins(run_state* rs);

// Drive tests, drive number 1 = A. is_remote: 1 remote, 0 not (always 0
// before DOS 3.10), -1 refused. is_removable: 1 removable, 0 fixed, -1
// undetermined (before DOS 3.00, remote, or refused).
int is_remote(int drive);
int is_removable(int drive);
// 0 when the removable drive (letter either case, or index 0-25) holds a
// readable disk, 1 when the read fails, -1 when the drive is not removable.
int ckdrive_open(int drive);

// The drive argument of @DISKSIZE and @DISKFREE (var): "(" letter ")", a
// drive variable, or a bare letter; the letter in upper case.
char disk_argument(run_state* rs, int handle, var_rec* var);

// DOS version recorded at set-up (major 3, minor 30 for DOS 3.30).
uint8_t dos_major();
uint8_t dos_minor();

// The 2000-byte scratch buffer of the literal readers.
char* scratch_buffer();

// The boot drive was guessed from the output drive (read by the boot disk
// check of the start-up file editors).
bool boot_drive_guessed();
