// The installation description built from the @DefineDisk blocks: one
// disk_rec per distribution disk with its ordered entries (loose files and
// libraries with their members), and the output disks of a removable output
// drive. get_disk parses a block and, in immediate mode, installs the disk in
// the input drive while its block is read.
#pragma once

#include <cstdint>

#include "engine/description.h"

struct run_state;

// Parses the items after @DefineDisk up to @EndDisk (declared in compile.h
// as well, where the statement loop dispatches to it).
void get_disk(int handle, run_state* rs);

// The path after @BeginLib in upper case, split into directory, base name
// and extension (buffers of SPLIT_DIR_SIZE, SPLIT_NAME_SIZE and
// SPLIT_EXT_SIZE; the drive is dropped).
void library_path(int handle, run_state* rs, char* dir, char* base, char* ext);

// Immediate mode, for the split-member continuation of the copy engine:
// reads on in the script (compile_script_handle, compile_run_state) past the
// current disk block into the next one whose label matches the disk in the
// input drive, opens its library and returns at its first member.
// *in_handle receives the library's handle.
void get_next_disk(int script, run_state* rs, int* in_handle);

// Completion count of the disk installed in immediate mode: the script lines
// from its @Label to @EndDisk, and the files done so far (advanced by the
// copy engine once per file: completion_count in engine/install.h).
uint32_t completion_total();

// Frees an entry (and a library entry's members), minding an out_name that
// shares the name string.
void free_file_rec(file_rec* f);
