// The installation pass, the staging buffer of plain data, decoding of
// compressed entries, split members across disks and verification.
#include "engine/install.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec/crc.h"
#include "codec/press.h"
#include "engine/buffers.h"
#include "engine/description.h"
#include "engine/disk_id.h"
#include "engine/drives.h"
#include "engine/files.h"
#include "engine/library.h"
#include "engine/output.h"
#include "engine/paths.h"
#include "engine/space.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "support/var_store.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

constexpr uint32_t READ_CHUNK = 61440;
constexpr uint32_t WRITE_CHUNK = 30720;
constexpr int LABEL_SIZE = 100;
constexpr int PATH_SIZE = 150;

run_state* the_rs = nullptr;
bool now_mode = false;

file_rec* pending_list = nullptr;
int input_handle = -1;
int pending_out = -1;
char* last_out_label = nullptr;  // "copy_file"

// Cursors of the walk, moved by join when a split member continues.
disk_rec* cur_disk = nullptr;
file_rec* cur_entry = nullptr;
file_rec* cur_member = nullptr;
uint16_t next_fragment = 0;
int decode_handle = -1;  // the decoder's input, followed through join
bool joined = false;     // join moved the cursors during this decoding

file_rec* join_rec = nullptr;  // immediate mode: "join"

const install_script_ops* script_ops = nullptr;
uint32_t files_done = 0;

char in_drive(run_state* rs) {
  return static_cast<char>(rs->in_drive_var && rs->in_drive_var->byte_value
                               ? rs->in_drive_var->byte_value
                               : 'A');
}

// Esc while reading or writing asks to end the run; other keys stay queued.
void esc_check() {
  uint16_t key = 0;
  if (!bios_key_peek(&key) || (key & 0xFF) != 27) return;
  bios_key_wait();
  wputs(verify_win, "Abort the installation (Y/N)?");
  if (yes_no(verify_win)) execution_terminated();
}

void show_problem(int window) {
  uint16_t advice = 0;
  const char* text = dosprob(&advice);
  if (text) wputs(window, "%s", text);
}

void set_time_checked(int handle, uint32_t date_time, const char* path) {
  while (set_file_time(handle, date_time) != 0) {
    show_problem(retry_win);
    wputs(retry_win, "Unable to change time/date information: %s", path);
    retry_or_abort(retry_win);
  }
}

// Reads the written file back and checks the entry's own data, which
// starts at `start` (after the old contents of an appended file); then the
// file takes its name, or is dropped when the check made it skipped.
void verify_and_end(run_state* rs, file_rec* f, const char* path, uint32_t start) {
  if (rs->flags & RS_VERIFY) {
    int h = s_open(path, OPEN_READ | OPEN_BINARY, 0);
    display_copy_progress(rs, "Verifying: %s", path);
    s_seek(h, static_cast<int32_t>(start), 0, path);
    verify_file(rs, f, h, path);
    s_close(h, path);
  }
  end_output(f, path);
}

char* copy_text(const char* text, const char* context) {
  if (!text) return nullptr;
  char* copy = nullptr;
  s_calloc(&copy, static_cast<uint16_t>(strlen(text) + 1), 1, context);
  strcpy(copy, text);
  return copy;
}

// A pending copy of an entry, owning its strings (the entry itself may be
// freed by the compiler in immediate mode before its data is written).
file_rec* make_copy(const file_rec* f, const char* context) {
  file_rec* c = nullptr;
  s_calloc(&c, 1, sizeof(file_rec), context);
  *c = *f;
  c->next = nullptr;
  c->name = copy_text(f->name, context);
  c->out_name = f->out_name == f->name ? c->name : copy_text(f->out_name, context);
  c->out_label = copy_text(f->out_label, context);
  return c;
}

void release_copy(file_rec* c) {
  if (c->out_name && c->out_name != c->name) s_free(&c->out_name);
  if (c->name) s_free(&c->name);
  if (c->out_label) s_free(&c->out_label);
  s_free(&c);
}

bool has_data(const file_rec* c) {
  return c->ram_data || (c->flags & FILE_SKIP) || c->stored_size == 0;
}

