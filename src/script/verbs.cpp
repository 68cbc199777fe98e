// Verbs: file and directory operations, @Abort, label definitions, and the
// screen items of text blocks.
#include "script/verbs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/drives.h"
#include "engine/files.h"
#include "engine/paths.h"
#include "platform/dos.h"
#include "script/compile.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {


// Copies an argument into a path buffer in upper case (one too long ends
// the run: a cut path would name another file).
void take_path(char* dst, const char* src) {
  put_path(dst, VERB_PATH, src ? src : "");
  // Later steps count on capitals: same_file compares with strcmp, apply_attributes tests only
  // 'A', 'H', 'R' and 'S', and verb_mkdir subtracts 'A' from the drive letter.
  to_upper(dst);
}

void trim_final_backslash(char* p) {
  size_t n = strlen(p);
  // "\GAMES\" becomes "\GAMES", while a lone "\" is kept because the root would otherwise turn
  // into an empty path.
  if (n > 1 && p[n - 1] == '\\') p[n - 1] = 0;
}

void free_args(char** a, char** b = nullptr) {
  if (a && *a) s_free(a);
  if (b && *b) s_free(b);
}

// The files matching a pattern, collected before any is changed so that the
// verb's own changes do not feed the search.
std::vector<std::string> matches_of(const char* pattern) {
  std::vector<std::string> out;
  // buf carries the pattern into the search and each match out of it, so the caller's pattern is
  // copied first and stays unchanged.
  char buf[256];
  copy_limited(buf, pattern, sizeof buf);
  dos_find search{};
  while (wildcard_search(buf, &search) == 0) out.emplace_back(buf);
  return out;
}

// "X:\DIR" of the current drive.
bool current_directory(char* out, size_t size) {
  char cwd[256] = "";
  if (dos_getcwd(0, cwd) != DOS_OK) return false;
  // dos_getcwd gives the directory without drive or leading backslash, and drives count from 0:
  // drive 2 with "GAMES" makes "C:\GAMES", and the root makes "C:\".
  std::snprintf(out, size, "%c:\\%s", 'A' + dos_get_drive(), cwd);
  return true;
}

void make_absolute(char* path) {
  char base[260];
  if (!current_directory(base, sizeof base)) base[0] = 0;
  make_rel_abs(path, VERB_PATH, base);
}

// Compares names, not file contents. Both are brought to upper case and absolute form in local
// buffers, so a relative and a full spelling of one path can match and the arguments stay as they
// were.
bool same_file(const char* a, const char* b) {
  char x[VERB_PATH], y[VERB_PATH];
  take_path(x, a);
  take_path(y, b);
  make_absolute(x);
  make_absolute(y);
  return strcmp(x, y) == 0;
}

// A single string argument in parentheses or as a quoted string.
char* string_argument(run_state* rs, int handle) {
  // Stays null when neither form follows; verb_statement reports that. A string returned here is
  // the caller's to release.
  char* s = nullptr;
  int16_t c = peek_next(handle);
  if (c == '(')
    call_args(rs, handle, {{ARG_STRING, &s}});
  else if (c == '"')
    s = get_str(handle, rs);
  return s;
}

void verb_chdir(verb_call* c) {
  trim_final_backslash(c->path);
  dos_chdir(c->path);
}

// The spec is a run of letter and sign pairs: "R+H-" sets read-only and clears hidden, leaving the
// other bits alone. Characters that are no attribute letter are stepped over one at a time, and
// any sign other than '+' clears the bit.
uint8_t apply_attributes(uint8_t attr, const char* spec) {
  for (size_t i = 0; spec[i];) {
    uint8_t bit = 0;
    switch (spec[i]) {
      case 'A': bit = DOS_A_ARCH; break;
      case 'H': bit = DOS_A_HIDDEN; break;
      case 'R': bit = DOS_A_RDONLY; break;
      case 'S': bit = DOS_A_SYSTEM; break;
      default: break;
    }
    if (!bit) {
      ++i;
      continue;
    }
    char sign = spec[i + 1];
    if (sign == '+')
      attr |= bit;
    else
      attr &= static_cast<uint8_t>(~bit);
    // A letter at the very end has no sign; stepping on by 2 would pass the terminator.
    if (!sign) break;
    i += 2;
  }
  return attr;
}

