// The script compiler: reads the script token by token and carries out each
// statement at once.
#include "script/compile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/buffers.h"
#include "engine/disk_id.h"
#include "engine/drives.h"
#include "engine/files.h"
#include "engine/handlers.h"
#include "engine/install.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "script/definitions.h"
#include "script/expr.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/open_data.h"
#include "script/project.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "script/verbs.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// Owned copy. compile() and chain() free the old label before storing a new one, and chain() hands
// over its argument string without copying it.
char* disk_label = nullptr;
// A label is defined with this value, so goto_label can later tell which block the label stands
// in; 0 means top level.
int16_t block = 0;
// Tells the statement loop that the @Goto it reads next was pushed back from inside a block, so
// block must keep its value for the label search.
bool goto_pending = false;
bool finish_pending = false;
bool first_compile = true;
bool first_disk = true;
bool banner_shown = false;
bool save_screen_on_suspend = true;
int saved_handle = -1;
run_state* saved_rs = nullptr;
char* temp_string = nullptr;

// The live script handle (updated by close_script, reopen_script and @Chain).
int script_fd = -1;

// What close_script remembers for reopen_script.
struct suspended_rec {
  reader_mark at;
  int cursor_row, cursor_col;
  uint16_t cursor_shape;
  bool screen_saved;
};
// There is one record, so every close_script must be matched by reopen_script before the next
// close, or the first position is lost.
suspended_rec suspended = {};

// Labels live in the variable table under a prefix: label START is the variable LABEL_START. Null
// means the label has not been passed yet.
var_rec* find_label(run_state* rs, const char* name) {
  char key[300];
  std::snprintf(key, sizeof key, "LABEL_%s", name);
  return find_var(rs, key);
}

// Jumps to the label: known labels at once, others by a forward search that
// defines the labels it passes. In the closing block the search must not
// leave the block.
void goto_label(run_state* rs, const char* name, bool in_finish) {
  char wanted[256];
  size_t n = 0;
  for (; name[n] && n + 1 < sizeof wanted; ++n) wanted[n] = upper(name[n]);
  wanted[n] = 0;
  var_rec* label = find_label(rs, wanted);
  while (!label) {
    // The search starts at the reader's position, so block must already hold the block that the
    // @Goto stands in. A @Goto inside @Display first passes @EndDisplay, which sets block to 0; a
    // later @GetGroups sets it again, and a label found there is recorded as belonging to
    // @GetGroups.
    int16_t t = skim_token(script_fd);
    if (t == TK_EOF) fatal_error("@Goto() label \"%s\" not found", wanted);
    if (t == TK_LABELDEF) {
      define_label(script_fd, rs, block);
      label = find_label(rs, wanted);
      continue;
    }
    // Block pairing is not tracked here: block stays TK_FINISH, so labels found by this search are
    // recorded as local to the closing block.
    if (in_finish) {
      if (t == TK_ENDFINISH) fatal_error("No destination for local @Goto inside @Finish block");
      continue;
    }
    if (is_block_opening(t)) {
      block = t;
    } else if (int16_t open = block_opening_of(t)) {
      // A closing keyword that does not match the block being left means the script's nesting is
      // broken.
      if (open != block) syntax_unexpected("%s", token_text);
      block = 0;
    }
  }
  // Also catches a label that was defined before @Finish and was therefore found without a search.
  if (in_finish && label->byte_value != TK_FINISH)
    fatal_error("Cannot use @Goto to exit the @Finish block");
  // Seek first, then reset the reader: its state still belongs to the place of the @Goto. Line
  // number and budget are set after the reset, from what was recorded with the label.
  s_seek(script_fd, label->value, DOS_SEEK_SET, "The SETLOAD script");
  reader_reset();
  set_reader_line(label->label_line);
  set_reader_budget(label->label_budget);
  // For a label inside a block, the block's opening keyword is pushed back. The statement loop
  // reads it, sets block and calls that block's parser, which continues at the label as if it had
  // just been entered. In @Finish the running loop simply reads on.
  if (label->byte_value && !in_finish) unget_token(label->byte_value);
}

void goto_statement(run_state* rs, bool in_finish) {
  char* name = goto_target(script_fd);
  goto_label(rs, name, in_finish);
  s_free(&name);
}

