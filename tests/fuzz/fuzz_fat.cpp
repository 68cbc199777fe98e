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

// Reads every entry down to a small depth; returns the files found.
void walk(volume& v, const std::string& dir, int depth, std::vector<std::string>* files, unsigned* budget) {
  std::vector<vol_entry> list;
  if (v.list(dir, &list) != DOS_OK) return;
  for (const vol_entry& e : list) {
    if (*budget == 0) return;
    --*budget;
    std::string path = dir.empty() ? e.name : dir + "\\" + e.name;
    vol_stat st;
    v.stat(path, &st);
    if (e.st.attr & DOS_A_DIR) {
      if (depth < 3) walk(v, path, depth + 1, files, budget);
      continue;
    }
    files->push_back(path);
    std::unique_ptr<vol_file> f;
    if (v.open(path, DOS_O_READ, &f) != DOS_OK) continue;
    char buf[4096];
    uint32_t got = 0;
    for (int i = 0; i < 16 && f->read(buf, sizeof buf, &got) == DOS_OK && got; ++i) {
    }
    if (f->size() != e.st.size) __builtin_trap();
    f->close();
  }
}

void read_all(volume& v, std::vector<std::string>* files) {
  unsigned budget = 300;
  walk(v, "", 0, files, &budget);
  std::string label;
  v.label(&label);
  uint64_t total = 0, free_bytes = 0;
  if (v.space(&total, &free_bytes) == DOS_OK && free_bytes > total) __builtin_trap();
}

void write(volume& v, const std::string& path, size_t n, unsigned flags = 0) {
  std::unique_ptr<vol_file> f;
  if (v.create(path, 0, flags, &f) != DOS_OK) return;
  std::string data(n, 'x');
  uint32_t written = 0;
  f->write(data.data(), static_cast<uint32_t>(n), &written);
  if (written > n) __builtin_trap();
  f->seek(n / 2);
  f->truncate();
  f->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> img = image_of(data, size);
  if (img.empty()) return 0;
  const size_t image_size = img.size();
  std::vector<std::string> files;
  {
    auto v = volume_fat_open_memory(&img, false);
    read_all(*v, &files);
    write(*v, "NEW.TXT", 3000);
    v->mkdir("NEWDIR");
    write(*v, "NEWDIR\\IN.TXT", 700);
    if (!files.empty()) {
      write(*v, files[0], 1500, VOL_CREATE_STAGED);
      v->commit(files[0], "BACKUP.BAK");
      v->rename(files.back(), "RENAMED.TXT");
      v->set_attr("RENAMED.TXT", DOS_A_HIDDEN);
    }
    if (files.size() > 1) v->remove(files[1]);
    write(*v, "DROPPED.TXT", 9000, VOL_CREATE_STAGED);
    v->rmdir("NEWDIR");
    v->end_run(true);
  }
  if (img.size() != image_size) __builtin_trap();
  // What was written back reads again.
  auto v = volume_fat_open_memory(&img, true);
  files.clear();
  read_all(*v, &files);
  return 0;
}
