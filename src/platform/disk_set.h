// Disk sets: the disks of one distribution given as one thing, as
// collections hold them.
//
// A set is a host folder holding disk folders and disk images, an archive
// (ZIP, 7z, tar and its compressed forms) holding them, or one image. An
// archive is read in place, never unpacked on the host: each disk folder in
// it becomes a read-only volume in memory (volume_mem.h), each image a
// read-only FAT volume on the image's bytes in memory. An archive in the set
// (a `.imz`, a ZIP of one image) is read one level deep. Every disk of a set
// is read-only: nothing the user holds is changed.
//
// The disks are ordered by their DISK.ID: the disk holding the script
// (SETLOAD.DAT) first, then by label (numbers in labels compared as
// numbers), disks without DISK.ID last by where they are.
//
// Hostile archives are refused with a message naming the member: names that
// climb out ("..") or are absolute, links, special files, members larger
// than SET_MEMBER_MAX and sets that unpack to more than SET_TOTAL_MAX (the
// sizes are counted as the data is read, so a member that lies about its
// size cannot exhaust memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/volume.h"

enum : uint64_t {
  SET_MEMBER_MAX = 64ull << 20,  // one member of an archive, unpacked
  SET_TOTAL_MAX = 256ull << 20,  // all members of a set together
};

struct set_disk {
  std::string source;  // where the disk is, for messages ("set.zip: DISK2.IMG")
  std::unique_ptr<volume> vol;
  bool folder = false;  // a disk folder (else an image)
  // The bytes of an image read from an archive, or the host file of an
  // image (for looking into its file system).
  std::shared_ptr<std::vector<uint8_t>> image;
  std::string image_file;
  std::string problem;  // why an image holds no readable file system ("" when it does)
  bool has_id = false;  // DISK.ID: product, version, label
  std::string product, version, label;
  bool has_script = false;
};

struct disk_set {
  std::string path;
  std::vector<set_disk> disks;     // in set order
  std::vector<std::string> notes;  // what the set holds that is no disk
};

// Opens the set at `path`. False with a message naming the set (and the
// member) when it cannot be read or holds no disk.
bool disk_set_open(const std::string& path, disk_set* out, std::string* error);

// True when `path` is taken for a set: a folder, an archive (by its name or
// first bytes) or a disk image (by its extension or a floppy's size).
bool disk_set_path_is_set(const std::string& path);

// Two disks of the set that carry the same DISK.ID label, as a message
// naming both; "" when every label is once in the set.
std::string disk_set_duplicate(const disk_set& set);

// The three DISK.ID lines of a volume as the installer reads them (Ctrl-Z
// ends the text, carriage returns dropped, trailing blanks removed); false
// when the volume has no DISK.ID.
bool disk_id_of_volume(volume* vol, std::string* product, std::string* version, std::string* label);

// Compares two labels with the numbers in them taken as numbers ("Disk 2"
// before "Disk 10"); negative, 0 or positive.
int disk_label_compare(const std::string& a, const std::string& b);
