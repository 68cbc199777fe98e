// Disk image files under the FAT volume: raw, VHD (fixed and dynamic), IMD
// and memory; the private copy that replaces a file; the MBR partition table.
#include "platform/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/host_calls.h"
#include "platform/image_kind.h"
#include "platform/volume_host.h"

namespace {

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }
uint32_t le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool read_at(int fd, uint64_t off, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t got = host_sys.pread(fd, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool write_at(int fd, const uint8_t* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t put = host_sys.pwrite(fd, p, n, static_cast<off_t>(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    off += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

#ifndef SEEK_DATA
// A file system without sparse-file seeks (the web build's) fails them, and
// the copy below takes every byte.
#define SEEK_DATA 3
#define SEEK_HOLE 4
#endif

// Copies the `size` bytes of file `in` into the empty file `out`. Only the
// parts that hold data are copied (the kernel copies them where it can), so
// a sparse file stays sparse.
bool copy_file(int in, int out, uint64_t size) {
  if (host_sys.ftruncate(out, static_cast<off_t>(size)) != 0) return false;
  std::vector<uint8_t> buf;
  for (uint64_t off = 0; off < size;) {
    off_t data = host_sys.lseek(in, static_cast<off_t>(off), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // a hole up to the end
    uint64_t from = data < 0 ? off : static_cast<uint64_t>(data);
    off_t hole = data < 0 ? -1 : host_sys.lseek(in, data, SEEK_HOLE);
    uint64_t to = hole < 0 ? size : std::min<uint64_t>(static_cast<uint64_t>(hole), size);
    while (from < to) {
      loff_t src = static_cast<loff_t>(from), dst = src;
      ssize_t n = host_sys.copy_file_range(in, &src, out, &dst, static_cast<size_t>(to - from), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // No copy in the kernel here: through a buffer.
        buf.resize(1 << 20);
        n = host_sys.pread(in, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), to - from)),
                    static_cast<off_t>(from));
        if (n <= 0 || !write_at(out, buf.data(), static_cast<size_t>(n), from)) return false;
      }
      from += static_cast<uint64_t>(n);
    }
    off = to;
  }
  return true;
}

// Makes a copy of the file `path` (open as *fd, `size` bytes) beside it, lets
// `fill` write the changes into the copy and renames the copy over the file;
// *fd then is the new file. When no file can be made beside it (a directory
// the user cannot write), `fill` writes into the file itself.
bool replace_file(const std::string& path, int* fd, uint64_t size, const std::function<bool(int)>& fill,
                  std::string* error) {
  char* real = realpath(path.c_str(), nullptr);
  std::string target = real ? real : path;
  std::free(real);
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash ? slash : 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The host volume's temporary form, invisible to a drive on this folder.
  // The copies of this image that runs killed while writing back left go
  // first.
  volume_temps_sweep(dir, base + "-");
  std::string tmp = dir + "/" + VOLUME_TEMP_PREFIX + std::to_string(getpid()) + "-" + base + "-XXXXXX";
  int out = host_sys.mkstemp(tmp.data());
  if (out < 0) {
    // No file can be made beside the image: the changes go straight in.
    int in_place = host_sys.open(target.c_str(), O_RDWR | O_CLOEXEC, 0);
    bool ok = in_place >= 0 && fill(in_place) && host_sys.fsync(in_place) == 0;
    if (!ok) *error = std::strerror(errno);
    if (in_place >= 0) host_sys.close(in_place);
    return ok;
  }
  struct stat st;
  bool ok = host_sys.fstat(*fd, &st) == 0 && copy_file(*fd, out, size) && fill(out);
  if (ok) {
    // The new file keeps the old one's mode, and its owner where the user
    // may set it.
    ok = host_sys.fchmod(out, st.st_mode & 07777) == 0;
    [[maybe_unused]] int owner_kept = fchown(out, st.st_uid, st.st_gid);
  }
  ok = ok && host_sys.fsync(out) == 0 && host_sys.rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    *error = std::strerror(errno);
    host_sys.close(out);
    host_sys.unlink(tmp.c_str());
    return false;
  }
  if (int d = host_sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); d >= 0) {
    host_sys.fsync(d);
    host_sys.close(d);
  }
  host_sys.close(*fd);
  *fd = out;
  return true;
}

// ---- raw and fixed VHD ---------------------------------------------------------------

// A file whose first `disk_size` bytes are the disk (a fixed VHD has its
// footer after them).
class file_disk : public disk_image {
 public:
  file_disk(std::string path, int fd, uint64_t file_size, uint64_t disk_size, std::string kind)
      : path_(std::move(path)),
        fd_(fd),
        file_size_(file_size),
        disk_size_(disk_size),
        kind_(std::move(kind)) {}
  ~file_disk() override { host_sys.close(fd_); }
  uint64_t size() const override { return disk_size_; }
  std::string kind() const override { return kind_; }
  bool read(uint64_t off, void* buf, size_t n) override {
    return off <= disk_size_ && n <= disk_size_ - off && read_at(fd_, off, buf, n);
  }
  bool write_back(const std::function<bool(const put_fn&)>& apply, std::string* error) override {
    return replace_file(
        path_, &fd_, file_size_,
        [&](int out) {
          return apply([&](uint64_t off, const uint8_t* p, size_t n) {
            return off <= disk_size_ && n <= disk_size_ - off && write_at(out, p, n, off);
          });
        },
        error);
  }

 private:
  std::string path_;
  int fd_;
  uint64_t file_size_, disk_size_;
  std::string kind_;
};

// ---- dynamic VHD ---------------------------------------------------------------------

constexpr uint32_t VHD_UNUSED = 0xFFFFFFFF;

class vhd_dynamic_disk : public disk_image {
 public:
  vhd_dynamic_disk(std::string path, int fd, uint64_t file_size, uint64_t disk_size, uint64_t bat_offset,
                   uint32_t block_size, std::vector<uint32_t> bat, const uint8_t footer[512])
      : path_(std::move(path)),
        fd_(fd),
        end_(file_size - 512),
        disk_size_(disk_size),
        bat_offset_(bat_offset),
        block_size_(block_size),
        bat_(std::move(bat)) {
    std::memcpy(footer_, footer, 512);
    // The sector bitmap in front of each block, in whole sectors.
    bitmap_bytes_ = (block_size_ / 512 / 8 + 511) / 512 * 512;
  }
  ~vhd_dynamic_disk() override { host_sys.close(fd_); }
  uint64_t size() const override { return disk_size_; }
  std::string kind() const override { return "dynamic VHD"; }

  bool read(uint64_t off, void* buf, size_t n) override {
    if (off > disk_size_ || n > disk_size_ - off) return false;
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
      uint64_t block = off / block_size_;
      uint32_t in = static_cast<uint32_t>(off % block_size_);
      size_t chunk = std::min<uint64_t>(n, block_size_ - in);
      if (block >= bat_.size()) return false;
      if (bat_[block] == VHD_UNUSED)
        std::memset(p, 0, chunk);  // never written: zeros
      else if (!read_at(fd_, static_cast<uint64_t>(bat_[block]) * 512 + bitmap_bytes_ + in, p, chunk))
        return false;
      p += chunk;
      off += chunk;
      n -= chunk;
    }
    return true;
  }

  // A block never written before is added where the footer was; the footer
  // moves behind it, and the block table entry is set.
  bool write_back(const std::function<bool(const put_fn&)>& apply, std::string* error) override {
    std::vector<uint32_t> old_bat = bat_;
    uint64_t old_end = end_;
    bool ok = replace_file(
        path_, &fd_, end_ + 512,
        [&](int out) {
          auto put = [&](uint64_t off, const uint8_t* p, size_t n) {
            if (off > disk_size_ || n > disk_size_ - off) return false;
            while (n > 0) {
              uint64_t block = off / block_size_;
              uint32_t in = static_cast<uint32_t>(off % block_size_);
              size_t chunk = std::min<uint64_t>(n, block_size_ - in);
              if (block >= bat_.size()) return false;
              if (bat_[block] == VHD_UNUSED && !add_block(out, block)) return false;
              if (!write_at(out, p, chunk, static_cast<uint64_t>(bat_[block]) * 512 + bitmap_bytes_ + in))
                return false;
              p += chunk;
              off += chunk;
              n -= chunk;
            }
            return true;
          };
          return apply(put) && write_at(out, footer_, 512, end_) &&
                 host_sys.ftruncate(out, static_cast<off_t>(end_ + 512)) == 0;
        },
        error);
    if (!ok) {
      bat_ = old_bat;
      end_ = old_end;
    }
    return ok;
  }

 private:
  std::string path_;
  int fd_;
  uint64_t end_;  // where the footer at the end of the file starts
  uint64_t disk_size_, bat_offset_;
  uint32_t block_size_, bitmap_bytes_ = 512;
  std::vector<uint32_t> bat_;
  uint8_t footer_[512];

  bool add_block(int out, uint64_t block) {
    if (end_ / 512 >= VHD_UNUSED) return false;
    uint32_t sector = static_cast<uint32_t>(end_ / 512);
    // Every sector of the block is marked as written, as other VHD writers
    // do; the block's data reads as zeros until written (a hole in the file).
    std::vector<uint8_t> bitmap(bitmap_bytes_, 0);
    std::fill(bitmap.begin(), bitmap.begin() + block_size_ / 512 / 8, 0xFF);
    uint64_t new_end = end_ + bitmap_bytes_ + block_size_;
    uint8_t entry[4] = {static_cast<uint8_t>(sector >> 24), static_cast<uint8_t>(sector >> 16),
                        static_cast<uint8_t>(sector >> 8), static_cast<uint8_t>(sector)};
    if (!write_at(out, bitmap.data(), bitmap.size(), end_) ||
        host_sys.ftruncate(out, static_cast<off_t>(new_end)) != 0 || !write_at(out, entry, 4, bat_offset_ + 4 * block))
      return false;
    bat_[block] = sector;
    end_ = new_end;
    return true;
  }
};

