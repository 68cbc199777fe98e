// FAT12/FAT16/FAT32 disk images as volumes: the BIOS parameter block, FAT
// chains and directories, with every change kept in memory until
// end_run(true).
#include "platform/volume_fat.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/disk_image.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/host_calls.h"

namespace {

constexpr uint32_t ENTRY = 32;               // bytes of a directory entry
constexpr uint32_t MAX_DIR_ENTRIES = 65536;  // the most DOS allows in one directory
constexpr uint8_t ATTR_LFN = 0x0F;
constexpr uint8_t DELETED = 0xE5;
// The start of the problem of an image cut short.
const std::string SHORT_IMAGE = "the image is shorter than its file system";

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// ---- geometry ------------------------------------------------------------------

struct floppy_format {
  unsigned kb;
  uint8_t sectors_per_track, heads, sectors_per_cluster;
  uint16_t root_entries;
  uint8_t fat_sectors, media;
};

// The PC floppy formats (512-byte sectors, one reserved sector, two FATs).
const floppy_format FLOPPIES[] = {
    {160, 8, 1, 1, 64, 1, 0xFE},    {180, 9, 1, 1, 64, 2, 0xFC},    {320, 8, 2, 2, 112, 1, 0xFF},
    {360, 9, 2, 2, 112, 2, 0xFD},   {720, 9, 2, 2, 112, 3, 0xF9},   {1200, 15, 2, 1, 224, 7, 0xF9},
    {1440, 18, 2, 1, 224, 9, 0xF0}, {2880, 36, 2, 2, 240, 9, 0xF0},
};

struct geometry {
  uint64_t base = 0;  // byte offset of the file system in the image
  uint32_t bps = 512, spc = 1, reserved = 1, nfats = 2, root_entries = 0, total = 0, fat_sectors = 0;
  uint32_t root_start = 0, data_start = 0;  // in sectors from base
  uint32_t max_cluster = 0;                 // highest cluster number in use on this disk
  bool fat16 = false;
  bool fat32 = false;         // 28-bit entries, the root directory a cluster chain
  uint32_t root_cluster = 0;  // FAT32: the first cluster of the root directory
  uint32_t fsinfo = 0;        // FAT32: the sector of the free-space summary (0: none)
  uint32_t active_fat = 0;    // the FAT read (FAT32 may use one copy only)
  uint32_t fat_bytes = 0;     // the part of one FAT that maps the clusters

