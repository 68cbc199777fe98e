// Fuzz target: a library file read by the header reader and the record walk,
// and the names found matched against wildcard patterns.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/memory_io.h"
#include "engine/library.h"

namespace {

bool visit(const member_header* h, uint32_t data_offset, void* context) {
  auto* count = static_cast<unsigned*>(context);
  if (data_offset < MEMBER_HEADER_SIZE) __builtin_trap();
  if (strlen(h->name) > 12) __builtin_trap();
  char plain[13];
  member_plain_name(h->name, plain);
  static const char* const patterns[] = {"*.*", "*", "AB??", "A*.T?T", plain};
  for (const char* p : patterns) member_name_matches(p, plain);
  if (!member_name_matches("*.*", plain)) __builtin_trap();
  return ++*count < 100000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memio::scope io;
  int handle = memio::add(std::vector<uint8_t>(data, data + size));
  unsigned count = 0;
  uint32_t stop = 0;
  uint32_t length = walk_library(handle, "fuzz", visit, &count, &stop);
  if (length != size || stop > length) __builtin_trap();
  // The first bytes read as one header on their own.
  memio::get(handle)->pos = 0;
  member_header h{};
  read_member_header(handle, &h, "fuzz");
  return 0;
}
