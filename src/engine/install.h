// The installation pass: walks the distribution disks and their entries,
// copies plain data through the staging buffer (grouped writes, so that one
// removable output disk is filled before the next is asked for), decodes
// compressed members straight into their output files, joins split members
// across disks, dates and verifies the written files.
//
// The same routines install a disk while its @DefineDisk block is read
// (immediate mode); get_disk switches that mode with set_install_now.
#pragma once

#include <cstddef>
#include <cstdint>

struct run_state;
struct disk_rec;
struct file_rec;

// The installation pass over rs->disks.
void install(run_state* rs);

// Reads all stored bytes of a plain entry into the staging buffer (opening
// the input or reusing the kept library handle), flushing as needed; returns
// the input handle to keep, -1 when closed. copy_file(nullptr, nullptr,
// nullptr) only forgets the kept handle (after the caller closed a library)
// and returns -1.
int copy_file(run_state* rs, disk_rec* disk, file_rec* f);

// Writes the pending copies from head on, up to the first one whose data is
// not in the buffer yet.
void flushram(run_state* rs, file_rec* head);

// flushram of the engine's own pending list, then empties it (immediate-mode
// callers do this before decoding an entry).
void flush_pending(run_state* rs);

// Decodes one compressed entry into its output file; the handle stands at
// the entry's stored data.
void decompress_member(run_state* rs, disk_rec* disk, file_rec* f, int handle);

// The decoder's input callback for split members: closes the exhausted
// fragment and opens the next disk's continuation. 0, or 1 for an unknown
// technique.
int join(int* handle, uint32_t* stored_size, uint32_t* orig_size, int* last_fragment);

// CRC check of a just-written file open on handle (decoded entries only);
// a mismatch asks to skip the file or end the run.
void verify_file(run_state* rs, file_rec* f, int handle, const char* path);

// One progress line in the console window, its first colon moved to column
// 14; nothing with RS_TERSE.
void display_copy_progress(run_state* rs, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The output path of an entry: out_name itself with FILE_OUTABS, else
// "<out drive>:<subdir><out_name>" with one backslash between the parts. A
// path longer than size ends the run (put_path).
void output_path(run_state* rs, const file_rec* f, char* out, size_t size);
// The drive letter an entry is written to.
char output_drive(run_state* rs, const file_rec* f);
// True when the drive (letter) is removable and REQUIRES_HARDDISK is 0: its
// output goes to labelled output disks.
bool uses_out_disks(run_state* rs, char letter);

// Immediate mode: get_disk sets it while a disk whose label matches the disk
// in the input drive is installed as its block is read.
void set_install_now(bool on);
bool install_now_active();
// True when the last decompress_member continued through join into another
// library (whose handle is then the kept input handle).
bool decode_joined();
// Immediate mode: the library handle a member is copied from.
void set_input_handle(int handle);

// The script's part in an immediate-mode installation, installed by the
// script at start-up: reads the next disk block of the script when a split
// member continues on the next disk (*in_handle gets its library handle, -1
// when there is none).
struct install_script_ops {
  void (*next_disk)(run_state* rs, int* in_handle);
};
void install_set_script_ops(const install_script_ops* ops);

// Files installed since the count was reset (the completion count of the
// disk block being installed).
void reset_completion();
void advance_completion();
uint32_t completion_count();

// The "Installing Files - Please Wait ..." box (with RS_TERSE) or the
// "Installing <name> data files. . ." console line shown before installing.
void show_install_banner(run_state* rs);
