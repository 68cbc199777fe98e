// setload-lib check: the script of a distribution read as the installer
// reads it, through the installer's own reader, tokenizer, literal readers,
// expression evaluator, assignments and output-path parser, on an emulated
// machine whose drive A: holds the disks. Nothing is run: the walk visits
// every branch of every @If, verbs and prompts only have their arguments
// read, and the built-ins that would act on the machine (programs, reboot,
// disk questions) only read theirs. The installer's error reports reach the
// walk through the console's report hook as the installer shows them, so
// each fault is reported in the installer's words, and the walk goes on at
// the next line.
//
// After the walk the description is checked against the disks: DISK.ID of
// each disk against its @DefineDisk, every library and loose file on its
// disk, every member in its library, split members on consecutive disks, and
// every @Goto against the labels.
#include "check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/codec_io.h"
#include "engine/disk_id.h"
#include "engine/drives.h"
#include "engine/install.h"
#include "engine/library.h"
#include "engine/paths.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/image_kind.h"
#include "platform/volume.h"
#include "platform/machine.h"
#include "platform/profile.h"
#include "platform/runtime.h"
#include "platform/volume.h"
#include "script/builtins.h"
#include "script/choices.h"
#include "script/compile.h"
#include "script/definitions.h"
#include "script/directives.h"
#include "script/expr.h"
#include "script/file_entry.h"
#include "script/literal.h"
#include "script/outdrive.h"
#include "script/project.h"
#include "script/prompts.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/verbs.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "tool_errors.h"
#include "ui/screen.h"

const char* const CHECK_HELP =
    "usage: setload-lib check DISK1 [DISK2 ...]\n"
    "Reads the script SETLOAD.DAT on DISK1 as the installer reads it, without\n"
    "running it or asking anything, and checks it against the disks, given in\n"
    "the order of the script's @DefineDisk blocks. Every branch of every @If\n"
    "is read. Reports, one 'SETLOAD.DAT:LINE: message' line each:\n"
    "  - every syntax error, in the installer's words;\n"
    "  - every @Goto to a label that does not exist;\n"
    "  - every disk whose DISK.ID does not match its @DefineDisk (label) or\n"
    "    the project (@NAME, @VERSION);\n"
    "  - every library or loose file named that its disk does not hold;\n"
    "  - every @File member missing from the library it names;\n"
    "  - every split member whose pieces are not on consecutive disks, each\n"
    "    continuing as the first member of the next disk's first library;\n"
    "  - every directory a file goes into that is longer than the 63\n"
    "    characters after the drive's backslash DOS can change into.\n"
    "Exit status 0 when nothing is found, 1 otherwise. Scripts started with\n"
    "@Chain are not read.\n";