// Writes the pending copies from head on; returns what is left of the list
// (the copy still being read, or the first one whose data has not been read).
file_rec* flush_from(run_state* rs, file_rec* head) {
  char path[PATH_SIZE];
  file_rec* c = head;
  while (c && has_data(c)) {
    esc_check();
    file_rec* next = c->next;
    if ((c->flags & (FILE_DONE | FILE_SKIP)) || file_kind(c) == KIND_LIBRARY) {
      pending_out = -1;
      release_copy(c);
      c = next;
      continue;
    }
    work_on(c);
    output_path(rs, c, path, sizeof path);
    if (c->bytes_written == 0 || pending_out == -1) {
      pending_out = s_open_out(rs, c, OUT_PLAIN, nullptr);
      if (pending_out == -1) {
        release_copy(c);
        c = next;
        continue;
      }
    }
    char drive = upper(path[0]);
    uint32_t left = c->bytes_read - c->bytes_written;
    const uint8_t* p = c->ram_data;
    while (left > WRITE_CHUNK) {
      esc_check();
      s_write(drive, p, WRITE_CHUNK, pending_out);
      p += WRITE_CHUNK;
      left -= WRITE_CHUNK;
    }
    if (left) s_write(drive, p, left, pending_out);
    c->bytes_written = c->bytes_read;
    c->ram_data = nullptr;
    if (c->bytes_written < c->stored_size) {
      // The rest follows in a later flush. A file on the input drive is
      // closed meanwhile, in case that disk has to be changed.
      if (drive == upper(in_drive(rs))) {
        s_close(pending_out, path);
        pending_out = -1;
      }
      return c;
    }
    c->flags |= FILE_DONE;
    set_time_checked(pending_out, c->date_time, path);
    s_close(pending_out, path);
    pending_out = -1;
    // Plain data is not compared (verify_file checks decoded data only), so
    // an appended file is read from its start as before.
    verify_and_end(rs, c, path, 0);
    release_copy(c);
    c = next;
  }
  return c;
}

// flushram of the pending list; fill_ptr back to the buffer start, and the
// copy still being read (if any) has its data start there.
void flush_list(run_state* rs) {
  pending_list = flush_from(rs, pending_list);
  staging_buffer.fill_ptr = staging_buffer.start;
  if (pending_list && pending_list->bytes_written < pending_list->stored_size)
    pending_list->ram_data = staging_buffer.start;
}

bool buffer_low() {
  uint32_t size = static_cast<uint32_t>(staging_buffer.end - staging_buffer.start);
  return static_cast<uint32_t>(staging_buffer.end - staging_buffer.fill_ptr) < size / 10;
}

void close_library(bool* lib_open, const char* name) {
  if (!*lib_open) return;
  if (input_handle != -1) s_close(input_handle, name);
  copy_file(nullptr, nullptr, nullptr);
  input_handle = -1;
  *lib_open = false;
}

// Decodes a compressed entry of the walk; afterwards the input handle is
// that of the library join moved to, if it did.
void decode_entry(run_state* rs, file_rec* f, int handle) {
  flush_pending(rs);
  int h = s_open_in(rs, cur_disk, f, handle);
  display_copy_progress(rs, "Decompressing: %s", f->name);
  decompress_member(rs, cur_disk, f, h);
}

void walk_members(run_state* rs, file_rec* start, bool* lib_open) {
  for (cur_member = start; cur_member; cur_member = cur_member->next) {
    file_rec* m = cur_member;
    if (m->flags & FILE_COMPRESSED) {
      decode_entry(rs, m, input_handle);
      input_handle = decode_handle;
      if (input_handle == -1) *lib_open = false;
    } else {
      input_handle = copy_file(rs, cur_disk, m);
      if (input_handle == -1) *lib_open = false;
      flush_pending(rs);
    }
  }
}

}  // namespace

void set_install_now(bool on) { now_mode = on; }
bool decode_joined() { return joined; }
void set_input_handle(int handle) { input_handle = handle; }
bool install_now_active() { return now_mode; }

char output_drive(run_state* rs, const file_rec* f) {
  if ((f->flags & FILE_OUTABS) && f->out_name && f->out_name[0]) return upper(f->out_name[0]);
  return upper(static_cast<char>(rs->out_drive_var ? rs->out_drive_var->byte_value : 'C'));
}

