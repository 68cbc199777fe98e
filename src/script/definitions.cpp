// The @DefineDisk block: the disk's label, its entries and libraries, and
// immediate installation of the disk in the input drive.
#include "script/definitions.h"

#include <cstdio>
#include <cstring>

#include "engine/disk_id.h"
#include "engine/drives.h"
#include "engine/files.h"
#include "engine/install.h"
#include "engine/library.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "script/compile.h"
#include "script/file_entry.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/source.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"

namespace {

bool in_library = false;
bool no_label_yet = true;
bool disk_installed_now = false;  // immediate mode was switched on in this block
bool lib_linked = false;          // the library entry is on the disk's list
int lib_handle = -1;
disk_rec* cur_disk = nullptr;     // the disk whose block is being read
file_rec* last_linked = nullptr;  // where the next entry is appended
file_rec* cur_lib = nullptr;      // the library entry being filled
char* id_label = nullptr;         // third line of the input drive's DISK.ID
uint32_t lines_total = 0;         // completion count

char in_letter(const run_state* rs) { return upper(rs->in_drive_var->byte_value); }

disk_rec* append_disk(run_state* rs) {
  disk_rec* d = nullptr;
  s_calloc(&d, 1, sizeof(disk_rec), "get_disk disk");
  disk_rec** link = &rs->disks;
  while (*link) link = &(*link)->next;
  *link = d;
  return d;
}

void unlink_disk(run_state* rs, disk_rec* d) {
  for (disk_rec** link = &rs->disks; *link; link = &(*link)->next) {
    if (*link != d) continue;
    *link = d->next;
    d->next = nullptr;
    return;
  }
}

void remove_disk(run_state* rs, disk_rec* d) {
  unlink_disk(rs, d);
  for (file_rec* f = d->files; f;) {
    file_rec* next = f->next;
    free_file_rec(f);
    f = next;
  }
  if (d->label) s_free(&d->label);
  s_free(&d);
}

void start_block(run_state* rs) {
  no_label_yet = true;
  disk_installed_now = false;
  set_install_now(false);
  cur_disk = append_disk(rs);
  stamp_source(rs, &cur_disk->src_file, &cur_disk->src_line);
  last_linked = nullptr;
}

// Reads the rest of the block ahead to count its lines for the completion
// count, then returns to where it was.
void prepare_completion(int handle, run_state* rs) {
  var_rec* tag = need_var(rs, "COMPLETIONTAG");
  uint32_t pos = settled_tell(handle);
  uint32_t line = reader_line();
  int32_t budget = reader_budget();
  tag->value = static_cast<int32_t>(pos);
  tag->label_line = line;
  tag->label_budget = budget;
  for (;;) {
    int16_t t = skim_token(handle);
    if (t == TK_EOF) syntax_unexpected("EOF inside @DefineDisk block");
    if (t == TK_ENDDISK) break;
  }
  lines_total = reader_line() - line;
  reset_completion();
  s_seek(handle, static_cast<int32_t>(pos), DOS_SEEK_SET, "The SETLOAD script");
  reader_reset();
  set_reader_line(line);
  set_reader_budget(budget);
}

void label_item(int handle, run_state* rs) {
  expect_literal(handle, "=");
  char* label = get_str(handle, rs);
  if (cur_disk->label) s_free(&cur_disk->label);
  cur_disk->label = label;
  set_script_disk_label_once(label);
  no_label_yet = false;
  if (need_var(rs, "@IMMEDIATE")->value == 0) return;
  if (!id_label) s_calloc(&id_label, DISK_ID_LINE_SIZE, 1, "get_disk label");
  if (read_disk_id(in_letter(rs), nullptr, nullptr, id_label) != 1) return;
  if (std::strcmp(id_label, label) != 0) return;
  set_install_now(true);
  disk_installed_now = true;
  if (need_var(rs, "@COMPLETIONBAR")->value != 0) prepare_completion(handle, rs);
}

void lib_input_path(const run_state* rs, const file_rec* f, char* out, size_t size) {
  join_path(out, size, in_letter(rs), nullptr, f->name);
}

}  // namespace

