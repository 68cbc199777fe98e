// Boot disk check, opening of the start-up files under the directives' mode,
// the closing summary, and line input and output of the editors.
//
// The new start-up file is written staged under its own name: the old file
// stays on the disk as it is until the editor has finished, and then, only
// when the editor changed something, the new file takes the name and the old
// one becomes the backup in the same step. At every instant the boot file is
// either the old text or the whole new text, and the backup is replaced only
// by the file the new one replaces. When the run ends while a file is being
// written (Esc at a message, Abort after a failed write, a signal), an exit
// routine drops the staged file.
#include "sysfiles/bootdisk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/drives.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "script/compile.h"
#include "script/directives.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

enum { PATH_SIZE = 260 };

int in_handle = -1;
int out_handle = -1;
bool input_ended;
const char* verb = "has been";
bool install_dir;
bool fresh;  // the written file did not exist before: there is no backup of it

bool boot_checked;
bool boot_answer;

// The staged file being written, and the name its old file takes when it is
// committed ("" when there is none to keep).
struct staged_rec {
  bool active;
  char path[PATH_SIZE];
  char backup[PATH_SIZE];
};
staged_rec staged;
bool rollback_registered;

// On the exit list: a run that ends while a file is being written leaves the
// old file (and its backup) as they were.
void roll_back() {
  if (!staged.active) return;
  staged.active = false;
  if (in_handle >= 0) dos_close(static_cast<uint16_t>(in_handle));
  if (out_handle >= 0) dos_close(static_cast<uint16_t>(out_handle));
  in_handle = out_handle = -1;
  dos_discard(staged.path);
}

void expect_writing(const char* path, const char* backup) {
  if (!rollback_registered) {
    rt_atexit(roll_back);
    rollback_registered = true;
  }
  copy_limited(staged.path, path, PATH_SIZE);
  copy_limited(staged.backup, backup ? backup : "", PATH_SIZE);
  staged.active = true;
}

char out_letter(run_state* rs) {
  return rs->out_drive_var ? upper(static_cast<char>(rs->out_drive_var->byte_value)) : 'C';
}

// The installation directory, beginning and ending with a backslash.
void install_directory(run_state* rs, char* out, size_t size) {
  const char* dir = rs->subdir_var && rs->subdir_var->text_value ? rs->subdir_var->text_value : "";
  std::string d = dir[0] == '\\' ? dir : std::string("\\") + dir;
  if (d.back() != '\\') d += '\\';
  put_path(out, size, d.c_str());
}

// The disk type question for a drive whose type is not known yet.
void know_disk_type(run_state* rs, char letter) {
  int drive = letter - 'A';
  if (drive < 0 || drive > 25) return;
  const drive_rec* d = drive_table(drive);
  if (d->removable < 0 && !(d->drive_flags & DRV_TYPE_ASKED)) ask_disk_type(rs, drive);
}

int open_for_reading(const char* path) { return s_open(path, OPEN_READ | OPEN_BINARY, 0); }

// Read and write: close_sysfiles reads the new text back to compare it.
constexpr uint16_t STAGED_CREATE = OPEN_RDWR | OPEN_CREATE | OPEN_TRUNC | OPEN_STAGED | OPEN_BINARY;

// Creates a file that receives only the editor's additions.
void create_fresh(const char* path, char letter) {
  out_handle = s_open(path, STAGED_CREATE, PERM_READ | PERM_WRITE);
  fresh = true;
  expect_writing(path, nullptr);
  wputs(insert_win, "File %s will be created on drive %c:", path + 3, letter);
  wait_window(insert_win);
}

// Starts writing the new version of an existing file: the editor reads
// `input` (when it exists) and writes a staged `path` whose old file becomes
// `backup` at the commit. False, with nothing opened, when the old file
// cannot be kept under the backup name (a backup that cannot be replaced, a
// file or disk that cannot be written): the step DOS does by renaming.
bool start_with_backup(const char* input, const char* path, const char* backup) {
  uint8_t attr = 0;
  if (dos_get_attr(backup, &attr) == DOS_OK && (attr & (DOS_A_DIR | DOS_A_RDONLY))) return false;
  int in = file_exists(input) ? open_for_reading(input) : -1;
  int out = open_flags(path, STAGED_CREATE, PERM_READ | PERM_WRITE);
  if (out < 0) {
    if (in >= 0) s_close(in, input);
    return false;
  }
  in_handle = in;
  out_handle = out;
  expect_writing(path, backup);
  return true;
}

void show_rename_failure(const char* from, const char* to) {
  const char* problem = dosprob(nullptr);
  if (problem) wputs(insert_win, "%s", problem);
  wputs(insert_win, "Unable to rename %s to %s", from, to);
}

}  // namespace

const char* change_verb() { return verb; }

