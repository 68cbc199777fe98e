// Distribution libraries: a plain concatenation of records, each a 41-byte
// member header followed by the member's stored bytes.
//
// Header layout (little-endian except the header CRC):
//   0  "RR"            2  record type (1)     3  header length (41)
//   4  DOS time, date  8  stored size         12 original size
//   16 stored CRC      18 original CRC        20 fragment (0 whole, 1, 2 ...)
//   22 fragment flags (bit 0: last piece)     24 technique (1, 9 stored; 11 -lh5-)
//   26 name, 13 bytes NUL-terminated          39 CRC of bytes 2-38, high byte first
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/runtime.h"

enum : uint16_t {
  MEMBER_HEADER_SIZE = 41,
  MEMBER_RECORD_TYPE = 1,
  MEMBER_LAST_FRAGMENT = 0x0001,  // fragment flags
  TECH_STORED = 1,
  TECH_STORED_9 = 9,
  TECH_LH5 = 11,
};

// The unpacked header.
struct member_header {
  uint8_t record_type;
  uint8_t header_length;
  uint32_t date_time;  // DOS date in the high word, time in the low word
  uint32_t stored_size;
  uint32_t orig_size;
  uint16_t crc_stored;
  uint16_t crc_orig;
  uint16_t fragment;
  uint16_t fragment_flags;
  uint16_t technique;
  char name[13];
};

// Reads and checks one header at the handle's position. Returns 0 for a
// valid header, 1 otherwise; a damaged header is described on standard
// output, followed by "Operation aborted." and the context name. The caller
// zeroes *header beforehand.
int read_member_header(int handle, member_header* header, const char* context);

// Packs a header into its 41 bytes, with signature, length and header CRC.
void pack_member_header(const member_header* header, uint8_t out[MEMBER_HEADER_SIZE]);

// True for the techniques a library may hold (1, 9 and 11).
bool member_technique_known(uint16_t technique);

// Member-name wildcard match: both names are taken as up to 8 name and 3
// extension characters, without regard to case; "?" matches any one
// character, "*" fills its field with "?". Where the name's field ends the
// pattern must end too, or hold "?" to the end of the field.
bool member_name_matches(const char* pattern, const char* name);

// A header name as the scan compares it: a final dot dropped.
void member_plain_name(const char* header_name, char out[13]);
// True for a header name that is a plain file name: no drive or directory
// part, no control character, not "." or "..". The installer's scans refuse
// a library with any other name as damaged: the name would become an output
// path outside the installation directory.
bool member_name_safe(const char* header_name);

// Walks a library's records from offset 0 to the end of the file or to the
// first record that is not valid. visit is called for each record with the
// header and the offset of its stored data (the handle's position may be
// moved by visit; the walk seeks to each record itself); it returns false to
// stop. Returns the library length; *stop_offset receives the offset where
// the walk stopped (the length when every record was read).
using member_visitor = bool (*)(const member_header* header, uint32_t data_offset, void* context);
uint32_t walk_library(int handle, const char* context, member_visitor visit, void* visit_context,
                      uint32_t* stop_offset);

// ---- scanning a library for the entries of a member list --------------------------
//
// The scan fills the entries of a member list from the library's headers and
// expands wildcard members into one entry per matching member, in library
// order. It works on the installation description's entry record, given as
// the template argument: a plain record with the fields name, date_time,
// orig_size, stored_size, data_offset, crc_orig, crc_stored, out_name,
// technique, flags, flags2, fragment and next.

// Bits of the entry record's flags and flags2 that the scan reads and sets.
namespace scan_bits {
constexpr uint8_t COMPRESSED = 0x02;  // flags
constexpr uint8_t VERIFY = 0x04;
constexpr uint8_t KIND_MASK = 0x30;
constexpr uint8_t KIND_LOOSE = 0x00;
constexpr uint8_t KIND_MEMBER = 0x20;
constexpr uint8_t OUTABS = 0x40;
constexpr uint8_t WILDCARD = 0x02;       // flags2
constexpr uint8_t LAST_FRAGMENT = 0x04;  // flags2
}  // namespace scan_bits

// Untyped core of the scan (library.cpp): allocation, names and messages.
char* scan_copy_name(const char* text, const char* context);
// The out_name of an entry expanded from a wildcard pattern entry.
char* scan_expansion_out_name(const char* pattern_out_name, bool pattern_outabs,
                              char* new_name);
[[noreturn]] void scan_empty_library(const char* lib_name);
[[noreturn]] void scan_member_missing(const char* member, char in_drive, const char* lib_name);
// Ends the run with the damaged-library message: for a record whose name is
// not a plain file name, and for a wildcard scan that met a damaged record
// (it cannot tell which members it missed, so it installs none silently).
[[noreturn]] void scan_library_damaged(char in_drive, const char* lib_name);
void* scan_new_entry(const void* pattern, unsigned size);

template <class Rec>
struct scan_state {
  Rec* head = nullptr;
  const char* lib_name = nullptr;
  char in_drive = 0;
  // For a list of plain members only (no wildcard, no loose entry): the
  // entries by name, each name's in list order, so that a record finds its
  // entries without comparing its name with every entry.
  bool indexed = false;
  std::unordered_map<std::string_view, std::vector<Rec*>> by_name;
};

