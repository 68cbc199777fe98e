// Fault injection for tests: host calls of the machine layer (host_sys) that
// fail as a full disk, a failing medium or a short write would, from a
// chosen call on.
//
// A fault is written as CALLS:ERROR[:after=N][:times=K][:path=TEXT]
//   CALLS  one host call or several joined by '+': open, close, read, write,
//          pread, pwrite, ftruncate, copy_file_range, fsync, fdatasync,
//          syncfs, rename, unlink, mkdir, rmdir, mkstemp
//   ERROR  ENOSPC, EIO, EROFS, EACCES, or "short": a write call writes half
//          of what it was given (at least one byte short), and every later
//          write fails with ENOSPC, as a disk that fills up does
//   after  the first N matching calls go through (default 0)
//   times  only K calls fail, and the later ones go through again (a passing
//          fault); without it every matching call from the (N+1)th on fails
//   path   only calls on a host path that contains TEXT count and fail; for
//          calls on a descriptor, the path it was opened with (rename: either
//          path)
// Without times=, a disk that is full or failing stays so. Opens that create nothing never fail with ENOSPC.
//
// faults_install() puts the faulting calls into host_sys; faults_remove()
// puts the real ones back. faults_fired() counts the calls made to fail.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/host_calls.h"

struct fault_plan {
  std::set<std::string> calls;
  int error = 0;       // errno given; 0 with short_write
  bool short_write = false;
  long after = 0;
  long times = -1;     // -1: no end
  std::string path;    // "" for every path
};

// Reads a fault; false with a message when it is not one.
inline bool fault_parse(const std::string& text, fault_plan* out, std::string* error) {
  static const std::set<std::string> known = {"open",  "close",  "read",   "write",     "pread",
                                              "pwrite", "ftruncate", "copy_file_range", "fsync",
                                              "fdatasync", "syncfs", "rename", "unlink", "mkdir",
                                              "rmdir", "mkstemp"};
  fault_plan p;
  std::stringstream fields(text);
  std::string calls, err, opt;
  if (!std::getline(fields, calls, ':') || !std::getline(fields, err, ':')) {
    *error = "a fault is CALLS:ERROR[:after=N][:times=K][:path=TEXT]: " + text;
    return false;
  }
  std::stringstream names(calls);
  for (std::string name; std::getline(names, name, '+');) {
    if (!known.count(name)) {
      *error = "no such host call: " + name;
      return false;
    }
    p.calls.insert(name);
  }
  if (err == "ENOSPC") p.error = ENOSPC;
  else if (err == "EIO") p.error = EIO;
  else if (err == "EROFS") p.error = EROFS;
  else if (err == "EACCES") p.error = EACCES;
  else if (err == "short") p.short_write = true;
  else {
    *error = "no such fault: " + err;
    return false;
  }
  while (std::getline(fields, opt, ':')) {
    if (opt.rfind("after=", 0) == 0) {
      char* end = nullptr;
      p.after = std::strtol(opt.c_str() + 6, &end, 10);
      if (*end || p.after < 0 || opt.size() == 6) {
        *error = "after= takes a count: " + opt;
        return false;
      }
    } else if (opt.rfind("times=", 0) == 0) {
      char* end = nullptr;
      p.times = std::strtol(opt.c_str() + 6, &end, 10);
      if (*end || p.times < 1 || opt.size() == 6) {
        *error = "times= takes a count from 1: " + opt;
        return false;
      }
    } else if (opt.rfind("path=", 0) == 0 && opt.size() > 5) {
      p.path = opt.substr(5);
    } else {
      *error = "no such fault option: " + opt;
      return false;
    }
  }
  *out = p;
  return true;
}

