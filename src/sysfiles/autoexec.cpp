// The AUTOEXEC.BAT editor.
#include "sysfiles/autoexec.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/directives.h"
#include "script/reader.h"
#include "script/token.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "sysfiles/bootdisk.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// The PATH command may not make a command line longer than this.
constexpr size_t COMMAND_LINE_MAX = 127;

// State of one pass over the file. verbatim_present runs parallel to d->verbatim, and path_found
// marks that the first PATH command has been dealt with; add_missing reads both once the last line
// is through.
struct edit_rec {
  autoexec_directives* d;
  char target;
  bool changed;
  bool path_found;
  bool verbatim_present[MAX_VERBATIM + 1];
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Zero has to be excluded by hand, because strchr also finds the terminator of its string and
// would report the end of a line as a file name character.
bool is_fname_char(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c == 255) return true;
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  return c != 0 && std::strchr(".:\\/0123456789abcdefghijklmnopqrstuvwxyz$&#@!%'`()-{}_*?~^", c);
}

void trim_trailing_blanks(std::string* s) {
  while (!s->empty() && is_blank(s->back())) s->pop_back();
}

// Without trailing blanks and one final ';'.
void trim_list_end(std::string* s) {
  // Blanks go first so that a ';' hidden behind them is found: "A;B; " becomes "A;B". Only one ';'
  // is dropped, so "A;B;;" keeps its first.
  trim_trailing_blanks(s);
  if (!s->empty() && s->back() == ';') s->pop_back();
}

// at may equal the length of s, which simply compares unequal, but must not exceed it, or compare
// throws std::out_of_range.
bool starts_with(const std::string& s, size_t at, const char* word) {
  return s.compare(at, std::strlen(word), word) == 0;
}

bool ends_word(const std::string& s, size_t at) {
  return at >= s.size() || is_blank(s[at]) || s[at] == '=' || s[at] == ';';
}

// The word PATH at the start of the line or after a blank.
bool mentions_path(const std::string& upper) {
  for (size_t at = upper.find("PATH"); at != std::string::npos; at = upper.find("PATH", at + 1))
    if (at == 0 || is_blank(upper[at - 1])) return true;
  return false;
}

// When the command is PATH or SET PATH, the position after the word PATH.
size_t path_command_end(const std::string& upper, size_t cmd) {
  // A match returns at least 4, which leaves 0 free to mean "not a PATH command". For "SET
  // PATH=C:\DOS" with cmd 0, the separator scan stops at 4 and the result is 8.
  if (starts_with(upper, cmd, "PATH") && ends_word(upper, cmd + 4)) return cmd + 4;
  if (!starts_with(upper, cmd, "SET")) return 0;
  size_t p = cmd + 3;
  // Without a separator after SET, a command such as SETPATH would be taken for SET PATH.
  if (p >= upper.size() || !ends_word(upper, p)) return 0;
  while (p < upper.size() && ends_word(upper, p)) ++p;
  if (starts_with(upper, p, "PATH") && ends_word(upper, p + 4)) return p + 4;
  return 0;
}

// The node occurs in the line followed by a character that ends a file name.
bool node_present(const std::string& line, const char* node) {
  size_t n = std::strlen(node);
  // A rejected hit does not end the search: for C:\DOS in "C:\DOS\BIN;C:\DOS" the first hit is
  // followed by a backslash and refused, the second by the end of the line and accepted.
  for (size_t at = line.find(node); at != std::string::npos; at = line.find(node, at + 1)) {
    char after = at + n < line.size() ? line[at + n] : '\0';
    if (!is_fname_char(after)) return true;
  }
  return false;
}

void path_too_long(const edit_rec& e, const char* node) {
  wputs(insert_win, "The directory \"%s\" for the PATH statement", node);
  wputs(insert_win, "in the %s file will not be added, as adding",
        e.d->mode == TK_DISKPROTO ? "AUTOEXEC.NEW" : "AUTOEXEC.BAT");
  wputs(insert_win, "it would make the total length of the PATH statement");
  wputs(insert_win, "more than 127 characters, the command line limit.");
  wputs(insert_win, "%s", "");
  wputs(insert_win, "You will have to hand-edit the PATH statement and");
  wputs(insert_win, "remove one or more directories from it before adding");
  wputs(insert_win, "this directory to it.");
  wait_window(insert_win);
}