template <class Rec>
void scan_set_from_header(Rec* e, const member_header* h, uint32_t data_offset) {
  e->date_time = h->date_time;
  e->stored_size = h->stored_size;
  e->orig_size = h->orig_size;
  e->crc_orig = h->crc_orig;
  e->crc_stored = h->crc_stored;
  e->technique = static_cast<uint8_t>(h->technique);
  e->fragment = h->fragment;
  if (h->fragment_flags & MEMBER_LAST_FRAGMENT)
    e->flags2 |= scan_bits::LAST_FRAGMENT;
  else
    e->flags2 &= static_cast<uint8_t>(~scan_bits::LAST_FRAGMENT);
  if (e->technique == TECH_LH5) e->flags |= scan_bits::COMPRESSED;
  e->data_offset = data_offset;
}

template <class Rec>
bool scan_visit(const member_header* h, uint32_t data_offset, void* context) {
  auto* s = static_cast<scan_state<Rec>*>(context);
  if (!member_name_safe(h->name)) scan_library_damaged(s->in_drive, s->lib_name);
  char plain[13];
  member_plain_name(h->name, plain);
  if (s->indexed) {
    auto it = s->by_name.find(std::string_view(plain));
    if (it == s->by_name.end()) return true;
    for (Rec* e : it->second) {
      scan_set_from_header(e, h, data_offset);
      if (!e->out_name) e->out_name = scan_copy_name(plain, "s_open_in 3");
    }
    return true;
  }
  Rec* prev = nullptr;
  for (Rec* e = s->head; e; prev = e, e = e->next) {
    if (e->flags2 & scan_bits::WILDCARD) {
      if (!member_name_matches(e->name, plain)) continue;
      // A new entry for the matching member, just before its pattern, so
      // that expansions keep the library's order.
      Rec* x = static_cast<Rec*>(scan_new_entry(e, sizeof(Rec)));
      scan_set_from_header(x, h, data_offset);
      x->flags = static_cast<uint8_t>((x->flags & ~scan_bits::KIND_MASK) | scan_bits::KIND_MEMBER |
                                      scan_bits::VERIFY);
      x->flags2 &= static_cast<uint8_t>(~scan_bits::WILDCARD);
      x->name = scan_copy_name(plain, "s_openin 4");
      x->out_name = scan_expansion_out_name(e->out_name, (e->flags & scan_bits::OUTABS) != 0,
                                            x->name);
      x->next = e;
      if (prev)
        prev->next = x;
      else
        s->head = x;
      prev = x;
      continue;
    }
    bool loose = (e->flags & scan_bits::KIND_MASK) == scan_bits::KIND_LOOSE;
    if (loose || !strcmp(e->name, plain)) {
      scan_set_from_header(e, h, data_offset);
      if (!e->out_name) e->out_name = scan_copy_name(plain, "s_open_in 3");
    }
    // A compressed loose file is scanned alone: the entries after it on the
    // disk's list are other files, not members of its one record.
    if (loose) break;
  }
  return true;
}

// Scans the library open on handle from offset 0 and returns the new head of
// the member list (or of the single compressed loose file entry). Wildcard
// entries are replaced by their expansions; a listed member not found ends
// the run with "File expected but not found in library".
template <class Rec>
Rec* scan_members(Rec* head, int handle, const char* lib_name, char in_drive) {
  static_assert(std::is_trivially_copyable_v<Rec>, "entries are copied byte for byte");
  scan_state<Rec> s;
  s.head = head;
  s.lib_name = lib_name;
  s.in_drive = in_drive;
  s.indexed = true;
  for (Rec* e = head; e && s.indexed; e = e->next)
    s.indexed = !(e->flags2 & scan_bits::WILDCARD) &&
                (e->flags & scan_bits::KIND_MASK) != scan_bits::KIND_LOOSE;
  if (s.indexed)
    for (Rec* e = head; e; e = e->next) s.by_name[std::string_view(e->name)].push_back(e);
  uint32_t stop = 0;
  uint32_t length = walk_library(handle, "s_openin", scan_visit<Rec>, &s, &stop);
  if (length == 0) scan_empty_library(lib_name);
  Rec* prev = nullptr;
  for (Rec* e = s.head; e;) {
    Rec* next = e->next;
    if (e->flags2 & scan_bits::WILDCARD) {
      if (stop < length) scan_library_damaged(in_drive, lib_name);
      if (prev)
        prev->next = next;
      else
        s.head = next;
    } else {
      prev = e;
    }
    e = next;
  }
  for (Rec* e = s.head; e; e = e->next) {
    if (e->data_offset == 0) {
      if constexpr (requires { e->src_line; }) rt_set_source(e->src_file, e->src_line);
      scan_member_missing(e->name, in_drive, lib_name);
    }
    if ((e->flags & scan_bits::KIND_MASK) == scan_bits::KIND_LOOSE) break;
  }
  return s.head;
}

// ---- opening the inputs of the installation --------------------------------------

struct run_state;
struct disk_rec;
struct file_rec;

// Makes sure the entry's disk is in the input drive, opens the entry's input
// (a member keeps the library handle given) and prepares it: a plain loose
// file gets its date and sizes, a library its members' headers, a compressed
// loose file its one header (the handle is left at its stored data), a
// member is positioned at its data. Returns the handle, -1 when a library
// has nothing to install.
int s_open_in(run_state* rs, disk_rec* disk, file_rec* f, int handle);

// Fills a member list (or a single compressed loose file entry) from the
// library open on handle; returns the new head. In immediate mode the one
// member given is looked up from the handle's position on (wrapping to the
// start) and installed at once, and wildcard members are installed as they
// are found.
file_rec* scan_library(run_state* rs, file_rec* head, int handle, const char* lib_name,
                       const char* full_path);

// The input path last formed by s_open_in ("<in drive>:\<name>").
const char* last_input_path();
