// Fuzz target: an arbitrary disk image read by the FAT volume (boot sector,
// partition table, FAT chains, directories), then changed, written back into
// memory and read again.
//
// Input: the image size (4 bytes, little-endian, at most 4 MB) and then
// records of offset (4 bytes), length (2 bytes) and that many bytes, laid
// onto a zero-filled image of that size. The records keep FAT16 images of
// a few megabytes small enough to mutate; fat_seeds.py writes seeds in this
// form.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/volume_exercise.h"
#include "platform/dos.h"
#include "platform/volume_fat.h"

namespace {

constexpr uint32_t MAX_IMAGE = 4u << 20;

std::vector<uint8_t> image_of(const uint8_t* data, size_t size) {
  if (size < 4) return {};
  uint32_t n = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  n = std::max<uint32_t>(512, std::min(n, MAX_IMAGE));
  std::vector<uint8_t> img(n, 0);
  for (size_t at = 4; at + 6 <= size;) {
    uint32_t off =
        (data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24) % n;
    size_t len = data[at + 4] | data[at + 5] << 8;
    at += 6;
    len = std::min({len, size - at, static_cast<size_t>(n - off)});
    std::memcpy(img.data() + off, data + at, len);
    at += len;
  }
  return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> img = image_of(data, size);
  if (img.empty()) return 0;
  const size_t image_size = img.size();
  std::vector<std::string> files;
  {
    auto v = volume_fat_open_memory(&img, false);
    exercise(*v, &files);
  }
  if (img.size() != image_size) __builtin_trap();
  // What was written back reads again.
  auto v = volume_fat_open_memory(&img, true);
  files.clear();
  read_all(*v, &files);
  return 0;
}
