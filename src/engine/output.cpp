// Opening an entry's output file under its overwrite rule, staged until the
// file is complete.
#include "engine/output.h"

#include <cstring>

#include "engine/description.h"
#include "engine/disk_id.h"
#include "engine/drives.h"
#include "engine/files.h"
#include "engine/install.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

enum { PATH_SIZE = 150 };
char* out_path = nullptr;  // "s_open_out"
char* unused_buffer = nullptr;

int create_staged(const char* path) {
  return open_flags(path, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNC | OPEN_STAGED | OPEN_BINARY,
                    PERM_READ | PERM_WRITE);
}

// Creates the staged file; when that fails for a reason the user cannot
// remedy, the directories of the path are made and the creation retried.
int create_output(run_state* rs, const char* path) {
  for (;;) {
    int h = create_staged(path);
    if (h >= 0) return h;
    uint16_t advice = 0;
    const char* problem = dosprob(&advice);
    if (!(advice & ERR_RETRY)) break;
    wputs(retry_win, "Unable to open file: %s", path);
    if (problem) wputs(retry_win, "%s", problem);
    retry_or_abort(retry_win);
  }
  char drive[SPLIT_DRIVE_SIZE], dir[SPLIT_DIR_SIZE];
  split_path(path, drive, dir, nullptr, nullptr);
  if (!dir[0]) fatal_error("Unable to open output file: \"%s\"", path);
  mkpath(rs, drive[0] ? drive[0] : path[0], dir);
  for (;;) {
    int h = create_staged(path);
    if (h >= 0) return h;
    uint16_t advice = 0;
    const char* problem = dosprob(&advice);
    if (problem) wputs(retry_win, "%s", problem);
    wputs(retry_win, "Unable to open output file");
    wputs(retry_win, "Filename: %s", path);
    retry_or_abort(retry_win);
  }
}

// A staged copy of the existing file, positioned at its end: the entry's
// data is appended to the copy, and the old file stays as it was until the
// whole is complete. *old_size receives the bytes copied.
int staged_copy(run_state* rs, const char* path, uint32_t* old_size) {
  int in = s_open(path, OPEN_READ | OPEN_BINARY, 0);
  int out = create_output(rs, path);
  *old_size = static_cast<uint32_t>(copy_handles(in, out, -1, path[0]));
  s_close(in, path);
  return out;
}

// The overwrite rule for an existing file: true when it may be replaced.
bool may_replace(run_state* rs, file_rec* f, const char* path) {
  if (f->overwrite_mode == OVERWRITE_ASK) {
    wputs(verify_win, "The file \"%s\" already exists", path);
    wputs(verify_win, "and is about to be overwritten.");
    wputs(verify_win, "%s", "");
    wputs(verify_win, "Overwrite (Y/N)?");
    if (ask_overwrite(verify_win, path)) return true;
  } else if (f->overwrite_mode != OVERWRITE_NEVER) {
    return true;
  }
  display_copy_progress(rs, "Skipping: %s", path);
  f->flags |= FILE_SKIP;
  return false;
}

}  // namespace

int s_open_out(run_state* rs, file_rec* f, out_kind kind, uint32_t* append_start) {
  if (!out_path) {
    s_calloc(&out_path, PATH_SIZE, 1, "s_open_out");
    s_calloc(&unused_buffer, PATH_SIZE, 1, "s_open_out");
  }
  if (append_start) *append_start = 0;
  output_path(rs, f, out_path, PATH_SIZE);
  if (uses_out_disks(rs, out_path[0])) new_out_disk(rs, unused_buffer, f);

  if (f->bytes_written > 0) {
    // The rest of a partly written file: its staged file is reopened.
    int h = file_exists(out_path) ? open_flags(out_path, OPEN_WRITE | OPEN_APPEND | OPEN_BINARY, 0) : -1;
    if (h < 0) fatal_error("Unable to reopen output file: \"%s\"", out_path);
    return h;
  }
  bool exists = file_exists(out_path);
  if (f->flags & FILE_APPEND) {
    if (exists || kind == OUT_PLAIN) {
      if (!exists) fatal_error("Unable to reopen output file: \"%s\"", out_path);
      uint32_t old_size = 0;
      int h = staged_copy(rs, out_path, &old_size);
      if (append_start) *append_start = old_size;
      if (kind == OUT_PLAIN) display_copy_progress(rs, "Appending: %s", out_path);
      return h;
    }
  } else if (exists && !may_replace(rs, f, out_path)) {
    return -1;
  }
  if (kind == OUT_PLAIN) display_copy_progress(rs, "Writing: %s", out_path);
  return create_output(rs, out_path);
}

void end_output(const file_rec* f, const char* path) {
  if (f->flags & FILE_SKIP)
    dos_discard(path);
  else
    commit_output(path, nullptr);
}
