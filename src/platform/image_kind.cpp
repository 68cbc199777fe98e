// File kinds by their magic numbers: one table, offset and bytes.
#include "platform/image_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

struct magic {
  size_t offset;
  const char* bytes;
  // Kept explicitly because a pattern may hold zero bytes: "TD\x00" has length 3, where strlen
  // would give 2.
  size_t length;
  image_class cls;
  const char* name;
};

// The argument must be a string literal, since sizeof on a pointer would give the pointer's size.
// The literal's own terminator is taken off: "PK\x03\x04" occupies 5 bytes and yields 4.
#define M(offset, text, cls, name) {offset, text, sizeof(text) - 1, cls, name}
// The first match wins, so the order decides for a file that fits two entries. The xz literal is
// split because the 7 would otherwise be read as part of the hex escape.
const magic MAGICS[] = {
    M(0, "PK\x03\x04", IMAGE_ARCHIVE, "a ZIP archive"),
    M(0, "PK\x05\x06", IMAGE_ARCHIVE, "an empty ZIP archive"),
    M(0, "7z\xBC\xAF\x27\x1C", IMAGE_ARCHIVE, "a 7z archive"),
    M(0, "\x1F\x8B", IMAGE_ARCHIVE, "a gzip-compressed file"),
    M(0, "BZh", IMAGE_ARCHIVE, "a bzip2-compressed file"),
    M(0, "\xFD" "7zXZ\x00", IMAGE_ARCHIVE, "an xz-compressed file"),
    M(257, "ustar", IMAGE_ARCHIVE, "a tar archive"),
    M(0x8001, "CD001", IMAGE_OPTICAL, "an ISO 9660 (CD-ROM) image"),
    M(0, "SCP", IMAGE_FLUX, "a SuperCard Pro flux image (SCP)"),
    M(0, "HXCPICFE", IMAGE_FLUX, "an HFE floppy emulator image"),
    M(0, "HXCHFEV3", IMAGE_FLUX, "an HFE floppy emulator image"),
    M(0, "86BF", IMAGE_FLUX, "an 86F surface image"),
    M(0, "TD\x00", IMAGE_CONTAINER, "a Teledisk image (TD0)"),
    M(0, "td\x00", IMAGE_CONTAINER, "a Teledisk image (TD0, advanced compression)"),
    M(0, "IMD ", IMAGE_CONTAINER, "an IMD (ImageDisk) image"),
    M(0, "conectix", IMAGE_CONTAINER, "a VHD disk image"),
    M(82, "FAT32   ", IMAGE_FOREIGN_FS, "a FAT32 file system"),
    M(3, "EXFAT   ", IMAGE_FOREIGN_FS, "an exFAT file system"),
    M(3, "NTFS    ", IMAGE_FOREIGN_FS, "an NTFS file system"),
    M(1080, "\x53\xEF", IMAGE_FOREIGN_FS, "an ext2/3/4 file system"),
};
#undef M

// The size test comes first and keeps memcmp inside the data; a short file simply does not match.
// The ISO entry, for one, needs at least 0x8001 + 5 = 32774 bytes.
bool has(const std::vector<uint8_t>& data, size_t offset, const char* bytes, size_t length) {
  return data.size() >= offset + length && std::memcmp(data.data() + offset, bytes, length) == 0;
}

// A KryoFlux stream starts with an out-of-band block (0Dh) of KryoFlux
// information (04h) in text, "name=value, ...", and names its maker in the
// information block soon after.
bool kryoflux(const std::vector<uint8_t>& head) {
  if (head.empty() || head[0] != 0x0D) return false;
  // The size test covers the length bytes and keeps head.size() - 4 from wrapping below zero.
  if (head.size() >= 8 && head[1] == 0x04) {
    // Low byte first: 20h 01h gives 0120h, or 288. The min below clips a length that runs past the
    // bytes at hand.
    size_t len = head[2] | static_cast<size_t>(head[3]) << 8;
    if (std::memchr(head.data() + 4, '=', std::min(len, head.size() - 4))) return true;
  }
  size_t n = head.size() < 1024 ? head.size() : 1024;
  static const char name[] = "KryoFlux";
  // Adding to i rather than subtracting from n avoids wrap-around when n is below 8. With n at
  // 1024 the last start tried is 1016.
  for (size_t i = 0; i + sizeof name - 1 <= n; ++i)
    if (std::memcmp(head.data() + i, name, sizeof name - 1) == 0) return true;
  return false;
}

}  // namespace

image_kind image_kind_sniff(const std::vector<uint8_t>& head, const std::vector<uint8_t>& tail) {
  for (const magic& m : MAGICS)
    if (has(head, m.offset, m.bytes, m.length)) return {m.cls, m.name};
  if (kryoflux(head)) return {IMAGE_FLUX, "a KryoFlux stream file"};
  // A fixed-size VHD carries its footer at the end only.
  if (has(tail, 0, "conectix", 8)) return {IMAGE_CONTAINER, "a VHD disk image"};
  // An empty head leaves this true, as the loop never runs; the name is then chosen by
  // head.empty().
  bool same = true;
  for (uint8_t b : head) same = same && b == head[0];
  if (same) return {IMAGE_BLANK, head.empty() ? "an empty file" : "an empty disk image (every byte the same: no file system)"};
  return {IMAGE_UNKNOWN, "no file system this project reads"};
}

image_kind image_kind_of_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The default result is IMAGE_UNKNOWN with an empty name, so a caller that prints the name must
  // allow for that.
  if (fd < 0) return {};
  std::vector<uint8_t> head(IMAGE_KIND_HEAD), tail;
  ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  // Cuts the buffer to what was read; otherwise its zero fill would pass for file data.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  struct stat st;
  // Below 1024 bytes the tail stays empty and the footer test cannot match. A file of 1536 bytes
  // has its tail read from offset 1024.
  if (::fstat(fd, &st) == 0 && st.st_size >= 1024) {
    tail.resize(512);
    got = ::pread(fd, tail.data(), tail.size(), st.st_size - 512);
    tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  ::close(fd);
  return image_kind_sniff(head, tail);
}
