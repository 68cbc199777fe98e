// Disk identity: the DISK.ID file at the root of a distribution disk or of a
// removable output disk (product name, version, disk label), the request for
// a distribution disk in the input drive and for an output disk.
#pragma once

#include <cstdint>

struct run_state;
struct disk_rec;
struct file_rec;
struct drive_rec;

enum : int { DISK_ID_LINE_SIZE = 256 };

// Reads the three lines of "<drive>:\DISK.ID" into the buffers (each at least
// DISK_ID_LINE_SIZE bytes; a null buffer drops its line), trailing white
// space removed. 1, or -1 when the file cannot be opened or a line is
// missing or empty.
int read_disk_id(char drive, char* name, char* version, char* label);

// Asks until the input drive holds the disk of this product and version with
// the given label; returns 0.
int new_in_disk_label(run_state* rs, const char* label);

// Asks until the input drive holds the distribution disk; returns 0.
int new_in_disk(run_state* rs, disk_rec* disk);

// Writes "<drive>:\DISK.ID" with the product name, the version and the label;
// drive is a letter or a number below 65 (0 = A).
void write_disk_id(run_state* rs, const char* label, int drive);

// Makes sure the output disk assigned to the entry (its out_label) is in its
// removable output drive and has room, claiming a blank disk by writing its
// DISK.ID; returns the drive's table entry. unused is not touched.
drive_rec* new_out_disk(run_state* rs, char* unused, file_rec* f);
