// The CONFIG.SYS editor.
#include "sysfiles/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/paths.h"
#include "script/builtins.h"
#include "script/directives.h"
#include "script/reader.h"
#include "script/token.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "sysfiles/bootdisk.h"
#include "ui/screen.h"

namespace {

// State of one pass over the file. The has_ flags mean that a line for the setting was met, even
// one that was already large enough and passed unchanged, so that add_missing does not put a
// second one at the end.
struct edit_rec {
  config_directives* d;
  char target;
  bool changed;
  bool has_files, has_buffers, has_lastdrive;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// At the end of the text compare() sees an empty rest and reports no match, so at may equal the
// size but not exceed it. Lines of blanks and short lines need no check before the call.
bool starts_with(const std::string& s, size_t at, const char* word) {
  return s.compare(at, std::strlen(word), word) == 0;
}

// The text from at past any '=', ';', blanks and tabs.
size_t skip_separators(const std::string& s, size_t at) {
  while (at < s.size() && (is_blank(s[at]) || s[at] == '=' || s[at] == ';')) ++at;
  return at;
}

// Name and extension of a driver path, up to the first blank.
void driver_name(const std::string& text, char* name, char* ext) {
  std::string path = text.substr(0, text.find_first_of(" \t\n"));
  // Drive and directory are dropped, so a driver is recognised wherever the old line loads it
  // from: C:\OLD\X.SYS and D:\NEW\X.SYS count as the same.
  split_path(path.c_str(), nullptr, nullptr, name, ext);
}

// The line loads a driver that a device entry adds again.
bool retired_device(const edit_rec& e, const std::string& upper, size_t cmd) {
  char name[SPLIT_NAME_SIZE], ext[SPLIT_EXT_SIZE];
  driver_name(upper.substr(skip_separators(upper, cmd + 6)), name, ext);
  for (int i = 0; e.d->devices[i]; ++i) {
    char want_name[SPLIT_NAME_SIZE], want_ext[SPLIT_EXT_SIZE];
    driver_name(e.d->devices[i], want_name, want_ext);
    if (same_ignoring_case(name, want_name) && same_ignoring_case(ext, want_ext)) return true;
  }
  return false;
}

// A FILES or BUFFERS line: raised to the wanted number when below it.
void number_line(edit_rec& e, const std::string& line, const std::string& upper, size_t after,
                 const char* keyword, uint16_t wanted) {
  // after is the position just behind the keyword. The wanted number is above zero, as edit_line
  // tests it first, so a line without digits is rewritten too.
  size_t p = skip_separators(upper, after);
  bool found = p < upper.size() && is_digit_char(upper[p]);
  unsigned long old = 0;
  while (p < upper.size() && is_digit_char(upper[p])) {
    // Digits stop counting once the value reaches 100000, which keeps it at 999999 or less. That
    // cannot overflow and still compares above any 16-bit wanted number.
    if (old < 100000) old = old * 10 + static_cast<unsigned long>(upper[p] - '0');
    ++p;
  }
  if (found && old >= wanted) {
    write_sys_line(e.target, line);
    return;
  }
  e.changed = true;
  report_change(e.d->mode, e.d->flags, "The %s= size %s increased from %u to %u\n", keyword,
                change_verb(), static_cast<unsigned>(old), static_cast<unsigned>(wanted));
  char text[40];
  std::snprintf(text, sizeof text, "%s=%d", keyword, wanted);
  write_sys_line(e.target, text);
}

// Letters are compared by character code: with G wanted, LASTDRIVE=E becomes LASTDRIVE=G and
// LASTDRIVE=M stays. A line with no letter gives a zero, which is below every letter, and is
// rewritten.
void lastdrive_line(edit_rec& e, const std::string& line, const std::string& upper, size_t cmd) {
  size_t p = cmd + 9;
  while (p < upper.size() && (upper[p] == '=' || is_blank(upper[p]))) ++p;
  char old = p < upper.size() ? upper[p] : '\0';
  if (old >= static_cast<char>(e.d->lastdrive)) {
    write_sys_line(e.target, line);
    return;
  }
  e.changed = true;
  report_change(e.d->mode, e.d->flags, "The LASTDRIVE= letter %s increased from %c to %c\n",
                change_verb(), old ? old : ' ', e.d->lastdrive);
  char text[20];
  std::snprintf(text, sizeof text, "LASTDRIVE=%c", e.d->lastdrive);
  write_sys_line(e.target, text);
}

// Sends one input line to its handler or copies it. A keyword is looked at just when its directive
// is set, so settings nobody asked about reach the copy at the end as they are.
void edit_line(edit_rec& e, const std::string& line) {
  // Upper-casing keeps the length, so cmd fits both strings: matching uses the upper text, while
  // the unchanged line is what gets written.
  std::string upper = upper_text(line);
  size_t cmd = 0;
  while (cmd < line.size() && is_blank(line[cmd])) ++cmd;
  const config_directives* d = e.d;
  if (d->devices[0] && starts_with(upper, cmd, "DEVICE")) {
    if (!retired_device(e, upper, cmd)) {
      write_sys_line(e.target, line);
      return;
    }
    // REM in CONFIG.SYS exists from DOS 4 on; before, the line is dropped.
    e.changed = true;
    if (dos_major() >= 4) write_sys_line(e.target, "REM " + line);
    return;
  }
  if (d->lastdrive && starts_with(upper, cmd, "LASTDRIVE")) {
    e.has_lastdrive = true;
    lastdrive_line(e, line, upper, cmd);
    return;
  }
  if (d->buffers && starts_with(upper, cmd, "BUFFERS")) {
    e.has_buffers = true;
    number_line(e, line, upper, cmd + 7, "BUFFERS", d->buffers);
    return;
  }
  if (d->files && starts_with(upper, cmd, "FILES")) {
    e.has_files = true;
    number_line(e, line, upper, cmd + 5, "FILES", d->files);
    return;
  }
  write_sys_line(e.target, line);
}

void add_line(edit_rec& e, const char* text) {
  e.changed = true;
  report_change(e.d->mode, e.d->flags, "The line \"%s\" %s added.\n", text, change_verb());
  write_sys_line(e.target, text);
}

// Runs after the last input line, when the has_ flags are final. Driver lines are added without
// such a flag, because edit_line has already retired the old lines naming the same drivers.
void add_missing(edit_rec& e) {
  config_directives* d = e.d;
  for (int i = 0; d->devices[i]; ++i) {
    if (d->devices[i][0]) add_line(e, (std::string("DEVICE=") + d->devices[i]).c_str());
  }
  // The list is freed here and no earlier, since retired_device reads it for each DEVICE line.
  for (int i = 0; d->devices[i]; ++i) s_free(&d->devices[i]);
  char text[40];
  if (!e.has_files && d->files) {
    std::snprintf(text, sizeof text, "FILES=%d", d->files);
    add_line(e, text);
  }
  if (!e.has_lastdrive && d->lastdrive) {
    std::snprintf(text, sizeof text, "LASTDRIVE=%c", d->lastdrive);
    add_line(e, text);
  }
  if (!e.has_buffers && d->buffers) {
    std::snprintf(text, sizeof text, "BUFFERS=%d", d->buffers);
    add_line(e, text);
  }
}

}  // namespace

void edit_config(run_state* rs) {
  config_directives* d = rs->config_list;
  if (!d || (!d->devices[0] && !d->lastdrive && !d->files && !d->buffers)) return;
  edit_rec e{};
  e.d = d;
  char boot = boot_letter(rs);
  // The mode goes in by address and may come back changed, for example to a screen listing when no
  // backup can be made. The later messages read it from d->mode.
  open_sysfile(rs, &d->mode, boot, "CONFIG.SYS", "CONFIG.BAK", "CONFIG.NEW");
  // Asked after open_sysfile, which may have moved the output to the installation directory and so
  // to another drive.
  e.target = target_letter(rs, boot);
  reader_reset();
  std::string line;
  while (next_edit_line(e.target, &line)) edit_line(e, line);
  add_missing(e);
  // The result replaces the editor's own flag: a file whose bytes differ merely because lines were
  // normalised is reported as changed too.
  e.changed = close_sysfiles("CONFIG", e.changed);
  report_sysfile(rs, e.changed, d->mode, e.target, "CONFIG.SYS", "CONFIG.NEW", "CONFIG.BAK");
}