void chain(run_state* rs) {
  char* label = nullptr;
  char* path = nullptr;
  char* start = nullptr;
  call_args(rs, script_fd,
            {{ARG_STRING, &label}, {ARG_OPTIONAL, nullptr}, {ARG_STRING, &path}, {ARG_STRING, &start}});
  s_close(script_fd, "SETLOAD.DAT");
  script_fd = -1;

  // The disk is asked for unless the path names a drive that makes this needless: one that is not
  // removable, or, when REQUIRES_HARDDISK is nonzero, one other than the input drive. A path
  // without a drive letter keeps the question.
  bool ask = true;
  if (path && is_alpha_char(path[0]) && path[1] == ':') {
    char letter = upper(path[0]);
    const drive_rec* d = drive_table(letter - 'A');
    char in_letter = upper(rs->in_drive_var ? rs->in_drive_var->byte_value : 0);
    if (d->removable == 0 || (need_var(rs, "REQUIRES_HARDDISK")->value != 0 && letter != in_letter))
      ask = false;
  }
  if (ask) new_in_disk_label(rs, label);

  script_fd = open_data(rs, path);
  // label now belongs to disk_label, which is why it is missing from the releases at the end.
  if (disk_label) s_free(&disk_label);
  disk_label = label;
  reader_reset();
  // The new script is read from its first line.
  set_reader_line(1);
  // Recorded labels hold offsets into the old script, so they must go before goto_label looks up
  // the start label in the new one.
  drop_labels(rs);
  // The new script starts at top level: a label found before any block
  // belongs to none, as after @Goto.
  block = 0;
  if (start) goto_label(rs, start, false);
  if (path) s_free(&path);
  if (start) s_free(&start);
}

void end_of_script_checks(run_state* rs) {
  var_rec* out = rs->out_drive_var;
  if (!out->byte_value) fatal_error("The output drive letter was not specified");
  char letter = upper(out->byte_value);
  if (letter < 'A' || letter > 'Z') fatal_error("Invalid output drive letter");
  // Falls back to the nearest lower drive that exists: with F given and E and F absent, D is taken
  // if present. Running past A is an error.
  while (!(drive_table(letter - 'A')->drive_flags & DRV_EXISTS)) {
    if (letter == 'A') fatal_error("Invalid output drive letter");
    --letter;
  }
  out->byte_value = static_cast<uint8_t>(letter);
  char in_letter = upper(rs->in_drive_var->byte_value);
  // Compared after the fallback, since the letter may have changed. A drive that is not removable
  // may be both input and output.
  if (in_letter == letter && drive_table(letter - 'A')->removable == 1)
    fatal_error("The output drive cannot be the same as the input drive");
  // After @Finish the script is already closed and script_fd is -1.
  if (script_fd != -1) {
    s_close(script_fd, "SETLOAD.DAT");
    script_fd = -1;
  }
}

