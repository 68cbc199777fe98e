// Checked file operations: each reports a DOS failure in a window and offers
// Retry or Abort (Abort ends the installation) instead of failing; and the
// creation of missing directories.
#pragma once

#include <cstdint>

struct run_state;

// Open flags of s_open.
enum : uint16_t {
  OPEN_READ = 0x0000,
  OPEN_WRITE = 0x0001,
  OPEN_RDWR = 0x0002,
  OPEN_ACCESS = 0x0003,  // mask of the three above
  OPEN_CREATE = 0x0100,
  OPEN_TRUNC = 0x0200,
  OPEN_EXCL = 0x0400,
  OPEN_APPEND = 0x0800,
  // With OPEN_CREATE: the file is staged (dos_create_staged). It takes its
  // name only at commit_output; until then the old file of that name stays
  // on the medium, while this run already sees the new one under the path.
  OPEN_STAGED = 0x1000,
  OPEN_TEXT = 0x4000,    // line feeds become CR LF on writing, CRs dropped on reading
  OPEN_BINARY = 0x8000,
};
// Permission of a created file: without PERM_WRITE it is made read-only.
enum : uint16_t { PERM_READ = 0x0100, PERM_WRITE = 0x0080 };

int s_open(const char* path, uint16_t flags, uint16_t perm);
// Bytes read (short only at the end of the file); -1 on failure when retry
// is off.
int32_t s_read(int handle, void* buf, uint32_t length, bool retry);
// Writes every byte; drive is a letter or a drive number (1 = A) used for the
// disk-full message.
void s_write(int drive, const void* buf, uint32_t length, int handle);
// origin: 0 start, 1 current, 2 end. Returns the new position.
uint32_t s_seek(int handle, int32_t offset, int origin, const char* name);
int s_close(int handle, const char* name);

// Creates every missing directory of path (beginning with a backslash) on
// the drive (a letter, or a number 1-26 with 1 = A, 0 the current drive);
// leaves the drive's current directory at the path.
void mkpath(run_state* rs, int drive, const char* path);

// Unchecked open with the same flags (no dialog): the handle or -1.
int open_flags(const char* path, uint16_t flags, uint16_t perm);

// Gives a staged file its name (keeping the old file as `backup` when one
// is given), retrying through Retry or Abort while that fails.
void commit_output(const char* path, const char* backup);
