// The install log: record form, the log file, and the journal volume that
// records each change of the volume it wraps.
#include "platform/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/crc16.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/host_calls.h"
#include "platform/volume.h"
#include "platform/volume_host.h"

const char* const JOURNAL_HEADER = "record\tmedium\tpath\tsize\tdate\ttime\tcrc\tattr\tdetail";

// ---- records -------------------------------------------------------------------------

namespace {

const char ATTR_LETTERS[] = "RHSAD";
const uint8_t ATTR_BITS[] = {DOS_A_RDONLY, DOS_A_HIDDEN, DOS_A_SYSTEM, DOS_A_ARCH, DOS_A_DIR};

std::string one_line(const std::string& s) {
  std::string out = s.empty() ? "-" : s;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string date_text(uint16_t date) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return buf;
}

std::string time_text(uint16_t time) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return buf;
}

// Digits only, at most `max`.
bool parse_number(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

bool parse_date(const std::string& s, uint16_t* out) {
  uint64_t y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !parse_number(s.substr(0, 4), 2107, &y) ||
      !parse_number(s.substr(5, 2), 12, &m) || !parse_number(s.substr(8, 2), 31, &d) || y < 1980 || m < 1 ||
      d < 1)
    return false;
  *out = static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d);
  return true;
}

bool parse_time(const std::string& s, uint16_t* out) {
  uint64_t h, m, sec;
  if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !parse_number(s.substr(0, 2), 23, &h) ||
      !parse_number(s.substr(3, 2), 59, &m) || !parse_number(s.substr(6, 2), 59, &sec))
    return false;
  *out = static_cast<uint16_t>(h << 11 | m << 5 | sec / 2);
  return true;
}

}  // namespace

std::string journal_quote(const std::string& text) {
  const size_t MAX = 40;
  if (text.size() <= MAX) return "\"" + text + "\"";
  size_t cut = MAX;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + text.substr(0, cut) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

bool journal_attr_parse(const std::string& s, uint8_t* out) {
  *out = 0;
  if (s == "-") return true;
  for (char c : s) {
    const char* p = std::strchr(ATTR_LETTERS, c);
    if (!p || !c) return false;
    *out |= ATTR_BITS[p - ATTR_LETTERS];
  }
  return true;
}

std::string journal_attr_text(uint8_t attr) {
  std::string out;
  for (size_t i = 0; i < sizeof ATTR_BITS; ++i)
    if (attr & ATTR_BITS[i]) out += ATTR_LETTERS[i];
  return out.empty() ? "-" : out;
}

std::string journal_format(const journal_record& r) {
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", r.crc);
  bool moment = r.has_stat || r.has_moment;
  std::string fields[] = {
      one_line(r.kind),
      r.medium > 0 ? std::to_string(r.medium) : "-",
      one_line(r.path),
      r.has_stat ? std::to_string(r.size) : "-",
      moment ? date_text(r.date) : "-",
      moment ? time_text(r.time) : "-",
      r.has_crc ? crc : "-",
      r.has_stat ? journal_attr_text(r.attr) : "-",
      one_line(r.detail),
  };
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line + "\n";
}

bool journal_parse(const std::string& line, journal_record* out, std::string* error) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  if (f.size() != 9) {
    *error = "expected 9 tab-separated fields, found " + std::to_string(f.size());
    return false;
  }
  for (const auto& field : f) {
    if (field.empty()) {
      *error = "an empty field (absent values are written as -)";
      return false;
    }
    // The log writes control characters as '?': one here (a carriage
    // return, say) was put there by something else.
    for (char c : field)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        *error = c == '\r' ? std::string("a carriage return in a field (the log's lines end with a line feed alone)")
                           : std::string("a control character in a field");
        return false;
      }
  }
  journal_record r;
  r.kind = f[0];
  uint64_t n = 0;
  if (f[1] != "-") {
    if (!parse_number(f[1], 255, &n) || n == 0) {
      *error = "bad medium " + journal_quote(f[1]);
      return false;
    }
    r.medium = static_cast<int>(n);
  }
  r.path = f[2] == "-" ? "" : f[2];
  bool has_size = f[3] != "-", has_date = f[4] != "-", has_time = f[5] != "-", has_attr = f[7] != "-";
  if (has_size) {
    if (!parse_number(f[3], 0xFFFFFFFFu, &n)) {
      *error = "bad size " + journal_quote(f[3]);
      return false;
    }
    r.size = static_cast<uint32_t>(n);
  }
  if (has_date != has_time || (has_size && !has_date) || (has_attr && !has_size)) {
    *error = "size, date, time and attributes go together";
    return false;
  }
  if (has_date && (!parse_date(f[4], &r.date) || !parse_time(f[5], &r.time))) {
    *error = "bad date or time " + journal_quote(f[4] + " " + f[5]);
    return false;
  }
  if (has_size && !journal_attr_parse(f[7], &r.attr)) {
    *error = "bad attributes " + journal_quote(f[7]);
    return false;
  }
  r.has_stat = has_size;
  r.has_moment = has_date && !has_size;
  if (f[6] != "-") {
    unsigned v = 0;
    for (char c : f[6]) {
      const char* digits = "0123456789ABCDEF";
      const char* p = c ? std::strchr(digits, c) : nullptr;
      if (!p || f[6].size() != 4) {
        *error = "bad CRC " + journal_quote(f[6]);
        return false;
      }
      v = v << 4 | static_cast<unsigned>(p - digits);
    }
    r.has_crc = true;
    r.crc = static_cast<uint16_t>(v);
  }
  r.detail = f[8] == "-" ? "" : f[8];
  *out = r;
  return true;
}

