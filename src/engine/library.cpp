#include "engine/library.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "codec/codec_io.h"
#include "codec/crc.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

int header_failure(const char* message, const char* context) {
  codec_printf("%s\nOperation aborted.\n%s\n", message, context ? context : "");
  return 1;
}

bool read_exactly(int handle, uint8_t* buf, uint16_t count) {
  uint16_t got = 0;
  return codec_io()->read(handle, buf, count, &got) == 0 && got == count;
}

// One field of a name pattern or candidate: up to `width` characters.
struct name_field {
  char ch[8];
  unsigned length;  // characters present
};

name_field field_of(const char* text, size_t text_length, unsigned width, bool pattern) {
  name_field f{};
  for (size_t i = 0; i < text_length && f.length < width; ++i) {
    char c = text[i];
    if (pattern && c == '*') {
      while (f.length < width) f.ch[f.length++] = '?';
      break;
    }
    f.ch[f.length++] = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return f;
}

bool field_matches(const name_field& pat, const name_field& cand, unsigned width) {
  for (unsigned i = 0; i < cand.length; ++i)
    if (i >= pat.length || (pat.ch[i] != '?' && pat.ch[i] != cand.ch[i])) return false;
  if (pat.length == cand.length) return true;
  // The candidate ended first: the pattern must go on with "?" to the end.
  if (pat.length != width) return false;
  for (unsigned i = cand.length; i < width; ++i)
    if (pat.ch[i] != '?') return false;
  return true;
}

void split_name(const char* text, bool pattern, name_field* name, name_field* ext) {
  const char* dot = strchr(text, '.');
  size_t name_length = dot ? static_cast<size_t>(dot - text) : strlen(text);
  *name = field_of(text, name_length, 8, pattern);
  *ext = dot ? field_of(dot + 1, strlen(dot + 1), 3, pattern) : name_field{};
}

}  // namespace

int read_member_header(int handle, member_header* header, const char* context) {
  uint8_t raw[MEMBER_HEADER_SIZE];
  if (!read_exactly(handle, raw, 4)) return 1;
  header->record_type = raw[2];
  header->header_length = raw[3];
  if (raw[3] != MEMBER_HEADER_SIZE || raw[0] != 'R' || raw[1] != 'R')
    return header_failure("Corrupted library file - Could not find sub-file header", context);
  if (!read_exactly(handle, raw + 4, MEMBER_HEADER_SIZE - 4))
    return header_failure("Corrupted library file - EOF while reading sub-file header", context);
  if (raw[2] != MEMBER_RECORD_TYPE) {
    char text[40];
    snprintf(text, sizeof text, "Unknown record type %d\n", raw[2]);
    return header_failure(text, context);
  }
  if (updcrc(CRC_INIT, raw + 2, MEMBER_HEADER_SIZE - 2) != 0)
    return header_failure("Corrupted library file header", context);
  header->date_time = le32(raw + 4);
  header->stored_size = le32(raw + 8);
  header->orig_size = le32(raw + 12);
  header->crc_stored = le16(raw + 16);
  header->crc_orig = le16(raw + 18);
  header->fragment = le16(raw + 20);
  header->fragment_flags = le16(raw + 22);
  header->technique = le16(raw + 24);
  memcpy(header->name, raw + 26, 13);
  header->name[12] = '\0';
  return 0;
}

void pack_member_header(const member_header* header, uint8_t out[MEMBER_HEADER_SIZE]) {
  memset(out, 0, MEMBER_HEADER_SIZE);
  out[0] = 'R';
  out[1] = 'R';
  out[2] = MEMBER_RECORD_TYPE;
  out[3] = MEMBER_HEADER_SIZE;
  put32(out + 4, header->date_time);
  put32(out + 8, header->stored_size);
  put32(out + 12, header->orig_size);
  put16(out + 16, header->crc_stored);
  put16(out + 18, header->crc_orig);
  put16(out + 20, header->fragment);
  put16(out + 22, header->fragment_flags);
  put16(out + 24, header->technique);
  memcpy(out + 26, header->name, strnlen(header->name, 12));
  uint16_t crc = updcrc(CRC_INIT, out + 2, 37);
  out[39] = static_cast<uint8_t>(crc >> 8);
  out[40] = static_cast<uint8_t>(crc);
}