// Each pass reads one opening token and lets its handler consume the rest of the statement or
// block. A handler that meets @Goto pushes it back and returns, so the jump itself is made here.
int16_t statement_loop(run_state* rs, bool until_disk) {
  for (;;) {
    int16_t tok = token(script_fd, rs);
    if (tok == TK_EOF) return TK_EOF;
    if (tok == TK_GOTO) {
      if (!goto_pending) block = 0;
    } else {
      block = static_cast<int16_t>(tok & 0xFF);
    }
    goto_pending = false;
    // Clears the window position left by the previous statement, so that it does not affect where
    // the next menu is placed.
    local_window.row = 0;
    local_window.col = 0;

    switch (tok) {
      case TK_DEFINEDISK:
        // Leaves before any disk handling: the caller takes over with the reader just behind the
        // keyword and the script still open.
        if (until_disk) return TK_DEFINEDISK;
        if (need_var(rs, "@IMMEDIATE")->value != 0 && !banner_shown) {
          show_install_banner(rs);
          banner_shown = true;
        }
        if (first_disk && !rs->out_drive_var->byte_value)
          fatal_error("The output drive letter was not specified");
        get_disk(script_fd, rs);
        first_disk = false;
        break;
      case TK_DEFINEPROJECT: get_project(script_fd, rs); break;
      case TK_GETGROUPS: get_groups(script_fd, rs); break;
      case TK_GETOUTDRIVE: get_out_drive(script_fd, rs); break;
      case TK_GETSUBDIR: get_subdir(script_fd, rs); break;
      case TK_GETOPTION: get_options(script_fd, rs); break;
      case TK_SETAUTOEXEC: get_autoexec(script_fd, rs); break;
      case TK_SETCONFIG: get_config(script_fd, rs); break;
      case TK_DISPLAY:
        get_display(script_fd, rs);
        clear_viewport();
        break;
      case TK_DEFINEVARS: get_vars(script_fd, rs); break;
      case TK_GETSTRING: get_string(script_fd, rs); break;
      case TK_GETINTEGER: get_integer(script_fd, rs); break;
      case TK_SIMULATE: get_simulate(script_fd, rs); break;
      case TK_CHAIN: chain(rs); break;
      case TK_GOTO: goto_statement(rs, false); break;
      case TK_FINISH:
        // The closing block is not run here. Its position is remembered for run_finish, and the
        // flag is cleared before close_script so that no screen is pushed. TK_EOF makes the
        // callers do their end-of-script checks as at a real end.
        finish_pending = true;
        save_screen_on_suspend = false;
        close_script(&script_fd);
        return TK_EOF;
      default:
        // No block opens here, so the provisional value is withdrawn. The handlers are tried in
        // turn; each returns false for a token that is not its own.
        block = 0;
        if (assign_var(script_fd, rs, tok)) break;
        if (execute_verb(script_fd, rs, tok, false)) break;
        if (if_statement(script_fd, rs, tok)) break;
        syntax_unexpected("%s", token_text);
    }
  }
}

// Starts the program, searched along PATH when it names no directory.
uint16_t exec_with_path(const char* program, const char* args, uint16_t* status) {
  // The name is tried as given first. A backslash or colon in it rules out the PATH search.
  uint16_t rc = dos_exec(program, args, status);
  if (rc == DOS_OK || strchr(program, '\\') || strchr(program, ':')) return rc;
  const char* path = rt_getenv("PATH");
  while (path && *path) {
    const char* end = strchr(path, ';');
    size_t len = end ? static_cast<size_t>(end - path) : strlen(path);
    // Empty PATH entries are skipped. C:\DOS with program EDIT.COM gives C:\DOS\EDIT.COM; a failed
    // start moves on to the next entry, and the last error code is returned.
    if (len > 0) {
      std::string full(path, len);
      if (full.back() != '\\') full += '\\';
      full += program;
      rc = dos_exec(full.c_str(), args, status);
      if (rc == DOS_OK) return rc;
    }
    path = end ? end + 1 : nullptr;
  }
  return rc;
}

void execute_statement(run_state* rs) {
  char* program = nullptr;
  char* args = nullptr;
  execute_arguments(script_fd, rs, &program, &args);
  // "FORMAT A: /S" becomes program FORMAT with arguments "A: /S"; without a blank the arguments
  // are an empty string.
  if (!args) {
    // One string: the program up to the first blank, its arguments after it.
    char* blank = strchr(program, ' ');
    permanent_copy(&args, blank ? blank + 1 : "");
    if (blank) *blank = 0;
  }
  // The script is closed and the handlers are taken out before the other program starts. If it
  // cannot be started, both are put back below and the script continues after @Execute.
  close_script(&script_fd);
  restore_handlers();
  uint16_t status = 0;
  // The program replaces the installer: once it has run, this run is over.
  if (exec_with_path(program, args, &status) == DOS_OK) rt_exit(status);
  uint16_t advice = 0;
  const char* problem = dosprob(&advice);
  if (problem) con_puts(problem);
  con_puts("Unable to execute @Execute command");
  get_key();
  install_handlers();
  s_free(&program);
  s_free(&args);
  reopen_script(rs, &script_fd);
}

}  // namespace