// ---- CRC ---------------------------------------------------------------------------------

uint16_t journal_crc(uint16_t crc, const void* data, size_t length) {
  static const crc16_tables tables = [] {
    crc16_tables t;
    crc16_build(&t);
    return t;
  }();
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {  // crc16_update takes 32-bit lengths
    uint32_t n = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    crc = crc16_update(&tables, crc, p, n);
    p += n;
    length -= n;
  }
  return crc;
}

uint16_t journal_file_crc(volume* vol, const std::string& path, uint16_t* crc) {
  std::unique_ptr<vol_file> f;
  if (uint16_t e = vol->open(path, DOS_O_READ, &f)) return e;
  uint16_t c = 0xFFFF;
  std::vector<char> buf(65536);
  for (;;) {
    uint32_t got = 0;
    if (uint16_t e = f->read(buf.data(), static_cast<uint32_t>(buf.size()), &got)) {
      f->close();
      return e;
    }
    if (got == 0) break;
    c = journal_crc(c, buf.data(), got);
  }
  f->close();
  *crc = c;
  return DOS_OK;
}

// ---- the log file ------------------------------------------------------------------------

namespace {

int log_fd = -1;
bool log_ok = true;
// The readers of the changes besides the log (few: the host's progress and its report).
std::vector<const journal_observer*> observers;

bool write_all(int fd, const std::string& s) { return host_write_all(fd, s.data(), s.size()); }

}  // namespace

bool journal_open(const std::string& path, std::string* error) {
  journal_close();
  int fd = host_sys.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno == EEXIST ? "--log " + path + ": the file exists (the log of an earlier run?); give a new name"
                             : "--log " + path + ": cannot create the file: " + std::strerror(errno);
    return false;
  }
  log_fd = fd;
  log_ok = write_all(fd, std::string(JOURNAL_HEADER) + "\n");
  return true;
}

bool journal_active() { return log_fd >= 0; }

void journal_observe(const journal_observer* o) {
  if (std::find(observers.begin(), observers.end(), o) == observers.end()) observers.push_back(o);
}

void journal_unobserve(const journal_observer* o) {
  observers.erase(std::remove(observers.begin(), observers.end(), o), observers.end());
}

void journal_write(const journal_record& r) {
  for (const journal_observer* o : observers)
    if (o->record) o->record(r);
  // One write per record: a run killed between two records leaves whole lines.
  if (log_fd >= 0 && !write_all(log_fd, journal_format(r))) log_ok = false;
}

