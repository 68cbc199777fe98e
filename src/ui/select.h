// The selection list: a framed, scrolling list of item texts from which the
// user chooses one with Enter, or, in check-box mode, marks any number of
// items " YES" or " NO " first. Used by the group and option menus, the
// output and input drive menus and the disk-type question.
#pragma once

// items: writable texts of 80 bytes (check-box mode writes the marks into
// them and cuts them off again); rows top to bottom and columns left to right
// show them inside a frame of block characters; last: index of the last
// item; def: the item selected first. Returns the index chosen with Enter, or
// -1 for Esc or when there are no items. The marks stay for the caller.
int list(char** items, int top, int left, int bottom, int right, int last, int def, int checkbox);

// The mark bitmap of check-box mode: 4000 items.
enum : int { LIST_MAX_ITEMS = 4000 };
bool list_marked(int index);
void list_mark(int index, bool on);
// Clears every mark (allocating the bitmap the first time).
void list_clear_marks();