char boot_letter(run_state* rs) {
  char name[] = "@BOOTDRIVE";
  var_rec* v = lookup_var(rs, -1, name);
  char letter = v ? upper(static_cast<char>(v->byte_value)) : 0;
  return (letter >= 'A' && letter <= 'Z') ? letter : out_letter(rs);
}

char target_letter(run_state* rs, char boot) { return install_dir ? out_letter(rs) : boot; }

bool check_boot_disk(run_state* rs) {
  if (boot_checked) return boot_answer;
  boot_checked = true;
  char name[] = "@BOOTDRIVE";
  var_rec* v = find_var(rs, name);
  char boot = v ? upper(static_cast<char>(v->byte_value)) : 0;
  if (boot < 'A' || boot > 'Z') boot = out_letter(rs);
  // Without COMSPEC the interpreter is where DOS looks for it by default.
  const char* env = rt_getenv("COMSPEC");
  std::string comspec = env && env[0] ? env : std::string{boot, ':', '\\'} + "COMMAND.COM";
  for (char& c : comspec) c = upper(c);
  if (file_exists(comspec.c_str())) return boot_answer = true;

  know_disk_type(rs, boot);
  char out = out_letter(rs);
  if (boot == out && drive_table(boot - 'A')->removable == 0) return boot_answer = true;

  char dir[PATH_SIZE];
  install_directory(rs, dir, sizeof dir);
  wputs(verify_win, "This system boots from drive %c:, which is a removable (floppy)", boot);
  wputs(verify_win, "drive.  However, that drive does not currently contain the boot");
  wputs(verify_win, "floppy.  In order for SETLOAD to modify the system files correctly,");
  wputs(verify_win, "you must now insert the boot floppy which contains the file:");
  wputs(verify_win, "    %s", comspec.c_str());
  wputs(verify_win, "into drive %c:.", boot);
  wputs(verify_win, "%s", "");
  wputs(verify_win, "Otherwise, you may instead have SETLOAD create sample system");
  wputs(verify_win, "files in the directory");
  wputs(verify_win, "    %c:%s", out, dir);
  wputs(verify_win, "rather than modifying the system files directly.");
  wputs(verify_win, "%s", "");
  wputs(verify_win, "Press  Y  after inserting the boot diskette into drive %c:", boot);
  wputs(verify_win, "Press  N  to create sample system files on drive %c: instead", out);
  return boot_answer = ask_yes_no(verify_win, "BOOTDISK");
}

void open_sysfile(run_state* rs, uint16_t* mode, char letter, const char* file, const char* backup,
                  const char* proto) {
  in_handle = out_handle = -1;
  input_ended = false;
  fresh = false;
  staged.active = false;
  know_disk_type(rs, letter);
  clear_viewport();
  if (*mode == TK_ASKOVERWRITE) {
    wputs(verify_win, "May I create/modify your %s file if needed (Y/N)?", file);
    const char* name = std::strncmp(file, "CONFIG", 6) == 0 ? "CONFIG" : "AUTOEXEC";
    *mode = ask_yes_no(verify_win, name) ? TK_OVERWRITE : TK_SCREENPROTO;
  }
  if (!check_boot_disk(rs)) {
    install_dir = true;
    if (*mode != TK_SCREENPROTO) *mode = TK_DISKPROTO;
    letter = out_letter(rs);
  }
  char original[PATH_SIZE], backup_path[PATH_SIZE], work[2 * PATH_SIZE];
  std::snprintf(original, sizeof original, "%c:\\%s", letter, file);
  std::snprintf(backup_path, sizeof backup_path, "%c:\\%s", letter, backup);
  verb = "has been";

  if (*mode == TK_OVERWRITE) {
    if (!file_exists(original)) {
      create_fresh(original, letter);
      return;
    }
    if (start_with_backup(original, original, backup_path)) return;
    show_rename_failure(original, backup_path);
    wputs(insert_win, "Attempting to create a disk prototype file");
    wait_window(insert_win);
    *mode = TK_DISKPROTO;
  }

  if (*mode == TK_DISKPROTO) {
    if (install_dir) {
      char dir[PATH_SIZE];
      install_directory(rs, dir, sizeof dir);
      join_path(work, sizeof work, letter, dir, proto);
      // The directory may not exist when no file was installed into it.
      char dir_path[PATH_SIZE + 8];
      std::snprintf(dir_path, sizeof dir_path, "%c:%s", letter, trim_dir(dir));
      if (std::strlen(dir) > 1 && !is_directory(dir_path)) {
        uint8_t current = dos_get_drive();
        mkpath(rs, letter, dir);
        dos_set_drive(current);
      }
      create_fresh(work, letter);
      return;
    }
    std::snprintf(work, sizeof work, "%c:\\%s", letter, proto);
    if (!file_exists(work)) {
      create_fresh(work, letter);
      return;
    }
    if (start_with_backup(original, work, backup_path)) return;
    show_rename_failure(work, backup_path);
    wputs(insert_win, "The changes will be listed on the screen instead.");
    wait_window(insert_win);
    *mode = TK_SCREENPROTO;
  }

  verb = "should be";
  if (file_exists(original)) in_handle = open_for_reading(original);
  out_handle = -1;
  clear_viewport();
  wputs(console_win, "\n The following changes need to be incorporated into: %s", file);
  draw_box(1, 1, 3, 78, 0, 0x1F);
}

