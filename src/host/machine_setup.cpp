// Machine set-up from the host options.
#include "host/machine_setup.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/set_media.h"
#include "platform/clock.h"
#include "platform/image_kind.h"
#include "platform/profile.h"
#include "platform/runtime.h"
#include "platform/volume.h"

namespace {

// A host file or directory that a drive or a floppy's medium is made of.
struct host_medium {
  std::string what;  // "drive C:", "drive A: disk 2"
  std::string path;
  bool writable = false;
  bool found = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool dir = false;
  std::string real;
};

bool lies_inside(const std::string& real, const std::string& real_dir) {
  if (real_dir == "/") return real != "/";
  return real.size() > real_dir.size() && real.compare(0, real_dir.size(), real_dir) == 0 &&
         real[real_dir.size()] == '/';
}

// One host file or directory is one drive's: two volumes of one image each
// write their own copy back and the last wins, and two volumes of one
// directory each change it unseen by the other. Two read-only views of one
// thing are harmless. A directory (or image) inside a writable drive's
// directory is refused when it is writable too; read-only inside, it only
// shows what the run installs there.
bool check_distinct(const host_options& options, std::string* error) {
  std::vector<host_medium> all;
  std::vector<int> disks(26, 1);
  auto add = [&](std::string what, const std::string& path, bool writable) {
    host_medium h;
    h.what = std::move(what);
    h.path = path;
    h.writable = writable;
    all.push_back(h);
  };
  for (const auto& d : options.drives) add(std::string("drive ") + d.letter + ":", d.dir, !d.read_only);
  for (const auto& m : options.media)
    add(std::string("drive ") + m.letter + ": disk " + std::to_string(++disks[(m.letter - 'A') % 26]), m.dir,
        !m.read_only);
  for (auto& h : all) {
    struct stat st;
    if (::stat(h.path.c_str(), &st) != 0) continue;
    h.found = true;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.dir = S_ISDIR(st.st_mode);
    if (char* r = realpath(h.path.c_str(), nullptr)) {
      h.real = r;
      std::free(r);
    }
  }
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = i + 1; j < all.size(); ++j) {
      const host_medium& a = all[i];
      const host_medium& b = all[j];
      if (!a.found || !b.found || (!a.writable && !b.writable)) continue;
      auto named = [](const host_medium& h) { return h.what + " (" + h.path + ")"; };
      if (a.dev == b.dev && a.ino == b.ino) {
        *error = named(a) + " and " + named(b) + " are the same host " + (a.dir ? "directory" : "file") +
                 ": one " + (a.dir ? "directory" : "image") + " cannot be two drives";
        return false;
      }
      if (!a.writable || !b.writable || a.real.empty() || b.real.empty()) continue;
      const host_medium* outer = a.dir && lies_inside(b.real, a.real) ? &a
                                 : b.dir && lies_inside(a.real, b.real) ? &b
                                                                        : nullptr;
      if (!outer) continue;
      const host_medium* inner = outer == &a ? &b : &a;
      *error = named(*inner) + " lies inside " + named(*outer) +
               " and both are writable: the two would change the same files; give one of them read-only (,ro)";
      return false;
    }
  return true;
}

// What to do with a file that is no disk image this project reads.
std::string advice(const image_kind& kind, const std::string& path, bool floppy) {
  switch (kind.cls) {
    case IMAGE_ARCHIVE:
      return "give it with --set " + path + " (its disks become the media of a floppy drive)";
    case IMAGE_OPTICAL:
      return "give the folders on it (mount it or copy them out)";
    case IMAGE_FLUX:
    case IMAGE_CONTAINER:
      return "convert it to a raw sector image (a .img file) first";
    case IMAGE_FOREIGN_FS:
      return "give a folder, or an image formatted FAT12 or FAT16 (mkfs.fat -F 16 " + path + " erases it)";
    case IMAGE_BLANK:
    case IMAGE_UNKNOWN:
      break;
  }
  if (floppy) return "give a folder or a FAT12 floppy image";
  return "make a file system on it with mkfs.fat -F 16 " + path + " (this erases it), or give a folder";
}

