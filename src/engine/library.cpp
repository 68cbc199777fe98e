/*
 * Reads, checks, packs and walks the records of a library, and finds and opens the inputs of the
 * installation. s_open_in brings an entry's input to a ready handle; for a library or a compressed
 * loose file it goes through scan_library, which either fills the whole member list in one walk
 * or, in immediate mode, has scan_now look up and install a single entry. Both ways decode headers
 * with read_member_header and refuse unfit names before using them. s_open_in also records the
 * current disk and input path in file-level variables that the immediate-mode code and
 * last_input_path rely on, so it has to run before them.
 */
#include "engine/library.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "codec/codec_io.h"
#include "codec/crc.h"
#include "engine/description.h"
#include "engine/disk_id.h"
#include "engine/files.h"
#include "engine/install.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "support/var_store.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

enum { IN_PATH_MAX = 150 };  // input paths: drive, directory and name

// Assembles the value byte by byte, so neither host byte order nor alignment matters: bytes 34 12
// (hex) give 0x1234.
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

// Always returns 1, so a caller can report and fail in one return statement.
int header_failure(const char* message, const char* context) {
  codec_printf("%s\nOperation aborted.\n%s\n", message, context ? context : "");
  return 1;
}

// A short read counts as a failure even when the read call itself reports success, which is how a
// file ending inside a header is noticed.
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

// Splits at the first dot. Without a dot the extension is empty, and an empty extension pattern
// matches only an empty extension: "*" matches "README" but not "README.TXT", which needs "*.*".
void split_name(const char* text, bool pattern, name_field* name, name_field* ext) {
  const char* dot = strchr(text, '.');
  size_t name_length = dot ? static_cast<size_t>(dot - text) : strlen(text);
  *name = field_of(text, name_length, 8, pattern);
  *ext = dot ? field_of(dot + 1, strlen(dot + 1), 3, pattern) : name_field{};
}

}  // namespace

int read_member_header(int handle, member_header* header, const char* context) {
  uint8_t raw[MEMBER_HEADER_SIZE];
  // Failing to read even the first four bytes is the one failure that prints nothing.
  if (!read_exactly(handle, raw, 4)) return 1;
  header->record_type = raw[2];
  header->header_length = raw[3];
  // The length byte must equal the fixed size before the rest is read, so the file never decides
  // how much goes into raw.
  if (raw[3] != MEMBER_HEADER_SIZE || raw[0] != 'R' || raw[1] != 'R')
    return header_failure("Corrupted library file - Could not find sub-file header", context);
  if (!read_exactly(handle, raw + 4, MEMBER_HEADER_SIZE - 4))
    return header_failure("Corrupted library file - EOF while reading sub-file header", context);
  if (raw[2] != MEMBER_RECORD_TYPE) {
    char text[40];
    snprintf(text, sizeof text, "Unknown record type %d\n", raw[2]);
    return header_failure(text, context);
  }
  // The range takes in the two CRC bytes at 39 and 40. As they are stored high byte first, running
  // the CRC on over them gives 0 for an undamaged header, so no separate comparison is needed. The
  // fields below are filled only after this check.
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
  // The name is copied with its full 13 bytes and then terminated by force, so later string calls
  // stop inside the array whatever the record holds.
  memcpy(header->name, raw + 26, 13);
  header->name[12] = '\0';
  return 0;
}

void pack_member_header(const member_header* header, uint8_t out[MEMBER_HEADER_SIZE]) {
  // Zeroing first pads a short name and leaves byte 38 as the terminator, since at most 12 name
  // characters are copied to bytes 26 to 37.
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
  // Covers bytes 2 to 38, so it must come after every other field is in place. Changing the byte
  // order of the two lines below would break the zero test in read_member_header.
  uint16_t crc = updcrc(CRC_INIT, out + 2, 37);
  out[39] = static_cast<uint8_t>(crc >> 8);
  out[40] = static_cast<uint8_t>(crc);
}

// The high byte is ignored, so 0x010B passes as 11. scan_set_from_header narrows the value in the
// same way, which keeps the two in agreement.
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