bool journal_ok() { return log_ok; }

void journal_close() {
  if (log_fd >= 0) host_sys.close(log_fd);
  log_fd = -1;
  log_ok = true;
}

// ---- the journal volume --------------------------------------------------------------------

namespace {

bool under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '\\';
}

class journal_volume;

// A file open for writing: its changes are recorded when it takes its name
// (created files) or when it is closed (files changed in place).
class journal_file : public vol_file {
 public:
  journal_file(journal_volume* vol, std::unique_ptr<vol_file> inner, std::string path)
      : vol_(vol), inner_(std::move(inner)), path_(std::move(path)) {}

  uint16_t read(void* buf, uint32_t count, uint32_t* got) override { return inner_->read(buf, count, got); }
  uint16_t write(const void* buf, uint32_t count, uint32_t* written) override;
  uint16_t seek(uint64_t pos) override { return inner_->seek(pos); }
  uint64_t tell() override { return inner_->tell(); }
  uint64_t size() override { return inner_->size(); }
  uint16_t truncate() override;
  uint16_t get_time(uint16_t* date, uint16_t* time) override { return inner_->get_time(date, time); }
  uint16_t set_time(uint16_t date, uint16_t time) override;
  uint16_t close() override;

 private:
  journal_volume* vol_;
  std::unique_ptr<vol_file> inner_;
  std::string path_;
};

class journal_volume : public volume {
 public:
  journal_volume(uint8_t drive, int medium, std::unique_ptr<volume> inner)
      : drive_(drive), medium_(medium), inner_(std::move(inner)) {}
  ~journal_volume() override { write_pending(); }

  uint16_t stat(const std::string& path, vol_stat* st) override { return inner_->stat(path, st); }
  uint16_t list(const std::string& dir, std::vector<vol_entry>* out) override { return inner_->list(dir, out); }