  uint32_t cluster_bytes() const { return bps * spc; }
  uint64_t cluster_offset(uint32_t c) const {
    return base + (static_cast<uint64_t>(data_start) + static_cast<uint64_t>(c - 2) * spc) * bps;
  }
};

// What a file system of `bytes` bytes is, for messages: "a 720K diskette"
// for the floppy sizes, else "a 10M disk" or "a 4100K disk".
std::string describe_size(uint64_t bytes) {
  for (const floppy_format& f : FLOPPIES) {
    if (bytes != f.kb * 1024ull) continue;
    char size[16];
    if (f.kb < 1000)
      std::snprintf(size, sizeof size, "%uK", f.kb);
    else
      std::snprintf(size, sizeof size, "%g" "M", f.kb / 1000.0);
    return std::string("a ") + size + " diskette";
  }
  if (bytes % (1024 * 1024) == 0) return "a " + std::to_string(bytes >> 20) + "M disk";
  return "a " + std::to_string(bytes >> 10) + "K disk";
}

// Completes `g` from its parameter block fields; false when they do not
// describe a FAT12/FAT16 file system that fits in `image_size` bytes.
bool derive(geometry* g, uint64_t image_size, std::string* why) {
  uint64_t root_sectors = (static_cast<uint64_t>(g->root_entries) * ENTRY + g->bps - 1) / g->bps;
  uint64_t data_start = g->reserved + static_cast<uint64_t>(g->nfats) * g->fat_sectors + root_sectors;
  if (data_start >= g->total) {
    *why = "the parameter block leaves no room for data";
    return false;
  }
  uint64_t clusters = (g->total - data_start) / g->spc;
  if (clusters == 0) {
    *why = "the parameter block leaves no room for data";
    return false;
  }
  if ((clusters >= 65525) != g->fat32) {
    *why = g->fat32 ? "the FAT32 parameter block describes a disk of too few clusters"
                    : "the parameter block describes too many clusters for FAT16";
    return false;
  }
  uint64_t needed = g->base + static_cast<uint64_t>(g->total) * g->bps;
  if (needed > image_size) {
    *why = SHORT_IMAGE + (": it holds " + std::to_string(image_size)) + " bytes of the " +
           std::to_string(needed) + " of its file system (" + describe_size(needed - g->base) + ")";
    return false;
  }
  g->fat16 = !g->fat32 && clusters >= 4085;
  // A FAT too small for the disk maps only the clusters it can hold.
  uint64_t fat_size = static_cast<uint64_t>(g->fat_sectors) * g->bps;
  uint64_t entries = g->fat32 ? fat_size / 4 : g->fat16 ? fat_size / 2 : fat_size * 2 / 3;
  uint64_t max_cluster = std::min<uint64_t>({clusters + 1, entries - 1, 0x0FFFFFF6});
  if (entries < 3 || max_cluster < 2) {
    *why = "the FAT is too small";
    return false;
  }
  if (g->fat32 && (g->root_cluster < 2 || g->root_cluster > max_cluster)) {
    *why = "the FAT32 root directory cluster is out of range";
    return false;
  }
  g->max_cluster = static_cast<uint32_t>(max_cluster);
  g->fat_bytes = static_cast<uint32_t>(g->fat32   ? (max_cluster + 1) * 4
                                       : g->fat16 ? (max_cluster + 1) * 2
                                                  : ((max_cluster + 1) * 3 + 1) / 2);
  g->root_start = g->reserved + g->nfats * g->fat_sectors;
  g->data_start = static_cast<uint32_t>(data_start);
  return true;
}

// The parameter block of the boot sector `s` (its first 512 bytes) of a file
// system that starts at `base`. *present tells whether the sector holds a
// parameter block at all (true also when it describes no usable disk).
bool parse_bpb(const uint8_t* s, uint64_t base, uint64_t image_size, geometry* g, std::string* why,
               bool* present = nullptr) {
  if (present) *present = false;
  *g = geometry{};
  g->base = base;
  g->bps = le16(s + 11);
  g->spc = s[13];
  g->reserved = le16(s + 14);
  g->nfats = s[16];
  g->root_entries = le16(s + 17);
  g->total = le16(s + 19) ? le16(s + 19) : le32(s + 32);
  g->fat_sectors = le16(s + 22);
  uint8_t media = s[21];
  bool bps_ok = g->bps == 512 || g->bps == 1024 || g->bps == 2048 || g->bps == 4096;
  bool spc_ok = g->spc != 0 && (g->spc & (g->spc - 1)) == 0;
  if (!bps_ok || !spc_ok || g->reserved == 0 || g->nfats == 0 || g->nfats > 4 ||
      (media != 0xF0 && media < 0xF8) || g->total == 0) {
    *why = "the boot sector holds no valid BIOS parameter block";
    return false;
  }
  if (present) *present = true;
  if (g->fat_sectors == 0 && g->root_entries == 0) {
    // FAT32: the FAT's size, the root directory's cluster and the free-space
    // summary's sector in the extended block.
    g->fat32 = true;
    g->fat_sectors = le32(s + 36);
    g->root_cluster = le32(s + 44);
    uint32_t fsinfo = le16(s + 48);
    if (g->fat_sectors == 0 || le16(s + 42) != 0) {
      *why = "the boot sector holds no valid FAT32 parameter block";
      return false;
    }
    g->fsinfo = fsinfo > 0 && fsinfo < g->reserved ? fsinfo : 0;
    // Without mirroring only the active FAT counts; the others are written
    // alike when the run ends.
    uint16_t flags = le16(s + 40);
    if ((flags & 0x80) && (flags & 0x0F) < g->nfats) g->active_fat = flags & 0x0F;
  } else if (g->fat_sectors == 0 || g->root_entries == 0) {
    *why = "the boot sector holds no valid BIOS parameter block";
    return false;
  }
  return derive(g, image_size, why);
}

// The file system of an old floppy without a parameter block (the DOS 1
// sizes, 160K to 360K), known by the image's size; its FAT must start with
// that size's media byte and two FFh bytes.
bool detect_old_floppy(disk_image& img, geometry* g, std::string* why) {
  for (const floppy_format& f : FLOPPIES) {
    if (f.kb > 360 || img.size() != f.kb * 1024ull) continue;
    uint8_t fat[3];
    if (!img.read(512, fat, 3) || fat[0] != f.media || fat[1] != 0xFF || fat[2] != 0xFF) return false;
    *g = geometry{};
    g->spc = f.sectors_per_cluster;
    g->root_entries = f.root_entries;
    g->total = f.kb * 2;
    g->fat_sectors = f.fat_sectors;
    return derive(g, img.size(), why);
  }
  return false;
}

// Finds the file system of an image: a parameter block at the start, the
// first FAT partition of a partition table (or partition `part`, 1-4, when
// not 0), or an old floppy by its size. On failure `why` gives the most
// telling reason.
bool detect(disk_image& img, int part, geometry* g, std::string* why) {
  uint8_t s[512];
  if (!img.read(0, s, sizeof s)) {
    *why = "the image is too small for a disk";
    return false;
  }
  std::vector<disk_partition> table = disk_partitions(img);
  std::string reason;
  bool has_bpb = false;
  if (part == 0) {
    if (parse_bpb(s, 0, img.size(), g, &reason, &has_bpb)) return true;
    *why = reason;
  } else if (table.empty() || parse_bpb(s, 0, img.size(), g, &reason)) {
    // A file system that starts at the first sector leaves no room for a
    // table, whatever its boot code holds where a table would be.
    *why = "partition " + std::to_string(part) + " was asked for, but the disk has no partition table";
    return false;
  }
  const std::string reason_bpb = reason;
  for (const disk_partition& p : table) {
    if (part ? p.number != part : !disk_partition_is_fat(p.type)) continue;
    uint64_t base = p.start * 512;
    uint8_t boot[512];
    std::string name = part ? "partition " + std::to_string(part) : "the first DOS partition";
    if (base == 0 || !img.read(base, boot, sizeof boot))
      *why = name + " lies outside the image";
    else if (parse_bpb(boot, base, img.size(), g, &reason))
      return true;
    else
      *why = name + ": " + reason;
    if (part) return false;
    break;
  }
  if (part) {
    *why = "the disk has no partition " + std::to_string(part);
    return false;
  }
  // A disk whose parameter block describes it is that disk, even when the
  // block makes it unusable (an image cut short): the size of the image
  // says nothing then.
  if (has_bpb) {
    *why = reason_bpb;
    return false;
  }
  return detect_old_floppy(img, g, &reason);
}

// ---- names and entries ---------------------------------------------------------------

// The 11-byte entry form of an 8.3 name; false when it is not one.
bool name11_of(const std::string& name, uint8_t out[11]) {
  if (name.empty() || name[0] == '.' || dos_normalize_component(name, false) != name) return false;
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::memset(out, ' ', 11);
  std::memcpy(out, base.data(), base.size());
  std::memcpy(out + 8, ext.data(), ext.size());
  if (out[0] == DELETED) out[0] = 0x05;
  return true;
}

// "NAME.EXT" of an entry, ASCII letters in upper case.
std::string name_of(const uint8_t* e) {
  auto part = [](const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  std::string base = part(e, 8), ext = part(e + 8, 3);
  if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(DELETED);
  return ext.empty() ? base : base + "." + ext;
}

bool is_end(const uint8_t* e) { return e[0] == 0; }
// A file or directory entry (not free, not a long-name part, not the label,
// not "." or "..").
bool is_file(const uint8_t* e) {
  return e[0] != 0 && e[0] != DELETED && e[11] != ATTR_LFN && !(e[11] & DOS_A_VOLUME) && e[0] != '.';
}
bool is_label(const uint8_t* e) {
  return e[0] != 0 && e[0] != DELETED && e[11] != ATTR_LFN && (e[11] & DOS_A_VOLUME);
}

uint8_t lfn_checksum(const uint8_t* e) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

vol_stat stat_of(const uint8_t* e) {
  vol_stat st;
  st.attr = e[11] & 0x3F;
  st.time = le16(e + 22);
  st.date = le16(e + 24);
  st.size = (st.attr & DOS_A_DIR) ? 0 : le32(e + 28);
  return st;
}

void now(uint16_t* date, uint16_t* time) { clock_now_dos(date, time); }

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string join(const std::vector<std::string>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

// ---- the volume ---------------------------------------------------------------------------

// An open file's state, shared by every handle on it. A linked file has its
// entry in a directory (written through on each change); a staged file has
// none until it is committed.
struct node {
  bool linked = false;
  uint32_t dir = 0;    // first cluster of the directory holding the entry (0: root)
  uint32_t index = 0;  // slot of the entry
  uint32_t first = 0, size = 0;
  uint8_t attr = 0;
  uint16_t date = 0, time = 0;
  bool time_fixed = false;  // set_time was called: writes keep the date
  bool gone = false;        // deleted or dropped while open
  std::vector<uint32_t> chain;
};

// One directory's slots.
struct dir_handle {
  uint32_t first = 0;  // 0: the root directory
  std::vector<uint32_t> chain;
  uint32_t slots = 0;
};

// Where a path leads: its parent directory and the entry's slot.
struct located {
  std::vector<std::string> parts;
  dir_handle parent;
  int64_t index = -1;  // -1: the last component does not exist
  bool root = false;   // the path is the root directory
};

class fat_volume;

// An open file. One dropped without close() is incomplete and does not take
// its name (a staged file stays staged).
class fat_file : public vol_file {
 public:
  fat_file(fat_volume* v, std::shared_ptr<node> n, uint8_t mode, std::string commit_path)
      : v_(v), n_(std::move(n)), mode_(mode), commit_path_(std::move(commit_path)) {}
  uint16_t read(void* buf, uint32_t count, uint32_t* got) override;
  uint16_t write(const void* buf, uint32_t count, uint32_t* written) override;
  uint16_t seek(uint64_t pos) override {
    pos_ = pos;
    return DOS_OK;
  }
  uint64_t tell() override { return pos_; }
  uint64_t size() override { return n_->size; }
  uint16_t truncate() override;
  uint16_t get_time(uint16_t* date, uint16_t* time) override {
    *date = n_->date;
    *time = n_->time;
    return DOS_OK;
  }
  uint16_t set_time(uint16_t date, uint16_t time) override;
  uint16_t close() override;

 private:
  fat_volume* v_;
  std::shared_ptr<node> n_;
  uint8_t mode_;
  std::string commit_path_;  // a staged file that takes its name when closed
  uint64_t pos_ = 0;
  bool closed_ = false;
};

class fat_volume : public volume {
 public:
  fat_volume(std::unique_ptr<disk_image> disk, std::string path, bool read_only, int part)
      : disk_(std::move(disk)), path_(std::move(path)), read_only_(read_only || !disk_->writable()) {
    std::string why;
    if (detect(*disk_, part, &g_, &why))
      load();
    else
      problem_ = why;
  }
  ~fat_volume() override {
    if (spill_fd_ >= 0) host_sys.close(spill_fd_);
  }
  const std::string& problem() const { return problem_; }

  uint16_t stat(const std::string& path, vol_stat* st) override;
  uint16_t list(const std::string& dir, std::vector<vol_entry>* out) override;
  uint16_t open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) override;
  uint16_t create(const std::string& path, uint8_t attr, unsigned flags,
                  std::unique_ptr<vol_file>* out) override;
  uint16_t commit(const std::string& path, const std::string& backup) override;
  uint16_t discard(const std::string& path) override;
  bool staged(const std::string& path) override { return problem_.empty() && staged_.count(key(path)); }
  uint16_t remove(const std::string& path) override;
  uint16_t rename(const std::string& from, const std::string& to) override;
  uint16_t mkdir(const std::string& path) override;
  uint16_t rmdir(const std::string& path) override;
  uint16_t set_attr(const std::string& path, uint8_t attr) override;
  uint16_t space(uint64_t* total, uint64_t* free_bytes) override;
  bool label(std::string* out) override;
  bool read_only() override { return read_only_; }
  uint16_t end_run(bool keep) override;

  // For the files.
  uint16_t file_read(node& n, uint64_t pos, uint8_t* buf, uint32_t count, uint32_t* got);
  uint16_t file_write(node& n, uint64_t pos, const uint8_t* buf, uint32_t count, uint32_t* written);
  uint16_t file_truncate(node& n, uint64_t pos);
  uint16_t store_entry(node& n);
  // True when `path` is staged with the file `n`.
  bool staged_as(const std::string& path, const node* n) {
    auto s = staged_.find(key(path));
    return s != staged_.end() && s->second.get() == n;
  }

 private:
  struct cluster_buf {
    std::vector<uint8_t> data;
    bool dirty = false;
  };

  std::unique_ptr<disk_image> disk_;
  std::string path_;  // the image file ("" in memory)
  bool read_only_;
  std::string problem_;  // why the image cannot be used ("" when it can)
  geometry g_;
  std::vector<uint8_t> fat_;   // the first FAT (its mapped part)
  std::vector<uint8_t> root_;  // the root directory
  bool fat_dirty_ = false, root_dirty_ = false;
  // Clusters read or changed by this run, in memory. Past SPILL_AT bytes the
  // changed ones go to the spill file (a private file of the run's own,
  // without a name, so that nothing of it outlives the process) and all
  // leave memory: the image itself changes only when the run ends, and the
  // memory a run holds does not grow with what it writes.
  static constexpr size_t SPILL_AT = 8u << 20;
  std::unordered_map<uint32_t, cluster_buf> clusters_;
  int spill_fd_ = -1;
  uint64_t spill_end_ = 0;
  std::unordered_map<uint32_t, uint64_t> spilled_;  // cluster -> its bytes in the spill file
  std::vector<uint64_t> spill_free_;                // places of freed clusters, for reuse
  bool spill_read(uint32_t c, uint8_t* out, uint32_t off, uint32_t count);
  void spill_out();
  uint32_t free_count_ = 0, next_free_ = 2;
  // For each cluster: how many FAT entries link to it, and how many
  // directory entries start at it. A sound chain's first cluster has no link
  // and at most one entry; each later cluster one link and no entry.
  std::vector<uint32_t> links_to_, starts_at_;
  std::map<std::string, std::shared_ptr<node>> staged_;  // by path
  std::vector<std::weak_ptr<node>> open_;

  // The names of a directory's entries, so that a lookup or a free slot in
  // a directory of thousands of entries costs no walk through all of them.
  // Kept up to date by slot_w, which notes each slot it hands out for
  // writing: the next use reads those slots again. A directory whose chain
  // changed other than by growing is indexed anew.
  using name_key = std::array<uint8_t, 11>;
  struct name_hash {
    size_t operator()(const name_key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint8_t b : k) h = (h ^ b) * 1099511628211ull;
      return static_cast<size_t>(h);
    }
  };
  struct dir_index {
    std::vector<uint32_t> chain;  // the directory's clusters when indexed
    uint32_t slots = 0;
    uint32_t end = 0;             // the first end mark (slots when none)
    bool usable = true;           // false: an entry name the index cannot key
    std::vector<name_key> keys;   // per slot: its entry's name (indexed slots)
    std::vector<bool> keyed;
    std::unordered_map<name_key, std::vector<uint32_t>, name_hash> by_name;
    std::set<uint32_t> deleted;   // slots marked free
    std::vector<uint32_t> dirty;  // slots handed out for writing since
  };
  std::unordered_map<uint32_t, dir_index> indexes_;  // by first cluster (0: root)
  // Directory chains open_dir found sound, by first cluster, and the
  // directory each of their clusters belongs to: a chain is walked again
  // only after a FAT entry or a holder count of one of its clusters changed.
  std::unordered_map<uint32_t, std::vector<uint32_t>> dir_chains_;
  std::unordered_map<uint32_t, uint32_t> dir_chain_of_;
  void chain_changed(uint32_t c) {
    auto it = dir_chain_of_.find(c);
    if (it == dir_chain_of_.end()) return;
    auto d = dir_chains_.find(it->second);
    if (d == dir_chains_.end()) {
      dir_chain_of_.erase(it);
      return;
    }
    for (uint32_t x : d->second) dir_chain_of_.erase(x);
    dir_chains_.erase(d);
  }

  void load();
  static std::string key(const std::string& path) {
    std::vector<std::string> parts = split_path(path);
    return join(parts, parts.size());
  }

  // FAT.
  uint32_t fat_get(uint32_t c) const;
  void fat_set(uint32_t c, uint32_t v);
  bool is_eoc(uint32_t v) const { return v >= (g_.fat32 ? 0x0FFFFFF8u : g_.fat16 ? 0xFFF8u : 0xFF8u); }
  uint32_t eoc() const { return g_.fat32 ? 0x0FFFFFFF : g_.fat16 ? 0xFFFF : 0xFFF; }
  // The first cluster an entry gives (FAT32 keeps its high word at 20).
  uint32_t first_of(const uint8_t* e) const {
    return le16(e + 26) | (g_.fat32 ? static_cast<uint32_t>(le16(e + 20)) << 16 : 0);
  }
  void set_first(uint8_t* e, uint32_t c) const {
    put16(e + 26, c);
    put16(e + 20, g_.fat32 ? c >> 16 : 0);
  }
  bool chain_of(uint32_t first, std::vector<uint32_t>* out, size_t limit) const;
  bool held_alone(const std::vector<uint32_t>& chain) const;
  bool file_chain(uint32_t first, uint32_t size, std::vector<uint32_t>* out) const;
  void count_holders();
  uint32_t allocate();
  void free_chain(const std::vector<uint32_t>& chain, size_t from);

  // Clusters.
  const uint8_t* cluster_read(uint32_t c);
  uint8_t* cluster_write(uint32_t c, bool fresh);

  // Directories.
  uint16_t open_dir(uint32_t first, dir_handle* d);
  const uint8_t* slot(const dir_handle& d, uint32_t i);
  uint8_t* slot_w(const dir_handle& d, uint32_t i);
  uint16_t find(const dir_handle& d, const std::string& name, int64_t* index);
  dir_index* index_of(const dir_handle& d);
  bool index_slot(dir_index& x, const dir_handle& d, uint32_t i);
  uint16_t free_slot(dir_handle* d, int64_t* index);
  void delete_entry(const dir_handle& d, uint32_t index);
  uint16_t locate(const std::string& path, located* out);
  uint16_t entry_copy(const located& l, uint8_t e[ENTRY]);

  // Files.
  std::shared_ptr<node> open_node(uint32_t dir, uint32_t index);
  std::shared_ptr<node> find_open(uint32_t dir, uint32_t index);
  void drop(const std::shared_ptr<node>& n);
  uint32_t ensure_clusters(node& n, uint64_t bytes);
  uint16_t put_bytes(node& n, uint64_t from, uint64_t to, const uint8_t* src);
  uint16_t unlink_entry(const located& l, const uint8_t e[ENTRY]);
  uint16_t rename_in_place(const dir_handle& d, uint32_t index, const std::string& name);
  uint16_t make_entry(located* l, const uint8_t e[ENTRY], int64_t* index);
  bool write_back(std::string* error);
};

// ---- loading -----------------------------------------------------------------------------

void fat_volume::load() {
  fat_.assign(g_.fat_bytes, 0);
  root_.assign(static_cast<size_t>(g_.root_entries) * ENTRY, 0);
  uint64_t fat_at = g_.base + (g_.reserved + static_cast<uint64_t>(g_.active_fat) * g_.fat_sectors) * g_.bps;
  if (!disk_->read(fat_at, fat_.data(), fat_.size()) ||
      (!root_.empty() &&
       !disk_->read(g_.base + static_cast<uint64_t>(g_.root_start) * g_.bps, root_.data(), root_.size()))) {
    problem_ = "the image cannot be read";
    return;
  }
  clusters_.clear();
  dir_chains_.clear();
  dir_chain_of_.clear();
  spilled_.clear();
  spill_free_.clear();
  spill_end_ = 0;
  if (spill_fd_ >= 0 && host_sys.ftruncate(spill_fd_, 0) != 0) {
    host_sys.close(spill_fd_);
    spill_fd_ = -1;
  }
  indexes_.clear();
  fat_dirty_ = root_dirty_ = false;
  free_count_ = 0;
  for (uint32_t c = 2; c <= g_.max_cluster; ++c)
    if (fat_get(c) == 0) ++free_count_;
  next_free_ = 2;
  count_holders();
}

// Counts the FAT links and the directory entries that reach each cluster,
// walking the tree from the root. Each cluster is read as a directory at
// most once: a directory that contains itself, or whose chain runs into
// one already read, is damage (no call can open it) and is not read again,
// so the walk ends and costs no more than one reading of the disk.
void fat_volume::count_holders() {
  links_to_.assign(g_.max_cluster + 1, 0);
  starts_at_.assign(g_.max_cluster + 1, 0);
  for (uint32_t c = 2; c <= g_.max_cluster; ++c) {
    uint32_t next = fat_get(c);
    if (next >= 2 && next <= g_.max_cluster) ++links_to_[next];
  }
  std::vector<uint32_t> todo{0};
  std::vector<bool> read(g_.max_cluster + 1, false);
  size_t limit = std::max<size_t>(1, MAX_DIR_ENTRIES * ENTRY / g_.cluster_bytes());
  while (!todo.empty()) {
    dir_handle d;
    d.first = todo.back();
    todo.pop_back();
    if (d.first == 0) {
      d.slots = g_.root_entries;
    } else {
      bool sound = true;
      for (uint32_t c = d.first;;) {
        if (c < 2 || c > g_.max_cluster || read[c] || d.chain.size() >= limit) {
          sound = false;
          break;
        }
        read[c] = true;
        d.chain.push_back(c);
        uint32_t next = fat_get(c);
        if (is_eoc(next)) break;
        c = next;
      }
      if (!sound) continue;
      d.slots = static_cast<uint32_t>(d.chain.size() * (g_.cluster_bytes() / ENTRY));
    }
    for (uint32_t i = 0; i < d.slots; ++i) {
      const uint8_t* e = slot(d, i);
      if (!e || is_end(e)) break;
      if (!is_file(e)) continue;
      uint32_t first = first_of(e);
      if (first < 2 || first > g_.max_cluster) continue;
      ++starts_at_[first];
      if ((e[11] & DOS_A_DIR) && !read[first]) todo.push_back(first);
    }
  }
}

// ---- FAT -----------------------------------------------------------------------------------

uint32_t fat_volume::fat_get(uint32_t c) const {
  if (g_.fat32) return le32(&fat_[c * 4]) & 0x0FFFFFFF;
  if (g_.fat16) return le16(&fat_[c * 2]);
  size_t o = c + c / 2;
  uint32_t v = le16(&fat_[o]);
  return c & 1 ? v >> 4 : v & 0xFFF;
}

void fat_volume::fat_set(uint32_t c, uint32_t v) {
  fat_dirty_ = true;
  if (!dir_chain_of_.empty()) {
    uint32_t old = fat_get(c);
    chain_changed(c);
    chain_changed(old);
    chain_changed(v);
  }
  if (!links_to_.empty()) {
    uint32_t old = fat_get(c);
    if (old >= 2 && old <= g_.max_cluster && links_to_[old] > 0) --links_to_[old];
    if (v >= 2 && v <= g_.max_cluster) ++links_to_[v];
  }
  if (g_.fat32) {
    // The top four bits are reserved: they keep what they hold.
    put32(&fat_[c * 4], (le32(&fat_[c * 4]) & 0xF0000000) | (v & 0x0FFFFFFF));
    return;
  }
  if (g_.fat16) {
    put16(&fat_[c * 2], v);
    return;
  }
  size_t o = c + c / 2;
  uint32_t old = le16(&fat_[o]);
  put16(&fat_[o], c & 1 ? (old & 0x000F) | (v & 0xFFF) << 4 : (old & 0xF000) | (v & 0xFFF));
}

// The clusters of the chain from `first` (none for 0). False for a damaged
// chain: a link to a free, reserved or bad cluster, or out of the disk, or
// more than `limit` clusters (a loop ends there too).
bool fat_volume::chain_of(uint32_t first, std::vector<uint32_t>* out, size_t limit) const {
  out->clear();
  if (first == 0) return true;
  for (uint32_t c = first;;) {
    if (c < 2 || c > g_.max_cluster || out->size() >= limit) return false;
    out->push_back(c);
    uint32_t next = fat_get(c);
    if (is_eoc(next)) return true;
    c = next;
  }
}

// True when no other chain or entry holds a cluster of `chain` (the chain
// of one entry, from its first cluster): its first cluster is linked from
// no cluster and starts no other entry, and each later one is linked from
// its predecessor alone and starts no entry.
bool fat_volume::held_alone(const std::vector<uint32_t>& chain) const {
  for (size_t i = 0; i < chain.size(); ++i) {
    uint32_t c = chain[i];
    if (i == 0 ? links_to_[c] != 0 || starts_at_[c] > 1 : links_to_[c] != 1 || starts_at_[c] != 0)
      return false;
  }
  return true;
}

// The chain of a file entry of `size` bytes; false when it is damaged, when
// it holds more or fewer clusters than the size needs, or when it shares a
// cluster with another entry.
bool fat_volume::file_chain(uint32_t first, uint32_t size, std::vector<uint32_t>* out) const {
  if (!chain_of(first, out, g_.max_cluster - 1)) return false;
  uint64_t needed = (static_cast<uint64_t>(size) + g_.cluster_bytes() - 1) / g_.cluster_bytes();
  return out->size() == needed && held_alone(*out);
}

// A free cluster marked as the end of a chain, zero-filled; 0 when the disk
// is full.
uint32_t fat_volume::allocate() {
  if (free_count_ == 0) return 0;
  for (uint32_t n = 0, c = next_free_; n < g_.max_cluster - 1; ++n, c = c >= g_.max_cluster ? 2 : c + 1) {
    // A free cluster that a damaged chain or entry still reaches is not
    // given out: writing it would change what that entry shows.
    if (fat_get(c) != 0 || links_to_[c] != 0 || starts_at_[c] != 0) continue;
    fat_set(c, eoc());
    --free_count_;
    next_free_ = c;
    cluster_write(c, true);
    return c;
  }
  free_count_ = 0;
  return 0;
}

// Frees chain[from...]. The freed clusters' data goes back to what the image
// holds.
void fat_volume::free_chain(const std::vector<uint32_t>& chain, size_t from) {
  for (size_t i = from; i < chain.size(); ++i) {
    if (fat_get(chain[i]) == 0) continue;  // cross-linked and already freed
    fat_set(chain[i], 0);
    starts_at_[chain[i]] = 0;
    chain_changed(chain[i]);
    clusters_.erase(chain[i]);
    indexes_.erase(chain[i]);
    auto sp = spilled_.find(chain[i]);
    if (sp != spilled_.end()) {
      spill_free_.push_back(sp->second);
      spilled_.erase(sp);
    }
    ++free_count_;
    next_free_ = std::min(next_free_, chain[i]);
  }
}

// ---- clusters ----------------------------------------------------------------------------------

// `count` bytes from `off` of cluster c as the spill file holds them; false
// when c is not there or cannot be read.
bool fat_volume::spill_read(uint32_t c, uint8_t* out, uint32_t off, uint32_t count) {
  auto sp = spilled_.find(c);
  if (sp == spilled_.end()) return false;
  uint64_t at = sp->second + off;
  while (count > 0) {
    ssize_t n = host_sys.pread(spill_fd_, out, count, static_cast<off_t>(at));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    out += n;
    at += static_cast<uint64_t>(n);
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

// Moves the changed clusters to the spill file and empties the cache once
// it holds SPILL_AT bytes. Called only between volume calls' work on
// clusters (at the start of a write), when no pointer into the cache is
// held. Without a spill file (it cannot be made, a write fails) the cache
// keeps what it has.
void fat_volume::spill_out() {
  uint32_t cb = g_.cluster_bytes();
  if (clusters_.size() * static_cast<size_t>(cb) < SPILL_AT) return;
  if (spill_fd_ < 0) {
    const char* dir = std::getenv("TMPDIR");
    std::string d = dir && *dir ? dir : "/tmp";
    spill_fd_ = host_sys.open(d.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill_fd_ < 0) {
      std::string name = d + "/setload-spill-XXXXXX";
      spill_fd_ = host_sys.mkstemp(name.data());
      if (spill_fd_ >= 0) {
        ::fcntl(spill_fd_, F_SETFD, FD_CLOEXEC);
        host_sys.unlink(name.c_str());
      }
    }
    if (spill_fd_ < 0) return;
  }
  for (auto it = clusters_.begin(); it != clusters_.end();) {
    if (it->second.dirty) {
      auto sp = spilled_.find(it->first);
      uint64_t at;
      if (sp != spilled_.end()) {
        at = sp->second;
      } else if (!spill_free_.empty()) {
        at = spill_free_.back();
      } else {
        at = spill_end_;
      }
      const uint8_t* p = it->second.data.data();
      size_t left = cb;
      uint64_t to = at;
      while (left > 0) {
        ssize_t n = host_sys.pwrite(spill_fd_, p, left, static_cast<off_t>(to));
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          return;  // this one and the rest stay in memory
        }
        p += n;
        to += static_cast<uint64_t>(n);
        left -= static_cast<size_t>(n);
      }
      if (sp == spilled_.end()) {
        if (!spill_free_.empty() && spill_free_.back() == at)
          spill_free_.pop_back();
        else
          spill_end_ += cb;
        spilled_[it->first] = at;
      }
    }
    it = clusters_.erase(it);
  }
}

const uint8_t* fat_volume::cluster_read(uint32_t c) {
  auto it = clusters_.find(c);
  if (it != clusters_.end()) return it->second.data.data();
  cluster_buf b;
  b.data.resize(g_.cluster_bytes());
  if (spilled_.count(c)) {
    if (!spill_read(c, b.data.data(), 0, g_.cluster_bytes())) return nullptr;
    b.dirty = true;
  } else if (!disk_->read(g_.cluster_offset(c), b.data.data(), b.data.size())) {
    return nullptr;
  }
  return clusters_.emplace(c, std::move(b)).first->second.data.data();
}

// The cluster's bytes for changing; `fresh`: zero-filled instead of read.
uint8_t* fat_volume::cluster_write(uint32_t c, bool fresh) {
  auto it = clusters_.find(c);
  if (it == clusters_.end()) {
    cluster_buf b;
    b.data.resize(g_.cluster_bytes());
    if (!fresh) {
      if (spilled_.count(c)) {
        if (!spill_read(c, b.data.data(), 0, g_.cluster_bytes())) return nullptr;
      } else if (!disk_->read(g_.cluster_offset(c), b.data.data(), b.data.size())) {
        return nullptr;
      }
    }
    it = clusters_.emplace(c, std::move(b)).first;
  } else if (fresh) {
    std::fill(it->second.data.begin(), it->second.data.end(), 0);
  }
  it->second.dirty = true;
  return it->second.data.data();
}

// ---- directories ---------------------------------------------------------------------------------

uint16_t fat_volume::open_dir(uint32_t first, dir_handle* d) {
  // FAT32's root directory is a chain like any other.
  if (first == 0 && g_.fat32) first = g_.root_cluster;
  d->first = first;
  if (first == 0) {
    d->chain.clear();
    d->slots = g_.root_entries;
    return DOS_OK;
  }
  auto known = dir_chains_.find(first);
  if (known != dir_chains_.end()) {
    d->chain = known->second;
  } else {
    size_t limit = std::max<size_t>(1, MAX_DIR_ENTRIES * ENTRY / g_.cluster_bytes());
    if (!chain_of(first, &d->chain, limit) || !held_alone(d->chain)) return DOS_E_GENERAL_FAILURE;
    // A cluster already in another known chain (cross-linked): neither is kept.
    bool shared = false;
    for (uint32_t c : d->chain) shared = shared || dir_chain_of_.count(c);
    if (shared) {
      for (uint32_t c : d->chain) chain_changed(c);
    } else {
      dir_chains_[first] = d->chain;
      for (uint32_t c : d->chain) dir_chain_of_[c] = first;
    }
  }
  d->slots = static_cast<uint32_t>(d->chain.size() * (g_.cluster_bytes() / ENTRY));
  return DOS_OK;
}

const uint8_t* fat_volume::slot(const dir_handle& d, uint32_t i) {
  if (d.first == 0) return &root_[static_cast<size_t>(i) * ENTRY];
  uint32_t per = g_.cluster_bytes() / ENTRY;
  const uint8_t* c = cluster_read(d.chain[i / per]);
  return c ? c + (i % per) * ENTRY : nullptr;
}

uint8_t* fat_volume::slot_w(const dir_handle& d, uint32_t i) {
  auto x = indexes_.find(d.first);
  if (x != indexes_.end()) x->second.dirty.push_back(i);
  if (d.first == 0) {
    root_dirty_ = true;
    return &root_[static_cast<size_t>(i) * ENTRY];
  }
  uint32_t per = g_.cluster_bytes() / ENTRY;
  uint8_t* c = cluster_write(d.chain[i / per], false);
  return c ? c + (i % per) * ENTRY : nullptr;
}

// Reads slot i into the index; false when it cannot be read.
bool fat_volume::index_slot(dir_index& x, const dir_handle& d, uint32_t i) {
  const uint8_t* e = slot(d, i);
  if (!e) return false;
  if (x.keyed[i]) {
    auto it = x.by_name.find(x.keys[i]);
    if (it != x.by_name.end()) {
      auto& v = it->second;
      v.erase(std::remove(v.begin(), v.end(), i), v.end());
      if (v.empty()) x.by_name.erase(it);
    }
    x.keyed[i] = false;
  }
  x.deleted.erase(i);
  if (e[0] == DELETED) x.deleted.insert(i);
  if (is_end(e) && i < x.end) x.end = i;
  if (is_file(e)) {
    name_key k;
    for (int j = 0; j < 11; ++j) {
      uint8_t c = e[j];
      // name_of would read a dot as a separator: such a name keeps the
      // directory to the plain walk.
      if (c == '.') x.usable = false;
      k[j] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    }
    x.keys[i] = k;
    x.keyed[i] = true;
    x.by_name[k].push_back(i);
  }
  return true;
}

// The directory's index, brought up to date; null when it cannot be used
// (a slot that cannot be read, a name it cannot key).
fat_volume::dir_index* fat_volume::index_of(const dir_handle& d) {
  auto found = indexes_.find(d.first);
  bool fresh = found == indexes_.end();
  if (!fresh) {
    const dir_index& x = found->second;
    bool grown = d.chain.size() >= x.chain.size() && d.slots >= x.slots &&
                 std::equal(x.chain.begin(), x.chain.end(), d.chain.begin());
    if (!grown) {
      indexes_.erase(found);
      fresh = true;
    }
  }
  dir_index& x = indexes_[d.first];
  if (fresh) {
    x.slots = 0;
    x.end = 0;
  }
  x.chain = d.chain;
  if (d.slots > x.slots) {
    // New slots (a grown directory): the walk below reads them from the
    // end known so far.
    x.keys.resize(d.slots);
    x.keyed.resize(d.slots, false);
    x.slots = d.slots;
  }
  if (fresh) x.end = x.slots;
  bool ok = true;
  // The slots written since the last use, then the walk from the first end
  // mark known to the next one (a slot written past it may have moved it).
  std::vector<uint32_t> dirty;
  dirty.swap(x.dirty);
  for (uint32_t i : dirty)
    if (i < x.slots && !index_slot(x, d, i)) ok = false;
  if (fresh) {
    for (uint32_t i = 0; ok && i < x.slots; ++i) {
      if (!index_slot(x, d, i)) ok = false;
      else if (x.end <= i) break;
    }
  } else {
    for (uint32_t i = x.end; ok && i < x.slots; ++i) {
      const uint8_t* e = slot(d, i);
      if (!e) ok = false;
      else if (is_end(e)) {
        x.end = i;
        break;
      } else if (!index_slot(x, d, i)) {
        ok = false;
      }
      if (i + 1 == x.slots) x.end = x.slots;
    }
  }
  if (!ok || !x.usable) {
    indexes_.erase(d.first);
    return nullptr;
  }
  return &x;
}

uint16_t fat_volume::find(const dir_handle& d, const std::string& name, int64_t* index) {
  *index = -1;
  name_key k;
  if (name11_of(name, k.data())) {
    if (dir_index* x = index_of(d)) {
      auto it = x->by_name.find(k);
      if (it != x->by_name.end())
        for (uint32_t i : it->second)
          if (i < x->end && (*index < 0 || i < *index)) *index = i;
      return DOS_OK;
    }
  }
  for (uint32_t i = 0; i < d.slots; ++i) {
    const uint8_t* e = slot(d, i);
    if (!e) return DOS_E_GENERAL_FAILURE;
    if (is_end(e)) break;
    if (is_file(e) && name_of(e) == name) {
      *index = i;
      break;
    }
  }
  return DOS_OK;
}

// A free slot of the directory, which grows by a cluster when it is full
// (the root directory cannot). DOS_E_ACCESS_DENIED when there is none.
uint16_t fat_volume::free_slot(dir_handle* d, int64_t* index) {
  uint32_t from = 0;
  if (dir_index* x = index_of(*d)) {
    // The first free or end slot is the first of the marked ones or the end.
    from = x->end;
    if (!x->deleted.empty() && *x->deleted.begin() < from) from = *x->deleted.begin();
  }
  for (uint32_t i = from; i < d->slots; ++i) {
    const uint8_t* e = slot(*d, i);
    if (!e) return DOS_E_GENERAL_FAILURE;
    if (e[0] == DELETED) {
      *index = i;
      return DOS_OK;
    }
    if (is_end(e)) {
      // Slots after the end mark may hold old bytes: the next one becomes
      // the new end mark.
      if (i + 1 < d->slots) {
        uint8_t* next = slot_w(*d, i + 1);
        if (!next) return DOS_E_GENERAL_FAILURE;
        std::memset(next, 0, ENTRY);
      }
      *index = i;
      return DOS_OK;
    }
  }
  if (d->first == 0 || d->slots + g_.cluster_bytes() / ENTRY > MAX_DIR_ENTRIES) return DOS_E_ACCESS_DENIED;
  uint32_t c = allocate();
  if (c == 0) return DOS_E_ACCESS_DENIED;
  fat_set(d->chain.back(), c);
  d->chain.push_back(c);
  *index = d->slots;
  d->slots += g_.cluster_bytes() / ENTRY;
  return DOS_OK;
}

// Marks the entry and the long-name parts in front of it free.
void fat_volume::delete_entry(const dir_handle& d, uint32_t index) {
  const uint8_t* e = slot(d, index);
  if (!e) return;
  uint8_t sum = lfn_checksum(e);
  if (uint8_t* w = slot_w(d, index)) w[0] = DELETED;
  for (uint32_t i = index; i-- > 0;) {
    const uint8_t* p = slot(d, i);
    if (!p || p[11] != ATTR_LFN || p[0] == DELETED || p[13] != sum) break;
    if (uint8_t* w = slot_w(d, i)) w[0] = DELETED;
  }
}

uint16_t fat_volume::locate(const std::string& path, located* out) {
  *out = located{};
  out->parts = split_path(path);
  if (uint16_t e = open_dir(0, &out->parent)) return e;
  if (out->parts.empty()) {
    out->root = true;
    return DOS_OK;
  }
  uint8_t name11[11];
  for (size_t i = 0; i + 1 < out->parts.size(); ++i) {
    int64_t at;
    if (!name11_of(out->parts[i], name11)) return DOS_E_PATH_NOT_FOUND;
    if (uint16_t e = find(out->parent, out->parts[i], &at)) return e;
    const uint8_t* e = at < 0 ? nullptr : slot(out->parent, static_cast<uint32_t>(at));
    if (!e || !(e[11] & DOS_A_DIR)) return DOS_E_PATH_NOT_FOUND;
    uint32_t first = first_of(e);
    if (first == 0) return DOS_E_GENERAL_FAILURE;  // a subdirectory without clusters
    if (uint16_t err = open_dir(first, &out->parent)) return err;
  }
  if (!name11_of(out->parts.back(), name11)) return DOS_E_FILE_NOT_FOUND;
  return find(out->parent, out->parts.back(), &out->index);
}

uint16_t fat_volume::entry_copy(const located& l, uint8_t e[ENTRY]) {
  const uint8_t* p = slot(l.parent, static_cast<uint32_t>(l.index));
  if (!p) return DOS_E_GENERAL_FAILURE;
  std::memcpy(e, p, ENTRY);
  return DOS_OK;
}

// Writes entry `e` under the last name of `l` into a free slot of its
// directory.
uint16_t fat_volume::make_entry(located* l, const uint8_t e[ENTRY], int64_t* index) {
  uint8_t copy[ENTRY];
  std::memcpy(copy, e, ENTRY);
  name11_of(l->parts.back(), copy);
  if (uint16_t err = free_slot(&l->parent, index)) return err;
  uint8_t* w = slot_w(l->parent, static_cast<uint32_t>(*index));
  if (!w) return DOS_E_GENERAL_FAILURE;
  std::memcpy(w, copy, ENTRY);
  return DOS_OK;
}

// ---- files -----------------------------------------------------------------------------------------

std::shared_ptr<node> fat_volume::find_open(uint32_t dir, uint32_t index) {
  std::shared_ptr<node> found;
  open_.erase(std::remove_if(open_.begin(), open_.end(), [](const auto& w) { return w.expired(); }),
              open_.end());
  for (auto& w : open_) {
    auto n = w.lock();
    if (n && n->linked && !n->gone && n->dir == dir && n->index == index) found = n;
  }
  return found;
}

// The node of the file entry at (dir, index), shared with its open handles;
// null when the entry's chain is damaged or shorter than its size.
std::shared_ptr<node> fat_volume::open_node(uint32_t dir, uint32_t index) {
  if (auto n = find_open(dir, index)) return n;
  dir_handle d;
  if (open_dir(dir, &d)) return nullptr;
  const uint8_t* e = slot(d, index);
  if (!e) return nullptr;
  auto n = std::make_shared<node>();
  n->linked = true;
  n->dir = dir;
  n->index = index;
  n->first = first_of(e);
  n->size = le32(e + 28);
  n->attr = e[11] & 0x3F;
  n->time = le16(e + 22);
  n->date = le16(e + 24);
  if (!file_chain(n->first, n->size, &n->chain)) return nullptr;
  open_.push_back(n);
  return n;
}

uint16_t fat_volume::store_entry(node& n) {
  if (!n.linked || n.gone) return DOS_OK;
  dir_handle d;
  if (uint16_t e = open_dir(n.dir, &d)) return e;
  if (n.index >= d.slots) return DOS_E_GENERAL_FAILURE;
  uint8_t* e = slot_w(d, n.index);
  if (!e) return DOS_E_GENERAL_FAILURE;
  e[11] = n.attr;
  set_first(e, n.first);
  put16(e + 22, n.time);
  put16(e + 24, n.date);
  put32(e + 28, n.size);
  return DOS_OK;
}

// Frees a file's clusters; its open handles fail from now on.
void fat_volume::drop(const std::shared_ptr<node>& n) {
  free_chain(n->chain, 0);
  n->chain.clear();
  n->gone = true;
}

// Grows the chain to hold `bytes`; returns the bytes it holds (less when the
// disk is full).
uint32_t fat_volume::ensure_clusters(node& n, uint64_t bytes) {
  uint64_t cb = g_.cluster_bytes();
  while (n.chain.size() * cb < bytes) {
    uint32_t c = allocate();
    if (c == 0) break;
    if (n.chain.empty())
      n.first = c;
    else
      fat_set(n.chain.back(), c);
    n.chain.push_back(c);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(n.chain.size() * cb, bytes));
}

uint16_t fat_volume::file_read(node& n, uint64_t pos, uint8_t* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  if (n.gone) return DOS_E_GENERAL_FAILURE;
  uint32_t cb = g_.cluster_bytes();
  uint64_t left = pos < n.size ? std::min<uint64_t>(count, n.size - pos) : 0;
  while (left > 0) {
    size_t ci = static_cast<size_t>(pos / cb);
    uint32_t off = static_cast<uint32_t>(pos % cb);
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(cb - off, left));
    if (ci >= n.chain.size()) return DOS_E_GENERAL_FAILURE;
    uint32_t c = n.chain[ci];
    auto it = clusters_.find(c);
    if (it != clusters_.end()) {
      std::memcpy(buf, it->second.data.data() + off, chunk);
    } else if (spilled_.count(c)) {
      if (!spill_read(c, buf, off, chunk)) return DOS_E_GENERAL_FAILURE;
    } else if (!disk_->read(g_.cluster_offset(c) + off, buf, chunk)) {
      return DOS_E_GENERAL_FAILURE;
    }
    buf += chunk;
    pos += chunk;
    left -= chunk;
    *got += chunk;
  }
  return DOS_OK;
}

// Writes `src` (zeros when null) at [from, to) of a file whose clusters
// hold that range.
uint16_t fat_volume::put_bytes(node& n, uint64_t from, uint64_t to, const uint8_t* src) {
  uint32_t cb = g_.cluster_bytes();
  while (from < to) {
    uint32_t off = static_cast<uint32_t>(from % cb);
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(cb - off, to - from));
    uint8_t* p = cluster_write(n.chain[static_cast<size_t>(from / cb)], off == 0 && chunk == cb);
    if (!p) return DOS_E_GENERAL_FAILURE;
    if (src) {
      std::memcpy(p + off, src, chunk);
      src += chunk;
    } else {
      std::memset(p + off, 0, chunk);
    }
    from += chunk;
  }
  return DOS_OK;
}