namespace {

// ---- what the walk records ---------------------------------------------------------

struct finding {
  uint32_t line;  // 0: not tied to a line
  std::string text;
};

struct member_ref {
  std::string name;
  uint32_t line;
};

struct lib_ref {
  std::string name;  // as the installer forms it (\DIR\NAME.RED)
  uint32_t line;
  std::vector<member_ref> members;
};

// One entry of a disk block in order: a loose file, or a library.
struct disk_entry {
  // Selects the field that counts: name for a loose file, lib for a library. The library is held
  // as an index because libs grows while the block is read, and a pointer into it would not
  // survive that.
  bool is_lib;
  std::string name;  // loose file
  uint32_t line;
  size_t lib;  // index into libs
};

struct disk_def {
  std::string label;
  uint32_t line;        // of @DefineDisk
  uint32_t label_line;  // of @Label, 0 when none
  std::vector<disk_entry> entries;
  std::vector<lib_ref> libs;
};

struct goto_ref {
  std::string name;
  uint32_t line;
  bool in_finish;
};

struct label_def {
  uint32_t line;
  bool in_finish;
};

// An installer error report, as its window shows it.
struct report_caught {
  std::string text;
  uint32_t line;
};

// The walk met something it cannot read past (the file ended, too many
// faults).
struct walk_over {};

// Upper bound on recorded faults; reaching it ends the walk or the disk checks with walk_over.
constexpr size_t MAX_FINDINGS = 200;

struct walk_state {
  run_state rs{};
  int fd = -1;
  std::vector<finding> found;
  std::map<std::string, label_def> labels;
  std::vector<goto_ref> gotos;
  std::vector<disk_def> disks;
  std::vector<uint32_t> open_ifs;
  std::vector<std::string> notes;  // printed after the faults, not counted
  std::set<std::string> long_dirs;  // directories too long for DOS, reported
  bool finished = false;  // @EndFinish read: the rest of the file is never read
  bool in_finish = false;
  // After a fault at the statement level: the items of a block whose opening
  // keyword was misspelled are passed over silently up to its end keyword.
  bool recovering = false;
};

// Set by check_disks before the built-ins are set up and cleared when it returns. The helpers use
// it without a null test, so none of them may run outside that span.
walk_state* w;

// The finding is stored before the limit is tested, so the 200th is kept. The throw can come out
// of guarded's own handler; guarded catches only report_caught, and walk_over therefore passes
// straight up through the nested blocks.
void add_finding(uint32_t line, const std::string& text) {
  w->found.push_back({line, text});
  if (w->found.size() >= MAX_FINDINGS) throw walk_over{};
}

// ---- the console: error reports as the installer shows them -----------------------

// Every message window the installer shows ends the statement: its text is
// the fault (an error report reads "Line: N Syntax Error: ..."; the line is
// given with the finding instead).
void on_report(const char* text) {
  // Removes the installer's prefix: "Line: 12 Syntax Error: "@FOO" was not expected" becomes
  // ""@FOO" was not expected". Texts without both parts, such as those of fatal errors, are kept
  // whole.
  std::string t = text;
  const char* marker = " Syntax Error: ";
  size_t at = t.find(marker);
  if (t.rfind("Line: ", 0) == 0 && at != std::string::npos) t = t.substr(at + std::strlen(marker));
  // Throwing here means that syntax_expected, syntax_unexpected and fatal_error do not return to
  // their callers during the walk. Much of the code below relies on that, and for the same reason
  // frees its strings before it calls them.
  throw report_caught{t, current_script_line()};
}

// Nothing the walk does waits for a key; should something, the statement ends.
void on_key_wait() { throw report_caught{"the script waits for a key here", current_script_line()}; }

// Adds no keys, so a wait for input ends in on_key_wait instead of being answered.
void no_keys(bool) {}

// Designated initializers must follow the order in which console_backend declares its members.
const console_backend check_console = {.key_wait = on_key_wait,
                                       .fetch_keys = no_keys,
                                       .bell = nullptr,
                                       .changed = nullptr,
                                       .message = nullptr,
                                       .report = on_report,
                                       .keys_left = nullptr,
                                       .stream_copy = nullptr};

// ---- built-ins that act on the machine: their arguments only ---------------------

// String arguments read with call_args and released when done with.
struct string_args {
  // The slots start as null, so the destructor releases just those that were filled. It also runs
  // when a report unwinds through call_args. The argument specs hold the addresses of the slots,
  // so the object has to outlive that call.
  char* text[3] = {};
  ~string_args() {
    for (char*& t : text)
      if (t) s_free(&t);
  }
  arg_spec operator[](int i) { return {ARG_STRING, &text[i]}; }
};

// A marker without a destination: the arguments listed after it may be left out.
constexpr arg_spec OPTIONAL_FROM_HERE = {ARG_OPTIONAL, nullptr};


// Accepts a bare quoted string or one in parentheses. With neither, the next character has only
// been peeked at, so it stays for the caller and the name counts as a plain value of 0.
void args_only_system(run_state* rs, int handle, var_rec* var) {
  var->value = 0;
  int16_t next = peek_next(handle);
  if (next != '"' && next != '(') return;
  char* text = nullptr;
  if (next == '(') {
    expect_literal(handle, "(");
    if (peek_next(handle) != '"') syntax_expected("An operating system string");
    text = get_str(handle, rs);
    expect_literal(handle, ")");
  } else {
    text = get_str(handle, rs);
  }
  s_free(&text);
}

// Without an opening parenthesis the name is just read as a variable with the value 0.
void args_only_spawn(run_state* rs, int handle, var_rec* var) {
  var->value = 0;
  if (peek_next(handle) != '(') return;
  string_args a;
  call_args(rs, handle, {OPTIONAL_FROM_HERE, a[0]});
}

void args_only_reboot(run_state* rs, int handle, var_rec*) {
  if (peek_next(handle) != '(') return;
  string_args a;
  uint16_t warm = 0;
  call_args(rs, handle, {OPTIONAL_FROM_HERE, a[0], {ARG_WORD, &warm}});
}

// Returns normally where the real built-in would end the run, so the script text after @Exit is
// read as well.
void args_only_exit(run_state*, int, var_rec*) {}

// Goes to call_args without looking for a parenthesis first, unlike the spawn and reboot versions,
// so a missing argument list is left to call_args to judge.
void args_only_write(run_state* rs, int handle, var_rec*) {
  string_args a;
  call_args(rs, handle, {OPTIONAL_FROM_HERE, a[0], a[1], a[2]});
}

void args_only_removable(run_state* rs, int handle, var_rec* var) {
  var->value = 0;
  if (peek_next(handle) != '(') return;
  int32_t code = 0;
  call_args(rs, handle, {{ARG_LONG, &code}});
}

void args_only_disk(run_state* rs, int handle, var_rec* var) {
  var->value = 0;
  disk_argument(rs, handle, var);
}

// Only the handler pointer changes; the variable records stay in the table, so lookups and types
// work as before. This has to run after setup_builtins has filled the table, since a name that is
// not found is passed over silently.
void replace_acting_builtins(run_state* rs) {
  struct replacement {
    const char* name;
    var_handler handler;
  };
  const replacement table[] = {
      {"@SYSTEM", args_only_system},       {"@SPAWN", args_only_spawn},
      {"@REBOOT", args_only_reboot},       {"@EXIT", args_only_exit},
      {"@WRITE", args_only_write},         {"@REMOVABLE", args_only_removable},
      {"@DISKSIZE", args_only_disk},       {"@DISKFREE", args_only_disk},
  };
  for (const replacement& r : table) {
    char name[32];
    std::snprintf(name, sizeof name, "%s", r.name);
    if (var_rec* v = find_var(rs, name)) v->handler = r.handler;
  }
}

// ---- reading ---------------------------------------------------------------------

int16_t next_token() { return token(w->fd, &w->rs); }

uint32_t line_now() { return reader_line(); }

// After a report: the rest of the line is skipped and reading goes on.
void skip_line() {
  // A token that was given back must go first, or it would be read again after the skipped line.
  discard_pending_token();
  for (;;) {
    int16_t c = readch(w->fd, 1);
    if (c == READ_EOF || c == '\n') return;
  }
}

// Runs one item of the script; an installer report becomes a finding and the
// walk goes on at the next line.
template <typename F>
void guarded(F item) {
  try {
    item();
  } catch (const report_caught& r) {
    add_finding(r.line, r.text);
    // The report says that the reader has already run to the end of the script, so there is no
    // next line to resume at.
    if (r.text.find("swallowed the entire script file") != std::string::npos) throw walk_over{};
    skip_line();
  }
}

// Labels are stored in capitals, as goto_item stores its names, so the comparison ignores case.
// emplace keeps the first definition when a label occurs twice, together with its line and its
// @Finish flag.
void define_label(const std::string& name, uint32_t line) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  w->labels.emplace(key, label_def{line, w->in_finish});
}

void goto_item() {
  uint32_t line = line_now();
  char* name = goto_target(w->fd);
  std::string text = name;
  s_free(&name);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  w->gotos.push_back({text, line, w->in_finish});
}

// "(" condition ")" after @If or @ElseIf, as the installer reads it.
void condition() {
  expect_literal(w->fd, "(");
  eval_expr(&w->rs, w->fd);
  int16_t t = next_token();
  if (t != TK_RPAREN) unget_token(t);
}

// The @If family, met anywhere: every branch is read.
bool if_item(int16_t t) {
  // Returns true when the token was taken. @ElseIf and @Else need an open @If, while a surplus
  // @EndIf is accepted. The branch keywords do not skip text, so the walk simply continues with
  // the next item.
  switch (t) {
    case TK_IF:
      w->open_ifs.push_back(line_now());
      condition();
      return true;
    case TK_ELSEIF:
      if (w->open_ifs.empty()) syntax_unexpected("%s", token_text);
      condition();
      return true;
    case TK_ELSE:
      if (w->open_ifs.empty()) syntax_unexpected("%s", token_text);
      return true;
    case TK_ENDIF:
      if (!w->open_ifs.empty()) w->open_ifs.pop_back();
      return true;
    default:
      return false;
  }
}

void drop(char* text) {
  if (text) s_free(&text);
}