void output_path(run_state* rs, const file_rec* f, char* out, size_t size) {
  const char* name = f->out_name ? f->out_name : (f->name ? f->name : "");
  if (f->flags & FILE_OUTABS) {
    put_path(out, size, name);
    return;
  }
  const char* subdir = rs->subdir_var && rs->subdir_var->text_value ? rs->subdir_var->text_value : "";
  join_path(out, size, output_drive(rs, f), subdir, name);
}

bool uses_out_disks(run_state* rs, char letter) {
  int n = upper(letter) - 'A';
  if (n < 0 || n >= 26) return false;
  return drive_table(n)->removable != 0 && need_var(rs, "REQUIRES_HARDDISK")->value == 0;
}

void display_copy_progress(run_state* rs, const char* format, ...) {
  if (rs && (rs->flags & RS_TERSE)) return;
  char* text = nullptr;
  s_calloc(&text, 256, 1, "display_copy_progress");
  va_list args;
  va_start(args, format);
  vsnprintf(text, 256, format, args);
  va_end(args);
  const char* colon = strchr(text, ':');
  if (colon && colon - text < 14)
    for (long i = colon - text; i < 14; ++i) con_putc(' ');
  con_puts(text);
  con_puts("\r\n");
  s_free(&text);
}

void flushram(run_state* rs, file_rec* head) {
  file_rec* left = flush_from(rs, head);
  if (head == pending_list) pending_list = left;
}

void flush_pending(run_state* rs) {
  flush_list(rs);
  pending_list = nullptr;
}

int copy_file(run_state* rs, disk_rec* disk, file_rec* f) {
  if (!last_out_label) s_calloc(&last_out_label, LABEL_SIZE, 1, "copy_file");
  if (!rs && !disk && !f) {
    input_handle = -1;
    return -1;
  }
  work_on(f);
  if (uses_out_disks(rs, output_drive(rs, f))) {
    if (pending_list && f->out_label && strcmp(f->out_label, last_out_label) != 0) {
      flush_pending(rs);
      copy_limited(last_out_label, f->out_label, LABEL_SIZE);
    } else if (!last_out_label[0] && f->out_label) {
      copy_limited(last_out_label, f->out_label, LABEL_SIZE);
    }
  }
  file_rec* c;
  if (!pending_list) {
    c = make_copy(f, "copy 1");
    pending_list = c;
    staging_buffer.fill_ptr = staging_buffer.start;
  } else {
    c = make_copy(f, "copy 2");
    file_rec* tail = pending_list;
    while (tail->next) tail = tail->next;
    tail->next = c;
  }
  uint8_t kind = file_kind(f);
  if (!now_mode && kind == KIND_LIBRARY && !f->members) return input_handle;
  if (!(now_mode && kind == KIND_MEMBER)) input_handle = s_open_in(rs, disk, c, input_handle);
  if (kind == KIND_LIBRARY) {
    // The scan may have replaced the head of the member list.
    f->members = c->members;
    return input_handle;
  }
  // The header values the open found belong to the entry as well.
  f->date_time = c->date_time;
  f->orig_size = c->orig_size;
  f->stored_size = c->stored_size;
  f->data_offset = c->data_offset;
  advance_completion();
  c->bytes_written = 0;
  c->bytes_read = 0;
  if (c->stored_size > 0) c->ram_data = staging_buffer.fill_ptr;
  if (kind == KIND_MEMBER)
    display_copy_progress(rs, "Reading: Library File --> %s", c->name);
  else
    display_copy_progress(rs, "Reading: %s", last_input_path());
  bool verify_shown = false;
  // c is released by the flush that writes its last byte: only f is used
  // after that.
  while (c->stored_size > 0) {
    esc_check();
    uint32_t want = c->stored_size - c->bytes_read;
    uint32_t chunk = want < READ_CHUNK ? want : READ_CHUNK;
    uint32_t room = static_cast<uint32_t>(staging_buffer.end - staging_buffer.fill_ptr);
    if (room <= 10) {
      flush_list(rs);
      room = static_cast<uint32_t>(staging_buffer.end - staging_buffer.fill_ptr);
    }
    if (room < want) chunk = chunk < room - 10 ? chunk : room - 10;
    work_on(f);  // a flush may have noted the entry it wrote
    int32_t got = s_read(input_handle, staging_buffer.fill_ptr, chunk, true);
    // A file shorter than its recorded size would otherwise be read forever.
    if (got <= 0) fatal_error("Unable to read file\nFile: %s", f->name);
    if (!verify_shown && ((c->flags & FILE_VERIFY) || (rs->flags & RS_VERIFY))) {
      display_copy_progress(rs, "Verifying: %s", c->name);
      verify_shown = true;
    }
    staging_buffer.fill_ptr += got;
    c->bytes_read += static_cast<uint32_t>(got);
    bool complete = c->bytes_read >= c->stored_size;
    if (buffer_low()) flush_list(rs);
    if (complete) break;
  }
  bool keep_open = kind == KIND_MEMBER && (f->next || now_mode);
  if (!keep_open) {
    s_close(input_handle, f->name);
    input_handle = -1;
  }
  bool last = !f->next ||
              (file_kind(f->next) == KIND_LIBRARY && !f->next->members && !f->next->next);
  if (last || buffer_low()) flush_list(rs);
  return input_handle;
}