// Writes `count` bytes at `pos` as far as the disk allows; a gap between
// the old end and `pos` is zero-filled. Sizes stop at 4 GB - 1, as on FAT.
uint16_t fat_volume::file_write(node& n, uint64_t pos, const uint8_t* buf, uint32_t count,
                                uint32_t* written) {
  *written = 0;
  if (n.gone) return DOS_E_GENERAL_FAILURE;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  if (pos >= 0xFFFFFFFFull) return DOS_OK;
  spill_out();
  uint64_t end = std::min<uint64_t>(pos + count, 0xFFFFFFFFull);
  uint64_t held = ensure_clusters(n, std::max(end, pos));
  if (pos > n.size) {
    if (uint16_t e = put_bytes(n, n.size, std::min(pos, held), nullptr)) return e;
  }
  uint64_t stop = std::min(end, held);
  if (stop > pos) {
    if (uint16_t e = put_bytes(n, pos, stop, buf)) return e;
    *written = static_cast<uint32_t>(stop - pos);
  }
  uint64_t new_size = std::max<uint64_t>(n.size, std::min(std::max(stop, pos), held));
  if (*written || new_size != n.size) {
    n.size = static_cast<uint32_t>(new_size);
    n.attr |= DOS_A_ARCH;
    if (!n.time_fixed) now(&n.date, &n.time);
  }
  return store_entry(n);
}

