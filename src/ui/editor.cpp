// The line editor and the value prompt box.
#include "ui/editor.h"

#include <cstdio>
#include <cstring>

#include "platform/answers.h"
#include "platform/runtime.h"
#include "ui/screen.h"

namespace {

enum : uint8_t { LEFT_MARK = 0x11, RIGHT_MARK = 0x10 };
// Second values from get_key, which follow a first value of 0. They overlap ordinary characters
// (71 is also 'G'), so they must not be compared with a first value.
enum : int {
  KEY_HOME = 71, KEY_LEFT = 75, KEY_RIGHT = 77, KEY_END = 79, KEY_INS = 82, KEY_DEL = 83,
  KEY_CTRL_LEFT = 115, KEY_CTRL_RIGHT = 116, KEY_CTRL_END = 117, KEY_CTRL_HOME = 119,
};
enum : int { PROMPT_WIDTH = 40, PROMPT_MAX_WIDTH = 72, FIELD_MAX_WIDTH = 80 };

// Insert or overwrite, for the whole run.
bool insert_on = true;

// text is the caller's buffer, edited in place, with room for max characters and the ending zero.
// cursor and scroll are indexes into it, with scroll naming the character in the first text cell;
// scroll <= cursor <= length <= max holds after each redraw. The shown flags record which marks
// are on the screen.
struct field {
  int row, text_col, width;
  uint8_t fill, attr, mark_attr;
  char* text;
  int max, length, cursor, scroll;
  bool left_shown, right_shown;
};

void bell() { rt_write_stdout("\a", 1); }

bool is_alpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }

// The tests for 0 matter because strchr would find the string's own ending zero. EDIT_DIRNAME
// takes the same characters as EDIT_PATH except the colon. An unknown mode accepts nothing.
bool accepts(int mode, int c) {
  switch (mode) {
    case EDIT_ANY: return c >= 32 && c != 127;
    case EDIT_DIGITS: return is_digit(c);
    case EDIT_PATH: return is_alnum(c) || (c != 0 && c < 128 && std::strchr(":$&#@!%'`()-{}_/\\.", c));
    case EDIT_ALNUM: return is_alnum(c);
    case EDIT_LETTERS: return is_alpha(c);
    case EDIT_HEX: return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    case EDIT_DIRNAME: return is_alnum(c) || (c != 0 && c < 128 && std::strchr("$&#@!%'`()-{}_/\\.", c));
    default: return false;
  }
}

void show_mark(field& f, bool* shown, bool want, int col, uint8_t ch) {
  if (*shown == want) return;
  vputc_at(f.row, col, want ? ch : ' ', want ? f.mark_attr : f.attr);
  *shown = want;
}

// Scrolls just far enough to keep the cursor in view, then draws marks and text. With width 10,
// cursor 11 gives scroll 1, while cursor 10 leaves scroll at 0 and stands in the cell behind the
// text. Cells past a short text are not cleared here; start and fill_after_end do that.
void redraw(field& f) {
  if (f.cursor > f.scroll + f.width - 1) f.scroll = f.cursor - f.width;
  if (f.cursor < f.scroll) f.scroll = f.cursor;
  show_mark(f, &f.left_shown, f.scroll > 0, f.text_col - 1, LEFT_MARK);
  show_mark(f, &f.right_shown, f.length >= f.scroll + f.width + 1, f.text_col + f.width, RIGHT_MARK);
  char visible[FIELD_MAX_WIDTH + 1];
  int n = f.length - f.scroll;
  if (n > f.width) n = f.width;
  if (n < 0) n = 0;
  std::memcpy(visible, f.text + f.scroll, static_cast<size_t>(n));
  visible[n] = 0;
  if (n > 0) vputs_at(f.row, f.text_col, visible, f.attr);
}

// The cell after the new end of the text, after a character was removed.
void fill_after_end(field& f) {
  // When the text still fills the field, the fill lands on its last cell, and the redraw at the
  // top of line_edit's loop puts the character back.
  int rest = f.length - f.scroll;
  vputc_at(f.row, f.text_col + (rest < f.width - 1 ? rest : f.width - 1), f.fill, f.attr);
}

// Needs at < length. The move takes the ending zero along: removing index 1 of "ABC" moves two
// bytes and leaves "AC".
void remove_at(field& f, int at) {
  std::memmove(f.text + at, f.text + at + 1, static_cast<size_t>(f.length - at));
  --f.length;
  redraw(f);
  fill_after_end(f);
}

void show_insert_shape() { insert_on ? cursor_block() : cursor_line(); }

