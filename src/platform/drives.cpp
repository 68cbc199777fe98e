// Drives, media and their volumes; DOS path resolution to a volume; DOS
// names, dates and free space.
#include "platform/drives.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/dos.h"
#include "platform/machine_events.h"
#include "platform/profile.h"
#include "platform/runtime.h"
#include "platform/volume.h"
#include "platform/volume_fat.h"
#include "platform/volume_host.h"

namespace {

struct medium {
  std::unique_ptr<volume> vol;
};

// The media are what can be put in the drive and inserted selects one of them. The public calls
// count media from 1 and use 0 for none, so they convert to and from this index.
struct drive_rec {
  drive_kind kind = DRIVE_ABSENT;
  std::vector<medium> media;
  int inserted = -1;  // index into media, -1 for none
  std::string cwd;    // DOS form without drive or leading backslash
};

drive_rec drives[26];
// Zero-based, so 2 is C:.
uint8_t current_drive = 2;

// The dot is missing from the set because callers split name and extension first. The test for
// zero is needed because strchr also finds the string's terminator.
bool dos_char_ok(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits at either slash. One leading or one trailing separator is harmless, but a doubled one
// sets the flag: "\A\B\" gives A and B, while "A\\B" is reported as having an empty inner part.
std::vector<std::string> split_components(const std::string& s, bool* empty_inner) {
  std::vector<std::string> out;
  std::string cur;
  *empty_inner = false;
  // Runs one step past the end, so that the last component is stored by the same branch as the
  // others.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\' || s[i] == '/') {
      if (cur.empty()) {
        if (i != s.size() && i != 0) *empty_inner = true;
      } else {
        out.push_back(cur);
      }
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  return out;
}

drive_rec* drive_at(uint8_t drive) { return drive < 26 ? &drives[drive] : nullptr; }

// Null means an absent drive or one with nothing inserted. The pointer goes into the media vector,
// so it must not be kept across a change to the drive's media.
const medium* inserted_medium(uint8_t drive) {
  drive_rec* d = drive_at(drive);
  if (!d || d->kind == DRIVE_ABSENT || d->inserted < 0) return nullptr;
  return &d->media[static_cast<size_t>(d->inserted)];
}

// Accepts either case and gives 0-25. On -1 the error text has been written, so callers can simply
// return.
int letter_index(char letter, std::string* error) {
  int index = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (index < 0 || index >= 26) {
    *error = std::string("drive letter ") + letter + " is outside A-Z";
    return -1;
  }
  return index;
}

}  // namespace

// ---- set-up -----------------------------------------------------------------------

void drives_reset() {
  // Open files must go before the volumes they belong to are destroyed by the next line.
  dos_close_all();
  for (auto& d : drives) d = drive_rec{};
  current_drive = 2;
}

std::unique_ptr<volume> volume_open_path(const std::string& path, bool read_only, std::string* error,
                                         std::string* problem, int part) {
  struct stat st;
  // Only a regular file is treated as an image. Other paths, including missing ones, go to the
  // host directory opener, which has no use for a partition number.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (part) {
      *error = path + " is a directory, which has no partitions (part=" + std::to_string(part) + ")";
      return nullptr;
    }
    return volume_host_open(path, read_only, error);
  }
  // A file is a disk image. One without a file system goes in all the same,
  // as an unformatted diskette does: its drive reports a general failure.
  std::string why;
  // Two kinds of trouble are kept apart: a null volume is a failure, while a volume with a reason
  // in why is usable as a medium. That reason goes to the caller through problem, or to stderr if
  // no problem pointer was given.
  std::unique_ptr<volume> vol = volume_fat_open(path, read_only, error, &why, part);
  if (problem)
    *problem = vol ? why : "";
  else if (vol && !why.empty())
    std::fprintf(stderr, "setload: image %s: %s\n", path.c_str(), why.c_str());
  return vol;
}

