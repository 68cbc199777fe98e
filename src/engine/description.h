// The records of the installation description that the copy engine works
// through: one disk_rec per distribution disk with its ordered entries (loose
// files and libraries with their members), and the output disks of a
// removable output drive. The script builds them (script/definitions.h).
#pragma once

#include <cstdint>

#include "platform/runtime.h"

// file_rec flags, with the kind of entry in bits 4-5.
enum : uint8_t {
  FILE_APPEND = 0x01,      // @AppendTo: appended to the output file
  FILE_COMPRESSED = 0x02,  // @Decompress, or the member header says so
  FILE_VERIFY = 0x04,      // a CRC is known: check it
  FILE_DONE = 0x08,        // installed (run time)
  FILE_KIND_MASK = 0x30,   // bits 4-5: KIND_*
  FILE_OUTABS = 0x40,      // out_name is a full path with drive letter
  FILE_SKIP = 0x80,        // not to be written (run time)

  // The kind in bits 4-5.
  KIND_LOOSE = 0x00,
  KIND_LIBRARY = 0x10,
  KIND_MEMBER = 0x20,
};

// file_rec flags2.
enum : uint8_t {
  FILE_WILDCARD = 0x02,       // the member name holds "?" or "*"
  FILE_LAST_FRAGMENT = 0x04,  // last piece of a split member
};

// file_rec overwrite_mode: the tokens of @Overwrite, @AskOverwrite and
// @NoOverwrite (script/token.h, which checks that they agree).
enum : uint16_t {
  OVERWRITE_ALWAYS = 82,
  OVERWRITE_ASK = 83,
  OVERWRITE_NEVER = 101,
};

struct file_rec {
  char* name;             // source path, library path, or member name
  uint32_t date_time;     // DOS date (high word) and time (low word)
  uint32_t orig_size;
  uint32_t stored_size;
  uint32_t data_offset;   // offset of the data in the input file
  uint32_t bytes_written; // run time
  uint32_t bytes_read;    // run time
  uint16_t crc_orig;
  uint16_t crc_stored;
  char* out_label;        // output disk label on a removable drive, or null
  char* out_name;         // relative to the installation directory, or "X:..." with FILE_OUTABS;
                          // may be the very string of name
  uint8_t technique;
  uint8_t flags;          // FILE_*, KIND_*
  uint8_t flags2;         // FILE_WILDCARD, FILE_LAST_FRAGMENT
  uint16_t fragment;
  uint16_t overwrite_mode;  // OVERWRITE_*: the token of the entry's overwrite keyword
  uint8_t* ram_data;        // run time: pending data in the staging buffer
  file_rec* members;        // a library entry's members
  file_rec* next;
  const char* src_file;     // where the script defines the entry (stamp_source)
  uint32_t src_line;
};

struct disk_rec {
  char* label;  // @Label text, compared with line 3 of DISK.ID
  file_rec* files;
  disk_rec* next;
  const char* src_file;  // where the script's @DefineDisk stands (stamp_source)
  uint32_t src_line;
};

struct out_disk_rec {
  char* label;
  uint32_t bytes_needed;      // orig_size of the files assigned to this disk
  uint32_t overwrite_credit;  // bytes of existing files that will be replaced
  uint32_t staging_reserve;   // the largest old file that stays beside its new copy
  uint32_t bytes_free;        // measured free space
  uint16_t used;              // nonzero once the disk has been accepted
  out_disk_rec* next;
};

inline uint8_t file_kind(const file_rec* f) { return f->flags & FILE_KIND_MASK; }

// The work in hand concerns this entry (or library) or disk: the machine
// layer notes where the script defines it, for the host's diagnostics and
// the install log. A null record leaves the note as it is.
inline void work_on(const file_rec* f) {
  if (f) rt_set_source(f->src_file, f->src_line);
}
inline void work_on(const disk_rec* d) {
  if (d) rt_set_source(d->src_file, d->src_line);
}