// Sets the file's length to `pos`: clusters past it are freed; a longer
// file is zero-filled.
uint16_t fat_volume::file_truncate(node& n, uint64_t pos) {
  if (n.gone) return DOS_E_GENERAL_FAILURE;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  pos = std::min<uint64_t>(pos, 0xFFFFFFFFull);
  if (pos > n.size) {
    uint32_t written;
    return file_write(n, pos, nullptr, 0, &written);
  }
  size_t keep = static_cast<size_t>((pos + g_.cluster_bytes() - 1) / g_.cluster_bytes());
  if (keep < n.chain.size()) {
    free_chain(n.chain, keep);
    n.chain.resize(keep);
    if (keep == 0)
      n.first = 0;
    else
      fat_set(n.chain.back(), eoc());
  }
  n.size = static_cast<uint32_t>(pos);
  n.attr |= DOS_A_ARCH;
  if (!n.time_fixed) now(&n.date, &n.time);
  return store_entry(n);
}

uint16_t fat_file::read(void* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  if (closed_) return DOS_E_INVALID_HANDLE;
  if (mode_ == DOS_O_WRITE) return DOS_E_ACCESS_DENIED;
  uint16_t e = v_->file_read(*n_, pos_, static_cast<uint8_t*>(buf), count, got);
  pos_ += *got;
  return e;
}

