// The few POSIX calls the machine layer uses that the web build's C library
// lacks. The page's file system lives in memory: it has no extended
// attributes (DOS attributes then last for the run, as on any file system
// without them), no kernel copy and nothing to write back, so each call
// fails as the kernel does for a file system without the feature, and the
// callers take their usual fallback.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

extern "C" {

ssize_t copy_file_range(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

ssize_t getxattr(const char*, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
ssize_t fgetxattr(int, const char*, void*, size_t) {
  errno = ENOTSUP;
  return -1;
}
int setxattr(const char*, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}
int fsetxattr(int, const char*, const void*, size_t, int) {
  errno = ENOTSUP;
  return -1;
}

int sync_file_range(int, off_t, off_t, unsigned) {
  errno = ENOSYS;
  return -1;
}
int syncfs(int) {
  errno = ENOSYS;
  return -1;
}
}