void verb_chmod(const verb_call* c) {
  const char* path = c->path;
  const char* attrs = c->second;
  for (const std::string& m : matches_of(path)) {
    uint8_t attr = 0;
    if (dos_get_attr(m.c_str(), &attr) != DOS_OK) continue;
    uint8_t changed = apply_attributes(attr, attrs);
    // The directory bit describes the kind of entry and cannot be set through this call, so it is
    // masked out.
    dos_set_attr(m.c_str(), static_cast<uint8_t>(changed & ~DOS_A_DIR));
  }
}

void verb_copy(verb_call* c) {
  const char* source = c->path;
  char* dest = c->second;
  // Trailing blanks would hide a final backslash or colon from the directory tests below.
  for (size_t n = strlen(dest); n > 0 && (dest[n - 1] == ' ' || dest[n - 1] == '\t'); --n)
    dest[n - 1] = 0;

  // A pattern in the destination's last part, or an existing directory, makes
  // the destination a directory.
  const char* last = dest;
  // Leaves last at the final path part: for "C:\BAK\*.OLD" that is "*.OLD", the only part where
  // wildcards are looked for.
  for (const char* p = dest; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  bool pattern = has_wildcard(last);
  char dir[VERB_PATH] = "";
  size_t dn = strlen(dest);
  // Three things make a directory: one that exists, a name ending in a backslash, and a bare drive
  // such as "D:".
  bool is_dir = !pattern && (is_directory(dest) || (dn > 0 && dest[dn - 1] == '\\') ||
                             (dn == 2 && dest[1] == ':'));
  if (pattern) {
    copy_limited(dir, dest, static_cast<size_t>(last - dest) + 1);
  } else if (is_dir) {
    copy_limited(dir, dest, sizeof dir);
  }
  size_t len = strlen(dir);
  // No backslash is added after a colon: "D:" with "A.TXT" must stay "D:A.TXT", which means the
  // current directory of D rather than its root.
  if ((pattern || is_dir) && len > 0 && dir[len - 1] != '\\' && dir[len - 1] != ':' &&
      len + 1 < sizeof dir) {
    dir[len] = '\\';
    dir[len + 1] = 0;
  }

  for (const std::string& m : matches_of(source)) {
    char target[VERB_PATH];
    if (pattern) {
      put_path(target, sizeof target, m.c_str());
      // target goes in holding the matched file's name, which expand_wild uses to fill the
      // wildcards of dest, and comes out as the name to write.
      expand_wild(dest, target, sizeof target);
    } else if (is_dir) {
      // Only the part after the last separator is joined to the destination directory; the
      // source's own directories are not carried over.
      const char* name = m.c_str();
      for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == ':') name = p + 1;
      put_path(target, sizeof target, (std::string(dir) + name).c_str());
    } else {
      copy_limited(target, dest, sizeof target);
    }
    // Copying a file onto itself would truncate it before it is read.
    if (same_file(m.c_str(), target)) continue;
    s_copy(m.c_str(), target);
  }
}

// Restores RS_TERSE and the current drive however @MkDir ends.
struct mkdir_guard {
  run_state* rs;
  uint8_t terse;
  // Only the saved RS_TERSE bit is put back, so other flags changed in the meantime keep their new
  // values.
  ~mkdir_guard() { rs->flags = static_cast<uint8_t>((rs->flags & ~RS_TERSE) | terse); }
};

