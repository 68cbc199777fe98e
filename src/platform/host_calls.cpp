// The real host calls behind host_sys.
#include "platform/host_calls.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// open is variadic and stat may be an inline wrapper in some C libraries:
// each call gets a plain function of its own.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// On Linux the descriptor is released even when close fails with EINTR, so a caller must not
// retry: the number may already belong to another file.
int real_close(int fd) { return ::close(fd); }
ssize_t real_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
// May take fewer than n bytes without failing. No loop hides that here, so the caller must go on
// from the returned count.
ssize_t real_write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
// Reads at off and leaves the descriptor's own position alone, unlike real_read after real_lseek.
ssize_t real_pread(int fd, void* buf, size_t n, off_t off) { return ::pread(fd, buf, n, off); }
ssize_t real_pwrite(int fd, const void* buf, size_t n, off_t off) { return ::pwrite(fd, buf, n, off); }
off_t real_lseek(int fd, off_t off, int whence) { return ::lseek(fd, off, whence); }
int real_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
// With a null in_off or out_off the descriptor's own position is used and moved; otherwise the
// pointed-to offset advances instead. The count may be short, and 0 means the input is at its end.
ssize_t real_copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags) {
  return ::copy_file_range(in, in_off, out, out_off, n, flags);
}
int real_fsync(int fd) { return ::fsync(fd); }
int real_fdatasync(int fd) { return ::fdatasync(fd); }
int real_syncfs(int fd) { return ::syncfs(fd); }
// Writes out data pages only, no metadata, so it does not replace real_fsync or real_fdatasync for
// durability. An n of 0 reaches to the end of the file.
int real_sync_file_range(int fd, off_t off, off_t n, unsigned flags) { return ::sync_file_range(fd, off, n, flags); }
// Overwrites the trailing XXXXXX of templ with the chosen name, so templ must be a writable buffer
// and not a literal.
int real_mkstemp(char* templ) { return ::mkstemp(templ); }
int real_rename(const char* from, const char* to) { return ::rename(from, to); }
int real_unlink(const char* path) { return ::unlink(path); }
int real_mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int real_rmdir(const char* path) { return ::rmdir(path); }
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int real_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_statvfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
int real_access(const char* path, int mode) { return ::access(path, mode); }
DIR* real_opendir(const char* path) { return ::opendir(path); }
// Null means either the end or an error; only an errno cleared before the call tells them apart.
struct dirent* real_readdir(DIR* dir) { return ::readdir(dir); }
int real_closedir(DIR* dir) { return ::closedir(dir); }
int real_chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int real_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int real_futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int real_utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  return ::utimensat(dirfd, path, times, flags);
}
// A size of 0 returns the value's length and stores nothing; a buffer that is too small fails with
// ERANGE. The value gets no terminating zero.
ssize_t real_getxattr(const char* path, const char* name, void* value, size_t size) {
  return ::getxattr(path, name, value, size);
}
ssize_t real_fgetxattr(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int real_setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  return ::setxattr(path, name, value, size, flags);
}
int real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}

// Constant-initialised, so that both are ready before any constructor runs.
constexpr host_calls real_calls = {
    .open = real_open,
    .close = real_close,
    .read = real_read,
    .write = real_write,
    .pread = real_pread,
    .pwrite = real_pwrite,
    .lseek = real_lseek,
    .ftruncate = real_ftruncate,
    .copy_file_range = real_copy_file_range,
    .fsync = real_fsync,
    .fdatasync = real_fdatasync,
    .syncfs = real_syncfs,
    .sync_file_range = real_sync_file_range,
    .mkstemp = real_mkstemp,
    .rename = real_rename,
    .unlink = real_unlink,
    .mkdir = real_mkdir,
    .rmdir = real_rmdir,
    .stat = real_stat,
    .lstat = real_lstat,
    .fstat = real_fstat,
    .statvfs = real_statvfs,
    .access = real_access,
    .opendir = real_opendir,
    .readdir = real_readdir,
    .closedir = real_closedir,
    .chmod = real_chmod,
    .fchmod = real_fchmod,
    .futimens = real_futimens,
    .utimensat = real_utimensat,
    .getxattr = real_getxattr,
    .fgetxattr = real_fgetxattr,
    .setxattr = real_setxattr,
    .fsetxattr = real_fsetxattr,
};

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file.
const host_calls host_calls_real = real_calls;
// A separate, writable copy: replacing an entry here leaves host_calls_real intact, so assigning
// that record back restores every call.
host_calls host_sys = real_calls;
