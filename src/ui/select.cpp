// The selection list: frame, rows, the movement and mark keys, and the mark
// bitmap of check-box mode.
#include "ui/select.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "platform/answers.h"
#include "support/chars.h"
#include "support/memory.h"
#include "ui/screen.h"

namespace {

// Runs a modal list: the screen behind it is saved and framed, then a loop draws rows, reads a key
// and moves the selection until Enter or Esc. The marks live in one file-wide bitmap that outlasts
// a call, so callers set or clear them before the list and read them after it. While a check-box
// list is open, the mark words are also written into the callers' item texts, and they are cut off
// again on leaving. The named form first looks for a prepared answer and opens the list only when
// there is none.
enum : int { MARK_BYTES = LIST_MAX_ITEMS / 8, TEXT_SIZE = 80 };
enum : uint8_t { ROW_ATTR = 0x0F, SELECTED_ATTR = 0xF0 };

// Null until the first list_mark or list_clear_marks; until then every item reads as unmarked.
uint8_t* marks = nullptr;

// Both words are four characters, so either overwrites the other in place; cut_mark looks for the
// same words without their blanks.
const char MARK_ON[] = " YES";
const char MARK_OFF[] = " NO ";

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Check-box texts are padded to the list's width with the mark near the right
// edge; mark_at is -1 when the list is too narrow for a mark.
struct mark_layout {
  int pad;
  int mark_at;
};

mark_layout layout_of(int left, int right) {
  mark_layout m;
  m.pad = clamp(right - left, 0, TEXT_SIZE - 1);
  // With left 10 and right 40 this is 24; draw_row puts two blanks in front, so the mark covers
  // columns 36 to 39.
  m.mark_at = right - left - 6;
  // The mark and the terminator after it must stay inside the 80-byte text.
  if (m.mark_at < 0 || m.mark_at + 4 > TEXT_SIZE - 1) m.mark_at = -1;
  return m;
}

void write_mark(char* text, int index, const mark_layout& m) {
  int n = static_cast<int>(std::strlen(text));
  while (n < m.pad) text[n++] = ' ';
  text[n] = 0;
  if (m.mark_at < 0) return;
  std::memcpy(text + m.mark_at, list_marked(index) ? MARK_ON : MARK_OFF, 4);
  if (m.mark_at + 4 > n) text[m.mark_at + 4] = 0;
}

void strip_blanks(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = 0;
}

// Trailing blanks, the mark word and the blanks before it.
void cut_mark(char* text) {
  strip_blanks(text);
  size_t n = std::strlen(text);
  for (const char* word : {"YES", "NO"}) {
    size_t w = std::strlen(word);
    // Stops at the first match, so only one word is taken off the end.
    if (n >= w && std::strcmp(text + n - w, word) == 0) {
      text[n - w] = 0;
      break;
    }
  }
  strip_blanks(text);
}

// Indexes beyond the items give blank rows, which wipes the unused part of a short list.
void draw_row(char** items, int index, int row, int left, int right, int last, bool selected) {
  char text[TEXT_SIZE + 2];
  int width = clamp(right - left + 1, 0, TEXT_SIZE);
  int n = 0;
  if (index >= 0 && index <= last) {
    text[n++] = ' ';
    text[n++] = ' ';
    for (const char* p = items[index]; p && *p && n < width; ++p) text[n++] = *p;
  }
  while (n < width) text[n++] = ' ';
  text[width] = 0;
  vputs_at(row, left, text, selected && index <= last ? SELECTED_ATTR : ROW_ATTR);
}

}  // namespace

bool list_marked(int index) {
  if (!marks || index < 0 || index >= LIST_MAX_ITEMS) return false;
  return (marks[index / 8] & (0x80 >> (index % 8))) != 0;
}

void list_mark(int index, bool on) {
  if (index < 0 || index >= LIST_MAX_ITEMS) return;
  if (!marks) s_calloc(&marks, MARK_BYTES, 1, "list");
  // The highest bit comes first: index 10 is bit 0x20 of byte 1.
  uint8_t bit = static_cast<uint8_t>(0x80 >> (index % 8));
  if (on)
    marks[index / 8] |= bit;
  else
    marks[index / 8] &= static_cast<uint8_t>(~bit);
}

void list_clear_marks() {
  if (!marks) s_calloc(&marks, MARK_BYTES, 1, "list");
  std::memset(marks, 0, MARK_BYTES);
}