uint16_t fat_file::write(const void* buf, uint32_t count, uint32_t* written) {
  *written = 0;
  if (closed_) return DOS_E_INVALID_HANDLE;
  if (mode_ == DOS_O_READ) return DOS_E_ACCESS_DENIED;
  uint16_t e = v_->file_write(*n_, pos_, static_cast<const uint8_t*>(buf), count, written);
  pos_ += *written;
  return e;
}

uint16_t fat_file::truncate() {
  if (closed_) return DOS_E_INVALID_HANDLE;
  if (mode_ == DOS_O_READ) return DOS_E_ACCESS_DENIED;
  return v_->file_truncate(*n_, pos_);
}

uint16_t fat_file::set_time(uint16_t date, uint16_t time) {
  if (closed_) return DOS_E_INVALID_HANDLE;
  if (v_->read_only()) return DOS_E_WRITE_PROTECT;
  n_->date = date;
  n_->time = time;
  n_->time_fixed = true;
  return v_->store_entry(*n_);
}

uint16_t fat_file::close() {
  if (closed_) return DOS_OK;
  closed_ = true;
  uint16_t e = DOS_OK;
  if (!commit_path_.empty() && !n_->gone && v_->staged_as(commit_path_, n_.get()))
    e = v_->commit(commit_path_, "");
  n_.reset();
  return e;
}

