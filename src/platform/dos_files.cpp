// DOS file, directory, search and drive services on the drives' volumes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/runtime.h"
#include "platform/volume.h"

namespace {

// Handles 0-4 are the standard devices; files get 5 up to the DOS default
// of 20 handles per program.
constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t HANDLE_COUNT = 20;

// A row is free exactly when file is null. Assigning an empty record therefore destroys the file
// object and frees the handle in one step.
struct handle_rec {
  std::unique_ptr<vol_file> file;
  uint8_t mode = DOS_O_READ;
  // Zero-based (0 is A:), kept so that a later failure on the handle can name its drive to
  // dos_volume_error.
  uint8_t drive = 0;
  bool read_only_medium = false;
};

// Indexed by the DOS handle itself. Rows 0-4 stay empty, so the calls that accept device handles
// must deal with them by number before they look here.
handle_rec handles[HANDLE_COUNT];

// Null covers a device handle, a number out of range and a closed handle alike. The range test
// must come first, as it guards the array access.
handle_rec* handle_at(uint16_t h) {
  if (h < FIRST_FILE_HANDLE || h >= HANDLE_COUNT || !handles[h].file) return nullptr;
  return &handles[h];
}

// Gives the lowest free number, as DOS does: with 5 and 7 open the next file gets 6. Returns -1
// when all 15 file handles are taken.
int free_handle() {
  for (uint16_t h = FIRST_FILE_HANDLE; h < HANDLE_COUNT; ++h)
    if (!handles[h].file) return h;
  return -1;
}

uint16_t write_protect(const dos_resolved& r) { return dos_critical(CRIT_WRITE_PROTECT, r.drive, true); }

// A bad directory name is "path not found" for the directory calls.
uint16_t path_error(uint16_t e) { return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e; }

// ---- searches ------------------------------------------------------------------

using found_entry = vol_entry;

// Holds the complete result of one search, taken when it starts, so files created or deleted
// afterwards do not disturb the later steps. Serial 0 marks an unused slot.
struct search_rec {
  uint32_t serial = 0;
  std::vector<found_entry> entries;
};

// The search state lives here; the DTA's reserved bytes carry a mark, the
// serial number of the search and the next index. Old searches are reused
// in turn, as a program rarely keeps many open.
constexpr int SEARCH_SLOTS = 64;
search_rec searches[SEARCH_SLOTS];
uint32_t next_serial = 1;
const uint8_t SEARCH_MARK[4] = {'S', 'L', 'F', 'N'};

// Clears the whole name field first, so that no tail of a longer earlier name remains. Twelve
// characters are enough for 8 + dot + 3. The reserved bytes are left to store_position.
void fill_dta(dos_find* dta, const found_entry& e) {
  dta->attr = e.st.attr;
  dta->time = e.st.time;
  dta->date = e.st.date;
  dta->size = e.st.size;
  std::memset(dta->name, 0, sizeof dta->name);
  std::memcpy(dta->name, e.name.c_str(), std::min<size_t>(e.name.size(), 12));
}

// Layout of the reserved bytes: mark at 0, serial at 4, index at 8. dos_find_next reads the same
// offsets, so both must change together. memcpy is used because the fields need not be aligned.
void store_position(dos_find* dta, uint32_t serial, uint32_t index) {
  std::memcpy(dta->reserved, SEARCH_MARK, 4);
  std::memcpy(dta->reserved + 4, &serial, 4);
  std::memcpy(dta->reserved + 8, &index, 4);
}

}  // namespace

// ---- files -------------------------------------------------------------------------

