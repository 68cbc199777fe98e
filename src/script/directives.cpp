// The @SetAutoexec and @SetConfig blocks and the node lists of their values.
#include "script/directives.h"

#include <cstring>

#include "script/compile.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "support/chars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"

namespace {

// The word (any case) at the start of text, followed by a blank.
bool starts_with_word(const char* text, const char* word) {
  size_t n = std::strlen(word);
  // Only text is folded, so word must be given in upper case. A text shorter than word stops the
  // loop at its terminating zero, so text[n] below is never read past the end.
  for (size_t i = 0; i < n; ++i)
    if (upper(text[i]) != word[i]) return false;
  return text[n] == ' ' || text[n] == '\t';
}

bool is_path_char(unsigned char c) {
  if (c >= 128) return false;
  if (is_alnum_char(c)) return true;
  // strchr also finds the terminating zero of its list, so without the test for 0 the end of a
  // string would count as a path character.
  return c != 0 && std::strchr(":$&#@!%'`()-{}_/\\.", c) != nullptr;
}

// A quoted value after the keyword; what names it when there is none.
char* quoted_value(int handle, run_state* rs, const char* what) {
  if (peek_next(handle) != '"') syntax_expected("%s", what);
  return get_str(handle, rs);
}

// The node stores the pointer, not a copy, so text must outlive the record's nodes.
void append_node(set_rec* rec, char* text, const char* context) {
  node* n = nullptr;
  s_calloc(&n, 1, sizeof(node), context);
  n->text = text;
  if (rec->last)
    rec->last->next = n;
  else
    rec->first = n;
  rec->last = n;
}

// Walks to the tail to keep script order. The record's own next must be null, as it becomes the
// new end.
void append_set(autoexec_directives* d, set_rec* rec) {
  set_rec** at = &d->sets;
  while (*at) at = &(*at)->next;
  *at = rec;
}

// The installer's actions: the statements' values kept in the directive
// records of the run.
void keep_path_node(run_state* rs, int index, char* node) {
  // The null moves along with each node, so the list is ended after every call.
  // directive_statement keeps index at 355 or less, so index + 1 still fits the 357 slots.
  rs->autoexec_list->path_nodes[index] = node;
  rs->autoexec_list->path_nodes[index + 1] = nullptr;
}

void keep_path(run_state*, char*) {}  // the nodes point into the value, which stays

void keep_verbatim(run_state* rs, int index, char* line) {
  rs->autoexec_list->verbatim[index] = line;
  rs->autoexec_list->verbatim[index + 1] = nullptr;
}

void keep_set(run_state* rs, int16_t kind, char* name, char* value) {
  set_rec* rec = nullptr;
  // A replacing value stays whole, semicolons included: "C:\A;C:\B" gives one node here but two
  // nodes for @SetAppend or @SetPrepend.
  if (kind == TK_SETREPLACE) {
    s_calloc(&rec, 1, sizeof(set_rec),
             "get_autoexec: Allocating new variable for an @Set... command");
    append_node(rec, value, "get_autoexec: Allocating new node for an @Set... command");
  } else {
    rec = build_node_list(value);
  }
  // The record takes over value because its nodes point into it. After build_node_list has cut
  // "C:\A;C:\B", value_text reads as "C:\A" only; the full list is found through the nodes.
  rec->value_text = value;
  rec->kind = kind;
  rec->var_name = name;
  append_set(rs->autoexec_list, rec);
}

void keep_files(run_state* rs, uint16_t n) { rs->config_list->files = n; }
void keep_buffers(run_state* rs, uint16_t n) { rs->config_list->buffers = n; }
void keep_lastdrive(run_state* rs, uint8_t letter) { rs->config_list->lastdrive = letter; }

void keep_device(run_state* rs, int index, char* name) {
  rs->config_list->devices[index] = name;
  rs->config_list->devices[index + 1] = nullptr;
}

// Filled by position, so the order must follow the fields of directive_actions. Swapping
// keep_files and keep_buffers would still compile, as their signatures are the same.
constexpr directive_actions installer_actions = {keep_path_node, keep_path,    keep_verbatim,
                                                 keep_set,       keep_files,   keep_buffers,
                                                 keep_lastdrive, keep_device};

// Tokens both blocks share. Returns false when the block must end (a jump).
bool common_token(int handle, run_state* rs, int16_t t, uint16_t* mode, uint8_t* flags) {
  switch (t) {
    case TK_OVERWRITE:
    case TK_ASKOVERWRITE:
    case TK_DISKPROTO:
    case TK_SCREENPROTO:
      *mode = static_cast<uint16_t>(t);
      return true;
    case TK_TERSE:
      *flags &= static_cast<uint8_t>(~SHOW_CHANGES);
      return true;
    case TK_GOTO:
      // The jump is not carried out here: the token goes back to the stream, and the false result
      // makes the block parser return so that its caller meets the token again.
      unget_token(t);
      set_goto_pending();
      return false;
    case TK_EOF:
      syntax_unexpected("End of file");
    default:
      // Conditions get the last chance; a token that if_statement does not take either is an
      // error.
      if (if_statement(handle, rs, t)) return true;
      syntax_unexpected("%s", token_text);
  }
}

}  // namespace

