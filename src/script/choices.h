// The group and option menus (@GetGroups ... @EndGroups and @GetOption ...
// @EndOption; their parsers get_groups and get_options are declared in
// script/compile.h), and the item reading that every interactive block
// shares.
#pragma once

#include <cstdint>

struct run_state;

// Reads the block's raw text up to the next keyword: every character other
// than '@' goes to the console; the end of the file is reported. Returns the
// keyword's token.
int16_t raw_block_token(int handle, run_state* rs);

// The items any interactive block takes besides its own: @Goto is pushed
// back and left pending (false: the block must end now); verbs in display
// mode and the @If family are carried out (true); anything else is reported
// as unexpected.
bool other_block_item(int handle, run_state* rs, int16_t tok);

// "=" and a quoted string; a permanent copy the caller releases.
char* block_string(int handle, run_state* rs);

// Menu geometry of the group and option menus: rows shown and position from
// the item count and width, centred on local_window when it is set.
struct menu_box {
  int top, left, bottom, right;
};
menu_box menu_geometry(int items, int width);