// Deletes the file entry `e` found at `l`, with its clusters.
uint16_t fat_volume::unlink_entry(const located& l, const uint8_t e[ENTRY]) {
  if (auto n = find_open(l.parent.first, static_cast<uint32_t>(l.index))) {
    drop(n);
  } else {
    std::vector<uint32_t> chain;
    if (!file_chain(first_of(e), le32(e + 28), &chain)) return DOS_E_GENERAL_FAILURE;
    free_chain(chain, 0);
  }
  delete_entry(l.parent, static_cast<uint32_t>(l.index));
  return DOS_OK;
}

// Gives the entry at `index` the name `name`; its long name goes.
uint16_t fat_volume::rename_in_place(const dir_handle& d, uint32_t index, const std::string& name) {
  const uint8_t* p = slot(d, index);
  if (!p) return DOS_E_GENERAL_FAILURE;
  uint8_t e[ENTRY];
  std::memcpy(e, p, ENTRY);
  delete_entry(d, index);
  uint8_t* w = slot_w(d, index);
  if (!w) return DOS_E_GENERAL_FAILURE;
  std::memcpy(w, e, ENTRY);
  name11_of(name, w);
  return DOS_OK;
}

// ---- the volume calls ---------------------------------------------------------------------------------

uint16_t fat_volume::stat(const std::string& path, vol_stat* st) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  auto s = staged_.find(key(path));
  located l;
  if (uint16_t e = locate(path, &l)) return e;
  if (s != staged_.end()) {
    const node& n = *s->second;
    *st = vol_stat{n.attr, n.date, n.time, n.size};
    return DOS_OK;
  }
  if (l.root) {
    *st = vol_stat{DOS_A_DIR, 0, 0, 0};
    return DOS_OK;
  }
  if (l.index < 0) return DOS_E_FILE_NOT_FOUND;
  uint8_t e[ENTRY];
  if (uint16_t err = entry_copy(l, e)) return err;
  *st = stat_of(e);
  return DOS_OK;
}

uint16_t fat_volume::list(const std::string& dir, std::vector<vol_entry>* out) {
  out->clear();
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  located l;
  if (uint16_t e = locate(dir, &l)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
  dir_handle d = l.parent;
  if (!l.root) {
    uint8_t e[ENTRY];
    if (l.index < 0) return DOS_E_PATH_NOT_FOUND;
    if (uint16_t err = entry_copy(l, e)) return err;
    if (!(e[11] & DOS_A_DIR)) return DOS_E_PATH_NOT_FOUND;
    if (first_of(e) == 0) return DOS_E_GENERAL_FAILURE;
    if (uint16_t err = open_dir(first_of(e), &d)) return err;
  }
  std::map<std::string, vol_stat> found;
  for (uint32_t i = 0; i < d.slots; ++i) {
    const uint8_t* e = slot(d, i);
    if (!e) return DOS_E_GENERAL_FAILURE;
    if (is_end(e)) break;
    // Names DOS could not spell (other tools' damage) stay invisible.
    uint8_t name11[11];
    if (is_file(e) && name11_of(name_of(e), name11)) found.emplace(name_of(e), stat_of(e));
  }
  // Staged files show under their names.
  std::string prefix = l.root ? "" : join(l.parts, l.parts.size()) + "\\";
  for (const auto& [path, n] : staged_) {
    if (path.compare(0, prefix.size(), prefix) != 0 || path.find('\\', prefix.size()) != std::string::npos)
      continue;
    found[path.substr(prefix.size())] = vol_stat{n->attr, n->date, n->time, n->size};
  }
  for (auto& [name, st] : found) out->push_back(vol_entry{name, st});
  return DOS_OK;
}

uint16_t fat_volume::open(const std::string& path, uint8_t mode, std::unique_ptr<vol_file>* out) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  if (mode > DOS_O_RDWR) return DOS_E_INVALID_ACCESS;
  located l;
  if (uint16_t e = locate(path, &l)) return e;
  auto s = staged_.find(key(path));
  std::shared_ptr<node> n;
  if (s != staged_.end()) {
    n = s->second;
  } else {
    if (l.root) return DOS_E_ACCESS_DENIED;
    if (l.index < 0) return DOS_E_FILE_NOT_FOUND;
    uint8_t e[ENTRY];
    if (uint16_t err = entry_copy(l, e)) return err;
    if (e[11] & DOS_A_DIR) return DOS_E_ACCESS_DENIED;
    n = open_node(l.parent.first, static_cast<uint32_t>(l.index));
    if (!n) return DOS_E_GENERAL_FAILURE;
  }
  if (mode != DOS_O_READ) {
    if (n->attr & DOS_A_RDONLY) return DOS_E_ACCESS_DENIED;
    if (read_only_) return DOS_E_WRITE_PROTECT;
  }
  *out = std::make_unique<fat_file>(this, n, mode, "");
  return DOS_OK;
}

uint16_t fat_volume::create(const std::string& path, uint8_t attr, unsigned flags,
                            std::unique_ptr<vol_file>* out) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  located l;
  if (uint16_t e = locate(path, &l)) return e;
  if (l.root) return DOS_E_ACCESS_DENIED;
  std::string k = key(path);
  auto s = staged_.find(k);
  uint8_t e[ENTRY] = {};
  if (l.index >= 0) {
    if (uint16_t err = entry_copy(l, e)) return err;
    if ((e[11] & DOS_A_DIR) || (e[11] & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  }
  if (s != staged_.end() && (s->second->attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  attr = static_cast<uint8_t>((attr & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM)) | DOS_A_ARCH);
  std::shared_ptr<node> n;
  if (flags & VOL_CREATE_STAGED) {
    if (s != staged_.end()) drop(s->second);
    n = std::make_shared<node>();
    staged_[k] = n;
  } else {
    if (s != staged_.end()) {
      drop(s->second);
      staged_.erase(s);
    }
    if (l.index >= 0) {
      n = open_node(l.parent.first, static_cast<uint32_t>(l.index));
      if (!n) return DOS_E_GENERAL_FAILURE;
      free_chain(n->chain, 0);
      n->chain.clear();
      n->first = n->size = 0;
    } else {
      int64_t index;
      if (uint16_t err = make_entry(&l, e, &index)) return err;
      n = std::make_shared<node>();
      n->linked = true;
      n->dir = l.parent.first;
      n->index = static_cast<uint32_t>(index);
      open_.push_back(n);
    }
  }
  n->attr = attr;
  n->time_fixed = false;
  now(&n->date, &n->time);
  if (uint16_t err = store_entry(*n)) return err;
  bool on_close = (flags & VOL_CREATE_STAGED) && (flags & VOL_CREATE_COMMIT_ON_CLOSE);
  *out = std::make_unique<fat_file>(this, n, DOS_O_RDWR, on_close ? k : "");
  return DOS_OK;
}

uint16_t fat_volume::commit(const std::string& path, const std::string& backup) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  auto s = staged_.find(key(path));
  if (s == staged_.end()) return DOS_E_FILE_NOT_FOUND;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  located l;
  if (uint16_t e = locate(path, &l)) return e;
  uint8_t e[ENTRY] = {};
  if (l.index >= 0) {
    if (uint16_t err = entry_copy(l, e)) return err;
    if (e[11] & DOS_A_DIR) return DOS_E_ACCESS_DENIED;
  }
  int64_t index = l.index;
  if (!backup.empty() && l.index >= 0) {
    // The old file takes the backup's name; an old backup goes.
    located b;
    if (uint16_t err = locate(backup, &b)) return err;
    if (b.root || b.parent.first != l.parent.first) return DOS_E_NOT_SAME_DEVICE;
    if (b.index == l.index) return DOS_E_ACCESS_DENIED;
    if (b.index >= 0) {
      uint8_t be[ENTRY];
      if (uint16_t err = entry_copy(b, be)) return err;
      if (be[11] & (DOS_A_DIR | DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
      if (uint16_t err = unlink_entry(b, be)) return err;
    }
    if (uint16_t err = rename_in_place(l.parent, static_cast<uint32_t>(l.index), b.parts.back())) return err;
    index = -1;
  } else if (l.index >= 0) {
    // The new file takes the old one's slot.
    if (uint16_t err = unlink_entry(l, e)) return err;
    uint8_t* w = slot_w(l.parent, static_cast<uint32_t>(index));
    if (!w) return DOS_E_GENERAL_FAILURE;
    std::memset(w, 0, ENTRY);
    name11_of(l.parts.back(), w);
  }
  if (index < 0) {
    uint8_t blank[ENTRY] = {};
    if (uint16_t err = make_entry(&l, blank, &index)) return err;
  }
  std::shared_ptr<node> n = s->second;
  staged_.erase(s);
  n->linked = true;
  n->dir = l.parent.first;
  n->index = static_cast<uint32_t>(index);
  open_.push_back(n);
  return store_entry(*n);
}

uint16_t fat_volume::discard(const std::string& path) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  auto s = staged_.find(key(path));
  if (s == staged_.end()) return DOS_E_FILE_NOT_FOUND;
  drop(s->second);
  staged_.erase(s);
  return DOS_OK;
}

uint16_t fat_volume::remove(const std::string& path) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  located l;
  if (uint16_t e = locate(path, &l)) return e;
  auto s = staged_.find(key(path));
  if (s != staged_.end()) {
    // The program sees its staged file there: both it and the old file go.
    if (s->second->attr & DOS_A_RDONLY) return DOS_E_ACCESS_DENIED;
    if (read_only_) return DOS_E_WRITE_PROTECT;
    drop(s->second);
    staged_.erase(s);
    if (l.index < 0) return DOS_OK;
  }
  if (l.root) return DOS_E_ACCESS_DENIED;
  if (l.index < 0) return DOS_E_FILE_NOT_FOUND;
  uint8_t e[ENTRY];
  if (uint16_t err = entry_copy(l, e)) return err;
  if (e[11] & (DOS_A_DIR | DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  return unlink_entry(l, e);
}

uint16_t fat_volume::rename(const std::string& from, const std::string& to) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  // A staged file takes its name first: the program renames what it sees.
  if (staged(from)) {
    if (uint16_t e = commit(from, "")) return e;
  }
  located a, b;
  if (uint16_t e = locate(from, &a)) return e;
  if (uint16_t e = locate(to, &b)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
  if (a.root || a.index < 0) return DOS_E_FILE_NOT_FOUND;
  if (b.root || b.index >= 0 || staged_.count(key(to))) return DOS_E_ACCESS_DENIED;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  uint8_t e[ENTRY];
  if (uint16_t err = entry_copy(a, e)) return err;
  if (a.parent.first == b.parent.first)
    return rename_in_place(a.parent, static_cast<uint32_t>(a.index), b.parts.back());
  // A directory keeps its parent, as with DOS.
  if (e[11] & DOS_A_DIR) return DOS_E_ACCESS_DENIED;
  int64_t index;
  if (uint16_t err = make_entry(&b, e, &index)) return err;
  if (auto n = find_open(a.parent.first, static_cast<uint32_t>(a.index))) {
    n->dir = b.parent.first;
    n->index = static_cast<uint32_t>(index);
  }
  delete_entry(a.parent, static_cast<uint32_t>(a.index));
  return DOS_OK;
}

uint16_t fat_volume::mkdir(const std::string& path) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  located l;
  if (uint16_t e = locate(path, &l)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
  if (l.root || l.index >= 0 || staged_.count(key(path))) return DOS_E_ACCESS_DENIED;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  uint32_t c = allocate();
  if (c == 0) return DOS_E_ACCESS_DENIED;
  uint16_t date, time;
  now(&date, &time);
  uint8_t e[ENTRY] = {};
  e[11] = DOS_A_DIR;
  put16(e + 22, time);
  put16(e + 24, date);
  set_first(e, c);
  int64_t index;
  if (uint16_t err = make_entry(&l, e, &index)) {
    free_chain({c}, 0);
    return err;
  }
  uint8_t* p = cluster_write(c, true);
  if (!p) return DOS_E_GENERAL_FAILURE;
  std::memcpy(p, e, ENTRY);
  std::memset(p, ' ', 11);
  p[0] = '.';
  std::memcpy(p + ENTRY, e, ENTRY);
  std::memset(p + ENTRY, ' ', 11);
  p[ENTRY] = p[ENTRY + 1] = '.';
  // ".." of a directory in the root gives cluster 0, also on FAT32.
  set_first(p + ENTRY, g_.fat32 && l.parent.first == g_.root_cluster ? 0 : l.parent.first);
  return DOS_OK;
}

uint16_t fat_volume::rmdir(const std::string& path) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  located l;
  if (uint16_t e = locate(path, &l)) return e == DOS_E_FILE_NOT_FOUND ? uint16_t{DOS_E_PATH_NOT_FOUND} : e;
  if (l.root) return DOS_E_ACCESS_DENIED;
  if (l.index < 0) return DOS_E_PATH_NOT_FOUND;
  uint8_t e[ENTRY];
  if (uint16_t err = entry_copy(l, e)) return err;
  if (!(e[11] & DOS_A_DIR)) return DOS_E_PATH_NOT_FOUND;
  dir_handle d;
  if (first_of(e) == 0) return DOS_E_GENERAL_FAILURE;
  if (uint16_t err = open_dir(first_of(e), &d)) return err;
  for (uint32_t i = 0; i < d.slots; ++i) {
    const uint8_t* p = slot(d, i);
    if (!p) return DOS_E_GENERAL_FAILURE;
    if (is_end(p)) break;
    if (is_file(p)) return DOS_E_ACCESS_DENIED;
  }
  std::string prefix = key(path) + "\\";
  for (const auto& sp : staged_)
    if (sp.first.compare(0, prefix.size(), prefix) == 0) return DOS_E_ACCESS_DENIED;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  free_chain(d.chain, 0);
  delete_entry(l.parent, static_cast<uint32_t>(l.index));
  return DOS_OK;
}

uint16_t fat_volume::set_attr(const std::string& path, uint8_t attr) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  located l;
  if (uint16_t e = locate(path, &l)) return e;
  uint8_t keep = attr & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH);
  auto s = staged_.find(key(path));
  if (s != staged_.end()) {
    if (read_only_) return DOS_E_WRITE_PROTECT;
    s->second->attr = keep;
    return DOS_OK;
  }
  if (l.root || l.index < 0) return DOS_E_FILE_NOT_FOUND;
  if (read_only_) return DOS_E_WRITE_PROTECT;
  if (auto n = find_open(l.parent.first, static_cast<uint32_t>(l.index))) {
    n->attr = keep;
    return store_entry(*n);
  }
  uint8_t* w = slot_w(l.parent, static_cast<uint32_t>(l.index));
  if (!w) return DOS_E_GENERAL_FAILURE;
  w[11] = static_cast<uint8_t>(keep | (w[11] & DOS_A_DIR));
  return DOS_OK;
}

