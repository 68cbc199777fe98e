// DOS file, directory, search and drive services on the host file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/profile.h"
#include "platform/runtime.h"

namespace {

// Handles 0-4 are the standard devices; files get 5 up to the DOS default
// of 20 handles per program.
constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t HANDLE_COUNT = 20;

struct handle_rec {
  bool used = false;
  int fd = -1;
  uint8_t mode = DOS_O_READ;
  uint8_t drive = 0;
  bool read_only_medium = false;
  bool time_set = false;  // a date and time to apply when the file is closed
  uint16_t date = 0, time = 0;
};

handle_rec handles[HANDLE_COUNT];

handle_rec* handle_at(uint16_t h) {
  if (h < FIRST_FILE_HANDLE || h >= HANDLE_COUNT || !handles[h].used) return nullptr;
  return &handles[h];
}

int free_handle() {
  for (uint16_t h = FIRST_FILE_HANDLE; h < HANDLE_COUNT; ++h)
    if (!handles[h].used) return h;
  return -1;
}

uint16_t write_protect(const dos_resolved& r) { return dos_critical(CRIT_WRITE_PROTECT, r.drive, true); }

uint16_t host_error(int err, uint8_t drive, bool writing) {
  switch (err) {
    case ENOENT: return DOS_E_FILE_NOT_FOUND;
    case ENOTDIR: return DOS_E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case ELOOP: return DOS_E_ACCESS_DENIED;
    case EROFS: return dos_critical(CRIT_WRITE_PROTECT, drive, true);
    case EMFILE:
    case ENFILE: return DOS_E_TOO_MANY_OPEN;
    default: return dos_critical(CRIT_GENERAL_FAILURE, drive, writing);
  }
}

// A bad directory name is "path not found" for the directory calls.
uint16_t path_error(uint16_t e) { return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e; }

void apply_time(int fd, uint16_t date, uint16_t time) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = host_time_from_dos(date, time);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  futimens(fd, ts);
}

// ---- searches ------------------------------------------------------------------

struct found_entry {
  std::string name;
  uint8_t attr;
  uint16_t date, time;
  uint32_t size;
};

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

found_entry entry_of(const std::string& name, const std::string& host) {
  found_entry e{name, 0, 0, 0, 0};
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    e.attr = host_get_attr(host);
    dos_time_from_host(st.st_mtime, &e.date, &e.time);
    e.size = S_ISDIR(st.st_mode) ? 0
             : st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu
                                          : static_cast<uint32_t>(st.st_size);
  }
  return e;
}

void fill_dta(dos_find* dta, const found_entry& e) {
  dta->attr = e.attr;
  dta->time = e.time;
  dta->date = e.date;
  dta->size = e.size;
  std::memset(dta->name, 0, sizeof dta->name);
  std::memcpy(dta->name, e.name.c_str(), std::min<size_t>(e.name.size(), 12));
}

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
  if (mode > DOS_O_RDWR) return DOS_E_INVALID_ACCESS;
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists) return DOS_E_FILE_NOT_FOUND;
  if (r.is_dir) return DOS_E_ACCESS_DENIED;
  if (mode != DOS_O_READ) {
    if (host_get_attr(r.host) & DOS_A_RDONLY) return DOS_E_ACCESS_DENIED;
    if (r.read_only_medium) return write_protect(r);
  }
  int h = free_handle();
  if (h < 0) return DOS_E_TOO_MANY_OPEN;
  int flags = mode == DOS_O_READ ? O_RDONLY : mode == DOS_O_WRITE ? O_WRONLY : O_RDWR;
  int fd = ::open(r.host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return host_error(errno, r.drive, mode != DOS_O_READ);
  handles[h] = handle_rec{true, fd, mode, r.drive, r.read_only_medium, false, 0, 0};
  *handle = static_cast<uint16_t>(h);
  return DOS_OK;
}

