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

bool has_text(const var_rec* v) { return v && v->text_value && v->text_value[0]; }

void default_groups(int handle, run_state* rs) {
  expect_literal(handle, "=");
  if (peek_next(handle) != '"') syntax_expected("the project default group(s)");
  char* text = get_str(handle, rs);
  flush_groups(rs);
  for (const char* p = text; *p; ++p) set_group(rs, *p);
  s_free(&text);
}

void requires_item(int handle, run_state* rs) {
  if (skip_blanks(handle) == '@') {
    if (token(handle, rs) != TK_HARDDISK) syntax_unexpected("%s", token_text);
    need_var(rs, "REQUIRES_HARDDISK")->value = 1;
    need_var(rs, "@ASSUMEHARDDISK")->value = 1;
    return;
  }
  rs->requires_bytes = static_cast<uint32_t>(read_number(handle, "@Requires", 0, 2147483647));
}

void end_checks(run_state* rs) {
  if (!rs->out_drive_var->byte_value) syntax_expected("@OUTDRIVE");
  if (!has_text(rs->subdir_var)) syntax_expected("@SUBDIR");
  if (!has_text(rs->name_var)) syntax_expected("@NAME");
  if (!has_text(rs->version_var)) syntax_expected("@VERSION");
}

}  // namespace

void get_project(int handle, run_state* rs) {
  for (;;) {
    int16_t t = token(handle, rs);
    switch (t) {
      case TK_ENDPROJECT:
        end_checks(rs);
        rt_note_product(rs->name_var->text_value, rs->version_var->text_value);
        return;
      case TK_GROUP: default_groups(handle, rs); break;
      case TK_VERIFY: rs->flags |= RS_VERIFY; break;
      case TK_TERSE: rs->flags |= RS_TERSE; break;
      case TK_REQUIRES: requires_item(handle, rs); break;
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