namespace {

// How a line of a start-up file ended.
enum : uint8_t { SYS_LINE_LF, SYS_LINE_END };

// Next line of the input without its carriage returns; false when the input
// has ended and nothing was read.
bool read_sys_line(std::string* line, uint8_t* how) {
  line->clear();
  *how = SYS_LINE_END;
  if (in_handle < 0 || input_ended) return false;
  for (;;) {
    int16_t c = readch(in_handle, 0);
    if (c == READ_EOF || c == 26) {
      input_ended = true;
      return !line->empty();
    }
    if (c == '\n') {
      *how = SYS_LINE_LF;
      return true;
    }
    if (c != '\r') line->push_back(static_cast<char>(c));
  }
}

}  // namespace

bool next_edit_line(char target, std::string* line) {
  uint8_t how;
  while (read_sys_line(line, &how)) {
    bool blank = line->find_first_not_of(" \t") == std::string::npos;
    // Blank lines, and lines too long for any command, pass unchanged.
    if ((blank && how == SYS_LINE_LF) || line->size() > SYS_LINE_MAX) {
      write_sys_line(target, *line);
      continue;
    }
    if (!line->empty() && line->back() == ' ') line->pop_back();
    return true;
  }
  return false;
}

std::string upper_text(const std::string& text) {
  std::string u = text;
  for (char& c : u) c = upper(c);
  return u;
}

void write_sys_line(char target, const std::string& text) {
  if (out_handle < 0) return;
  s_write(target, text.data(), static_cast<uint32_t>(text.size()), out_handle);
  s_write(target, "\r\n", 2, out_handle);
}

namespace {

// True when the two files hold the same bytes (a missing input: none).
bool same_bytes(int in, int out, const char* context) {
  if (in >= 0) s_seek(in, 0, DOS_SEEK_SET, context);
  s_seek(out, 0, DOS_SEEK_SET, context);
  uint8_t a[4096], b[4096];
  for (;;) {
    int32_t n = in >= 0 ? s_read(in, a, sizeof a, true) : 0;
    int32_t m = s_read(out, b, sizeof b, true);
    if (n != m || std::memcmp(a, b, static_cast<size_t>(n)) != 0) return false;
    if (n == 0) return true;
  }
}

}  // namespace

bool close_sysfiles(const char* context, bool changed) {
  // Lines the editor only normalised change the file too.
  bool replaced = changed;
  if (staged.active && !replaced) replaced = !same_bytes(in_handle, out_handle, context);
  if (in_handle >= 0) s_close(in_handle, context);
  in_handle = -1;
  if (out_handle >= 0) s_close(out_handle, context);
  out_handle = -1;
  if (!staged.active) return changed;
  if (replaced)
    commit_output(staged.path, staged.backup[0] ? staged.backup : nullptr);
  else
    dos_discard(staged.path);
  staged.active = false;
  return replaced;
}

void report_change(uint16_t mode, uint8_t flags, const char* format, ...) {
  if (mode != TK_SCREENPROTO && !(mode == TK_OVERWRITE && (flags & SHOW_CHANGES))) return;
  char text[700];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  wputs(console_win, "%s", text);
}

void report_sysfile(run_state* rs, bool changed, uint16_t mode, char target, const char* file,
                    const char* proto, const char* backup) {
  if (!changed) {
    wputs(insert_win, "No changes need to be made to %s.", file);
    wait_window(insert_win);
    return;
  }
  switch (mode) {
    case TK_OVERWRITE:
      wputs(insert_win, "The %s file on drive %c: has been created/modified.", file, target);
      // A file made from nothing has no original to restore.
      if (!fresh) {
        wputs(insert_win, "The original %s file has been renamed to %s", file, backup);
        wputs(insert_win, "If you have any problems with the new %s file when", file);
        wputs(insert_win, "you reboot your computer, you should restore the original file.");
      }
      wait_window(insert_win);
      break;
    case TK_DISKPROTO: {
      char dir[PATH_SIZE] = "\\";
      if (install_dir) install_directory(rs, dir, sizeof dir);
      wputs(insert_win, "The file %c:%s%s has been created containing a prototype", target, dir,
            proto);
      wputs(insert_win, "%s file.  You should incorporate the %c:%s%s", file, target, dir, proto);
      wputs(insert_win, "file into any existing %s file on your boot disk.", file);
      wait_window(insert_win);
      break;
    }
    default:
      wputs(console_win, "\n");
      pause_or_quit();
      break;
  }
}
