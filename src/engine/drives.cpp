// The per-drive table and the DOS capacity and free-space measurements.
#include "engine/drives.h"

#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

drive_rec table[26];
bool quiet = false;
uint8_t version_major = 0;
uint8_t version_minor = 0;
bool version_known = false;

void ensure_version() {
  if (version_known) return;
  uint16_t v = dos_version();
  // DOS gives the major number in the low byte and the minor in the high byte: 0x1E03 is 3 and 30,
  // which version_number turns into 330.
  version_major = static_cast<uint8_t>(v & 0xFF);
  version_minor = static_cast<uint8_t>(v >> 8);
  version_known = true;
}

int version_number() {
  ensure_version();
  return version_major * 100 + version_minor;
}

// The figures DOS gave last (function 36h: AX, BX, CX, DX).
dos_disk_space last_space;

enum measure_kind { MEASURE_TOTAL, MEASURE_FREE };

// Drops the lines queued in the window after the first `keep`.
void drop_lines(int handle, uint8_t keep) {
  window_rec* w = window_of(handle);
  if (!w) return;
  // Removes from the end, so lines the caller had queued earlier keep their place and text.
  while (w->line_count > keep) {
    --w->line_count;
    if (w->lines[w->line_count]) s_free(&w->lines[w->line_count]);
  }
}

uint32_t measure(char letter, measure_kind kind) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  window_rec* vw = window_of(verify_win);
  // Remembers how many lines were waiting before the progress text, so that only this text is
  // dropped once the measurement is over.
  uint8_t keep = vw ? vw->line_count : 0;
  if (kind == MEASURE_TOTAL) {
    wputs(verify_win, "Reading total space from drive %c:", letter);
    wputs(verify_win, "%s", "");
  } else {
    wputs(verify_win, "Reading free space from drive %c:", letter);
    wputs(verify_win, "%s", "");
    wputs(verify_win, "%s", "");
  }
  // Function 36h counts from 1 = A, with 0 meaning the current drive. Anything that is not a
  // letter gets 0xFF and is refused without a DOS call.
  uint8_t number = (letter >= 'A' && letter <= 'Z') ? static_cast<uint8_t>(letter - 'A' + 1) : 0xFF;
  dos_disk_space s{};
  uint16_t rc = DOS_E_INVALID_DRIVE;
  if (number != 0xFF) rc = dos_disk_free(number, &s);
  // An invalid drive may show as an error code or as 0xFFFF sectors per cluster; both are brought
  // to the second form for the single test below.
  if (rc == DOS_E_INVALID_DRIVE) s.sectors_per_cluster = 0xFFFF;
  last_space = s;
  if (s.sectors_per_cluster == 0xFFFF) {
    drop_lines(verify_win, keep);
    if (!quiet) {
      wputs(error_win, "Unable to access disk drive %c:", letter);
      wait_for_esc(error_win);
    }
    return DRIVE_SIZE_UNKNOWN;
  }
  // Figures outside these bounds, or any other error code, are not multiplied out but go on to the
  // question below.
  if (rc == DOS_OK && s.sectors_per_cluster >= 1 && s.sectors_per_cluster <= 512 &&
      s.free_clusters <= s.total_clusters && s.bytes_per_sector <= 10240) {
    drop_lines(verify_win, keep);
    uint32_t clusters = kind == MEASURE_TOTAL ? s.total_clusters : s.free_clusters;
    // Multiplied in 32 bits: 2847 clusters of 1 sector of 512 bytes give 1457664.
    return clusters * static_cast<uint32_t>(s.sectors_per_cluster) * s.bytes_per_sector;
  }
  if (quiet) {
    drop_lines(verify_win, keep);
    return DRIVE_SIZE_UNKNOWN;
  }
  wputs(verify_win, "INTERNAL MS-DOS ERROR DETECTED");
  wputs(verify_win, "AX: %4.4X, BX: %4.4X, CX: %4.4X, DX: %4.4X", s.sectors_per_cluster,
        s.free_clusters, s.bytes_per_sector, s.total_clusters);
  wputs(verify_win, "%s", "");
  wputs(verify_win, "Unable to determine the size of drive %c:", letter);
  wputs(verify_win, "%s", "");
  wputs(verify_win, "Would you like SETLOAD to assume that there is");
  wputs(verify_win, "adequate free disk space on drive %c: and", letter);
  wputs(verify_win, "attempt to install files even though the disk");
  wputs(verify_win, "size could not be determined (Y/N)?");
  // No ends the run; yes returns the unknown marker instead of an invented figure.
  if (!ask_yes_no(verify_win, "ASSUMESPACE", true)) execution_terminated();
  return DRIVE_SIZE_UNKNOWN;
}

}  // namespace

void measure_dos_version() {
  // Forces a new query even when an earlier caller has already cached the version.
  version_known = false;
  ensure_version();
}

uint8_t dos_major() {
  ensure_version();
  return version_major;
}

uint8_t dos_minor() {
  ensure_version();
  return version_minor;
}

int is_remote(int drive) {
  if (version_number() < 310) return 0;
  uint16_t attr = 0;
  if (dos_ioctl_remote(static_cast<uint8_t>(drive), &attr) != DOS_OK) return -1;
  // Bit 12 of the device attributes marks a remote drive.
  return (attr & 0x1000) ? 1 : 0;
}

int is_removable(int drive) {
  // Only a definite remote answer stops here; a refused query (-1) still goes on to the removable
  // test.
  if (version_number() < 300 || is_remote(drive) > 0) return -1;
  bool removable = false;
  if (dos_ioctl_removable(static_cast<uint8_t>(drive), &removable) != DOS_OK) return -1;
  return removable ? 1 : 0;
}

drive_rec* drive_table(int drive) {
  if (drive < 0 || drive > 25) fatal_error("Reference to drive_table() out of range");
  return &table[drive];
}

void build_drive_table() {
  // The probe below works by switching the current drive, so the original is saved and selected
  // again after the loop.
  uint8_t original = dos_get_drive();
  for (int d = 0; d < 26; ++d) {
    drive_rec* e = &table[d];
    dos_set_drive(static_cast<uint8_t>(d));
    // Selecting a drive that does not exist leaves the current one unchanged, so reading it back
    // tells whether drive d is present.
    if (dos_get_drive() == d) {
      e->drive_flags = DRV_EXISTS;
      if (is_remote(d + 1) == 1) {
        e->drive_flags |= DRV_REMOTE;
        e->removable = -1;
      } else {
        e->removable = static_cast<int16_t>(is_removable(d + 1));
      }
      // Only fixed drives are measured now. A removable drive may be empty, so it starts at 0, as
      // do remote and undetermined ones.
      if (e->removable == 0) {
        e->total_bytes = drive_total(static_cast<char>('A' + d));
        e->free_bytes = drive_free(static_cast<char>('A' + d));
      } else {
        e->total_bytes = 0;
        e->free_bytes = 0;
      }
    } else {
      e->drive_flags = 0;
      e->removable = -1;
      e->total_bytes = DRIVE_SIZE_UNKNOWN;
      e->free_bytes = DRIVE_SIZE_UNKNOWN;
    }
    e->required_bytes = 0;
    e->overwrite_credit = 0;
    e->staging_reserve = 0;
    e->out_disks = nullptr;
    e->cur_out_disk = nullptr;
  }
  dos_set_drive(original);
}

uint32_t drive_total(char letter) { return measure(letter, MEASURE_TOTAL); }
uint32_t drive_free(char letter) { return measure(letter, MEASURE_FREE); }

void set_space_quiet(bool on) { quiet = on; }
bool space_quiet() { return quiet; }