uint16_t dos_open(const char* path, uint8_t mode, uint16_t* handle) {
  rt_check_break();
  mode &= 0x07;  // sharing and inheritance bits are not modelled
  // The mask leaves 0-7, of which the values above read/write name no access mode.
  if (mode > DOS_O_RDWR) return DOS_E_INVALID_ACCESS;
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists) return DOS_E_FILE_NOT_FOUND;
  if (r.is_dir) return DOS_E_ACCESS_DENIED;
  // The file's own attribute is tested before the medium. A read-only file on a protected disk is
  // thus plain "access denied" and does not raise a critical error.
  if (mode != DOS_O_READ) {
    if (r.attr & DOS_A_RDONLY) return DOS_E_ACCESS_DENIED;
    if (r.read_only_medium) return write_protect(r);
  }
  // The handle is found before the volume is asked, so a full table fails without opening
  // anything.
  int h = free_handle();
  if (h < 0) return DOS_E_TOO_MANY_OPEN;
  std::unique_ptr<vol_file> f;
  if (uint16_t e = r.vol->open(r.path, mode, &f)) return dos_volume_error(e, r.drive, mode != DOS_O_READ);
  // The table takes ownership here. The medium's protection is recorded too, because dos_set_ftime
  // needs it for files opened only for reading.
  handles[h] = handle_rec{std::move(f), mode, r.drive, r.read_only_medium};
  *handle = static_cast<uint16_t>(h);
  return DOS_OK;
}