uint16_t dos_create(const char* path, uint8_t attr, uint16_t* handle) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (r.name.empty() || r.is_dir) return DOS_E_ACCESS_DENIED;
  if (r.exists && (host_get_attr(r.host) & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  int h = free_handle();
  if (h < 0) return DOS_E_TOO_MANY_OPEN;
  // A new name is created exclusively and without following links, so a
  // dangling link left in the tree cannot redirect the file elsewhere.
  int flags = r.exists ? O_RDWR | O_TRUNC : O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = ::open(r.host.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return host_error(errno, r.drive, true);
  host_set_attr(r.host, static_cast<uint8_t>((attr & ~(DOS_A_DIR | DOS_A_VOLUME)) | DOS_A_ARCH));
  handles[h] = handle_rec{true, fd, DOS_O_RDWR, r.drive, false, false, 0, 0};
  *handle = static_cast<uint16_t>(h);
  return DOS_OK;
}

uint16_t dos_read(uint16_t handle, void* buf, uint16_t count, uint16_t* got) {
  rt_check_break();
  *got = 0;
  if (handle < FIRST_FILE_HANDLE) return handle < HANDLE_COUNT ? DOS_OK : DOS_E_INVALID_HANDLE;
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  if (h->mode == DOS_O_WRITE) return DOS_E_ACCESS_DENIED;
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(h->fd, static_cast<char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dos_critical(CRIT_GENERAL_FAILURE, h->drive, false);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = static_cast<uint16_t>(done);
  return DOS_OK;
}

uint16_t dos_write(uint16_t handle, const void* buf, uint16_t count, uint16_t* written) {
  rt_check_break();
  *written = 0;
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
  if (h->mode == DOS_O_READ) return DOS_E_ACCESS_DENIED;
  if (count == 0) {
    // A write of nothing sets the file's length to the current position.
    off_t pos = lseek(h->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(h->fd, pos) != 0) return host_error(errno, h->drive, true);
    return DOS_OK;
  }
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(h->fd, static_cast<const char*>(buf) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSPC) break;  // disk full: DOS reports the short count
    if (n < 0) return host_error(errno, h->drive, true);
    done += static_cast<size_t>(n);
  }
  *written = static_cast<uint16_t>(done);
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
  int whence = origin == DOS_SEEK_SET ? SEEK_SET : origin == DOS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  off_t base = whence == SEEK_SET ? 0 : lseek(h->fd, 0, whence);
  if (base < 0 || base + offset < 0) return DOS_E_FUNCTION;
  off_t pos = lseek(h->fd, base + offset, SEEK_SET);
  if (pos < 0) return DOS_E_FUNCTION;
  *new_pos = static_cast<uint32_t>(pos);
  return DOS_OK;
}

uint16_t dos_close(uint16_t handle) {
  rt_check_break();
  if (handle < FIRST_FILE_HANDLE) return handle < HANDLE_COUNT ? DOS_OK : DOS_E_INVALID_HANDLE;
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  if (h->time_set) apply_time(h->fd, h->date, h->time);
  int rc = ::close(h->fd);
  uint8_t drive = h->drive;
  *h = handle_rec{};
  return rc == 0 ? uint16_t{DOS_OK} : host_error(errno, drive, true);
}

uint16_t dos_delete(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists) return DOS_E_FILE_NOT_FOUND;
  if (r.is_dir || (host_get_attr(r.host) & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  host_forget_attr(r.host);
  if (unlink(r.host.c_str()) != 0) return host_error(errno, r.drive, true);
  return DOS_OK;
}

uint16_t dos_rename(const char* from, const char* to) {
  rt_check_break();
  dos_resolved a, b;
  if (uint16_t e = dos_resolve(from, 0, &a)) return e;
  if (uint16_t e = dos_resolve(to, 0, &b)) return path_error(e);
  if (a.drive != b.drive) return DOS_E_NOT_SAME_DEVICE;
  if (!a.exists || a.name.empty()) return DOS_E_FILE_NOT_FOUND;
  if (b.exists || b.name.empty()) return DOS_E_ACCESS_DENIED;
  // A directory can be renamed but not moved to another parent.
  if (a.is_dir && a.parent_host != b.parent_host) return DOS_E_ACCESS_DENIED;
  if (a.read_only_medium) return write_protect(a);
  if (::rename(a.host.c_str(), b.host.c_str()) != 0) return host_error(errno, a.drive, true);
  return DOS_OK;
}

uint16_t dos_get_attr(const char* path, uint8_t* attr) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists || r.name.empty()) return DOS_E_FILE_NOT_FOUND;
  *attr = host_get_attr(r.host);
  return DOS_OK;
}

uint16_t dos_set_attr(const char* path, uint8_t attr) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return e;
  if (!r.exists || r.name.empty()) return DOS_E_FILE_NOT_FOUND;
  if (attr & (DOS_A_DIR | DOS_A_VOLUME)) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  if (!host_set_attr(r.host, attr)) return DOS_E_ACCESS_DENIED;
  return DOS_OK;
}

uint16_t dos_get_ftime(uint16_t handle, uint16_t* date, uint16_t* time) {
  rt_check_break();
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  if (h->time_set) {
    *date = h->date;
    *time = h->time;
    return DOS_OK;
  }
  struct stat st;
  if (fstat(h->fd, &st) != 0) return dos_critical(CRIT_GENERAL_FAILURE, h->drive, false);
  dos_time_from_host(st.st_mtime, date, time);
  return DOS_OK;
}