void library_path(int handle, run_state* rs, char* dir, char* base, char* ext) {
  if (!fname_follows(handle, rs)) syntax_expected("a library filename");
  char* path = get_fname(rs, handle);
  for (char* p = path; *p; ++p) *p = upper(*p);
  split_path(path, nullptr, dir, base, ext);
  s_free(&path);
}

namespace {

// @BeginLib: the library's path, with "RED" for an empty extension and the
// drive dropped.
void begin_lib(int handle, run_state* rs, int* continuation_handle) {
  if (in_library) syntax_unexpected("@BEGINLIB");
  const char* src_file;
  uint32_t src_line;
  stamp_source(rs, &src_file, &src_line);
  char dir[SPLIT_DIR_SIZE], base[SPLIT_NAME_SIZE], ext[SPLIT_EXT_SIZE];
  library_path(handle, rs, dir, base, ext);
  size_t size = std::strlen(dir) + std::strlen(base) + std::strlen(ext) + 5;
  file_rec* lib = nullptr;
  s_calloc(&lib, 1, sizeof(file_rec), "get_disk");
  s_calloc(&lib->name, static_cast<uint16_t>(size), 1, "get_disk 2");
  std::snprintf(lib->name, size, "%s%s.%s", dir, base, ext[0] ? ext : "RED");
  lib->flags = KIND_LIBRARY | FILE_VERIFY;
  lib->overwrite_mode = TK_OVERWRITE;
  lib->src_file = src_file;
  lib->src_line = src_line;
  in_library = true;
  cur_lib = lib;
  lib_linked = !install_now_active();
  if (install_now_active()) {
    lib_handle = s_open_in(rs, cur_disk, lib, -1);
    if (continuation_handle) *continuation_handle = lib_handle;
    return;
  }
  if (last_linked)
    last_linked->next = lib;
  else
    cur_disk->files = lib;
  last_linked = lib;
}

void end_lib(bool continuation_of_split) {
  if (!in_library) syntax_unexpected("@ENDLIB");
  if (lib_linked) {
    // The next loose file follows the library on the disk's list.
    last_linked = cur_lib;
  } else if (cur_lib) {
    // Installed now: the entry was never linked. During the continuation
    // of a split member the engine owns the library handle.
    if (!continuation_of_split) {
      copy_file(nullptr, nullptr, nullptr);
      if (lib_handle != -1) s_close(lib_handle, cur_lib->name);
    }
    lib_handle = -1;
    free_file_rec(cur_lib);
  }
  cur_lib = nullptr;
  in_library = false;
}

void link_entry(file_rec* f) {
  if (in_library && cur_lib) {
    if (last_linked == cur_lib) {
      cur_lib->members = f;
    } else {
      last_linked->next = f;
    }
  } else if (last_linked) {
    last_linked->next = f;
  } else {
    cur_disk->files = f;
  }
  last_linked = f;
}

void record_entry(run_state* rs, file_rec* f) {
  if (rs->requires_bytes == 0) {
    drive_rec* d = drive_table(entry_out_drive(rs, f));
    if (d->removable == 0 || need_var(rs, "REQUIRES_HARDDISK")->value != 0 || !d->cur_out_disk)
      d->required_bytes += f->orig_size;
    else
      d->cur_out_disk->bytes_needed += f->orig_size;
  } else if (f->orig_size != 0) {
    syntax_unexpected("@Size commands cannot be used when @Requires is specified");
  }
  link_entry(f);
}

// A compressed loose file installed now: a library of one member.
void install_compressed_loose(run_state* rs, file_rec* f) {
  char path[300];
  lib_input_path(rs, f, path, sizeof path);
  f->flags = static_cast<uint8_t>((f->flags & ~(FILE_KIND_MASK | FILE_COMPRESSED)) | KIND_LIBRARY);
  int h = s_open_in(rs, cur_disk, f, -1);
  file_rec* member = nullptr;
  s_calloc(&member, 1, sizeof(file_rec), "get_disk member");
  *member = *f;
  permanent_copy(&member->name, f->name);
  member->out_name = f->out_name == f->name ? member->name : nullptr;
  if (!member->out_name) permanent_copy(&member->out_name, f->out_name);
  member->out_label = nullptr;
  if (f->out_label) permanent_copy(&member->out_label, f->out_label);
  // Loose for the scan, which then takes the one record whatever its name
  // and reads it as a member.
  member->flags = static_cast<uint8_t>((member->flags & ~FILE_KIND_MASK) | KIND_LOOSE);
  member = scan_library(rs, member, h, f->name, path);
  copy_file(nullptr, nullptr, nullptr);
  if (h != -1) s_close(h, f->name);
  if (member) free_file_rec(member);
}

void install_entry(run_state* rs, file_rec* f) {
  if (in_library && cur_lib) {
    char path[300];
    lib_input_path(rs, cur_lib, path, sizeof path);
    f = scan_library(rs, f, lib_handle, cur_lib->name, path);
  } else if (f->flags & FILE_COMPRESSED) {
    install_compressed_loose(rs, f);
  } else {
    copy_file(rs, cur_disk, f);
  }
  if (f) free_file_rec(f);
}

// The items of a disk block. With continuation set (the split-member
// continuation of the copy engine) the reading goes on through the following
// blocks and returns at the first member of the library opened in the disk
// that is in the input drive.
void disk_items(int handle, run_state* rs, int* continuation) {
  for (;;) {
    // What an entry installed now left noted is over.
    rt_clear_source();
    int16_t t = token(handle, rs);
    switch (t) {
      case TK_LABEL: label_item(handle, rs); break;
      case TK_FILE: {
        file_rec* f = get_file(handle, rs, in_library);
        if (!f) break;
        if (!install_now_active()) {
          record_entry(rs, f);
        } else if (continuation && in_library) {
          // The continuation member itself: the engine reads its header.
          work_on(f);
          free_file_rec(f);
          return;
        } else if (continuation && !(f->flags & FILE_COMPRESSED)) {
          // The copy engine is busy with the split member: the file is left
          // to the installation pass.
          record_entry(rs, f);
        } else {
          install_entry(rs, f);
        }
        break;
      }
      case TK_BEGINLIB: begin_lib(handle, rs, continuation); break;
      case TK_ENDLIB: end_lib(continuation != nullptr); break;
      case TK_DISPLAY:
        if (!install_now_active()) syntax_unexpected("@DISPLAY");
        get_display(handle, rs);
        break;
      case TK_ENDDISK: {
        if (in_library) syntax_expected("@ENDLIB");
        if (no_label_yet) syntax_expected("@LABEL");
        // A disk installed now leaves the list, unless entries were left to
        // the installation pass. While a split member is being copied the
        // engine may still refer to the record: it is only unlinked then.
        if (disk_installed_now && !cur_disk->files) {
          if (continuation)
            unlink_disk(rs, cur_disk);
          else
            remove_disk(rs, cur_disk);
        }
        if (!continuation) return;
        if (compile_until_disk(handle, rs) != TK_DEFINEDISK)
          syntax_unexpected("End of file");
        start_block(rs);
        break;
      }
      case TK_GOTO:
        if (continuation) syntax_unexpected("%s", token_text);
        unget_token(t);
        set_goto_pending();
        return;
      case TK_EOF: syntax_unexpected("End of file");
      default:
        if (if_statement(handle, rs, t)) break;
        syntax_unexpected("%s", token_text);
    }
  }
}

}  // namespace

void free_file_rec(file_rec* f) {
  if (!f) return;
  for (file_rec* m = f->members; m;) {
    file_rec* next = m->next;
    free_file_rec(m);
    m = next;
  }
  if (f->out_name && f->out_name != f->name) s_free(&f->out_name);
  if (f->name) s_free(&f->name);
  if (f->out_label) s_free(&f->out_label);
  s_free(&f);
}

void get_disk(int handle, run_state* rs) {
  start_block(rs);
  disk_items(handle, rs, nullptr);
}

void get_next_disk(int script, run_state* rs, int* in_handle) {
  // The rest of the current block is read without installing anything; the
  // following blocks each get their own disk record.
  set_install_now(false);
  last_linked = nullptr;
  disk_items(script, rs, in_handle);
}

uint32_t completion_total() { return lines_total; }