// ---- memory ----------------------------------------------------------------------------

class memory_disk : public disk_image {
 public:
  memory_disk(std::vector<uint8_t>* bytes, bool writable, std::string kind)
      : bytes_(bytes), writable_(writable), kind_(std::move(kind)) {}
  uint64_t size() const override { return bytes_->size(); }
  bool writable() const override { return writable_; }
  std::string kind() const override { return kind_; }
  bool read(uint64_t off, void* buf, size_t n) override {
    if (off > bytes_->size() || n > bytes_->size() - off) return false;
    std::memcpy(buf, bytes_->data() + off, n);
    return true;
  }
  bool write_back(const std::function<bool(const put_fn&)>& apply, std::string* error) override {
    if (!writable_) {
      *error = "an " + kind_ + " cannot be written";
      return false;
    }
    // Into a copy first, so that a failed write-back changes nothing.
    std::vector<uint8_t> copy = *bytes_;
    bool ok = apply([&](uint64_t off, const uint8_t* p, size_t n) {
      if (off > copy.size() || n > copy.size() - off) return false;
      std::memcpy(copy.data() + off, p, n);
      return true;
    });
    if (!ok) {
      *error = "a change lies outside the disk";
      return false;
    }
    *bytes_ = std::move(copy);
    return true;
  }

