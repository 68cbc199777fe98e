// The host's file calls as one record of function pointers.
//
// The volumes of host directories and images, the disk layer under the FAT
// volume and the journal make their file calls through `host_sys` (only
// realpath, fchown and the process calls stay direct).
// Its entries are the real POSIX calls (host_calls_real); a test replaces
// entries to make a chosen call fail as a full disk, a failing medium or a
// short write would, and puts the real ones back after. The cost is one
// indirect call per host call.
//
// Every entry keeps the POSIX contract of the call it stands for: the
// result, and errno on failure. `open` always takes the mode (0 where the
// call creates nothing).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

struct host_calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*ftruncate)(int fd, off_t length);
  ssize_t (*copy_file_range)(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*syncfs)(int fd);
  int (*sync_file_range)(int fd, off_t off, off_t n, unsigned flags);
  int (*mkstemp)(char* templ);

  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);

  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*statvfs)(const char* path, struct statvfs* st);
  int (*access)(const char* path, int mode);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);

  int (*chmod)(const char* path, mode_t mode);
  int (*fchmod)(int fd, mode_t mode);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*utimensat)(int dirfd, const char* path, const struct timespec times[2], int flags);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*setxattr)(const char* path, const char* name, const void* value, size_t size, int flags);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The real calls.
extern const host_calls host_calls_real;

// The calls the machine layer makes; host_calls_real unless a test put
// others in.
extern host_calls host_sys;