// Writes exactly one line for the PATH command read. Nodes are collected in u, the upper-case
// copy; u is written only when a node was really appended, otherwise the line goes out as it was
// read.
void path_line(edit_rec& e, const std::string& line, const std::string& upper, size_t cmd,
               size_t word_end) {
  std::string u = upper;
  trim_trailing_blanks(&u);
  if (u.size() == word_end) {
    bool set_form = starts_with(upper, cmd, "SET");
    // A bare SET PATH needs its '=' to stay a valid SET command.
    u += set_form ? '=' : ' ';
  } else if (u.back() != ';' && u.back() != '=') {
    // Separates the last existing directory from the first new one; an unneeded ';' does no harm,
    // since u is trimmed or discarded at the end.
    u += ';';
  }
  bool screen = e.d->mode == TK_SCREENPROTO;
  bool appended = false;
  for (int i = 0; e.d->path_nodes[i]; ++i) {
    const char* node = e.d->path_nodes[i];
    if (node_present(u, node)) continue;
    // In this mode the addition is only reported: u stays as it is and appended stays false, so
    // the original line is written although e.changed is set.
    if (screen) {
      report_change(e.d->mode, e.d->flags,
                    "The node \"%s\" %s added to the existing PATH command\n", node, change_verb());
      e.changed = true;
      continue;
    }
    // Keeps u, its closing ';' included, within 127 characters: with 115 in u, a node of 11 gives
    // 127 and fits, one of 12 gives 128 and is refused. The loop goes on, as a shorter node
    // further down may still fit.
    if (u.size() + std::strlen(node) + 1 >= COMMAND_LINE_MAX + 1) {
      path_too_long(e, node);
      continue;
    }
    u += node;
    u += ';';
    appended = true;
    e.changed = true;
    report_change(e.d->mode, e.d->flags, "The node \"%s\" %s added to the existing PATH command\n",
                  node, change_verb());
  }
  // Emptied whether or not the nodes were added, so a later edit_autoexec with the same directives
  // finds none to add.
  for (int i = 0; e.d->path_nodes[i]; ++i) e.d->path_nodes[i] = nullptr;
  if (appended) {
    trim_list_end(&u);
    write_sys_line(e.target, u);
  } else {
    write_sys_line(e.target, line);
  }
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) {
    s += p;
    s += ';';
  }
  if (!s.empty()) s.pop_back();
  return s;
}

bool among(const std::vector<std::string>& parts, const char* text) {
  for (const std::string& p : parts)
    if (same_ignoring_case(p.c_str(), text)) return true;
  return false;
}

// The value after @SetAppend or @SetPrepend of rec.
std::string extend_value(edit_rec& e, const set_rec* rec, const std::string& value) {
  // build_value_list takes a writable buffer, so it works on a copy. The texts are copied into
  // parts before free_set_rec releases the list that holds them.
  std::string work = value;
  set_rec* current = build_value_list(work.data());
  std::vector<std::string> parts, added;
  for (node* n = current->first; n; n = n->next) parts.push_back(n->text);
  free_set_rec(&current);
  for (node* n = rec->first; n; n = n->next) {
    // Checking added as well stops a directive that names the same text twice from adding it
    // twice. With parts A, B and a directive of b, C, only C is new: appending gives "A;B;C",
    // prepending "C;A;B".
    if (among(parts, n->text) || among(added, n->text)) continue;
    added.push_back(n->text);
    e.changed = true;
    report_change(e.d->mode, e.d->flags, "The node \"%s\" %s added to the \"%s\" variable\n",
                  n->text, change_verb(), rec->var_name);
  }
  if (rec->kind == TK_SETAPPEND) {
    parts.insert(parts.end(), added.begin(), added.end());
    return join_parts(parts);
  }
  // Only prepending gets here, as set_line handles TK_SETREPLACE itself.
  added.insert(added.end(), parts.begin(), parts.end());
  return join_parts(added);
}

// A SET command of the file; false when it has not the shape SET NAME=VALUE.
bool set_line(edit_rec& e, const std::string& line, size_t cmd) {
  size_t p = cmd + 3;
  if (p >= line.size() || !is_blank(line[p])) return false;
  while (p < line.size() && is_blank(line[p])) ++p;
  size_t name_start = p;
  while (p < line.size() && !is_blank(line[p]) && line[p] != '=') ++p;
  std::string name = line.substr(name_start, p - name_start);
  while (p < line.size() && is_blank(line[p])) ++p;
  if (name.empty() || p >= line.size() || line[p] != '=') return false;
  ++p;
  while (p < line.size() && is_blank(line[p])) ++p;
  // A SET with nothing after the '=' is refused before any directive is marked, so the caller
  // copies the line and add_missing still writes the directive's own SET.
  if (p >= line.size()) return false;
  std::string value = line.substr(p);
  bool matched = false;
  // Several directives for one variable apply in list order, each to the value the previous one
  // left. SET_DONE keeps them from acting again on a later SET of the same name or in add_missing.
  for (set_rec* r = e.d->sets; r; r = r->next) {
    if ((r->set_flags & SET_DONE) || !same_ignoring_case(r->var_name, name.c_str())) continue;
    r->set_flags |= SET_DONE;
    matched = true;
    if (r->kind == TK_SETREPLACE) {
      const char* wanted = r->first ? r->first->text : "";
      if (same_ignoring_case(value.c_str(), wanted)) continue;
      e.changed = true;
      report_change(e.d->mode, e.d->flags, "The variable \"%s\" %s changed to equal \"%s\"\n",
                    r->var_name, change_verb(), wanted);
      value = wanted;
    } else {
      value = extend_value(e, r, value);
    }
  }
  if (!matched) {
    write_sys_line(e.target, line);
    return true;
  }
  // Whatever stood before the word SET (blanks, '@') is kept.
  std::string out = line.substr(0, cmd + 3) + " " + name + "=" + value;
  trim_list_end(&out);
  write_sys_line(e.target, out);
  return true;
}