bool drive_map_volume(char letter, drive_kind kind, std::unique_ptr<volume> vol, std::string* error) {
  int index = letter_index(letter, error);
  if (index < 0) return false;
  drive_rec& d = drives[index];
  // Remapping starts from an empty record, which destroys the former volumes and forgets the
  // current directory. With DRIVE_ABSENT that is all, so the call also serves to unmap a letter.
  d = drive_rec{};
  if (kind == DRIVE_ABSENT) return true;
  d.kind = kind;
  d.media.push_back(medium{std::move(vol)});
  d.inserted = 0;
  return true;
}

bool drive_map(char letter, drive_kind kind, const std::string& dir, bool read_only,
               std::string* error, int part) {
  // The letter is checked before the volume is opened, so a bad letter opens nothing.
  if (letter_index(letter, error) < 0) return false;
  if (kind == DRIVE_ABSENT) return drive_map_volume(letter, kind, nullptr, error);
  std::unique_ptr<volume> vol = volume_open_path(dir, read_only, error, nullptr, part);
  return vol && drive_map_volume(letter, kind, std::move(vol), error);
}

bool drive_add_medium_volume(char letter, std::unique_ptr<volume> vol, std::string* error) {
  int index = letter_index(letter, error);
  if (index < 0) return false;
  drive_rec& d = drives[index];
  if (d.kind != DRIVE_FLOPPY) {
    *error = std::string("drive ") + static_cast<char>('A' + index) + ": is not a floppy drive";
    return false;
  }
  // The new medium is only added to the list; machine_insert_medium must be called to put it in
  // the drive.
  d.media.push_back(medium{std::move(vol)});
  return true;
}

bool drive_add_medium(char letter, const std::string& dir, bool read_only, std::string* error) {
  int index = letter_index(letter, error);
  if (index < 0) return false;
  // Passing a null volume is deliberate: the called function refuses the drive before it looks at
  // the volume, and writes the error text.
  if (drives[index].kind != DRIVE_FLOPPY) return drive_add_medium_volume(letter, nullptr, error);
  std::unique_ptr<volume> vol = volume_open_path(dir, read_only, error);
  return vol && drive_add_medium_volume(letter, std::move(vol), error);
}

volume* drive_volume(uint8_t drive, int medium_index) {
  drive_rec* d = drive_at(drive);
  if (!d || d->kind == DRIVE_ABSENT) return nullptr;
  // Index 0 asks for the inserted medium and others count from 1, so 2 means media[1]. An empty
  // drive gives -1 here and ends as null. The drive table keeps ownership of the volume.
  int i = medium_index == 0 ? d->inserted : medium_index - 1;
  if (i < 0 || i >= static_cast<int>(d->media.size())) return nullptr;
  return d->media[static_cast<size_t>(i)].vol.get();
}

// Each volume is moved into wrap and replaced by what comes back, so wrap must return the volume
// it was given or one that takes over from it. Media are numbered from 1, as in drive_volume.
void drives_wrap(std::unique_ptr<volume> (*wrap)(uint8_t drive, int medium, std::unique_ptr<volume> vol)) {
  for (int i = 0; i < 26; ++i)
    for (size_t m = 0; m < drives[i].media.size(); ++m)
      drives[i].media[m].vol = wrap(static_cast<uint8_t>(i), static_cast<int>(m + 1), std::move(drives[i].media[m].vol));
}

void drives_flush() {
  for (auto& d : drives)
    for (auto& m : d.media)
      if (m.vol) m.vol->flush();
}

// Files still open are dropped first, so none is left when the volumes end the run. A failing
// volume does not stop the loop; the others are still ended and the result is false.
bool drives_end_run(bool keep) {
  dos_close_all();
  bool kept = true;
  for (auto& d : drives)
    for (auto& m : d.media)
      if (m.vol && m.vol->end_run(keep) != DOS_OK) kept = false;
  return kept;
}

