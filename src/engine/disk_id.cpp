// DISK.ID reading and the request for a distribution disk.
#include "engine/disk_id.h"

#include <cstring>

#include "engine/description.h"
#include "engine/drives.h"
#include "engine/files.h"
#include "engine/space.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "support/var_store.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// Allocated on the first request and kept for later ones, so repeated disk changes do not allocate
// again.
char* in_lines[3] = {nullptr, nullptr, nullptr};   // "new_in_disk"
char* out_lines[3] = {nullptr, nullptr, nullptr};  // "new_out_disk"
char cur_out_drive = 0;
// Borrowed from an out_disk_rec, or an empty literal; never freed here. It persists between calls,
// so that record must stay alive.
const char* cur_out_label = nullptr;

// The bytes of a text file read through its handle, Ctrl-Z ending the text.
struct text_source {
  int handle = -1;
  uint8_t buf[512] = {};
  int32_t len = 0;
  int32_t pos = 0;
  bool ended = false;
  // Returns the next byte as 0 to 255, or -1 at the end. Because the buffer is unsigned, a 0xFF
  // byte comes back as 255 and cannot be mistaken for the end. Once ended is set, later calls
  // return -1 without reading again.
  int next() {
    if (ended) return -1;
    if (pos >= len) {
      len = s_read(handle, buf, sizeof buf, false);
      pos = 0;
      if (len <= 0) {
        ended = true;
        return -1;
      }
    }
    int c = buf[pos++];
    if (c == 26) {
      ended = true;
      return -1;
    }
    return c;
  }
};

// One line of at most 255 characters up to its line feed, carriage returns
// dropped, trailing white space removed. False when the line is missing or
// empty before its line feed.
bool read_id_line(text_source* src, char* out) {
  int n = 0;
  bool any = false;
  for (;;) {
    int c = src->next();
    if (c < 0) break;
    if (c == '\r') continue;
    if (c == '\n') break;
    // Set by any character other than a carriage return or line feed. A line of blanks therefore
    // succeeds with an empty string, while a bare line feed fails.
    any = true;
    out[n++] = static_cast<char>(c);
    // Leaves out[255] for the terminating null.
    if (n == DISK_ID_LINE_SIZE - 1) break;
  }
  // The trim below also removes trailing zero bytes, since strchr finds the null that ends its own
  // set. The n > 0 test stops it at the start of an all-blank line.
  out[n] = 0;
  while (n > 0 && strchr(" \t\r\n\v\f", out[n - 1])) out[--n] = 0;
  return any;
}

const char* text_of(const var_rec* v) { return v && v->text_value ? v->text_value : ""; }

// An undefined variable counts as off, so the bell sounds only when the script's variable exists
// and is nonzero. Names are cut to 31 characters.
bool bell_wanted(run_state* rs, const char* name) {
  char buf[32];
  strncpy(buf, name, sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  var_rec* v = find_var(rs, buf);
  return v && v->value != 0;
}

}  // namespace

int read_disk_id(char drive, char* name, char* version, char* label) {
  char path[16] = "?:\\DISK.ID";
  path[0] = drive;
  int h = open_flags(path, OPEN_READ | OPEN_TEXT, 0);
  if (h < 0) return -1;
  char scratch[DISK_ID_LINE_SIZE];
  // A line the caller does not want is still read, into scratch, because the lines are found only
  // by their order. On failure the earlier buffers may already have been overwritten.
  char* outs[3] = {name ? name : scratch, version ? version : scratch, label ? label : scratch};
  text_source src;
  src.handle = h;
  bool ok = true;
  for (char* out : outs) {
    if (!read_id_line(&src, out)) {
      ok = false;
      break;
    }
  }
  dos_close(static_cast<uint16_t>(h));
  return ok ? 1 : -1;
}

