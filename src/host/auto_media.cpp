// --auto-media: the medium is found by reading each one's DISK.ID through
// the machine's DOS services, so it works for any kind of medium.
#include "host/auto_media.h"

#include <cctype>
#include <memory>
#include <set>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/machine.h"
#include "platform/volume.h"

namespace {

// The request being answered, and the media already put in for it: a
// request that comes back for the same disk gets the next fitting medium,
// never one already tried, so it cannot go round for ever.
std::string request_key;
std::set<int> tried;

}  // namespace

// Reads the medium that is in the drive at the moment, so auto_media_insert has to put a medium in
// before it asks for the label. True means only that DISK.ID could be opened; the label may still
// be empty.
bool auto_media_label(char drive, std::string* label) {
  char path[] = "?:\\DISK.ID";
  path[0] = drive;
  uint16_t handle = 0;
  if (dos_open(path, DOS_O_READ, &handle) != DOS_OK) return false;
  std::string text;
  char buf[512];
  uint16_t got = 0;
  while (text.size() < 4096 && dos_read(handle, buf, sizeof buf, &got) == DOS_OK && got > 0) text.append(buf, got);
  dos_close(handle);
  *label = disk_id_label(text);
  return true;
}

std::string disk_id_label(const std::string& whole) {
  // Text from the first 1A byte on, the DOS end-of-file mark, does not count; without one, find
  // gives npos and substr keeps everything.
  std::string text = whole.substr(0, whole.find('\x1A'));
  std::string line;
  int number = 0;
  size_t start = 0;
  while (number < 3 && start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line.clear();
    for (size_t i = start; i < end; ++i)
      if (text[i] != '\r') line.push_back(text[i]);
    start = end + 1;
    ++number;
  }
  // For "a\nb" the loop stops with number at 2 and "b" still in line; clearing it keeps a second
  // line from passing for the label.
  if (number < 3) line.clear();
  // On a line of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // line is erased.
  line.erase(line.find_last_not_of(" \t\v\f") + 1);
  return line;
}

bool medium_label(uint8_t drive, int medium, std::string* label) {
  // Medium numbers start at 1, so 0 or less never reaches drive_volume and ends as false.
  volume* vol = medium > 0 ? drive_volume(drive, medium) : nullptr;
  std::unique_ptr<vol_file> file;
  if (!vol || vol->open("DISK.ID", DOS_O_READ, &file) != 0 || !file) return false;
  std::string text;
  char buf[512];
  uint32_t got = 0;
  while (text.size() < 4096 && file->read(buf, sizeof buf, &got) == 0 && got > 0) text.append(buf, got);
  file->close();
  *label = disk_id_label(text);
  return true;
}

void auto_media_script_first(const std::string& exe) {
  if (exe.size() < 2 || exe[1] != ':') return;
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(exe[0])));
  if (letter < 'A' || letter > 'Z') return;
  uint8_t d = static_cast<uint8_t>(letter - 'A');
  int count = drive_media_count(d);
  // Acts only while the first of several media is in the drive, so a medium chosen otherwise stays
  // where it is.
  if (drive_get_kind(d) != DRIVE_FLOPPY || count < 2 || drive_inserted_medium(d) != 1) return;
  // The script's volume path: SETLOAD.DAT in the program's directory.
  std::string dir = exe.substr(2);
  // Upper case and backslashes first, so that one search finds the last separator:
  // "a:/setup/setload.exe" becomes "\SETUP\SETLOAD.EXE", then "SETUP", and the script is
  // "SETUP\SETLOAD.DAT".
  for (char& c : dir) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t slash = dir.rfind('\\');
  dir = slash == std::string::npos ? "" : dir.substr(0, slash);
  while (!dir.empty() && dir[0] == '\\') dir.erase(0, 1);
  std::string script = dir.empty() ? "SETLOAD.DAT" : dir + "\\SETLOAD.DAT";
  vol_stat st;
  // Looks into a medium's volume without inserting it, so the drive changes only once a medium
  // with the script is found.
  auto holds = [&](int m) {
    volume* vol = drive_volume(d, m);
    return vol && vol->stat(script, &st) == DOS_OK;
  };
  if (holds(1)) return;
  for (int m = 2; m <= count; ++m)
    if (holds(m)) {
      machine_insert_medium(letter, m);
      return;
    }
}

bool auto_media_insert(char drive, const char* label, bool blank) {
  uint8_t d = static_cast<uint8_t>(drive - 'A');
  if (drive < 'A' || drive > 'Z' || drive_get_kind(d) != DRIVE_FLOPPY) return false;
  // Drive, label and the blank flag together identify a request; a change in one of them starts a
  // new one with no media tried.
  std::string key = std::string(1, drive) + (label ? label : "") + (blank ? "\x01" : "");
  if (key != request_key) {
    request_key = key;
    tried.clear();
  }
  int current = drive_inserted_medium(d);
  int count = drive_media_count(d);
  for (int medium = 1; medium <= count; ++medium) {
    if (medium == current || tried.count(medium)) continue;
    // The label is read through the drive, so each candidate must be inserted before it can be
    // judged.
    machine_insert_medium(drive, medium);
    std::string found;
    bool has_id = auto_media_label(drive, &found);
    // Only a medium that fits is marked as tried. If media 2 and 3 both carry the label, the first
    // request gets 2 and its repeat gets 3.
    if ((has_id && label && found == label) || (!has_id && blank)) {
      tried.insert(medium);
      return true;
    }
  }
  // The search has swapped candidates through the drive, so the medium that was in it at the start
  // goes back.
  machine_insert_medium(drive, current);
  return false;
}

void auto_media_reset() {
  request_key.clear();
  tried.clear();
}
