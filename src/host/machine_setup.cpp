// Machine set-up from the host options.
#include "host/machine_setup.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/image_kind.h"
#include "platform/volume.h"

#include "platform/profile.h"
#include "platform/runtime.h"

namespace {

// What to do with a file that is no disk image this project reads.
std::string advice(const image_kind& kind, const std::string& path, bool floppy) {
  switch (kind.cls) {
    case IMAGE_ARCHIVE:
      return "unpack it and give the disk folders or images it holds";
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
                                         bool floppy, std::string* error) {
  std::string problem;
  std::unique_ptr<volume> vol = volume_open_path(path, read_only, error, &problem);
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
  machine_profile profile;
  profile_default(&profile);
  if (!options.profile.empty() && !profile_load(options.profile, &profile, error)) return false;
  profile_install(profile);

  drives_reset();
  for (const auto& d : options.drives) {
    std::string option = std::string("--drive ") + d.letter + ":=" + d.dir;
    std::unique_ptr<volume> vol = open_at_the_door(option, d.dir, d.read_only, d.kind == DRIVE_FLOPPY, error);
    if (!vol || !drive_map_volume(d.letter, d.kind, std::move(vol), error)) return false;
  }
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

  rt_reset();
  if (!rt_env_init(options.env, error)) return false;
  rt_set_exec_allowed(options.allow_exec);
  return true;
}
