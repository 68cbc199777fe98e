// A copy-on-write layer over another volume, held in memory.
//
// The layer maps volume paths to nodes: a file (its contents, attributes,
// date and time), a directory, or a mark that hides the entry of the volume
// below. An entry below is visible when the layer has no node for it and no
// node of the layer above it is a file or a mark. Staged files live apart
// until their commit, as on every volume.
#include "platform/volume_overlay.h"


#include <algorithm>
#include <ctime>
#include <map>
#include <new>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/drives.h"

namespace {

// Lays a program's changes to a volume over it in memory, in two maps keyed by volume path, and
// uses the volume below only for lookups, listings and reads. A new file starts in `staged_`;
// commit() moves it to `layer_`, called directly, by rename() or by the closing handle through
// close_commit(). Lookups try the staged files first, then the layer, then the volume below, where
// a mark or a file in the layer stops the search. Handles and maps share one file_data per file,
// so a write through a handle shows at once in stat() and list(). At the end changes() compares
// the layer with the volume below.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The root is the empty path and gets an empty prefix, which matches every key of a map. Other
// directories get a trailing backslash, so that a scan for "A" does not pick up "AB".
std::string child_prefix(const std::string& dir) { return dir.empty() ? "" : dir + "\\"; }

struct file_data {
  std::string bytes;
  uint8_t attr = DOS_A_ARCH;
  uint16_t date = 0, time = 0;
  bool written = false;  // the run wrote it (not only copied it up for its attributes)
};

void stamp_now(uint16_t* date, uint16_t* time) { clock_now_dos(date, time); }

// Sizes are 32 bits wide in DOS, so a longer string reports the largest value instead of wrapping
// round to a small one.
uint32_t size_of(const file_data& d) {
  return d.bytes.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d.bytes.size());
}

vol_stat stat_of(const file_data& d) { return vol_stat{d.attr, d.date, d.time, size_of(d)}; }

// What is kept of attributes: R, H, S and A (and D for a directory).
uint8_t kept_attr(uint8_t attr, bool dir) {
  // The directory bit comes from `dir` alone, so a caller's attribute byte cannot turn a file into
  // a directory or back.
  return static_cast<uint8_t>((attr & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH)) |
                              (dir ? DOS_A_DIR : 0));
}

// A default node is a mark: `node{}` is how the rest of the code writes "hidden here".
struct node {
  enum kind_t { FILE, DIR, GONE } kind = GONE;
  std::shared_ptr<file_data> data;  // FILE
  vol_stat dir_st;                  // DIR
};

class overlay_volume;

// An open file of the layer.
class memory_file : public vol_file {
 public:
  memory_file(overlay_volume* vol, std::shared_ptr<file_data> data, std::string path, bool commit_on_close)
      : vol_(vol), data_(std::move(data)), path_(std::move(path)), commit_on_close_(commit_on_close) {}