namespace {

// Shared by both create calls, which differ only in the flags. An existing file is accepted unless
// it is read-only; an empty name means the path resolved to the root.
uint16_t create_file(const char* path, uint8_t attr, unsigned flags, uint16_t* handle) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (r.name.empty() || r.is_dir) return DOS_E_ACCESS_DENIED;
  if (r.exists && (r.attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  // A full table must be noticed before create is called, or the volume would already be changed
  // when the call fails.
  int h = free_handle();
  if (h < 0) return DOS_E_TOO_MANY_OPEN;
  std::unique_ptr<vol_file> f;
  if (uint16_t e = r.vol->create(r.path, attr, flags, &f)) return dos_volume_error(e, r.drive, true);
  // A created file is open for both reading and writing. The medium flag can be false outright,
  // since a protected medium has returned above.
  handles[h] = handle_rec{std::move(f), DOS_O_RDWR, r.drive, false};
  *handle = static_cast<uint16_t>(h);
  return DOS_OK;
}

// The staged file a whole-file call names.
uint16_t resolve_staged(const char* path, dos_resolved* r) {
  rt_check_break();
  if (uint16_t e = dos_resolve(path, 0, r)) return e;
  // r->exists is not consulted: the volume's staged() decides, so a name that has no directory
  // entry yet is still accepted. The root has no name and is turned away first.
  if (r->name.empty() || !r->vol->staged(r->path)) return DOS_E_FILE_NOT_FOUND;
  return DOS_OK;
}

}  // namespace

uint16_t dos_create(const char* path, uint8_t attr, uint16_t* handle) {
  return create_file(path, attr, VOL_CREATE_STAGED | VOL_CREATE_COMMIT_ON_CLOSE, handle);
}

// Without the commit-on-close flag, the file is settled by a later dos_commit or dos_discard that
// names the same path.
uint16_t dos_create_staged(const char* path, uint8_t attr, uint16_t* handle) {
  return create_file(path, attr, VOL_CREATE_STAGED, handle);
}

uint16_t dos_commit(const char* path, const char* backup) {
  dos_resolved r;
  if (uint16_t e = resolve_staged(path, &r)) return e;
  std::string backup_path;
  // A null or empty backup name leaves backup_path empty, and the commit is then asked for without
  // a backup.
  if (backup && *backup) {
    dos_resolved b;
    if (uint16_t e = dos_resolve(backup, 0, &b)) return e;
    // The backup stays beside the file: the swap is one step only there.
    if (b.drive != r.drive || b.vol != r.vol || b.dos_dir != r.dos_dir || b.name.empty())
      return DOS_E_NOT_SAME_DEVICE;
    // An existing ordinary file may serve as the backup name; a directory or a read-only file may
    // not.
    if (b.exists && (b.is_dir || (b.attr & DOS_A_RDONLY))) return DOS_E_ACCESS_DENIED;
    backup_path = b.path;
  }
  if (uint16_t e = r.vol->commit(r.path, backup_path)) return dos_volume_error(e, r.drive, true);
  return DOS_OK;
}

uint16_t dos_discard(const char* path) {
  dos_resolved r;
  if (uint16_t e = resolve_staged(path, &r)) return e;
  // DOS_OK passes through dos_volume_error unchanged, so the result can be wrapped directly
  // without a test.
  return dos_volume_error(r.vol->discard(r.path), r.drive, true);
}

uint16_t dos_read(uint16_t handle, void* buf, uint16_t count, uint16_t* got) {
  rt_check_break();
  *got = 0;
  // Reading a standard device handle succeeds with zero bytes, which a DOS program takes as end of
  // file.
  if (handle < FIRST_FILE_HANDLE) return handle < HANDLE_COUNT ? DOS_OK : DOS_E_INVALID_HANDLE;
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  if (h->mode == DOS_O_WRITE) return DOS_E_ACCESS_DENIED;
  uint32_t n = 0;
  // An error leaves *got at 0, even if the volume has moved some bytes before failing.
  if (uint16_t e = h->file->read(buf, count, &n)) return dos_volume_error(e, h->drive, false);
  *got = static_cast<uint16_t>(n);
  return DOS_OK;
}

uint16_t dos_write(uint16_t handle, const void* buf, uint16_t count, uint16_t* written) {
  rt_check_break();
  *written = 0;
  // Device output comes before the table lookup, because handles 1 and 2 have no row. A write of
  // zero bytes here is just an empty write and never reaches the truncation below.
  if (handle == DOS_STDOUT || handle == DOS_STDERR) {
    (handle == DOS_STDOUT ? rt_write_stdout : rt_write_stderr)(static_cast<const char*>(buf), count);
    *written = count;
    return DOS_OK;
  }
  if (handle < FIRST_FILE_HANDLE) {
    *written = count;  // the input and the AUX and PRN devices take everything
    return DOS_OK;
  }
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  // Tested before the zero-length case, so a handle opened for reading cannot cut the file short.
  if (h->mode == DOS_O_READ) return DOS_E_ACCESS_DENIED;
  // A write of nothing sets the file's length to the current position.
  if (count == 0) return dos_volume_error(h->file->truncate(), h->drive, true);
  uint32_t n = 0;
  if (uint16_t e = h->file->write(buf, count, &n)) return dos_volume_error(e, h->drive, true);
  *written = static_cast<uint16_t>(n);
  return DOS_OK;
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t origin, uint32_t* new_pos) {
  rt_check_break();
  if (handle < FIRST_FILE_HANDLE && handle < HANDLE_COUNT) {
    *new_pos = 0;
    return DOS_OK;
  }
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  if (origin > DOS_SEEK_END) return DOS_E_FUNCTION;
  // The sum is formed in 64 bits, so a 32-bit offset cannot wrap it. With a size of 100, origin
  // end and offset -10 the result is 90; offset -101 gives -1 and is refused before the file's
  // position is touched.
  int64_t base = origin == DOS_SEEK_SET ? 0
                 : origin == DOS_SEEK_CUR ? static_cast<int64_t>(h->file->tell())
                                          : static_cast<int64_t>(h->file->size());
  if (base + offset < 0) return DOS_E_FUNCTION;
  uint64_t pos = static_cast<uint64_t>(base + offset);
  if (h->file->seek(pos) != DOS_OK) return DOS_E_FUNCTION;
  *new_pos = static_cast<uint32_t>(pos);
  return DOS_OK;
}

uint16_t dos_close(uint16_t handle) {
  rt_check_break();
  if (handle < FIRST_FILE_HANDLE) return handle < HANDLE_COUNT ? DOS_OK : DOS_E_INVALID_HANDLE;
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  // The drive must be copied before the row is cleared, as the error report needs it. The row is
  // cleared even when close fails, so the handle is free again and a second close gives "invalid
  // handle".
  uint16_t e = h->file->close();
  uint8_t drive = h->drive;
  *h = handle_rec{};
  return dos_volume_error(e, drive, true);
}

uint16_t dos_delete(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists) return DOS_E_FILE_NOT_FOUND;
  // Attribute errors are settled before the write-protect test, in the same order as in dos_open.
  if (r.is_dir || (r.attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  return dos_volume_error(r.vol->remove(r.path), r.drive, true);
}

uint16_t dos_rename(const char* from, const char* to) {
  rt_check_break();
  dos_resolved a, b;
  if (uint16_t e = dos_resolve(from, 0, &a)) return e;
  // Only the new name's errors are turned into "path not found"; a bad old name keeps its own
  // code.
  if (uint16_t e = dos_resolve(to, 0, &b)) return path_error(e);
  if (a.drive != b.drive || a.vol != b.vol) return DOS_E_NOT_SAME_DEVICE;
  if (!a.exists || a.name.empty()) return DOS_E_FILE_NOT_FOUND;
  // The target must not exist, so a rename never replaces a file, and renaming a file to its own
  // name is denied as well.
  if (b.exists || b.name.empty()) return DOS_E_ACCESS_DENIED;
  // A directory can be renamed but not moved to another parent.
  if (a.is_dir && a.dos_dir != b.dos_dir) return DOS_E_ACCESS_DENIED;
  if (a.read_only_medium) return write_protect(a);
  return dos_volume_error(a.vol->rename(a.path, b.path), a.drive, true);
}

uint16_t dos_get_attr(const char* path, uint8_t* attr) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  // The root resolves as existing but has an empty name; it has no directory entry whose
  // attributes could be returned.
  if (!r.exists || r.name.empty()) return DOS_E_FILE_NOT_FOUND;
  *attr = r.attr;
  return DOS_OK;
}

uint16_t dos_set_attr(const char* path, uint8_t attr) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists || r.name.empty()) return DOS_E_FILE_NOT_FOUND;
  // The directory and volume bits say what an entry is, so they cannot be set through this call.
  if (attr & (DOS_A_DIR | DOS_A_VOLUME)) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  return dos_volume_error(r.vol->set_attr(r.path, attr), r.drive, true);
}