// Verbs: their arguments read by the installer's own reader; nothing is done.
constexpr verb_actions checking_verbs = {
    [](run_state*, verb_call*) {},
    [](int, run_state*, int16_t t) { return if_item(t); },
};

bool verb_item(int16_t t, bool display) { return verb_statement(w->fd, &w->rs, t, display, &checking_verbs); }

// A name read as token 0: a variable (a function runs on its arguments), or
// a lone punctuation character, which the installer shows.
bool name_item() {
  char name[256];
  // The name is copied because a function reads its arguments through the same tokenizer, which
  // reuses token_text.
  copy_token_text(name, sizeof name);
  if (name[0] == '@' && name[1] && lookup_var(&w->rs, w->fd, name)) return true;
  unsigned char c = static_cast<unsigned char>(token_text[0]);
  // Accepts one lone sign such as "!", but not a single letter, digit or blank.
  return c && !token_text[1] && !is_alnum_char(c) && !is_blank_char(c);
}

// An assignment where the installer takes one: token 0 followed by "=".
bool assignment_item(int16_t t) { return t == TK_INVALID && assign_var(w->fd, &w->rs, 0) == 1; }

// A block opener met inside a block that does not take it is reported and
// ends that block, so that one missing end keyword does not make every later
// line a fault.
// Reports a block opener met inside a block and gives it back; true when the
// block must end.
bool stray_opener(int16_t t) {
  if (!is_block_opening(t)) return false;
  std::string name = token_text;
  // The opener goes back to the tokenizer, so the statement level meets it again and walks its
  // block as usual. The name was copied above for use in the message.
  unget_token(t);
  add_finding(line_now(), "\"" + name + "\" was not expected (a block before it is not closed)");
  return true;
}

// ---- text blocks ------------------------------------------------------------------------

// The raw text of a text block up to the next "@" item, whose token is
// returned. Labels written in the text (a word ending in ':' at the start of
// a line) are the targets a @Goto's search finds there.
int16_t raw_token() {
  // Starts as false because reading begins behind the opening keyword, in the middle of a line.
  bool line_start = false;
  for (;;) {
    int16_t c = readch(w->fd, 1);
    if (c == READ_EOF) return TK_EOF;
    if (c == '\n' || c == '\r') {
      line_start = true;
      continue;
    }
    if (c == '@') {
      // The "@" is given back so that the tokenizer sees the whole keyword.
      unreadch(c);
      return next_token();
    }
    if (line_start && is_alpha_char(c)) {
      // Noted before the word is read, so a label gets the line on which it starts.
      uint32_t line = line_now();
      std::string word(1, static_cast<char>(c));
      int16_t d;
      while ((d = readch(w->fd, 1)) != READ_EOF && !is_blank_char(d) && d != '@')
        word += static_cast<char>(d);
      // The character that ended the word is given back, so that a line end or an "@" right behind
      // it is still handled by the loop.
      if (d != READ_EOF) unreadch(d);
      // "NEXT:" followed by a blank defines NEXT. The colon must be the last character of the
      // word, so "A:B" is ordinary text.
      if (word.size() > 1 && word.back() == ':' && (d == READ_EOF || is_blank_char(d))) {
        word.pop_back();
        define_label(word, line);
      }
    }
    // Only the first character of a line can begin a label; an indented "NEXT:" is not one,
    // because the blank clears the flag.
    line_start = false;
  }
}

// The items every text block takes besides its own; false when not one.
bool text_item(int16_t t) {
  // Each test may consume input once it accepts the token, so the first match must end the chain.
  // Names are tried only for TK_INVALID, the token that carries no keyword.
  if (t == TK_GOTO) {
    goto_item();
    return true;
  }
  if (verb_item(t, true)) return true;
  if (t == TK_INVALID && name_item()) return true;
  return if_item(t);
}

// A text block: its own items in own(t) (true when taken), its end keyword,
// and a check at its end.
template <typename Own, typename End>
void text_block(int16_t end, Own own, End at_end) {
  // Each item runs in its own guarded call, so a fault costs one line and the block goes on. own
  // is asked before the common items and can therefore give a keyword a meaning of its own.
  for (;;) {
    bool over = false;
    guarded([&] {
      int16_t t = raw_token();
      if (t == TK_EOF) {
        // over is set before the report throws. Otherwise guarded would swallow the report and the
        // loop would meet the end of the file again and again.
        over = true;
        syntax_unexpected("end of file");
      }
      if (t == end) {
        over = true;
        // A fault raised by this check still ends the block, as over is already set.
        at_end();
        return;
      }
      if (stray_opener(t)) {
        over = true;
        return;
      }
      if (own(t)) return;
      if (text_item(t)) return;
      syntax_unexpected("%s", token_text);
    });
    if (over) return;
  }
}

void no_end() {}

// The variable named right after @GetOutDrive or @GetSubdir: a variable of
// the wanted type is the target; a keyword is read again as an item.
// @GetOutDrive and @GetSubdir: the variable after the keyword, then the
// items, read by the installer's own readers; nothing is kept.
constexpr place_actions checking_places = {
    [](void*, char) {},
    [](void*, const char*) {},
    [](void*, const char*) {},
};

void place_block(int16_t block, int16_t end) {
  guarded([&] { place_target(w->fd, &w->rs, block, false); });
  text_block(end, [&](int16_t t) { return place_statement(w->fd, &w->rs, block, t, &checking_places, nullptr); },
             no_end);
}

void out_drive_block() { place_block(TK_GETOUTDRIVE, TK_ENDOUTDRIVE); }

void subdir_block() { place_block(TK_GETSUBDIR, TK_ENDSUBDIR); }

// The checker's actions of the menus: the installer's own item readers check
// each item; the texts go to a scratch buffer and nothing is kept.
char item_scratch[ITEM_TEXT_SIZE];

constexpr choice_actions checking_choices = {
    [](void*, int) { return item_scratch; },
    [](void*, int, char, bool) {},
    [](void*, int, uint16_t, bool) {},
};

void choice_block(int16_t block, int16_t end) {
  choice_counts counts{};
  text_block(end, [&](int16_t t) {
    return choice_statement(w->fd, &w->rs, block, t, &checking_choices, nullptr, &counts);
  }, [&] { choice_block_end(block, &counts); });
}

void groups_block() { choice_block(TK_GETGROUPS, TK_ENDGROUPS); }

void options_block() { choice_block(TK_GETOPTION, TK_ENDOPTION); }

