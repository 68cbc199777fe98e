// Disk identity: the DISK.ID file at the root of a distribution disk (product
// name, version, disk label), and the request for a distribution disk in the
// input drive.
#pragma once

#include <cstdint>

struct run_state;
struct disk_rec;

enum : int { DISK_ID_LINE_SIZE = 256 };

// Reads the three lines of "<drive>:\DISK.ID" into the buffers (each at least
// DISK_ID_LINE_SIZE bytes; a null buffer drops its line), trailing white
// space removed. 1, or -1 when the file cannot be opened or a line is
// missing or empty.
int read_disk_id(char drive, char* name, char* version, char* label);

// Asks until the input drive holds the disk of this product and version with
// the given label; returns 0.
int new_in_disk_label(run_state* rs, const char* label);