uint16_t dos_get_ftime(uint16_t handle, uint16_t* date, uint16_t* time) {
  rt_check_break();
  // Device handles have no row, so 0-4 give "invalid handle" here, unlike in read, write, seek and
  // close.
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  return dos_volume_error(h->file->get_time(date, time), h->drive, false);
}

uint16_t dos_set_ftime(uint16_t handle, uint16_t date, uint16_t time) {
  rt_check_break();
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  // This does not depend on the access mode: a handle opened for reading may set the time. Such a
  // handle can belong to a protected medium, so the medium needs its own test.
  if (h->read_only_medium) return dos_critical(CRIT_WRITE_PROTECT, h->drive, true);
  return dos_volume_error(h->file->set_time(date, time), h->drive, true);
}

// ---- directories -----------------------------------------------------------------------

uint16_t dos_mkdir(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return path_error(e);
  // dos_resolve reports a missing last name as success with exists false, which is exactly the
  // case wanted here.
  if (r.exists || r.name.empty()) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  return dos_volume_error(r.vol->mkdir(r.path), r.drive, true);
}

uint16_t dos_rmdir(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return path_error(e);
  if (!r.exists || !r.is_dir) return DOS_E_PATH_NOT_FOUND;
  if (r.name.empty()) return DOS_E_ACCESS_DENIED;
  const std::string& cwd = drive_cwd(r.drive);
  // Refuses the drive's current directory and each of its parents. The added backslash keeps the
  // match to whole names: with "GAMES\DATA" current, "GAMES" is refused but "GAME" is not.
  if (cwd == r.path || cwd.compare(0, r.path.size() + 1, r.path + "\\") == 0) return DOS_E_CURRENT_DIR;
  if (r.read_only_medium) return write_protect(r);
  return dos_volume_error(r.vol->rmdir(r.path), r.drive, true);
}

