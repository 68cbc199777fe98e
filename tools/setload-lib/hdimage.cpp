// setload-lib hdimage: a new, empty hard disk image for emulators: an MBR
// with one FAT16 or FAT32 partition over the whole disk, formatted, as a raw
// file (sparse) or a fixed VHD.
//
// The disk has 63 sectors a track and as many heads as the BIOS translation
// of its size gives (16 up to 504 MiB, then 32, 64, 128 and 255), whole
// cylinders only; the partition starts at the second track (sector 63:
// cylinder 0, head 1, sector 1) and ends with the last cylinder, as DOS
// FDISK lays out a disk. Emulators that guess a raw disk's geometry from its
// partition table (or, for a VHD, read it from the footer) so see the
// geometry the table was written for.
#include "hdimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "tool_errors.h"

const char* const HDIMAGE_HELP =
    "usage: setload-lib hdimage --size SIZE [--fat 16|32] OUT\n"
    "Writes OUT, a new empty hard disk image: a partition table (MBR) with one\n"
    "primary FAT partition over the whole disk, formatted (no system files:\n"
    "the disk does not boot). SIZE is in megabytes (64M) or gigabytes (1G),\n"
    "from 8M to 8032M; the disk is rounded down to whole cylinders of 63\n"
    "sectors a track. The partition is FAT16 up to 512M and FAT32 above;\n"
    "--fat 16 (up to 2047M) or --fat 32 (from 33M) chooses. An OUT ending in\n"
    ".vhd is written as a fixed VHD, any other as a raw image (a sparse file).\n"
    "OUT must not exist. The geometry (docs/images.md):\n"
    "  disk size        heads  sectors/track  partition type\n"
    "  up to 504M       16     63             04h (<32M), 06h FAT16, 0Bh FAT32\n"
    "  up to 1008M      32     63\n"
    "  up to 2016M      64     63\n"
    "  up to 4032M      128    63\n"
    "  up to 8032M      255    63\n"
    "The partition starts at sector 63 and ends at the disk's last cylinder.\n"
    "Use it as setload --drive C:=OUT.\n";

