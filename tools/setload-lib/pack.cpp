// setload-lib pack: one record per file (header, then the stored bytes),
// compressed with -lh5- unless storing is asked for or compression does not
// make the file smaller. With --split the records are laid out over several
// libraries of a given size, one per disk: a compressed member that does not
// fit is cut into fragments 1, 2, 3 ... and continues as the first record of
// the next library, which is how the installer joins it. Every library is
// written under a temporary name and renamed only when all are whole.
#include "pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "codec/crc.h"
#include "engine/library.h"
#include "lh5_encode.h"

const char* const PACK_HELP =
    "usage: setload-lib pack [-s | -c] [--split N] LIB FILE...\n"
    "Writes the library LIB with one member per FILE, named by the file's\n"
    "name in upper case (it must be a DOS 8.3 name) and dated with the file's\n"
    "modification time. Members are compressed (technique 11) unless that\n"
    "does not make them smaller; then they are stored (technique 1).\n"
    "\n"
    "  -s          store every member\n"
    "  -c          compress every member, even when that makes it larger\n"
    "  --split N   write libraries of at most N bytes each, one per disk:\n"
    "              LIB, then LIB's name with 2, 3 ... at the end of its base\n"
    "              name. A compressed member that does not fit continues in\n"
    "              the next library as its first record; a stored member is\n"
    "              never split and starts a new library instead (so without\n"
    "              -s a member too large for any library is compressed).\n"
    "\n"
    "Nothing is replaced unless every library was written whole.\n";

namespace {

struct input {
  std::string path;
  char name[13];
  uint32_t date_time;
  std::vector<uint8_t> data;
  std::vector<uint8_t> stored;  // what the records carry
  uint16_t technique;
  uint16_t crc_orig;
};

[[noreturn]] void usage(const char* text) {
  fprintf(stderr, "setload-lib: %s\n%s", text, PACK_HELP);
  exit(2);
}

void fail(const std::string& what, const char* text) {
  fflush(stdout);
  fprintf(stderr, "setload-lib: %s: %s\n", what.c_str(), text);
}

bool dos_name_char(unsigned char c) {
  return isupper(c) || isdigit(c) || (c && strchr("!#$%&'()-@^_`{}~", c));
}

// The member name of a host path: its last part in upper case, when that is
// a DOS 8.3 name.
bool member_name_of(const std::string& path, char out[13]) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : base) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  size_t dot = base.find('.');
  std::string stem = base.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  if (stem.empty() || stem.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : stem + ext)
    if (!dos_name_char(static_cast<unsigned char>(c))) return false;
  snprintf(out, 13, "%s", base.c_str());
  return true;
}

// DOS packed date (high word) and time of a host time, in local time as DOS
// keeps it; times outside 1980-2107 are clamped to the ends of that range.
uint32_t dos_date_time(time_t when) {
  struct tm t {};
  if (!localtime_r(&when, &t) || t.tm_year < 80) return (1u << 5 | 1u) << 16;
  if (t.tm_year > 80 + 127) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  uint32_t date = static_cast<uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  uint32_t time = static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return date << 16 | time;
}

