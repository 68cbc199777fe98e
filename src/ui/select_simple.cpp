// A plain selection list: a frame of block characters, one row per visible
// item, Up/Down/Home/End/PgUp/PgDn to move, Enter to choose, Esc to leave.
#include "ui/select_simple.h"

#include <cstring>

#include "ui/screen.h"

namespace {

// Draws the whole window anew before each key, then moves the selection and lets the window follow
// it just far enough to keep it visible. The item texts are only read, and the screen under the
// frame is put back at the end if it could be saved.
enum : int { KEY_HOME = 71, KEY_UP = 72, KEY_PGUP = 73, KEY_END = 79, KEY_DOWN = 80, KEY_PGDN = 81 };

void draw_row(char** items, int index, int row, int left, int right, int last, bool selected) {
  char text[84];
  int width = right - left + 1;
  if (width > 82) width = 82;
  int n = 0;
  if (index <= last) {
    text[n++] = ' ';
    text[n++] = ' ';
    for (const char* p = items[index]; *p && n < width; ++p) text[n++] = *p;
  }
  while (n < width) text[n++] = ' ';
  text[n] = 0;
  vputs_at(row, left, text, selected && index <= last ? 0xF0 : 0x0F);
}

}  // namespace

int simple_list(char** items, int top, int left, int bottom, int right, int last, int def,
                int) {
  if (last < 0 || !items) return -1;
  if (def < 0) def = 0;
  if (def > last) def = last;
  int rows = bottom - top + 1;
  if (rows < 1) return -1;
  bool pushed = scr_push(top - 1, left - 1, bottom + 1, right + 1) != 0;
  cursor_hide();
  draw_box(top - 1, left - 1, bottom + 1, right + 1, 4, get_cur_attr());
  int selected = def;
  int first = selected > rows - 1 ? selected - (rows - 1) : 0;
  int result = -1;
  for (;;) {
    for (int r = 0; r < rows; ++r)
      draw_row(items, first + r, top + r, left, right, last, first + r == selected);
    int key = get_key();
    // Adding 256 keeps these codes apart from typed characters: Up arrives as 0 and 72 and becomes
    // 328, while a typed H stays 72.
    if (key == 0) key = get_key() + 256;
    if (key == 13) {
      result = selected;
      break;
    }
    if (key == 27) break;
    switch (key) {
      case 256 + KEY_UP: --selected; break;
      case 256 + KEY_DOWN: ++selected; break;
      case 256 + KEY_HOME: selected = 0; break;
      case 256 + KEY_END: selected = last; break;
      case 256 + KEY_PGUP: selected -= rows; break;
      case 256 + KEY_PGDN: selected += rows; break;
      default: break;
    }
    // The selection is brought into the list before the window follows it. With 10 rows, PgDn from
    // item 0 selects item 10, and first becomes 10 - 9 = 1.
    if (selected < 0) selected = 0;
    if (selected > last) selected = last;
    if (selected < first) first = selected;
    if (selected > first + rows - 1) first = selected - (rows - 1);
  }
  if (pushed) scr_pop();
  return result;
}