// @GetString and @GetInteger: the variable after the keyword, then the
// items, read by the installer's own readers; nothing is kept.
constexpr value_actions checking_values = {
    [](void*, const char*) {},
    [](void*, int32_t) {},
    [](void*, const char*) {},
};

void value_block(int16_t block, int16_t end) {
  guarded([&] { value_target(w->fd, &w->rs, block, false); });
  text_block(end, [&](int16_t t) { return value_statement(w->fd, &w->rs, block, t, &checking_values, nullptr); },
             no_end);
}

void execute_item() {
  char* program = nullptr;
  char* args = nullptr;
  execute_arguments(w->fd, &w->rs, &program, &args);
  drop(program);
  drop(args);
}

void finish_block() {
  // Marks the labels and jumps read from here on as belonging to @Finish. The flag goes back after
  // the block, however the block ended.
  w->in_finish = true;
  text_block(TK_ENDFINISH, [](int16_t t) {
    if (t == TK_PAUSE) return true;
    if (t == TK_EXECUTE) {
      execute_item();
      return true;
    }
    // finished is set only by the end keyword. A block cut short by a stray opener or the end of
    // the file leaves it false, and walk_script continues.
    return false;
  }, [] { w->finished = true; });
  w->in_finish = false;
}

// ---- item blocks ------------------------------------------------------------------------

// An item block: own(t) takes the block's items; assignments where
// `assignments` is set. Labels met inside are reported (the installer reports
// them when it reaches them) but stay targets for @Goto.
template <typename Own>
void item_block(int16_t end, bool assignments, Own own) {
  for (;;) {
    bool over = false;
    guarded([&] {
      int16_t t = next_token();
      if (t == end) {
        over = true;
        // own sees the end keyword as well, which lets a block check its contents there. Its
        // return value is not needed, and with over already set a report still ends the block.
        own(t);
        return;
      }
      if (t == TK_EOF) {
        over = true;
        syntax_unexpected("End of file");
      }
      if (stray_opener(t)) {
        over = true;
        return;
      }
      if (own(t)) return;
      if (t == TK_GOTO) {
        goto_item();
        return;
      }
      if (t == TK_LABELDEF) {
        // The label is recorded before the report throws, so jumps to it are not reported a second
        // time as missing.
        define_label(token_text, line_now());
        syntax_unexpected("%s", token_text);
      }
      // Tried after own, so a keyword that the block handles is never mistaken for the start of an
      // assignment.
      if (assignments && assignment_item(t)) return;
      if (if_item(t)) return;
      syntax_unexpected("%s", token_text);
    });
    if (over) return;
  }
}

// @DefineProject: the installer's own item reader and closing checks; only
// the required bytes are kept.
constexpr project_actions checking_project = {
    [](run_state*, const char*) {},
    [](run_state*, int16_t) {},
    [](run_state*) {},
    [](run_state* rs, uint32_t bytes) { rs->requires_bytes = bytes; },
    [](run_state*) {},
};

void project_block() {
  item_block(TK_ENDPROJECT, true, [](int16_t t) { return project_statement(w->fd, &w->rs, t, &checking_project); });
}

// @DefineVars: the installer's own declaration reader; the variables are
// made, as the rest of the script reads them.
void vars_block() {
  item_block(TK_ENDVARS, false, [](int16_t t) { return t == TK_ENDVARS || var_declaration(w->fd, &w->rs, t); });
}

void simulate_block() {
  var_rec* simulate = need_var(&w->rs, "SIMULATE");
  // The variable is 1 only while its block is read. Reports are caught inside item_block, so the
  // line that resets it is reached after faults too.
  simulate->value = 1;
  item_block(TK_ENDSIMULATE, true, [](int16_t t) { return t == TK_ENDSIMULATE; });
  simulate->value = 0;
}

bool sysfile_common(int16_t t) {
  switch (t) {
    case TK_OVERWRITE: case TK_ASKOVERWRITE: case TK_DISKPROTO: case TK_SCREENPROTO: case TK_TERSE:
      return true;
    default:
      return false;
  }
}

// The checker's actions of the start-up file directives: the installer's own
// statement readers check each statement; its values are dropped.
constexpr directive_actions checking_actions = {
    [](run_state*, int, char*) {},                      // a node points into the @Path value
    [](run_state*, char* value) { drop(value); },
    [](run_state*, int, char* line) { drop(line); },
    [](run_state*, int16_t, char* name, char* value) {
      drop(name);
      drop(value);
    },
    [](run_state*, uint16_t) {},
    [](run_state*, uint16_t) {},
    [](run_state*, uint8_t) {},
    [](run_state*, int, char* name) { drop(name); },
};

void directive_block(int16_t block, int16_t end) {
  directive_counts counts{};
  item_block(end, false, [&](int16_t t) {
    if (t == end) return true;
    if (directive_statement(w->fd, &w->rs, block, t, &checking_actions, &counts)) return true;
    return sysfile_common(t);
  });
}

void autoexec_block() { directive_block(TK_SETAUTOEXEC, TK_ENDAUTOEXEC); }

void config_block() { directive_block(TK_SETCONFIG, TK_ENDCONFIG); }

// ---- disk blocks ------------------------------------------------------------------------

// A directory an entry's file goes into ("C:\APP\SUB\NAME.TXT" gives
// APP\SUB) must be one DOS can change into: the installer makes it by
// changing into each level. Each too long directory is reported once.
void check_directory(const std::string& path, uint32_t line) {
  size_t last = path.rfind('\\');
  size_t start = path.size() > 2 && path[1] == ':' ? 2 : 0;
  if (last == std::string::npos || last < start) return;
  std::string dir = path.substr(start, last - start);
  while (!dir.empty() && dir[0] == '\\') dir.erase(0, 1);
  if (dir.size() <= DOS_DIR_MAX || !w->long_dirs.insert(dir).second) return;
  add_finding(line, "the directory \\" + dir + " is " + std::to_string(dir.size()) +
                        " characters long after the drive's backslash, more than the " +
                        std::to_string(DOS_DIR_MAX) + " DOS can change into: the install cannot make it");
}

// The items of a @File entry, read by the installer's own reader; of what
// they give only @Size is looked at: sizes and @Requires exclude each other,
// as the installer finds when it records the entry.
constexpr file_item_actions checking_file_items = {
    [](void*, uint16_t) {},
    [](void*, int32_t size) {
      if (w->rs.requires_bytes != 0 && size != 0)
        syntax_unexpected("@Size commands cannot be used when @Requires is specified");
    },
    [](void*) {},
    [](void*, int16_t) {},
    [](void*, const char*) {},
    [](void*, uint16_t) {},
};

