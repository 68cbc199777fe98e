// Building distribution libraries from host files: what the pack and layout
// commands share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file to pack and the member name it gets (a DOS 8.3 name, upper case).
struct pack_source {
  std::string path;
  std::string name;
};

enum class pack_mode {
  automatic,  // compressed unless that does not make the member smaller
  store,      // every member stored
  compress,   // every member compressed
};

// One record as it was written.
struct pack_record {
  std::string name;
  uint16_t technique;
  uint16_t fragment;  // 0: the whole member
  bool last;          // the record ends its member
  uint32_t stored_size;
  uint32_t orig_size;
};

struct pack_library {
  std::string path;
  uint64_t size;
  std::vector<pack_record> records;
};

// Packs the sources, in order, into libraries 0, 1, 2 ... at path_of(index),
// each at most limit_of(index) bytes (0: no limit). A compressed member that
// does not fit continues as the first record of the next library; a stored
// member starts a new one; a member too large for any library is compressed
// so that it can continue. Nothing is written unless every library is whole
// (existing files are replaced only then). False after each failure has been
// reported on standard error, naming the path and the cause.
bool pack_libraries(const std::vector<pack_source>& sources, pack_mode mode,
                    const std::function<uint64_t(size_t)>& limit_of,
                    const std::function<std::string(size_t)>& path_of,
                    std::vector<pack_library>* written);

// LIB for the first library, then LIB's base name ending in 2, 3 ... (cut
// short where the number would make it longer than eight characters).
std::string pack_library_name(const std::string& lib, size_t index);

// DOS packed date (high word) and time of a host time, in local time as DOS
// keeps it; times outside 1980-2107 are clamped to the ends of that range.
uint32_t pack_dos_date_time(int64_t when);
