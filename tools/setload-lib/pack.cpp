// Building libraries: one record per file (header, then the stored bytes),
// compressed with -lh5- unless storing is asked for or compression does not
// make the file smaller. The records are laid out over libraries of given
// sizes, one per disk: a compressed member that does not fit is cut into
// fragments 1, 2, 3 ... and continues as the first record of the next
// library, which is how the installer joins it. Every library is written
// under a temporary name and renamed only when all are whole.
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
  std::vector<uint8_t> data;
  std::vector<uint8_t> stored;  // what the records carry
  std::vector<uint8_t> packed;  // the compressed form, kept while the member is stored
  uint16_t technique;
  uint16_t crc_orig;
};

bool read_input(input* in) {
  int fd = ::open(in->path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    tool_error(io_error(io_op::open, in->path, errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    tool_error(in->path + ": not a regular file");
    ::close(fd);
    return false;
  }
  if (st.st_size > 0x7FFFFFFF) {  // the installer's sizes are 32-bit and its numbers signed
    tool_error(in->path + ": larger than 2 GB");
    ::close(fd);
    return false;
  }
  in->data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < in->data.size()) {
    ssize_t n = ::read(fd, in->data.data() + done, in->data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      tool_error(n < 0 ? io_error(io_op::read, in->path, errno)
                       : in->path + ": the file shrank while it was read");
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  in->date_time = pack_dos_date_time(st.st_mtime);
  return true;
}

void encode(input* in, pack_mode mode) {
  in->crc_orig = updcrc(CRC_INIT, in->data.data(), static_cast<uint32_t>(in->data.size()));
  in->technique = TECH_STORED;
  in->stored = in->data;
  if (mode == pack_mode::store) return;
  std::vector<uint8_t> packed = lh5_encode(in->data.data(), in->data.size());
  if (mode == pack_mode::compress || packed.size() < in->data.size()) {
    in->technique = TECH_LH5;
    in->stored = std::move(packed);
  } else {
    in->packed = std::move(packed);
  }
}

// Only compressed members can continue on the next disk: a stored member
// too large for a library of its own is compressed after all.
void compress_to_span(input* in) {
  in->technique = TECH_LH5;
  in->stored = std::move(in->packed);
  in->packed.clear();
}

void append_record(std::vector<uint8_t>* lib, const input& in, size_t offset, size_t size,
                   uint16_t fragment, bool last, pack_library* listed) {
  member_header h{};
  h.date_time = in.date_time;
  h.stored_size = static_cast<uint32_t>(size);
  h.orig_size = static_cast<uint32_t>(in.data.size());
  h.crc_stored = updcrc(CRC_INIT, in.stored.data() + offset, static_cast<uint32_t>(size));
  h.crc_orig = in.crc_orig;
  h.fragment = fragment;
  h.fragment_flags = last ? MEMBER_LAST_FRAGMENT : 0;
  h.technique = in.technique;
  memcpy(h.name, in.name, sizeof h.name);
  uint8_t raw[MEMBER_HEADER_SIZE];
  pack_member_header(&h, raw);
  lib->insert(lib->end(), raw, raw + MEMBER_HEADER_SIZE);
  lib->insert(lib->end(), in.stored.begin() + static_cast<std::ptrdiff_t>(offset),
              in.stored.begin() + static_cast<std::ptrdiff_t>(offset + size));
  listed->records.push_back(
      pack_record{in.name, in.technique, fragment, last, h.stored_size, h.orig_size});
}

// Lays the members out over libraries of at most limit_of(index) bytes (0:
// no limit). Returns false after reporting a member that cannot be placed.
bool lay_out(std::vector<input>* inputs, const std::function<uint64_t(size_t)>& limit_of,
             std::vector<std::vector<uint8_t>>* libs, std::vector<pack_library>* listed) {
  libs->assign(1, {});
  listed->assign(1, {});
  auto room_of = [&](size_t k, uint64_t used) {
    uint64_t limit = limit_of(k);
    return !limit ? UINT64_MAX : limit > used ? limit - used : 0;
  };
  for (input& in : *inputs) {
    size_t k = libs->size() - 1;
    uint64_t whole = MEMBER_HEADER_SIZE + in.stored.size();
    if (in.technique != TECH_LH5 && !in.packed.empty() && whole > room_of(k, 0) &&
        whole > room_of(k + 1, 0))
      compress_to_span(&in);
    size_t offset = 0, left = in.stored.size();
    uint16_t fragment = 0;
    for (;;) {
      k = libs->size() - 1;
      std::vector<uint8_t>& cur = libs->back();
      uint64_t room = room_of(k, cur.size());
      if (room >= MEMBER_HEADER_SIZE + left) {
        append_record(&cur, in, offset, left, fragment ? static_cast<uint16_t>(fragment + 1) : 0,
                      true, &listed->back());
        break;
      }
      if (in.technique != TECH_LH5) {
        if (MEMBER_HEADER_SIZE + left > room_of(k + 1, 0)) {
          tool_error(in.path + ": a stored member does not fit in one library, and only "
                               "compressed members can continue on the next disk");
          return false;
        }
        libs->emplace_back();
        listed->emplace_back();
        continue;
      }
      if (room > MEMBER_HEADER_SIZE) {
        if (fragment == 0xFFFE) {
          tool_error(in.path + ": more than 65535 fragments");
          return false;
        }
        size_t piece = static_cast<size_t>(room - MEMBER_HEADER_SIZE);
        append_record(&cur, in, offset, piece, ++fragment, false, &listed->back());
        offset += piece;
        left -= piece;
      }
      if (room_of(k + 1, 0) <= MEMBER_HEADER_SIZE) {
        tool_error(in.path + ": a library of " + std::to_string(limit_of(k + 1)) +
                   " bytes cannot hold a record");
        return false;
      }
      libs->emplace_back();
      listed->emplace_back();
    }
    if (libs->back().size() > 0xFFFFFFFFu) {
      tool_error(in.path + ": the library would pass 4 GB");
      return false;
    }
  }
  return true;
}

std::string temp_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".part" + std::to_string(getpid());
}

// Writes bytes to temp; errors name target, the file the user asked for.
bool write_file(const std::string& temp, const std::string& target,
                const std::vector<uint8_t>& bytes) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    tool_error(io_error(io_op::create, target, errno));
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      tool_error(io_error(io_op::write, target, n < 0 ? errno : ENOSPC));
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    tool_error(io_error(io_op::write, target, errno));
    ::unlink(temp.c_str());
    return false;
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
    if (!read_input(&in)) {
      ok = false;
      continue;
    }
    inputs.push_back(std::move(in));
  }
  if (!ok) return false;
  for (input& in : inputs) encode(&in, mode);

  std::vector<std::vector<uint8_t>> libs;
  std::vector<pack_library> listed;
  if (!lay_out(&inputs, limit_of, &libs, &listed)) return false;

  // All or nothing: every library to its temporary name, then the renames.
  std::vector<std::string> temps;
  for (size_t k = 0; k < libs.size() && ok; ++k) {
    listed[k].path = path_of(k);
    listed[k].size = libs[k].size();
    std::string temp = temp_name(listed[k].path);
    if (write_file(temp, listed[k].path, libs[k]))
      temps.push_back(temp);
    else
      ok = false;
  }
  for (size_t k = 0; k < temps.size() && ok; ++k) {
    if (::rename(temps[k].c_str(), listed[k].path.c_str()) != 0) {
      tool_error(io_error(io_op::rename, listed[k].path, errno));
      ok = false;
    }
  }
  if (!ok) {
    for (const std::string& t : temps) ::unlink(t.c_str());
    return false;
  }
  *written = std::move(listed);
  return true;
}