// The items of one @File entry, up to the keyword that begins the next item
// of the block (given back). True when the entry gave an output path.
bool file_items(const std::string& name, bool in_library) {
  int32_t last_threshold = -1;
  bool absolute = false;
  for (;;) {
    bool over = false;
    guarded([&] {
      int16_t t = next_token();
      if (file_item_statement(w->fd, &w->rs, t, in_library, &checking_file_items, nullptr)) return;
      switch (t) {
        case TK_FILE: case TK_ENDDISK: case TK_BEGINLIB: case TK_ENDLIB: case TK_DISPLAY:
          unget_token(t);
          over = true;
          return;
        case TK_EOF:
          over = true;
          syntax_unexpected("End of file");
        default: break;
      }
      int32_t threshold = output_threshold(t);
      if (threshold >= 0) {
        if (last_threshold != -1 && threshold <= last_threshold)
          syntax_unexpected("@Outxxx commands are not in ascending order");
        last_threshold = threshold;
        if (t == TK_OUTABS) absolute = true;
        // The installer's own path parser, on an entry of this name.
        file_rec* f = nullptr;
        s_calloc(&f, 1, sizeof(file_rec), "check");
        permanent_copy(&f->name, name.c_str());
        struct release {
          file_rec* f;
          ~release() { free_file_rec(f); }
        } guard{f};
        parse_out(w->fd, &w->rs, f, absolute);
        char path[1100];
        output_path(&w->rs, f, path, sizeof path);
        check_directory(path, line_now());
        return;
      }
      if (is_block_opening(t)) {
        // The disk block reports it.
        unget_token(t);
        over = true;
        return;
      }
      if (t == TK_GOTO) {
        goto_item();
        return;
      }
      if (if_item(t)) return;
      syntax_unexpected("%s", token_text);
    });
    if (over) return last_threshold != -1;
  }
}

void file_entry(disk_def* d, bool in_library) {
  uint32_t line = line_now();
  std::string name;
  bool ok = false;
  guarded([&] {
    char* text = entry_name(w->fd, &w->rs, in_library);
    name = text;
    drop(text);
    ok = true;
  });
  if (ok) {
    if (in_library && !d->libs.empty())
      d->libs.back().members.push_back({name, line});
    else if (!in_library)
      d->entries.push_back({false, name, line, 0});
  }
  // Without an output path the file goes into the installation directory.
  if (!file_items(name.empty() ? "X" : name, in_library) && !name.empty()) {
    const var_rec* sub = w->rs.subdir_var;
    std::string subdir = sub && sub->text_value ? sub->text_value : "";
    while (subdir.size() > 1 && subdir.back() == '\\') subdir.pop_back();
    if (subdir.empty() || subdir[0] != '\\') subdir.insert(0, 1, '\\');
    if (subdir == "\\") subdir.clear();
    check_directory(subdir + "\\" + name, line);
  }
}

void begin_lib(disk_def* d, bool* in_library) {
  uint32_t line = line_now();
  if (*in_library) syntax_unexpected("@BEGINLIB");
  char dir[SPLIT_DIR_SIZE], base[SPLIT_NAME_SIZE], ext[SPLIT_EXT_SIZE];
  library_path(w->fd, &w->rs, dir, base, ext);
  d->libs.push_back({std::string(dir) + base + "." + (ext[0] ? ext : "RED"), line, {}});
  d->entries.push_back({true, "", line, d->libs.size() - 1});
  *in_library = true;
}

void disk_block() {
  disk_def d{};
  d.line = line_now();
  // Guarded by itself, so a missing output drive gives one finding and the block is still read.
  guarded([] {
    if (!w->rs.out_drive_var->byte_value) fatal_error("The output drive letter was not specified");
  });
  // Kept outside the guarded calls, so a fault inside a library does not make the walk forget that
  // the library is open.
  bool in_library = false;
  for (;;) {
    bool over = false;
    guarded([&] {
      int16_t t = next_token();
      switch (t) {
        case TK_LABEL: {
          // Set before the text is read, so a faulty label still counts as given and @EndDisk does
          // not report it as missing.
          d.label_line = line_now();
          expect_literal(w->fd, "=");
          char* label = get_str(w->fd, &w->rs);
          d.label = label;
          drop(label);
          return;
        }
        case TK_FILE: file_entry(&d, in_library); return;
        case TK_BEGINLIB: begin_lib(&d, &in_library); return;
        case TK_ENDLIB:
          if (!in_library) syntax_unexpected("@ENDLIB");
          in_library = false;
          return;
        case TK_DISPLAY:
          // A text block inside a disk block is allowed only while @IMMEDIATE is non-zero.
          if (need_var(&w->rs, "@IMMEDIATE")->value == 0) syntax_unexpected("@DISPLAY");
          text_block(TK_ENDDISPLAY, [](int16_t) { return false; }, no_end);
          return;
        case TK_ENDDISK:
          // The block ends here whatever the two tests find. An unclosed library is reported
          // before a missing label, and only the first of them is.
          over = true;
          if (in_library) syntax_expected("@ENDLIB");
          if (!d.label_line) syntax_expected("@LABEL");
          return;
        case TK_GOTO: goto_item(); return;
        case TK_EOF:
          over = true;
          syntax_unexpected("End of file");
        default:
          if (stray_opener(t)) {
            over = true;
            return;
          }
          if (t == TK_LABELDEF) {
            define_label(token_text, line_now());
            syntax_unexpected("%s", token_text);
          }
          if (if_item(t)) return;
          syntax_unexpected("%s", token_text);
      }
    });
    if (over) break;
  }
  // Stored even when the block was cut short, because check_disks_against_script pairs blocks and
  // disks by position where labels do not match.
  w->disks.push_back(std::move(d));
}

// ---- the statement level ------------------------------------------------------------------

