// --set: the disks of a set as media, and disk requests answered from it.
#include "host/set_media.h"

#include <cstdio>
#include <map>

#include "host/auto_media.h"
#include "platform/console.h"
#include "platform/disk_set.h"
#include "platform/drives.h"

namespace {

std::map<char, std::string> set_of_drive;  // drive letter: the set's path
bool every_drive = false;                 // --auto-media
std::string last_missing;                 // the request last said to be missing

// Returns true only when a disk went in. Drives without a set are left alone unless --auto-media
// covers every drive.
bool set_insert(char drive, const char* label, bool blank) {
  bool from_set = set_of_drive.count(drive) != 0;
  if (!from_set && !every_drive) return false;
  if (auto_media_insert(drive, label, blank)) return true;
  if (from_set && label) {
    // A program may ask for the same disk again and again; only a request that differs from the
    // last one reported gives a message. Drive A and label DISK 2 make the key "ADISK 2".
    std::string key = std::string(1, drive) + label;
    if (key != last_missing) {
      last_missing = key;
      std::string message = "--set " + set_of_drive[drive] + " holds no disk labelled \"" + label + "\"";
      console_host_message(message.c_str());
    }
  }
  return false;
}

}  // namespace

bool set_media_map(const host_options& options, std::string* error) {
  set_of_drive.clear();
  last_missing.clear();
  for (const host_set_option& s : options.sets) {
    disk_set set;
    if (!disk_set_open(s.path, &set, error)) {
      *error = "--set " + *error;
      return false;
    }
    std::string duplicate = disk_set_duplicate(set);
    if (!duplicate.empty()) {
      *error = "--set " + duplicate;
      return false;
    }
    for (const std::string& note : set.notes) std::fprintf(stderr, "setload: --set %s\n", note.c_str());
    for (size_t k = 0; k < set.disks.size(); ++k) {
      set_disk& d = set.disks[k];
      // A disk with a problem is reported but still mapped, so the disks after it keep their
      // medium numbers.
      if (!d.problem.empty()) std::fprintf(stderr, "setload: --set %s: %s\n", d.source.c_str(), d.problem.c_str());
      // The first disk sets up the floppy drive and the others join it as further media, in the
      // order of the set. Each volume is moved out of the set.
      bool ok = k == 0 ? drive_map_volume(s.letter, DRIVE_FLOPPY, std::move(d.vol), error)
                       : drive_add_medium_volume(s.letter, std::move(d.vol), error);
      if (!ok) return false;
    }
    set_of_drive[s.letter] = s.path;
  }
  return true;
}

bool (*set_media_disk_handler(const host_options& options))(char drive, const char* label, bool blank) {
  // Stored before the early return, so set_insert never works with the setting of an earlier call.
  every_drive = options.auto_media;
  if (!options.auto_media && options.sets.empty()) return nullptr;
  return set_insert;
}