void compile(int script, run_state* rs) {
  script_fd = script;
  if (!temp_string) s_calloc(&temp_string, 500, 1, "compile: temp str");
  char label[DISK_ID_LINE_SIZE];
  char in_letter = static_cast<char>(rs->in_drive_var ? rs->in_drive_var->byte_value : 0);
  // The label is replaced just when the input drive is known and its disk identification could be
  // read; otherwise the old one stays.
  if (in_letter && read_disk_id(in_letter, nullptr, nullptr, label) == 1) {
    if (disk_label) s_free(&disk_label);
    permanent_copy(&disk_label, label);
  }
  // Each compile starts with empty output disk lists on all 26 drives; compile_until_disk leaves
  // them alone.
  for (int d = 0; d < 26; ++d) {
    drive_table(d)->out_disks = nullptr;
    drive_table(d)->cur_out_disk = nullptr;
  }
  // Reads one token ahead so that the first script can be required to open with @DefineProject.
  // The token is then pushed back for the statement loop to dispatch.
  int16_t first = token(script_fd, rs);
  if (first_compile) {
    saved_handle = script;
    saved_rs = rs;
    if (first != TK_DEFINEPROJECT) syntax_expected("@DEFINEPROJECT");
    first_compile = false;
  }
  unget_token(first);
  first_disk = true;
  statement_loop(rs, false);
  end_of_script_checks(rs);
}

int16_t compile_until_disk(int script, run_state* rs) {
  script_fd = script;
  int16_t r = statement_loop(rs, true);
  // With TK_DEFINEDISK the script stays open and unchecked, as more of it is still to be read.
  if (r == TK_EOF) end_of_script_checks(rs);
  return r;
}

// Falls back to the handle of the first compile while no script is open through script_fd.
int compile_script_handle() { return script_fd != -1 ? script_fd : saved_handle; }
run_state* compile_run_state() { return saved_rs; }

namespace {

void next_disk(run_state* rs, int* in_handle) { get_next_disk(compile_script_handle(), rs, in_handle); }

constexpr install_script_ops install_ops = {next_disk};

}  // namespace

const install_script_ops* script_install_ops() { return &install_ops; }

uint32_t settled_tell(int handle) {
  int16_t c;
  do {
    c = readch(handle, 1);
  } while (c != READ_EOF && is_blank_char(c));
  if (c != READ_EOF) unreadch(c);
  return reader_tell(handle);
}

void close_script(int* handle) {
  // The exact reader state, pushed-back characters included: the blanks
  // after a function's result in a display text are text too.
  reader_save(*handle, &suspended.at);
  // Recorded with the position because the setting can change before the reopening, and
  // reopen_script must pop exactly what was pushed.
  suspended.screen_saved = save_screen_on_suspend;
  if (save_screen_on_suspend) {
    if (scr_push(0, 0, 24, 79) == 0) fatal_error("%s", scr_error ? scr_error : "");
    get_cursor(&suspended.cursor_row, &suspended.cursor_col);
    suspended.cursor_shape = get_cursor_shape();
  }
  s_close(*handle, "SETLOAD.DAT");
  *handle = -1;
  // handle may point to a caller's own copy, so the live handle is cleared as well.
  script_fd = -1;
}

void reopen_script(run_state* rs, int* handle) {
  *handle = open_data(rs, nullptr);
  script_fd = *handle;
  uint32_t pos = 0;
  if (dos_seek(static_cast<uint16_t>(*handle), static_cast<int32_t>(suspended.at.offset), DOS_SEEK_SET,
               &pos) != DOS_OK)
    fatal_error("Unable to reopen script file \"SETLOAD.DAT\"");
  // Restored after the seek, so the reader's pushed-back characters fit the file position again.
  reader_restore(&suspended.at);
  if (suspended.screen_saved) {
    scr_pop();
    set_cursor_shape(suspended.cursor_shape);
    set_cursor(suspended.cursor_row, suspended.cursor_col);
    // Cleared so that a later reopening does not pop a screen that is no longer on the stack.
    suspended.screen_saved = false;
  }
}

bool if_statement(int handle, run_state* rs, int16_t tok) {
  switch (tok) {
    case TK_IF:
      parse_if(handle, rs);
      return true;
    // Reached by running into it, these mark the end of the branch just carried out, so the
    // remaining branches are skipped.
    case TK_ELSEIF:
    case TK_ELSE:
      skip_if(handle, rs);
      return true;
    case TK_ENDIF:
      return true;
    default:
      return false;
  }
}