bool member_technique_known(uint16_t technique) {
  uint8_t t = static_cast<uint8_t>(technique);  // only the low byte is kept
  return t == TECH_STORED || t == TECH_STORED_9 || t == TECH_LH5;
}

bool member_name_matches(const char* pattern, const char* name) {
  name_field pn, pe, cn, ce;
  split_name(pattern, true, &pn, &pe);
  split_name(name, false, &cn, &ce);
  return field_matches(pn, cn, 8) && field_matches(pe, ce, 3);
}

void member_plain_name(const char* header_name, char out[13]) {
  size_t n = strnlen(header_name, 12);
  memcpy(out, header_name, n);
  out[n] = '\0';
  if (n > 0 && out[n - 1] == '.') out[n - 1] = '\0';
}

uint32_t walk_library(int handle, const char* context, member_visitor visit, void* visit_context,
                      uint32_t* stop_offset) {
  uint32_t length = 0;
  if (codec_io()->seek(handle, 0, DOS_SEEK_END, &length) != 0) length = 0;
  uint32_t offset = 0;
  uint32_t pos = 0;
  while (length > 0 && offset < length) {
    if (codec_io()->seek(handle, static_cast<int32_t>(offset), DOS_SEEK_SET, &pos) != 0) break;
    member_header header{};
    if (read_member_header(handle, &header, context) != 0) break;
    if (!member_technique_known(header.technique)) break;
    uint32_t data_offset = offset + MEMBER_HEADER_SIZE;
    // The next record follows the stored bytes; a size running past the end
    // of the file (or past 4 GB) ends the walk instead of wrapping around.
    uint64_t next = uint64_t(data_offset) + header.stored_size;
    if (!visit(&header, data_offset, visit_context)) {
      offset = next >= length ? length : static_cast<uint32_t>(next);
      break;
    }
    offset = next >= length ? length : static_cast<uint32_t>(next);
  }
  if (stop_offset) *stop_offset = length == 0 ? 0 : offset;
  return length;
}

char* scan_copy_name(const char* text, const char* context) {
  char* copy = nullptr;
  s_calloc(&copy, static_cast<uint16_t>(strlen(text) + 3), 1, context);
  strcpy(copy, text);
  return copy;
}

char* scan_expansion_out_name(const char* pattern_out_name, bool pattern_outabs, char* new_name) {
  if (pattern_outabs && pattern_out_name) {
    char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_DIR_SIZE];
    split_path(pattern_out_name, drive, dir, nullptr, nullptr);
    size_t n = 2 + strlen(dir) + strlen(new_name) + 1;
    char* out = nullptr;
    s_calloc(&out, static_cast<uint16_t>(n), 1, "s_open 6");
    snprintf(out, n, "%c:%s%s", drive[0], dir, new_name);
    return out;
  }
  if (pattern_out_name) {
    char dir[SPLIT_DIR_SIZE];
    split_path(pattern_out_name, nullptr, dir, nullptr, nullptr);
    if (strlen(dir) > 1) {
      size_t n = strlen(dir) + strlen(new_name) + 1;
      char* out = nullptr;
      s_calloc(&out, static_cast<uint16_t>(n), 1, "s_openin 5");
      snprintf(out, n, "%s%s", dir + 1, new_name);
      return out;
    }
    if (dir[0] == '\0') return new_name;  // the entry's own name string
  }
  return scan_copy_name(new_name, "s_open_in 2");
}

void scan_empty_library(const char* lib_name) {
  fatal_error("Library file has a length of 0\nLibrary name: %s", lib_name);
}

void scan_member_missing(const char* member, char in_drive, const char* lib_name) {
  fatal_error("File expected but not found in library\nFile: %s\nLibrary : %c:\\%s", member,
              in_drive, lib_name);
}

void* scan_new_entry(const void* pattern, unsigned size) {
  void* entry = nullptr;
  s_calloc(&entry, static_cast<uint16_t>(size), 1, "s_openin");
  memcpy(entry, pattern, size);
  return entry;
}