// Opens a drive's or medium's folder or image. A file that the image
// opener cannot read is refused here, before the run, naming what it is
// and what to do; only a floppy image without any file system goes in,
// as an unformatted diskette (an output floppy the script may format).
std::unique_ptr<volume> open_at_the_door(const std::string& option, const std::string& path, bool read_only,
                                         bool floppy, std::string* error, int part = 0) {
  std::string problem;
  std::unique_ptr<volume> vol = volume_open_path(path, read_only, error, &problem, part);
  if (!vol) {
    *error = option + ": " + *error;
    return nullptr;
  }
  if (problem.empty()) return vol;
  image_kind kind = image_kind_of_file(path);
  bool unformatted = kind.cls == IMAGE_BLANK || kind.cls == IMAGE_UNKNOWN;
  if (floppy && unformatted) {
    std::fprintf(stderr, "setload: image %s: %s; it goes in as an unformatted diskette\n", path.c_str(),
                 problem.c_str());
    return vol;
  }
  std::string what = kind.cls == IMAGE_UNKNOWN ? "no disk image this project reads (" + problem + ")" : kind.name;
  *error = option + ": " + path + " is " + what + "; " + advice(kind, path, floppy);
  return nullptr;
}

}  // namespace

bool machine_setup(const host_options& options, std::string* error) {
  if (!check_distinct(options, error)) return false;
  machine_profile profile;
  profile_default(&profile);
  if (!options.profile.empty() && !profile_load(options.profile, &profile, error)) return false;
  profile_install(profile);

  drives_reset();
  for (const auto& d : options.drives) {
    std::string option = std::string("--drive ") + d.letter + ":=" + d.dir;
    std::unique_ptr<volume> vol = open_at_the_door(option, d.dir, d.read_only, d.kind == DRIVE_FLOPPY, error, d.part);
    if (!vol || !drive_map_volume(d.letter, d.kind, std::move(vol), error)) return false;
  }
  if (!set_media_map(options, error)) return false;
  for (const auto& m : options.media) {
    std::string option = std::string("--media ") + m.letter + ":=" + m.dir;
    std::unique_ptr<volume> vol = open_at_the_door(option, m.dir, m.read_only, true, error);
    if (!vol || !drive_add_medium_volume(m.letter, std::move(vol), error)) return false;
  }

  // The program starts on the drive it was run from when that drive exists,
  // else on C:, else on the first drive there is.
  int current = -1;
  const std::string& exe = options.exe;
  if (exe.size() >= 2 && exe[1] == ':' && std::isalpha(static_cast<unsigned char>(exe[0]))) {
    int d = std::toupper(static_cast<unsigned char>(exe[0])) - 'A';
    if (drive_get_kind(static_cast<uint8_t>(d)) != DRIVE_ABSENT) current = d;
  }
  if (current < 0 && drive_get_kind(2) != DRIVE_ABSENT) current = 2;
  for (int d = 0; current < 0 && d < 26; ++d)
    if (drive_get_kind(static_cast<uint8_t>(d)) != DRIVE_ABSENT) current = d;
  drive_set_current(static_cast<uint8_t>(current < 0 ? 2 : current));

  // The clock: --clock, else SOURCE_DATE_EPOCH (seconds since 1970 in UTC,
  // taken as the machine's local time so that every host gives the same
  // dates), else the host's own time.
  int64_t at = 0;
  bool frozen = false;
  if (!options.clock.empty()) {
    if (!clock_parse(options.clock, &at, &frozen, error)) return false;
    clock_pin(at, frozen);
  } else if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    long long v = std::strtoll(epoch, &end, 10);
    // 1980-01-01 to 2107-12-31, the years DOS dates hold.
    if (*end || v < 315532800LL || v > 4354732799LL) {
      *error = std::string("SOURCE_DATE_EPOCH=") + epoch + ": not a count of seconds between 1980 and 2107";
      return false;
    }
    clock_pin(v, true);
  } else {
    clock_use_host();
  }

  rt_reset();
  if (!rt_env_init(options.env, error)) return false;
  rt_set_exec_allowed(options.allow_exec);
  return true;
}