void statement(int16_t t) {
  if (is_block_opening(t)) w->recovering = false;
  switch (t) {
    case TK_DEFINEPROJECT: project_block(); return;
    case TK_DEFINEDISK: disk_block(); return;
    case TK_DEFINEVARS: vars_block(); return;
    case TK_SIMULATE: simulate_block(); return;
    case TK_SETAUTOEXEC: autoexec_block(); return;
    case TK_SETCONFIG: config_block(); return;
    case TK_DISPLAY: text_block(TK_ENDDISPLAY, [](int16_t) { return false; }, no_end); return;
    case TK_GETOUTDRIVE: out_drive_block(); return;
    case TK_GETSUBDIR: subdir_block(); return;
    case TK_GETGROUPS: groups_block(); return;
    case TK_GETOPTION: options_block(); return;
    case TK_GETSTRING: value_block(TK_GETSTRING, TK_ENDSTRING); return;
    case TK_GETINTEGER: value_block(TK_GETINTEGER, TK_ENDINTEGER); return;
    case TK_FINISH: finish_block(); return;
    default: break;
  }
  guarded([&] {
    bool known = true;
    switch (t) {
      case TK_CHAIN: {
        string_args a;
        call_args(&w->rs, w->fd, {a[0], OPTIONAL_FROM_HERE, a[1], a[2]});
        break;
      }
      case TK_GOTO: goto_item(); break;
      case TK_LABELDEF: define_label(token_text, line_now()); break;
      default:
        known = assignment_item(t) || verb_item(t, false) || (t == TK_INVALID && name_item()) ||
                if_item(t);
    }
    if (known) {
      w->recovering = false;
      return;
    }
    if (w->recovering && t > 0) {
      // A keyword of the block whose opener was the fault; its end keyword
      // ends the recovery.
      if (block_opening_of(t)) w->recovering = false;
      skip_line();
      return;
    }
    w->recovering = true;
    syntax_unexpected("%s", token_text);
  });
}

void walk_script() {
  // Stays TK_EOF when the first read is itself a fault, and the demand for @DefineProject is then
  // dropped.
  int16_t first = TK_EOF;
  guarded([&] { first = next_token(); });
  if (first != TK_EOF) {
    if (first != TK_DEFINEPROJECT) add_finding(line_now(), "\"@DEFINEPROJECT\" expected but not found");
    // Given back so that the loop handles the first statement like the others, whether or not it
    // was the expected one.
    unget_token(first);
  }
  while (!w->finished) {
    int16_t t = TK_EOF;
    // Tells a failed read from the end of the file. Both leave t at TK_EOF, and without the flag
    // the first unreadable token would end the walk.
    bool read = false;
    guarded([&] {
      t = next_token();
      read = true;
    });
    if (!read) continue;
    if (t == TK_EOF) break;
    statement(t);
  }
  for (uint32_t line : w->open_ifs) add_finding(line, "\"@IF\" has no @ENDIF");
}

// ---- checks against the disks ------------------------------------------------------------

struct disk_facts {
  std::string dir;
  bool id_ok = false;
  std::string name, version, label;
};

std::string dos_path_of(const std::string& name) { return "A:\\" + (name[0] == '\\' ? name.substr(1) : name); }

// Looks at whichever disk is in drive A: at the moment, so the caller must insert the right one
// first. A directory of that name does not count.
bool disk_has(const std::string& name) {
  uint8_t attr = 0;
  std::string path = dos_path_of(name);
  return dos_get_attr(path.c_str(), &attr) == DOS_OK && !(attr & DOS_A_DIR);
}

struct record_seen {
  std::string name;
  // 0 for a member that is not split; pieces are counted from 1.
  uint16_t fragment;
  bool last;
};

// Called by walk_library for one record at a time; returning true keeps the walk going. context is
// the vector that library_records passes in.
bool collect_record(const member_header* h, uint32_t, void* context) {
  char plain[13];
  member_plain_name(h->name, plain);
  static_cast<std::vector<record_seen>*>(context)->push_back(
      {plain, h->fragment, (h->fragment_flags & MEMBER_LAST_FRAGMENT) != 0});
  return true;
}

// The library's records, read with the installer's own record walk; false
// when the library is damaged (a finding is added).
bool library_records(const lib_ref& lib, size_t disk, std::vector<record_seen>* records) {
  std::string path = dos_path_of(lib.name);
  uint16_t handle = 0;
  if (dos_open(path.c_str(), DOS_O_READ, &handle) != DOS_OK) return false;
  uint32_t stop = 0;
  uint32_t length = walk_library(handle, "check", collect_record, records, &stop);
  // Closed before the tests below, because add_finding may throw and the handle would then stay
  // open.
  dos_close(handle);
  if (length == 0) {
    add_finding(lib.line, "library " + lib.name + " on disk " + std::to_string(disk + 1) + " is empty");
    return false;
  }
  // The record walk has to end exactly at the end of the file. An earlier stop is the offset of
  // the first record that does not make sense.
  if (stop < length) {
    add_finding(lib.line, "library " + lib.name + " on disk " + std::to_string(disk + 1) +
                              " is damaged at offset " + std::to_string(stop));
    return false;
  }
  return true;
}

// Where else the file is, for the message.
std::string found_elsewhere(const std::string& name, const std::vector<disk_facts>& facts, size_t except) {
  std::string where;
  for (size_t k = 0; k < facts.size(); ++k) {
    // Media are numbered from 1 while the list counts from 0, so index 2 is disk 3. A disk that
    // cannot be inserted is passed over.
    if (k == except || !machine_insert_medium('A', static_cast<int>(k + 1))) continue;
    if (disk_has(name)) where += (where.empty() ? "; it is on disk " : ", ") + std::to_string(k + 1);
  }
  // Puts back the disk the caller was working on; its loop goes on testing entries against drive
  // A:.
  machine_insert_medium('A', static_cast<int>(except + 1));
  return where;
}