uint16_t fat_volume::space(uint64_t* total, uint64_t* free_bytes) {
  if (!problem_.empty()) return DOS_E_GENERAL_FAILURE;
  *total = static_cast<uint64_t>(g_.max_cluster - 1) * g_.cluster_bytes();
  *free_bytes = static_cast<uint64_t>(free_count_) * g_.cluster_bytes();
  return DOS_OK;
}

bool fat_volume::label(std::string* out) {
  if (!problem_.empty()) return false;
  dir_handle d;
  if (open_dir(0, &d)) return false;
  for (uint32_t i = 0; i < d.slots; ++i) {
    const uint8_t* e = slot(d, i);
    if (!e || is_end(e)) break;
    if (!is_label(e)) continue;
    std::string s(reinterpret_cast<const char*>(e), 11);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (!s.empty() && static_cast<uint8_t>(s[0]) == 0x05) s[0] = static_cast<char>(DELETED);
    *out = s;
    return true;
  }
  return false;
}

// ---- the end of the run -----------------------------------------------------------------------------

// Writes the changed FAT (into every copy), root directory, clusters and,
// on FAT32, the free-space summary into the disk, which puts them into a
// copy of its file that then replaces it.
bool fat_volume::write_back(std::string* error) {
  uint8_t info[512];
  bool summary = g_.fat32 && g_.fsinfo && fat_dirty_ &&
                 disk_->read(g_.base + static_cast<uint64_t>(g_.fsinfo) * g_.bps, info, sizeof info) &&
                 le32(info) == 0x41615252 && le32(info + 484) == 0x61417272;
  if (summary) {
    put32(info + 488, free_count_);
    put32(info + 492, next_free_);
  }
  return disk_->write_back(
      [&](const disk_image::put_fn& put) {
        for (uint32_t i = 0; fat_dirty_ && i < g_.nfats; ++i) {
          uint64_t at = g_.base + (g_.reserved + static_cast<uint64_t>(i) * g_.fat_sectors) * g_.bps;
          if (!put(at, fat_.data(), fat_.size())) return false;
        }
        if (root_dirty_ && !root_.empty() &&
            !put(g_.base + static_cast<uint64_t>(g_.root_start) * g_.bps, root_.data(), root_.size()))
          return false;
        for (const auto& [c, b] : clusters_)
          if (b.dirty && !put(g_.cluster_offset(c), b.data.data(), b.data.size())) return false;
        std::vector<uint8_t> buf(g_.cluster_bytes());
        for (const auto& [c, at] : spilled_)
          if (!clusters_.count(c) &&
              (!spill_read(c, buf.data(), 0, g_.cluster_bytes()) || !put(g_.cluster_offset(c), buf.data(), buf.size())))
            return false;
        if (summary && !put(g_.base + static_cast<uint64_t>(g_.fsinfo) * g_.bps, info, sizeof info))
          return false;
        return true;
      },
      error);
}

uint16_t fat_volume::end_run(bool keep) {
  if (!problem_.empty()) return DOS_OK;
  for (auto& [path, n] : staged_) drop(n);
  staged_.clear();
  bool dirty = fat_dirty_ || root_dirty_ || !spilled_.empty() ||
               std::any_of(clusters_.begin(), clusters_.end(), [](const auto& c) { return c.second.dirty; });
  std::string error;
  uint16_t result = DOS_OK;
  if (keep && dirty && !read_only_ && !write_back(&error)) {
    std::fprintf(stderr, "setload: %s: the changes could not be written to the image: %s\n", path_.c_str(),
                 error.c_str());
    result = DOS_E_GENERAL_FAILURE;
  }
  // What the image holds now is the volume's state; open files go.
  for (auto& w : open_)
    if (auto n = w.lock()) n->gone = true;
  open_.clear();
  load();
  return result;
}

// ---- formatting -----------------------------------------------------------------------------------------

bool label_ok(const std::string& label) {
  if (label.size() > 11 || (!label.empty() && label[0] == ' ')) return false;
  for (char c : label) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isupper(u) || std::isdigit(u) || std::strchr("!#$%&'()-@^_`{}~ ", c)) || c == 0) return false;
  }
  return true;
}

// A loader that says the disk is not a system disk, waits for a key and
// restarts (the boot code at offset 3Eh; the message follows at 60h).
const uint8_t BOOT_CODE[] = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB,  // cli; ds = ss = 0; sp = 7C00h
    0xBE, 0x60, 0x7C,                                                  // mov si, message
    0xAC, 0x08, 0xC0, 0x74, 0x09,                                      // lodsb; or al, al; jz wait
    0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xEB, 0xF2,              // teletype output; loop
    0x30, 0xE4, 0xCD, 0x16, 0xCD, 0x19,                                // wait: read a key; reboot
};
const char BOOT_MESSAGE[] = "\r\nNot a system disk. Press any key to restart.\r\n";

}  // namespace

std::unique_ptr<volume> volume_fat_open(const std::string& image, bool read_only, std::string* error,
                                        std::string* problem, int part) {
  std::unique_ptr<disk_image> disk = disk_image_open(image, error);
  if (!disk) return nullptr;
  if (!read_only && host_sys.access(image.c_str(), W_OK) != 0) read_only = true;
  auto v = std::make_unique<fat_volume>(std::move(disk), image, read_only, part);
  // A file cut short is no disk at all, not an unformatted one.
  if (v->problem().find(SHORT_IMAGE) != std::string::npos) {
    *error = "image " + image + ": " + v->problem();
    return nullptr;
  }
  if (problem) *problem = v->problem();
  return v;
}

std::unique_ptr<volume> volume_fat_open_memory(std::vector<uint8_t>* image, bool read_only,
                                               std::string* problem) {
  auto v = std::make_unique<fat_volume>(disk_image_memory(image), "", read_only, 0);
  if (problem) *problem = v->problem();
  return v;
}