 private:
  std::vector<uint8_t>* bytes_;
  bool writable_;
  std::string kind_;
};

// An IMD file decoded: the disk's bytes, owned.
class imd_disk : public memory_disk {
 public:
  explicit imd_disk(std::vector<uint8_t> bytes)
      : memory_disk(&own_, false, "IMD image"), own_(std::move(bytes)) {}

 private:
  std::vector<uint8_t> own_;
};

// ---- IMD -------------------------------------------------------------------------------

// Decodes an ImageDisk file: a text header ending in 1Ah, then for each
// track its mode, cylinder, head (with flags for cylinder and head maps),
// sector count and size code, the sector numbering map, and one record per
// sector (0: unavailable, odd: the data, even: one byte repeated). The disk
// is laid out as DOS reads it: cylinder, head, sector 1 up.
bool decode_imd(const std::vector<uint8_t>& f, std::vector<uint8_t>* out, std::string* why) {
  size_t at = 0;
  while (at < f.size() && f[at] != 0x1A) ++at;
  if (at == f.size()) {
    *why = "the IMD file has no end to its header";
    return false;
  }
  ++at;
  std::map<std::tuple<unsigned, unsigned, unsigned>, size_t> sectors;  // (c, h, s) -> offset in f, or fill
  std::map<std::tuple<unsigned, unsigned, unsigned>, int> fill;
  unsigned cylinders = 0, heads = 0, per_track = 0;
  auto cut = [&] {
    *why = "the IMD file is cut short";
    return false;
  };
  while (at < f.size()) {
    if (f.size() - at < 5) return cut();
    unsigned cyl = f[at + 1], head = f[at + 2], count = f[at + 3], code = f[at + 4];
    at += 5;
    if (code != 2) {
      *why = "the IMD file holds sectors of other than 512 bytes";
      return false;
    }
    if ((head & 0x0F) > 1) {
      *why = "the IMD file holds a track of a head other than 0 and 1";
      return false;
    }
    size_t maps = count * (1u + ((head & 0x80) ? 1 : 0) + ((head & 0x40) ? 1 : 0));
    if (f.size() - at < maps) return cut();
    const uint8_t* numbers = &f[at];
    at += maps;
    head &= 0x0F;
    for (unsigned i = 0; i < count; ++i) {
      if (at >= f.size()) return cut();
      unsigned type = f[at++];
      unsigned s = numbers[i];
      if (type > 8) {
        *why = "the IMD file holds an unknown sector record";
        return false;
      }
      if (s == 0 || s > count) {
        *why = "the IMD file numbers its sectors other than 1 up, as PC disks do";
        return false;
      }
      auto key = std::make_tuple(cyl, head, s);
      if (type == 0) continue;  // unavailable: reads as zeros
      if (type % 2 == 1) {
        if (f.size() - at < 512) return cut();
        sectors[key] = at;
        at += 512;
      } else {
        if (at >= f.size()) return cut();
        fill[key] = f[at++];
      }
    }
    cylinders = std::max(cylinders, cyl + 1);
    heads = std::max(heads, head + 1);
    per_track = std::max(per_track, count);
  }
  if (cylinders == 0 || per_track == 0) {
    *why = "the IMD file holds no tracks";
    return false;
  }
  out->assign(static_cast<size_t>(cylinders) * heads * per_track * 512, 0);
  auto where = [&](const std::tuple<unsigned, unsigned, unsigned>& k) {
    auto [c, h, s] = k;
    return ((static_cast<size_t>(c) * heads + h) * per_track + (s - 1)) * 512;
  };
  for (const auto& [k, off] : sectors) std::memcpy(out->data() + where(k), &f[off], 512);
  for (const auto& [k, v] : fill) std::memset(out->data() + where(k), v, 512);
  return true;
}