uint16_t dos_chdir(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return path_error(e);
  if (!r.exists || !r.is_dir) return DOS_E_PATH_NOT_FOUND;
  // DOS keeps the current directory in 67 bytes with its drive, its leading
  // backslash and the terminating zero: a longer one cannot be entered.
  if (r.path.size() > DOS_DIR_MAX) return DOS_E_PATH_NOT_FOUND;
  // The path is stored in its resolved form, upper case and without drive or leading backslash, as
  // dos_resolve expects to find it. The root is the empty string. The current drive does not
  // change.
  drive_set_cwd(r.drive, r.path);
  return DOS_OK;
}

// ---- find first / find next ---------------------------------------------------------------

uint16_t dos_find_first(const char* pattern, uint8_t attr_mask, dos_find* dta) {
  rt_check_break();
  // Clearing the DTA also removes an old mark, so after a failed search dos_find_next ends at once
  // instead of continuing an earlier one.
  std::memset(dta, 0, sizeof *dta);
  dos_resolved r;
  if (uint16_t e = dos_resolve(pattern, RESOLVE_WILDCARDS, &r))
    return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_NO_MORE_FILES} : e;
  std::vector<found_entry> found;
  // The volume label is searched alone (attribute 08h), in the root.
  if (attr_mask == DOS_A_VOLUME) {
    std::string label;
    if (!r.vol->label(&label) || !r.dos_dir.empty() || r.name.empty()) return DOS_E_NO_MORE_FILES;
    // The label is matched as a file name, with a dot after the eighth character: "BACKUPDISK1"
    // becomes "BACKUPDI.SK1".
    std::string as_name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
    if (!dos_wild_match(r.name, as_name)) return DOS_E_NO_MORE_FILES;
    found.push_back(found_entry{as_name, vol_stat{DOS_A_VOLUME, 0, 0, 0}});
  }
  if (r.name.empty()) return DOS_E_NO_MORE_FILES;
  const uint8_t special = DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIR;
  // Hidden, system and directory entries appear only if the mask asks for them; other bits, such
  // as read-only, never exclude an entry. With mask 0 a read-only file is found and a hidden one
  // is not.
  auto wanted = [&](uint8_t attr) { return (attr & special & ~attr_mask) == 0; };

  // Subdirectories list "." and ".." first, both with the time of the directory itself; the root
  // has neither. The attribute is set to plain directory, so a hidden directory still shows its
  // dots.
  if (attr_mask != DOS_A_VOLUME && !r.dos_dir.empty()) {
    vol_stat dir_st;
    if (r.vol->stat(r.dos_dir, &dir_st) == DOS_OK) {
      dir_st.attr = DOS_A_DIR;
      for (const char* dot : {".", ".."})
        if (dos_wild_match(r.name, dot) && wanted(DOS_A_DIR)) found.push_back(found_entry{dot, dir_st});
    }
  }
  if (attr_mask != DOS_A_VOLUME) {
    if (r.name.find_first_of("?*") == std::string::npos) {
      // One name: a lookup, not a listing of the whole directory.
      if (r.exists && wanted(r.attr)) {
        vol_stat st;
        if (r.vol->stat(r.path, &st) == DOS_OK) found.push_back(found_entry{r.name, st});
      }
    } else {
      std::vector<vol_entry> entries;  // in name order
      if (uint16_t e = r.vol->list(r.dos_dir, &entries)) return dos_volume_error(e, r.drive, false);
      for (auto& e : entries)
        if (dos_wild_match(r.name, e.name) && wanted(e.st.attr)) found.push_back(std::move(e));
    }
  }
  if (found.empty()) return DOS_E_NO_MORE_FILES;

  // Serial 0 is skipped when the counter wraps, because it stands for an empty slot. Serial 65
  // lands in slot 1 and replaces search 1, whose DTA then no longer matches the slot's serial.
  uint32_t serial = next_serial++;
  if (next_serial == 0) next_serial = 1;
  search_rec& s = searches[serial % SEARCH_SLOTS];
  s.serial = serial;
  s.entries = std::move(found);
  fill_dta(dta, s.entries[0]);
  // Entry 0 is delivered by this call, so the stored index is that of the entry dos_find_next must
  // give.
  store_position(dta, serial, 1);
  return DOS_OK;
}

