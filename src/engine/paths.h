// Path and wildcard helpers: splitting DOS paths, existence and size tests,
// file dates on handles, making relative paths absolute, iterating over the
// files that match a wildcard, deriving a name through a wildcard pattern,
// and copying one file to another with its date.
#pragma once

#include <cstddef>
#include <cstdint>

struct dos_find;

// Sizes of the outputs of split_path (terminator included).
enum : size_t {
  SPLIT_DRIVE_SIZE = 3,
  SPLIT_DIR_SIZE = 256,
  SPLIT_NAME_SIZE = 256,
  SPLIT_EXT_SIZE = 256,
};

// Splits into drive letter (alone), directory (empty, or beginning and ending
// with a backslash), name (a final dot dropped when longer than one
// character) and extension (no dot). Null outputs are skipped; outputs are
// cut at the sizes above.
void split_path(const char* path, char* drive, char* dir, char* name, char* ext);

// True when a search with attributes 0x37 finds the path.
bool file_exists(const char* path);
// DOS_A_DIR of the entry found with attributes 0x33, or 0.
int is_directory(const char* path);
// Size of the file found with attributes 7, or -1.
int32_t file_size(const char* path);

// DOS date (high word) and time (low word) of an open file, 0 on failure.
uint32_t get_file_time(int handle);
// 0, or -1 on failure.
int set_file_time(int handle, uint32_t date_time);

// Copies at most size - 1 characters and terminates; returns the length.
size_t copy_limited(char* target, const char* source, size_t size);

// Paths the installer builds are never cut: one that does not fit its
// buffer ends the run with "Path too long" and the whole path.
[[noreturn]] void path_too_long(const char* path);
// put_path copies a path into a buffer of size bytes.
void put_path(char* out, size_t size, const char* path);
// "X:\DIR\NAME" from a drive letter, a directory (empty, or with or without
// its leading and trailing backslash) and a name (which may itself hold
// directories), with one backslash wherever two parts meet.
void join_path(char* out, size_t size, char drive, const char* dir, const char* name);
// A copy without a final backslash (kept for a lone character); shared
// buffer of 255 bytes; null for null.
const char* trim_dir(const char* dir);
bool has_wildcard(const char* text);

// Makes path absolute in place against base (a directory with drive). An
// illegal dot form, or a result longer than size - 1, ends the run.
void make_rel_abs(char* path, size_t size, const char* base);

// Next file matching the pattern in *path (read-only, hidden, system and
// archive files): 0 with *path rewritten to the match (the pattern's
// directory plus the found name), or the DOS error when none is left. The
// caller zeroes *search before the first call and keeps the pattern in a
// buffer of at least 255 bytes; the pattern is remembered between calls.
int wildcard_search(char* path, dos_find* search);

// Rewrites name (a buffer of name_size bytes) into the name derived through
// pattern ("*.BAK" with README.TXT gives README.BAK); returns name. A
// derived name that does not fit ends the run (path_too_long).
char* expand_wild(const char* pattern, char* name, size_t name_size);

// Copies source to target with the source's date; messages go to the console
// window. Bytes copied, or -1.
int32_t s_copy(const char* source, const char* target);
// Copies length bytes (-1: to the end) from the input's current position to
// the output on drive letter `drive` (named by a disk-full message); returns
// the count.
int32_t copy_handles(int in, int out, int32_t length, char drive);