void drive_set_current(uint8_t drive) {
  // Checks the range only, so a drive may be made current before it is mapped; dos_set_drive is
  // stricter.
  if (drive < 26) current_drive = drive;
}

// ---- queries -------------------------------------------------------------------

drive_kind drive_get_kind(uint8_t drive) {
  drive_rec* d = drive_at(drive);
  return d ? d->kind : DRIVE_ABSENT;
}

int drive_inserted_medium(uint8_t drive) {
  drive_rec* d = drive_at(drive);
  // An empty floppy drive has inserted at -1 and so gives 0, the same as a drive that is not a
  // floppy.
  return d && d->kind == DRIVE_FLOPPY ? d->inserted + 1 : 0;
}

int drive_media_count(uint8_t drive) {
  drive_rec* d = drive_at(drive);
  return d && d->kind == DRIVE_FLOPPY ? static_cast<int>(d->media.size()) : 0;
}

// This is the highest mapped letter counted from A:, not the number of mapped drives: with only A:
// and C: mapped it gives 3.
uint8_t drives_mapped_count() {
  for (int i = 25; i >= 0; --i)
    if (drives[i].kind != DRIVE_ABSENT) return static_cast<uint8_t>(i + 1);
  return 0;
}

bool machine_insert_medium(char letter, int index) {
  int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (i < 0 || i >= 26) return false;
  drive_rec& d = drives[i];
  // Index 0 is allowed and empties the drive, since inserted becomes -1. The upper limit is the
  // media count itself because the index counts from 1.
  if (d.kind != DRIVE_FLOPPY || index < 0 || index > static_cast<int>(d.media.size())) return false;
  d.inserted = index - 1;
  d.cwd.clear();  // a new disk starts at its root
  machine_event_raise({MEV_MEDIUM, "", "", "", static_cast<char>('A' + i), index});
  return true;
}

// ---- the DOS services' drive state -----------------------------------------------

uint8_t dos_get_drive() {
  rt_check_break();
  return current_drive;
}

uint8_t dos_set_drive(uint8_t drive) {
  rt_check_break();
  // An absent drive leaves the current one unchanged without an error, so a program has to ask
  // dos_get_drive whether the change took place.
  if (drive < 26 && drives[drive].kind != DRIVE_ABSENT) current_drive = drive;
  uint8_t last = machine().lastdrive;
  // A configured last drive wins. Otherwise at least 5 is reported: A: and C: alone give 5, while
  // a mapped H: gives 8.
  return last ? last : std::max<uint8_t>(5, drives_mapped_count());
}

uint16_t dos_getcwd(uint8_t drive, char* buf) {
  rt_check_break();
  uint8_t d = drive == 0 ? current_drive : static_cast<uint8_t>(drive - 1);
  if (d >= 26 || drives[d].kind == DRIVE_ABSENT) return DOS_E_INVALID_DRIVE;
  // At most 63 characters and the terminating zero are written, so buf needs 64 bytes. The root
  // gives an empty string.
  std::string cwd = drives[d].cwd.substr(0, 63);
  std::memcpy(buf, cwd.c_str(), cwd.size() + 1);
  return DOS_OK;
}

// The current directory of a drive, kept by dos_chdir.
void drive_set_cwd(uint8_t drive, const std::string& dos_dir) {
  if (drive < 26) drives[drive].cwd = dos_dir;
}
// The reference is to the live entry, so a later change of directory shows through it. An
// out-of-range drive falls back to the entry of A:.
const std::string& drive_cwd(uint8_t drive) { return drives[drive < 26 ? drive : 0].cwd; }

// ---- names -------------------------------------------------------------------------

std::string dos_name_of_host(const std::string& host_name) {
  if (host_name.empty() || host_name == "." || host_name == "..") return "";
  size_t dot = host_name.find('.');
  std::string name = host_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : host_name.substr(dot + 1);
  if (name.empty() || name.size() > 8 || ext.size() > 3) return "";
  if (dot != std::string::npos && ext.empty()) return "";
  for (char c : name + ext)
    if (!dos_char_ok(static_cast<unsigned char>(c))) return "";
  return upper(ext.empty() ? name : name + "." + ext);
}