void verify_file(run_state* rs, file_rec* f, int handle, const char* path) {
  (void)path;
  work_on(f);
  if (f->stored_size == 0) return;
  uint32_t pos = s_seek(handle, 0, 1, f->name);
  uint16_t crc = crc_of_file_part(handle, f->orig_size);
  s_seek(handle, static_cast<int32_t>(pos), 0, f->name);
  if (!(f->flags & FILE_COMPRESSED) || crc == f->crc_orig) return;
  wputs(verify_win, "File damage has been detected.  You may either skip this file and");
  wputs(verify_win, "attempt to install the remaining files or abort the installation.");
  wputs(verify_win, "%s", "");
  wputs(verify_win, "Do you wish to skip this file (Y/N)?");
  if (!ask_yes_no(verify_win, "DAMAGED", true)) execution_terminated();
  f->flags |= FILE_SKIP;
  display_copy_progress(rs, "Skipping: %s", f->name);
}

void decompress_member(run_state* rs, disk_rec* disk, file_rec* f, int handle) {
  (void)disk;
  work_on(f);
  the_rs = rs;  // join needs it, also in immediate mode before the pass
  next_fragment = 1;
  decode_handle = handle;
  joined = false;
  if (!(f->flags & FILE_COMPRESSED) || f->stored_size == 0 || (f->flags & FILE_SKIP)) return;
  // A later piece of a split member met on its own: its first piece was
  // skipped (by the overwrite rule), so the rest is passed over too.
  if (f->fragment > 1) return;
  char path[PATH_SIZE];
  output_path(rs, f, path, sizeof path);
  uint32_t start = 0;
  int out = s_open_out(rs, f, OUT_DECODED, &start);
  if (out == -1) return;
  int result = press(PRESS_DECODE, 0, handle, out, join, nullptr, fatal_error, fatal_error,
                     f->stored_size, f->orig_size, nullptr, nullptr,
                     (f->flags2 & FILE_LAST_FRAGMENT) ? 1 : 0);
  // A stream that ends before the header's size is damaged data, whatever
  // the error routine made of it; the staged file is dropped with the run.
  if (result == PRESS_TRUNCATED) fatal_error("%s", PRESS_DAMAGED);
  if (result != 0) fatal_error("Decompression error: %d", result);
  set_time_checked(out, f->date_time, path);
  s_close(out, path);
  verify_and_end(rs, f, path, start);
}

