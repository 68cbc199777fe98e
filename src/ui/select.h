// The selection list: a framed, scrolling list of item texts from which the
// user chooses one with Enter, or, in check-box mode, marks any number of
// items " YES" or " NO " first. Used by the group and option menus, the
// output and input drive menus and the disk-type question.
#pragma once

#include <string>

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

// A one-choice list an answer file can answer by `name` (platform/answers.h):
// answers[i] is the answer that picks item i (for example "C" for "Drive
// C:"). An answer returns its item without showing the list, and one that
// picks no item ends the run naming it; otherwise the list is shown as
// list() does. The choice either way is recorded under the name.
int list_named(const char* name, const char* const* answers, char** items, int top, int left, int bottom,
               int right, int last, int def);
// The items' texts joined by ", ": what a list shows, for messages.
std::string list_text(char* const* items, int last);