// The loop returns only when product, version and label all match; every other pass shows a
// request, waits, and reads the disk again.
int new_in_disk_label(run_state* rs, const char* label) {
  for (char*& line : in_lines)
    if (!line) s_calloc(&line, DISK_ID_LINE_SIZE, 1, "new_in_disk");
  if (!label) label = "";
  for (;;) {
    // Looked up on every pass, so a change of the input drive variable takes effect at the next
    // attempt.
    char drive = static_cast<char>(rs->in_drive_var ? rs->in_drive_var->byte_value : 'A');
    if (read_disk_id(drive, in_lines[0], in_lines[1], in_lines[2]) < 0) {
      uint16_t advice = 0;
      const char* problem = dosprob(&advice);
      if (problem) wputs(retry_win, "%s", problem);
      wputs(retry_win, "Unable to read disk ID file \"%c:\\DISK.ID\"", drive);
      // Without the retry advice the fault is not one that trying again would cure, so the user is
      // also told that this is the wrong disk.
      if (!(advice & ERR_RETRY)) {
        wputs(retry_win, "The disk in drive %c: is not the Master Distribution Disk", drive);
        wputs(retry_win, "\"%s\" or a complete copy", label);
      }
      wputs(retry_win, "Please place the distribution disk labeled");
      wputs(retry_win, "\"%s\" in drive %c:", label, drive);
      if (bell_wanted(rs, "@INDISKBELL")) console_bell();
      disk_request(drive, label, false);
      retry_or_abort(retry_win);
      continue;
    }
    const char* product = text_of(rs->name_var);
    const char* version = text_of(rs->version_var);
    // Compared in the order product, version, label. A wrong product or version is explained in
    // the error window first; a wrong label alone goes straight to the request below, which all
    // three cases share.
    if (strcmp(product, in_lines[0]) != 0) {
      wputs(error_win, "The disk in drive %c: contains files for", drive);
      wputs(error_win, "the product: \"%s\"", in_lines[0]);
      wait_for_esc(error_win);
    } else if (strcmp(version, in_lines[1]) != 0) {
      wputs(error_win, "The version of the disk in drive %c: is: \"%s\"", drive, in_lines[1]);
      wputs(error_win, "The version of \"%s\" which is now being installed is: \"%s\"", product,
            version);
      wait_for_esc(error_win);
    } else if (strcmp(label, in_lines[2]) == 0) {
      return 0;
    }
    if (bell_wanted(rs, "@INDISKBELL")) console_bell();
    wputs(insert_win, "Please place the Master Distribution Disk labeled");
    wputs(insert_win, "\"%s\" in drive %c:", label, drive);
    wputs(insert_win, "Press the [Esc] key to abort, any other key to continue...");
    disk_request(drive, label, false);
    wait_window(insert_win);
  }
}

int new_in_disk(run_state* rs, disk_rec* disk) {
  // A null disk becomes a null label, which new_in_disk_label compares as an empty string.
  return new_in_disk_label(rs, disk ? disk->label : nullptr);
}

void write_disk_id(run_state* rs, const char* label, int drive) {
  // 'A' is 65, so smaller values are drive numbers: 2 gives 'C', while 67 is already 'C'.
  char letter = static_cast<char>(drive < 65 ? 'A' + drive : drive);
  char path[16] = "?:\\DISK.ID";
  path[0] = letter;
  // The new file replaces the old one when it is closed (whole-file writing):
  // at no moment is the disk without its identity.
  int h;
  for (;;) {
    h = open_flags(path, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNC | OPEN_TEXT, PERM_READ | PERM_WRITE);
    if (h >= 0) break;
    uint16_t advice = 0;
    const char* problem = dosprob(&advice);
    if (problem) wputs(retry_win, "%s", problem);
    wputs(retry_win, "Unable to read disk ID file \"%c:\\DISK.ID\"", letter);
    retry_or_abort(retry_win);
  }
  // Name, version, label: the order in which read_disk_id reads them back.
  const char* lines[3] = {text_of(rs->name_var), text_of(rs->version_var), label ? label : ""};
  for (const char* line : lines) {
    s_write(letter, line, static_cast<uint32_t>(strlen(line)), h);
    s_write(letter, "\n", 1, h);
  }
  s_close(h, path);
}

