// F12 and Shift+F12 of the terminal backend: medium changes of the floppy
// drives, and the status line that shows the drive and its disk.
#include "host/terminal_media.h"

#include "host/auto_media.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/machine.h"

namespace {

// Turns the two media keys into medium changes and describes the result in the status line. Both
// paths first ask media_target_drive for the drive, so a key press and the text agree on it even
// before a drive was chosen. The drive number in media_keys is the only state kept here; which
// medium is in a drive is asked anew from the drive layer.
constexpr int DRIVE_LETTERS = 26;

bool is_floppy(int drive) {
  return drive >= 0 && drive < DRIVE_LETTERS && drive_get_kind(static_cast<uint8_t>(drive)) == DRIVE_FLOPPY;
}

int floppy_count() {
  int n = 0;
  for (int d = 0; d < DRIVE_LETTERS; ++d) n += is_floppy(d);
  return n;
}

// The label of a medium as UTF-8, "" when it has no DISK.ID or no label.
// Labels are read once (the status line is drawn often); an F12 press reads
// them again, as a disk may have been written meanwhile.
std::string label_of(const media_keys& state, int drive, int medium) {
  auto key = std::make_pair(drive, medium);
  auto it = state.labels.find(key);
  if (it != state.labels.end()) return it->second;
  std::string label, text;
  if (medium_label(static_cast<uint8_t>(drive), medium, &label))
    for (char c : label) append_utf8(&text, cp437_to_unicode(static_cast<uint8_t>(c)));
  return state.labels[key] = text;
}

}  // namespace

int media_target_drive(const media_keys& state) {
  if (is_floppy(state.drive)) return state.drive;
  int first = -1;
  for (int d = 0; d < DRIVE_LETTERS; ++d) {
    if (!is_floppy(d)) continue;
    if (drive_media_count(static_cast<uint8_t>(d)) > 1) return d;
    if (first < 0) first = d;
  }
  return first;
}

bool media_key(media_keys* state, uint16_t key) {
  if (key != MEDIA_KEY_NEXT_DISK && key != MEDIA_KEY_NEXT_DRIVE) return false;
  state->labels.clear();
  int drive = media_target_drive(*state);
  if (drive < 0) return true;
  if (key == MEDIA_KEY_NEXT_DRIVE) {
    for (int step = 1; step <= DRIVE_LETTERS; ++step) {
      int d = (drive + step) % DRIVE_LETTERS;
      if (is_floppy(d)) {
        state->drive = d;
        break;
      }
    }
    return true;
  }
  uint8_t d = static_cast<uint8_t>(drive);
  int count = drive_media_count(d);
  int inserted = drive_inserted_medium(d);
  machine_insert_medium(static_cast<char>('A' + drive), inserted < count ? inserted + 1 : 0);
  return true;
}

std::string media_status(const media_keys& state) {
  int drive = media_target_drive(state);
  if (drive < 0) return "";
  uint8_t d = static_cast<uint8_t>(drive);
  int inserted = drive_inserted_medium(d);
  std::string text = "Drive ";
  text += static_cast<char>('A' + drive);
  text += ": ";
  std::string count = std::to_string(inserted) + " of " + std::to_string(drive_media_count(d));
  std::string label = inserted ? label_of(state, drive, inserted) : "";
  if (inserted == 0)
    text += "no disk";
  else if (label.empty())
    text += "disk " + count;
  else
    text += "\"" + label + "\" (" + count + ")";
  text += " \u2014 F12 changes the disk";
  if (floppy_count() > 1) text += ", Shift+F12 the drive";
  return text;
}
