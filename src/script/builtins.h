// The built-in variables and functions of the script language: their
// registration in the variable store, the machine probes measured at
// start-up, the drive functions and the DOS drive tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/drives.h"  // is_remote, is_removable, dos_major, dos_minor

struct run_state;
struct var_rec;

// Registers every built-in variable and function in its order, measures the
// machine facts, builds the drive table and fills the five variable pointers
// of the run record. Called once before the script is opened.
void setup_builtins(run_state* rs);

// The names of the built-ins, in the order of registration (the table
// setup_builtins walks); null past the end.
size_t builtin_count();
const char* builtin_name(size_t index);

// 0 when the removable drive (letter either case, or index 0-25) holds a
// readable disk, 1 when the read fails, -1 when the drive is not removable.
int ckdrive_open(int drive);

// The drive argument of @DISKSIZE and @DISKFREE (var): "(" letter ")", a
// drive variable, or a bare letter; the letter in upper case.
char disk_argument(run_state* rs, int handle, var_rec* var);

// The 2000-byte scratch buffer of the literal readers.
char* scratch_buffer();

// The boot drive was guessed from the output drive (read by the boot disk
// check of the start-up file editors).
bool boot_drive_guessed();
