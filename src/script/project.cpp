// The @DefineProject block.
#include "script/project.h"

#include "platform/runtime.h"
#include "script/compile.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"

namespace {

// Reads a project block token by token and keeps recognising an item apart from acting on it.
// project_statement parses the block's own items and passes the results to a project_actions
// table; get_project supplies the table that writes them into run_state. Tokens it declines are
// tried as an assignment, then as an if statement. The closing checks look at variables set by
// those assignments, so these must come before the end keyword.
bool has_text(const var_rec* v) { return v && v->text_value && v->text_value[0]; }

// The installer's actions: the run record takes each item.
void keep_groups(run_state* rs, const char* letters) {
  // An empty text still flushes, and then sets no group.
  flush_groups(rs);
  for (const char* p = letters; *p; ++p) set_group(rs, *p);
}

// Flags are only added, so both can be on together. Any token other than TK_VERIFY counts as
// terse, which holds because project_statement passes just these two.
void keep_flag(run_state* rs, int16_t t) { rs->flags |= t == TK_VERIFY ? RS_VERIFY : RS_TERSE; }

void keep_harddisk(run_state* rs) {
  need_var(rs, "REQUIRES_HARDDISK")->value = 1;
  need_var(rs, "@ASSUMEHARDDISK")->value = 1;
}

void keep_requires(run_state* rs, uint32_t bytes) { rs->requires_bytes = bytes; }

void note_product(run_state* rs) { rt_note_product(rs->name_var->text_value, rs->version_var->text_value); }

// The entries follow the field order of project_actions. keep_harddisk and note_product have the
// same signature, so swapping them would still compile.
constexpr project_actions keeping = {keep_groups, keep_flag, keep_harddisk, keep_requires, note_product};

void end_checks(run_state* rs) {
  if (!rs->out_drive_var->byte_value) syntax_expected("@OUTDRIVE");
  if (!has_text(rs->subdir_var)) syntax_expected("@SUBDIR");
  if (!has_text(rs->name_var)) syntax_expected("@NAME");
  if (!has_text(rs->version_var)) syntax_expected("@VERSION");
}

}  // namespace

bool project_statement(int handle, run_state* rs, int16_t t, const project_actions* a) {
  switch (t) {
    case TK_ENDPROJECT:
      end_checks(rs);
      // Runs after end_checks, because note_product dereferences the name and version variables
      // tested there.
      a->end(rs);
      return true;
    case TK_GROUP: {
      expect_literal(handle, "=");
      if (peek_next(handle) != '"') syntax_expected("the project default group(s)");
      char* text = get_str(handle, rs);
      a->groups(rs, text);
      // The text is released as soon as the action returns, so an action must copy what it wants
      // to keep.
      s_free(&text);
      return true;
    }
    case TK_VERIFY:
    case TK_TERSE:
      a->flag(rs, t);
      return true;
    case TK_REQUIRES:
      // skip_blanks leaves the '@' unread, so token still sees the whole keyword; anything else is
      // read as a byte count.
      if (skip_blanks(handle) == '@') {
        if (token(handle, rs) != TK_HARDDISK) syntax_unexpected("%s", token_text);
        a->harddisk(rs);
        return true;
      }
      a->required_bytes(rs, static_cast<uint32_t>(read_number(handle, "@Requires", 0, 2147483647)));
      return true;
    default:
      return false;
  }
}

void get_project(int handle, run_state* rs) {
  for (;;) {
    int16_t t = token(handle, rs);
    if (project_statement(handle, rs, t, &keeping)) {
      if (t == TK_ENDPROJECT) return;
      continue;
    }
    switch (t) {
      // The token goes back for the caller to read. Leaving here skips end_checks and the end
      // action.
      case TK_GOTO:
        unget_token(t);
        set_goto_pending();
        return;
      case TK_EOF: syntax_unexpected("End of file");
      default:
        if (assign_var(handle, rs, t)) break;
        if (if_statement(handle, rs, t)) break;
        syntax_unexpected("%s", token_text);
    }
  }
}