// Unlike dos_name_of_host, this cuts what a program typed down to size: "longfilename.text"
// becomes "LONGFILE.TEX", and "a." becomes "A". An empty result means the component is not valid.
std::string dos_normalize_component(const std::string& component, bool wildcards) {
  size_t dot = component.find('.');
  std::string name = component.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : component.substr(dot + 1);
  if (name.empty() || ext.find('.') != std::string::npos) return "";
  for (char c : name + ext) {
    auto u = static_cast<unsigned char>(c);
    // The whole component is tested before it is cut, so a bad character beyond the eighth still
    // makes the name invalid.
    if (!dos_char_ok(u) && !(wildcards && (c == '?' || c == '*'))) return "";
  }
  name = upper(name.substr(0, 8));
  ext = upper(ext.substr(0, 3));
  return ext.empty() ? name : name + "." + ext;
}

// The 11-character directory-entry form of a name or pattern: name and
// extension padded with blanks, '*' filling the rest of its field with '?'.
static std::string fcb_form(const std::string& s) {
  std::string name = s, ext;
  // The dot entries would split into empty parts, so they are kept whole in the name field.
  if (s != "." && s != "..") {
    size_t dot = s.find('.');
    name = s.substr(0, dot);
    ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  }
  auto field = [](const std::string& part, size_t width) {
    std::string out;
    for (char c : part) {
      if (out.size() == width) break;
      // What follows the star in its field is ignored, so "A*B.C" and "A*.C" give the same form.
      if (c == '*') {
        out.append(width - out.size(), '?');
        break;
      }
      out += c;
    }
    out.append(width - out.size(), ' ');
    return out;
  };
  return field(name, 8) + field(ext, 3);
}

