// A volume on a host directory: confinement, the 8.3 view, the directory
// cache, DOS attributes in the host's permissions and extended attributes,
// and whole-file writes through temporary names.
#include "platform/volume_host.h"


#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/host_calls.h"

const char* const VOLUME_TEMP_PREFIX = ".setload-tmp-";

namespace {

const char* const ATTR_XATTR = "user.DOSATTRIB";

uint16_t errno_code(int err) {
  switch (err) {
    case ENOENT: return DOS_E_FILE_NOT_FOUND;
    case ENOTDIR: return DOS_E_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case ELOOP: return DOS_E_ACCESS_DENIED;
    case EROFS: return DOS_E_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return DOS_E_TOO_MANY_OPEN;
    default: return DOS_E_GENERAL_FAILURE;
  }
}

// Is `real` (a canonical path) the root itself or inside it?
bool inside(const std::string& real, const std::string& real_root) {
  if (real == real_root || real_root == "/") return true;
  return real.size() > real_root.size() && real.compare(0, real_root.size(), real_root) == 0 &&
         real[real_root.size()] == '/';
}

std::string parent_of(const std::string& vol_path) {
  size_t slash = vol_path.rfind('\\');
  return slash == std::string::npos ? "" : vol_path.substr(0, slash);
}

std::string leaf_of(const std::string& vol_path) {
  size_t slash = vol_path.rfind('\\');
  return slash == std::string::npos ? vol_path : vol_path.substr(slash + 1);
}

void fsync_dir(const std::string& dir) {
  int fd = host_sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd >= 0) {
    host_sys.fsync(fd);
    host_sys.close(fd);
  }
}

bool fsync_path(const std::string& path) {
  int fd = host_sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = host_sys.fsync(fd) == 0;
  host_sys.close(fd);
  return ok;
}