uint16_t dos_set_ftime(uint16_t handle, uint16_t date, uint16_t time) {
  rt_check_break();
  handle_rec* h = handle_at(handle);
  if (!h) return DOS_E_INVALID_HANDLE;
  if (h->read_only_medium) return dos_critical(CRIT_WRITE_PROTECT, h->drive, true);
  // Kept for the close as well, so that writes after this call do not
  // replace the date, as with DOS.
  h->time_set = true;
  h->date = date;
  h->time = time;
  apply_time(h->fd, date, time);
  return DOS_OK;
}

// ---- directories -----------------------------------------------------------------------

uint16_t dos_mkdir(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return path_error(e);
  if (r.exists || r.name.empty()) return DOS_E_ACCESS_DENIED;
  if (r.read_only_medium) return write_protect(r);
  if (::mkdir(r.host.c_str(), 0777) != 0) return host_error(errno, r.drive, true);
  return DOS_OK;
}

uint16_t dos_rmdir(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return path_error(e);
  if (!r.exists || !r.is_dir) return DOS_E_PATH_NOT_FOUND;
  if (r.name.empty()) return DOS_E_ACCESS_DENIED;
  std::string dos_path = r.dos_dir.empty() ? r.name : r.dos_dir + "\\" + r.name;
  const std::string& cwd = drive_cwd(r.drive);
  if (cwd == dos_path || cwd.compare(0, dos_path.size() + 1, dos_path + "\\") == 0) return DOS_E_CURRENT_DIR;
  if (r.read_only_medium) return write_protect(r);
  host_forget_attr(r.host);
  if (::rmdir(r.host.c_str()) != 0) return host_error(errno, r.drive, true);
  return DOS_OK;
}

uint16_t dos_chdir(const char* path) {
  rt_check_break();
  dos_resolved r;
  if (uint16_t e = dos_resolve(path, 0, &r)) return path_error(e);
  if (!r.exists || !r.is_dir) return DOS_E_PATH_NOT_FOUND;
  drive_set_cwd(r.drive, r.name.empty() ? "" : r.dos_dir.empty() ? r.name : r.dos_dir + "\\" + r.name);
  return DOS_OK;
}

// ---- find first / find next ---------------------------------------------------------------

uint16_t dos_find_first(const char* pattern, uint8_t attr_mask, dos_find* dta) {
  rt_check_break();
  std::memset(dta, 0, sizeof *dta);
  dos_resolved r;
  if (uint16_t e = dos_resolve(pattern, RESOLVE_WILDCARDS, &r))
    return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_NO_MORE_FILES} : e;
  // The volume label is searched alone; these drives carry none.
  if (attr_mask == DOS_A_VOLUME) return DOS_E_NO_MORE_FILES;
  if (r.name.empty()) return DOS_E_NO_MORE_FILES;
  const uint8_t special = DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIR;
  auto wanted = [&](uint8_t attr) { return (attr & special & ~attr_mask) == 0; };

  std::vector<found_entry> found;
  if (!r.dos_dir.empty()) {
    for (const char* dot : {".", ".."}) {
      if (!dos_wild_match(r.name, dot)) continue;
      found_entry e = entry_of(dot, r.parent_host + "/" + dot);
      e.attr = DOS_A_DIR;
      if (wanted(e.attr)) found.push_back(e);
    }
  }
  std::vector<found_entry> named;  // in name order
  for (const auto& [dos_name, host] : dos_list_dir(r)) {
    if (!dos_wild_match(r.name, dos_name)) continue;
    found_entry e = entry_of(dos_name, host);
    if (wanted(e.attr)) named.push_back(e);
  }
  found.insert(found.end(), named.begin(), named.end());
  if (found.empty()) return DOS_E_NO_MORE_FILES;

  uint32_t serial = next_serial++;
  if (next_serial == 0) next_serial = 1;
  search_rec& s = searches[serial % SEARCH_SLOTS];
  s.serial = serial;
  s.entries = std::move(found);
  fill_dta(dta, s.entries[0]);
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

uint16_t dos_ioctl_remote(uint8_t drive, uint16_t* device_attr) {
  rt_check_break();
  int d = drive_of(drive);
  if (d < 0) return DOS_E_INVALID_DRIVE;
  *device_attr = drive_get_kind(static_cast<uint8_t>(d)) == DRIVE_REMOTE ? 0x1000 : 0x0000;
  return DOS_OK;
}

uint16_t dos_version() {
  rt_check_break();
  return static_cast<uint16_t>(machine().dos_minor << 8 | machine().dos_major);
}

uint8_t dos_boot_drive() {
  rt_check_break();
  return machine().boot_drive;
}

// Closes every open file (host set-up and tests, between runs).
void dos_close_all() {
  for (auto& h : handles) {
    if (h.used) ::close(h.fd);
    h = handle_rec{};
  }
  for (auto& s : searches) s = search_rec{};
}
