// Screen built-ins: @MOVE, @MOVECSTR, @MOVECCSTR and @LOCALWINDOW.
// Coordinates of @MOVE and @MOVECSTR count from 0 inside the frame of the
// main screen: row 0, column 0 is screen row 1, column 1.
#include <cstring>

#include "script/functions.h"
#include "script/literal.h"
#include "script/vars.h"
#include "support/errors.h"
#include "ui/screen.h"

// Positions the cursor, writes text at script-given coordinates and records the origin of a local
// window. Arguments are parsed into preset variables, so an omitted one keeps its preset. f_move
// ends the run on a position outside the frame, while move_string pulls it back inside.
// local_window starts at 0, 0, a pair f_localwindow cannot store because its coordinates count
// from 1.
local_window_rec local_window = {0, 0};

void f_move(run_state* rs, int handle, var_rec* var) {
  int32_t row_arg = 0, col_arg = 0;
  char* text = nullptr;
  call_args(rs, handle,
            {{ARG_LONG, &row_arg}, {ARG_LONG, &col_arg}, {ARG_OPTIONAL, nullptr}, {ARG_STRING, &text}});
  // The sum is made in 64 bits so that the largest 32-bit argument cannot overflow. Row arguments
  // 0 to 22 become 1 to 23, and column arguments 0 to 77 become 1 to 78.
  int64_t row = int64_t{row_arg} + 1;
  int64_t col = int64_t{col_arg} + 1;
  if (row < 1 || row > 23) fatal_error("Row argument to %s() too %s", var->name, row < 1 ? "low" : "high");
  if (col < 1 || col > 78)
    fatal_error("Column argument to %s() too %s", var->name, col < 1 ? "low" : "high");
  set_cursor(static_cast<int>(row), static_cast<int>(col));
  if (text) vputs_at(static_cast<int>(row), static_cast<int>(col), text, get_cur_attr());
  release_text(&text);
}

namespace {

// @MOVECSTR and @MOVECCSTR: the text at the position (centred on it with
// centre), kept inside the frame; the cursor stays where it was.
void move_string(run_state* rs, int handle, var_rec* var, bool centre) {
  int cursor_row = 0, cursor_col = 0;
  get_cursor(&cursor_row, &cursor_col);
  int32_t row_arg = cursor_row, col_arg = cursor_col, attr = get_cur_attr();
  char* text = nullptr;
  call_args(rs, handle, {{ARG_OPTIONAL, nullptr},
                         {ARG_LONG, &row_arg},
                         {ARG_LONG, &col_arg},
                         {ARG_LONG, &attr},
                         {ARG_STRING, &text}});
  if (!text) fatal_error("String argument not specified to %s", var->name);
  int64_t length = static_cast<int64_t>(std::strlen(text));
  int64_t row = int64_t{row_arg} + 1;
  int64_t col = int64_t{col_arg} + 1;
  if (centre) {
    // With column argument 40 and 7 characters, col is 41 and half is 3, so the text covers
    // columns 38 to 44.
    int64_t half = length / 2;
    col = half <= col ? col - half : 0;
  }
  if (col + length > 78) col = 78 - length;
  // This must follow the right-edge adjustment, which goes below 1 for long text: 90 characters
  // give 78 - 90 = -12, and the text then starts at column 1.
  if (col < 1) col = 1;
  if (row < 1) row = 1;
  if (row > 23) row = 23;
  vputs_at(static_cast<int>(row), static_cast<int>(col), text, static_cast<uint8_t>(attr & 0xFF));
  // Restores the position saved at the start, whatever vputs_at did to the cursor.
  set_cursor(cursor_row, cursor_col);
  release_text(&text);
}

}  // namespace

void f_movecstr(run_state* rs, int handle, var_rec* var) { move_string(rs, handle, var, false); }
void f_moveccstr(run_state* rs, int handle, var_rec* var) { move_string(rs, handle, var, true); }

void f_localwindow(run_state* rs, int handle, var_rec*) {
  int32_t row = 0, col = 0;
  call_args(rs, handle, {{ARG_LONG, &row}, {ARG_LONG, &col}});
  if (row < 1 || row > 25 || col < 1 || col > 80)
    fatal_error("Coordinates for @LocalWindow() out of bounds");
  local_window.row = static_cast<uint16_t>(row);
  local_window.col = static_cast<uint16_t>(col);
}