// Also used to start again after Esc has emptied the text. Text longer than max is cut in the
// caller's buffer itself.
void start(field& f) {
  f.length = static_cast<int>(std::strlen(f.text));
  if (f.length > f.max) f.length = f.max;
  f.text[f.length] = 0;
  // A text that fits gets the cursor at its end, ready to be extended; a longer one is shown from
  // its beginning.
  f.cursor = f.length > f.width ? 0 : f.length;
  f.scroll = 0;
  // Marks left from before a restart are taken off the screen.
  show_mark(f, &f.left_shown, false, f.text_col - 1, LEFT_MARK);
  show_mark(f, &f.right_shown, false, f.text_col + f.width, RIGHT_MARK);
  cursor_hide();
  for (int i = f.length; i < f.width; ++i) vputc_at(f.row, f.text_col + i, f.fill, f.attr);
  if (f.length) redraw(f);
  show_insert_shape();
}

// Skips separators, then the word before them, and stops on its first character. In C:\DOS\TMP the
// cursor goes from 10 to 7, then to 3.
void word_left(field& f) {
  int i = f.cursor - 1;
  while (i >= 0 && !is_alnum(static_cast<uint8_t>(f.text[i]))) --i;
  while (i >= 0 && is_alnum(static_cast<uint8_t>(f.text[i]))) --i;
  f.cursor = i + 1;
}

// Leaves the current word and the separators after it: in C:\DOS\TMP from 3 to 7, and from 7 to
// the end at 10.
void word_right(field& f) {
  int i = f.cursor + 1;
  while (i < f.length && is_alnum(static_cast<uint8_t>(f.text[i]))) ++i;
  while (i < f.length && !is_alnum(static_cast<uint8_t>(f.text[i]))) ++i;
  f.cursor = i < f.length ? i : f.length;
}

// The caller has checked that length is below max, so the longer text and its ending zero fit. The
// move leaves the old zero behind, which is why it is written again at the end.
void type_char(field& f, int c) {
  if (insert_on) {
    std::memmove(f.text + f.cursor + 1, f.text + f.cursor, static_cast<size_t>(f.length - f.cursor));
    ++f.length;
  } else if (f.cursor == f.length) {
    ++f.length;
  }
  f.text[f.cursor++] = static_cast<char>(c);
  f.text[f.length] = 0;
}

}  // namespace

// The left mark takes the given column and the text starts one further right. Whichever key ends
// the editing, the buffer holds the text as it stands, and the cursor shape found on entry is put
// back.
int line_edit(int row, int column, int max_length, int fill, char* buffer, int mode, uint8_t attr,
              int width) {
  if (width < 1) width = 1;
  // redraw copies the visible part into an array of FIELD_MAX_WIDTH characters, so a wider field
  // must not get through.
  if (width > FIELD_MAX_WIDTH) width = FIELD_MAX_WIDTH;
  if (max_length < 0) max_length = 0;
  field f{};
  f.row = row;
  f.text_col = column + 1;
  f.width = width;
  f.fill = static_cast<uint8_t>(fill);
  f.attr = attr;
  // Keeps the background and uses its colour, brightened, for the mark: 0x1F gives 0x10 + (1 | 8)
  // = 0x19.
  f.mark_attr = static_cast<uint8_t>((attr & 0xF0) + ((attr >> 4) | 8));
  f.text = buffer;
  f.max = max_length;
  uint16_t saved_shape = get_cursor_shape();
  start(f);
  for (;;) {
    redraw(f);
    set_cursor(f.row, f.text_col + f.cursor - f.scroll);
    int c = get_key();
    if (c != 0) {
      if (c == 13) {
        set_cursor_shape(saved_shape);
        return EDIT_ENTER;
      }
      if (c == 27) {
        // Esc on a text empties it and starts over; Esc on an empty field leaves the editor.
        if (f.length == 0) {
          set_cursor_shape(saved_shape);
          return EDIT_ESC;
        }
        f.text[0] = 0;
        start(f);
        continue;
      }
      if (c == 8) {
        if (f.cursor == 0) {
          bell();
          continue;
        }
        --f.cursor;
        remove_at(f, f.cursor);
        continue;
      }
      if (!accepts(mode, c) || f.length >= f.max) {
        bell();
        continue;
      }
      type_char(f, c);
      continue;
    }
    // A first value of 0 announces a special key, whose code has to be fetched by a second call.
    int scan = get_key();
    switch (scan) {
      case EDIT_UP:
      case EDIT_DOWN:
        set_cursor_shape(saved_shape);
        return scan;
      case KEY_LEFT:
        if (f.cursor == 0) bell(); else --f.cursor;
        break;
      case KEY_RIGHT:
        if (f.cursor == f.length) bell(); else ++f.cursor;
        break;
      case KEY_HOME:
      case KEY_CTRL_HOME: f.cursor = 0; break;
      case KEY_END:
      case KEY_CTRL_END: f.cursor = f.length; break;
      case KEY_INS:
        insert_on = !insert_on;
        show_insert_shape();
        break;
      case KEY_DEL:
        if (f.cursor < f.length) remove_at(f, f.cursor); else bell();
        break;
      case KEY_CTRL_LEFT:
        if (f.cursor == 0) bell(); else word_left(f);
        break;
      case KEY_CTRL_RIGHT:
        if (f.cursor == f.length) bell(); else word_right(f);
        break;
      default: break;
    }
  }
}