// Turns the path into a full one on its own drive, lets mkpath create the directories, then puts
// back the target drive's directory and after it the original drive.
void verb_mkdir(run_state* rs, verb_call* c) {
  char* path = c->path;
  trim_final_backslash(path);

  bool has_drive = is_alpha_char(path[0]) && path[1] == ':';
  // Drive numbers start at 0, so "C:" gives 2; a path without a drive means the current one.
  uint8_t target = has_drive ? static_cast<uint8_t>(path[0] - 'A') : dos_get_drive();
  uint8_t original = dos_get_drive();
  mkdir_guard guard{rs, static_cast<uint8_t>(rs->flags & RS_TERSE)};
  rs->flags |= RS_TERSE;

  const char* rest = has_drive ? path + 2 : path;
  while (*rest == ' ' || *rest == '\t') ++rest;
  char full[VERB_PATH];
  // A relative path starts from the target drive's own current directory, so that drive is made
  // current just long enough to read it.
  if (*rest != '\\') {
    dos_set_drive(target);
    // Whether the switch worked is learned by asking for the current drive again.
    if (dos_get_drive() != target) return;
    char base[260];
    if (!current_directory(base, sizeof base))
      fatal_error("execute_verb: Couldn't get current directory in @MkDir()");
    dos_set_drive(original);
    copy_limited(full, path, sizeof full);
    make_rel_abs(full, sizeof full, base);
  } else {
    put_path(full, sizeof full, (std::string{static_cast<char>('A' + target), ':'} + rest).c_str());
  }
  // If the name is already there, nothing is left to create.
  if (file_exists(full)) return;

  dos_set_drive(target);
  if (dos_get_drive() != target) return;
  // This is the current directory of the target drive, which may differ from the drive the script
  // was on.
  char saved[256] = "";
  if (dos_getcwd(0, saved) != DOS_OK)
    fatal_error("execute_verb: Could not get current directory in @MkDir()");
  to_upper(saved);

  const char* dirs = (full[0] && full[1] == ':') ? full + 2 : full;
  mkpath(rs, 'A' + target, dirs);

  dos_set_drive(target);
  if (dos_get_drive() != target)
    fatal_error("execute_verb: Could not change to original drive %c in @MkDir()", 'A' + target);
  char back[260];
  // saved has no leading backslash. Adding it makes the path absolute, and an empty saved gives
  // "\", the root.
  std::snprintf(back, sizeof back, "\\%s", saved);
  if (dos_chdir(back) != DOS_OK)
    fatal_error("execute_verb: Could not change to original directory in @MkDir()");
  // The original drive comes last because the dos_chdir above has to act while the target drive is
  // still current.
  dos_set_drive(original);
  if (dos_get_drive() != original)
    fatal_error("execute_verb: Could not change to original drive in @MkDir()");
}

void verb_rmdir(verb_call* c) {
  trim_final_backslash(c->path);
  dos_rmdir(c->path);
}

void verb_rename(verb_call* c) {
  char* source = c->path;
  const char* rename_to = c->second;
  // The source must be absolute before dir is cut from it: "C:\DATA\*.TXT" gives "C:\DATA\".
  make_absolute(source);
  char dir[VERB_PATH];
  copy_limited(dir, source, sizeof dir);
  if (char* slash = strrchr(dir, '\\')) slash[1] = 0;
  for (const std::string& m : matches_of(source)) {
    char target[VERB_PATH];
    put_path(target, sizeof target, m.c_str());
    expand_wild(rename_to, target, sizeof target);
    // A new name without a directory is placed in the source's directory, not in the current one.
    make_rel_abs(target, sizeof target, dir);
    // An existing file is never replaced; the match simply keeps its old name.
    if (!file_exists(target)) dos_rename(m.c_str(), target);
  }
}

void verb_delete(const verb_call* c) {
  for (const std::string& m : matches_of(c->path)) dos_delete(m.c_str());
}