  uint16_t open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) override {
    std::unique_ptr<vol_file> f;
    if (uint16_t e = inner_->open(path, mode, &f)) return e;
    if (mode == DOS_O_READ) *out = std::move(f);
    else *out = std::make_unique<journal_file>(this, std::move(f), path);
    return DOS_OK;
  }

  uint16_t create(const std::string& path, uint8_t attr, unsigned flags,
                  std::unique_ptr<vol_file>* out) override {
    // What the name held before this run's first staged file for it.
    before_rec before;
    bool known = staged_.count(path) != 0;
    if (!known) {
      vol_stat st;
      before.existed = inner_->stat(path, &st) == DOS_OK;
      before.own = own_.count(path) != 0;
    }
    std::unique_ptr<vol_file> f;
    if (uint16_t e = inner_->create(path, attr, flags, &f)) return e;
    if (!known) staged_[path] = before;
    *out = std::make_unique<journal_file>(this, std::move(f), path);
    return DOS_OK;
  }

  uint16_t commit(const std::string& path, const std::string& backup) override {
    auto it = staged_.find(path);
    before_rec before = it != staged_.end() ? it->second : before_rec{};
    bool with_backup = !backup.empty() && before.existed;
    vol_stat old_backup;
    bool backup_existed = false;
    if (with_backup) {
      flush_pending();
      backup_existed = inner_->stat(backup, &old_backup) == DOS_OK;
    }
    if (uint16_t e = inner_->commit(path, backup)) return e;
    staged_.erase(path);
    if (with_backup) {
      if (backup_existed) record_delete(backup, old_backup, true);
      record_rename(path, backup);
    }
    // With a backup the file took its name at once; else it may wait.
    committed(path, !before.existed || with_backup ? "new" : before.own ? "rewritten" : "replaced");
    if (with_backup) flush_pending();
    return DOS_OK;
  }

  uint16_t discard(const std::string& path) override {
    uint16_t e = inner_->discard(path);
    if (e == DOS_OK) staged_.erase(path);
    return e;
  }

  bool staged(const std::string& path) override { return inner_->staged(path); }

  uint16_t remove(const std::string& path) override {
    flush_pending();
    // A staged name: the new file is dropped and the old one (if any) deleted.
    auto it = staged_.find(path);
    bool was_staged = it != staged_.end();
    vol_stat st;
    bool old_exists = was_staged ? it->second.existed : inner_->stat(path, &st) == DOS_OK;
    if (uint16_t e = inner_->remove(path)) return e;
    if (was_staged) staged_.erase(path);
    if (old_exists) record_delete(path, st, !was_staged);
    return DOS_OK;
  }

  uint16_t rename(const std::string& from, const std::string& to) override {
    // A staged file is committed first (the volume does the same).
    if (inner_->staged(from))
      if (uint16_t e = commit(from, "")) return e;
    flush_pending();
    if (uint16_t e = inner_->rename(from, to)) return e;
    record_rename(from, to);
    return DOS_OK;
  }

  uint16_t mkdir(const std::string& path) override {
    if (uint16_t e = inner_->mkdir(path)) return e;
    // Files waiting for their names are not in the new directory: their
    // records may follow.
    journal_write(base("mkdir", path));
    own_.insert(path);
    return DOS_OK;
  }

  uint16_t rmdir(const std::string& path) override {
    flush_pending();
    if (uint16_t e = inner_->rmdir(path)) return e;
    journal_record r = base("rmdir", path);
    r.detail = own_.count(path) ? "own" : "earlier";
    emit(r);
    own_.erase(path);
    return DOS_OK;
  }

  uint16_t set_attr(const std::string& path, uint8_t attr) override {
    flush_pending();
    vol_stat before;
    bool known = !inner_->staged(path) && inner_->stat(path, &before) == DOS_OK;
    if (uint16_t e = inner_->set_attr(path, attr)) return e;
    // A staged file's attributes are part of its file record at the commit.
    if (known) {
      journal_record r = stat_record("attr", path, path);
      if (r.has_stat && r.attr != before.attr) {
        r.detail = journal_attr_text(before.attr);
        emit(r);
      }
    }
    return DOS_OK;
  }

  uint16_t space(uint64_t* total, uint64_t* free_bytes) override { return inner_->space(total, free_bytes); }
  bool label(std::string* out) override { return inner_->label(out); }
  bool read_only() override { return inner_->read_only(); }
  uint16_t flush() override {
    uint16_t e = inner_->flush();
    write_pending();
    return e;
  }
  uint16_t end_run(bool keep) override {
    uint16_t e = inner_->end_run(keep);
    write_pending();
    return e;
  }
  bool host_path(const std::string& path, std::string* out) override { return inner_->host_path(path, out); }

  // ---- for journal_file ----

  uint8_t drive() const { return drive_; }

  void file_changed(const std::string& path) { dirty_.insert(path); }

  // After the close of a file open for writing: a file that took its name
  // now, or a file changed in place, gets its record.
  void file_closed(const std::string& path) {
    if (inner_->staged(path)) return;  // still staged: recorded at its commit
    auto it = staged_.find(path);
    if (it != staged_.end()) {
      // Committed by the close.
      before_rec before = it->second;
      staged_.erase(it);
      committed(path, !before.existed ? "new" : before.own ? "rewritten" : "replaced");
    } else if (dirty_.count(path)) {
      journal_record r = stat_record("file", path, path);
      r.detail = own_.count(path) ? "rewritten" : "changed";
      emit(r);
      dirty_.erase(path);
    }
  }

 private:
  struct before_rec {
    bool existed = false;
    bool own = false;  // the file there was written by this run
  };

  // Committed files whose records wait until the volume has given the
  // files their names (it may do so for many at once): a log never names a
  // file the medium does not hold under that name.
  static constexpr size_t PENDING_BATCH = 256;

  std::string dos_path(const std::string& path) const {
    return std::string(1, static_cast<char>('A' + drive_)) + ":\\" + path;
  }

  journal_record base(const char* kind, const std::string& path) const {
    journal_record r;
    r.kind = kind;
    r.medium = medium_;
    r.path = dos_path(path);
    return r;
  }

  // A record about `path` that shows the entry now at `now`: its size,
  // date, time, attributes and (for a file) CRC.
  journal_record stat_record(const char* kind, const std::string& path, const std::string& now) {
    journal_record r = base(kind, path);
    vol_stat st;
    if (inner_->stat(now, &st) == DOS_OK) {
      r.has_stat = true;
      r.size = st.size;
      r.date = st.date;
      r.time = st.time;
      r.attr = st.attr;
      // Only a log keeps the CRC; an observer alone does not pay for it.
      if (!(st.attr & DOS_A_DIR) && journal_active())
        r.has_crc = journal_file_crc(inner_.get(), now, &r.crc) == DOS_OK;
    }
    return r;
  }

  void write_pending() {
    for (const auto& r : pending_) journal_write(r);
    pending_.clear();
  }

  // The files committed so far take their names; then their records.
  void flush_pending() {
    if (pending_.empty()) return;
    inner_->flush();
    write_pending();
  }

  // A record of a change that may concern a file waiting for its name (a
  // delete, a rename, a change in place): the waiting files take their
  // names and are logged first.
  void emit(const journal_record& r) {
    flush_pending();
    journal_write(r);
  }

  // The file `path` was committed; `how` tells what its name held before.
  void committed(const std::string& path, const char* how) {
    journal_record r = stat_record("file", path, path);
    r.detail = how;
    pending_.push_back(r);
    own_.insert(path);
    dirty_.erase(path);
    if (pending_.size() >= PENDING_BATCH) flush_pending();
  }

  void record_rename(const std::string& from, const std::string& to) {
    journal_record r = stat_record("rename", from, to);
    r.detail = dos_path(to);
    emit(r);
    // The run's own entries under `from` are now under `to`.
    std::vector<std::string> moved;
    for (const auto& p : own_)
      if (p == from || under(p, from)) moved.push_back(p);
    for (const auto& p : moved) {
      own_.erase(p);
      own_.insert(to + p.substr(from.size()));
    }
  }

  void record_delete(const std::string& path, const vol_stat& st, bool known) {
    journal_record r = base("delete", path);
    if (known) {
      r.has_stat = true;
      r.size = st.size;
      r.date = st.date;
      r.time = st.time;
      r.attr = st.attr;
    }
    r.detail = own_.count(path) ? "own" : "earlier";
    emit(r);
    own_.erase(path);
    dirty_.erase(path);
  }

  uint8_t drive_;
  int medium_;
  std::unique_ptr<volume> inner_;
  std::map<std::string, before_rec> staged_;  // staged files: what their names held before
  std::set<std::string> own_;                 // entries this run made (files and directories)
  std::set<std::string> dirty_;               // files written since their last record
  std::vector<journal_record> pending_;       // records of committed files, in order
};

uint16_t journal_file::write(const void* buf, uint32_t count, uint32_t* written) {
  uint16_t e = inner_->write(buf, count, written);
  if (e == DOS_OK && *written) {
    vol_->file_changed(path_);
    for (const journal_observer* o : observers)
      if (o->wrote) o->wrote(vol_->drive(), path_, *written);
  }
  return e;
}

uint16_t journal_file::truncate() {
  uint16_t e = inner_->truncate();
  if (e == DOS_OK) vol_->file_changed(path_);
  return e;
}

uint16_t journal_file::set_time(uint16_t date, uint16_t time) {
  uint16_t e = inner_->set_time(date, time);
  if (e == DOS_OK) vol_->file_changed(path_);
  return e;
}

uint16_t journal_file::close() {
  uint16_t e = inner_->close();
  vol_->file_closed(path_);
  return e;
}

}  // namespace

std::unique_ptr<volume> journal_wrap(uint8_t drive, int medium, std::unique_ptr<volume> vol) {
  if (!vol) return vol;
  int logged_medium = drive_get_kind(drive) == DRIVE_FLOPPY ? medium : 0;
  return std::make_unique<journal_volume>(drive, logged_medium, std::move(vol));
}