uint16_t declared_type(int16_t tok) {
  // @QString and @Byte share their numbers with a quoted string and a
  // one-letter word; only the keywords declare.
  bool keyword = token_text[0] == '@';
  switch (tok) {
    case TK_INTEGER: return VT_INTEGER;
    case TK_QSTRING: return keyword ? VT_STRING : 0;
    case TK_DIR: return VT_DIR;
    case TK_DRIVE: return VT_DRIVE;
    case TK_BYTE: return keyword ? VT_BYTE : 0;
    default: return 0;
  }
}

void get_vars(int handle, run_state* rs) {
  for (;;) {
    int16_t t = token(handle, rs);
    if (t == TK_ENDVARS) return;
    if (t == TK_EOF) syntax_unexpected("End of file");
    if (t == TK_GOTO) {
      // The @Goto is left for the statement loop, and the flag keeps block at this block, whose
      // closing keyword the label search may pass.
      unget_token(t);
      set_goto_pending();
      return;
    }
    if (var_declaration(handle, rs, t)) continue;
    if (if_statement(handle, rs, t)) continue;
    syntax_unexpected("%s", token_text);
  }
}

bool var_declaration(int handle, run_state* rs, int16_t t) {
  uint16_t type = declared_type(t);
  if (type == 0) return false;
  char* name = get_word(handle);
  if (!name || !name[0]) syntax_expected("variable identifier");
  // Upper case comes before the lookup, so "count" and "COUNT" are the same name and the second
  // declaration is an error.
  for (char* p = name; *p; ++p) *p = upper(*p);
  if (find_var(rs, name)) fatal_error("Creating duplicate variable with the name %s", name);
  insert_var(rs, name, type, 0);
  // assign_var gets token 0 and takes the name from token_text, as if the script had just read it.
  // In @Integer COUNT = 5 the variable is inserted with 0 and then set to 5. The result is ignored
  // because the assignment may be absent.
  std::snprintf(token_text, sizeof token_text, "%s", name);
  s_free(&name);
  assign_var(handle, rs, 0);
  return true;
}

void get_simulate(int handle, run_state* rs) {
  var_rec* simulate = need_var(rs, "SIMULATE");
  // Stays 1 while the block's assignments are carried out. Both @EndSimulate and @Goto leave
  // through the break, so the reset after the loop is reached either way.
  simulate->value = 1;
  for (;;) {
    int16_t t = token(handle, rs);
    if (t == TK_ENDSIMULATE) break;
    if (t == TK_EOF) syntax_unexpected("End of file");
    if (t == TK_GOTO) {
      unget_token(t);
      set_goto_pending();
      break;
    }
    if (assign_var(handle, rs, t)) continue;
    if (if_statement(handle, rs, t)) continue;
    syntax_unexpected("%s", token_text);
  }
  simulate->value = 0;
}

void get_display(int handle, run_state* rs) {
  for (;;) {
    int16_t c = readch(handle, 1);
    if (c == READ_EOF) syntax_unexpected("end of file");
    if (c != '@') {
      con_putc(c);
      continue;
    }
    // The '@' goes back so that token reads the keyword whole. For "Hello @EndDisplay" six
    // characters are printed, blank included, before the keyword ends the block.
    unreadch(c);
    int16_t t = token(handle, rs);
    if (t == TK_ENDDISPLAY) return;
    if (t == TK_GOTO) {
      unget_token(t);
      set_goto_pending();
      return;
    }
    if (t == TK_EOF) syntax_unexpected("end of file");
    if (execute_verb(handle, rs, t, true)) continue;
    if (if_statement(handle, rs, t)) continue;
    syntax_unexpected("%s", token_text);
  }
}

