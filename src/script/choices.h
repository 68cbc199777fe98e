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

// What the items of @GetGroups (@Select LETTER = "text") and @GetOption
// (@Option NUMBER = "text") hand over once read and checked: the installer
// builds its menu from them, setload-lib check keeps nothing. item_buffer
// gives the ITEM_TEXT_SIZE bytes the item's text is copied into, before the
// text is read; group and option follow with the item's letter or number.
enum : int { ITEM_TEXT_SIZE = 80 };
struct choice_actions {
  char* (*item_buffer)(void* context, int index);
  void (*group)(void* context, int index, char letter, bool checkbox);
  void (*option)(void* context, int index, uint16_t number, bool checkbox);
};

// What one block has had so far: its items, the longest item text, and
// whether @Checkbox was given.
struct choice_counts {
  int items;
  int longest;
  bool checkbox;
};

// Reads the item that token t opens when it is one of the block's own
// (block TK_GETGROUPS or TK_GETOPTION: @Select or @Option, @Checkbox, and
// @Prompt of @GetGroups, whose text is dropped), checks its rules and hands
// it to the actions. False for any other token, of which nothing is read.
bool choice_statement(int handle, run_state* rs, int16_t block, int16_t t, const choice_actions* a,
                      void* context, choice_counts* n);
// The checks at the block's end: an item at least; for @GetOption, texts
// that fit the menu.
void choice_block_end(int16_t block, const choice_counts* n);

// Menu geometry of the group and option menus: rows shown and position from
// the item count and width, centred on local_window when it is set.
struct menu_box {
  int top, left, bottom, right;
};
menu_box menu_geometry(int items, int width);
