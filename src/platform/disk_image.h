// The disk under a FAT volume: the bytes of a floppy or hard disk, whatever
// file holds them.
//
// - a raw sector dump (.img, .ima, .dsk ...), sparse or not;
// - a fixed VHD (the raw disk followed by a 512-byte footer);
// - a dynamic VHD (blocks allocated as they are written, found through a
//   block table); it stays dynamic: a write to a block never written before
//   adds that block at the end of the file;
// - an IMD (ImageDisk) file, decoded into memory when opened: read-only;
// - a byte vector in memory (tools, tests).
//
// A disk is changed only through write_back(): the changes are written into
// a private copy of the file made beside it, which is then renamed over it,
// so a run cut short leaves the file as it was. Only the parts of the old
// file that hold data are copied: a sparse file stays sparse.
//
// Files that hold no sectors (Teledisk, flux images: SCP, KryoFlux streams,
// HFE, 86F) and differencing VHDs are refused when opened, with a reason that
// names what the file is and how to make a raw image of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class disk_image {
 public:
  virtual ~disk_image() = default;
  // Bytes of the disk.
  virtual uint64_t size() const = 0;
  // Reads bytes [off, off + n) of the disk; false outside it or on an I/O
  // error.
  virtual bool read(uint64_t off, void* buf, size_t n) = 0;
  // False for a kind that cannot be written (IMD).
  virtual bool writable() const { return true; }
  // What the file is ("raw image", "fixed VHD", "dynamic VHD", "IMD image").
  virtual std::string kind() const = 0;

  // Writes the changes `apply` hands to its `put` (disk offset, bytes) into a
  // private copy that replaces the file, or into the file itself when no file
  // can be made beside it. The disk then reads as changed. False with
  // *error set when the changes could not be written; the file is then as it
  // was.
  using put_fn = std::function<bool(uint64_t off, const uint8_t* p, size_t n)>;
  virtual bool write_back(const std::function<bool(const put_fn&)>& apply, std::string* error) = 0;
};

// Opens the disk image file `path` (read access only: the file is replaced,
// never written in place, unless no file can be made beside it). Returns
// nullptr with *error (naming the file) when it cannot be read or is of a
// kind that holds no sectors.
std::unique_ptr<disk_image> disk_image_open(const std::string& path, std::string* error);

// A disk held in *bytes, which must outlive it; write_back changes *bytes.
std::unique_ptr<disk_image> disk_image_memory(std::vector<uint8_t>* bytes);

// Why a file of these first bytes (at least 512 or the whole file) cannot be
// used as a disk image: a Teledisk or flux image, named with the conversion
// that makes a raw image of it. "" for any other file.
std::string disk_image_refusal(const uint8_t* head, size_t n);

// One primary partition of a disk's MBR partition table.
struct disk_partition {
  int number = 0;  // 1-4, as DOS and sfdisk number them
  uint8_t type = 0;
  uint64_t start = 0, sectors = 0;  // in 512-byte sectors
};
// The used entries of the partition table in the disk's first sector; empty
// when that sector holds no partition table.
std::vector<disk_partition> disk_partitions(disk_image& disk);
// True for the partition types that hold FAT file systems DOS uses (01h,
// 04h, 06h, 0Bh, 0Ch, 0Eh).
bool disk_partition_is_fat(uint8_t type);