bool starts(const uint8_t* head, size_t n, const char* magic) {
  size_t m = std::strlen(magic);
  return n >= m && std::memcmp(head, magic, m) == 0;
}

}  // namespace

std::string disk_image_refusal(const uint8_t* head, size_t n) {
  // What the file is comes from the one table of magic numbers
  // (image_kind); here only what to do with the kinds read nowhere.
  image_kind kind = image_kind_sniff(std::vector<uint8_t>(head, head + n), {});
  const std::string flux =
      " holds the magnetic flux of a disk, not its sectors: convert it to a raw sector image with a flux "
      "tool, for example `gw convert FILE disk.img --format ibm.1440` (Greaseweazle; the format of the "
      "disk) or `samdisk copy FILE disk.img`";
  if (kind.cls == IMAGE_FLUX)
    return kind.name + flux +
           (kind.name.find("KryoFlux") != std::string::npos
                ? " (the FILE of Greaseweazle is the first track file, track00.0.raw)"
                : "");
  if (kind.cls == IMAGE_CONTAINER && kind.name.find("Teledisk") != std::string::npos)
    return kind.name + ", which is not read here: convert it to a raw sector image, for example "
           "`samdisk copy FILE disk.img`, or to an IMD file with TD02IMD";
  return "";
}

std::unique_ptr<disk_image> disk_image_memory(std::vector<uint8_t>* bytes) {
  return std::make_unique<memory_disk>(bytes, true, "image in memory");
}