int run_finish(run_state* rs) {
  if (!finish_pending) return 0;
  screen_restore();
  release_buffers();
  // The closing block works on a copy of the run record, so changes to its fields do not reach the
  // caller's record.
  run_state local = *rs;
  reopen_script(&local, &script_fd);
  // goto_label accepts a target here just when the label was recorded with TK_FINISH, so this must
  // be set before any label is read.
  block = TK_FINISH;
  for (;;) {
    int16_t c = readch(script_fd, 1);
    if (c == READ_EOF) syntax_unexpected("end of file");
    if (c != '@') {
      con_putc(c);
      continue;
    }
    unreadch(c);
    int16_t t = token(script_fd, &local);
    switch (t) {
      case TK_ENDFINISH:
        clear_viewport();
        s_close(script_fd, "SETLOAD.DAT");
        script_fd = -1;
        return 0;
      case TK_PAUSE: {
        con_puts("\nPress any key to continue ...");
        if (!ask_continue()) execution_terminated();
        con_puts("\n");
        break;
      }
      case TK_GOTO: goto_statement(&local, true); break;
      case TK_EXECUTE: execute_statement(&local); break;
      case TK_EOF: syntax_unexpected("end of file");
      default:
        if (execute_verb(script_fd, &local, t, true)) break;
        if (if_statement(script_fd, &local, t)) break;
        syntax_unexpected("%s", token_text);
    }
  }
}

namespace {

// The blocks of the script: each opening keyword and its closing one.
struct block_pair {
  int16_t opening;
  int16_t closing;
};

// goto_label relies on this table to follow blocks while searching. A new block keyword needs its
// pair here, or labels inside that block would be recorded under the wrong one.
constexpr block_pair BLOCK_PAIRS[] = {
    {TK_DEFINEDISK, TK_ENDDISK},     {TK_GETGROUPS, TK_ENDGROUPS},   {TK_GETOUTDRIVE, TK_ENDOUTDRIVE},
    {TK_DEFINEPROJECT, TK_ENDPROJECT}, {TK_GETSUBDIR, TK_ENDSUBDIR}, {TK_FINISH, TK_ENDFINISH},
    {TK_GETOPTION, TK_ENDOPTION},    {TK_SETAUTOEXEC, TK_ENDAUTOEXEC}, {TK_SETCONFIG, TK_ENDCONFIG},
    {TK_DISPLAY, TK_ENDDISPLAY},     {TK_DEFINEVARS, TK_ENDVARS},    {TK_GETSTRING, TK_ENDSTRING},
    {TK_GETINTEGER, TK_ENDINTEGER},  {TK_SIMULATE, TK_ENDSIMULATE},
};

}  // namespace

int16_t block_opening_of(int16_t closing) {
  for (const block_pair& p : BLOCK_PAIRS)
    if (p.closing == closing) return p.opening;
  return 0;
}

bool is_block_opening(int16_t tok) {
  for (const block_pair& p : BLOCK_PAIRS)
    if (p.opening == tok) return true;
  return false;
}

int16_t current_block() { return block; }
void set_goto_pending() { goto_pending = true; }

const char* script_disk_label() { return disk_label; }

void set_script_disk_label_once(const char* label) {
  // The first label known wins: one already set by compile or chain is kept.
  if (!disk_label && label) permanent_copy(&disk_label, label);
}

char* compile_temp_string() {
  // Allocated on first use and then kept. All callers share the same 500 bytes, so a text stays
  // valid only until the next user writes.
  if (!temp_string) s_calloc(&temp_string, 500, 1, "compile: temp str");
  return temp_string;
}

void execute_arguments(int handle, run_state* rs, char** program, char** args) {
  // The first character decides the form. In parentheses the second string may be missing, leaving
  // *args as the caller set it, which is why execute_statement starts with null; without them both
  // quoted strings and the comma are required.
  if (peek_next(handle) == '(') {
    call_args(rs, handle, {{ARG_STRING, program}, {ARG_OPTIONAL, nullptr}, {ARG_STRING, args}});
  } else {
    if (peek_next(handle) != '"') syntax_expected("an operating system command string");
    *program = get_str(handle, rs);
    expect_literal(handle, ",");
    if (peek_next(handle) != '"') syntax_expected("an operating system command string");
    *args = get_str(handle, rs);
  }
  if (!*program) syntax_expected("an operating system command string");
}

char* goto_target(int handle) {
  char* name = get_word(handle);
  if (!name || !name[0]) syntax_expected("a label name after @Goto");
  return name;
}