namespace {

// The "label a blank disk" or "replace the disk" lines of an output disk
// request.
void ask_out_disk_lines(run_state* rs, const out_disk_rec* disk, char drive) {
  // A disk already accepted holds installed files, so that very disk is asked for again instead of
  // a blank one.
  if (disk && disk->used) {
    wputs(insert_win, "Please replace the disk in drive %c with the disk", drive);
    wputs(insert_win, "labeled \"%s\".", cur_out_label);
  } else {
    bool unformatted = need_var(rs, "@FORMATALLOWED")->value != 0;
    wputs(insert_win, "Please label a blank, formatted%s", unformatted ? "(or unformatted)" : "");
    wputs(insert_win, "disk \"%s\", and place it in drive %c:.", cur_out_label, drive);
  }
  wputs(insert_win, "%s", "");
  wputs(insert_win, "Press [Esc] to abort, any other key to continue...");
  // The last argument is true when a new disk is wanted and false when an accepted one must come
  // back.
  disk_request(drive, cur_out_label, !(disk && disk->used));
}

// True when the root of the drive holds a file or a directory.
bool holds_files(char drive) {
  char pattern[8] = "?:\\*.*";
  pattern[0] = drive;
  dos_find f{};
  // The mask 0x37 takes in read-only, hidden, system, directory and archive entries but not the
  // volume label (0x08), so a disk that has only a volume label counts as empty.
  for (uint16_t rc = dos_find_first(pattern, 0x37, &f); rc == DOS_OK; rc = dos_find_next(&f))
    if (strcmp(f.name, ".") != 0 && strcmp(f.name, "..") != 0) return true;
  return false;
}

// Measures the disk in the drive for the current output disk; false (after
// showing the counts and waiting) when it has too little room for what is to
// be written on it.
bool room_for(run_state* rs, out_disk_rec* disk, char drive) {
  // Worked out anew for each disk inserted, before the credit is read below, since it depends on
  // which old files this disk holds.
  credit_overwrites(rs, drive - 'A');
  uint32_t free_bytes = drive_free(drive);
  uint32_t credit = disk ? disk->overwrite_credit : 0;
  if (disk) disk->bytes_free = free_bytes;
  // The largest old file stands beside its new copy until that is whole.
  uint32_t need = disk ? space_sum(disk->bytes_needed, disk->staging_reserve) : 0;
  // An accepted disk passes without a check: its free space has shrunk by what was written to it,
  // while bytes_needed still counts all its files. For a new disk, 700000 bytes needed plus a
  // reserve of 50000 asks for 750000; 600000 free with 160000 credit is enough.
  if (!disk || disk->used || space_sum(free_bytes, credit) >= need) return true;
  wputs(insert_win, "The disk in output drive %c: does not have enough space.", drive);
  wputs(insert_win, "%s", "");
  wputs(insert_win, "Drive %c: has only %lu bytes currently free,", drive,
        static_cast<unsigned long>(free_bytes));
  wputs(insert_win, "plus %lu bytes of files that will be overwritten.",
        static_cast<unsigned long>(credit));
  wputs(insert_win, "%s", "");
  wputs(insert_win, "Please place a disk with at least %lu bytes free in drive %c:",
        static_cast<unsigned long>(need), drive);
  wputs(insert_win, "or press [Esc] to abort ...");
  disk_request(drive, nullptr, true);
  wait_window(insert_win);
  return false;
}

}  // namespace

