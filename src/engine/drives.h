// The per-drive table: what the installer knows about each of the drives A
// to Z (presence, type, measured capacity and free space, bytes to install,
// output disks of a removable drive), and the routines that measure a
// drive's capacity and free space through DOS.
#pragma once

#include <cstdint>

struct out_disk_rec;

// The DOS version, measured again by measure_dos_version (at set-up) and on
// first use (major 3, minor 30 for DOS 3.30).
void measure_dos_version();
uint8_t dos_major();
uint8_t dos_minor();

// Drive tests, drive number 1 = A. is_remote: 1 remote, 0 not (always 0
// before DOS 3.10), -1 refused. is_removable: 1 removable, 0 fixed, -1
// undetermined (before DOS 3.00, remote, or refused).
int is_remote(int drive);
int is_removable(int drive);

// drive_flags bits.
enum : uint8_t {
  DRV_REMOTE = 0x01,
  DRV_EXISTS = 0x02,
  DRV_TYPE_ASKED = 0x04,  // the user has chosen the disk type of the drive
};

// A size that could not be measured (or a drive that does not exist).
enum : uint32_t { DRIVE_SIZE_UNKNOWN = 0xFFFFFFFFu };

struct drive_rec {
  uint32_t total_bytes;       // DRIVE_SIZE_UNKNOWN when absent; 0 until measured (removable)
  uint32_t required_bytes;    // bytes of the files to be written to the drive
  uint32_t free_bytes;        // DRIVE_SIZE_UNKNOWN when absent
  uint32_t overwrite_credit;  // bytes of existing files that will be replaced
  uint32_t staging_reserve;   // the largest old file that stays beside its new copy
  int16_t removable;          // 1 removable, 0 fixed, -1 undetermined
  uint8_t drive_flags;        // DRV_*
  out_disk_rec* out_disks;    // output disks of a removable drive
  out_disk_rec* cur_out_disk; // the output disk in use
};

// The entry of drive 0-25 (0 = A); any other number ends the run.
drive_rec* drive_table(int drive);

// Fills the table for every drive; run once before the script.
void build_drive_table();

// Capacity / free space of the drive (letter, either case) in bytes, or
// DRIVE_SIZE_UNKNOWN when it cannot be determined. Failures are reported in
// a window unless space_quiet is on.
uint32_t drive_total(char letter);
uint32_t drive_free(char letter);

// Suppresses the failure dialogs of drive_total and drive_free.
void set_space_quiet(bool quiet);
bool space_quiet();