bool read_input(input* in) {
  int fd = ::open(in->path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    fail(in->path, strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    fail(in->path, "not a regular file");
    ::close(fd);
    return false;
  }
  if (st.st_size > 0x7FFFFFFF) {  // the installer's sizes are 32-bit and its numbers signed
    fail(in->path, "larger than 2 GB");
    ::close(fd);
    return false;
  }
  in->data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < in->data.size()) {
    ssize_t n = ::read(fd, in->data.data() + done, in->data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(in->path, n < 0 ? strerror(errno) : "file shrank while being read");
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  in->date_time = dos_date_time(st.st_mtime);
  return true;
}

void append_record(std::vector<uint8_t>* lib, const input& in, size_t offset, size_t size,
                   uint16_t fragment, bool last) {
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
}

// Lays the members out over libraries of at most limit bytes (0: one
// library). Returns false after reporting a member that cannot be placed.
bool lay_out(const std::vector<input>& inputs, uint64_t limit,
             std::vector<std::vector<uint8_t>>* libs) {
  libs->assign(1, {});
  for (const input& in : inputs) {
    size_t offset = 0, left = in.stored.size();
    uint16_t fragment = 0;
    for (;;) {
      std::vector<uint8_t>& cur = libs->back();
      uint64_t room = limit ? limit - cur.size() : UINT64_MAX;
      if (room >= MEMBER_HEADER_SIZE + left) {
        append_record(&cur, in, offset, left, fragment ? static_cast<uint16_t>(fragment + 1) : 0,
                      true);
        break;
      }
      if (in.technique != TECH_LH5) {
        if (MEMBER_HEADER_SIZE + left > limit) {
          fail(in.name, "stored member does not fit in one library, and only compressed members "
                        "can continue on the next disk");
          return false;
        }
        libs->emplace_back();
        continue;
      }
      if (room > MEMBER_HEADER_SIZE) {
        if (fragment == 0xFFFE) {
          fail(in.name, "more than 65535 fragments");
          return false;
        }
        size_t piece = static_cast<size_t>(room - MEMBER_HEADER_SIZE);
        append_record(&cur, in, offset, piece, ++fragment, false);
        offset += piece;
        left -= piece;
      }
      libs->emplace_back();
    }
    if (!limit && libs->back().size() > 0xFFFFFFFFu) {
      fail(in.name, "the library would pass 4 GB");
      return false;
    }
  }
  return true;
}

// LIB for the first library, then LIB's base name ending in 2, 3 ... (cut
// short where the number would make it longer than eight characters).
std::string library_name(const std::string& lib, size_t index) {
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

std::string temp_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".part" + std::to_string(getpid());
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    fail(path, strerror(errno));
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(path, n < 0 ? strerror(errno) : "short write");
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    fail(path, strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int cmd_pack(const std::vector<std::string>& args) {
  bool store = false, compress_all = false;
  uint64_t split = 0;
  size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i] == "-s") {
      store = true;
    } else if (args[i] == "-c") {
      compress_all = true;
    } else if (args[i] == "--split") {
      if (i + 1 >= args.size()) usage("--split needs a size");
      const std::string& n = args[++i];
      char* end = nullptr;
      errno = 0;
      unsigned long long v = strtoull(n.c_str(), &end, 10);
      if (n.empty() || !isdigit(static_cast<unsigned char>(n[0])) || *end || errno ||
          v <= MEMBER_HEADER_SIZE || v > 0xFFFFFFFFull)
        usage("--split needs a size from 42 to 4294967295 bytes");
      split = v;
    } else if (args[i] == "--") {
      ++i;
      break;
    } else {
      usage(("unknown option " + args[i]).c_str());
    }
  }
  if (store && compress_all) usage("-s and -c exclude each other");
  if (args.size() - i < 2) usage(i < args.size() ? "no file given" : "no library given");
  std::string lib = args[i++];

  std::vector<input> inputs;
  bool ok = true;
  for (; i < args.size(); ++i) {
    input in{};
    in.path = args[i];
    if (!member_name_of(in.path, in.name)) {
      fail(in.path, "not a DOS 8.3 file name");
      ok = false;
      continue;
    }
    for (const input& other : inputs)
      if (!strcmp(other.name, in.name)) {
        fail(in.path, ("a second member named " + std::string(in.name)).c_str());
        ok = false;
      }
    if (!read_input(&in)) {
      ok = false;
      continue;
    }
    inputs.push_back(std::move(in));
  }
  if (!ok) return 1;

  for (input& in : inputs) {
    in.crc_orig = updcrc(CRC_INIT, in.data.data(), static_cast<uint32_t>(in.data.size()));
    in.technique = TECH_STORED;
    in.stored = in.data;
    if (store) continue;
    std::vector<uint8_t> packed = lh5_encode(in.data.data(), in.data.size());
    // Only compressed members can continue on the next disk: one too large
    // for any library is compressed even when that does not make it smaller.
    bool must_span = split && MEMBER_HEADER_SIZE + in.data.size() > split;
    if (compress_all || must_span || packed.size() < in.data.size()) {
      in.technique = TECH_LH5;
      in.stored = std::move(packed);
    }
  }

  std::vector<std::vector<uint8_t>> libs;
  if (!lay_out(inputs, split, &libs)) return 1;

  // All or nothing: every library to its temporary name, then the renames.
  std::vector<std::string> temps;
  for (size_t k = 0; k < libs.size() && ok; ++k) {
    std::string temp = temp_name(library_name(lib, k));
    if (write_file(temp, libs[k]))
      temps.push_back(temp);
    else
      ok = false;
  }
  for (size_t k = 0; k < temps.size() && ok; ++k) {
    std::string target = library_name(lib, k);
    if (::rename(temps[k].c_str(), target.c_str()) != 0) {
      fail(target, strerror(errno));
      ok = false;
    }
  }
  if (!ok) {
    for (const std::string& t : temps) ::unlink(t.c_str());
    return 1;
  }

  for (const input& in : inputs) {
    double ratio = in.data.empty() ? 100.0 : 100.0 * static_cast<double>(in.stored.size()) /
                                                 static_cast<double>(in.data.size());
    printf("  %-12s %10zu -> %10zu  %5.1f%%  %s\n", in.name, in.data.size(), in.stored.size(),
           ratio, in.technique == TECH_LH5 ? "compressed" : "stored");
  }
  for (size_t k = 0; k < libs.size(); ++k)
    printf("%s  %zu bytes\n", library_name(lib, k).c_str(), libs[k].size());
  return 0;
}
