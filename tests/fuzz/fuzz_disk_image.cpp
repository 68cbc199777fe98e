// Fuzz target: an arbitrary file opened as a disk image by its contents (raw,
// fixed or dynamic VHD, IMD, or a flux or Teledisk file refused), its volume
// read, changed and written back through the private copy that replaces the
// file, then read again. disk_seeds.py writes seeds of each kind.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/volume_exercise.h"
#include "platform/volume_fat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One private directory for the run, removed at its end; the image is
  // rewritten for each input.
  static char dir[] = "/tmp/fuzz_disk_image_XXXXXX";
  static const bool made = [] {
    if (!mkdtemp(dir)) std::abort();
    std::atexit([] {
      if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
          if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            unlink((std::string(dir) + "/" + e->d_name).c_str());
        closedir(d);
      }
      rmdir(dir);
    });
    return true;
  }();
  (void)made;
  const std::string path = std::string(dir) + "/disk";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || (size && ::write(fd, data, size) != static_cast<ssize_t>(size))) std::abort();
  ::close(fd);
  std::string error, problem;
  std::vector<std::string> files;
  {
    auto v = volume_fat_open(path, false, &error, &problem);
    if (!v) return 0;
    exercise(*v, &files);
  }
  // What was written back reads again.
  auto v = volume_fat_open(path, true, &error, &problem);
  if (!v) __builtin_trap();
  files.clear();
  read_all(*v, &files);
  return 0;
}