std::vector<fat_floppy> fat_floppy_formats() {
  std::vector<fat_floppy> out;
  for (const floppy_format& f : FLOPPIES) out.push_back({f.kb, 512u * f.sectors_per_cluster, f.root_entries});
  return out;
}

bool fat_format_floppy(unsigned kilobytes, const std::string& label, uint16_t date, uint16_t time,
                       std::vector<uint8_t>* out) {
  const floppy_format* f = nullptr;
  for (const floppy_format& x : FLOPPIES)
    if (x.kb == kilobytes) f = &x;
  if (!f || !label_ok(label)) return false;
  out->assign(kilobytes * 1024ull, 0);
  uint8_t* s = out->data();
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(s, jump, 3);
  std::memcpy(s + 3, "SETLOAD ", 8);
  put16(s + 11, 512);
  s[13] = f->sectors_per_cluster;
  put16(s + 14, 1);
  s[16] = 2;
  put16(s + 17, f->root_entries);
  put16(s + 19, kilobytes * 2);
  s[21] = f->media;
  put16(s + 22, f->fat_sectors);
  put16(s + 24, f->sectors_per_track);
  put16(s + 26, f->heads);
  s[38] = 0x29;  // extended parameter block: serial, label, type
  uint32_t serial = 2166136261u;
  for (char c : label + "/" + std::to_string(date) + "/" + std::to_string(time))
    serial = (serial ^ static_cast<uint8_t>(c)) * 16777619u;
  put32(s + 39, serial);
  std::string text = label.empty() ? "NO NAME" : label;
  std::memset(s + 43, ' ', 11);
  std::memcpy(s + 43, text.data(), text.size());
  std::memcpy(s + 54, "FAT12   ", 8);
  std::memcpy(s + 0x3E, BOOT_CODE, sizeof BOOT_CODE);
  std::memcpy(s + 0x60, BOOT_MESSAGE, sizeof BOOT_MESSAGE);
  s[510] = 0x55;
  s[511] = 0xAA;
  for (unsigned i = 0; i < 2; ++i) {
    uint8_t* fat = s + 512 * (1 + i * f->fat_sectors);
    fat[0] = f->media;
    fat[1] = fat[2] = 0xFF;
  }
  if (!label.empty()) {
    uint8_t* e = s + 512 * (1 + 2 * f->fat_sectors);
    std::memset(e, ' ', 11);
    std::memcpy(e, label.data(), label.size());
    e[11] = DOS_A_VOLUME | DOS_A_ARCH;
    put16(e + 22, time);
    put16(e + 24, date);
  }
  return true;
}

// ---- inspection -------------------------------------------------------------------------------------------

namespace {

struct inspector {
  const std::vector<uint8_t>& img;
  geometry g;
  fat_inspection* out;
  std::vector<uint32_t> owner;       // per cluster: 0 free of owners, else index into names + 1
  std::vector<std::string> names;    // owners' paths
  size_t budget = 1 << 20;           // directory entries walked at most

  uint32_t fat(uint32_t c) const {
    size_t at = g.base + static_cast<size_t>(g.reserved) * g.bps;
    const uint8_t* f = img.data() + at;
    if (g.fat16) return le16(f + c * 2);
    uint32_t v = le16(f + c + c / 2);
    return c & 1 ? v >> 4 : v & 0xFFF;
  }
  bool eoc(uint32_t v) const { return v >= (g.fat16 ? 0xFFF8u : 0xFF8u); }
  bool bad(uint32_t v) const { return v == (g.fat16 ? 0xFFF7u : 0xFF7u); }
  void find(const std::string& text) {
    if (out->findings.size() < 200) out->findings.push_back(text);
  }

  // Claims the chain of `path`; returns its clusters (up to a fault).
  std::vector<uint32_t> claim(const std::string& path, uint32_t first) {
    std::vector<uint32_t> chain;
    names.push_back(path);
    uint32_t me = static_cast<uint32_t>(names.size());
    for (uint32_t c = first;;) {
      if (c < 2 || c > g.max_cluster) {
        find(path + ": its chain leaves the disk at cluster " + std::to_string(c));
        break;
      }
      if (owner[c] == me) {
        find(path + ": its chain loops at cluster " + std::to_string(c));
        break;
      }
      if (owner[c]) {
        find(path + " and " + names[owner[c] - 1] + " are cross-linked at cluster " + std::to_string(c));
        break;
      }
      uint32_t next = fat(c);
      if (next == 0) {
        find(path + ": its chain runs into the free cluster " + std::to_string(c));
        break;
      }
      if (bad(next)) {
        find(path + ": its chain runs into the bad cluster " + std::to_string(c));
        break;
      }
      owner[c] = me;
      chain.push_back(c);
      if (eoc(next)) break;
      c = next;
    }
    return chain;
  }

  void walk(const std::string& dir, const uint8_t* slots, size_t count, int depth) {
    for (size_t i = 0; i < count && budget > 0; ++i, --budget) {
      const uint8_t* e = slots + i * ENTRY;
      if (is_end(e)) break;
      if (is_label(e) && dir.empty()) {
        std::string l(reinterpret_cast<const char*>(e), 11);
        out->root_label = l.substr(0, l.find_last_not_of(' ') + 1);
        continue;
      }
      if (!is_file(e)) continue;
      std::string path = (dir.empty() ? "" : dir + "\\") + name_of(e);
      uint32_t first = le16(e + 26);
      bool is_dir = e[11] & DOS_A_DIR;
      uint32_t size = le32(e + 28);
      if (first == 0) {
        if (is_dir) find(path + ": a folder without clusters");
        else if (size) find(path + ": " + std::to_string(size) + " bytes, but no clusters");
        continue;
      }
      std::vector<uint32_t> chain = claim(path, first);
      uint64_t have = static_cast<uint64_t>(chain.size()) * g.cluster_bytes();
      if (!is_dir) {
        uint64_t need = (static_cast<uint64_t>(size) + g.cluster_bytes() - 1) / g.cluster_bytes();
        if (have < size) find(path + ": " + std::to_string(size) + " bytes, but its chain holds " +
                              std::to_string(have));
        else if (chain.size() > need && need > 0)
          find(path + ": its chain has " + std::to_string(chain.size() - need) + " clusters more than its size needs");
        continue;
      }
      if (depth >= 32) {
        find(path + ": folders nested deeper than 32");
        continue;
      }
      std::vector<uint8_t> data;
      for (uint32_t c : chain) {
        uint64_t off = g.cluster_offset(c);
        if (off + g.cluster_bytes() > img.size()) break;
        data.insert(data.end(), img.begin() + static_cast<std::ptrdiff_t>(off),
                    img.begin() + static_cast<std::ptrdiff_t>(off + g.cluster_bytes()));
      }
      walk(path, data.data(), data.size() / ENTRY, depth + 1);
    }
  }
};

}  // namespace

void fat_image_inspect(const std::vector<uint8_t>& image, fat_inspection* out) {
  *out = fat_inspection{};
  out->image_bytes = image.size();
  // The disk only reads through the pointer.
  std::unique_ptr<disk_image> disk = disk_image_memory(const_cast<std::vector<uint8_t>*>(&image));
  inspector in{image, geometry{}, out, {}, {}};
  if (!detect(*disk, 0, &in.g, &out->problem)) return;
  if (in.g.fat32) {
    out->problem = "a FAT32 file system (the check reads FAT12 and FAT16 disks)";
    return;
  }
  out->problem.clear();
  out->readable = true;
  const geometry& g = in.g;
  out->partitioned = g.base != 0;
  out->fat_bits = g.fat16 ? 16 : 12;
  out->fs_bytes = static_cast<uint64_t>(g.total) * g.bps;
  out->cluster_bytes = g.cluster_bytes();
  const uint8_t* s = image.data() + g.base;
  out->has_bpb = s[510] == 0x55 && s[511] == 0xAA && le16(s + 11) == g.bps && le16(s + 22) == g.fat_sectors;
  const uint8_t* fat0 = image.data() + g.base + static_cast<uint64_t>(g.reserved) * g.bps;
  if (out->has_bpb) {
    out->media = s[21];
    out->sectors_per_track = le16(s + 24);
    out->heads = le16(s + 26);
    if (out->sectors_per_track == 0 || out->sectors_per_track > 63)
      in.find("parameter block: " + std::to_string(out->sectors_per_track) + " sectors a track");
    if (out->heads == 0 || out->heads > 255) in.find("parameter block: " + std::to_string(out->heads) + " heads");
    if (fat0[0] != out->media)
      in.find("parameter block: media byte " + std::to_string(out->media) + " differs from the FAT's " +
              std::to_string(fat0[0]));
    if (s[38] == 0x29) {
      out->has_serial = true;
      out->serial = le32(s + 39);
      std::string l(reinterpret_cast<const char*>(s + 43), 11);
      l = l.substr(0, l.find_last_not_of(' ') + 1);
      if (l != "NO NAME") out->boot_label = l;
    }
  } else {
    out->media = fat0[0];
  }
  if (!out->partitioned && out->fs_bytes < image.size())
    in.find("the image is " + std::to_string(image.size() - out->fs_bytes) + " bytes longer than its file system");
  // The FAT copies agree.
  for (uint32_t k = 1; k < g.nfats; ++k) {
    const uint8_t* other = fat0 + static_cast<uint64_t>(k) * g.fat_sectors * g.bps;
    if (other + g.fat_bytes > image.data() + image.size()) break;
    if (std::memcmp(fat0, other, g.fat_bytes) != 0) in.find("FAT copy " + std::to_string(k + 1) + " differs from the first");
  }
  in.owner.assign(g.max_cluster + 1, 0);
  in.walk("", image.data() + g.base + static_cast<uint64_t>(g.root_start) * g.bps, g.root_entries, 0);
  // Clusters in use that no file owns, counted as chains by their heads.
  std::vector<bool> pointed(g.max_cluster + 1, false);
  for (uint32_t c = 2; c <= g.max_cluster; ++c) {
    uint32_t v = in.fat(c);
    if (v == 0 || in.bad(v) || in.owner[c]) continue;
    ++out->lost_clusters;
    if (!in.eoc(v) && v >= 2 && v <= g.max_cluster) pointed[v] = true;
  }
  for (uint32_t c = 2; c <= g.max_cluster; ++c) {
    uint32_t v = in.fat(c);
    if (v != 0 && !in.bad(v) && !in.owner[c] && !pointed[c]) ++out->lost_chains;
  }
  if (out->lost_clusters)
    in.find(std::to_string(out->lost_clusters) + " lost clusters in " + std::to_string(out->lost_chains) +
            " chains (in use, but no file owns them)");
}
