// DISK.ID reading and the request for a distribution disk.
#include "engine/disk_id.h"

#include <cstring>

#include "engine/files.h"
#include "main/run_state.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

char* in_lines[3] = {nullptr, nullptr, nullptr};  // "new_in_disk"

// The bytes of a text file read through its handle, Ctrl-Z ending the text.
struct text_source {
  int handle = -1;
  uint8_t buf[512] = {};
  int32_t len = 0;
  int32_t pos = 0;
  bool ended = false;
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
    any = true;
    out[n++] = static_cast<char>(c);
    if (n == DISK_ID_LINE_SIZE - 1) break;
  }
  out[n] = 0;
  while (n > 0 && strchr(" \t\r\n\v\f", out[n - 1])) out[--n] = 0;
  return any;
}

const char* text_of(const var_rec* v) { return v && v->text_value ? v->text_value : ""; }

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

int new_in_disk_label(run_state* rs, const char* label) {
  for (char*& line : in_lines)
    if (!line) s_calloc(&line, DISK_ID_LINE_SIZE, 1, "new_in_disk");
  if (!label) label = "";
  for (;;) {
    char drive = static_cast<char>(rs->in_drive_var ? rs->in_drive_var->byte_value : 'A');
    if (read_disk_id(drive, in_lines[0], in_lines[1], in_lines[2]) < 0) {
      uint16_t advice = 0;
      const char* problem = dosprob(&advice);
      if (problem) wputs(retry_win, "%s", problem);
      wputs(retry_win, "Unable to read disk ID file \"%c:\\DISK.ID\"", drive);
      if (!(advice & ERR_RETRY)) {
        wputs(retry_win, "The disk in drive %c: is not the Master Distribution Disk", drive);
        wputs(retry_win, "\"%s\" or a complete copy", label);
      }
      wputs(retry_win, "Please place the distribution disk labeled");
      wputs(retry_win, "\"%s\" in drive %c:", label, drive);
      if (bell_wanted(rs, "@INDISKBELL")) console_bell();
      retry_or_abort(retry_win);
      continue;
    }
    const char* product = text_of(rs->name_var);
    const char* version = text_of(rs->version_var);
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
    wait_window(insert_win);
  }
}
