// Free-space accounting and the refusal to start an installation that does
// not fit.
//
// A file is written beside the one it replaces and takes its name only when
// it is whole, so the old file's space comes free after the new file is
// written, not before. Each file takes its name as soon as it is complete,
// so at most one old file stands beside its new copy at a time. Hence the
// need of a drive: every byte to be written, less what the replaced files
// give back to the files that follow (at most the new file's size each:
// the rest of a larger old file comes free only when its replacement is
// done), plus the largest old file that stands beside its new copy. A run
// that passes the check cannot fill the disk part way through a file,
// whatever the order of the files.
#include "engine/space.h"

#include <algorithm>
#include <cstring>

#include "engine/description.h"
#include "engine/drives.h"
#include "engine/install.h"
#include "engine/paths.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "support/var_store.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// Refuses to start an installation when a drive's free bytes plus the size of the files about to
// be replaced fall short of what is required. check_space first has credit_overwrites zero the
// credits and walk the disks, their files and the members of libraries, while check_file adds the
// size of each file that already exists. The credit lives in the drive's record or, on a removable
// drive when REQUIRES_HARDDISK is zero, in the record of its current output disk. A shortage goes
// to report_no_space, which ends the run.
enum { PATH_SIZE = 150 };
char* check_path = nullptr;  // "check_file"
// Per drive, the last output label met in the walk; an entry without a label of its own counts
// under it. Only pointers are kept, so the labels must outlive the walk.
const char* remembered_label[26];

bool requires_harddisk(run_state* rs) { return need_var(rs, "REQUIRES_HARDDISK")->value != 0; }

// Either case works: 'c' and 'C' both give 2. Characters other than letters give numbers outside 0
// to 25.
int drive_number(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter - 'A';
}

bool same_label(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// Adds one replaced file to a credit and a reserve.
void count_replaced(uint32_t credit, uint32_t held, uint32_t* credit_sum, uint32_t* reserve) {
  *credit_sum = space_sum(*credit_sum, credit);
  if (held > *reserve) *reserve = held;
}

}  // namespace

uint32_t space_sum(uint32_t free_bytes, uint32_t credit) {
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand: 0xFFFFFF00 + 0x200
  // becomes 0x100, so the result is 0xFFFFFFFF.
  uint32_t sum = free_bytes + credit;
  return sum < free_bytes ? 0xFFFFFFFFu : sum;
}

void check_file(run_state* rs, const file_rec* f, int drive) {
  if (!check_path) s_calloc(&check_path, PATH_SIZE, 1, "check_file");
  output_path(rs, f, check_path, PATH_SIZE);
  int path_drive = drive_number(check_path[0]);
  if (path_drive < 0 || path_drive >= 26) return;
  if (drive >= 0) {
    if (f->out_label) remembered_label[drive] = f->out_label;
    if (path_drive != drive) return;
  } else {
    drive = path_drive;
  }
  int32_t size = file_size(check_path);
  if (size < 0) return;
  auto old_size = static_cast<uint32_t>(size);
  // What the old file gives back to the files that follow, and what of it
  // stands beside the new copy while that is written. An entry appended to
  // the file gives nothing back, and its new copy holds the old contents
  // too. Without @Size figures (@Requires) the new file may be as large as
  // the old one.
  uint32_t credit, held;
  if (f->flags & FILE_APPEND) {
    credit = 0;
    held = old_size;
  } else {
    credit = held = rs->requires_bytes ? old_size : std::min(old_size, f->orig_size);
  }
  drive_rec* d = drive_table(drive);
  if (d->removable != 0 && !requires_harddisk(rs)) {
    if (d->cur_out_disk && same_label(remembered_label[drive], d->cur_out_disk->label))
      count_replaced(credit, held, &d->cur_out_disk->overwrite_credit, &d->cur_out_disk->staging_reserve);
    return;
  }
  count_replaced(credit, held, &d->overwrite_credit, &d->staging_reserve);
}

void credit_overwrites(run_state* rs, int drive) {
  for (const char*& label : remembered_label) label = "";
  if (drive < 0) {
    for (int d = 0; d < 26; ++d) drive_table(d)->overwrite_credit = drive_table(d)->staging_reserve = 0;
  } else {
    drive_rec* d = drive_table(drive);
    if (d->removable == 0 || requires_harddisk(rs))
      d->overwrite_credit = d->staging_reserve = 0;
    else if (d->cur_out_disk)
      d->cur_out_disk->overwrite_credit = d->cur_out_disk->staging_reserve = 0;
  }
  for (disk_rec* disk = rs->disks; disk; disk = disk->next) {
    for (file_rec* f = disk->files; f; f = f->next) {
      if (file_kind(f) == KIND_LIBRARY) {
        for (file_rec* m = f->members; m; m = m->next) check_file(rs, m, drive);
      } else {
        check_file(rs, f, drive);
      }
    }
  }
}

void report_no_space(int drive, uint32_t required) {
  drive_rec* d = drive_table(drive);
  char letter = static_cast<char>('A' + drive);
  wputs(error_win, "The disk in output drive %c: does not have enough space.", letter);
  wputs(error_win, "%s", "");
  wputs(error_win, "The minimum required free space is %lu bytes.", static_cast<unsigned long>(required));
  wputs(error_win, "Drive %c: has only %lu bytes currently free,", letter,
        static_cast<unsigned long>(d->free_bytes));
  wputs(error_win, "plus %lu bytes of files that will be overwritten.",
        static_cast<unsigned long>(d->overwrite_credit));
  wputs(error_win, "%s", "");
  wputs(error_win, "You should either free up some disk space, or");
  wputs(error_win, "only install part of this product.");
  wait_for_esc(error_win);
  terminate_run();
}

void check_space(run_state* rs) {
  if (rs->requires_bytes) {
    int drive = drive_number(static_cast<char>(rs->out_drive_var->byte_value));
    credit_overwrites(rs, drive);
    drive_rec* d = drive_table(drive);
    uint32_t need = space_sum(rs->requires_bytes, d->staging_reserve);
    if (space_sum(d->free_bytes, d->overwrite_credit) < need) report_no_space(drive, need);
    return;
  }
  credit_overwrites(rs, -1);
  for (int drive = 0; drive < 26; ++drive) {
    drive_rec* d = drive_table(drive);
    if (!(d->drive_flags & DRV_EXISTS) || d->required_bytes == 0) continue;
    d->free_bytes = drive_free(static_cast<char>('A' + drive));
    if (d->removable != 0 && !requires_harddisk(rs)) continue;
    uint32_t need = space_sum(d->required_bytes, d->staging_reserve);
    if (space_sum(d->free_bytes, d->overwrite_credit) < need) report_no_space(drive, need);
  }
}