std::unique_ptr<disk_image> disk_image_open(const std::string& path, std::string* error) {
  int fd = host_sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  struct stat st;
  if (fd < 0 || host_sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "image " + path + (fd < 0 ? ": " + std::string(std::strerror(errno)) : " is not a file");
    if (fd >= 0) host_sys.close(fd);
    return nullptr;
  }
  auto fail = [&](const std::string& why) -> std::unique_ptr<disk_image> {
    *error = "image " + path + ": " + why;
    host_sys.close(fd);
    return nullptr;
  };
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint8_t head[512] = {};
  size_t got = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  if (got && !read_at(fd, 0, head, got)) return fail(std::strerror(errno ? errno : EIO));
  std::string refusal = disk_image_refusal(head, got);
  if (!refusal.empty()) {
    for (size_t at; (at = refusal.find("FILE")) != std::string::npos;) refusal.replace(at, 4, path);
    return fail(refusal);
  }

  if (starts(head, got, "IMD ")) {
    // 255 cylinders of two tracks of 255 sectors, with their records, at most.
    if (size > (128u << 20)) return fail("the file is too large for an IMD file");
    std::vector<uint8_t> file(static_cast<size_t>(size)), bytes;
    std::string why;
    if (!read_at(fd, 0, file.data(), file.size())) return fail(std::strerror(errno ? errno : EIO));
    if (!decode_imd(file, &bytes, &why)) return fail(why);
    host_sys.close(fd);
    return std::make_unique<imd_disk>(std::move(bytes));
  }

  // A VHD ends with a 512-byte footer: "conectix", the disk type at 60 (2
  // fixed, 3 dynamic, 4 differencing), the disk size at 48 and, for a
  // dynamic one, where its header is at 16.
  uint8_t foot[512];
  if (size >= 1024 && size % 512 == 0 && read_at(fd, size - 512, foot, 512) &&
      std::memcmp(foot, "conectix", 8) == 0) {
    // The checksum: the ones' complement of the sum of the other bytes.
    uint32_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += i >= 64 && i < 68 ? 0 : foot[i];
    if (~sum != be32(foot + 64)) return fail("the VHD footer is damaged (its checksum is wrong)");
    uint32_t type = be32(foot + 60);
    uint64_t disk = be64(foot + 48);
    if (type == 2) {
      if (disk > size - 512) return fail("the fixed VHD is shorter than its disk");
      return std::make_unique<file_disk>(path, fd, size, disk, "fixed VHD");
    }
    if (type == 4)
      return fail(
          "a differencing VHD, which needs its parent: merge the two into one with "
          "`qemu-img convert -O vpc FILE whole.vhd`");
    if (type != 3) return fail("a VHD of an unknown disk type");
    uint64_t header = be64(foot + 16);
    uint8_t h[1024];
    if (header > size - 1024 || !read_at(fd, header, h, sizeof h) || std::memcmp(h, "cxsparse", 8) != 0)
      return fail("the dynamic VHD has no readable header");
    uint64_t bat_offset = be64(h + 16);
    uint32_t entries = be32(h + 28), block = be32(h + 32);
    if (block < 4096 || (block & (block - 1)) != 0 || block > (256u << 20))
      return fail("the dynamic VHD's block size is not usable");
    if (static_cast<uint64_t>(entries) * block < disk || entries > size / 4 + (1u << 20) ||
        bat_offset > size || static_cast<uint64_t>(entries) * 4 > size - bat_offset)
      return fail("the dynamic VHD's block table does not fit the file");
    std::vector<uint8_t> raw(static_cast<size_t>(entries) * 4);
    if (!read_at(fd, bat_offset, raw.data(), raw.size())) return fail("the dynamic VHD cannot be read");
    std::vector<uint32_t> bat(entries);
    uint32_t bitmap = (block / 512 / 8 + 511) / 512 * 512;
    for (uint32_t i = 0; i < entries; ++i) {
      bat[i] = be32(&raw[static_cast<size_t>(i) * 4]);
      if (bat[i] != VHD_UNUSED && static_cast<uint64_t>(bat[i]) * 512 + bitmap + block > size - 512)
        return fail("a block of the dynamic VHD lies outside the file");
    }
    return std::make_unique<vhd_dynamic_disk>(path, fd, size, disk, bat_offset, block, std::move(bat), foot);
  }
  return std::make_unique<file_disk>(path, fd, size, size, "raw image");
}

std::vector<disk_partition> disk_partitions(disk_image& disk) {
  std::vector<disk_partition> out;
  uint8_t s[512];
  if (!disk.read(0, s, sizeof s) || s[510] != 0x55 || s[511] != 0xAA) return out;
  // A partition table's boot flags are 00h or 80h; a boot sector's code
  // seldom is.
  for (int i = 0; i < 4; ++i)
    if ((s[446 + 16 * i] & 0x7F) != 0) return out;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = s + 446 + 16 * i;
    if (p[4] == 0) continue;
    out.push_back(disk_partition{i + 1, p[4], le32(p + 8), le32(p + 12)});
  }
  return out;
}

bool disk_partition_is_fat(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}