int list(char** items, int top, int left, int bottom, int right, int last, int def, int checkbox) {
  if (!items || last < 0) return -1;
  if (last >= LIST_MAX_ITEMS) last = LIST_MAX_ITEMS - 1;
  int span = bottom - top;  // rows shown - 1
  if (span < 0) span = 0, bottom = top;
  // Zero means nothing was saved, and the pop at the end must then be skipped or it would remove
  // another caller's level.
  bool pushed = scr_push(top - 1, left - 1, bottom + 1, right + 1) != 0;
  cursor_hide();
  draw_box(top - 1, left - 1, bottom + 1, right + 1, 4, get_cur_attr());

  int selected = clamp(def, 0, last);
  // Puts a far default on the bottom row: item 12 with span 9 starts the view at 3.
  int first = selected > span ? selected - span : 0;
  mark_layout layout = layout_of(left, right);
  if (checkbox)
    for (int i = 0; i <= last; ++i) write_mark(items[i], i, layout);

  auto set_mark = [&](int i, bool on) {
    list_mark(i, on);
    write_mark(items[i], i, layout);
  };

  bool redraw_all = true;
  int previous = selected;
  int result = -1;
  for (;;) {
    if (redraw_all) {
      for (int r = 0; r <= span; ++r)
        draw_row(items, first + r, top + r, left, right, last, first + r == selected);
    } else {
      // The old row goes first, so that when the selection did not move the highlighted drawing
      // wins. This also shows a mark just changed on that row.
      draw_row(items, previous, top + previous - first, left, right, last, false);
      draw_row(items, selected, top + selected - first, left, right, last, true);
    }
    int key = get_key();
    if (key == 0) key = get_key();
    // Characters and scan codes share the switch from here on, so a new case value matches both.
    key = upper_code(key);
    previous = selected;
    int old_first = first;
    bool texts_changed = false;
    bool next = false;
    switch (key) {
      case 1: case '7': case 71: selected = first = 0; break;
      // May go negative when the items do not fill the window; the clamps after the switch repair
      // it.
      case 6: case '1': case 79: selected = last, first = last - span; break;
      case 5: case 19: case '8': case 72:
        if (--selected < first) first = selected;
        break;
      case 4: case 24: case '2': case 80: next = true; break;
      // Paging moves by one row less than the window, so the old top row becomes the bottom one.
      case 18: case 23: case '9': case 73: selected -= span, first -= span; break;
      case 3: case 26: case '3': case 81: selected += span, first += span; break;
      case ' ': case '*':
        if (checkbox) set_mark(selected, !list_marked(selected));
        next = true;
        break;
      case '+':
        if (checkbox) set_mark(selected, true);
        next = true;
        break;
      case '-':
        if (checkbox) set_mark(selected, false);
        next = true;
        break;
      case 'T': case 'Y': case 'N': case 'U': case 'S':
        if (!checkbox) break;
        // T and Y mark everything, N and U unmark everything, S inverts each item.
        for (int i = 0; i <= last; ++i)
          set_mark(i, key == 'S' ? !list_marked(i) : key == 'T' || key == 'Y');
        texts_changed = true;
        break;
      case 13: result = selected; break;
      case 27: result = -1; break;
      default: break;
    }
    if (key == 13 || key == 27) break;
    // Scrolls by one at the bottom edge: with span 9 and first 0, moving to item 10 makes first 1.
    if (next && ++selected > first + span) first = selected - span;
    // The view is settled first, then the selection is pulled into it, and last into the items,
    // since a short list ends above the window's bottom.
    first = clamp(first, 0, last - span > 0 ? last - span : 0);
    selected = clamp(selected, first, first + span);
    selected = clamp(selected, 0, last);
    redraw_all = first != old_first || texts_changed;
  }
  // Without a mark only the padding goes, so an item's own final "NO" survives.
  if (checkbox)
    for (int i = 0; i <= last; ++i) layout.mark_at >= 0 ? cut_mark(items[i]) : strip_blanks(items[i]);
  if (pushed) scr_pop();
  return result;
}

std::string list_text(char* const* items, int last) {
  std::string text;
  for (int i = 0; i <= last; ++i) {
    std::string item = items[i];
    size_t start = item.find_first_not_of(' ');
    // Blank items are left out, so no empty entry appears between commas.
    if (start == std::string::npos) continue;
    item = item.substr(start, item.find_last_not_of(' ') + 1 - start);
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

int list_named(const char* name, const char* const* answers, char** items, int top, int left, int bottom,
               int right, int last, int def) {
  int chosen = -1;
  if (const char* value = answer_lookup(name, answers[def >= 0 && def <= last ? def : 0])) {
    for (int i = 0; i <= last && chosen < 0; ++i)
      if (std::strcmp(value, answers[i]) == 0) chosen = i;
    // Must not return: chosen is still -1 and would index answers below.
    if (chosen < 0) answer_unfit(name, ("the list offers only " + list_text(items, last)).c_str());
    // A list that comes back at once, asking again, would get the same
    // answer for ever (a drive without the script, say).
    static std::string last_name;
    static int repeats = 0;
    // Counts consecutive answers to one name; another name resets it, and the 21st in a row
    // reaches the limit.
    repeats = last_name == name ? repeats + 1 : 0;
    last_name = name;
    if (repeats >= 20) answer_unfit(name, "the installer asks the same again after this answer");
  } else {
    answer_asking(name, list_text(items, last).c_str());
    chosen = list(items, top, left, bottom, right, last, def, 0);
    if (chosen < 0) return -1;
  }
  // Esc has already returned, so a cancelled list records nothing.
  answer_given(name, answers[chosen]);
  return chosen;
}
