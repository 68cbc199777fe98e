// Fuzz target: the decoder on arbitrary stored data. The first four bytes
// give the original size (capped), the fifth the number of fragments the
// rest is split into; decoding must end with success or one report, and
// never read past the stored bytes.
#include <cstdint>
#include <vector>

#include "codec/memory_io.h"
#include "codec/press.h"

namespace {

std::vector<std::vector<uint8_t>> fragments;
size_t next;

int more(int* handle, uint32_t* stored, uint32_t* orig, int* last) {
  if (next >= fragments.size()) return 1;
  const auto& f = fragments[next++];
  *handle = memio::add(f);
  *stored = static_cast<uint32_t>(f.size());
  if (orig) *orig = 0;
  *last = next == fragments.size();
  if (*last) set_stream_limit(*stored);
  return 0;
}

uint16_t discard(const uint8_t*, uint16_t count) { return count; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = press(PRESS_INIT | PRESS_DECODE, 0, -1, -1, nullptr, nullptr,
                            memio::collect, memio::collect, 0, 0, nullptr, nullptr, 0) == 0;
  if (!ready || size < 5) return 0;
  uint32_t orig = (uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16) % (1u << 20);
  unsigned parts = 1 + data[4] % 3;
  std::vector<uint8_t> stream(data + 5, data + size);
  memio::scope io;
  memio::reports().clear();
  fragments.clear();
  size_t at = 0;
  for (unsigned i = 0; i < parts; ++i) {
    size_t end = i + 1 == parts ? stream.size() : at + (stream.size() - at) / (parts - i);
    fragments.emplace_back(stream.begin() + at, stream.begin() + end);
    at = end;
  }
  next = 1;
  int first = memio::add(fragments[0]);
  int rc = press(PRESS_DECODE, 0, first, -1, parts > 1 ? more : nullptr, discard, memio::collect,
                 memio::collect, static_cast<uint32_t>(fragments[0].size()), orig, nullptr,
                 nullptr, parts == 1);
  if (rc == 0 && !memio::reports().empty()) __builtin_trap();
  if (rc != 0 && memio::reports().size() != 1) __builtin_trap();
  for (size_t i = 0; i < memio::files().size(); ++i)
    if (memio::files()[i].max_read_end > memio::files()[i].data.size()) __builtin_trap();
  return 0;
}