drive_rec* new_out_disk(run_state* rs, char* /*unused*/, file_rec* f) {
  for (char*& line : out_lines)
    if (!line) s_calloc(&line, DISK_ID_LINE_SIZE, 1, "new_out_disk");
  // A full output path carries its own drive letter, which takes precedence over the output drive
  // variable; C is the fallback.
  char drive = (f->flags & FILE_OUTABS) && f->out_name
                   ? f->out_name[0]
                   : static_cast<char>(rs->out_drive_var ? rs->out_drive_var->byte_value : 'C');
  // The letter must be upper case before it becomes a table index: 'b' would give 33, outside the
  // 0 to 25 that drive_table accepts.
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  cur_out_drive = drive;
  int number = drive - 'A';
  drive_rec* entry = drive_table(number);
  // The drive's list is searched only when the entry names a label other than the current one;
  // entries without a label stay on the current disk.
  if (f->out_label && (!cur_out_label || strcmp(f->out_label, cur_out_label) != 0)) {
    out_disk_rec* found = entry->out_disks;
    while (found && strcmp(found->label ? found->label : "", f->out_label) != 0) found = found->next;
    if (!found) fatal_error("ERROR: label \"%s\" for disk %c: not previously found", f->out_label, drive);
    entry->cur_out_disk = found;
    cur_out_label = found->label;
  }
  if (!cur_out_label && entry->cur_out_disk) cur_out_label = entry->cur_out_disk->label;
  if (!cur_out_label) cur_out_label = "";
  // Cleared once the user has been asked to label a new disk, so that the reminder after claiming
  // does not repeat the request.
  bool remind = true;
  // Set after a DISK.ID has been written here. The next pass reads it back and checks the room
  // again, then accepts the disk without comparing texts, which could differ because reading
  // strips trailing white space.
  bool claimed = false;
  const char* product = text_of(rs->name_var);
  const char* version = text_of(rs->version_var);
  for (;;) {
    out_disk_rec* disk = entry->cur_out_disk;
    if (read_disk_id(drive, out_lines[0], out_lines[1], out_lines[2]) < 0) {
      uint16_t advice = 0;
      const char* problem = dosprob(&advice);
      // The drive could not be read for a reason worth retrying, such as no disk in place. It must
      // not be taken for a blank disk, so nothing is written and the user is asked for one.
      if (advice & ERR_RETRY) {
        if (problem) {
          wputs(insert_win, "%s", problem);
          wputs(insert_win, "%s", "");
        }
        ask_out_disk_lines(rs, disk, drive);
        if (bell_wanted(rs, "@OUTDISKBELL")) console_bell();
        wait_window(insert_win);
        continue;
      }
      // No identity file on a readable disk: a blank disk, claimed for the
      // wanted label once it has room for it. A disk that holds files of
      // its own is claimed only when the user agrees.
      if (!room_for(rs, disk, drive)) continue;
      if (holds_files(drive)) {
        wputs(verify_win, "The disk in drive %c: already holds files. Use it for %s (Y/N)?", drive,
              cur_out_label);
        if (!ask_yes_no(verify_win, "USEDISK")) {
          if (!(disk && disk->used)) remind = false;
          ask_out_disk_lines(rs, disk, drive);
          if (bell_wanted(rs, "@OUTDISKBELL")) console_bell();
          wait_window(insert_win);
          continue;
        }
      }
      // Reached only with enough room and either an empty root or the user's consent, since
      // writing marks the disk as belonging to this installation.
      write_disk_id(rs, cur_out_label, drive);
      wclear(insert_win);
      if (remind) {
        wputs(insert_win, "If you have not already done so, please remember to label");
        wputs(insert_win, "the disk in drive %c: as the \"%s\" disk.", drive, cur_out_label);
        wait_window(insert_win);
      }
      claimed = true;
      continue;
    }
    // A disk with an identity must have room too, before any question about reusing it is put to
    // the user.
    if (!room_for(rs, disk, drive)) continue;
    if (claimed) break;
    if (strcmp(product, out_lines[0]) != 0) {
      wputs(verify_win, "The disk in drive %c: contains files for the product: %s", drive, out_lines[0]);
      wputs(verify_win, "%s", "");
      wputs(verify_win, "Do you wish to add the files for %s to this disk (Y/N)?", product);
      // Yes rewrites the identity for this product, version and label and accepts the disk. No
      // falls through to the request for another disk at the end of the loop, as does a refusal in
      // the version case.
      if (ask_yes_no(verify_win, "USEDISK")) {
        write_disk_id(rs, cur_out_label, drive);
        break;
      }
    } else if (strcmp(version, out_lines[1]) != 0) {
      wputs(verify_win, "The version of %s on the disk in drive %c: is: %s", product, drive, out_lines[1]);
      wputs(verify_win, "The version of %s now being installed is: %s", product, version);
      wputs(verify_win, "Do you wish to overwrite the files now on drive %c: (Y/N)?", drive);
      if (ask_yes_no(verify_win, "USEDISK")) {
        write_disk_id(rs, cur_out_label, drive);
        break;
      }
    } else if (strcmp(cur_out_label, out_lines[2]) == 0) {
      break;
    }
    if (!(disk && disk->used)) remind = false;
    ask_out_disk_lines(rs, disk, drive);
    if (bell_wanted(rs, "@OUTDISKBELL")) console_bell();
    wait_window(insert_win);
  }
  // From now on room_for lets this disk pass, and a later request asks for its return.
  if (entry->cur_out_disk) entry->cur_out_disk->used = 1;
  return entry;
}
