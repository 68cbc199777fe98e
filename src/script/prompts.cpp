// The @GetInteger and @GetString blocks: the target variable, the prompt text
// and starting value from the block, then one line edited in the prompt box.
#include "script/prompts.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/paths.h"
#include "script/choices.h"
#include "script/compile.h"
#include "script/functions.h"
#include "script/literal.h"
#include "script/reader.h"
#include "script/token.h"
#include "script/vars.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/editor.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

enum : int { PROMPT_SIZE = 100, INTEGER_DIGITS = 17, STRING_SIZE = 256 };

struct value_block {
  uint16_t type;
  const char* missing_name;  // expected when no '@' comes
  int16_t end_token;
  const char* default_prompt;
};

const value_block integer_block = {VT_INTEGER, "a integer variable name", TK_ENDINTEGER,
                                   " Enter Number: "};
const value_block string_block = {VT_STRING, "a string variable name", TK_ENDSTRING,
                                  " Enter Text: "};

// The variable named after the keyword; blanks before it go to the console.
var_rec* target_variable(int handle, run_state* rs, const value_block& kind) {
  int16_t c;
  while ((c = readch(handle, 1)) != READ_EOF && is_blank_char(c)) con_putc(c);
  if (c != '@') syntax_expected("%s", kind.missing_name);
  unreadch(c);
  token(handle, rs);
  var_rec* v = find_var(rs, token_text);
  if (!v || v->type != kind.type) syntax_unexpected("%s", token_text);
  return v;
}

// The block's items up to its end keyword. Fills the prompt text; on_default
// reads what follows @Default. False when a @Goto ended the block.
template <typename on_default_fn>
bool read_items(int handle, run_state* rs, const value_block& kind, char* prompt,
                on_default_fn on_default) {
  for (;;) {
    int16_t t = raw_block_token(handle, rs);
    if (t == kind.end_token) return true;
    if (t == TK_PROMPT) {
      char* text = block_string(handle, rs);
      copy_limited(prompt, text, PROMPT_SIZE);
      s_free(&text);
    } else if (t == TK_DEFAULT) {
      on_default();
    } else if (!other_block_item(handle, rs, t)) {
      return false;
    }
  }
}

// Decimal value of the edited digits (and a sign kept from the start value);
// values beyond 32 bits are held at the nearest limit.
int32_t integer_of(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void prompt_value(const char* title, char* buffer, int max_length, int mode, const char* name) {
  int old_row = anchor_row(prompt_win), old_col = anchor_col(prompt_win);
  bool local = local_window.row || local_window.col;
  if (local) {
    set_anchor(prompt_win, local_window.row, local_window.col);
  } else {
    int row, col;
    get_cursor(&row, &col);
    set_anchor(prompt_win, row, col);
  }
  int key = prompt_edit(title, buffer, max_length, mode, name);
  if (local) set_anchor(prompt_win, old_row, old_col);
  if (key == EDIT_ESC) execution_terminated();
}

void get_integer(int handle, run_state* rs) {
  var_rec* v = target_variable(handle, rs, integer_block);
  int32_t value = v->value;
  char prompt[PROMPT_SIZE] = "";
  if (!read_items(handle, rs, integer_block, prompt, [&] {
        expect_literal(handle, "=");
        value = read_number(handle, "@Default", INT32_MIN, INT32_MAX);
      }))
    return;
  char text[24];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  prompt_value(prompt[0] ? prompt : integer_block.default_prompt, text, INTEGER_DIGITS, EDIT_DIGITS, v->name);
  v->value = integer_of(text);
  clear_viewport();
}

void get_string(int handle, run_state* rs) {
  var_rec* v = target_variable(handle, rs, string_block);
  char text[STRING_SIZE];
  copy_limited(text, v->text_value ? v->text_value : "", sizeof text);
  char prompt[PROMPT_SIZE] = "";
  if (!read_items(handle, rs, string_block, prompt, [&] {
        char* given = block_string(handle, rs);
        copy_limited(text, given, sizeof text);
        s_free(&given);
      }))
    return;
  prompt_value(prompt[0] ? prompt : string_block.default_prompt, text, STRING_SIZE - 1, EDIT_ANY, v->name);
  char* copy = nullptr;
  permanent_copy(&copy, text);
  if (v->text_value) s_free(&v->text_value);
  v->text_value = copy;
  clear_viewport();
}
