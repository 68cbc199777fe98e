// lzh2lib: test tool that turns the -lh5- entries of an LHA archive into a
// distribution library, so that the library tool can be checked against
// data compressed by other programs.
//
//   lzh2lib ARCHIVE OUT.LIB [--expect FILE]... [--cut]
//
// Each -lh5- entry's compressed bytes are copied unchanged behind one of our
// member headers (technique 11, named M<n>.BIN). The original CRC of the
// n-th entry is our CRC of the n-th --expect file (0 without one). --cut
// stores only the compressed bytes actually present when the archive ends
// early. Prints "index method data_offset compressed original" per entry. Exit 1
// with a message for an archive without -lh5- entries or with a broken
// header.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "engine/library.h"

namespace {

std::vector<uint8_t> slurp(const char* path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | d[at + i];
  return v;
}

struct entry {
  std::string method;
  size_t data_offset;
  uint32_t compressed;
  uint32_t original;
};

// Walks the extended headers starting at `at` whose first size is `size`
// (2 or 4 bytes each); returns their total length or -1 when they run out of
// the archive.
long ext_total(const std::vector<uint8_t>& d, size_t at, uint32_t size, int width) {
  long total = 0;
  while (size != 0) {
    if (size < static_cast<uint32_t>(width) || at + size > d.size()) return -1;
    total += size;
    uint32_t next = le(d, at + size - width, width);
    at += size;
    size = next;
  }
  return total;
}

// True when `at` is the end of the archive, its end marker, or a header.
bool next_is_plausible(const std::vector<uint8_t>& d, size_t at) {
  if (at == d.size() || (at + 1 == d.size() && d[at] == 0)) return true;
  return at + 7 <= d.size() && d[at + 2] == '-' && d[at + 6] == '-';
}

bool parse(const std::vector<uint8_t>& d, std::vector<entry>* out, std::string* error) {
  size_t pos = 0;
  while (pos < d.size() && d[pos] != 0) {
    if (pos + 22 > d.size()) {
      *error = "header runs past the end of the archive";
      return false;
    }
    entry e;
    e.method.assign(reinterpret_cast<const char*>(&d[pos + 2]), 5);
    e.compressed = le(d, pos + 7, 4);
    e.original = le(d, pos + 11, 4);
    unsigned level = d[pos + 20];
    size_t next;
    if (level == 0 || level == 1) {
      size_t header = d[pos] + 2u;
      if (pos + header > d.size()) {
        *error = "header runs past the end of the archive";
        return false;
      }
      e.data_offset = pos + header;
      if (level == 1) {
        long ext = ext_total(d, pos + header, le(d, pos + header - 2, 2), 2);
        if (ext < 0 || static_cast<uint32_t>(ext) > e.compressed) {
          *error = "broken extended header";
          return false;
        }
        e.data_offset += static_cast<size_t>(ext);
        e.compressed -= static_cast<uint32_t>(ext);  // level 1 counts them in the size
      }
    } else if (level == 2) {
      e.data_offset = pos + le(d, pos, 2);
      // OS-9/68k archivers give a level-2 header size two bytes short: take
      // the larger offset when only it lands on the next header or the end.
      if (!next_is_plausible(d, e.data_offset + e.compressed) &&
          next_is_plausible(d, e.data_offset + 2 + e.compressed))
        e.data_offset += 2;
    } else if (level == 3) {
      if (pos + 32 > d.size()) {
        *error = "header runs past the end of the archive";
        return false;
      }
      e.data_offset = pos + le(d, pos + 24, 4);
    } else {
      *error = "unknown header level " + std::to_string(level);
      return false;
    }
    next = e.data_offset + e.compressed;
    out->push_back(e);
    if (next <= pos) {
      *error = "header does not advance";
      return false;
    }
    pos = next;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: lzh2lib ARCHIVE OUT.LIB [--expect FILE]... [--cut]\n");
    return 2;
  }
  std::vector<std::string> expect;
  bool cut = false;
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--expect") && i + 1 < argc)
      expect.push_back(argv[++i]);
    else if (!strcmp(argv[i], "--cut"))
      cut = true;
    else {
      fprintf(stderr, "lzh2lib: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  bool ok = false;
  std::vector<uint8_t> archive = slurp(argv[1], &ok);
  if (!ok) {
    fprintf(stderr, "lzh2lib: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<entry> entries;
  std::string error;
  bool parsed = parse(archive, &entries, &error);
  std::vector<uint8_t> lib;
  size_t index = 0, n = 0;
  for (const entry& e : entries) {
    printf("%zu %s %zu %u %u\n", index, e.method.c_str(), e.data_offset, e.compressed,
           e.original);
    if (e.method != "-lh5-") {
      ++index;
      continue;
    }
    size_t present = e.data_offset < archive.size() ? archive.size() - e.data_offset : 0;
    if (present > e.compressed) present = e.compressed;
    if (present < e.compressed && !cut) {
      fprintf(stderr, "lzh2lib: entry %zu: %zu of %u compressed bytes present\n", index, present,
              e.compressed);
    }
    member_header h{};
    h.date_time = (0x1C21u << 16) | 0x6000u;  // 1994-01-01 12:00:00
    h.stored_size = cut ? static_cast<uint32_t>(present) : e.compressed;
    h.orig_size = e.original;
    h.fragment_flags = MEMBER_LAST_FRAGMENT;
    h.technique = TECH_LH5;
    snprintf(h.name, sizeof h.name, "M%zu.BIN", n);
    if (n < expect.size()) {
      std::vector<uint8_t> data = slurp(expect[n].c_str(), &ok);
      if (!ok) {
        fprintf(stderr, "lzh2lib: cannot read %s\n", expect[n].c_str());
        return 1;
      }
      h.crc_orig = updcrc(CRC_INIT, data.data(), static_cast<uint32_t>(data.size()));
    }
    if (present > 0)
      h.crc_stored = updcrc(CRC_INIT, archive.data() + e.data_offset, static_cast<uint32_t>(present));
    uint8_t raw[MEMBER_HEADER_SIZE];
    pack_member_header(&h, raw);
    lib.insert(lib.end(), raw, raw + MEMBER_HEADER_SIZE);
    if (present > 0)
      lib.insert(lib.end(), archive.begin() + static_cast<long>(e.data_offset),
                 archive.begin() + static_cast<long>(e.data_offset + present));
    ++index;
    ++n;
  }
  if (n == 0) {
    fprintf(stderr, "lzh2lib: %s: %s\n", argv[1], parsed ? "no -lh5- entry" : error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(lib.data()), static_cast<std::streamsize>(lib.size()));
  if (!out) {
    fprintf(stderr, "lzh2lib: cannot write %s\n", argv[2]);
    return 1;
  }
  if (!parsed) fprintf(stderr, "lzh2lib: %s: %s (entries before it kept)\n", argv[1], error.c_str());
  return 0;
}