namespace {

[[noreturn]] void usage(const std::string& text) {
  fprintf(stderr, "setload-lib: %s\n%s", text.c_str(), HDIMAGE_HELP);
  exit(2);
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_be64(uint8_t* p, uint64_t v) {
  put_be32(p, static_cast<uint32_t>(v >> 32));
  put_be32(p + 4, static_cast<uint32_t>(v));
}

// "64M", "64", "1G", "1.5G" in megabytes; 0 when it is not a size.
uint64_t megabytes_of(const std::string& text) {
  std::string t = text;
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.size() > 1 && t.back() == 'B') t.pop_back();
  double scale = 1;
  if (!t.empty() && (t.back() == 'M' || t.back() == 'G')) {
    scale = t.back() == 'G' ? 1024 : 1;
    t.pop_back();
  }
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return 0;
  double v = std::strtod(t.c_str(), nullptr) * scale;
  return v >= 1 && v < 1e7 ? static_cast<uint64_t>(v) : 0;
}

struct layout {
  uint32_t heads = 16, cylinders = 0;
  uint64_t disk_sectors = 0;
  uint32_t part_start = 63, part_sectors = 0;
  bool fat32 = false;
  uint32_t spc = 0, reserved = 0, root_entries = 0, fat_sectors = 0, clusters = 0;
  uint8_t type = 0;
};

// The cluster size DOS FORMAT gives a partition of `sectors`, and the FAT
// size that maps its clusters.
bool plan_fat(layout* l, std::string* why) {
  uint64_t n = l->part_sectors;
  if (l->fat32) {
    l->reserved = 32;
    l->root_entries = 0;
    l->spc = n <= 532480 ? 1 : n <= 16777216 ? 8 : 16;
  } else {
    l->reserved = 1;
    l->root_entries = 512;
    l->spc = n <= 32680 ? 2 : n <= 262144 ? 4 : n <= 524288 ? 8 : n <= 1048576 ? 16 : n <= 2097152 ? 32 : 64;
  }
  uint32_t root_sectors = l->root_entries * 32 / 512;
  uint32_t entry = l->fat32 ? 4 : 2;
  uint32_t fat = 1;
  for (int round = 0; round < 64; ++round) {
    uint64_t data = n - l->reserved - root_sectors - 2ull * fat;
    uint64_t clusters = data / l->spc;
    uint32_t need = static_cast<uint32_t>(((clusters + 2) * entry + 511) / 512);
    if (need <= fat) {
      l->fat_sectors = fat;
      l->clusters = static_cast<uint32_t>(clusters);
      break;
    }
    fat = need;
  }
  if (l->fat32 ? l->clusters < 65525 : l->clusters < 4085) {
    *why = l->fat32 ? "is too small for FAT32 (from 33M)" : "is too small for FAT16";
    return false;
  }
  if (!l->fat32 && l->clusters > 65524) {
    *why = "is too large for FAT16 (up to 2047M; --fat 32 for more)";
    return false;
  }
  l->type = l->fat32 ? 0x0B : n < 65536 ? 0x04 : 0x06;
  return true;
}

// The CHS form of `lba` in a partition entry (three bytes).
void chs(const layout& l, uint64_t lba, uint8_t* p) {
  uint64_t c = lba / (l.heads * 63ull), h = lba / 63 % l.heads, s = lba % 63 + 1;
  if (c > 1023) c = 1023, h = l.heads - 1, s = 63;
  p[0] = static_cast<uint8_t>(h);
  p[1] = static_cast<uint8_t>(s | (c >> 8) << 6);
  p[2] = static_cast<uint8_t>(c);
}

// A boot loader that shows `message`, waits for a key and restarts; the code
// sits at `at` in its sector.
void put_loader(uint8_t* s, unsigned at, const char* message) {
  const uint8_t code[] = {
      0xFA, 0x31, 0xC0, 0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB,  // cli; ds = ss = 0; sp = 7C00h
      0xBE, 0x00, 0x00,                                                  // mov si, message
      0xAC, 0x08, 0xC0, 0x74, 0x09,                                      // lodsb; or al, al; jz wait
      0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0xEB, 0xF2,              // teletype output; loop
      0x30, 0xE4, 0xCD, 0x16, 0xCD, 0x19,                                // wait: read a key; reboot
  };
  // The message follows the code.
  std::memcpy(s + at, code, sizeof code);
  unsigned text = at + sizeof code;
  s[at + 12] = static_cast<uint8_t>(0x7C00 + text);
  s[at + 13] = static_cast<uint8_t>((0x7C00 + text) >> 8);
  std::memcpy(s + text, message, std::strlen(message) + 1);
}

// The boot sector of the partition (with its parameter block).
void boot_sector(const layout& l, uint32_t serial, uint8_t* s) {
  s[0] = 0xEB;
  s[1] = l.fat32 ? 0x58 : 0x3C;
  s[2] = 0x90;
  std::memcpy(s + 3, "SETLOAD ", 8);
  put16(s + 11, 512);
  s[13] = static_cast<uint8_t>(l.spc);
  put16(s + 14, l.reserved);
  s[16] = 2;
  put16(s + 17, l.root_entries);
  if (!l.fat32 && l.part_sectors < 65536)
    put16(s + 19, l.part_sectors);
  else
    put32(s + 32, l.part_sectors);
  s[21] = 0xF8;
  if (!l.fat32) put16(s + 22, l.fat_sectors);
  put16(s + 24, 63);
  put16(s + 26, l.heads);
  put32(s + 28, l.part_start);
  uint8_t* ext = s + 36;
  if (l.fat32) {
    put32(s + 36, l.fat_sectors);
    put32(s + 44, 2);  // root directory cluster
    put16(s + 48, 1);  // FSInfo sector
    put16(s + 50, 6);  // backup boot sector
    ext = s + 64;
  }
  ext[0] = 0x80;  // drive number
  ext[2] = 0x29;  // serial, label and type follow
  put32(ext + 3, serial);
  std::memcpy(ext + 7, "NO NAME    ", 11);
  std::memcpy(ext + 18, l.fat32 ? "FAT32   " : "FAT16   ", 8);
  put_loader(s, l.fat32 ? 0x5A : 0x3E, "\r\nNot a system disk. Press any key to restart.\r\n");
  s[510] = 0x55;
  s[511] = 0xAA;
}

bool write_at(int fd, const uint8_t* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(off));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    off += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The 512-byte footer of a fixed VHD of the layout's disk.
void vhd_footer(const layout& l, uint32_t seed, uint8_t* f) {
  std::memset(f, 0, 512);
  std::memcpy(f, "conectix", 8);
  put_be32(f + 8, 2);                                                       // features: reserved bit
  put_be32(f + 12, 0x00010000);                                             // version 1.0
  put_be64(f + 16, ~0ull);                                                  // no dynamic header
  put_be32(f + 24, static_cast<uint32_t>(std::time(nullptr) - 946684800));  // since 2000-01-01
  std::memcpy(f + 28, "stld", 4);
  put_be32(f + 32, 0x00010000);
  std::memcpy(f + 36, "Wi2k", 4);
  uint64_t bytes = l.disk_sectors * 512;
  put_be64(f + 40, bytes);
  put_be64(f + 48, bytes);
  f[56] = static_cast<uint8_t>(l.cylinders >> 8);
  f[57] = static_cast<uint8_t>(l.cylinders);
  f[58] = static_cast<uint8_t>(l.heads);
  f[59] = 63;
  put_be32(f + 60, 2);  // fixed
  uint32_t x = seed;
  for (int i = 0; i < 16; ++i) {
    x = x * 1103515245u + 12345u;
    f[68 + i] = static_cast<uint8_t>(x >> 16);
  }
  f[68 + 6] = static_cast<uint8_t>((f[68 + 6] & 0x0F) | 0x40);  // a random UUID (version 4)
  f[68 + 8] = static_cast<uint8_t>((f[68 + 8] & 0x3F) | 0x80);
  uint32_t sum = 0;
  for (int i = 0; i < 512; ++i) sum += f[i];
  put_be32(f + 64, ~sum);
}

bool ends_with_vhd(const std::string& path) {
  if (path.size() < 4) return false;
  std::string t = path.substr(path.size() - 4);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == ".vhd";
}

}  // namespace