bool directive_statement(int handle, run_state* rs, int16_t block, int16_t t, const directive_actions* a,
                         directive_counts* n) {
  if (block == TK_SETAUTOEXEC) {
    switch (t) {
      case TK_PATH: {
        if (n->path_nodes > 0) fatal_error("only 1 PATH command allowed");
        // The '=' is optional before the quoted value. skip_blanks leaves the character it returns
        // unread, so an '=' still has to be consumed.
        int16_t c = skip_blanks(handle);
        if (c != '"') {
          if (c != '=') syntax_expected("=");
          readch(handle, 1);
        }
        char* value = quoted_value(handle, rs, "a PATH node");
        char* cursor = value;
        while (char* part = next_node(&cursor)) {
          if (n->path_nodes >= MAX_PATH_NODES) fatal_error("only %d PATH nodes allowed", MAX_PATH_NODES);
          a->path_node(rs, n->path_nodes++, part);
        }
        // Handed over only after the last node, since every node points into value and an action
        // may release it here.
        a->path(rs, value);
        return true;
      }
      case TK_VERBATIM: {
        if (n->verbatim >= MAX_VERBATIM) fatal_error("only 255 %s commands allowed", "@VERBATIM");
        char* line = quoted_value(handle, rs, "a quoted text string");
        if (starts_with_word(line, "SET"))
          fatal_error("Do not use @Verbatim for SET commands; use @SetReplace()");
        if (starts_with_word(line, "PATH"))
          fatal_error("Do not use @Verbatim for PATH commands; use @Path");
        a->verbatim(rs, n->verbatim++, line);
        return true;
      }
      case TK_SETREPLACE:
      case TK_SETAPPEND:
      case TK_SETPREPEND: {
        char* name = nullptr;
        char* value = nullptr;
        call_args(rs, handle, {{ARG_STRING, &name}, {ARG_STRING, &value}});
        // A missing argument becomes an allocated empty string, so the comparison below has text
        // to read and the record can later free it like any other.
        if (!name) permanent_copy(&name, "");
        if (!value) permanent_copy(&value, "");
        if (same_ignoring_case(name, "PATH"))
          fatal_error("Don't use an @Set... on the PATH variable; use @Path instead.");
        a->set(rs, t, name, value);
        return true;
      }
      default:
        return false;
    }
  }
  switch (t) {
    case TK_FILES:
      expect_literal(handle, "=");
      // The lower bound keeps out 0, which stands for "none" in config_directives; the same holds
      // for @Buffers.
      a->files(rs, static_cast<uint16_t>(read_number(handle, "@Files", 8, 255)));
      return true;
    case TK_BUFFERS:
      expect_literal(handle, "=");
      a->buffers(rs, static_cast<uint16_t>(read_number(handle, "@Buffers", 1, 99)));
      return true;
    case TK_LASTDRIVE: {
      expect_literal(handle, "=");
      skip_blanks(handle);
      int16_t c = readch(handle, 1);
      if (c == READ_EOF || !is_alpha_char(c))
        syntax_unexpected("%c as a parameter to %s", c == READ_EOF ? ' ' : c, token_text);
      c = upper(static_cast<char>(c));
      // Tested again after folding, so that only A to Z reaches the action whatever else
      // is_alpha_char accepts.
      if (c < 'A' || c > 'Z') syntax_expected("a letter from A and Z");
      a->lastdrive(rs, static_cast<uint8_t>(c));
      return true;
    }
    case TK_DEVICE: {
      expect_literal(handle, "=");
      if (n->devices >= MAX_DEVICES) fatal_error("only %d %s commands allowed", MAX_DEVICES, "@DEVICE");
      a->device(rs, n->devices++, quoted_value(handle, rs, "a DEVICE name"));
      return true;
    }
    default:
      return false;
  }
}