void show_getcwd(const verb_call* c) {
  int32_t drive = c->drive;
  bool given = c->drive_given;
  uint8_t previous = dos_get_drive();
  if (given) {
    // The argument is a character code in either case: 67 and 99 both mean drive C.
    char letter = upper(drive & 0xFF);
    if (letter < 'A' || letter > 'Z') fatal_error("Drive specified in @GetCwd() is not a valid drive");
    if (!(drive_table(letter - 'A')->drive_flags & DRV_EXISTS))
      fatal_error("Drive specified in @GetCwd() is not available");
    dos_set_drive(static_cast<uint8_t>(letter - 'A'));
  }
  char cwd[260];
  if (current_directory(cwd, sizeof cwd)) {
    cwd[255] = 0;
    wputs(console_win, "%s", cwd);
  }
  // Runs whether or not the directory could be read, so showing another drive's directory does not
  // change the script's drive.
  dos_set_drive(previous);
}

// Writes a variable's value to the console window by its type.
void show_value(const var_rec* v) {
  switch (v->type) {
    case VT_INTEGER: wputs(console_win, "%ld", static_cast<long>(v->value)); break;
    case VT_STRING: wputs(console_win, "%s", v->text_value ? v->text_value : ""); break;
    case VT_DIR: {
      const char* d = trim_dir(v->text_value);
      wputs(console_win, "%s", d ? d : "");
      break;
    }
    // Both types print as a character: a byte of 65 shows as A, while an integer of 65 shows as
    // 65.
    case VT_DRIVE:
    case VT_BYTE: wputs(console_win, "%c", v->byte_value); break;
    default: break;
  }
}

// The installer's actions: each verb carried out.
void run_verb(run_state* rs, verb_call* c) {
  switch (c->verb) {
    case TK_CHDIR: verb_chdir(c); break;
    case TK_CHDRIVE: dos_set_drive(static_cast<uint8_t>(upper(c->letter) - 'A')); break;
    // There is no break, so this case depends on script_terminated not returning; control would
    // otherwise run on into @ChMod.
    case TK_ABORT: script_terminated();
    case TK_CHMOD: verb_chmod(c); break;
    case TK_COPY: verb_copy(c); break;
    case TK_MKDIR: verb_mkdir(rs, c); break;
    case TK_RMDIR: verb_rmdir(c); break;
    case TK_RENAME: verb_rename(c); break;
    case TK_DELETE: verb_delete(c); break;
    case TK_CLS: clear_viewport(); break;
    case TK_ATAT: con_putc('@'); break;
    case TK_PAUSE: pause_or_quit(); break;
    case TK_GETCWD: show_getcwd(c); break;
    default: break;
  }
}

// Keeps parsing apart from acting: verb_statement reads and checks the arguments, then calls
// through this table to have the verb carried out.
constexpr verb_actions doing_actions = {run_verb, if_statement};

// The verbs' path arguments: call_args of one or two strings, each taken in
// upper case into the call.
void path_args(run_state* rs, int handle, verb_call* c, bool two) {
  char* first = nullptr;
  char* second = nullptr;
  if (two)
    call_args(rs, handle, {{ARG_STRING, &first}, {ARG_STRING, &second}});
  else
    call_args(rs, handle, {{ARG_STRING, &first}});
  // The strings are copied into the call's own buffers, so they can be released before the verb
  // runs.
  take_path(c->path, first);
  if (two) take_path(c->second, second);
  free_args(&first, &second);
}

}  // namespace

