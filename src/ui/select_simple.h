// A plain selection list with the arguments of the installer's selection
// lists: one item chosen with the arrow keys and Enter.
#pragma once

// items: texts of at most 80 characters; rows top to bottom and columns left
// to right of the screen show them; last: index of the last item; def: the
// item selected first. Returns the chosen index, or -1 for Esc or no items.
// checkbox is accepted for the interface and ignored: one item is chosen.
int simple_list(char** items, int top, int left, int bottom, int right, int last, int def,
                int checkbox);