void check_disks_against_script(const std::vector<disk_facts>& facts) {
  const char* product = w->rs.name_var->text_value ? w->rs.name_var->text_value : "";
  const char* version = w->rs.version_var->text_value ? w->rs.version_var->text_value : "";
  // The pieces of each split member: (disk, fragment, first member of the disk's first library).
  struct piece {
    size_t disk;
    uint16_t fragment;
    bool last;
    bool leads;  // the first record of the disk's first entry, and first in the script's list
    uint32_t line;
  };
  // Collected over the disk blocks in script order, so the pieces of one member are already in the
  // order in which they must follow each other.
  std::map<std::string, std::vector<piece>> split;

  // Each @DefineDisk is checked against the disk of its label, or else
  // against the disk given in its place.
  const size_t none = facts.size();
  // The size of facts is no valid index, so it serves as the mark for a block without a disk.
  std::vector<size_t> disk_of(w->disks.size(), none);
  std::vector<bool> taken(facts.size(), false);
  // The label matches are settled for the whole script before any disk is given out by position.
  // With the disks named in the order B, A, each block still finds its own; a single pass could
  // hand a disk to the wrong block first.
  for (size_t b = 0; b < w->disks.size(); ++b)
    for (size_t k = 0; k < facts.size(); ++k)
      if (!taken[k] && facts[k].id_ok && facts[k].label == w->disks[b].label) {
        disk_of[b] = k;
        taken[k] = true;
        break;
      }
  // What is left is paired by position, which also covers disks whose DISK.ID could not be read. A
  // disk already taken by its label is not given out again.
  for (size_t b = 0; b < w->disks.size(); ++b)
    if (disk_of[b] == none && b < facts.size() && !taken[b]) {
      disk_of[b] = b;
      taken[b] = true;
    }

  for (size_t b = 0; b < w->disks.size(); ++b) {
    const disk_def& d = w->disks[b];
    // Findings about the identity point to the @Label line, or to @DefineDisk when there is no
    // label.
    uint32_t at = d.label_line ? d.label_line : d.line;
    size_t k = disk_of[b];
    if (k == none) {
      add_finding(d.line, "no disk was given for this @DefineDisk (\"" + d.label + "\")");
      continue;
    }
    const disk_facts& f = facts[k];
    std::string id = f.dir + "/DISK.ID";
    if (!f.id_ok) {
      add_finding(at, "disk " + std::to_string(k + 1) + " (" + f.dir + ") has no readable DISK.ID");
    } else {
      if (f.label != d.label)
        add_finding(at, id + " is labelled \"" + f.label + "\", but this @DefineDisk has @Label \"" +
                            d.label + "\"");
      if (f.name != product)
        add_finding(at, id + " is for the product \"" + f.name + "\", but @NAME is \"" + product + "\"");
      if (f.version != version)
        add_finding(at, id + " is for version \"" + f.version + "\", but @VERSION is \"" + version + "\"");
    }
    // Has to come before the entry tests, since disk_has and library_records see only the disk
    // that is in the drive.
    machine_insert_medium('A', static_cast<int>(k + 1));
    for (size_t e = 0; e < d.entries.size(); ++e) {
      const disk_entry& entry = d.entries[e];
      if (!entry.is_lib) {
        if (!disk_has(entry.name))
          add_finding(entry.line, "loose file " + entry.name + " is not on disk " + std::to_string(k + 1) +
                                      " (" + f.dir + ")" + found_elsewhere(entry.name, facts, k));
        continue;
      }
      const lib_ref& lib = d.libs[entry.lib];
      if (!disk_has(lib.name)) {
        add_finding(lib.line, "library " + lib.name + " is not on disk " + std::to_string(k + 1) + " (" +
                                  f.dir + ")" + found_elsewhere(lib.name, facts, k));
        continue;
      }
      std::vector<record_seen> records;
      if (!library_records(lib, k, &records)) continue;
      std::set<std::string> names;
      for (const record_seen& r : records) names.insert(r.name);
      for (const member_ref& m : lib.members) {
        // A pattern may match no single record by name, so it is not looked up.
        if (m.name.find_first_of("?*") != std::string::npos) continue;
        if (names.count(m.name)) continue;
        std::string text = "member " + m.name + " is not in library " + lib.name + " on disk " +
                           std::to_string(k + 1);
        if (m.name.find('\\') != std::string::npos)
          text += " (member names hold no folder: write @File NAME @Out FOLDER\\NAME)";
        add_finding(m.line, text);
      }
      for (size_t r = 0; r < records.size(); ++r) {
        if (records[r].fragment == 0) continue;
        // A split record that the script does not list as a member is reported at the line of its
        // library.
        uint32_t line = lib.line;
        bool listed_first = !lib.members.empty() && lib.members.front().name == records[r].name;
        for (const member_ref& m : lib.members)
          if (m.name == records[r].name) {
            line = m.line;
            break;
          }
        // The stored disk is the index of the block in the script, so the consecutive-disk test
        // follows the script's order, not the order on the command line. The piece leads only as
        // first record of the first entry and first name in the member list.
        split[records[r].name].push_back(
            {b, records[r].fragment, records[r].last, r == 0 && e == 0 && listed_first, line});
      }
    }
  }

  // Each piece is compared with the one before it: both fragment and disk must rise by one.
  // Fragment 1 on disk 1 and fragment 2 on disk 3 is a fault. The first piece must be fragment 1,
  // and the final one must carry the last-fragment mark.
  for (const auto& [name, pieces] : split) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      const piece& p = pieces[i];
      if (i == 0) {
        if (p.fragment != 1)
          add_finding(p.line, "split member " + name + " starts with fragment " +
                                  std::to_string(p.fragment) + " on disk " + std::to_string(p.disk + 1));
      } else {
        const piece& before = pieces[i - 1];
        if (p.fragment != before.fragment + 1 || p.disk != before.disk + 1)
          add_finding(p.line, "split member " + name + ": fragment " + std::to_string(p.fragment) +
                                  " is on disk " + std::to_string(p.disk + 1) + ", after fragment " +
                                  std::to_string(before.fragment) + " on disk " +
                                  std::to_string(before.disk + 1) + "; its pieces must be on consecutive disks");
        else if (!p.leads)
          add_finding(p.line, "split member " + name + " continues on disk " + std::to_string(p.disk + 1) +
                                  ", so it must be the first member of that disk's first library, "
                                  "listed first in its @BeginLib");
      }
      if (i + 1 == pieces.size() && !p.last)
        add_finding(p.line, "split member " + name + " has no last fragment (it ends on disk " +
                                std::to_string(p.disk + 1) + ")");
    }
  }

  // A surplus disk is only a note, so it does not change the count or the exit status.
  for (size_t k = 0; k < facts.size(); ++k)
    if (!taken[k])
      w->notes.push_back("note: disk " + std::to_string(k + 1) + " (" + facts[k].dir +
                       ") has no @DefineDisk in this script");
}

void check_gotos() {
  for (const goto_ref& g : w->gotos) {
    auto it = w->labels.find(g.name);
    if (it == w->labels.end()) {
      add_finding(g.line, "@Goto() label \"" + g.name + "\" not found");
    } else if (g.in_finish && !it->second.in_finish) {
      add_finding(g.line, "Cannot use @Goto to exit the @Finish block (label \"" + g.name + "\")");
    }
  }
}

// ---- the machine ------------------------------------------------------------------------

void reset_machine() {
  machine_profile profile;
  profile_default(&profile);
  profile_install(profile);
  drives_reset();
}

// The rest of the machine once drive A: holds the disks.
bool finish_machine(std::string* error);