uint16_t dos_find_next(dos_find* dta) {
  rt_check_break();
  if (std::memcmp(dta->reserved, SEARCH_MARK, 4) != 0) return DOS_E_NO_MORE_FILES;
  uint32_t serial, index;
  std::memcpy(&serial, dta->reserved + 4, 4);
  std::memcpy(&index, dta->reserved + 8, 4);
  search_rec& s = searches[serial % SEARCH_SLOTS];
  // With three entries the index stored after the last one is 3, which ends the search. A
  // differing serial means the slot was reused or cleared; it is then left alone, as it may hold
  // another search.
  if (s.serial != serial || index >= s.entries.size()) {
    if (s.serial == serial) s = search_rec{};  // the search is over: free its slot
    return DOS_E_NO_MORE_FILES;
  }
  fill_dta(dta, s.entries[index]);
  store_position(dta, serial, index + 1);
  return DOS_OK;
}

// ---- drives --------------------------------------------------------------------------------

static int drive_of(uint8_t drive /*0 = default*/) {
  int d = drive == 0 ? dos_get_drive() : drive - 1;
  return d < 26 && drive_get_kind(static_cast<uint8_t>(d)) != DRIVE_ABSENT ? d : -1;
}

uint16_t dos_disk_free(uint8_t drive, dos_disk_space* out) {
  rt_check_break();
  int d = drive_of(drive);
  if (d < 0) return DOS_E_INVALID_DRIVE;
  return drive_space(static_cast<uint8_t>(d), out);
}

uint16_t dos_ioctl_removable(uint8_t drive, bool* removable) {
  rt_check_break();
  int d = drive_of(drive);
  if (d < 0) return DOS_E_INVALID_DRIVE;
  *removable = drive_get_kind(static_cast<uint8_t>(d)) == DRIVE_FLOPPY;
  return DOS_OK;
}

// Bit 12 of the attribute word is set for a remote drive; for the other kinds the word is zero.
uint16_t dos_ioctl_remote(uint8_t drive, uint16_t* device_attr) {
  rt_check_break();
  int d = drive_of(drive);
  if (d < 0) return DOS_E_INVALID_DRIVE;
  *device_attr = drive_get_kind(static_cast<uint8_t>(d)) == DRIVE_REMOTE ? 0x1000 : 0x0000;
  return DOS_OK;
}

uint16_t dos_version() {
  rt_check_break();
  // The major number goes in the low byte, as DOS returns it in AL: major 3 and minor 30 give
  // 1E03h.
  return static_cast<uint16_t>(machine().dos_minor << 8 | machine().dos_major);
}

uint8_t dos_boot_drive() {
  rt_check_break();
  return machine().boot_drive;
}

// Closes every open file (host set-up and tests, between runs).
void dos_close_all() {
  // Dropping a file unclosed keeps it from taking its name: a file still open
  // here is incomplete.
  for (auto& h : handles) h = handle_rec{};
  // next_serial is not reset, so a DTA kept from before cannot match a search started afterwards.
  for (auto& s : searches) s = search_rec{};
}