void get_autoexec(int handle, run_state* rs) {
  if (!rs->autoexec_list)
    s_calloc(&rs->autoexec_list, 1, sizeof(autoexec_directives), "get_autoexec 1");
  autoexec_directives* d = rs->autoexec_list;
  d->mode = TK_SCREENPROTO;
  d->flags |= SHOW_CHANGES;
  // Counted afresh for each block, while the directive record is allocated once and used again by
  // a later block.
  directive_counts counts{};
  for (;;) {
    int16_t t = token(handle, rs);
    if (t == TK_ENDAUTOEXEC) return;
    // The block's own statements are tried first; common_token reports an error for what neither
    // knows, so it has to come last.
    if (directive_statement(handle, rs, TK_SETAUTOEXEC, t, &installer_actions, &counts)) continue;
    if (!common_token(handle, rs, t, &d->mode, &d->flags)) return;
  }
}

void get_config(int handle, run_state* rs) {
  if (!rs->config_list) s_calloc(&rs->config_list, 1, sizeof(config_directives), "get_config 1");
  config_directives* d = rs->config_list;
  d->lastdrive = 0;
  d->mode = TK_SCREENPROTO;
  d->flags |= SHOW_CHANGES;
  directive_counts counts{};
  for (;;) {
    int16_t t = token(handle, rs);
    if (t == TK_ENDCONFIG) return;
    if (directive_statement(handle, rs, TK_SETCONFIG, t, &installer_actions, &counts)) continue;
    if (!common_token(handle, rs, t, &d->mode, &d->flags)) return;
  }
}

bool same_ignoring_case(const char* a, const char* b) {
  while (*a && upper(*a) == upper(*b)) {
    ++a;
    ++b;
  }
  // Equal only if both strings ended together: "PATH" against "PATHX" stops at 0 and 'X' and gives
  // false.
  return upper(*a) == upper(*b);
}

char* next_node(char** cursor) {
  for (;;) {
    char* part = *cursor;
    if (!part) return nullptr;
    // Cutting at the semicolon first keeps the scans below inside this part. " C:\DOS ;;D:\X"
    // yields "C:\DOS", skips the empty part, then yields "D:\X" and leaves the cursor null. "C:\MY
    // DIR" yields just "C:\MY", as the blank ends the part.
    char* semi = std::strchr(part, ';');
    if (semi) {
      *semi = '\0';
      *cursor = semi + 1;
    } else {
      *cursor = nullptr;
    }
    while (*part && !is_path_char(static_cast<unsigned char>(*part))) ++part;
    if (!*part) continue;
    char* end = part;
    while (*end && is_path_char(static_cast<unsigned char>(*end))) ++end;
    *end = '\0';
    return part;
  }
}

// Text without a usable part gives a record with no nodes, not null. value_text stays unset, so a
// caller that wants the record to own text must set it, as keep_set does.
set_rec* build_node_list(char* text) {
  set_rec* rec = nullptr;
  s_calloc(&rec, 1, sizeof(set_rec), "build_node_list: Allocating @Set var");
  char* cursor = text;
  while (char* part = next_node(&cursor))
    append_node(rec, part, "build_node_list: Allocating node for @Set var");
  return rec;
}

set_rec* build_value_list(char* text) {
  set_rec* rec = nullptr;
  s_calloc(&rec, 1, sizeof(set_rec), "build_node_list: Allocating @Set var");
  char* part = text;
  while (part) {
    char* semi = std::strchr(part, ';');
    if (semi) *semi = '\0';
    while (*part == ' ' || *part == '\t') ++part;
    char* end = part + std::strlen(part);
    while (end > part && (end[-1] == ' ' || end[-1] == '\t')) *--end = '\0';
    if (*part) append_node(rec, part, "build_node_list: Allocating node for @Set var");
    // semi was found before trimming and still marks the cut. " C:\MY DIR ; ;%X%" gives "C:\MY
    // DIR" and "%X%"; the blank part in between adds no node.
    part = semi ? semi + 1 : nullptr;
  }
  return rec;
}

void free_set_rec(set_rec** rec) {
  if (!*rec) return;
  node* n = (*rec)->first;
  while (n) {
    // next is read before the node is released. The node's text is not freed, since it lies inside
    // value_text, which goes below in one piece.
    node* next = n->next;
    s_free(&n);
    n = next;
  }
  if ((*rec)->var_name) s_free(&(*rec)->var_name);
  if ((*rec)->value_text) s_free(&(*rec)->value_text);
  // The record's own next is not followed, so a caller releasing a whole list must fetch it
  // beforehand.
  s_free(rec);
}
