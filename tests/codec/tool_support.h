// Helpers for tests that run the library tool: temporary directories,
// command runs with captured output, files, libraries built from members.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "engine/library.h"

namespace tool {

// run() fills this in; a test checks status first and shows err when the check fails, so a failed
// command explains itself.
struct run_result {
  int status;  // exit status, or 128 + signal
  std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file; a test that must
// tell the two apart asks exists().
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier file of that name. The stream is closed on return, so a command started
// afterwards reads the complete contents.
inline void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Owns the directory: the destructor deletes the whole tree, so the object must outlive every
// command and check that uses its paths.
struct temp_dir {
  std::string path;
  temp_dir() {
    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array and not a literal.
    char pattern[] = "/tmp/setload-codec-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Names of the files in the directory, hidden ones included.
  std::vector<std::string> list() const {
    std::vector<std::string> names;
    std::string text;
    FILE* p = popen(("ls -A '" + path + "'").c_str(), "r");
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) {
      std::string n(buf);
      if (!n.empty() && n.back() == '\n') n.pop_back();
      names.push_back(n);
    }
    if (p) pclose(p);
    return names;
  }
};

// Runs a shell command with a time limit; captures standard output and error.
inline run_result run(const std::string& command) {
  temp_dir t;
  // When the limit passes, timeout itself exits with 124, so a hanging tool shows up as that
  // status. The redirections stand last and would cover only the final command of a longer shell
  // line.
  std::string full = "timeout 120 " + command + " >'" + (t / "out") + "' 2>'" + (t / "err") + "'";
  int rc = std::system(full.c_str());
  run_result r;
  // A shell reports a command killed by a signal as 128 plus its number; the second branch keeps
  // that scheme when the shell itself was killed. Signal 9 gives 137.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  r.out = read_text(t / "out");
  r.err = read_text(t / "err");
  return r;
}

inline std::string lib_tool() { return SETLOAD_LIB_BIN; }

// One record of a library under construction.
inline void append_member(std::vector<uint8_t>* lib, const char* name, uint16_t technique,
                          const std::vector<uint8_t>& stored, uint32_t orig_size,
                          uint16_t crc_orig, uint16_t fragment = 0, bool last = true,
                          uint32_t date_time = (0x1C21u << 16) | 0x6000u) {
  member_header h{};
  // The default 0x1C21 is 14 << 9 | 1 << 5 | 1, which is 1994-01-01 counted from 1980, and 0x6000
  // is 12 << 11, noon.
  h.date_time = date_time;
  h.stored_size = static_cast<uint32_t>(stored.size());
  h.orig_size = orig_size;
  // Worked out from the bytes given, so it agrees with them even when a test passes a damaged
  // stream. orig_size and crc_orig are taken as passed and may contradict the data.
  h.crc_stored = updcrc(CRC_INIT, stored.data(), static_cast<uint32_t>(stored.size()));
  h.crc_orig = crc_orig;
  h.fragment = fragment;
  h.fragment_flags = last ? MEMBER_LAST_FRAGMENT : 0;
  h.technique = technique;
  snprintf(h.name, sizeof h.name, "%s", name);
  uint8_t raw[MEMBER_HEADER_SIZE];
  pack_member_header(&h, raw);
  lib->insert(lib->end(), raw, raw + MEMBER_HEADER_SIZE);
  lib->insert(lib->end(), stored.begin(), stored.end());
}

inline uint16_t crc_of(const std::vector<uint8_t>& data) {
  return updcrc(CRC_INIT, data.data(), static_cast<uint32_t>(data.size()));
}

// zlib's CRC-32, to compare with figures measured elsewhere.
inline uint32_t crc32(const std::vector<uint8_t>& data) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The reflected form shifts right, low bit first. Entry 128 moves down to 1 in seven steps,
    // and the eighth makes it 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // Starting from all ones and inverting at the end gives 0 for empty data.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace tool