// The dot tests use the plain form because that is the name used later: "." becomes empty, ".."
// becomes "." and "..." becomes "..", and each is refused. The character loop runs over the header
// name itself, which must be NUL-terminated.
bool member_name_safe(const char* header_name) {
  char plain[13];
  member_plain_name(header_name, plain);
  if (!plain[0] || !strcmp(plain, ".") || !strcmp(plain, "..")) return false;
  for (const char* p = header_name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Reads at most 12 characters, so the result with its terminator fits in 13 bytes. Just one final
// dot goes: "README." becomes "README", while "A.." becomes "A.".
void member_plain_name(const char* header_name, char out[13]) {
  size_t n = strnlen(header_name, 12);
  memcpy(out, header_name, n);
  out[n] = '\0';
  if (n > 0 && out[n - 1] == '.') out[n - 1] = '\0';
}

// Each step moves on by at least the 41 header bytes, so the loop ends even when stored sizes are
// 0. A record at 0 with 100 stored bytes puts its data at 41 and the next record at 141. On a bad
// header or unknown technique the offset stays at that record, and scan_members takes a stop
// offset below the length as a sign of damage.
uint32_t walk_library(int handle, const char* context, member_visitor visit, void* visit_context,
                      uint32_t* stop_offset) {
  uint32_t length = 0;
  // A failed seek is treated like an empty file: the loop is skipped and 0 is returned.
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
    // When visit asks to stop, the offset still moves past the record just visited, so
    // *stop_offset names the following record, or the length after the last one.
    if (!visit(&header, data_offset, visit_context)) {
      offset = next >= length ? length : static_cast<uint32_t>(next);
      break;
    }
    offset = next >= length ? length : static_cast<uint32_t>(next);
  }
  if (stop_offset) *stop_offset = length == 0 ? 0 : offset;
  return length;
}

// The copy belongs to the caller, which releases it with s_free. The allocation has two bytes more
// than the text and its terminator need.
char* scan_copy_name(const char* text, const char* context) {
  char* copy = nullptr;
  s_calloc(&copy, static_cast<uint16_t>(strlen(text) + 3), 1, context);
  strcpy(copy, text);
  return copy;
}

// Builds the output name from the pattern's directory and the member's own name. The result is
// either a new allocation or new_name itself, so a caller must compare the two pointers before
// freeing both.
char* scan_expansion_out_name(const char* pattern_out_name, bool pattern_outabs, char* new_name) {
  if (pattern_outabs && pattern_out_name) {
    char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_DIR_SIZE];
    split_path(pattern_out_name, drive, dir, nullptr, nullptr);
    // Two characters for the drive and colon, one for the terminator. Nothing is put between dir
    // and the name, so dir has to bring its own separator.
    size_t n = 2 + strlen(dir) + strlen(new_name) + 1;
    char* out = nullptr;
    s_calloc(&out, static_cast<uint16_t>(n), 1, "s_open 6");
    snprintf(out, n, "%c:%s%s", drive[0], dir, new_name);
    return out;
  }
  if (pattern_out_name) {
    char dir[SPLIT_DIR_SIZE];
    split_path(pattern_out_name, nullptr, dir, nullptr, nullptr);
    // A relative output name drops the first character of dir. A dir of exactly one character has
    // nothing left after that and falls through to the plain copy at the end.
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
  char path[IN_PATH_MAX];
  join_path(path, sizeof path, in_drive, nullptr, lib_name);
  fatal_error("File expected but not found in library\nFile: %s\nLibrary : %s", member, path);
}

void scan_library_damaged(char in_drive, const char* lib_name) {
  char path[IN_PATH_MAX];
  join_path(path, sizeof path, in_drive, nullptr, lib_name);
  fatal_error("Corrupted library file header\nLibrary : %s", path);
}

// The copy is shallow: name, out_name and next still point at the pattern's data. Callers replace
// all three before the entry is used or freed, otherwise the pattern's own strings would be
// released with it.
void* scan_new_entry(const void* pattern, unsigned size) {
  void* entry = nullptr;
  s_calloc(&entry, static_cast<uint16_t>(size), 1, "s_openin");
  memcpy(entry, pattern, size);
  return entry;
}

// ---- opening the inputs of the installation ---------------------------------

namespace {

char in_path[IN_PATH_MAX];
// Set by s_open_in and passed on when immediate mode copies or decompresses; null until the first
// call.
disk_rec* last_open_disk = nullptr;

// Falls back to drive A when the variable is absent or its byte is zero.
char in_drive_of(run_state* rs) {
  return static_cast<char>(rs->in_drive_var && rs->in_drive_var->byte_value ? rs->in_drive_var->byte_value
                                                                            : 'A');
}

// A wildcard expansion made in immediate mode, installed and released at once.
void install_expansion_now(run_state* rs, file_rec* pattern, const member_header* h,
                           const char* plain, uint32_t data_offset, int handle) {
  file_rec* x = static_cast<file_rec*>(scan_new_entry(pattern, sizeof(file_rec)));
  scan_set_from_header(x, h, data_offset);
  x->flags = static_cast<uint8_t>((x->flags & ~FILE_KIND_MASK) | KIND_MEMBER | FILE_VERIFY);
  x->flags2 &= static_cast<uint8_t>(~FILE_WILDCARD);
  x->name = scan_copy_name(plain, "s_openin 4");
  x->out_name = scan_expansion_out_name(pattern->out_name, (pattern->flags & FILE_OUTABS) != 0, x->name);
  // Detaches the temporary entry from the pattern's list, whose link came along with the byte
  // copy.
  x->next = nullptr;
  if ((x->flags & FILE_COMPRESSED) && x->fragment != 0)
    fatal_error("Internal error: Split files in @Immediate mode");
  s_seek(handle, static_cast<int32_t>(data_offset), 0, x->name);
  if (x->flags & FILE_COMPRESSED) {
    flush_pending(rs);
    display_copy_progress(rs, "Decompressing: %s", x->name);
    decompress_member(rs, last_open_disk, x, handle);
  } else {
    set_input_handle(handle);
    copy_file(rs, last_open_disk, x);
  }
  // Has to be checked while x->name is still valid: when scan_expansion_out_name handed back the
  // name itself, the one free below covers both.
  if (x->out_name && x->out_name != x->name) s_free(&x->out_name);
  s_free(&x->name);
  s_free(&x);
}

// Immediate mode: one member looked up from the handle's position on (a
// compressed loose file's entry takes the record whatever its name). A
// member that is not there ends the run as in the installation pass.
file_rec* scan_now(run_state* rs, file_rec* m, int handle, const char* lib_name) {
  work_on(m);
  // Offset 0 from the current position only asks where the handle is. The next call moves it to
  // the end to learn the length, so the start must be taken first.
  uint32_t start = s_seek(handle, 0, 1, lib_name);
  uint32_t length = s_seek(handle, 0, 2, lib_name);
  if (length == 0) scan_empty_library(lib_name);
  // A handle left at the end by the previous lookup wraps to the first record.
  if (start >= length) start = 0;
  bool wildcard = (m->flags2 & FILE_WILDCARD) != 0;
  bool loose = file_kind(m) == KIND_LOOSE;
  bool found = false;
  bool damaged = false;
  uint32_t offset = start;
  // Goes round the library once. With records at 0, 141 and 300 and a start of 141, the order is
  // 141, 300, 0, and the return to 141 ends it. This depends on the start being a record boundary.
  // A wildcard never sets found, so it makes the full circle.
  for (;;) {
    s_seek(handle, static_cast<int32_t>(offset), 0, lib_name);
    member_header h{};
    // The result can be ignored because h was zeroed: a failed read leaves technique at 0, which
    // the next test rejects as damage.
    read_member_header(handle, &h, "s_openin");
    if (!member_technique_known(h.technique)) {
      damaged = true;
      break;
    }
    if (!member_name_safe(h.name)) scan_library_damaged(in_drive_of(rs), lib_name);
    char plain[13];
    member_plain_name(h.name, plain);
    uint32_t data_offset = offset + MEMBER_HEADER_SIZE;
    if (wildcard) {
      if (member_name_matches(m->name, plain))
        install_expansion_now(rs, m, &h, plain, data_offset, handle);
    } else if (loose || strcmp(m->name, plain) == 0) {
      scan_set_from_header(m, &h, data_offset);
      // An output name given by the description is kept; only a missing one is taken from the
      // header.
      if (!m->out_name) m->out_name = scan_copy_name(plain, "s_open_in 3");
      found = true;
    }
    uint64_t next = uint64_t(data_offset) + h.stored_size;
    offset = next >= length ? 0 : static_cast<uint32_t>(next);
    if (found || offset == start) break;
  }
  if (wildcard && damaged) scan_library_damaged(in_drive_of(rs), lib_name);
  if (!wildcard && !found) scan_member_missing(m->name, in_drive_of(rs), lib_name);
  if (!wildcard) {
    // A compressed loose file's one record, found whatever its name, is
    // read from here on like the member of a library.
    if (loose) m->flags = static_cast<uint8_t>((m->flags & ~FILE_KIND_MASK) | KIND_MEMBER);
    s_seek(handle, static_cast<int32_t>(m->data_offset), 0, lib_name);
    if (m->flags & FILE_COMPRESSED) {
      flush_pending(rs);
      display_copy_progress(rs, "Decompressing: %s", m->name);
      decompress_member(rs, last_open_disk, m, handle);
    } else {
      set_input_handle(handle);
      copy_file(rs, last_open_disk, m);
    }
    // A split member went on in the next disk's library: that handle is
    // positioned already, this one is closed.
    if (decode_joined()) return m;
  }
  // The next scan starts right after this record's data, whatever the copy
  // or the decoder left the position at.
  if (found) s_seek(handle, static_cast<int32_t>(m->data_offset + m->stored_size), 0, lib_name);
  return m;
}

}  // namespace

// Points at the shared buffer, so the text changes with the next s_open_in.
const char* last_input_path() { return in_path; }

file_rec* scan_library(run_state* rs, file_rec* head, int handle, const char* lib_name,
                       const char* /*full_path*/) {
  if (install_now_active()) return scan_now(rs, head, handle, lib_name);
  return scan_members<file_rec>(head, handle, lib_name, in_drive_of(rs));
}

int s_open_in(run_state* rs, disk_rec* disk, file_rec* f, int handle) {
  join_path(in_path, sizeof in_path, in_drive_of(rs), nullptr, f->name ? f->name : "");
  last_open_disk = disk;
  work_on(disk);
  new_in_disk(rs, disk);
  work_on(f);
  // Read once and kept, because the immediate-mode scan can turn a loose entry into a member entry
  // while the tests below still need the original kind.
  uint8_t kind = file_kind(f);
  if (kind != KIND_MEMBER) {
    // Coming back from retry_or_abort means another attempt, so the loop is left only with a valid
    // handle.
    for (;;) {
      handle = open_flags(in_path, OPEN_READ | OPEN_BINARY, 0);
      if (handle >= 0) break;
      uint16_t advice = 0;
      const char* problem = dosprob(&advice);
      if (problem) wputs(retry_win, "%s", problem);
      wputs(retry_win, "Unable to open input file: %s", in_path);
      retry_or_abort(retry_win);
    }
  }
  if (kind == KIND_LOOSE && !(f->flags & FILE_COMPRESSED)) {
    for (;;) {
      f->date_time = get_file_time(handle);
      if (f->date_time != 0) break;
      uint16_t advice = 0;
      const char* problem = dosprob(&advice);
      if (problem) wputs(retry_win, "%s", problem);
      wputs(retry_win, "WARNING: Unable to read file date/time information: %s", in_path);
      retry_or_abort(retry_win);
    }
    // Seeking to the end yields the length; the second seek below returns to the start for
    // reading. The file is stored as it is, so both sizes are equal and its data begins at 0.
    uint32_t length = s_seek(handle, 0, 2, in_path);
    f->orig_size = length;
    f->stored_size = length;
    s_seek(handle, 0, 0, in_path);
    f->data_offset = 0;
    return handle;
  }
  if (kind == KIND_LIBRARY) {
    // In immediate mode the library is only opened; its members are looked up by scan_now.
    if (install_now_active()) return handle;
    if (!f->members) {
      wputs(console_win, "Skipping Lib: %s\n", f->name);
      s_close(handle, in_path);
      return -1;
    }
    file_rec* old_head = f->members;
    file_rec* new_head = scan_library(rs, old_head, handle, f->name, in_path);
    // A wildcard at the head of the list is replaced by its expansions, which changes the head.
    // Other entries on the disk that share the old list must be pointed at the new head, or they
    // would keep the dropped pattern entry.
    if (new_head != old_head) {
      f->members = new_head;
      for (file_rec* e = disk ? disk->files : nullptr; e; e = e->next)
        if (e->members == old_head) e->members = new_head;
    }
    return handle;
  }
  if (kind == KIND_LOOSE) {  // compressed loose file: one record
    s_seek(handle, 0, 0, in_path);
    scan_library(rs, f, handle, f->name, in_path);
    // The scan leaves the handle elsewhere, so it is put back at the stored data that the header
    // gave.
    s_seek(handle, static_cast<int32_t>(f->data_offset), 0, in_path);
    return handle;
  }
  if (kind == KIND_MEMBER) {
    s_seek(handle, static_cast<int32_t>(f->data_offset), 0, in_path);
    return handle;
  }
  // Reached only when the kind bits hold none of the three kinds handled above.
  fatal_error("Diagnostic error: s_open_in, error 1");
}