int cmd_hdimage(const std::vector<std::string>& args) {
  std::string size_text, out;
  int fat = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") {
      if (++i >= args.size()) usage("--size needs a size");
      size_text = args[i];
    } else if (args[i] == "--fat") {
      if (++i >= args.size() || (args[i] != "16" && args[i] != "32")) usage("--fat takes 16 or 32");
      fat = std::atoi(args[i].c_str());
    } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
      usage("unknown option " + args[i]);
    } else if (out.empty()) {
      out = args[i];
    } else {
      usage("one image at a time");
    }
  }
  if (size_text.empty()) usage("no --size given");
  if (out.empty()) usage("no image given");
  uint64_t mb = megabytes_of(size_text);
  if (mb < 8 || mb > 8032) usage("size " + size_text + ": from 8M to 8032M");

  layout l;
  uint64_t sectors = mb * 2048;
  l.heads = mb <= 504 ? 16 : mb <= 1008 ? 32 : mb <= 2016 ? 64 : mb <= 4032 ? 128 : 255;
  l.cylinders = static_cast<uint32_t>(std::min<uint64_t>(sectors / (l.heads * 63ull), 1024));
  l.disk_sectors = static_cast<uint64_t>(l.cylinders) * l.heads * 63;
  l.part_sectors = static_cast<uint32_t>(l.disk_sectors - l.part_start);
  l.fat32 = fat ? fat == 32 : mb > 512;
  std::string why;
  if (!plan_fat(&l, &why)) {
    tool_error("size " + size_text + " " + why);
    return 1;
  }
  struct stat st;
  if (lstat(out.c_str(), &st) == 0) {
    tool_error(out + " exists; hdimage writes only new images");
    return 1;
  }

  uint32_t seed = static_cast<uint32_t>(std::time(nullptr)) * 2654435761u ^ static_cast<uint32_t>(getpid());
  uint32_t serial = seed * 1103515245u + 12345u;
  std::vector<uint8_t> mbr(512, 0), boot(512, 0), info(512, 0);
  put_loader(mbr.data(), 0, "\r\nThis hard disk has no system. Press any key to restart.\r\n");
  put32(&mbr[440], serial ^ 0x5A5A5A5A);  // disk signature
  uint8_t* e = &mbr[446];
  e[0] = 0x80;  // active
  chs(l, l.part_start, e + 1);
  e[4] = l.type;
  chs(l, l.disk_sectors - 1, e + 5);
  put32(e + 8, l.part_start);
  put32(e + 12, l.part_sectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  boot_sector(l, serial, boot.data());
  if (l.fat32) {
    put32(&info[0], 0x41615252);
    put32(&info[484], 0x61417272);
    put32(&info[488], l.clusters - 1);  // the root directory takes one
    put32(&info[492], 3);
    put32(&info[508], 0xAA550000);
  }
  std::vector<uint8_t> fat_head(12, 0);
  if (l.fat32) {
    put32(&fat_head[0], 0x0FFFFFF8);
    put32(&fat_head[4], 0x0FFFFFFF);
    put32(&fat_head[8], 0x0FFFFFFF);  // the root directory's one cluster
  } else {
    put16(&fat_head[0], 0xFFF8);
    put16(&fat_head[2], 0xFFFF);
    fat_head.resize(4);
  }

  // Written under a temporary name beside OUT, then given its name.
  std::string tmp = out + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    tool_error(io_error(io_op::create, out, errno));
    return 1;
  }
  uint64_t base = static_cast<uint64_t>(l.part_start) * 512;
  uint64_t bytes = l.disk_sectors * 512;
  bool vhd = ends_with_vhd(out);
  bool ok = ftruncate(fd, static_cast<off_t>(bytes + (vhd ? 512 : 0))) == 0 &&
            write_at(fd, mbr.data(), 512, 0) && write_at(fd, boot.data(), 512, base);
  if (l.fat32)
    ok = ok && write_at(fd, info.data(), 512, base + 512) && write_at(fd, boot.data(), 512, base + 6 * 512) &&
         write_at(fd, info.data(), 512, base + 7 * 512);
  for (uint32_t i = 0; i < 2; ++i)
    ok =
        ok &&
        write_at(fd, fat_head.data(), fat_head.size(),
                 base + (static_cast<uint64_t>(l.reserved) + static_cast<uint64_t>(i) * l.fat_sectors) * 512);
  if (vhd) {
    uint8_t footer[512];
    vhd_footer(l, seed, footer);
    ok = ok && write_at(fd, footer, 512, bytes);
  }
  // The mode a new file gets (mkstemp makes it 0600).
  mode_t mask = umask(0);
  umask(mask);
  ok = ok && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  // A link, not a rename: an OUT made meanwhile is not replaced.
  if (ok && ::link(tmp.c_str(), out.c_str()) != 0) {
    int e = errno;
    bool renamed = false;
    if (e == EPERM || e == EOPNOTSUPP || e == ENOTSUP || e == EMLINK) {
      // A file system without hard links (the web build's in-memory one
      // says EMLINK): a rename, OUT still being absent.
      struct stat none;
      if (lstat(out.c_str(), &none) == 0)
        e = EEXIST;
      else if (::rename(tmp.c_str(), out.c_str()) == 0)
        renamed = true;
      else
        e = errno;
    }
    if (!renamed) {
      err = e;
      ok = false;
    }
  }
  ::unlink(tmp.c_str());
  if (!ok) {
    tool_error(io_error(io_op::write, out, err));
    return 1;
  }
  printf(
      "%s: %s, %llu bytes (%u cylinders, %u heads, 63 sectors a track); partition 1 at sector %u, "
      "type %02Xh, %s with %u clusters of %u bytes\n",
      out.c_str(), vhd ? "fixed VHD" : "raw image", static_cast<unsigned long long>(bytes), l.cylinders,
      l.heads, l.part_start, l.type, l.fat32 ? "FAT32" : "FAT16", l.clusters, l.spc * 512);
  return 0;
}
