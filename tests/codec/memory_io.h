// In-memory files behind the codec's I/O table, so decoder, CRC and library
// tests run on byte vectors: handles are indexes into a file table; reads,
// writes and seeks are recorded so tests can see how far the input was read.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec_io.h"
#include "codec/press.h"
#include "platform/dos.h"

namespace memio {

struct file {
  std::vector<uint8_t> data;
  uint32_t pos = 0;
  uint32_t max_read_end = 0;  // highest position any read reached
  size_t write_limit = SIZE_MAX;
};

inline std::vector<file>& files() {
  static std::vector<file> table;
  return table;
}
inline std::string& out_text() {
  static std::string text;
  return text;
}

constexpr int FIRST_HANDLE = 5;

inline file* get(int handle) {
  size_t i = static_cast<size_t>(handle - FIRST_HANDLE);
  if (handle < FIRST_HANDLE || i >= files().size()) return nullptr;
  return &files()[i];
}

inline uint16_t read(int handle, void* buf, uint16_t count, uint16_t* got) {
  file* f = get(handle);
  *got = 0;
  if (!f) return DOS_E_INVALID_HANDLE;
  uint32_t left = f->pos < f->data.size() ? static_cast<uint32_t>(f->data.size() - f->pos) : 0;
  uint16_t n = count < left ? count : static_cast<uint16_t>(left);
  memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  if (f->pos > f->max_read_end) f->max_read_end = f->pos;
  *got = n;
  return 0;
}

inline uint16_t write(int handle, const void* buf, uint16_t count, uint16_t* written) {
  file* f = get(handle);
  *written = 0;
  if (!f) return DOS_E_INVALID_HANDLE;
  size_t room = f->write_limit > f->data.size() ? f->write_limit - f->data.size() : 0;
  uint16_t n = count < room ? count : static_cast<uint16_t>(room);
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  f->data.insert(f->data.end(), p, p + n);
  f->pos = static_cast<uint32_t>(f->data.size());
  *written = n;
  return 0;
}

inline uint16_t seek(int handle, int32_t offset, uint8_t origin, uint32_t* new_pos) {
  file* f = get(handle);
  if (!f) return DOS_E_INVALID_HANDLE;
  int64_t base = origin == DOS_SEEK_SET ? 0 : origin == DOS_SEEK_CUR ? f->pos : f->data.size();
  int64_t p = base + offset;
  if (p < 0) return DOS_E_FUNCTION;
  f->pos = static_cast<uint32_t>(p);
  *new_pos = f->pos;
  return 0;
}

inline int read_checked(int handle, void* buf, uint16_t count) {
  uint16_t got = 0;
  return read(handle, buf, count, &got) == 0 ? got : 0;
}

inline void print(int stream, const char* text, size_t length) {
  if (stream == 1) out_text().append(text, length);
}

inline void no_abort() {}

inline const codec_io_ops ops = {read, write, seek, read_checked, print, no_abort};

inline int add(std::vector<uint8_t> data) {
  files().push_back(file{std::move(data)});
  return FIRST_HANDLE + static_cast<int>(files().size()) - 1;
}

// Installs the table for the scope of a test and clears the file table.
struct scope {
  scope() {
    files().clear();
    out_text().clear();
    codec_set_io(&ops);
  }
  ~scope() { codec_set_io(nullptr); }
};

// Reports collected from the decoder's routines (which then return).
inline std::vector<std::string>& reports() {
  static std::vector<std::string> list;
  return list;
}
inline void collect(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  reports().push_back(text);
}

}  // namespace memio
