// File entries of a disk block: @File with its size, CRC, handling, group and
// option conditions and output alternatives; output paths and their
// classification inside or outside the installation directory; and the
// assignment of files on a removable output drive to labelled output disks.
#pragma once

#include <cstdint>

struct run_state;
struct file_rec;
struct out_disk_rec;

// Parses one entry after @File (inside a library the entry is a member).
// Returns the new entry, or null when it is not selected. The keyword that
// begins the next item of the block is pushed back.
file_rec* get_file(int handle, run_state* rs, bool in_library);
// The name after @File: upper case, a final '.' dropped; wildcards only for
// a library member. The caller releases it.
char* entry_name(int handle, run_state* rs, bool in_library);

// What the items of a @File entry (@CRC, @Size, @Decompress, the overwrite
// keywords, @Group, @Option, @SetMacro) hand over once read and checked: the
// installer fills the entry, setload-lib check keeps nothing. @CRC and
// @Decompress of a library member are read and not handed over.
struct file_item_actions {
  void (*crc)(void* context, uint16_t crc);
  void (*size)(void* context, int32_t size);
  void (*decompress)(void* context);
  void (*overwrite)(void* context, int16_t tok);
  void (*group)(void* context, const char* letters);  // upper case
  void (*option)(void* context, uint16_t number);
};
// Reads the item that token t opens when it is one of those and hands it to
// the actions. False for any other token, of which nothing is read.
bool file_item_statement(int handle, run_state* rs, int16_t t, bool in_library, const file_item_actions* a,
                         void* context);

// Reads one output path and sets the entry's out_name, out_label and
// FILE_OUTABS; absolute is the @OutAbs mode of the entry.
void parse_out(int handle, run_state* rs, file_rec* f, bool absolute);

// Makes a record of the drive's output-disk list (drive 0 = A) the drive's
// current output disk: the prepared one (or the record of the same label
// already listed), or the drive's first disk when none is prepared and the
// drive has none yet. Takes ownership of prepared.
void process_label(file_rec* f, int drive, out_disk_rec* prepared);

// The output drive of an entry (0 = A): the drive of an absolute out_name,
// the output drive otherwise.
int entry_out_drive(const run_state* rs, const file_rec* f);

// The output disk capacity in KB an output keyword asks for (@Out and the
// other unsized ones 0, @Out360K 350 ...), or -1 for any other token.
int32_t output_threshold(int16_t tok);

// Skips blanks and tells whether a file name follows (and not the end of the
// file or a keyword that begins the next item).
bool fname_follows(int handle, run_state* rs);