// False means that tok is no verb, or that a screen verb appeared where display is off. In both
// cases no argument has been read yet, so the caller can try tok as something else.
bool verb_statement(int handle, run_state* rs, int16_t tok, bool display, const verb_actions* a) {
  verb_call c{};
  c.verb = tok;
  switch (tok) {
    case TK_CHDIR: {
      char* arg = string_argument(rs, handle);
      if (!arg) syntax_expected("a directory");
      take_path(c.path, arg);
      free_args(&arg);
      break;
    }
    case TK_CHDRIVE: {
      int16_t ch = skip_blanks(handle);
      if (ch == '(') {
        uint8_t letter = 0;
        call_args(rs, handle, {{ARG_CHAR, &letter}});
        c.letter = letter;
      } else if (ch == '@') {
        int16_t t = token(handle, rs);
        var_rec* v = find_var(rs, token_text);
        if (!v || v->type != VT_DRIVE) {
          // The token after @ChDrive is already consumed, so it is offered to if_statement under
          // its number t. If that accepts it, the statement is finished and no drive is changed.
          if (a->if_statement(handle, rs, t)) return true;
          syntax_unexpected("%s", token_text);
        }
        c.letter = v->byte_value;
      } else {
        c.letter = readch(handle, 1);
      }
      // Covers all three ways of giving the letter, as run_verb subtracts 'A' from it without
      // another test.
      if (!is_alpha_char(c.letter)) syntax_expected("a drive letter");
      break;
    }
    case TK_ABORT: break;
    case TK_CHMOD:
    case TK_COPY:
      path_args(rs, handle, &c, true);
      break;
    case TK_RENAME:
      path_args(rs, handle, &c, true);
      // verb_rename takes the drive from the first argument, so the second may not name one.
      if (is_alpha_char(c.second[0]) && c.second[1] == ':')
        fatal_error("Drive specified in second argument to @Rename()");
      break;
    case TK_MKDIR:
    case TK_RMDIR:
    case TK_DELETE:
      path_args(rs, handle, &c, false);
      break;
    case TK_CLS:
    case TK_ATAT:
    case TK_PAUSE:
      if (!display) return false;
      break;
    case TK_GETCWD:
      if (!display) return false;
      // Without parentheses drive_given stays false from the zeroed call, and show_getcwd then
      // uses the current drive and ignores this -1.
      c.drive = -1;
      if (peek_next(handle) == '(')
        c.drive_given = call_args(rs, handle, {{ARG_OPTIONAL, nullptr}, {ARG_LONG, &c.drive}}) > 0;
      break;
    default:
      return false;
  }
  // Reached only once the arguments are complete and checked, so a faulty statement stops before
  // anything is changed.
  a->run(rs, &c);
  return true;
}

namespace {

}  // namespace

void define_label(int handle, run_state* rs, int16_t block) {
  char name[300];
  // Labels share the variable store. The prefix turns START into "LABEL_START", which keeps it
  // apart from a variable's name beginning with '@'.
  std::snprintf(name, sizeof name, "LABEL_%s", token_text);
  to_upper(name);
  // The first definition stays, so passing the same label again, for example in a loop, changes
  // nothing.
  if (find_var(rs, name)) return;
  var_rec* label = insert_var(rs, name, VT_LABEL, 0);
  // Position, block, line and budget are recorded together and describe the reader at this one
  // point in the script.
  label->value = static_cast<int32_t>(settled_tell(handle));
  label->byte_value = static_cast<uint8_t>(block);
  label->label_line = reader_line();
  label->label_budget = reader_budget();
}

bool execute_verb(int handle, run_state* rs, int16_t tok, bool display) {
  switch (tok) {
    case TK_LABELDEF: define_label(handle, rs, current_block()); return true;
    // The tokenizer returns this number both for an unknown "@NAME", tried first as a variable,
    // and for a character that starts no token.
    case TK_INVALID: {
      char name[256];
      copy_limited(name, token_text, sizeof name);
      if (name[0] == '@' && name[1]) {
        if (var_rec* v = lookup_var(rs, handle, name)) {
          if (display) show_value(v);
          return true;
        }
      }
      unsigned char c = static_cast<unsigned char>(token_text[0]);
      // A single punctuation character such as ',' is written out as it stands. Anything longer,
      // for instance an unknown "@NAME", falls through to false.
      if (c && !token_text[1] && !is_alnum_char(c) && !is_blank_char(c)) {
        wputs(console_win, "%c", c);
        return true;
      }
      return false;
    }
    default:
      return verb_statement(handle, rs, tok, display, &doing_actions);
  }
}