bool dos_wild_match(const std::string& pattern, const std::string& name) {
  // Comparing padded fields gives the DOS rules: "*.*" becomes eleven '?' and matches everything,
  // "*" leaves the extension blank and so matches only names without one, and "A?" also matches
  // "A". The comparison is case-sensitive, so both names must already be in the same case.
  std::string p = fcb_form(pattern), n = fcb_form(name);
  for (size_t i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

// ---- resolution -------------------------------------------------------------------

uint16_t dos_critical(uint16_t crit_code, uint8_t drive, bool writing) {
  // AH: fail, retry and ignore allowed, the data area, bit 0 for a write; AL: the drive.
  uint16_t ah = 0x38 | 0x06 | (writing ? 0x01 : 0x00);
  // AH is 3Eh for a read and 3Fh for a write, so a failed write on C: (2) passes 3F02h. When the
  // handler returns, the caller gets "fail" whatever it chose.
  rt_dispatch_harderr(crit_code, static_cast<uint16_t>(ah << 8 | (drive & 0x0F)));
  return DOS_E_FAIL_24;
}

// DOS_OK does not mean that the name exists: callers must look at out->exists. out->vol is set
// only once drive, medium and components have been accepted, so it must not be used after an
// error.
uint16_t dos_resolve(const char* path, unsigned flags, dos_resolved* out) {
  *out = dos_resolved{};
  if (!path || !*path) return DOS_E_FILE_NOT_FOUND;
  std::string p = path;
  uint8_t drive = current_drive;
  if (p.size() >= 2 && p[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(p[0]))) return DOS_E_PATH_NOT_FOUND;
    // A letter gives 0-25, which keeps the table access below in range. "C:" alone leaves an empty
    // path, which then means that drive's current directory.
    drive = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(p[0])) - 'A');
    p = p.substr(2);
  }
  if (drives[drive].kind == DRIVE_ABSENT) return DOS_E_PATH_NOT_FOUND;
  const medium* m = inserted_medium(drive);
  // An empty drive raises the critical error before the rest of the path is examined.
  if (!m) return dos_critical(CRIT_NOT_READY, drive, false);
  out->drive = drive;
  out->read_only_medium = m->vol->read_only();

  bool absolute = !p.empty() && (p[0] == '\\' || p[0] == '/');
  bool empty_inner = false;
  std::vector<std::string> parts;
  // Both calls write empty_inner, and the second one decides. That is enough, because the stored
  // directory is already in normal form.
  if (!absolute) parts = split_components(drives[drive].cwd, &empty_inner);
  std::vector<std::string> rel = split_components(p, &empty_inner);
  if (empty_inner) return DOS_E_PATH_NOT_FOUND;

  // Normalise: '.' stays, '..' climbs but never above the root.
  std::vector<std::string> comps;
  for (const auto& c : parts) comps.push_back(c);
  for (size_t i = 0; i < rel.size(); ++i) {
    const std::string& c = rel[i];
    bool last = i + 1 == rel.size();
    if (c == ".") continue;
    if (c == "..") {
      // With "GAMES\DATA" current, "..\X.TXT" drops DATA and gives "GAMES\X.TXT". At the root
      // there is nothing to drop and the step is ignored.
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    // Wildcards are accepted only in the last component and only on request, so "A*\B.TXT" is a
    // bad path even for a search.
    std::string n = dos_normalize_component(c, last && (flags & RESOLVE_WILDCARDS));
    if (n.empty()) return last ? DOS_E_FILE_NOT_FOUND : DOS_E_PATH_NOT_FOUND;
    comps.push_back(n);
  }

  out->vol = m->vol.get();
  // The root is reported as an existing directory with empty name and path. Callers recognise it
  // by the empty name, and it needs no lookup on the volume.
  if (comps.empty()) {
    out->exists = out->is_dir = true;
    out->attr = DOS_A_DIR;
    return DOS_OK;
  }
  std::string dir;
  for (size_t i = 0; i + 1 < comps.size(); ++i) dir += (i ? "\\" : "") + comps[i];
  out->dos_dir = dir;
  out->name = comps.back();
  out->path = dir.empty() ? out->name : dir + "\\" + out->name;
  // One lookup tells both: a missing name is "file not found" only when
  // every directory on the way exists.
  bool pattern = out->name.find_first_of("?*") != std::string::npos;
  // The root is there without asking, so a pattern in it needs no lookup. For a pattern exists
  // stays false, as no single entry is meant.
  if (pattern && dir.empty()) return DOS_OK;
  vol_stat st;
  uint16_t e = out->vol->stat(pattern ? dir : out->path, &st);
  if (pattern) {
    // For a pattern the lookup was made on its directory, so a file in that place is as wrong as a
    // missing name: both give "path not found".
    if (e == DOS_OK && (st.attr & DOS_A_DIR)) return DOS_OK;
    return e == DOS_OK || e == DOS_E_FILE_NOT_FOUND || e == DOS_E_PATH_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND}
                                                                                 : dos_volume_error(e, drive, false);
  }
  if (e == DOS_OK) {
    out->exists = true;
    out->is_dir = (st.attr & DOS_A_DIR) != 0;
    out->attr = st.attr;
  } else if (e == DOS_E_PATH_NOT_FOUND) {
    return DOS_E_PATH_NOT_FOUND;
  } else if (e != DOS_E_FILE_NOT_FOUND) {
    return dos_volume_error(e, drive, false);
  }
  return DOS_OK;
}