namespace host_faults_detail {

struct state {
  fault_plan plan;
  long seen = 0;   // matching calls so far
  long fired = 0;  // calls made to fail
  bool filled = false;  // a short write happened: the disk is full
  std::map<int, std::string> fd_paths;
};

inline state& the() {
  static state s;
  return s;
}

inline bool path_matches(const char* path) {
  const std::string& want = the().plan.path;
  return want.empty() || (path && std::strstr(path, want.c_str()));
}

inline bool fd_matches(int fd) {
  if (the().plan.path.empty()) return true;
  auto it = the().fd_paths.find(fd);
  return it != the().fd_paths.end() && it->second.find(the().plan.path) != std::string::npos;
}

// True when this call of `name` is to fail (errno is set then).
inline bool fails(const char* name, bool matches) {
  state& s = the();
  if (!matches || !s.plan.calls.count(name)) return false;
  if (++s.seen <= s.plan.after) return false;
  if (s.plan.times >= 0 && s.fired >= s.plan.times) return false;
  ++s.fired;
  errno = s.plan.short_write ? ENOSPC : s.plan.error;
  return true;
}

inline int f_open(const char* path, int flags, mode_t mode) {
  bool creates = (flags & O_CREAT) != 0;
  if ((creates || the().plan.error != ENOSPC) && fails("open", path_matches(path))) return -1;
  int fd = host_calls_real.open(path, flags, mode);
  if (fd >= 0) the().fd_paths[fd] = path;
  return fd;
}
inline int f_mkstemp(char* templ) {
  if (fails("mkstemp", path_matches(templ))) return -1;
  int fd = host_calls_real.mkstemp(templ);
  if (fd >= 0) the().fd_paths[fd] = templ;
  return fd;
}
inline int f_close(int fd) {
  bool fail = fails("close", fd_matches(fd));
  the().fd_paths.erase(fd);
  int rc = host_calls_real.close(fd);  // the descriptor is gone either way, as with a real EIO
  return fail ? -1 : rc;
}
inline ssize_t f_read(int fd, void* buf, size_t n) {
  return fails("read", fd_matches(fd)) ? -1 : host_calls_real.read(fd, buf, n);
}
inline ssize_t f_pread(int fd, void* buf, size_t n, off_t off) {
  return fails("pread", fd_matches(fd)) ? -1 : host_calls_real.pread(fd, buf, n, off);
}

// A write that fails, or with "short" writes part once and then finds the
// disk full.
inline bool write_fails(const char* name, int fd, size_t* n) {
  state& s = the();
  if (s.plan.short_write && s.filled && s.plan.calls.count(name) && fd_matches(fd)) {
    ++s.fired;
    errno = ENOSPC;
    return true;
  }
  if (!fails(name, fd_matches(fd))) return false;
  if (!s.plan.short_write || *n < 2) return true;
  s.filled = true;
  *n /= 2;
  return false;
}
inline ssize_t f_write(int fd, const void* buf, size_t n) {
  return write_fails("write", fd, &n) ? -1 : host_calls_real.write(fd, buf, n);
}
inline ssize_t f_pwrite(int fd, const void* buf, size_t n, off_t off) {
  return write_fails("pwrite", fd, &n) ? -1 : host_calls_real.pwrite(fd, buf, n, off);
}
inline ssize_t f_copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags) {
  return write_fails("copy_file_range", out, &n) ? -1
                                                : host_calls_real.copy_file_range(in, in_off, out, out_off, n, flags);
}
inline int f_ftruncate(int fd, off_t length) {
  return fails("ftruncate", fd_matches(fd)) ? -1 : host_calls_real.ftruncate(fd, length);
}
inline int f_fsync(int fd) { return fails("fsync", fd_matches(fd)) ? -1 : host_calls_real.fsync(fd); }
inline int f_fdatasync(int fd) { return fails("fdatasync", fd_matches(fd)) ? -1 : host_calls_real.fdatasync(fd); }
inline int f_syncfs(int fd) { return fails("syncfs", fd_matches(fd)) ? -1 : host_calls_real.syncfs(fd); }
inline int f_rename(const char* from, const char* to) {
  return fails("rename", path_matches(from) || path_matches(to)) ? -1 : host_calls_real.rename(from, to);
}
inline int f_unlink(const char* path) {
  return fails("unlink", path_matches(path)) ? -1 : host_calls_real.unlink(path);
}
inline int f_mkdir(const char* path, mode_t mode) {
  return fails("mkdir", path_matches(path)) ? -1 : host_calls_real.mkdir(path, mode);
}
inline int f_rmdir(const char* path) { return fails("rmdir", path_matches(path)) ? -1 : host_calls_real.rmdir(path); }

}  // namespace host_faults_detail

inline void faults_install(const fault_plan& plan) {
  namespace d = host_faults_detail;
  d::the() = d::state{};
  d::the().plan = plan;
  host_sys = host_calls_real;
  host_sys.open = d::f_open;
  host_sys.mkstemp = d::f_mkstemp;
  host_sys.close = d::f_close;
  host_sys.read = d::f_read;
  host_sys.pread = d::f_pread;
  host_sys.write = d::f_write;
  host_sys.pwrite = d::f_pwrite;
  host_sys.copy_file_range = d::f_copy_file_range;
  host_sys.ftruncate = d::f_ftruncate;
  host_sys.fsync = d::f_fsync;
  host_sys.fdatasync = d::f_fdatasync;
  host_sys.syncfs = d::f_syncfs;
  host_sys.rename = d::f_rename;
  host_sys.unlink = d::f_unlink;
  host_sys.mkdir = d::f_mkdir;
  host_sys.rmdir = d::f_rmdir;
}

inline void faults_remove() {
  host_sys = host_calls_real;
  host_faults_detail::the() = host_faults_detail::state{};
}

inline long faults_fired() { return host_faults_detail::the().fired; }
