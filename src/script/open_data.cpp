// Script location: working out the script's name, opening it, and asking for
// the input drive or the script's disk when it cannot be opened.
#include "script/open_data.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/drives.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "script/compile.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"
#include "ui/select.h"

namespace {

enum : int { NAME_SIZE = 260 };

// full_name outlives a call: open_data opens the same name again until it is given another path or
// the user picks another drive.
char* full_name = nullptr;     // the script's full name
char* script_drive = nullptr;  // its drive letter
char* script_dir = nullptr;    // its directory
char* cwd_buffer = nullptr;    // current directory work buffer
// Set at the first successful open and never cleared. Until then a failed open asks for a drive;
// afterwards it can ask for the script's disk instead.
bool script_opened = false;

void allocate_buffers() {
  // An allocated full_name stands for all four buffers, so later calls allocate nothing and the
  // name already worked out is kept.
  if (full_name) return;
  s_calloc(&full_name, NAME_SIZE, 1, "open_data");
  s_calloc(&script_drive, 5, 1, "open_data");
  s_calloc(&script_dir, NAME_SIZE, 1, "open_data");
  s_calloc(&cwd_buffer, NAME_SIZE, 1, "open_data");
}

// The name of a script given by a path: drive and directory default to the
// current ones, the name to SETLOAD and the extension to DAT.
void name_from_path(const char* path) {
  // Short enough that split_path keeps its directory whole.
  char upper_path[SPLIT_DIR_SIZE - 2];
  put_path(upper_path, sizeof upper_path, path);
  for (char* p = upper_path; *p; ++p) *p = upper(*p);
  char drive[SPLIT_DRIVE_SIZE], name[SPLIT_NAME_SIZE], ext[SPLIT_EXT_SIZE];
  split_path(upper_path, drive, script_dir, name, ext);
  char letter;
  if (drive[0]) {
    letter = drive[0];
    // The path's drive also becomes the current drive. Drives count from 0 here, but from 1 in the
    // dos_getcwd call below, where 0 means the current drive.
    dos_set_drive(static_cast<uint8_t>(letter - 'A'));
  } else {
    letter = static_cast<char>('A' + dos_get_drive());
  }
  if (!script_dir[0]) {
    char cwd[256] = "";
    // DOS gives the directory without its leading backslash, so one is put in front. If the letter
    // is outside A-Z or the call fails, script_dir stays empty and the name falls in the root
    // directory.
    if (letter >= 'A' && letter <= 'Z' && dos_getcwd(static_cast<uint8_t>(letter - 'A' + 1), cwd) == DOS_OK)
      std::snprintf(script_dir, NAME_SIZE, "\\%s", cwd);
  }
  if (!name[0]) std::strcpy(name, "SETLOAD");
  if (!ext[0]) std::strcpy(ext, "DAT");
  size_t n = std::strlen(script_dir);
  // Joining the name adds a backslash, so one at the end has to go: "\INST\" becomes "\INST" and
  // gives "C:\INST\SETLOAD.DAT", while the root's "\" becomes empty and gives "C:\SETLOAD.DAT".
  if (n > 0 && script_dir[n - 1] == '\\') script_dir[n - 1] = 0;
  std::string full = std::string{letter, ':'} + script_dir + "\\" + name + "." + ext;
  put_path(full_name, NAME_SIZE, full.c_str());
}

// SETLOAD.DAT in the current directory of the current drive.
void default_name() {
  char cwd[256] = "";
  dos_getcwd(0, cwd);
  std::snprintf(cwd_buffer, NAME_SIZE, "%c:\\%s", 'A' + dos_get_drive(), cwd);
  size_t n = std::strlen(cwd_buffer);
  if (n > 0 && cwd_buffer[n - 1] == '\\') cwd_buffer[n - 1] = 0;
  std::snprintf(full_name, NAME_SIZE, "%s\\SETLOAD.DAT", cwd_buffer);
}

// Returns nothing about the disk: open_data simply tries the same name again, so a wrong disk
// brings the request back.
void ask_for_script_disk(char drive) {
  const char* label = script_disk_label();
  wputs(insert_win, "Please remove the disk in drive %c:", drive);
  wputs(insert_win, "and replace it with the disk labeled:");
  wputs(insert_win, "%s", "");
  wputs(insert_win, "%s", label ? label : "");
  wputs(insert_win, "%s", "");
  wputs(insert_win, "Press the [Esc] key to abort");
  wputs(insert_win, "Any other key to continue...");
  disk_request(drive, label, false);
  wait_window(insert_win);
}

void publish_name(run_state* rs) {
  var_rec* v = need_var(rs, "@SCRIPTFILE");
  // A byte_value of 1 marks text_value as a permanent copy, which must be freed before it is
  // replaced. Text without that mark is not freed here.
  if (v->byte_value == 1 && v->text_value) s_free(&v->text_value);
  permanent_copy(&v->text_value, full_name);
  v->byte_value = 1;
}

}  // namespace

