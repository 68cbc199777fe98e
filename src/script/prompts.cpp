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

// Asks the user for a number or a text and stores the answer in a script variable. get_integer and
// get_string take the same path: value_target finds the variable, read_items feeds the block's
// tokens to value_statement, and its callbacks fill a prompt_fill that points at the caller's
// local buffers. prompt_value then edits the text in place. The variable is written only after
// that, so a block left by a goto keeps the old value.
enum : int { PROMPT_SIZE = 100, INTEGER_DIGITS = 17, STRING_SIZE = 256 };

// What differs between the two blocks, so that one set of functions can serve both.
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

// Any token but TK_GETINTEGER selects the string block, so callers must pass one of the two block
// tokens.
const value_block& block_kind(int16_t block) { return block == TK_GETINTEGER ? integer_block : string_block; }

// The installer's prompt: its text, and the value the edit starts from.
struct prompt_fill {
  // Must point to PROMPT_SIZE bytes. Of the other two members only the one for the block's type is
  // set and the other is null; value_statement picks the default callback by the same block token,
  // so the null one is not written.
  char* prompt;
  int32_t* number;
  char* text;
};

// The callbacks copy the texts because value_statement frees them right after the call. A repeated
// item overwrites the earlier one.
constexpr value_actions fill_actions = {
    [](void* c, const char* text) { copy_limited(static_cast<prompt_fill*>(c)->prompt, text, PROMPT_SIZE); },
    [](void* c, int32_t value) { *static_cast<prompt_fill*>(c)->number = value; },
    [](void* c, const char* text) { copy_limited(static_cast<prompt_fill*>(c)->text, text, STRING_SIZE); },
};

// The block's items up to its end keyword into the prompt. False when a
// @Goto ended the block.
bool read_items(int handle, run_state* rs, int16_t block, prompt_fill* fill) {
  for (;;) {
    int16_t t = raw_block_token(handle, rs);
    // The end keyword is tested first, then the block's own items; only what is left goes to
    // other_block_item.
    if (t == block_kind(block).end_token) return true;
    if (value_statement(handle, rs, block, t, &fill_actions, fill)) continue;
    if (!other_block_item(handle, rs, t)) return false;
  }
}

// Decimal value of the edited digits (and a sign kept from the start value);
// values beyond 32 bits are held at the nearest limit.
int32_t integer_of(const char* text) {
  // The 17 characters the edit allows fit in 64 bits, so the value is exact before it is limited:
  // 3000000000 becomes 2147483647. Text without digits gives 0.
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

var_rec* value_target(int handle, run_state* rs, int16_t block, bool echo) {
  const value_block& kind = block_kind(block);
  int16_t c;
  while ((c = readch(handle, 1)) != READ_EOF && is_blank_char(c))
    if (echo) con_putc(c);
  // The end of the file also arrives here, as READ_EOF is not '@'.
  if (c != '@') syntax_expected("%s", kind.missing_name);
  // Put back so that token reads the name together with its '@'.
  unreadch(c);
  token(handle, rs);
  var_rec* v = find_var(rs, token_text);
  if (!v || v->type != kind.type) syntax_unexpected("%s", token_text);
  return v;
}

bool value_statement(int handle, run_state* rs, int16_t block, int16_t t, const value_actions* a,
                     void* context) {
  if (t == TK_PROMPT) {
    char* text = block_string(handle, rs);
    a->prompt(context, text);
    s_free(&text);
    return true;
  }
  if (t != TK_DEFAULT) return false;
  // The block decides how the default is read and which callback gets it; the prompt item above is
  // common to both.
  if (block == TK_GETINTEGER) {
    expect_literal(handle, "=");
    a->default_number(context, read_number(handle, "@Default", INT32_MIN, INT32_MAX));
  } else {
    char* given = block_string(handle, rs);
    a->default_text(context, given);
    s_free(&given);
  }
  return true;
}

void prompt_value(const char* title, char* buffer, int max_length, int mode, const char* name) {
  int old_row = anchor_row(prompt_win), old_col = anchor_col(prompt_win);
  // Row 0 with column 0 means that no local window is set; one nonzero coordinate is enough to use
  // it.
  bool local = local_window.row || local_window.col;
  if (local) {
    set_anchor(prompt_win, local_window.row, local_window.col);
  } else {
    int row, col;
    get_cursor(&row, &col);
    set_anchor(prompt_win, row, col);
  }
  int key = prompt_edit(title, buffer, max_length, mode, name);
  // Put back before Esc is acted on, so the local anchor does not outlast the prompt on that path
  // either. Without a local window the box stays anchored where the cursor was.
  if (local) set_anchor(prompt_win, old_row, old_col);
  if (key == EDIT_ESC) execution_terminated();
}

void get_integer(int handle, run_state* rs) {
  var_rec* v = value_target(handle, rs, TK_GETINTEGER, true);
  // The edit starts from the variable's present value unless a default item replaces it.
  int32_t value = v->value;
  char prompt[PROMPT_SIZE] = "";
  prompt_fill fill{prompt, &value, nullptr};
  if (!read_items(handle, rs, TK_GETINTEGER, &fill)) return;
  // Room for the longest start value, "-2147483648" with 11 characters, and for INTEGER_DIGITS
  // edited characters, each with a terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  prompt_value(prompt[0] ? prompt : integer_block.default_prompt, text, INTEGER_DIGITS, EDIT_DIGITS, v->name);
  v->value = integer_of(text);
  clear_viewport();
}

void get_string(int handle, run_state* rs) {
  var_rec* v = value_target(handle, rs, TK_GETSTRING, true);
  char text[STRING_SIZE];
  copy_limited(text, v->text_value ? v->text_value : "", sizeof text);
  char prompt[PROMPT_SIZE] = "";
  prompt_fill fill{prompt, nullptr, text};
  if (!read_items(handle, rs, TK_GETSTRING, &fill)) return;
  // One less than the buffer, which leaves space for the terminator.
  prompt_value(prompt[0] ? prompt : string_block.default_prompt, text, STRING_SIZE - 1, EDIT_ANY, v->name);
  char* copy = nullptr;
  // text lives on the stack, so the variable needs a copy of its own; its previous text, if it had
  // one, is then released.
  permanent_copy(&copy, text);
  if (v->text_value) s_free(&v->text_value);
  v->text_value = copy;
  clear_viewport();
}
