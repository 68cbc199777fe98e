// Number, environment and program built-ins: @MIN, @MAX, @EVAL, @GETENV,
// @SETENV, @SYSTEM, @SPAWN, @RETURNVALUE, @EXIT, @REBOOT, @FLUSHKEYBOARD and
// @SCRIPTLINE.
#include <cstring>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "script/compile.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

// ---- numbers -----------------------------------------------------------------------

namespace {

void two_longs(run_state* rs, int handle, int32_t* a, int32_t* b) {
  call_args(rs, handle, {{ARG_LONG, a}, {ARG_LONG, b}});
}

}  // namespace

void f_min(run_state* rs, int handle, var_rec* var) {
  int32_t a = 0, b = 0;
  two_longs(rs, handle, &a, &b);
  var->value = a < b ? a : b;
}

void f_max(run_state* rs, int handle, var_rec* var) {
  int32_t a = 0, b = 0;
  two_longs(rs, handle, &a, &b);
  var->value = a > b ? a : b;
}

void f_eval(run_state* rs, int handle, var_rec* var) {
  int32_t v = 0;
  call_args(rs, handle, {{ARG_LONG, &v}});
  var->value = v;
}

// ---- environment -------------------------------------------------------------------

namespace {

std::string upper(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

void f_getenv(run_state* rs, int handle, var_rec* var) {
  char* name = paren_or_quoted_string(rs, handle);
  const char* value = rt_getenv(upper(name).c_str());
  set_result_text(var, value ? value : "");
  release_text(&name);
}

void f_setenv(run_state* rs, int handle, var_rec*) {
  char* name = nullptr;
  char* value = nullptr;
  call_args(rs, handle, {{ARG_STRING, &name}, {ARG_OPTIONAL, nullptr}, {ARG_STRING, &value}});
  // The machine's environment keeps its own copy; an empty value removes the
  // entry, as DOS does for "NAME=".
  rt_putenv(upper(name).c_str(), value ? value : "");
  release_text(&name);
  release_text(&value);
}

// ---- program control ---------------------------------------------------------------

namespace {

// Runs the program with the script closed around it: the script's disk may
// have to leave the drive, and the program may need the file handles.
// Returns the program's exit status, or -1 when it cannot be started (an
// empty program name: none was found; the script is closed and reopened all
// the same, so the script's disk is asked back whatever happened meanwhile).
int32_t run_suspended(run_state* rs, int handle, const char* program, const char* tail) {
  int script = handle;
  close_script(&script);
  uint16_t status = 0;
  uint16_t error = *program ? dos_exec(program, tail, &status) : uint16_t{DOS_E_FILE_NOT_FOUND};
  reopen_script(rs, &script);
  // The reader goes on reading through the caller's handle number; DOS gives
  // the lowest free one again, so a different number means the script is lost.
  if (script != handle) fatal_error("Unable to reopen script file \"SETLOAD.DAT\"");
  return error == DOS_OK ? status : -1;
}

bool has_path_part(const std::string& name) {
  return name.find_first_of(":\\/") != std::string::npos;
}

bool has_extension(const std::string& name) {
  size_t slash = name.find_last_of(":\\/");
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The program a name stands for, searched in the current directory and then
// along PATH, with .COM and .EXE tried for a name without extension; empty
// when none is found.
std::string find_program(const std::string& name) {
  std::vector<std::string> dirs{""};
  if (!has_path_part(name)) {
    const char* path = rt_getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      if (!dir.empty()) {
        if (dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
        dirs.push_back(dir);
      }
      start = end + 1;
    }
  }
  std::vector<std::string> names;
  if (has_extension(name)) {
    names.push_back(name);
  } else {
    names.push_back(name + ".COM");
    names.push_back(name + ".EXE");
  }
  for (const std::string& dir : dirs)
    for (const std::string& n : names)
      if (file_size((dir + n).c_str()) >= 0) return dir + n;
  return std::string();
}

constexpr size_t SPAWN_MAX_WORDS = 119;

}  // namespace

void f_system(run_state* rs, int handle, var_rec* var) {
  int16_t next = peek_next(handle);
  if (next != '"' && next != '(') return;
  char* command = nullptr;
  if (next == '(') {
    expect_literal(handle, "(");
    if (peek_next(handle) != '"') syntax_expected("An operating system string");
    command = get_str(handle, rs);
    expect_literal(handle, ")");
  } else {
    command = get_str(handle, rs);
  }
  // The run time's command-processor call: COMSPEC /C command.
  const char* comspec = rt_getenv("COMSPEC");
  std::string tail = std::string("/C ") + (command ? command : "");
  var->value = run_suspended(rs, handle, comspec && *comspec ? comspec : "COMMAND.COM", tail.c_str());
  release_text(&command);
}

void f_spawn(run_state* rs, int handle, var_rec* var) {
  if (peek_next(handle) != '(') return;
  char* line = nullptr;
  call_args(rs, handle, {{ARG_OPTIONAL, nullptr}, {ARG_STRING, &line}});
  std::vector<std::string> words;
  for (const char* p = line ? line : ""; *p;) {
    while (*p && is_blank_char(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    while (*p && !is_blank_char(static_cast<unsigned char>(*p))) ++p;
    if (p > start) words.emplace_back(start, p);
  }
  release_text(&line);
  if (words.empty()) return;
  // A command line the run time cannot pass on is a program that cannot be
  // started; no word is dropped silently.
  std::string program = words.size() > SPAWN_MAX_WORDS ? std::string() : find_program(words[0]);
  std::string tail;
  for (size_t i = 1; i < words.size(); ++i) {
    if (i > 1) tail += ' ';
    tail += words[i];
  }
  var->value = run_suspended(rs, handle, program.c_str(), tail.c_str());
}

void f_returnvalue(run_state* rs, int handle, var_rec*) {
  int32_t v = 0;
  call_args(rs, handle, {{ARG_LONG, &v}});
  exit_code = static_cast<uint16_t>(v);
}

void f_exit(run_state*, int, var_rec*) { rt_exit(255); }

void f_reboot(run_state* rs, int handle, var_rec*) {
  char* message = nullptr;
  uint16_t warm = 0x1234;
  if (peek_next(handle) == '(')
    call_args(rs, handle,
              {{ARG_OPTIONAL, nullptr}, {ARG_STRING, &message}, {ARG_WORD, &warm}});
  const char* text = message ? message : "SETLOAD will now reboot your machine.";
  if (*text) {
    wputs(error_win, "%s", text);
    wputs(error_win, "%s", "");
    wputs(error_win, "Press ESC to exit to DOS");
    wputs(error_win, "Press any other key to reboot your system");
    wait_window(error_win);
  }
  release_text(&message);
  // The warm-boot flag tells the BIOS to skip its memory test.
  bda_write16(0x72, warm ? 0x1234 : 0);
  bios_reboot();
}

void f_flushkeyboard(run_state*, int handle, var_rec*) {
  skip_empty_parens(handle);
  uint16_t key;
  while (bios_key_peek(&key)) bios_key_wait();
}

void f_scriptline(run_state*, int, var_rec* var) {
  var->value = static_cast<int32_t>(reader_line());
}