// Turns the three device errors into critical errors, which call the handler and come back as
// "fail". Other codes, DOS_OK included, pass unchanged. Write protection is reported as a write
// even if the caller says otherwise.
uint16_t dos_volume_error(uint16_t e, uint8_t drive, bool writing) {
  switch (e) {
    case DOS_E_WRITE_PROTECT: return dos_critical(CRIT_WRITE_PROTECT, drive, true);
    case DOS_E_NOT_READY: return dos_critical(CRIT_NOT_READY, drive, writing);
    case DOS_E_GENERAL_FAILURE: return dos_critical(CRIT_GENERAL_FAILURE, drive, writing);
    default: return e;
  }
}

// ---- dates ----------------------------------------------------------------------------

void dos_time_from_host(time_t t, uint16_t* date, uint16_t* time) {
  struct tm tm;
  // The DOS year field counts from 1980 in 7 bits, which ends at 2107 (tm_year 207). Times outside
  // that span are held at the first or last date that can be stored instead of wrapping.
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1 January 1980
    *time = 0;
    return;
  }
  if (tm.tm_year > 207) {
    *date = static_cast<uint16_t>(127 << 9 | 12 << 5 | 31);
    *time = static_cast<uint16_t>(23 << 11 | 59 << 5 | 29);
    return;
  }
  *date = static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  *time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

// Seconds are stored in steps of two, so a host time of 13:05:31 comes back as 13:05:30. A zero
// month or day is not rejected: mktime normalises it, and date 0 becomes 30 November 1979.
time_t host_time_from_dos(uint16_t date, uint16_t time) {
  struct tm tm {};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // Lets mktime find out whether summer time applies, since a DOS time does not record it.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// ---- free space -------------------------------------------------------------------------

// Byte counts in the 36h shape: 512-byte sectors, the smallest power-of-two
// cluster that keeps the count within 16 bits; beyond 2 GB the figures stop
// growing, as on a FAT16 volume.
static void shape_space(uint64_t total, uint64_t free_bytes, dos_disk_space* out) {
  // For 100 MB (104857600 bytes) the count is 204800 at one sector, 102400 at two and 51200 at
  // four, so the clusters have 4 sectors. At 64 the growth stops and the count is held at 65535.
  uint64_t spc = 1;
  while (spc < 64 && total / (spc * 512) > 65535) spc *= 2;
  uint64_t clusters = std::min<uint64_t>(total / (spc * 512), 65535);
  // Free clusters are limited to the total, so a program never sees more free than the drive
  // holds.
  uint64_t free_clusters = std::min<uint64_t>(free_bytes / (spc * 512), clusters);
  out->sectors_per_cluster = static_cast<uint16_t>(spc);
  out->bytes_per_sector = 512;
  out->total_clusters = static_cast<uint16_t>(clusters);
  out->free_clusters = static_cast<uint16_t>(free_clusters);
}

// The drive is zero-based here; dos_disk_free has already converted the DOS number.
uint16_t drive_space(uint8_t drive, dos_disk_space* out) {
  if (drive >= 26 || drives[drive].kind == DRIVE_ABSENT) return DOS_E_INVALID_DRIVE;
  const medium* m = inserted_medium(drive);
  // This comes before the configured figures, so an empty drive is "not ready" even if its space
  // is overridden.
  if (!m) return dos_critical(CRIT_NOT_READY, drive, false);
  const drive_space_override& o = machine().space[drive];
  // Raw figures go to the program exactly as configured, without the limits of shape_space; the
  // other override gives bytes and is shaped like a real volume's.
  if (o.set && o.raw) {
    out->sectors_per_cluster = o.sectors_per_cluster;
    out->free_clusters = o.free_clusters;
    out->bytes_per_sector = o.bytes_per_sector;
    out->total_clusters = o.total_clusters;
    return DOS_OK;
  }
  if (o.set) {
    shape_space(o.total_bytes, std::min(o.free_bytes, o.total_bytes), out);
    return DOS_OK;
  }
  uint64_t total = 0, free_bytes = 0;
  if (uint16_t e = m->vol->space(&total, &free_bytes)) return dos_volume_error(e, drive, false);
  shape_space(total, free_bytes, out);
  return DOS_OK;
}