char get_in_drive(run_state*, char failed_letter) {
  uint16_t advice = 0;
  const char* problem = dosprob(&advice);
  if (problem) {
    int len = static_cast<int>(std::strlen(problem));
    vputs_at(1, len < 80 ? (80 - len) / 2 : 0, problem, 0xCF);
  }
  bool present[26];
  int count = 0;
  for (int d = 0; d < 26; ++d) {
    present[d] = (drive_table(d)->drive_flags & DRV_EXISTS) != 0;
    if (present[d]) ++count;
  }
  set_cursor(2, 12);
  wputs(console_win, "SETLOAD.EXE could not find the software you are installing.\n");
  set_cursor(4, 24);
  wputs(console_win, "Please select the INPUT disk drive:");
  set_cursor(16, 1);
  wputs(console_win, "\tThe INPUT disk drive is the disk drive (usually a floppy disk drive)\n");
  wputs(console_win, "\tcontaining the first disk of the software you are now installing.\n");
  // This has to come before the list is built: without a drive, the last index n - 1 would be -1.
  if (count == 0) execution_terminated();

  char* items[26] = {};
  char letters[26][2] = {};
  const char* answers[26];
  int n = 0, first = 0;
  for (int d = 0; d < 26; ++d) {
    if (!present[d]) continue;
    s_calloc(&items[n], 80, 1, "get_in_drive");
    std::snprintf(items[n], 80, "Drive %c:", 'A' + d);
    letters[n][0] = static_cast<char>('A' + d);
    answers[n] = letters[n];
    // Preselects the last drive not beyond the failed letter: with A, C and D present, a failed C
    // selects C and a failed B selects A. If every drive lies beyond it, the first one stays
    // selected.
    if (letters[n][0] <= failed_letter) first = n;
    ++n;
  }
  int rows = n - 1 < 7 ? n - 1 : 7;
  int chosen = list_named("INDRIVE", answers, items, 7, 34, 7 + rows, 45, n - 1, first);
  char letter = chosen >= 0 ? letters[chosen][0] : 0;
  for (int i = 0; i < n; ++i) s_free(&items[i]);
  if (chosen < 0) execution_terminated();
  return letter;
}

int open_data(run_state* rs, const char* path) {
  allocate_buffers();
  // A null path keeps the current name, including a drive picked in an earlier call; only the very
  // first call without a path falls back to default_name.
  if (!full_name[0] || (path && std::strcmp(path, full_name) != 0)) {
    if (path)
      name_from_path(path);
    else
      default_name();
  }
  int handle;
  for (;;) {
    handle = open_flags(full_name, OPEN_READ | OPEN_BINARY, 0);
    if (handle >= 0) break;
    clear_viewport();
    char in_letter = static_cast<char>(rs->in_drive_var ? rs->in_drive_var->byte_value : 0);
    // The script was read from the input drive before, so its disk has probably been changed; the
    // name is still right and is tried again unchanged.
    if (script_opened && in_letter == full_name[0]) {
      ask_for_script_disk(in_letter);
      continue;
    }
    char letter = get_in_drive(rs, full_name[0]);
    // On the chosen drive only SETLOAD.DAT in the root is tried; a directory or file name taken
    // from the path is given up here.
    std::snprintf(full_name, NAME_SIZE, "%c:\\SETLOAD.DAT", letter);
    clear_viewport();
  }
  // Only the first open sets the input drive, so opening a script again or switching to another
  // one leaves that variable alone.
  if (!script_opened) {
    if (rs->in_drive_var) rs->in_drive_var->byte_value = static_cast<uint8_t>(full_name[0]);
    script_drive[0] = full_name[0];
    script_drive[1] = 0;
  }
  script_opened = true;
  publish_name(rs);
  return handle;
}