  uint16_t read(void* buf, uint32_t count, uint32_t* got) override {
    const std::string& b = data_->bytes;
    // At or past the end this gives zero bytes, still with DOS_OK. With 10 bytes in the file, a
    // position of 8 and a count of 5, it gives 2.
    uint64_t n = pos_ >= b.size() ? 0 : std::min<uint64_t>(count, b.size() - pos_);
    if (n) std::copy_n(b.data() + pos_, n, static_cast<char*>(buf));
    pos_ += n;
    *got = static_cast<uint32_t>(n);
    return DOS_OK;
  }
  uint16_t write(const void* buf, uint32_t count, uint32_t* written) override {
    *written = 0;
    std::string& b = data_->bytes;
    // Memory the layer cannot get is a full disk: nothing written.
    if (pos_ + count > b.size() && !grow(pos_ + count)) return DOS_OK;
    // By now the string reaches at least to the end of the write. A write past the old end leaves
    // zeros in between: with 4 bytes in the file, position 10 and count 3, grow() makes it 13 long
    // and bytes 4 to 9 are zero.
    std::copy_n(static_cast<const char*>(buf), count, b.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ += count;
    *written = count;
    changed();
    return DOS_OK;
  }
  // Any position is accepted, even past the end; the file grows only when a write or truncate()
  // follows.
  uint16_t seek(uint64_t pos) override {
    pos_ = pos;
    return DOS_OK;
  }
  uint64_t tell() override { return pos_; }
  uint64_t size() override { return data_->bytes.size(); }
  // Makes the position the new end of the file, in either direction: it cuts what lies behind, or
  // fills up to it with zeros.
  uint16_t truncate() override {
    if (pos_ <= data_->bytes.size()) data_->bytes.resize(pos_);
    else if (!grow(pos_)) return DOS_E_GENERAL_FAILURE;
    changed();
    return DOS_OK;
  }
  uint16_t get_time(uint16_t* date, uint16_t* time) override {
    *date = data_->date;
    *time = data_->time;
    return DOS_OK;
  }
  // From here on, writes through this handle keep the given stamp, because changed() looks at
  // `time_set_`. Other handles on the same file still stamp it with the time now.
  uint16_t set_time(uint16_t date, uint16_t time) override {
    data_->date = date;
    data_->time = time;
    data_->written = true;
    time_set_ = true;
    return DOS_OK;
  }
  uint16_t close() override;

 private:
  // Lengthens the file to `size` bytes (zeros), within what DOS files hold.
  bool grow(uint64_t size) {
    // The largest length that a 32-bit size can report. write() turns a refusal into zero bytes
    // written, truncate() into an error.
    if (size > 0xFFFFFFFFu) return false;
    try {
      data_->bytes.resize(size, '\0');
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // A write stamps the file with the time now, unless this handle set it.
  void changed() {
    // This is what makes changes() report a file of the volume below as replaced, and not merely
    // copied up.
    data_->written = true;
    if (!time_set_) stamp_now(&data_->date, &data_->time);
  }

  // Not owned. close() calls through it when the handle commits, so the volume must still exist
  // then.
  overlay_volume* vol_;
  // Shared with the map entry, so the contents stay valid for this handle even after the file is
  // deleted, renamed or replaced in the maps.
  std::shared_ptr<file_data> data_;
  std::string path_;
  bool commit_on_close_;
  bool time_set_ = false;
  uint64_t pos_ = 0;
};

class overlay_volume : public volume {
 public:
  explicit overlay_volume(std::unique_ptr<volume> lower) : lower_(std::move(lower)) {}

  // Staged files count here, while find() passes over them. Callers choose between the two by
  // whether an uncommitted file should be seen.
  uint16_t stat(const std::string& path, vol_stat* st) override {
    auto s = staged_.find(path);
    if (s != staged_.end()) {
      *st = stat_of(*s->second);
      return DOS_OK;
    }
    return find(path, st, nullptr);
  }

  uint16_t list(const std::string& dir, std::vector<vol_entry>* out) override {
    out->clear();
    if (!dir.empty()) {
      vol_stat st;
      uint16_t e = stat(dir, &st);
      if (e != DOS_OK && e != DOS_E_FILE_NOT_FOUND && e != DOS_E_PATH_NOT_FOUND) return e;
      if (e || !(st.attr & DOS_A_DIR)) return DOS_E_PATH_NOT_FOUND;
    }
    std::map<std::string, vol_stat> entries;
    auto own = layer_.find(dir);
    if (!hidden(dir) && (own == layer_.end() || own->second.kind == node::DIR)) {
      // A directory below that cannot be listed (damage) cannot be here
      // either; one that is not there below is the layer's own.
      std::vector<vol_entry> below;
      uint16_t e = lower_->list(dir, &below);
      if (e != DOS_OK && e != DOS_E_FILE_NOT_FOUND && e != DOS_E_PATH_NOT_FOUND) return e;
      for (const auto& entry : below) entries[entry.name] = entry.st;
    }
    std::string prefix = child_prefix(dir);
    for (auto it = layer_.lower_bound(prefix); it != layer_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      std::string name = it->first.substr(prefix.size());
      if (name.find('\\') != std::string::npos) continue;
      if (it->second.kind == node::GONE) entries.erase(name);
      else entries[name] = node_stat(it->second);
    }
    for (auto it = staged_.lower_bound(prefix); it != staged_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      std::string name = it->first.substr(prefix.size());
      if (name.find('\\') == std::string::npos) entries[name] = stat_of(*it->second);
    }
    for (const auto& [name, st] : entries) out->push_back(vol_entry{name, st});
    return DOS_OK;
  }

  uint16_t open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) override {
    if (mode != DOS_O_READ && lower_->read_only()) return DOS_E_WRITE_PROTECT;
    auto s = staged_.find(path);
    if (s != staged_.end()) {
      *out = std::make_unique<memory_file>(this, s->second, path, false);
      return DOS_OK;
    }
    vol_stat st;
    const node* n = nullptr;
    if (uint16_t e = find(path, &st, &n)) return e;
    if (st.attr & DOS_A_DIR) return DOS_E_ACCESS_DENIED;
    // A plain read of an untouched file needs no copy, so it goes straight to the volume below.
    if (!n && mode == DOS_O_READ) return lower_->open(path, mode, out);
    // Opening for writing copies the file up at once, even if no write follows. Its `written` flag
    // stays false until then, so an untouched copy is not reported as a change.
    std::shared_ptr<file_data> data = n ? n->data : copy_up(path);
    if (!data) return DOS_E_GENERAL_FAILURE;
    *out = std::make_unique<memory_file>(this, data, path, false);
    return DOS_OK;
  }

  uint16_t create(const std::string& path, uint8_t attr, unsigned flags,
                  std::unique_ptr<vol_file>* out) override {
    if (lower_->read_only()) return DOS_E_WRITE_PROTECT;
    if (!is_dir(parent_of(path))) return DOS_E_PATH_NOT_FOUND;
    vol_stat st;
    // A name already staged skips the lookup, as its new contents simply start again.
    if (!staged_.count(path) && find(path, &st, nullptr) == DOS_OK && (st.attr & DOS_A_DIR))
      return DOS_E_ACCESS_DENIED;
    // A new file over one already staged: the staged file starts again.
    std::shared_ptr<file_data>& d = staged_[path];
    if (!d) d = std::make_shared<file_data>();
    // The file_data object is reused, not replaced, so a handle still open on the staged file sees
    // it emptied as well.
    d->bytes.clear();
    d->attr = kept_attr(static_cast<uint8_t>(attr | DOS_A_ARCH), false);
    d->written = true;
    stamp_now(&d->date, &d->time);
    // A file that is not staged commits when its handle closes. With VOL_CREATE_STAGED alone it
    // waits for commit(); with VOL_CREATE_COMMIT_ON_CLOSE added, the close commits it after all.
    bool on_close = !(flags & VOL_CREATE_STAGED) || (flags & VOL_CREATE_COMMIT_ON_CLOSE);
    *out = std::make_unique<memory_file>(this, d, path, on_close);
    return DOS_OK;
  }

  uint16_t commit(const std::string& path, const std::string& backup) override {
    auto s = staged_.find(path);
    if (s == staged_.end()) return DOS_E_FILE_NOT_FOUND;
    vol_stat st;
    const node* n = nullptr;
    // The backup must be taken before the path gets its new node, since `n` points into the layer.
    // If reading the old file fails, the function returns with the layer unchanged and the file
    // still staged.
    if (!backup.empty() && find(path, &st, &n) == DOS_OK && !(st.attr & DOS_A_DIR)) {
      // The old file is kept under the backup name (a new file there).
      std::shared_ptr<file_data> old = n ? std::make_shared<file_data>(*n->data) : read_below(path);
      if (!old) return DOS_E_GENERAL_FAILURE;
      // Makes changes() report a replaced file when the volume below already had one under the
      // backup name.
      old->written = true;
      layer_[backup] = node{node::FILE, old, {}};
    }
    // The node takes over the same file_data, so a handle still open on the staged file goes on
    // writing to the committed one.
    layer_[path] = node{node::FILE, s->second, {}};
    staged_.erase(s);
    return DOS_OK;
  }

  uint16_t discard(const std::string& path) override {
    return staged_.erase(path) ? uint16_t{DOS_OK} : uint16_t{DOS_E_FILE_NOT_FOUND};
  }

  bool staged(const std::string& path) override { return staged_.count(path) != 0; }

  uint16_t remove(const std::string& path) override {
    if (lower_->read_only()) return DOS_E_WRITE_PROTECT;
    // Deleting a staged name deletes the new file and the old one behind it.
    bool was_staged = staged_.erase(path) != 0;
    vol_stat st;
    // When only a staged file had the name, dropping it was the whole job, and a failed lookup
    // here is no error.
    if (uint16_t e = find(path, &st, nullptr)) return was_staged ? uint16_t{DOS_OK} : e;
    if (st.attr & DOS_A_DIR) return DOS_E_ACCESS_DENIED;
    hide(path);
    return DOS_OK;
  }

  uint16_t rename(const std::string& from, const std::string& to) override {
    if (lower_->read_only()) return DOS_E_WRITE_PROTECT;
    if (staged_.count(from))
      if (uint16_t e = commit(from, "")) return e;
    vol_stat st, to_st;
    if (uint16_t e = find(from, &st, nullptr)) return e;
    if (!is_dir(parent_of(to))) return DOS_E_PATH_NOT_FOUND;
    if (stat(to, &to_st) == DOS_OK) return DOS_E_ACCESS_DENIED;
    // A copy that fails half way (damage below) leaves the layer as it was.
    std::map<std::string, node> before = layer_;
    if (uint16_t e = copy_tree(from, to)) {
      layer_ = std::move(before);
      return e;
    }
    // What was under the old name goes: the layer's copies and the volume
    // below's entries (hidden by the mark on the old name).
    std::string prefix = from + "\\";
    for (auto it = layer_.lower_bound(prefix); it != layer_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
      it = layer_.erase(it);
    hide(from);
    return DOS_OK;
  }

  uint16_t mkdir(const std::string& path) override {
    if (lower_->read_only()) return DOS_E_WRITE_PROTECT;
    if (!is_dir(parent_of(path))) return DOS_E_PATH_NOT_FOUND;
    vol_stat st;
    if (stat(path, &st) == DOS_OK) return DOS_E_ACCESS_DENIED;
    vol_stat d{DOS_A_DIR, 0, 0, 0};
    stamp_now(&d.date, &d.time);
    put_dir(path, d);
    return DOS_OK;
  }

  uint16_t rmdir(const std::string& path) override {
    if (lower_->read_only()) return DOS_E_WRITE_PROTECT;
    vol_stat st;
    if (uint16_t e = find(path, &st, nullptr)) return e;
    if (!(st.attr & DOS_A_DIR)) return DOS_E_PATH_NOT_FOUND;
    std::vector<vol_entry> entries;
    if (uint16_t e = list(path, &entries)) return e;
    if (!entries.empty()) return DOS_E_ACCESS_DENIED;
    hide(path);
    return DOS_OK;
  }

  uint16_t set_attr(const std::string& path, uint8_t attr) override {
    if (lower_->read_only()) return DOS_E_WRITE_PROTECT;
    auto s = staged_.find(path);
    if (s != staged_.end()) {
      s->second->attr = kept_attr(attr, false);
      return DOS_OK;
    }
    vol_stat st;
    const node* n = nullptr;
    if (uint16_t e = find(path, &st, &n)) return e;
    bool dir = st.attr & DOS_A_DIR;
    if (dir) {
      st.attr = kept_attr(attr, true);
      // Only the attributes are overridden. The entries of the volume below stay visible, because
      // hidden() lets directory nodes pass.
      layer_[path] = node{node::DIR, nullptr, st};
      return DOS_OK;
    }
    std::shared_ptr<file_data> data = n ? n->data : copy_up(path);
    if (!data) return DOS_E_GENERAL_FAILURE;
    // `written` is left alone, so a file copied up just for this shows as ATTR_CHANGED, and not at
    // all if the attributes end up equal.
    data->attr = kept_attr(attr, false);
    return DOS_OK;
  }

  // The free space below, less what the layer adds.
  uint16_t space(uint64_t* total, uint64_t* free_bytes) override {
    if (uint16_t e = lower_->space(total, free_bytes)) return e;
    // Signed, because deletions and shorter files make it fall. Replacing a 1000-byte file with
    // 1500 bytes adds 500, and an unchanged copy adds nothing.
    int64_t grown = 0;
    for (const auto& [path, n] : layer_) {
      if (n.kind == node::FILE) grown += static_cast<int64_t>(n.data->bytes.size());
      vol_stat st;
      if (lower_->stat(path, &st) == DOS_OK && !(st.attr & DOS_A_DIR)) grown -= st.size;
    }
    // Staged files count in full, as the file they will replace is still there until the commit.
    for (const auto& [path, d] : staged_) grown += static_cast<int64_t>(d->bytes.size());
    // A net shrink does not raise the free space. The limit keeps the unsigned value from wrapping
    // when the layer has outgrown the free space.
    if (grown > 0) *free_bytes -= std::min<uint64_t>(*free_bytes, static_cast<uint64_t>(grown));
    return DOS_OK;
  }

  bool label(std::string* out) override { return lower_->label(out); }
  bool read_only() override { return lower_->read_only(); }
  uint16_t end_run(bool) override {
    staged_.clear();
    return DOS_OK;
  }
  volume* lower() { return lower_.get(); }

  // ---- the summary ----

  void changes(std::vector<overlay_change>* out) {
    out->clear();
    for (const auto& [path, n] : layer_) {
      vol_stat below;
      bool has_below = lower_->stat(path, &below) == DOS_OK;
      bool below_dir = has_below && (below.attr & DOS_A_DIR);
      overlay_change c{overlay_change::FILE_WRITTEN, path, 0, has_below ? below.size : 0,
                       0, has_below ? below.attr : uint8_t{0}};
      auto add = [&](overlay_change::kind_t kind) {
        c.kind = kind;
        out->push_back(c);
      };
      if (n.kind == node::GONE) {
        if (has_below) add(below_dir ? overlay_change::DIR_REMOVED : overlay_change::FILE_DELETED);
        continue;
      }
      vol_stat now = node_stat(n);
      c.size = now.size;
      c.attr = now.attr;
      bool is_dir = n.kind == node::DIR;
      // A name that changed between file and directory yields two entries: first the removal of
      // the old one, then the new one from the test that follows.
      if (has_below && below_dir != is_dir)
        add(below_dir ? overlay_change::DIR_REMOVED : overlay_change::FILE_DELETED);
      if (!has_below || below_dir != is_dir) add(is_dir ? overlay_change::DIR_MADE : overlay_change::FILE_WRITTEN);
      else if (!is_dir && n.data->written) add(overlay_change::FILE_REPLACED);
      else if (now.attr != below.attr) add(overlay_change::ATTR_CHANGED);
    }
  }

  // Goes through find(), so staged files are not seen. With `below` set, the layer is not
  // consulted at all.
  bool read(const std::string& path, bool below, std::string* data) {
    vol_stat st;
    const node* n = nullptr;
    if (!below) {
      if (find(path, &st, &n) != DOS_OK || (st.attr & DOS_A_DIR)) return false;
      if (n) {
        *data = n->data->bytes;
        return true;
      }
    }
    std::shared_ptr<file_data> d = read_below(path);
    if (!d) return false;
    *data = std::move(d->bytes);
    return true;
  }

  // The staged file may have been discarded, deleted or already committed before its handle
  // closes; then there is nothing to do, and that is no error.
  uint16_t close_commit(const std::string& path) { return staged_.count(path) ? commit(path, "") : uint16_t{DOS_OK}; }

 private:
  static vol_stat node_stat(const node& n) { return n.kind == node::FILE ? stat_of(*n.data) : n.dir_st; }

  // A node of the layer that is a file or a mark hides everything below it.
  bool hidden(const std::string& path) const {
    // Tests the parents only: for "A\B\C" it looks up "A" and "A\B". The node of the path itself
    // is left to the caller.
    for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
      auto it = layer_.find(path.substr(0, slash));
      if (it != layer_.end() && it->second.kind != node::DIR) return true;
    }
    return false;
  }

  // The entry `path` as the program sees it, staged files aside: from the
  // layer (*n set) or from below (*n null).
  uint16_t find(const std::string& path, vol_stat* st, const node** n) {
    if (n) *n = nullptr;
    auto it = layer_.find(path);
    if (it != layer_.end() && it->second.kind != node::GONE) {
      *st = node_stat(it->second);
      if (n) *n = &it->second;
      return DOS_OK;
    }
    // A mark on the path itself, or a hidden parent, means that the volume below must not be
    // asked.
    if (it == layer_.end() && !hidden(path)) {
      uint16_t e = lower_->stat(path, st);
      // Success and real failures of the volume below go back unchanged; only the two "not found"
      // codes are worked out again, against the merged view.
      if (e != DOS_E_FILE_NOT_FOUND && e != DOS_E_PATH_NOT_FOUND) return e;
    }
    // Tells a missing name from a missing directory. is_dir() comes back here for the parent, one
    // component shorter each time, and ends at the empty root path.
    return path.empty() || is_dir(parent_of(path)) ? DOS_E_FILE_NOT_FOUND : DOS_E_PATH_NOT_FOUND;
  }

  bool is_dir(const std::string& path) {
    vol_stat st;
    return path.empty() || (stat(path, &st) == DOS_OK && (st.attr & DOS_A_DIR));
  }

  // The file below as a new file of the layer's own (not yet written).
  std::shared_ptr<file_data> read_below(const std::string& path) {
    vol_stat st;
    std::unique_ptr<vol_file> f;
    if (lower_->stat(path, &st) != DOS_OK || lower_->open(path, DOS_O_READ, &f) != DOS_OK) return nullptr;
    auto d = std::make_shared<file_data>();
    d->attr = st.attr;
    d->date = st.date;
    d->time = st.time;
    char buf[65536];
    for (;;) {
      uint32_t got = 0;
      if (f->read(buf, sizeof buf, &got) != DOS_OK) {
        f->close();
        return nullptr;
      }
      if (got == 0) break;
      d->bytes.append(buf, got);
    }
    f->close();
    return d;
  }

  std::shared_ptr<file_data> copy_up(const std::string& path) {
    std::shared_ptr<file_data> d = read_below(path);
    if (d) layer_[path] = node{node::FILE, d, {}};
    return d;
  }

  // A directory of the layer. Made again where one of the volume below was
  // removed, it must not show that one's entries.
  void put_dir(const std::string& path, const vol_stat& st) {
    auto it = layer_.find(path);
    if (it != layer_.end() && it->second.kind == node::GONE) {
      std::vector<vol_entry> below;
      // Marks on the direct children suffice. If "D" held "D\X" and "D\SUB\Y", marks go on "D\X"
      // and "D\SUB", and hidden() covers the rest. emplace() keeps nodes that already exist.
      if (lower_->list(path, &below) == DOS_OK)
        for (const auto& e : below) layer_.emplace(child_prefix(path) + e.name, node{});
    }
    layer_[path] = node{node::DIR, nullptr, st};
  }

  // Removes `path` from the program's view.
  void hide(const std::string& path) {
    vol_stat st;
    // A mark is needed only where the volume below has the name; otherwise dropping the node makes
    // the entry disappear.
    if (lower_->stat(path, &st) == DOS_OK) layer_[path] = node{};
    else layer_.erase(path);
  }

  // Deeper than this no DOS path reaches (a directory path holds at most 64
  // characters): a tree that goes on is damage, a directory that contains
  // itself.
  static constexpr unsigned MAX_DEPTH = 64;

  // Copies the entry `from` (a file, or a directory with all it holds) to
  // `to` in the layer. A directory that cannot be listed, or a tree deeper
  // than MAX_DEPTH, fails the copy as damage (general failure).
  uint16_t copy_tree(const std::string& from, const std::string& to, unsigned depth = 0) {
    if (depth > MAX_DEPTH) return DOS_E_GENERAL_FAILURE;
    vol_stat st;
    const node* n = nullptr;
    if (uint16_t e = find(from, &st, &n)) return e;
    if (!(st.attr & DOS_A_DIR)) {
      std::shared_ptr<file_data> d = n ? std::make_shared<file_data>(*n->data) : read_below(from);
      if (!d) return DOS_E_GENERAL_FAILURE;
      layer_[to] = node{node::FILE, d, {}};
      return DOS_OK;
    }
    std::vector<vol_entry> entries;
    if (uint16_t e = list(from, &entries)) return e;
    put_dir(to, st);
    for (const auto& e : entries)
      if (uint16_t err = copy_tree(from + "\\" + e.name, to + "\\" + e.name, depth + 1)) return err;
    return DOS_OK;
  }

  std::unique_ptr<volume> lower_;
  // Has to be an ordered map: the prefix scans rely on it, and changes() takes its path order from
  // it.
  std::map<std::string, node> layer_;
  std::map<std::string, std::shared_ptr<file_data>> staged_;
};

// Defined down here because it needs the complete overlay_volume.
uint16_t memory_file::close() { return commit_on_close_ ? vol_->close_commit(path_) : uint16_t{DOS_OK}; }

}  // namespace

std::unique_ptr<volume> overlay_open(std::unique_ptr<volume> lower) {
  return std::make_unique<overlay_volume>(std::move(lower));
}

bool overlay_changes(volume* vol, std::vector<overlay_change>* out) {
  // The cast gives null for another kind of volume and for a null pointer, and both then return
  // false.
  auto* o = dynamic_cast<overlay_volume*>(vol);
  if (!o) return false;
  o->changes(out);
  return true;
}

bool overlay_read(volume* vol, const std::string& path, bool below, std::string* data) {
  auto* o = dynamic_cast<overlay_volume*>(vol);
  return o && o->read(path, below, data);
}

volume* overlay_lower(volume* vol) {
  auto* o = dynamic_cast<overlay_volume*>(vol);
  return o ? o->lower() : nullptr;
}

uint16_t overlay_apply_file(volume* vol, const std::string& path, const uint16_t* date, const uint16_t* time) {
  volume* below = overlay_lower(vol);
  std::string data;
  vol_stat st;
  if (!below || !overlay_read(vol, path, false, &data) || vol->stat(path, &st) != DOS_OK) return DOS_E_GENERAL_FAILURE;
  if (date && time) {
    st.date = *date;
    st.time = *time;
  }
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
    vol_stat d;
    std::string dir = path.substr(0, at);
    if (below->stat(dir, &d) != DOS_OK)
      if (uint16_t e = below->mkdir(dir)) return e;
  }
  // A read-only file below is replaced as any other.
  vol_stat old;
  if (below->stat(path, &old) == DOS_OK && (old.attr & DOS_A_RDONLY))
    if (uint16_t e = below->set_attr(path, static_cast<uint8_t>(old.attr & ~DOS_A_RDONLY))) return e;
  std::unique_ptr<vol_file> f;
  if (uint16_t e = below->create(path, 0, VOL_CREATE_STAGED | VOL_CREATE_COMMIT_ON_CLOSE, &f)) return e;
  uint32_t written = 0;
  uint16_t e = data.empty() ? uint16_t{DOS_OK} : f->write(data.data(), static_cast<uint32_t>(data.size()), &written);
  if (e == DOS_OK && written != data.size()) e = DOS_E_GENERAL_FAILURE;  // the disk is full
  if (e == DOS_OK) e = f->set_time(st.date, st.time);
  if (e != DOS_OK) {
    f.reset();
    below->discard(path);
    return e;
  }
  if ((e = f->close())) return e;
  return st.attr & ~DOS_A_ARCH ? below->set_attr(path, st.attr) : uint16_t{DOS_OK};
}