namespace {

// An answer for the prompt, checked as the editor would have let it be
// typed: no longer than the field, only characters of its class (and, for
// digits, a minus sign in front, as a start value may carry).
void take_answer(const char* name, const char* value, char* buffer, int max_length, int mode) {
  int length = static_cast<int>(std::strlen(value));
  if (length > max_length) {
    char why[64];
    std::snprintf(why, sizeof why, "longer than the prompt's %d characters", max_length);
    answer_unfit(name, why);
  }
  for (int i = 0; i < length; ++i) {
    // Taken as unsigned, so that characters above 127 do not turn negative and fail the lower
    // limit of EDIT_ANY.
    int c = static_cast<unsigned char>(value[i]);
    // For digits "-5" passes, while "-" alone and "5-" do not.
    if (accepts(mode, c) || (mode == EDIT_DIGITS && i == 0 && c == '-' && length > 1)) continue;
    char why[64];
    std::snprintf(why, sizeof why, "the prompt does not take the character '%c'", c);
    answer_unfit(name, why);
  }
  std::memcpy(buffer, value, static_cast<size_t>(length) + 1);
}

}  // namespace

// A prepared answer stands in for typing and returns as if Enter had been pressed, without opening
// the box. Without a name there is no lookup. buffer holds the start value on entry.
int prompt_edit(const char* title, char* buffer, int max_length, int mode, const char* name) {
  if (const char* value = name ? answer_lookup(name, buffer) : nullptr) {
    take_answer(name, value, buffer, max_length, mode);
    answer_given(name, buffer);
    return EDIT_ENTER;
  }
  answer_asking(name, title);
  int key = edit_in_prompt_box(title, buffer, max_length, mode);
  // The name is handed on just when the text was confirmed with Enter; leaving by another key
  // passes null.
  answer_given(key == EDIT_ENTER ? name : nullptr, buffer);
  return key;
}

int edit_in_prompt_box(const char* title, char* buffer, int max_length, int mode) {
  char cut_title[PROMPT_MAX_WIDTH + 1];
  std::strncpy(cut_title, title ? title : "", PROMPT_MAX_WIDTH);
  // strncpy writes no ending zero when the title fills all 72 characters.
  cut_title[PROMPT_MAX_WIDTH] = 0;
  int width = PROMPT_WIDTH;
  int title_length = static_cast<int>(std::strlen(cut_title));
  if (title_length > width) width = title_length;
  int text_length = static_cast<int>(std::strlen(buffer));
  if (text_length > width) width = text_length < PROMPT_MAX_WIDTH ? text_length : PROMPT_MAX_WIDTH;

  int row = anchor_row(prompt_win);
  // Limits the anchor to rows 3 to 21 and goes one below it, so the field is on rows 4 to 22.
  row = (row < 3 ? 3 : row > 21 ? 21 : row) + 1;
  int left = anchor_col(prompt_win) - 30;
  if (left < 3) left = 3;
  int right = left + width;
  // A box too far right is shifted, not narrowed: left 10 and width 72 would end at 82, so it
  // becomes 3 to 75. As width is at most 72, left cannot fall below 3.
  if (right > 75) {
    right = 75;
    left = 75 - width;
  }

  window_rec* w = window_of(prompt_win);
  // Three columns of the width are not text: a box of width 40 has 37 text cells, from left + 2 to
  // left + 38, with the marks at left + 1 and right - 1.
  if (!w) return line_edit(row, left + 1, max_length, ' ', buffer, mode, get_cur_attr(), right - left - 3);
  // The window record outlives this call but cut_title does not, so the old title pointer must be
  // back in place before returning.
  char* saved_title = w->title;
  w->title = cut_title;
  w->top = w->bottom = static_cast<int16_t>(row);
  w->left = static_cast<int16_t>(left);
  w->right = static_cast<int16_t>(right);
  w->flags = static_cast<uint8_t>((w->flags & ~WIN_AUTOSIZE) | WIN_SHOWN);
  put_window(prompt_win);
  int key = line_edit(w->top, left + 1, max_length, ' ', buffer, mode, w->attr, right - left - 3);
  w->flags &= static_cast<uint8_t>(~WIN_SHOWN);
  wclear(prompt_win);
  scr_pop();
  w->title = saved_title;
  return key;
}