// The kind of a host entry as a dirent type (DT_REG, DT_DIR, DT_LNK), from
// the listing when it says, else from lstat; DT_UNKNOWN for anything else.
unsigned char entry_type(const std::string& path, unsigned char listed = DT_UNKNOWN) {
  if (listed != DT_UNKNOWN) return listed;
  struct stat st;
  if (host_sys.lstat(path.c_str(), &st) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
}

// The process id in a temporary name of this machine layer
// (".setload-tmp-PID-..."); 0 for any other name. A name without a process
// id is not ours, whatever it begins with.
long temp_pid(const char* name) {
  size_t n = std::strlen(VOLUME_TEMP_PREFIX);
  if (std::strncmp(name, VOLUME_TEMP_PREFIX, n) != 0) return 0;
  const char* p = name + n;
  if (*p < '1' || *p > '9') return 0;
  char* end = nullptr;
  long pid = std::strtol(p, &end, 10);
  return *end == '-' && pid > 0 ? pid : 0;
}

// A temporary name left by a run that is no longer alive.
bool stale_temp(const char* name) {
  long pid = temp_pid(name);
  if (pid <= 0 || pid == getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporaries of dead runs in host directory `dir` (not below
// it) whose name goes on with `what` after the process id; links and other
// entries that are not regular files stay.
void sweep_dir(const std::string& dir, const std::string& what = "") {
  DIR* d = host_sys.opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = host_sys.readdir(d)) {
    if (!stale_temp(e->d_name)) continue;
    const char* rest = std::strchr(e->d_name + std::strlen(VOLUME_TEMP_PREFIX), '-') + 1;
    if (std::strncmp(rest, what.c_str(), what.size()) != 0) continue;
    std::string path = dir + "/" + e->d_name;
    if (entry_type(path, e->d_type) == DT_REG) host_sys.unlink(path.c_str());
  }
  host_sys.closedir(d);
}

// The record of a run's temporaries: a file in the volume's root, itself a
// temporary name of the run (serial 0), listing one directory per line (its
// path below the root, beginning with '/') where the run may have made
// temporaries. Only the root and the directories such records name are ever
// swept, so mapping a drive costs one read of its root directory, however
// large the tree below.
const char* const RECORD_SUFFIX = "-0-DIRS";

bool is_record(const std::string& name) {
  size_t n = std::strlen(RECORD_SUFFIX);
  return name.size() > n && name.compare(name.size() - n, n, RECORD_SUFFIX) == 0;
}

// A line of a record names a directory below the root: no empty or dot
// component, so a damaged or planted record cannot point elsewhere.
bool record_line_ok(const std::string& line) {
  if (line.size() < 2 || line[0] != '/') return false;
  size_t start = 1;
  for (;;) {
    size_t slash = line.find('/', start);
    std::string comp = line.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (comp.empty() || comp == "." || comp == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

using host_names = std::vector<std::pair<std::string, unsigned char>>;

// Of the host names that fold to one DOS name, the exact (upper-case) one
// comes first, then the others in byte order.
void sort_hosts(const std::string& dos_name, host_names* hosts) {
  std::sort(hosts->begin(), hosts->end(), [&](const auto& a, const auto& b) {
    if ((a.first == dos_name) != (b.first == dos_name)) return a.first == dos_name;
    return a.first < b.first;
  });
}

// One host directory as DOS sees it.
struct dir_listing {
  struct timespec mtime {};
  ino_t ino = 0;
  dev_t dev = 0;
  // DOS name -> the host names that fold to it, with their dirent types.
  std::map<std::string, host_names> names;
};

class host_volume;

class host_file : public vol_file {
 public:
  host_file(host_volume* vol, int fd, std::string vol_path, bool commit_on_close)
      : vol_(vol), fd_(fd), path_(std::move(vol_path)), commit_on_close_(commit_on_close) {}
  ~host_file() override {
    if (fd_ >= 0) host_sys.close(fd_);
  }

  uint16_t read(void* buf, uint32_t count, uint32_t* got) override {
    size_t done = 0;
    while (done < count) {
      ssize_t n = host_sys.read(fd_, static_cast<char*>(buf) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DOS_E_GENERAL_FAILURE;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    *got = static_cast<uint32_t>(done);
    return DOS_OK;
  }

  uint16_t write(const void* buf, uint32_t count, uint32_t* written) override {
    size_t done = 0;
    bool names_given = false;
    while (done < count) {
      ssize_t n = host_sys.write(fd_, static_cast<const char*>(buf) + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      // Disk full: files already committed may still wait for their names
      // beside the old files they replace; once they have them, the old
      // files' space is free and the write goes on. Else DOS reports the
      // short count.
      if (n < 0 && errno == ENOSPC && !names_given && give_names()) {
        names_given = true;
        continue;
      }
      if (n < 0 && errno == ENOSPC) break;
      if (n < 0) return errno_code(errno);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    *written = static_cast<uint32_t>(done);
    written_ = written_ || done > 0;
    // Every few MB written, the kernel is told to start writing them out, so
    // that the flush before the file takes its name has little left to wait
    // for. This only starts the writing; it guarantees nothing by itself.
    unflushed_ += done;
    if (unflushed_ >= WRITE_BEHIND) {
      off_t end = host_sys.lseek(fd_, 0, SEEK_CUR);
      if (end > 0) host_sys.sync_file_range(fd_, flushed_to_, end - flushed_to_, SYNC_FILE_RANGE_WRITE);
      flushed_to_ = end > 0 ? end : flushed_to_;
      unflushed_ = 0;
    }
    return DOS_OK;
  }

  uint16_t seek(uint64_t pos) override {
    return host_sys.lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0 ? uint16_t{DOS_E_FUNCTION} : uint16_t{DOS_OK};
  }
  uint64_t tell() override {
    off_t p = host_sys.lseek(fd_, 0, SEEK_CUR);
    return p < 0 ? 0 : static_cast<uint64_t>(p);
  }
  uint64_t size() override {
    struct stat st;
    return host_sys.fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  uint16_t truncate() override {
    off_t pos = host_sys.lseek(fd_, 0, SEEK_CUR);
    if (pos < 0 || host_sys.ftruncate(fd_, pos) != 0) return errno_code(errno);
    written_ = true;
    return DOS_OK;
  }
  uint16_t get_time(uint16_t* date, uint16_t* time) override {
    if (time_set_) {
      *date = date_;
      *time = time_;
      return DOS_OK;
    }
    struct stat st;
    if (host_sys.fstat(fd_, &st) != 0) return DOS_E_GENERAL_FAILURE;
    dos_time_from_host(st.st_mtime, date, time);
    return DOS_OK;
  }
  uint16_t set_time(uint16_t date, uint16_t time) override {
    time_set_ = true;
    date_ = date;
    time_ = time;
    apply_time();
    return DOS_OK;
  }
  uint16_t close() override;

 private:
  bool give_names();
  void apply_time() {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = host_time_from_dos(date_, time_);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    host_sys.futimens(fd_, ts);
  }

  host_volume* vol_;
  static constexpr size_t WRITE_BEHIND = 2u << 20;
  int fd_;
  size_t unflushed_ = 0;
  off_t flushed_to_ = 0;
  std::string path_;
  bool commit_on_close_;
  bool time_set_ = false;
  bool written_ = false;
  uint16_t date_ = 0, time_ = 0;
};

class host_volume : public volume {
 public:
  host_volume(std::string root, std::string real_root, bool read_only)
      : root_(absolute(std::move(root), real_root)), real_root_(std::move(real_root)), read_only_(read_only) {}
  ~host_volume() override { end_run(true); }

  // The root is kept absolute: a program the run starts works in another
  // directory, where a relative path would lead elsewhere.
  static std::string absolute(std::string dir, const std::string& real) {
    if (dir.empty() || dir[0] == '/') return dir;
    char* cwd = getcwd(nullptr, 0);
    dir = cwd ? std::string(cwd) + "/" + dir : real;
    std::free(cwd);
    return dir;
  }

  uint16_t stat(const std::string& path, vol_stat* st) override {
    std::string host;
    if (uint16_t e = find(path, &host)) return e;
    return stat_host(host, st);
  }

  uint16_t list(const std::string& dir, std::vector<vol_entry>* out) override {
    out->clear();
    std::string host;
    if (uint16_t e = find_dir(dir, &host)) return e;
    const dir_listing* l = listing(host);
    if (!l) return DOS_E_PATH_NOT_FOUND;
    std::map<std::string, std::string> chosen;  // DOS name -> host path
    for (const auto& [name, hosts] : l->names) {
      std::string h;
      if (pick(host, hosts, &h)) chosen[name] = host + "/" + h;
    }
    for (const auto& [vp, rec] : staged_)
      if (parent_of(vp) == dir) chosen[leaf_of(vp)] = rec.dir_host + "/" + rec.temp;
    for (const auto& [name, h] : chosen) {
      vol_entry e;
      e.name = name;
      if (stat_host(h, &e.st) == DOS_OK) out->push_back(e);
    }
    return DOS_OK;
  }

  uint16_t open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) override {
    std::string host;
    if (uint16_t e = find(path, &host)) return e;
    if (mode != DOS_O_READ && read_only_) {
      struct stat st;
      if (host_sys.stat(host.c_str(), &st) != 0) return errno_code(errno);
      return S_ISDIR(st.st_mode) ? DOS_E_ACCESS_DENIED : DOS_E_WRITE_PROTECT;
    }
    int flags = mode == DOS_O_READ ? O_RDONLY : mode == DOS_O_WRITE ? O_WRONLY : O_RDWR;
    // A FIFO that appears between the listing and the open must not block.
    // The descriptor's own stat tells what was opened: a directory or
    // anything but a plain file is refused.
    int fd = host_sys.open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return errno_code(errno);  // a directory: EISDIR, access denied
    struct stat fst;
    if (host_sys.fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
      host_sys.close(fd);
      return DOS_E_ACCESS_DENIED;
    }
    fcntl(fd, F_SETFL, flags);  // blocking again (F_SETFL keeps the access mode)
    *out = std::make_unique<host_file>(this, fd, path, false);
    return DOS_OK;
  }

  uint16_t create(const std::string& path, uint8_t attr, unsigned flags,
                  std::unique_ptr<vol_file>* out) override {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    sweep_once();
    std::string dir_host;
    if (uint16_t e = find_dir(parent_of(path), &dir_host)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
    std::string name = leaf_of(path);
    if (ready(path)) flush_ready();
    auto it = staged_.find(path);
    int fd;
    if (it != staged_.end()) {
      // A new file over one already staged: the staged file starts again.
      fd = host_sys.open((it->second.dir_host + "/" + it->second.temp).c_str(), O_RDWR | O_TRUNC | O_CLOEXEC, 0);
      if (fd < 0) return errno_code(errno);
    } else {
      // A host entry of exactly this name that DOS cannot see (a link out of
      // the root, a FIFO) is not the program's to replace.
      std::string existing;
      struct stat lst;
      if (find_unstaged(path, &existing) != DOS_OK && host_sys.lstat((dir_host + "/" + name).c_str(), &lst) == 0)
        return DOS_E_ACCESS_DENIED;
      staged_file rec;
      rec.dir_host = dir_host;
      rec.temp = temp_name(name);
      if (uint16_t e = record_dir(dir_host)) return e;
      // Created exclusively and without following links, so nothing left in
      // the tree can redirect the file elsewhere.
      fd = host_sys.open((dir_host + "/" + rec.temp).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) return refused(dir_host + "/" + name, "create the file", errno);
      it = staged_.emplace(path, rec).first;
      note_own_change(dir_host);
    }
    set_host_attr(it->second.dir_host + "/" + it->second.temp,
                  static_cast<uint8_t>((attr & ~(DOS_A_DIR | DOS_A_VOLUME)) | DOS_A_ARCH));
    bool on_close = !(flags & VOL_CREATE_STAGED) || (flags & VOL_CREATE_COMMIT_ON_CLOSE);
    *out = std::make_unique<host_file>(this, fd, path, on_close);
    return DOS_OK;
  }

  // A commit without a backup only marks the file ready: the ready files
  // take their names together (one flush of the file system for many files,
  // see flush_ready), at the latest when the run ends. Until then the
  // program sees them as committed; a run killed before leaves their old
  // files in place, never a part of a new one.
  uint16_t commit(const std::string& path, const std::string& backup) override {
    auto it = staged_.find(path);
    if (it == staged_.end() || it->second.ready) return DOS_E_FILE_NOT_FOUND;
    if (backup.empty()) {
      it->second.ready = true;
      if (++ready_count_ >= READY_BATCH) return flush_ready();
      return DOS_OK;
    }
    if (uint16_t e = flush_ready()) return e;
    staged_file rec = it->second;
    std::string temp = rec.dir_host + "/" + rec.temp;
    if (!fsync_path(temp)) return DOS_E_GENERAL_FAILURE;
    // The real host name: the old file's own spelling when there is one.
    std::string old_host;
    bool had_old = find_unstaged(path, &old_host) == DOS_OK;
    if (!had_old) old_host = rec.dir_host + "/" + leaf_of(path);
    if (had_old && !backup.empty()) {
      std::string backup_host;
      if (find_unstaged(backup, &backup_host) != DOS_OK) backup_host = rec.dir_host + "/" + leaf_of(backup);
      // The backup appears whole, and only then does the name take the new
      // file. The backup is a copy, never a second link of the old file:
      // a run cut short between the two renames would leave the backup and
      // the file one file (an edit of either changing both), and a rename
      // onto another link of the same file does nothing at all. A fresh
      // copy is a file of its own whatever the names shared before.
      std::string copy_tmp = rec.dir_host + "/" + temp_name("BAK");
      if (!copy_file(old_host, copy_tmp)) {
        host_sys.unlink(copy_tmp.c_str());
        return DOS_E_GENERAL_FAILURE;
      }
      keep_attr(old_host, copy_tmp);
      if (host_sys.rename(copy_tmp.c_str(), backup_host.c_str()) != 0) {
        int err = errno;
        forget_attr(copy_tmp);
        host_sys.unlink(copy_tmp.c_str());
        return errno_code(err);
      }
      note_added(backup_host);
    }
    if (host_sys.rename(temp.c_str(), old_host.c_str()) != 0) return errno_code(errno);
    fsync_dir(rec.dir_host);
    staged_.erase(path);
    note_added(old_host);
    return DOS_OK;
  }

  uint16_t discard(const std::string& path) override {
    auto it = staged_.find(path);
    if (it == staged_.end()) return DOS_E_FILE_NOT_FOUND;
    std::string temp = it->second.dir_host + "/" + it->second.temp;
    forget_attr(temp);
    host_sys.unlink(temp.c_str());
    note_own_change(it->second.dir_host);
    staged_.erase(it);
    return DOS_OK;
  }

  bool staged(const std::string& path) override {
    auto it = staged_.find(path);
    return it != staged_.end() && !it->second.ready;
  }

  uint16_t remove(const std::string& path) override {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    sweep_once();
    // Deleting a staged name deletes what the program sees: the new file
    // and the old one behind it.
    bool was_staged = discard(path) == DOS_OK;
    std::string host;
    if (uint16_t e = find(path, &host)) return was_staged ? uint16_t{DOS_OK} : e;
    forget_attr(host);
    if (host_sys.unlink(host.c_str()) != 0) return refused(host, "delete", errno);
    note_removed(host);
    return DOS_OK;
  }

  uint16_t rename(const std::string& from, const std::string& to) override {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    sweep_once();
    if (staged(from)) commit(from, "");
    if (uint16_t e = flush_ready()) return e;
    std::string a, dir_b;
    if (uint16_t e = find(from, &a)) return e;
    if (uint16_t e = find_dir(parent_of(to), &dir_b)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
    std::string b = dir_b + "/" + leaf_of(to);
    // rename(2) would replace an existing host entry of another spelling.
    struct stat st;
    if (host_sys.lstat(b.c_str(), &st) == 0) return DOS_E_ACCESS_DENIED;
    if (host_sys.rename(a.c_str(), b.c_str()) != 0) return refused(a, "rename", errno);
    note_removed(a);
    note_added(b);
    forget_listing(a);  // a renamed directory's own listing is read again
    return DOS_OK;
  }

  uint16_t mkdir(const std::string& path) override {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    sweep_once();
    std::string dir_host;
    if (uint16_t e = find_dir(parent_of(path), &dir_host)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
    std::string host = dir_host + "/" + leaf_of(path);
    if (host_sys.mkdir(host.c_str(), 0777) != 0) return refused(host, "make the directory", errno);
    note_added(host);
    if (clock_pinned()) {
      made_dir d{host, 0, 0};
      clock_now_dos(&d.date, &d.time);
      made_dirs_.push_back(d);
    }
    return DOS_OK;
  }

  uint16_t rmdir(const std::string& path) override {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    sweep_once();
    std::string host;
    if (uint16_t e = find(path, &host)) return e;
    forget_attr(host);
    if (host_sys.rmdir(host.c_str()) != 0) return errno_code(errno);
    note_removed(host);
    forget_listing(host);
    return DOS_OK;
  }

  uint16_t set_attr(const std::string& path, uint8_t attr) override {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    sweep_once();
    std::string host;
    if (uint16_t e = find(path, &host)) return e;
    return set_host_attr(host, attr) ? uint16_t{DOS_OK} : uint16_t{DOS_E_ACCESS_DENIED};
  }

  uint16_t space(uint64_t* total, uint64_t* free_bytes) override {
    struct statvfs vfs;
    if (host_sys.statvfs(root_.c_str(), &vfs) != 0) return DOS_E_GENERAL_FAILURE;
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    *total = static_cast<uint64_t>(vfs.f_blocks) * unit;
    *free_bytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
    return DOS_OK;
  }

  bool label(std::string*) override { return false; }
  bool read_only() override { return read_only_; }
  uint16_t end_run(bool) override {
    uint16_t result = flush_ready();
    // A committed file that could not take its name leaves the old file (or
    // none) under it: the run says which, and does not end as a success.
    for (const auto& [path, rec] : staged_) {
      if (!rec.ready) continue;
      std::string name = rec.target.empty() ? rec.dir_host + "/" + leaf_of(path) : rec.target;
      std::string text = "cannot give " + name + " its new contents: " + std::strerror(rec.error ? rec.error : EIO);
      console_host_message(text.c_str());
      if (!result) result = DOS_E_GENERAL_FAILURE;
    }
    drop_staged();
    // Under a pinned clock the directories the run made keep the date they
    // were made, not that of the last entry added to them.
    for (const auto& d : made_dirs_) {
      struct timespec ts[2];
      ts[0].tv_sec = ts[1].tv_sec = host_time_from_dos(d.date, d.time);
      ts[0].tv_nsec = ts[1].tv_nsec = 0;
      host_sys.utimensat(AT_FDCWD, d.host.c_str(), ts, 0);
    }
    made_dirs_.clear();
    drop_record();
    return result;
  }

  // Gives every ready file its name: the file system is flushed once, so
  // that all their data is on the disk before any name changes, then each
  // takes its name and each directory holding one is flushed.
  uint16_t flush() override { return flush_ready(); }

  // Gives the ready files their names; true when there were any.
  bool flush_waiting() {
    if (ready_count_ == 0) return false;
    flush_ready();
    return true;
  }

  uint16_t flush_ready() {
    if (ready_count_ == 0) return DOS_OK;
    int root_fd = host_sys.open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    bool synced = root_fd >= 0 && host_sys.syncfs(root_fd) == 0;
    if (root_fd >= 0) host_sys.close(root_fd);
    uint16_t result = DOS_OK;
    unsigned left = 0;  // files that could not take their names: the next flush tries again
    std::vector<std::string> dirs;
    for (auto it = staged_.begin(); it != staged_.end();) {
      if (!it->second.ready) {
        ++it;
        continue;
      }
      staged_file& rec = it->second;
      std::string temp = rec.dir_host + "/" + rec.temp;
      std::string real;
      if (find_unstaged(it->first, &real) != DOS_OK) real = rec.dir_host + "/" + leaf_of(it->first);
      if ((!synced && !fsync_path(temp)) || host_sys.rename(temp.c_str(), real.c_str()) != 0) {
        it->second.error = errno;
        it->second.target = real;
        if (!result) result = errno_code(errno);
        ++left;
        ++it;
        continue;
      }
      note_added(real);
      if (std::find(dirs.begin(), dirs.end(), rec.dir_host) == dirs.end()) dirs.push_back(rec.dir_host);
      it = staged_.erase(it);
    }
    ready_count_ = left;
    for (const auto& d : dirs) fsync_dir(d);
    return result;
  }

  bool host_path(const std::string& path, std::string* out) override { return find(path, out) == DOS_OK; }

  // A file made to take its name when closed.
  uint16_t close_commit(const std::string& path) { return staged(path) ? commit(path, "") : uint16_t{DOS_OK}; }

 private:
  // A write the host refused for want of permission (a folder the user may
  // not write, a read-only file system): the DOS call fails as DOS would,
  // and the host path and the system's reason are said once per volume, at
  // the first such write, as the program's own message cannot name them.
  uint16_t refused(const std::string& host, const char* what, int err) {
    if ((err == EACCES || err == EPERM || err == EROFS) && !refusal_said_) {
      refusal_said_ = true;
      std::string text = "cannot " + std::string(what) + " " + host + ": " + std::strerror(err);
      console_host_message(text.c_str());
    }
    return errno_code(err);
  }
  bool refusal_said_ = false;
  struct staged_file {
    std::string dir_host;  // the host directory holding the temporary
    std::string temp;      // the temporary's host name
    bool ready = false;    // committed, waiting for flush_ready
    int error = 0;         // why it could not take its name (errno), 0 if it has not failed
    std::string target;    // the host name it could not take
  };

  // Ready files that take their names in one flush.
  static constexpr unsigned READY_BATCH = 256;

  bool ready(const std::string& path) {
    auto it = staged_.find(path);
    return it != staged_.end() && it->second.ready;
  }

  // A new temporary host name: the prefix, this process, a serial, `what`.
  std::string temp_name(const std::string& what) {
    return std::string(VOLUME_TEMP_PREFIX) + std::to_string(getpid()) + "-" + std::to_string(++temp_serial_) +
           "-" + what;
  }

  void drop_staged() {
    for (const auto& [path, rec] : staged_) {
      std::string temp = rec.dir_host + "/" + rec.temp;
      forget_attr(temp);
      host_sys.unlink(temp.c_str());
    }
    staged_.clear();
  }

  static bool copy_file(const std::string& from, const std::string& to) {
    int in = host_sys.open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return false;
    int out = host_sys.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = out >= 0;
    char buf[65536];
    while (ok) {
      ssize_t n = host_sys.read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      ok = host_write_all(out, buf, static_cast<size_t>(n));
    }
    // The copy keeps the old file's permissions, times and stored DOS
    // attributes: it stands for the old file.
    struct stat st;
    if (ok && host_sys.fstat(in, &st) == 0) {
      struct timespec ts[2] = {st.st_atim, st.st_mtim};
      ok = host_sys.fchmod(out, st.st_mode & 07777) == 0 && host_sys.futimens(out, ts) == 0;
      char buf_attr[32];
      ssize_t n = host_sys.fgetxattr(in, ATTR_XATTR, buf_attr, sizeof buf_attr);
      if (n > 0) host_sys.fsetxattr(out, ATTR_XATTR, buf_attr, static_cast<size_t>(n), 0);
    }
    if (out >= 0) {
      ok = host_sys.fsync(out) == 0 && ok;
      host_sys.close(out);
    }
    host_sys.close(in);
    return ok;
  }

  // ---- the record of temporaries and the sweep ----

  // Before the first change of a run: the temporaries that dead runs left
  // in the root and in the directories their records name are removed, and
  // then those records. A run that changes nothing (a dry run, a run refused
  // before it starts) leaves everything as it was.
  void sweep_once() {
    if (swept_ || read_only_) return;
    swept_ = true;
    std::vector<std::string> records;
    DIR* d = host_sys.opendir(root_.c_str());
    if (!d) return;
    while (dirent* e = host_sys.readdir(d)) {
      if (!stale_temp(e->d_name)) continue;
      std::string path = root_ + "/" + e->d_name;
      if (entry_type(path, e->d_type) != DT_REG) continue;
      if (is_record(e->d_name)) records.push_back(path);
      else host_sys.unlink(path.c_str());
    }
    host_sys.closedir(d);
    std::vector<std::string> dirs;
    for (const auto& r : records) {
      int fd = host_sys.open(r.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
      std::string text;
      char buf[4096];
      for (ssize_t n; fd >= 0 && (n = host_sys.read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() > (1u << 20)) break;
        text.append(buf, static_cast<size_t>(n));
      }
      if (fd >= 0) host_sys.close(fd);
      for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) break;  // a line cut short by a kill
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (record_line_ok(line) && std::find(dirs.begin(), dirs.end(), line) == dirs.end()) dirs.push_back(line);
      }
    }
    for (const auto& rel : dirs) {
      std::string dir = root_ + rel;
      char* real = realpath(dir.c_str(), nullptr);
      if (!real) continue;
      bool ok = inside(real, real_root_);
      std::free(real);
      if (ok) sweep_dir(dir);
    }
    for (const auto& r : records) host_sys.unlink(r.c_str());
  }

  // Records host directory `dir_host` as one where this run makes
  // temporaries, on the disk before the first of them is made there.
  uint16_t record_dir(const std::string& dir_host) {
    if (dir_host.size() <= root_.size()) return DOS_OK;  // the root is always swept
    std::string rel = dir_host.substr(root_.size());
    if (recorded_.count(rel)) return DOS_OK;
    std::string record = root_ + "/" + VOLUME_TEMP_PREFIX + std::to_string(getpid()) + RECORD_SUFFIX;
    bool created = recorded_.empty();
    int fd = host_sys.open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno_code(errno);
    std::string line = rel + "\n";
    bool ok = host_write_all(fd, line.data(), line.size()) && host_sys.fdatasync(fd) == 0;
    int err = errno;
    host_sys.close(fd);
    if (!ok) {
      // A record this call made goes again: no temporary is made without it.
      if (created) host_sys.unlink(record.c_str());
      return errno_code(err);
    }
    if (created) {
      fsync_dir(root_);
      note_own_change(root_);
    }
    recorded_.insert(rel);
    return DOS_OK;
  }

  // The record goes once the run has no temporary left.
  void drop_record() {
    if (recorded_.empty() || !staged_.empty()) return;
    std::string record = root_ + "/" + VOLUME_TEMP_PREFIX + std::to_string(getpid()) + RECORD_SUFFIX;
    host_sys.unlink(record.c_str());
    note_own_change(root_);
    recorded_.clear();
  }

  // ---- the directory cache ----

  // The listing of host directory `host`, read again when the directory
  // changed since; nullptr when it cannot be read. `trust`: a listing read
  // before is taken without looking at the directory again (for the
  // directories above the one a lookup ends in: see find_unstaged).
  const dir_listing* listing(const std::string& host, bool trust = false) {
    if (trust) {
      auto it = cache_.find(host);
      if (it != cache_.end()) return &it->second;
    }
    struct stat st;
    if (host_sys.stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      cache_.erase(host);
      return nullptr;
    }
    auto it = cache_.find(host);
    if (it != cache_.end() && it->second.ino == st.st_ino && it->second.dev == st.st_dev &&
        it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
      return &it->second;
    DIR* d = host_sys.opendir(host.c_str());
    if (!d) return nullptr;
    dir_listing l;
    l.mtime = st.st_mtim;
    l.ino = st.st_ino;
    l.dev = st.st_dev;
    while (dirent* e = host_sys.readdir(d)) {
      std::string n = dos_name_of_host(e->d_name);
      if (n.empty()) continue;
      unsigned char type = entry_type(host + "/" + e->d_name, e->d_type);
      // Only files, directories and links to them are DOS entries.
      if (type != DT_REG && type != DT_DIR && type != DT_LNK) continue;
      l.names[n].emplace_back(e->d_name, type);
    }
    host_sys.closedir(d);
    for (auto& [name, hosts] : l.names) sort_hosts(name, &hosts);
    return &(cache_[host] = std::move(l));
  }

  // Forgets the listing of `host` and of every directory below it (their
  // host paths change with it, and lookups trust the listings above the
  // last directory).
  void forget_listing(const std::string& host) {
    cache_.erase(host);
    std::string below = host + "/";
    for (auto it = cache_.begin(); it != cache_.end();)
      it = it->first.compare(0, below.size(), below) == 0 ? cache_.erase(it) : std::next(it);
  }

  // After a change of ours the cached listing is brought up to date in
  // place instead of being read again, so that filling a directory with many
  // files stays linear. A change DOS cannot see (a temporary name) only moves
  // the recorded time on.
  dir_listing* note_own_change(const std::string& dir_host) {
    auto it = cache_.find(dir_host);
    if (it == cache_.end()) return nullptr;
    struct stat st;
    if (host_sys.stat(dir_host.c_str(), &st) != 0) {
      cache_.erase(it);
      return nullptr;
    }
    it->second.mtime = st.st_mtim;
    return &it->second;
  }

  void note_added(const std::string& host) {
    size_t slash = host.rfind('/');
    std::string dir = host.substr(0, slash), name = host.substr(slash + 1);
    dir_listing* l = note_own_change(dir);
    std::string dos = dos_name_of_host(name);
    if (!l || dos.empty()) return;
    unsigned char type = entry_type(host);
    if (type == DT_UNKNOWN) return;
    auto& hosts = l->names[dos];
    for (const auto& h : hosts)
      if (h.first == name) return;
    hosts.emplace_back(name, type);
    sort_hosts(dos, &hosts);
  }

  void note_removed(const std::string& host) {
    size_t slash = host.rfind('/');
    std::string dir = host.substr(0, slash), name = host.substr(slash + 1);
    dir_listing* l = note_own_change(dir);
    std::string dos = dos_name_of_host(name);
    if (!l || dos.empty()) return;
    auto it = l->names.find(dos);
    if (it == l->names.end()) return;
    auto& hosts = it->second;
    hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == name; }),
                hosts.end());
    if (hosts.empty()) l->names.erase(it);
  }

  // A link is visible when its target lies inside the root and is a file or
  // a directory.
  bool visible(const std::string& host, unsigned char type) {
    if (type != DT_LNK) return true;
    char* real = realpath(host.c_str(), nullptr);
    if (!real) return false;
    bool ok = inside(real, real_root_);
    std::free(real);
    struct stat st;
    return ok && host_sys.stat(host.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  }

  bool pick(const std::string& dir, const host_names& hosts, std::string* out) {
    for (const auto& [h, type] : hosts)
      if (visible(dir + "/" + h, type)) {
        *out = h;
        return true;
      }
    return false;
  }

  // The host path of an existing entry, without the staged view. Only the
  // directory that holds the last component is checked for changes by
  // others (one stat a lookup): the directories above it keep the listing
  // read before, which the run's own changes keep current. A directory above
  // that others removed or replaced still shows: the check of the last one
  // (or the open that follows) fails on the host path. What others could
  // hide that way is a new entry that differs from a cached one only in
  // case (found through the older one).
  uint16_t find_unstaged(const std::string& path, std::string* host) {
    std::string h = root_;
    if (path.empty()) {
      *host = h;
      return DOS_OK;
    }
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('\\', start);
      bool last = slash == std::string::npos;
      std::string comp = path.substr(start, last ? std::string::npos : slash - start);
      const dir_listing* l = listing(h, !last);
      if (!l) return DOS_E_PATH_NOT_FOUND;
      auto it = l->names.find(comp);
      std::string name;
      if (it == l->names.end() || !pick(h, it->second, &name))
        return last ? DOS_E_FILE_NOT_FOUND : DOS_E_PATH_NOT_FOUND;
      h += "/" + name;
      if (last) break;
      start = slash + 1;
    }
    *host = h;
    return DOS_OK;
  }

  // The host path the program sees for `path` (a staged file first).
  uint16_t find(const std::string& path, std::string* host) {
    auto it = staged_.find(path);
    if (it != staged_.end()) {
      *host = it->second.dir_host + "/" + it->second.temp;
      return DOS_OK;
    }
    return find_unstaged(path, host);
  }

  uint16_t find_dir(const std::string& dir, std::string* host) {
    if (uint16_t e = find_unstaged(dir, host)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
    struct stat st;
    if (host_sys.stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_E_PATH_NOT_FOUND;
    return DOS_OK;
  }

  uint16_t stat_host(const std::string& host, vol_stat* out) {
    struct stat st;
    if (host_sys.stat(host.c_str(), &st) != 0) return errno_code(errno);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return DOS_E_FILE_NOT_FOUND;
    out->attr = host_attr(host, st);
    dos_time_from_host(st.st_mtime, &out->date, &out->time);
    out->size = S_ISDIR(st.st_mode) ? 0
                : st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu
                                             : static_cast<uint32_t>(st.st_size);
    return DOS_OK;
  }

  // ---- attributes ----

  uint8_t host_attr(const std::string& host, const struct stat& st) {
    bool dir = S_ISDIR(st.st_mode);
    uint8_t stored = dir ? 0 : DOS_A_ARCH;
    auto it = memory_attrs_.find({st.st_dev, st.st_ino});
    if (it != memory_attrs_.end()) {
      stored = it->second;
    } else {
      char buf[32];
      ssize_t n = host_sys.getxattr(host.c_str(), ATTR_XATTR, buf, sizeof buf - 1);
      if (n > 0) {
        buf[n] = '\0';
        stored = static_cast<uint8_t>(std::strtoul(buf, nullptr, 0));
      }
    }
    uint8_t attr = stored & (DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH);
    if (dir) attr |= DOS_A_DIR | (stored & DOS_A_RDONLY);
    else if (!(st.st_mode & S_IWUSR)) attr |= DOS_A_RDONLY;
    return attr;
  }

  bool set_host_attr(const std::string& host, uint8_t attr) {
    struct stat st;
    if (host_sys.stat(host.c_str(), &st) != 0) return false;
    bool dir = S_ISDIR(st.st_mode);
    uint8_t keep = attr & (DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH | (dir ? DOS_A_RDONLY : 0));
    if (!dir) {
      mode_t mode = st.st_mode & 07777;
      mode_t want = (attr & DOS_A_RDONLY) ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                                          : mode | S_IWUSR;
      if (want != mode && host_sys.chmod(host.c_str(), want) != 0) return false;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%x", keep);
    if (host_sys.setxattr(host.c_str(), ATTR_XATTR, buf, std::strlen(buf), 0) == 0)
      memory_attrs_.erase({st.st_dev, st.st_ino});
    else
      memory_attrs_[{st.st_dev, st.st_ino}] = keep;
    return true;
  }

  // A copy of `from` at `to` keeps an attribute held in memory for `from`.
  void keep_attr(const std::string& from, const std::string& to) {
    struct stat a, b;
    if (host_sys.stat(from.c_str(), &a) != 0 || host_sys.stat(to.c_str(), &b) != 0) return;
    auto it = memory_attrs_.find({a.st_dev, a.st_ino});
    if (it != memory_attrs_.end()) memory_attrs_[{b.st_dev, b.st_ino}] = it->second;
  }

  void forget_attr(const std::string& host) {
    struct stat st;
    if (host_sys.stat(host.c_str(), &st) == 0) memory_attrs_.erase({st.st_dev, st.st_ino});
  }

  std::string root_, real_root_;
  bool read_only_;
  std::unordered_map<std::string, dir_listing> cache_;
  std::map<std::string, staged_file> staged_;  // volume path -> its temporary
  unsigned long temp_serial_ = 0;
  unsigned ready_count_ = 0;
  struct made_dir {
    std::string host;
    uint16_t date, time;
  };
  std::vector<made_dir> made_dirs_;  // under a pinned clock, to date at the end
  bool swept_ = false;
  // Directories (below the root, as in the record) this run's record names.
  std::set<std::string> recorded_;
  // Attributes of files where user.DOSATTRIB cannot be stored.
  std::map<std::pair<dev_t, ino_t>, uint8_t> memory_attrs_;
};

// Gives the volume's committed files their names; true when some were
// waiting.
bool host_file::give_names() { return vol_->flush_waiting(); }

uint16_t host_file::close() {
  // A file written under a pinned clock is dated by it, as DOS dates a file
  // when it is closed, not by the host's clock.
  if (!time_set_ && written_ && clock_pinned()) {
    clock_now_dos(&date_, &time_);
    time_set_ = true;
  }
  if (time_set_) apply_time();
  int rc = host_sys.close(fd_);
  fd_ = -1;
  if (rc != 0) return errno_code(errno);
  return commit_on_close_ ? vol_->close_commit(path_) : uint16_t{DOS_OK};
}

}  // namespace

void volume_temps_sweep(const std::string& dir, const std::string& what) { sweep_dir(dir, what); }

bool host_write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = host_sys.write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool host_dir_names(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names->push_back(e->d_name);
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

std::unique_ptr<volume> volume_host_open(const std::string& dir, bool read_only, std::string* error) {
  struct stat st;
  if (host_sys.stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "directory " + dir + " does not exist";
    return nullptr;
  }
  char* r = realpath(dir.c_str(), nullptr);
  if (!r) {
    *error = "directory " + dir + " cannot be resolved";
    return nullptr;
  }
  std::string real = r;
  std::free(r);
  return std::make_unique<host_volume>(dir, real, read_only);
}