bool set_up_machine(const std::vector<std::string>& disks, std::string* error) {
  reset_machine();
  // A distribution disk is a folder or a disk image: any other file (an
  // archive of the disks, say) is named for what it is.
  for (size_t k = 0; k < disks.size(); ++k) {
    std::string problem;
    std::unique_ptr<volume> vol = volume_open_path(disks[k], true, error, &problem);
    if (!vol) return false;
    if (!problem.empty()) {
      *error = disks[k] + " is " + image_kind_of_file(disks[k]).name + ", not a distribution disk (" + problem + ")";
      return false;
    }
    bool mapped = k == 0 ? drive_map_volume('A', DRIVE_FLOPPY, std::move(vol), error)
                         : drive_add_medium_volume('A', std::move(vol), error);
    if (!mapped) return false;
  }
  return finish_machine(error);
}

bool finish_machine(std::string* error) {
  drive_set_current(0);
  rt_reset();
  if (!rt_env_init({}, error)) return false;
  rt_set_exec_allowed(false);
  console_reset();
  console_set_backend(&check_console);
  screen_init(nullptr);
  return true;
}

// Returns one entry for each disk, in order. Where DISK.ID cannot be read, id_ok stays false and
// the texts stay empty. The first disk is back in the drive at the end.
std::vector<disk_facts> read_disk_ids(const std::vector<std::string>& disks) {
  std::vector<disk_facts> facts;
  for (size_t k = 0; k < disks.size(); ++k) {
    disk_facts f;
    f.dir = disks[k];
    machine_insert_medium('A', static_cast<int>(k + 1));
    char name[DISK_ID_LINE_SIZE], version[DISK_ID_LINE_SIZE], label[DISK_ID_LINE_SIZE];
    if (read_disk_id('A', name, version, label) == 1) {
      f.id_ok = true;
      f.name = name;
      f.version = version;
      f.label = label;
    }
    facts.push_back(f);
  }
  machine_insert_medium('A', 1);
  return facts;
}

}  // namespace

// Returns the number of findings, or -1 when the check could not be carried out. The cleanup after
// the try block puts the host's library access and the console back and clears w.
int check_disks(const std::vector<std::string>& disks) {
  std::string error;
  if (!set_up_machine(disks, &error)) {
    tool_error(error);
    return -1;
  }
  walk_state state;
  w = &state;
  // Remembered here and put back at the end, because the setting is global to the program.
  const codec_io_ops* host_io = codec_io();
  codec_set_io(nullptr);  // libraries are read through the machine, as the installer reads them
  int result = -1;
  try {
    setup_builtins(&state.rs);
    replace_acting_builtins(&state.rs);
    for (int d = 0; d < 26; ++d) drive_table(d)->drive_flags |= DRV_TYPE_ASKED;
    uint16_t handle = 0;
    if (dos_open("A:\\SETLOAD.DAT", DOS_O_READ, &handle) != DOS_OK) {
      tool_error("cannot open " + disks[0] + "/SETLOAD.DAT: no such file");
    } else {
      state.fd = handle;
      reader_start();
      // An early end stops only the walk. The findings and disk blocks gathered so far still go
      // through the later checks.
      try {
        walk_script();
      } catch (const walk_over&) {
        // Added directly, since add_finding would throw once more at the limit. When the walk
        // ended because the script was swallowed, the list is shorter and this line is left out.
        if (state.found.size() >= MAX_FINDINGS) state.found.push_back({0, "too many faults; the check stops here"});
      }
      dos_close(handle);
      check_gotos();
      // Reaching the limit here ends the disk checks, but the findings made so far are still
      // sorted and printed.
      try {
        check_disks_against_script(read_disk_ids(disks));
      } catch (const walk_over&) {
      }
      // Disk findings are made after those of the walk, so sorting brings them to the script line
      // they belong to. Being stable, it keeps findings of the same line in the order in which
      // they were made.
      std::stable_sort(state.found.begin(), state.found.end(),
                       [](const finding& a, const finding& b) { return a.line < b.line; });
      for (const finding& f : state.found) {
        if (f.line)
          std::printf("SETLOAD.DAT:%lu: %s\n", static_cast<unsigned long>(f.line), f.text.c_str());
        else
          std::printf("SETLOAD.DAT: %s\n", f.text.c_str());
      }
      for (const std::string& n : state.notes) std::printf("%s\n", n.c_str());
      // Set only once the whole check has run. If the script cannot be opened or the installer
      // code stops early, the result stays at -1.
      result = static_cast<int>(state.found.size());
    }
  } catch (const rt_exit_request&) {
    tool_error("the check ended early: the installer stopped");
  } catch (const report_caught& r) {
    tool_error("the check ended early: " + r.text);
  }
  std::fflush(stdout);
  codec_set_io(host_io);
  console_set_backend(nullptr);
  w = nullptr;
  return result;
}

int cmd_check(const std::vector<std::string>& args) {
  if (args.empty()) {
    tool_error("no disk given");
    std::fputs(CHECK_HELP, stderr);
    return 2;
  }
  int found = check_disks(args);
  // A result of -1 also gives status 1. Status 2 is used only when no disk was named.
  return found == 0 ? 0 : 1;
}

bool script_disk_labels(std::unique_ptr<volume> disk, std::vector<std::string>* labels, std::string* error) {
  reset_machine();
  if (!drive_map_volume('A', DRIVE_FLOPPY, std::move(disk), error) || !finish_machine(error)) return false;
  walk_state state;
  w = &state;
  const codec_io_ops* host_io = codec_io();
  codec_set_io(nullptr);
  bool ok = false;
  try {
    setup_builtins(&state.rs);
    replace_acting_builtins(&state.rs);
    for (int d = 0; d < 26; ++d) drive_table(d)->drive_flags |= DRV_TYPE_ASKED;
    uint16_t handle = 0;
    if (dos_open("A:\\SETLOAD.DAT", DOS_O_READ, &handle) != DOS_OK) {
      *error = "the disk holds no SETLOAD.DAT";
    } else {
      state.fd = handle;
      reader_start();
      try {
        walk_script();
      } catch (const walk_over&) {
      }
      dos_close(handle);
      for (const disk_def& d : state.disks) labels->push_back(d.label);
      ok = true;
    }
  } catch (const rt_exit_request&) {
    *error = "the installer stopped while the script was read";
  } catch (const report_caught& r) {
    *error = r.text;
  }
  codec_set_io(host_io);
  console_set_backend(nullptr);
  drives_reset();
  w = nullptr;
  return ok;
}