int join(int* handle, uint32_t* stored_size, uint32_t* orig_size, int* last_fragment) {
  run_state* rs = the_rs;
  if (*handle != -1) s_close(*handle, "press");
  *handle = -1;
  decode_handle = -1;
  file_rec* cont;
  if (!now_mode) {
    if (!cur_disk || !cur_disk->next || !cur_disk->next->files) return 1;
    cur_disk = cur_disk->next;
    file_rec* lib = cur_disk->files;
    if (file_kind(lib) != KIND_LIBRARY) return 1;
    int h = s_open_in(rs, cur_disk, lib, -1);
    if (h < 0 || !lib->members) return 1;
    cont = lib->members;
    work_on(cont);
    s_seek(h, static_cast<int32_t>(cont->data_offset), 0, "join");
    *handle = h;
    cur_entry = lib;
  } else {
    if (!join_rec) s_calloc(&join_rec, 1, sizeof(file_rec), "join");
    int h = -1;
    if (script_ops) script_ops->next_disk(rs, &h);
    member_header header{};
    if (h < 0 || read_member_header(h, &header, "join") != 0) return 1;
    file_rec* r = join_rec;
    r->date_time = header.date_time;
    r->stored_size = header.stored_size;
    r->orig_size = header.orig_size;
    r->crc_stored = header.crc_stored;
    r->crc_orig = header.crc_orig;
    r->fragment = header.fragment;
    r->technique = static_cast<uint8_t>(header.technique);
    if (header.fragment_flags & MEMBER_LAST_FRAGMENT)
      r->flags2 |= FILE_LAST_FRAGMENT;
    else
      r->flags2 &= static_cast<uint8_t>(~FILE_LAST_FRAGMENT);
    r->data_offset = s_seek(h, 0, 1, "join");
    cont = r;
    *handle = h;
  }
  ++next_fragment;
  if (cont->fragment != next_fragment) {
    s_close(*handle, "press");
    *handle = -1;
    wputs(error_win, "Error: Restoring split files out of order.");
    wputs(error_win, "This file contains fragement: %u", static_cast<unsigned>(cont->fragment));
    wputs(error_win, "Expecting fragement: %u", static_cast<unsigned>(next_fragment));
    wait_for_esc(error_win);
    return 1;
  }
  if (cont->technique != TECH_LH5) {
    s_close(*handle, "press");
    *handle = -1;
    wputs(error_win, "Unknown compression technique");
    wait_for_esc(error_win);
    return 1;
  }
  *stored_size = cont->stored_size;
  if (orig_size) *orig_size = cont->orig_size;
  *last_fragment = (cont->flags2 & FILE_LAST_FRAGMENT) ? 1 : 0;
  if (*last_fragment) set_stream_limit(cont->stored_size);
  decode_handle = *handle;
  input_handle = *handle;
  joined = true;
  if (!now_mode) cur_member = cont;
  return 0;
}

void install(run_state* rs) {
  the_rs = rs;
  rt_clear_source();
  check_space(rs);
  input_handle = -1;
  bool lib_open = false;
  for (cur_disk = rs->disks; cur_disk; cur_disk = cur_disk->next) {
    for (cur_entry = cur_disk->files; cur_entry; cur_entry = cur_entry->next) {
      file_rec* e = cur_entry;
      if ((e->flags & FILE_COMPRESSED) && file_kind(e) != KIND_LIBRARY) {
        // A compressed loose file: one record of its own.
        close_library(&lib_open, "install 1");
        input_handle = -1;
        decode_entry(rs, e, -1);
        if (!joined) {
          if (decode_handle != -1) s_close(decode_handle, e->name);
          input_handle = -1;
          continue;
        }
        // It continued in the library that opens the next disk: go on with
        // that library's members after the continuation.
        input_handle = decode_handle;
        lib_open = input_handle != -1;
        walk_members(rs, cur_member->next, &lib_open);
        continue;
      }
      if (file_kind(e) == KIND_LOOSE && !e->members) {
        close_library(&lib_open, "install 1");
        input_handle = copy_file(rs, cur_disk, e);
        continue;
      }
      close_library(&lib_open, "install 1");
      input_handle = copy_file(rs, cur_disk, e);
      if (!e->members || input_handle == -1) {
        lib_open = false;
        continue;
      }
      lib_open = true;
      walk_members(rs, e->members, &lib_open);
    }
    close_library(&lib_open, "install 2");
  }
  flush_pending(rs);
  rt_clear_source();
}

void install_set_script_ops(const install_script_ops* ops) { script_ops = ops; }

void reset_completion() { files_done = 0; }
void advance_completion() { ++files_done; }
uint32_t completion_count() { return files_done; }

void show_install_banner(run_state* rs) {
  if (rs->flags & RS_TERSE) {
    uint8_t box_attr = mono_flag() ? 0x0F : 0x1F;  // the "please wait" box
    set_viewport(1, 1, 23, 78);
    clear_viewport();
    vputs_at(10, 17, "Installing Files - ", box_attr);
    vputs_at(10, 36, "Please Wait ...", box_attr);
    set_cursor(2, 1);
    cursor_hide();
  } else {
    const char* name = rs->name_var && rs->name_var->text_value ? rs->name_var->text_value : "";
    wputs(console_win, "\nInstalling %s data files. . .\n", name);
  }
}
