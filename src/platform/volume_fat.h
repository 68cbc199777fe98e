// A volume on a FAT12, FAT16 or FAT32 disk image: a floppy (160K to 2.88M,
// DMF) or a hard disk, with or without a partition table, in any file the
// disk layer reads (disk_image.h: raw, fixed or dynamic VHD, IMD).
//
// The file system is found from the boot sector's BIOS parameter block; on a
// disk with a partition table, in the first FAT partition (or the one asked
// for); on the old floppies that have no parameter block (160K to 360K),
// from the image's size and that size's media byte at the start of the FAT.
// On FAT32 the free-space summary (FSInfo) is kept up to date.
//
// All changes are made on a private copy: the FAT and root directory in
// memory and each changed cluster in memory beside the image. The image file
// itself is replaced (a new file written beside it and renamed over it) only
// in end_run(true), so a run that is killed or ends without keeping its
// changes leaves the image byte for byte as it was. Sectors that the run did
// not change (boot sector, geometry, untouched clusters) are copied as they
// were. An IMD image is always read-only.
//
// A damaged image (no usable parameter block, a FAT chain that loops, holds a
// free or bad cluster or leaves the disk, a cluster number out of range, a
// chain longer or shorter than its file's size, a chain that shares a
// cluster with another entry, a directory that contains itself) fails the
// calls that meet the damage with DOS_E_GENERAL_FAILURE; such a chain is
// never freed, and nothing is ever read or written outside the image.
// Long-file-name entries are skipped (the 8.3 entry they belong to is used)
// and removed with their entry when it is deleted or renamed.
//
// A file opened on this volume must not be used after the volume is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/volume.h"

// Opens the image file `image`; `part` (1-4) picks a partition of its
// partition table, 0 the first FAT one. A file the user cannot write is
// opened read-only, as with `read_only`: writes then fail with
// DOS_E_WRITE_PROTECT. Returns nullptr with a message naming the file when
// it cannot be read, holds no sectors (a flux image: the message says how
// to convert it), or is shorter than the file system its parameter block
// describes (a file cut short: the message tells what disk it is and how
// short).
// An image that holds no file system this volume can read still opens, as an
// unformatted diskette still goes into a drive: every call then fails with
// DOS_E_GENERAL_FAILURE, and `problem` (when given) tells what is wrong.
std::unique_ptr<volume> volume_fat_open(const std::string& image, bool read_only, std::string* error,
                                        std::string* problem = nullptr, int part = 0);

// The same on an image held in memory (tools, tests): end_run(true) writes
// the changes into *image, which must outlive the volume.
std::unique_ptr<volume> volume_fat_open_memory(std::vector<uint8_t>* image, bool read_only,
                                               std::string* problem = nullptr);

// The standard floppy formats: 160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M and
// 2.88M.
struct fat_floppy {
  unsigned kilobytes;
  unsigned cluster_bytes;
  unsigned root_entries;
};
std::vector<fat_floppy> fat_floppy_formats();

// A newly formatted, empty FAT12 floppy image of a standard size, as DOS
// formats it (boot sector with parameter block and a "not a system disk"
// loader, two FATs, an empty root directory), with the volume label `label`
// (up to 11 characters that DOS allows in a label; "" for none) dated with
// the DOS packed `date` and `time`. The serial number is made from the label
// and the date, so the same arguments give the same image. False for a size
// that is not standard or a label DOS would refuse.
bool fat_format_floppy(unsigned kilobytes, const std::string& label, uint16_t date, uint16_t time,
                       std::vector<uint8_t>* out);

// What a look into an image's file system finds (setload-lib list and
// inspect): the format, geometry and labels, and every fault of the
// parameter block and of the FAT (chains that leave the disk, run into a
// free cluster, loop, are shorter or longer than their file, clusters two
// chains share, clusters in use that no file owns).
struct fat_inspection {
  bool readable = false;
  std::string problem;       // why no file system could be read
  bool has_bpb = false;      // false: an old floppy known by its size and media byte
  bool partitioned = false;  // the file system is in a partition of the image
  unsigned fat_bits = 0;
  uint64_t image_bytes = 0, fs_bytes = 0;
  uint32_t cluster_bytes = 0, sectors_per_track = 0, heads = 0;
  uint8_t media = 0;
  bool has_serial = false;
  uint32_t serial = 0;
  std::string boot_label, root_label;  // "" when none
  uint32_t lost_clusters = 0, lost_chains = 0;
  std::vector<std::string> findings;
};
void fat_image_inspect(const std::vector<uint8_t>& image, fat_inspection* out);
