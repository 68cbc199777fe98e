// Building libraries: one record per file (header, then the stored bytes),
// compressed with -lh5- unless storing is asked for or compression does not
// make the file smaller. The records are laid out over libraries of given
// sizes, one per disk: a compressed member that does not fit is cut into
// fragments 1, 2, 3 ... and continues as the first record of the next
// library, which is how the installer joins it. Every library is written
// under a temporary name and renamed only when all are whole.
//
// Files are streamed: a member is compressed into a scratch file beside the
// first library, then copied into its records (from the scratch file, or
// from the file itself when it is stored), so memory use does not depend on
// the size of the files.
#include "pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/crc.h"
#include "engine/library.h"
#include "lh5_encode.h"
#include "tool_errors.h"

namespace {

struct input {
  std::string path;
  char name[13];
  uint32_t date_time;
  uint32_t orig_size;
  uint32_t stored_size;  // what the records carry, fragments together
  uint32_t packed_size;  // the compressed form in the scratch file, when there is one
  bool packed;
  uint16_t technique;
  uint16_t crc_orig;
  bool crc_known;  // crc_orig has been taken from the data
};

// Checks an input and takes its size and date; the data is read later.
bool stat_input(input* in) {
  struct stat st {};
  if (::stat(in->path.c_str(), &st) != 0) {
    tool_error(io_error(io_op::open, in->path, errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    tool_error(in->path + ": not a regular file");
    return false;
  }
  if (st.st_size > 0x7FFFFFFF) {  // the installer's sizes are 32-bit and its numbers signed
    tool_error(in->path + ": larger than 2 GB");
    return false;
  }
  in->orig_size = static_cast<uint32_t>(st.st_size);
  in->date_time = pack_dos_date_time(st.st_mtime);
  return true;
}

// Reads up to n bytes at offset: the count, or -1 with errno set.
ssize_t read_at(int fd, uint8_t* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// False with errno set (ENOSPC for a write that makes no progress).
bool write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

std::string temp_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".part" + std::to_string(getpid());
}

struct library_file {
  std::string temp;
  int fd = -1;
};

// The libraries being written (with what the caller is told about them), the
// scratch file and a buffer for copying.
struct packer {
  const std::function<uint64_t(size_t)>& limit_of;
  const std::function<std::string(size_t)>& path_of;
  std::vector<library_file> files;
  std::vector<pack_library> listed;
  int scratch = -1;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);

  uint64_t room_of(size_t k, uint64_t used) const {
    uint64_t limit = limit_of(k);
    return !limit ? UINT64_MAX : limit > used ? limit - used : 0;
  }
};

bool open_library(packer* p) {
  pack_library l{p->path_of(p->files.size()), 0, {}};
  library_file f{temp_name(l.path), -1};
  f.fd = ::open(f.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (f.fd < 0) {
    tool_error(io_error(io_op::create, l.path, errno));
    return false;
  }
  p->files.push_back(f);
  p->listed.push_back(l);
  return true;
}

// The scratch file has no name once open, so nothing is left of it however
// the run ends.
bool open_scratch(packer* p) {
  const std::string& beside = p->listed[0].path;
  if (p->scratch >= 0) {
    if (::ftruncate(p->scratch, 0) == 0 && ::lseek(p->scratch, 0, SEEK_SET) == 0) return true;
    tool_error(io_error(io_op::write, beside, errno));
    return false;
  }
  std::string name = temp_name(beside) + ".scratch";
  p->scratch = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (p->scratch < 0) {
    tool_error(io_error(io_op::create, beside, errno));
    return false;
  }
  ::unlink(name.c_str());
  return true;
}

// Compresses the input into the scratch file, taking its CRC on the way.
bool compress_input(packer* p, input* in, int fd) {
  if (!open_scratch(p)) return false;
  uint32_t left = in->orig_size;
  uint16_t crc = CRC_INIT;
  std::string read_error;
  uint64_t written = 0;
  int write_errno = 0;
  lh5_encode_stream(
      [&](uint8_t* buf, size_t n) -> size_t {
        if (left == 0 || !read_error.empty()) return 0;
        ssize_t got = read_at(fd, buf, std::min<size_t>(n, left), in->orig_size - left);
        if (got <= 0) {
          read_error = got < 0 ? io_error(io_op::read, in->path, errno)
                               : in->path + ": the file shrank while it was read";
          return 0;
        }
        crc = updcrc(crc, buf, static_cast<uint32_t>(got));
        left -= static_cast<uint32_t>(got);
        return static_cast<size_t>(got);
      },
      [&](const uint8_t* data, size_t n) {
        written += n;
        if (written > 0xFFFFFFFFu) write_errno = EFBIG;
        else if (!write_all(p->scratch, data, n)) write_errno = errno;
        return write_errno == 0;
      });
  if (!read_error.empty()) {
    tool_error(read_error);
    return false;
  }
  if (write_errno) {
    tool_error(io_error(io_op::write, p->listed[0].path, write_errno));
    return false;
  }
  in->crc_orig = crc;
  in->crc_known = true;
  in->packed_size = static_cast<uint32_t>(written);
  in->packed = true;
  return true;
}

// Appends one record to the current library: its header, then size bytes of
// the member's stored form from offset on (read from the scratch file, or
// from the input itself when stored). The header goes in last, when the CRC
// of the stored bytes is known.
bool append_record(packer* p, input* in, int input_fd, uint64_t offset, uint32_t size,
                   uint16_t fragment, bool last) {
  library_file& file = p->files.back();
  pack_library& lib = p->listed.back();
  if (lib.size + MEMBER_HEADER_SIZE + size > 0xFFFFFFFFu) {
    tool_error(in->path + ": the library would pass 4 GB");
    return false;
  }
  bool stored = in->technique != TECH_LH5;
  int src = stored ? input_fd : p->scratch;
  uint8_t raw[MEMBER_HEADER_SIZE] = {};
  if (!write_all(file.fd, raw, sizeof raw)) {
    tool_error(io_error(io_op::write, lib.path, errno));
    return false;
  }
  uint16_t crc = CRC_INIT;
  for (uint32_t done = 0; done < size;) {
    size_t want = std::min<size_t>(p->buffer.size(), size - done);
    ssize_t got = read_at(src, p->buffer.data(), want, offset + done);
    if (got != static_cast<ssize_t>(want)) {
      tool_error(got < 0 ? io_error(io_op::read, stored ? in->path : lib.path, errno)
                         : in->path + ": the file shrank while it was read");
      return false;
    }
    if (!write_all(file.fd, p->buffer.data(), want)) {
      tool_error(io_error(io_op::write, lib.path, errno));
      return false;
    }
    crc = updcrc(crc, p->buffer.data(), static_cast<uint32_t>(want));
    done += static_cast<uint32_t>(want);
  }
  if (stored) {  // never split, so this is the whole file
    if (in->crc_known && in->crc_orig != crc) {
      tool_error(in->path + ": the file changed while it was read");
      return false;
    }
    in->crc_orig = crc;
  }
  member_header h{};
  h.date_time = in->date_time;
  h.stored_size = size;
  h.orig_size = in->orig_size;
  h.crc_stored = crc;
  h.crc_orig = in->crc_orig;
  h.fragment = fragment;
  h.fragment_flags = last ? MEMBER_LAST_FRAGMENT : 0;
  h.technique = in->technique;
  memcpy(h.name, in->name, sizeof h.name);
  pack_member_header(&h, raw);
  if (::pwrite(file.fd, raw, sizeof raw, static_cast<off_t>(lib.size)) != sizeof raw) {
    tool_error(io_error(io_op::write, lib.path, errno));
    return false;
  }
  lib.size += MEMBER_HEADER_SIZE + uint64_t(size);
  lib.records.push_back(pack_record{in->name, in->technique, fragment, last, size, in->orig_size});
  return true;
}

// Lays one member out from the current library on. Returns false after
// reporting a member that cannot be placed.
bool place_member(packer* p, input* in, int fd) {
  size_t k = p->files.size() - 1;
  uint64_t whole = MEMBER_HEADER_SIZE + uint64_t(in->stored_size);
  // Only compressed members can continue on the next disk: a stored member
  // too large for a library of its own is compressed after all.
  if (in->technique != TECH_LH5 && in->packed && whole > p->room_of(k, 0) &&
      whole > p->room_of(k + 1, 0)) {
    in->technique = TECH_LH5;
    in->stored_size = in->packed_size;
  }
  uint64_t offset = 0, left = in->stored_size;
  uint16_t fragment = 0;
  for (;;) {
    k = p->files.size() - 1;
    uint64_t room = p->room_of(k, p->listed.back().size);
    if (room >= MEMBER_HEADER_SIZE + left)
      return append_record(p, in, fd, offset, static_cast<uint32_t>(left),
                           fragment ? static_cast<uint16_t>(fragment + 1) : 0, true);
    if (in->technique != TECH_LH5) {
      if (MEMBER_HEADER_SIZE + left > p->room_of(k + 1, 0)) {
        tool_error(in->path + ": a stored member does not fit in one library, and only "
                              "compressed members can continue on the next disk");
        return false;
      }
      if (!open_library(p)) return false;
      continue;
    }
    if (room > MEMBER_HEADER_SIZE) {
      if (fragment == 0xFFFE) {
        tool_error(in->path + ": more than 65535 fragments");
        return false;
      }
      uint32_t piece = static_cast<uint32_t>(room - MEMBER_HEADER_SIZE);
      if (!append_record(p, in, fd, offset, piece, ++fragment, false)) return false;
      offset += piece;
      left -= piece;
    }
    if (p->room_of(k + 1, 0) <= MEMBER_HEADER_SIZE) {
      tool_error(in->path + ": a library of " + std::to_string(p->limit_of(k + 1)) +
                 " bytes cannot hold a record");
      return false;
    }
    if (!open_library(p)) return false;
  }
}

// Compresses one input (unless every member is stored) and lays it out.
bool pack_input(packer* p, input* in, pack_mode mode) {
  int fd = ::open(in->path.c_str(), O_RDONLY);
  if (fd < 0) {
    tool_error(io_error(io_op::open, in->path, errno));
    return false;
  }
  in->technique = TECH_STORED;
  in->stored_size = in->orig_size;
  bool ok = mode == pack_mode::store || compress_input(p, in, fd);
  if (ok && in->packed && (mode == pack_mode::compress || in->packed_size < in->orig_size)) {
    in->technique = TECH_LH5;
    in->stored_size = in->packed_size;
  }
  ok = ok && place_member(p, in, fd);
  ::close(fd);
  return ok;
}

// Makes every library durable, then gives each its real name.
bool finish_libraries(packer* p) {
  for (size_t k = 0; k < p->files.size(); ++k) {
    int fd = p->files[k].fd;
    p->files[k].fd = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      tool_error(io_error(io_op::write, p->listed[k].path, errno));
      return false;
    }
  }
  for (size_t k = 0; k < p->files.size(); ++k) {
    if (::rename(p->files[k].temp.c_str(), p->listed[k].path.c_str()) != 0) {
      tool_error(io_error(io_op::rename, p->listed[k].path, errno));
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t pack_dos_date_time(int64_t when) {
  time_t t_when = static_cast<time_t>(when);
  struct tm t {};
  if (!localtime_r(&t_when, &t) || t.tm_year < 80) return (1u << 5 | 1u) << 16;
  if (t.tm_year > 80 + 127) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = static_cast<uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  uint32_t time = static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return date << 16 | time;
}

std::string pack_library_name(const std::string& lib, size_t index) {
  if (index == 0) return lib;
  size_t slash = lib.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = lib.find('.', start);
  std::string dir = lib.substr(0, start);
  std::string stem = lib.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
  std::string ext = dot == std::string::npos ? "" : lib.substr(dot);
  std::string number = std::to_string(index + 1);
  if (stem.size() + number.size() > 8) stem.resize(8 > number.size() ? 8 - number.size() : 0);
  return dir + stem + number + ext;
}

bool pack_libraries(const std::vector<pack_source>& sources, pack_mode mode,
                    const std::function<uint64_t(size_t)>& limit_of,
                    const std::function<std::string(size_t)>& path_of,
                    std::vector<pack_library>* written) {
  std::vector<input> inputs;
  bool ok = true;
  for (const pack_source& s : sources) {
    input in{};
    in.path = s.path;
    snprintf(in.name, sizeof in.name, "%s", s.name.c_str());
    if (!stat_input(&in)) {
      ok = false;
      continue;
    }
    inputs.push_back(std::move(in));
  }
  if (!ok) return false;

  // All or nothing: every library under its temporary name, then the renames.
  packer p{limit_of, path_of, {}, {}};
  ok = open_library(&p);
  for (size_t k = 0; k < inputs.size() && ok; ++k) ok = pack_input(&p, &inputs[k], mode);
  if (p.scratch >= 0) ::close(p.scratch);
  if (!ok || !finish_libraries(&p)) {
    for (library_file& f : p.files) {
      if (f.fd >= 0) ::close(f.fd);
      ::unlink(f.temp.c_str());
    }
    return false;
  }
  *written = std::move(p.listed);
  return true;
}
