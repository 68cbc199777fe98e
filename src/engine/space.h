// Free-space accounting: the files the installation will overwrite count as
// space that comes free, up to the size of the file that replaces each, and
// the largest old file that stands beside its new copy while that is written
// is added to the need; fixed output drives are checked before anything is
// written, removable ones disk by disk when a disk is requested.
#pragma once

#include <cstdint>

struct run_state;
struct file_rec;

// The check at the start of the installation pass; a shortage ends the run.
void check_space(run_state* rs);

// Recomputes the overwrite credit of one drive (0 = A) or of all (-1).
void credit_overwrites(run_state* rs, int drive);

// Counts the existing file the entry would replace in the credit and the
// staging reserve of its drive (or of the drive's current output disk);
// drive -1: the entry's own drive.
void check_file(run_state* rs, const file_rec* f, int drive);

// The shortage report for drive (0 = A); ends the run.
[[noreturn]] void report_no_space(int drive, uint32_t required);

// Free bytes plus credit, saturating instead of wrapping past 4 GB.
uint32_t space_sum(uint32_t free_bytes, uint32_t credit);
