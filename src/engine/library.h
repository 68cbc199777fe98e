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

// Walks a library's records from offset 0 to the end of the file or to the
// first record that is not valid. visit is called for each record with the
// header and the offset of its stored data (the handle's position may be
// moved by visit; the walk seeks to each record itself); it returns false to
// stop. Returns the library length; *stop_offset receives the offset where
// the walk stopped (the length when every record was read).
using member_visitor = bool (*)(const member_header* header, uint32_t data_offset, void* context);
uint32_t walk_library(int handle, const char* context, member_visitor visit, void* visit_context,
                      uint32_t* stop_offset);