uint16_t overlay_apply(volume* vol, std::string* where) {
  volume* below = overlay_lower(vol);
  std::vector<overlay_change> changes;
  if (!below || !overlay_changes(vol, &changes)) return DOS_OK;
  auto fail = [&](const std::string& path, uint16_t e) {
    *where = path;
    return e;
  };
  for (const auto& c : changes)
    if (c.kind == overlay_change::DIR_MADE)
      if (uint16_t e = below->mkdir(c.path)) return fail(c.path, e);
  for (const auto& c : changes)
    if (c.kind == overlay_change::FILE_WRITTEN || c.kind == overlay_change::FILE_REPLACED)
      if (uint16_t e = overlay_apply_file(vol, c.path)) return fail(c.path, e);
  for (const auto& c : changes) {
    uint16_t e = DOS_OK;
    if (c.kind == overlay_change::ATTR_CHANGED) e = below->set_attr(c.path, c.attr);
    else if (c.kind == overlay_change::FILE_DELETED) e = below->remove(c.path);
    if (e) return fail(c.path, e);
  }
  for (auto it = changes.rbegin(); it != changes.rend(); ++it)
    if (it->kind == overlay_change::DIR_REMOVED)
      if (uint16_t e = below->rmdir(it->path)) return fail(it->path, e);
  if (uint16_t e = below->flush()) return fail("", e);
  below->end_run(true);
  return DOS_OK;
}
