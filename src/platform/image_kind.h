// What a file is, told from its first bytes (and its last sector), for a
// file that no image opener took: an archive, an optical or flux image, a
// disk image format or file system this project does not read, or nothing
// at all. Used to say what a file given as a disk is, and what to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum image_class : uint8_t {
  IMAGE_UNKNOWN,   // data, but nothing this table knows
  IMAGE_BLANK,     // every byte the same (zeros, or a fresh format's fill)
  IMAGE_ARCHIVE,   // ZIP, 7z, tar, gzip, bzip2, xz
  IMAGE_OPTICAL,   // ISO 9660
  IMAGE_FLUX,      // SCP, KryoFlux, HFE, 86F
  IMAGE_CONTAINER, // a disk image format: Teledisk, IMD, VHD
  IMAGE_FOREIGN_FS // a file system: FAT32, exFAT, NTFS, ext2/3/4
};

struct image_kind {
  image_class cls = IMAGE_UNKNOWN;
  std::string name;  // "a ZIP archive", "an ext2/3/4 file system", ...
};

// The bytes a sniff needs: the first 64 KiB of the file (or all of it).
constexpr size_t IMAGE_KIND_HEAD = 65536;

// `head`: the file's first bytes; `tail`: its last 512 bytes (empty when the
// file is shorter).
image_kind image_kind_sniff(const std::vector<uint8_t>& head, const std::vector<uint8_t>& tail);
// The same on a file; a file that cannot be read is IMAGE_UNKNOWN.
image_kind image_kind_of_file(const std::string& path);