// edit_line has already skipped the '@' of the file's line, so it is skipped here too: a wanted
// "@ECHO OFF" counts as present when the file has "echo off".
void mark_verbatim(edit_rec& e, const std::string& command) {
  for (int i = 0; e.d->verbatim[i]; ++i) {
    const char* v = e.d->verbatim[i];
    if (*v == '@') ++v;
    if (same_ignoring_case(v, command.c_str())) e.verbatim_present[i] = true;
  }
}

// Each line read leads to exactly one line written, whichever branch takes it, so the file keeps
// its order and length until add_missing appends.
void edit_line(edit_rec& e, const std::string& line) {
  std::string upper = upper_text(line);
  size_t cmd = 0;
  while (cmd < line.size() && is_blank(line[cmd])) ++cmd;
  if (cmd < line.size() && line[cmd] == '@') {
    ++cmd;
    while (cmd < line.size() && is_blank(line[cmd])) ++cmd;
  }
  // Has to come before set_line, which would otherwise treat "SET PATH=..." as an ordinary
  // variable. Only the first PATH command is edited; later ones fall through to the steps below.
  if (!e.path_found && mentions_path(upper)) {
    size_t word_end = path_command_end(upper, cmd);
    if (word_end) {
      e.path_found = true;
      path_line(e, line, upper, cmd, word_end);
    } else {
      write_sys_line(e.target, line);
    }
    return;
  }
  if (starts_with(upper, cmd, "SET") && set_line(e, line, cmd)) return;
  mark_verbatim(e, line.substr(cmd));
  write_sys_line(e.target, line);
}

// Must run after the last line has been read, since only then do path_found, SET_DONE and
// verbatim_present show what the file lacks.
void add_missing(edit_rec& e) {
  autoexec_directives* d = e.d;
  if (!e.path_found && d->path_nodes[0]) {
    std::string path = "PATH=";
    for (int i = 0; d->path_nodes[i]; ++i) {
      path += upper_text(d->path_nodes[i]);
      path += ';';
      d->path_nodes[i] = nullptr;
    }
    path.pop_back();
    e.changed = true;
    report_change(e.d->mode, e.d->flags, "A \"%s\" line %s added\n", path.c_str(), change_verb());
    write_sys_line(e.target, path);
  }
  for (set_rec* r = d->sets; r; r = r->next) {
    if (r->set_flags & SET_DONE) continue;
    r->set_flags |= SET_DONE;
    std::vector<std::string> parts;
    for (node* n = r->first; n; n = n->next) parts.push_back(n->text);
    // A replacement without a value gives an empty string and is still written, as "SET NAME=",
    // which in DOS removes the variable.
    std::string value =
        r->kind == TK_SETREPLACE ? (r->first ? r->first->text : "") : join_parts(parts);
    // An extension with nothing in it adds nothing.
    if (r->kind != TK_SETREPLACE && value.empty()) continue;
    e.changed = true;
    report_change(e.d->mode, e.d->flags, "The new variable \"%s\" %s set to \"%s\"\n", r->var_name,
                  change_verb(), value.c_str());
    write_sys_line(e.target, std::string("SET ") + r->var_name + "=" + value);
  }
  for (int i = 0; d->verbatim[i]; ++i) {
    if (!e.verbatim_present[i]) {
      e.changed = true;
      report_change(e.d->mode, e.d->flags, "The entire line \"%s\" %s added\n", d->verbatim[i],
                    change_verb());
      write_sys_line(e.target, d->verbatim[i]);
    }
  }
  // Freed only now because the loop above still reports and writes these texts. s_free also nulls
  // each entry, which leaves the list empty for a later call.
  for (int i = 0; d->verbatim[i]; ++i) s_free(&d->verbatim[i]);
}

}  // namespace

void edit_autoexec(run_state* rs) {
  autoexec_directives* d = rs->autoexec_list;
  // With no directives at all, the file is not even opened.
  if (!d || (!d->path_nodes[0] && !d->verbatim[0] && !d->sets)) return;
  edit_rec e{};
  e.d = d;
  char boot = boot_letter(rs);
  // Receives the address of d->mode, so the steps after it read the mode from d and not from a
  // copy taken earlier.
  open_sysfile(rs, &d->mode, boot, "AUTOEXEC.BAT", "AUTOEXEC.BAK", "AUTOEXEC.NEW");
  e.target = target_letter(rs, boot);
  reader_reset();
  std::string line;
  while (next_edit_line(e.target, &line)) edit_line(e, line);
  add_missing(e);
  // Comes after add_missing, which still writes to the target; its result replaces e.changed and
  // decides what is reported.
  e.changed = close_sysfiles("AUTOEXEC", e.changed);
  wputs(console_win, "\n\n");
  report_sysfile(rs, e.changed, d->mode, e.target, "AUTOEXEC.BAT", "AUTOEXEC.NEW", "AUTOEXEC.BAK");
}
