// Opening an entry's output file under its overwrite rule.
#include "engine/output.h"

#include <cstring>

#include "engine/disk_id.h"
#include "engine/drives.h"
#include "engine/files.h"
#include "engine/install.h"
#include "engine/paths.h"
#include "main/run_state.h"
#include "platform/dos.h"
#include "script/definitions.h"
#include "script/token.h"
#include "support/errors.h"
#include "support/memory.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

enum { PATH_SIZE = 150 };
char* out_path = nullptr;  // "s_open_out"
char* unused_buffer = nullptr;

int create_output(const char* path) {
  return open_flags(path, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNC | OPEN_BINARY, PERM_READ | PERM_WRITE);
}

}  // namespace

int s_open_out(run_state* rs, file_rec* f) {
  if (!out_path) {
    s_calloc(&out_path, PATH_SIZE, 1, "s_open_out");
    s_calloc(&unused_buffer, PATH_SIZE, 1, "s_open_out");
  }
  output_path(rs, f, out_path, PATH_SIZE);
  if (uses_out_disks(rs, out_path[0])) new_out_disk(rs, unused_buffer, f);

  if (f->bytes_written > 0 || (f->flags & FILE_APPEND)) {
    if (!file_exists(out_path)) fatal_error("Unable to reopen output file: \"%s\"", out_path);
    int h = open_flags(out_path, OPEN_WRITE | OPEN_APPEND | OPEN_BINARY, 0);
    if (h < 0) fatal_error("Unable to reopen output file: \"%s\"", out_path);
    s_seek(h, 0, 2, out_path);
    if (f->flags & FILE_APPEND) display_copy_progress(rs, "Appending: %s", out_path);
    return h;
  }

  if (file_exists(out_path)) {
    if (f->overwrite_mode == TK_ASKOVERWRITE) {
      wputs(verify_win, "The file \"%s\" already exists", out_path);
      wputs(verify_win, "and is about to be overwritten.");
      wputs(verify_win, "%s", "");
      wputs(verify_win, "Overwrite (Y/N)?");
      if (!yes_no(verify_win)) {
        display_copy_progress(rs, "Skipping: %s", out_path);
        f->flags |= FILE_SKIP;
        return -1;
      }
    } else if (f->overwrite_mode == TK_NOOVERWRITE) {
      display_copy_progress(rs, "Skipping: %s", out_path);
      f->flags |= FILE_SKIP;
      return -1;
    } else {
      display_copy_progress(rs, "Writing: %s", out_path);
    }
    dos_delete(out_path);
  } else {
    display_copy_progress(rs, "Writing: %s", out_path);
  }

  for (;;) {
    int h = create_output(out_path);
    if (h >= 0) return h;
    uint16_t advice = 0;
    const char* problem = dosprob(&advice);
    if (!(advice & ERR_RETRY)) break;
    wputs(retry_win, "Unable to open file: %s", out_path);
    if (problem) wputs(retry_win, "%s", problem);
    retry_or_abort(retry_win);
  }

  char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_DIR_SIZE];
  split_path(out_path, drive, dir, nullptr, nullptr);
  if (!dir[0]) fatal_error("Unable to open output file: \"%s\"", out_path);
  mkpath(rs, drive[0] ? drive[0] : out_path[0], dir);
  for (;;) {
    int h = create_output(out_path);
    if (h >= 0) return h;
    uint16_t advice = 0;
    const char* problem = dosprob(&advice);
    if (problem) wputs(retry_win, "%s", problem);
    wputs(retry_win, "Unable to open output file");
    wputs(retry_win, "Filename: %s", out_path);
    retry_or_abort(retry_win);
  }
}
