// The read-only in-memory volume.
#include "platform/volume_mem.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/dos.h"

namespace {

// A null data pointer is the test for a directory throughout; an empty file still points to an
// empty vector, so the two stay distinct.
struct mem_node {
  vol_stat st;
  std::shared_ptr<const std::vector<uint8_t>> data;  // null for a directory
};

// "A\B\C" gives "A\B" and "A" gives "", the root. The root's parent is "" again, so a walk upwards
// must stop at the empty path.
std::string parent_of(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

// Folds ASCII letters only, whatever the locale; other bytes stay as they are.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The handle shares ownership of the bytes, so it does not depend on the volume's node map; each
// handle keeps its own position.
class mem_file : public vol_file {
 public:
  mem_file(std::shared_ptr<const std::vector<uint8_t>> data, vol_stat st) : data_(std::move(data)), st_(st) {}
  uint16_t read(void* buf, uint32_t count, uint32_t* got) override {
    // A seek may leave the position past the end, where the unsigned subtraction would wrap. With
    // 10 bytes, position 8 and count 5 read 2 bytes; position 12 reads 0, which is the end of file
    // and not an error.
    uint64_t left = pos_ < data_->size() ? data_->size() - pos_ : 0;
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
    if (n) std::memcpy(buf, data_->data() + pos_, n);
    pos_ += n;
    *got = n;
    return 0;
  }
  uint16_t write(const void*, uint32_t, uint32_t* written) override {
    *written = 0;
    return DOS_E_WRITE_PROTECT;
  }
  uint16_t seek(uint64_t pos) override {
    pos_ = pos;
    return 0;
  }
  uint64_t tell() override { return pos_; }
  uint64_t size() override { return data_->size(); }
  uint16_t truncate() override { return DOS_E_WRITE_PROTECT; }
  uint16_t get_time(uint16_t* date, uint16_t* time) override {
    *date = st_.date;
    *time = st_.time;
    return 0;
  }
  uint16_t set_time(uint16_t, uint16_t) override { return DOS_E_WRITE_PROTECT; }
  uint16_t close() override { return 0; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  vol_stat st_;
  uint64_t pos_ = 0;
};

// The tree is one sorted map from upper-case full path to node, filled by the constructor and
// unchanged afterwards. Lookups fold their path first, so they ignore case.
class mem_volume : public volume {
 public:
  mem_volume(std::vector<mem_volume_file> files, std::string label) : label_(std::move(label)) {
    // The root needs a node of its own: listing "" and the parent check in missing() for top-level
    // names both look it up.
    nodes_[""] = mem_node{vol_stat{DOS_A_DIR, 0, 0, 0}, nullptr};
    for (mem_volume_file& f : files) {
      std::string path = upper(f.path);
      // An empty path would overwrite the root node.
      if (path.empty()) continue;
      // The directories on the way, dated as the first file in them.
      for (std::string dir = parent_of(path); !dir.empty(); dir = parent_of(dir)) {
        auto it = nodes_.find(dir);
        // A directory already present had its ancestors entered with it, so the walk can stop. For
        // "A\B\C.TXT" it makes "A\B", then "A"; a later "A\B\D.TXT" stops at once.
        if (it != nodes_.end() && !it->second.data) break;
        nodes_[dir] = mem_node{vol_stat{DOS_A_DIR, f.st.date, f.st.time, 0}, nullptr};
      }
      mem_node n;
      n.st = f.st;
      if (f.st.attr & DOS_A_DIR) {
        n.st.size = 0;
      } else {
        // Clamped before the cast, since a plain cast would turn 4 GiB into 0.
        n.st.size = static_cast<uint32_t>(std::min<uint64_t>(f.data.size(), 0xFFFFFFFFu));
        n.data = std::make_shared<const std::vector<uint8_t>>(std::move(f.data));
        // The length comes from the node because f.data has been moved from.
        total_ += n.data->size();
      }
      nodes_[path] = std::move(n);
    }
  }

  uint16_t stat(const std::string& path, vol_stat* st) override {
    auto it = nodes_.find(upper(path));
    if (it == nodes_.end()) return missing(path);
    *st = it->second.st;
    return 0;
  }
  uint16_t list(const std::string& dir, std::vector<vol_entry>* out) override {
    std::string key = upper(dir);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) return DOS_E_PATH_NOT_FOUND;
    if (it->second.data) return DOS_E_PATH_NOT_FOUND;
    out->clear();
    std::string prefix = key.empty() ? "" : key + "\\";
    // Keys sharing a prefix are adjacent in the map. The trailing backslash keeps "AB" out of a
    // listing of "A".
    for (auto n = nodes_.lower_bound(prefix); n != nodes_.end() && n->first.compare(0, prefix.size(), prefix) == 0;
         ++n) {
      // With the root's empty prefix, the scan also meets the root's own key.
      if (n->first.empty()) continue;
      std::string rest = n->first.substr(prefix.size());
      // Listing "A" turns "A\B" into "B" and skips "A\B\C", which belongs to the listing of "A\B".
      if (rest.find('\\') != std::string::npos) continue;
      out->push_back(vol_entry{rest, n->second.st});
    }
    std::sort(out->begin(), out->end(), [](const vol_entry& a, const vol_entry& b) { return a.name < b.name; });
    return 0;
  }
  uint16_t open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) override {
    auto it = nodes_.find(upper(path));
    if (it == nodes_.end()) return missing(path);
    // Tested before the mode, so opening a directory for writing reports access denied, not write
    // protection.
    if (!it->second.data) return DOS_E_ACCESS_DENIED;
    if (mode != DOS_O_READ) return DOS_E_WRITE_PROTECT;
    *out = std::make_unique<mem_file>(it->second.data, it->second.st);
    return 0;
  }
  uint16_t create(const std::string&, uint8_t, unsigned, std::unique_ptr<vol_file>*) override {
    return DOS_E_WRITE_PROTECT;
  }
  uint16_t commit(const std::string&, const std::string&) override { return DOS_E_WRITE_PROTECT; }
  uint16_t discard(const std::string&) override { return 0; }
  bool staged(const std::string&) override { return false; }
  uint16_t remove(const std::string&) override { return DOS_E_WRITE_PROTECT; }
  uint16_t rename(const std::string&, const std::string&) override { return DOS_E_WRITE_PROTECT; }
  uint16_t mkdir(const std::string&) override { return DOS_E_WRITE_PROTECT; }
  uint16_t rmdir(const std::string&) override { return DOS_E_WRITE_PROTECT; }
  uint16_t set_attr(const std::string&, uint8_t) override { return DOS_E_WRITE_PROTECT; }
  uint16_t space(uint64_t* total, uint64_t* free_bytes) override {
    *total = total_;
    *free_bytes = 0;
    return 0;
  }
  bool label(std::string* out) override {
    if (label_.empty()) return false;
    *out = label_;
    return true;
  }
  bool read_only() override { return true; }
  uint16_t end_run(bool) override { return DOS_OK; }

 private:
  std::map<std::string, mem_node> nodes_;
  std::string label_;
  uint64_t total_ = 0;

  // Picks the error for an absent path by its parent. If only "A\B.TXT" exists, "A\X" is file not
  // found, while "Z\X" and "A\B.TXT\X" are path not found.
  uint16_t missing(const std::string& path) {
    auto dir = nodes_.find(parent_of(upper(path)));
    return dir != nodes_.end() && !dir->second.data ? DOS_E_FILE_NOT_FOUND : DOS_E_PATH_NOT_FOUND;
  }
};

}  // namespace

std::unique_ptr<volume> volume_mem_open(std::vector<mem_volume_file> files, const std::string& label) {
  return std::make_unique<mem_volume>(std::move(files), label);
}
