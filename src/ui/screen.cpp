// Video probe and display modes, windows with a save stack, the console
// viewport, direct video-memory drawing, cursor and key reader.
#include "ui/screen.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/runtime.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"

// Keeps the whole display state in one record, s, which the start-up probe fills and nearly every
// routine here reads or changes. screen_init must run before any window is used: it picks the
// attributes and video segment and creates the six standard windows. Text gathers in a window
// through wputs; put_window pushes the screen under it on the save stack and draws it, and scr_pop
// brings back cells, cursor, attributes and viewport, last in, first out. Console output runs
// through con_putc inside the current viewport. scr_error holds the reason when scr_push returns
// 0.
const char* scr_error = "No error";

namespace {

// Handles start at 1 and slot 0 stays unused, so ten slots hold nine windows.
constexpr int MAX_WINDOWS = 10;
constexpr int MAX_SAVES = 10;
constexpr int WPUTS_BUF = 200;
constexpr int LINE_WIDTH = 72;
constexpr int MAX_SHOWN_LINES = 21;
constexpr uint16_t CURSOR_HIDDEN = 0xAAAA;
// 80 columns of two bytes each, character then attribute.
constexpr int ROW_BYTES = 160;

// One level of the save stack. cells is allocated by scr_push and freed by scr_pop, so each
// successful push needs its own pop.
struct save_rec {
  int vp_top, vp_left, vp_bottom, vp_right;
  int row1, col1, row2, col2;
  int cursor_row, cursor_col;
  uint16_t cursor_shape;
  uint8_t cur_attr, hilite_attr;
  uint8_t* cells;
};

struct screen_state {
  uint8_t mode_in_use, startup_mode, startup_attr;
  uint16_t startup_shape, cursor_end;
  bool mono;
  uint16_t adapter, monitor, graph, vram;
  bool snow_check;
  uint16_t segment = 0xB800;
  uint8_t cur_attr = 0x1F, hilite_attr = 0xF1;
  int vp_top = 0, vp_left = 0, vp_bottom = 24, vp_right = 79;
  int last_row = 24, last_col = 79;
  window_rec* windows[MAX_WINDOWS];
  int window_count;
  save_rec saves[MAX_SAVES];
  int depth;
  // Scan code of a key without a character, kept for the next get_key call; 0 when none is
  // waiting.
  uint8_t pending_key;
  bool credits_showing;
};

// Static storage, so members without an initializer start at zero: an empty save stack, no windows
// and no pending key.
screen_state s;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Exchanges foreground and background: 0x1F becomes 0xF1.
uint8_t swap_nibbles(uint8_t a) { return static_cast<uint8_t>((a << 4) | (a >> 4)); }

// Next tab stop after position p (7, 15, ... 79), or -1 when there is none.
int next_tab_stop(int p) {
  // Setting the low three bits finds the stop at or after p: 3 gives 7, and 7, already a stop,
  // moves on to 15.
  if (p >= 79) return -1;
  int stop = p | 7;
  return stop == p ? stop + 8 : stop;
}

// Works in two stages: the startup mode gives a first guess at the adapter, then the EGA BIOS data
// refines it if it proves consistent. Each early return leaves the first guess standing.
void probe_video() {
  uint8_t ega = bda_read8(0x87);
  // Writes a blank and steps back, so the attribute read next is that of a cell the console has
  // just written under the cursor.
  rt_write_stderr(" \b", 2);
  s.startup_attr = static_cast<uint8_t>(bios_read_char_attr() >> 8);
  s.snow_check = true;
  uint8_t columns, page;
  s.mode_in_use = s.startup_mode = bios_get_mode(&columns, &page);
  uint8_t row, col;
  uint16_t shape;
  bios_get_cursor(&row, &col, &shape);
  s.startup_shape = shape;
  s.cursor_end = shape & 0xFF;
  if (s.startup_mode == 3 || s.startup_mode == 1) {
    s.vram = 16, s.adapter = 'C', s.monitor = 'C', s.graph = 6;
  } else if (s.startup_mode == 7) {
    s.vram = 4, s.adapter = 'M', s.monitor = 'M', s.graph = 0, s.snow_check = false;
  } else {
    s.vram = 16, s.adapter = 'C', s.monitor = 'M', s.graph = 6;
  }
  // Bit 3 of this byte marks the EGA as not the active display.
  if (ega & 0x08) return;
  // bh starts at 0xFF, a value the call does not report, so a BIOS without this function is
  // recognized by the register being unchanged.
  uint8_t bh = 0xFF, bl = 0, ch = 0, cl = 0;
  bios_ega_info(&bh, &bl, &ch, &cl);
  // The BIOS data byte and the call must agree on memory size and colour or mono: a byte of 0x60
  // needs bl 3 and bh 0.
  if (((ega >> 5) & 3) != bl || ((ega >> 1) & 1) != bh || bh == 0xFF) return;
  s.snow_check = false;
  // The adapter's switch setting selects monitor and modes; a setting not listed keeps the values
  // from the startup mode.
  switch (cl) {
    case 0: case 6: s.monitor = 'C', s.graph = 13, s.mode_in_use = 1; break;
    case 1: case 2: case 7: case 8: s.monitor = 'C', s.graph = 14, s.mode_in_use = 3; break;
    case 3: case 9: s.monitor = 'H', s.graph = 16, s.mode_in_use = 3; break;
    case 4: case 5: case 10: case 11: s.monitor = 'M', s.graph = 15, s.mode_in_use = 7; break;
    default: break;
  }
  // bl counts 64 KB blocks less one: 3 gives 256.
  s.vram = static_cast<uint16_t>((bl + 1) * 64);
  // Tells VGA from EGA by writing 1 to the graphics controller's bit mask register and reading it
  // back, which only the VGA allows. The mask must go back to 0xFF afterwards, or later graphics
  // writes would reach one bit only.
  port_out(0x3CE, 8);
  port_out(0x3CF, 1);
  port_out(0x3CE, 8);
  uint8_t back = port_in(0x3CF);
  port_out(0x3CE, 8);
  port_out(0x3CF, 0xFF);
  if (back == 1) {
    s.adapter = 'V';
    if (s.monitor != 'M') s.graph = 18, s.mode_in_use = 3;
  } else {
    s.adapter = 'E';
  }
}

// Waits (boundedly) for the vertical retrace before touching video memory.
void wait_retrace() {
  // Adapters without the snow problem skip the wait. For the others the loop polls at most 199
  // times and then goes on, so a port that never reports retrace cannot hang the program.
  if (!s.snow_check) return;
  for (int n = 200; --n > 0;)
    if (port_in(0x3DA) & 0x08) return;
}

// Clamps instead of letting the cast wrap: -1 becomes 0, not 255.
uint8_t to_u8(int v) { return static_cast<uint8_t>(clamp(v, 0, 255)); }

void bios_cursor_to(int row, int col) { bios_set_cursor(to_u8(row), to_u8(col)); }

// Zero lines clears the whole rectangle, as in the BIOS scroll call. New blanks take s.cur_attr,
// so a caller must set the attribute first.
void blank(int top, int left, int bottom, int right, int lines) {
  bios_scroll_up(to_u8(lines), s.cur_attr, to_u8(clamp(top, 0, s.last_row)),
                 to_u8(clamp(left, 0, s.last_col)), to_u8(clamp(bottom, 0, s.last_row)),
                 to_u8(clamp(right, 0, s.last_col)));
}

// Deciphers and shows the built-in text; see credits below.
void show_credits();

}  // namespace

// ---- probe results ----------------------------------------------------------------

bool mono_flag() { return s.mono; }
uint8_t mode_in_use() { return s.mode_in_use; }
uint16_t adapter_code() { return s.adapter; }
uint16_t monitor_code() { return s.monitor; }
uint16_t graph_mode() { return s.graph; }
uint16_t vram_kb() { return s.vram; }

// ---- start and end ------------------------------------------------------------------

void screen_init(const char* mode_argument) {
  s.window_count = 0;
  probe_video();
  if (mode_argument) {
    const char* a = mode_argument;
    // One leading dash or slash is skipped and case does not matter, so "/bw" works. A word that
    // matches nothing leaves the probed mode in force.
    if (*a == '-' || *a == '/') ++a;
    auto same = [a](const char* word) {
      size_t i = 0;
      // A shorter argument fails at its terminating zero, so the comparison never reads beyond it.
      for (; word[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != word[i]) return false;
      return a[i] == '\0';
    };
    if (same("BW80") || same("BW")) {
      s.mode_in_use = 2;
      s.mono = true;
    } else if (same("MONO")) {
      s.mode_in_use = 7;
      s.mono = true;
    }
  }
  struct spec {
    int row, col;
    uint8_t colour, bw, mono;
    const char* title;
  };
  // Created in this order, the entries get handles 1 to 6; moving a row changes which handle it
  // answers to.
  static const spec standard[6] = {
      {9, 39, 0x4F, 0x78, 0x0F, " ERROR "},
      {15, 39, 0x2F, 0x78, 0x0F, "  INSERT DISK  "},
      {13, 39, 0x2F, 0x78, 0x0F, " VERIFY "},
      {13, 39, 0x4F, 0x78, 0x0F, " VERIFY "},
      {20, 0, 0x2F, 0x78, 0x0F, nullptr},
      {0, 0, 0x2F, 0x0F, 0x0F, nullptr},
  };
  int kind;  // 0 colour, 1 BW, 2 MONO
  if (s.mode_in_use == 7) {
    kind = 2;
    s.mono = true;
    // Monochrome memory only exists when the adapter runs in mode 7; the
    // MONO argument on a colour adapter keeps the colour page visible.
    s.segment = s.startup_mode == 7 ? 0xB000 : 0xB800;
    s.cur_attr = 0x0F;
  } else if (s.mode_in_use == 2) {
    kind = 1;
    s.mono = true;
    s.segment = 0xB800;
    s.cur_attr = 0x0F;
  } else {
    kind = 0;
    bios_set_mode(2);
    s.segment = 0xB800;
    s.cur_attr = 0x1F;
  }
  for (const spec& w : standard) {
    // Without a shadow on the right, the centred windows move one column over, from 39 to 40.
    int col = w.col == 39 && kind != 0 ? 40 : w.col;
    uint8_t attr = kind == 0 ? w.colour : kind == 1 ? w.bw : w.mono;
    set_window(w.row, col, attr, 1, kind == 0 ? 1 : 0, w.title);
  }
  // Records the mode set above, so that screen_restore compares the real mode with the startup
  // one; after a start in mode 3 it then switches back.
  if (kind == 0) s.mode_in_use = 2;
  s.hilite_attr = swap_nibbles(s.cur_attr);
  s.last_row = 24;
  s.last_col = 79;
  s.vp_top = 0, s.vp_left = 0, s.vp_bottom = 24, s.vp_right = 79;
}

void screen_restore() {
  // The mode goes back first, then the screen is cleared in the startup attribute. The cursor
  // shape comes last because setting a mode resets it.
  if (s.mode_in_use != s.startup_mode) bios_set_mode(s.startup_mode);
  s.cur_attr = s.startup_attr;
  s.vp_top = 0, s.vp_left = 0, s.vp_bottom = s.last_row, s.vp_right = s.last_col;
  clear_viewport();
  uint8_t columns, page;
  s.mode_in_use = bios_get_mode(&columns, &page);
  set_cursor_shape(s.startup_shape);
}

void screen_fatal(const char* text) {
  // Callers count on this routine not returning: set_window, for one, uses its pointer straight
  // after the failure check.
  rt_set_end_cause(RT_END_ERROR);
  console_report(text);
  rt_eprintf("\n%s\n", text);
  rt_eprintf("Press any key to continue ...");
  // A run whose scripted keys are used up has no key to wait for and ends at once.
  if (console_keys_left()) get_key();
  terminate_run();
}

// ---- windows ------------------------------------------------------------------------

int set_window(int anchor_row_, int anchor_col_, uint8_t attr, uint16_t border, int shadow,
               const char* title) {
  window_rec* w = nullptr;
  // The full table is tested before allocating, so the highest handle is 9. A title left null
  // relies on s_calloc handing back zeroed memory.
  if (s.window_count + 1 >= MAX_WINDOWS || s_calloc(&w, 1, sizeof(window_rec), nullptr) != 0)
    screen_fatal("Not enough memory: screen.set_window");
  int handle = ++s.window_count;
  s.windows[handle] = w;
  // A provisional size of one cell; put_window works out the real edges from the anchor and the
  // text.
  w->top = w->bottom = w->anchor_row = w->cursor_row = static_cast<int16_t>(anchor_row_);
  w->left = w->right = w->anchor_col = w->cursor_col = static_cast<int16_t>(anchor_col_);
  w->attr = attr;
  w->hilite = 0xF0;
  w->border = border;
  w->flags = WIN_AUTOSIZE | ((shadow & 1) ? WIN_SHADOW : 0);
  w->cursor_shape = CURSOR_HIDDEN;
  w->line_count = 0;
  if (title) {
    size_t len = std::strlen(title);
    if (len + 1 >= 65535 || s_calloc(&w->title, 1, static_cast<uint16_t>(len + 1), nullptr) != 0)
      screen_fatal("Not enough memory: screen.set_window 2");
    // The window owns this copy. The terminating zero is not copied, so it has to come from the
    // cleared allocation.
    std::memcpy(w->title, title, len);
  }
  return handle;
}

// Valid handles run from 1 to the window count; for others the result is null, which the window
// routines here treat as nothing to do.
window_rec* window_of(int handle) {
  if (handle <= 0 || handle > s.window_count) return nullptr;
  return s.windows[handle];
}

void wputs(int handle, const char* format, ...) {
  char buf[WPUTS_BUF];
  // A null format stands for a line with one blank. Formatted text longer than 199 characters is
  // cut by vsnprintf.
  if (!format) {
    std::strcpy(buf, " ");
  } else {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
  }
  // Tabs become spaces up to the next stop, counted from the buffer start;
  // text pushed past the end of the buffer is cut.
  for (int p = 0; buf[p]; ++p) {
    if (buf[p] != '\t') continue;
    // With "ab", a tab and "c", p is 2 and the stop 7: "c" moves to 7, blanks fill 2 to 6, and p
    // ends at 6 so that the loop goes on at 7.
    int stop = next_tab_stop(p);
    // Beyond the last stop a tab shrinks to a single blank.
    if (stop < 0) stop = p + 1;
    int width = stop - p;
    int rest = static_cast<int>(std::strlen(buf + p + 1));
    int room = WPUTS_BUF - 1 - stop;
    if (room < 0) room = 0;
    if (rest > room) rest = room;
    std::memmove(buf + p + width, buf + p + 1, rest);
    int end = p + width + rest;
    if (end > WPUTS_BUF - 1) end = WPUTS_BUF - 1;
    buf[end] = '\0';
    for (int i = p; i < p + width && i < WPUTS_BUF - 1; ++i) buf[i] = ' ';
    p += width - 1;
  }
  // Console text is written at once and not stored as window lines.
  if (handle == console_win) {
    con_puts(buf);
    return;
  }
  window_rec* w = window_of(handle);
  if (!w) return;
  const char* p = buf;
  // Splits at newlines and after 72 characters: 100 characters without a newline give lines of 72
  // and 28. The test comes last, so an empty string still adds one empty line.
  do {
    int len = 0;
    while (len < LINE_WIDTH && p[len] && p[len] != '\n') ++len;
    // Lines beyond the window's slots are dropped; put_window refuses more
    // than 21 anyway.
    if (w->line_count < WIN_MAX_LINES) {
      char* line = nullptr;
      s_calloc(&line, 1, static_cast<uint16_t>(len + 1), "wputs: Allocating space for formatted string");
      std::memcpy(line, p, len);
      w->lines[w->line_count++] = line;
    }
    p += len;
    if (*p == '\n' && len < LINE_WIDTH) ++p;
  } while (*p);
}

// Sizes the window, saves what lies under it, then draws shadow, interior, frame, title and text,
// in that order. The stored lines survive, and it is up to the caller to drop them and pop the
// screen.
void put_window(int handle) {
  window_rec* w = window_of(handle);
  if (!w) return;
  if (w->flags & WIN_AUTOSIZE) {
    int width = w->title ? static_cast<int>(std::strlen(w->title)) : 0;
    for (int i = 0; i < w->line_count; ++i) {
      int len = static_cast<int>(std::strlen(w->lines[i]));
      if (len > width) width = len;
    }
    if (w->line_count > MAX_SHOWN_LINES) screen_fatal("Diagnostic Error: unterminated array, put_window");
    // The text gets a blank column on each side. Three lines of up to 36 characters anchored at
    // row 9, column 39 give left 21, right 58, top 8 and bottom 10.
    int left = w->anchor_col - width / 2;
    if (left < 1) left = 1;
    int top = w->anchor_row - w->line_count / 2;
    if (top < 0) top = 0;
    w->left = static_cast<int16_t>(left);
    w->right = static_cast<int16_t>(left + width + 1);
    w->top = static_cast<int16_t>(top);
    w->bottom = static_cast<int16_t>(w->line_count ? top + w->line_count - 1 : top);
  }
  int b = w->border != WIN_NO_FRAME ? 1 : 0;
  int sh = (w->flags & WIN_SHADOW) ? 1 : 0;
  // The saved rectangle takes in the frame and the shadow, which reaches two rows below and three
  // columns right of the interior. It must be saved before the attributes, cursor and viewport
  // change below, since scr_pop restores those too. If the save fails, only error_win is still
  // drawn.
  if (scr_push(w->top - b, w->left - 1, w->bottom + sh + b, w->right + 2 * sh + b) == 0 &&
      handle != error_win)
    screen_fatal(scr_error);
  s.cur_attr = w->attr;
  s.hilite_attr = w->hilite;
  set_cursor_shape(w->cursor_shape);
  set_viewport(w->top, w->left, w->bottom, w->right);
  // Has to be set before the wclear below, which would otherwise free the lines about to be drawn.
  w->flags |= WIN_SHOWN;
  // Keeps the frame on the screen: interior rows 2 to 23 put it at rows 1 to 24. Shadow cells past
  // the edge are skipped by draw_box.
  if (w->top < 2) w->top = 2;
  if (w->left < 2) w->left = 2;
  if (w->bottom > 23) w->bottom = 23;
  if (w->right > 77) w->right = 77;
  if (sh) draw_box(w->top - 2, w->left - 2, w->bottom + 2, w->right + 3, 5, w->attr);
  wclear(handle);
  if (b) draw_box(w->top - 1, w->left - 1, w->bottom + 1, w->right + 1, w->border, w->attr);
  if (w->title) {
    int tlen = static_cast<int>(std::strlen(w->title));
    // Centres the title on the frame: with left 21, right 58 and seven characters it starts at
    // column 36.
    vputs_at(w->top - 1, w->left + (w->right - w->left - tlen) / 2, w->title, w->attr);
  }
  int room = w->right - w->left;
  for (int i = 0; i < w->line_count; ++i) {
    char cut[81];
    std::snprintf(cut, sizeof cut, "%.*s", room < 0 ? 0 : room, w->lines[i]);
    vputs_at(w->top + i, w->left + 1, cut, w->attr);
  }
}

// Does one of two things. A shown window is blanked on screen, keeps its lines and leaves its
// attribute current; a hidden one frees its lines and leaves the current attribute as it was. To
// empty a window that was shown, clear WIN_SHOWN first.
void wclear(int handle) {
  window_rec* w = window_of(handle);
  if (!w) return;
  uint8_t previous = s.cur_attr;
  s.cur_attr = w->attr;
  if (w->flags & WIN_SHOWN) {
    blank(w->top, w->left, w->bottom, w->right, 0);
    bios_cursor_to(w->top, w->left);
  } else {
    for (int i = 0; i < w->line_count; ++i) s_free(&w->lines[i]);
    w->line_count = 0;
    s.cur_attr = previous;
  }
  w->cursor_row = w->top;
  w->cursor_col = w->left;
}

// Takes effect at the next put_window of an autosized window; one already on screen does not move.
void set_anchor(int handle, int row, int col) {
  if (window_rec* w = window_of(handle)) {
    w->anchor_row = static_cast<int16_t>(row);
    w->anchor_col = static_cast<int16_t>(col);
  }
}

int anchor_row(int handle) {
  window_rec* w = window_of(handle);
  return w ? w->anchor_row : 0;
}

int anchor_col(int handle) {
  window_rec* w = window_of(handle);
  return w ? w->anchor_col : 0;
}

// ---- save stack -------------------------------------------------------------------------

int scr_push(int row1, int col1, int row2, int col2) {
  // Returns the new depth, 1 or more, or 0 with scr_error set and the stack unchanged.
  if (s.depth >= MAX_SAVES) {
    scr_error = "Not enough array storage for screen save";
    return 0;
  }
  // Only the part of the rectangle that lies on the screen is saved.
  row1 = clamp(row1, 0, s.last_row), row2 = clamp(row2, 0, s.last_row);
  col1 = clamp(col1, 0, s.last_col), col2 = clamp(col2, 0, s.last_col);
  if (row2 < row1) row2 = row1;
  if (col2 < col1) col2 = col1;
  int rows = row2 - row1 + 1, cols = col2 - col1 + 1;
  uint8_t* cells = nullptr;
  if (s_calloc(&cells, static_cast<uint16_t>(rows * (cols + 1)), 2, nullptr) != 0) {
    scr_error = "Not enough memory: screen.scr_push";
    return 0;
  }
  save_rec& e = s.saves[s.depth];
  get_cursor(&e.cursor_row, &e.cursor_col);
  e.cursor_shape = get_cursor_shape();
  e.row1 = row1, e.col1 = col1, e.row2 = row2, e.col2 = col2;
  e.vp_top = s.vp_top, e.vp_left = s.vp_left, e.vp_bottom = s.vp_bottom, e.vp_right = s.vp_right;
  e.cur_attr = s.cur_attr;
  e.hilite_attr = s.hilite_attr;
  e.cells = cells;
  // Rows are packed without gaps, row r starting at (r - row1) * cols * 2; scr_pop relies on the
  // same layout.
  for (int r = row1; r <= row2; ++r)
    vram_read(static_cast<uint16_t>(r * ROW_BYTES + col1 * 2), cells + (r - row1) * cols * 2,
              static_cast<uint16_t>(cols * 2));
  return ++s.depth;
}

void scr_pop() {
  // A pop without a matching push ends the run.
  if (s.depth == 0) screen_fatal("Internal Error - scr_pop");
  save_rec& e = s.saves[--s.depth];
  int cols = e.col2 - e.col1 + 1;
  for (int r = e.row1; r <= e.row2; ++r)
    vram_write(static_cast<uint16_t>(r * ROW_BYTES + e.col1 * 2), e.cells + (r - e.row1) * cols * 2,
               static_cast<uint16_t>(cols * 2));
  // Goes through the BIOS calls, while the attributes and viewport are plain state and are simply
  // copied back.
  set_cursor(e.cursor_row, e.cursor_col);
  set_cursor_shape(e.cursor_shape);
  s.cur_attr = e.cur_attr;
  s.hilite_attr = e.hilite_attr;
  s.vp_top = e.vp_top, s.vp_left = e.vp_left, s.vp_bottom = e.vp_bottom, s.vp_right = e.vp_right;
  s_free(&e.cells);
}

// ---- console ------------------------------------------------------------------------------

int con_putc(int ch) {
  int row, col;
  get_cursor(&row, &col);
  // Wrapping is delayed: a character in the last column leaves the cursor one past the edge, and
  // the next call moves it to the following row.
  if (col < s.vp_left) {
    col = s.vp_left;
  } else if (col > s.vp_right) {
    col = s.vp_left;
    ++row;
  }
  switch (ch) {
    case '\b':
      // Stops at the viewport's left edge, and erases the cell it lands on.
      if (col > s.vp_left) --col;
      bios_cursor_to(row, col);
      bios_write_char_attr(' ', s.cur_attr, 1);
      return ch;
    case 3:
      return ch;
    case '\f':
      clear_viewport();
      return ch;
    case '\t': {
      int stop = next_tab_stop(col);
      if (stop < 0) {
        // No stop is left on this row, so the tab starts a new line.
        con_putc('\r');
        con_putc('\n');
      } else {
        bios_cursor_to(row, stop);
      }
      return ch;
    }
    case '\a':
      console_bell();
      return ch;
    default:
      break;
  }
  // On the bottom row the scroll comes before the last column is filled. In a viewport of rows 1
  // to 23 and columns 1 to 78, a character due at row 23, column 78 appears at column 1 of the
  // fresh row, with the cursor at column 2.
  if (row > s.vp_bottom || (row == s.vp_bottom && (col >= s.vp_right || ch == '\n'))) {
    scroll_up(1, s.vp_top, s.vp_left, s.vp_bottom, s.vp_right);
    if (ch == '\r') {
      bios_cursor_to(s.vp_bottom, s.vp_left);
    } else if (ch == '\n') {
      bios_cursor_to(s.vp_bottom, col);
    } else {
      bios_cursor_to(s.vp_bottom, s.vp_left);
      bios_write_char_attr(static_cast<uint8_t>(ch), s.cur_attr, 1);
      bios_cursor_to(s.vp_bottom, s.vp_left + 1);
    }
    return ch;
  }
  if (ch == '\r') {
    bios_cursor_to(row, s.vp_left);
  } else if (ch == '\n') {
    bios_cursor_to(row + 1, col);
  } else {
    bios_cursor_to(row, col);
    bios_write_char_attr(static_cast<uint8_t>(ch), s.cur_attr, 1);
    bios_cursor_to(row, col + 1);
  }
  return ch;
}

void con_puts(const char* text) {
  for (; *text; ++text) {
    con_putc(static_cast<unsigned char>(*text));
    // con_putc moves down on a newline but keeps the column, so the return to the left edge is
    // added here.
    if (*text == '\n') con_putc('\r');
  }
}

// Bottom and right are cut to the screen, top and left are taken as given. An empty rectangle is
// refused and the old viewport stays.
bool set_viewport(int top, int left, int bottom, int right) {
  if (bottom > s.last_row) bottom = s.last_row;
  if (right > s.last_col) right = s.last_col;
  if (bottom < top || right < left) return false;
  s.vp_top = top, s.vp_left = left, s.vp_bottom = bottom, s.vp_right = right;
  return true;
}

void clear_viewport() {
  blank(s.vp_top, s.vp_left, s.vp_bottom, s.vp_right, 0);
  bios_cursor_to(s.vp_top, s.vp_left);
}

void scroll_up(int lines, int top, int left, int bottom, int right) { blank(top, left, bottom, right, lines); }

// ---- drawing and cursor ---------------------------------------------------------------------

void vputs_at(int row, int col, const char* text, uint8_t attr) {
  // Writes straight to video memory, ignoring viewport and current attribute, and treats control
  // characters as glyphs. Text is cut at 81 characters; row 9, column 39 lies at offset 9 * 160 +
  // 78 = 1518.
  uint8_t cells[81 * 2];
  int len = 0;
  for (; text[len] && len < 81; ++len) {
    cells[len * 2] = static_cast<uint8_t>(text[len]);
    cells[len * 2 + 1] = attr;
  }
  if (row >= 0 && col >= 0)
    vram_write(static_cast<uint16_t>(row * ROW_BYTES + col * 2), cells, static_cast<uint16_t>(len * 2));
  set_cursor(row, col + len);
}

// Unlike vputs_at, leaves the cursor on the cell written.
int vputc_at(int row, int col, int ch, uint8_t attr) {
  set_cursor(row, col);
  bios_write_char_attr(static_cast<uint8_t>(ch), attr, 1);
  return ch;
}

void draw_box(int row1, int col1, int row2, int col2, int style, uint8_t attr) {
  if (style == 5) {
    // Changes the attribute only, so the text under the shadow stays readable, and skips cells off
    // the screen.
    auto shade = [](int r, int c, uint8_t a) {
      if (r < 0 || r > s.last_row || c < 0 || c > s.last_col) return;
      uint8_t cell[2];
      uint16_t off = static_cast<uint16_t>(r * ROW_BYTES + c * 2);
      vram_read(off, cell, 2);
      cell[1] = a;
      vram_write(off, cell, 2);
    };
    // Two columns on the right and one row below, offset from the frame. For an interior of rows 8
    // to 10 and columns 21 to 58, that is columns 60 and 61 of rows 8 to 11, then row 12 from
    // column 22 to 61.
    for (int r = row1 + 2; r <= row2 - 1; ++r) {
      shade(r, col2 - 1, 0x07);
      shade(r, col2, 0x07);
    }
    for (int c = col1 + 3; c <= col2; ++c) shade(row2, c, 0x0F);
    return;
  }
  struct chars {
    uint8_t tl, tr, bl, br, vert, top, bottom;
  };
  static const chars styles[5] = {
      {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4, 0xC4}, {0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xCD, 0xCD},
      {0xD5, 0xB8, 0xD4, 0xBE, 0xB3, 0xCD, 0xCD}, {0xD6, 0xB7, 0xD3, 0xBD, 0xBA, 0xC4, 0xC4},
      {0xDC, 0xDC, 0xDF, 0xDF, 0xDB, 0xDC, 0xDF},
  };
  if (style < 0 || style > 4) return;
  const chars& k = styles[style];
  // The limit of 79 leaves room in edge for two corners and the terminating zero, 82 bytes in all.
  int inner = clamp(col2 - col1 - 1, 0, 79);
  char edge[82];
  auto build = [&](uint8_t left, uint8_t mid, uint8_t right) {
    edge[0] = static_cast<char>(left);
    std::memset(edge + 1, mid, inner);
    edge[inner + 1] = static_cast<char>(right);
    edge[inner + 2] = '\0';
  };
  build(k.tl, k.top, k.tr);
  vputs_at(row1, col1, edge, attr);
  for (int r = row1 + 1; r <= row2 - 1; ++r) {
    vputc_at(r, col1, k.vert, attr);
    vputc_at(r, col2, k.vert, attr);
  }
  build(k.bl, k.bottom, k.br);
  vputs_at(row2, col1, edge, attr);
}

void get_cursor(int* row, int* col) {
  uint8_t r, c;
  uint16_t shape;
  bios_get_cursor(&r, &c, &shape);
  *row = r;
  *col = c;
}

void set_cursor(int row, int col) { bios_cursor_to(row, col); }

uint16_t get_cursor_shape() {
  uint8_t r, c;
  uint16_t shape;
  bios_get_cursor(&r, &c, &shape);
  return shape;
}

void set_cursor_shape(uint16_t shape) { bios_set_cursor_shape(shape); }
void cursor_hide() { set_cursor_shape(CURSOR_HIDDEN); }
// The high byte of a shape is the first scan line and the low byte the last. A startup end of 7
// gives 0x0007 here, the full height, and 0x0607 in cursor_line.
void cursor_block() { set_cursor_shape(static_cast<uint16_t>(s.cursor_end & 0xFF)); }
void cursor_line() {
  set_cursor_shape(static_cast<uint16_t>((((s.cursor_end - 1) & 0xFF) << 8) | (s.cursor_end & 0xFF)));
}

uint8_t get_cur_attr() { return s.cur_attr; }
// Hands back the old attribute so that a caller can restore it.
uint8_t set_cur_attr(uint8_t attr) {
  uint8_t old = s.cur_attr;
  s.cur_attr = attr;
  return old;
}
uint8_t get_hilite_attr() { return s.hilite_attr; }
uint8_t set_hilite_attr(uint8_t attr) {
  uint8_t old = s.hilite_attr;
  s.hilite_attr = attr;
  return old;
}

void vram_read(uint16_t offset, void* dest, uint16_t bytes) {
  // Waits once for the whole transfer, not for each cell.
  wait_retrace();
  vmem_read(s.segment, offset, dest, bytes);
}

void vram_write(uint16_t offset, const void* src, uint16_t bytes) {
  wait_retrace();
  vmem_write(s.segment, offset, src, bytes);
}

// ---- keyboard ---------------------------------------------------------------------------------

int get_key() {
  // A key without a character takes two calls: Up, 0x4800, returns 0 and then 72. Callers that see
  // 0 must call again, or the scan code would pass for the next key.
  if (s.pending_key) {
    int k = s.pending_key;
    s.pending_key = 0;
    return k;
  }
  for (;;) {
    uint16_t key = bios_key_wait();
    if (key == 0x1700 && !s.credits_showing) {
      show_credits();
      continue;
    }
    uint8_t ch = key & 0xFF;
    if (ch) return ch;
    s.pending_key = static_cast<uint8_t>(key >> 8);
    return 0;
  }
}

// ---- the built-in text (Alt+I) -------------------------------------------------------------------
// Stored enciphered: each byte is XOR-ed with the previous stored byte, the
// first with SEED. A zero byte ends a line; two in a row show the window.

namespace {

constexpr uint8_t SEED = 0x5A;

// Blank lines hold one space, because an empty one would put two zeros in a row and show the
// window early. The literal's own terminator after the last line's zero makes the pair that shows
// it.
constexpr char credits_plain[] =
    "SETLOAD  Ver " SETLOAD_VERSION "\0"
    " \0"
    "A script-driven installer for PC-compatible machines,\0"
    "rebuilt in C++20 to run on a modern host.\0"
    " \0"
    "Written by the SETLOAD project team.\0"
    "Thank you for installing with SETLOAD.\0";

// Chains on the stored byte, not the plain one: 'S' (0x53) with the seed gives 0x09, and 'E'
// (0x45) with 0x09 gives 0x4C. show_credits undoes it by keeping the previous stored byte too.
template <size_t N>
constexpr std::array<uint8_t, N> encipher(const char (&plain)[N]) {
  std::array<uint8_t, N> out{};
  uint8_t prev = SEED;
  for (size_t i = 0; i < N; ++i) {
    out[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ prev);
    prev = out[i];
  }
  return out;
}

constexpr auto credits_stored = encipher(credits_plain);

// Takes one deciphered byte; the line, its length and the end mark live in the caller between
// calls.
void kick_char(uint8_t ch, char (&line)[81], int& len, bool& last_was_end) {
  if (ch == 0) {
    if (last_was_end) {
      // The window waits for a key here, and Esc ends the run as in other wait windows.
      wait_window(error_win);
      last_was_end = false;
      return;
    }
    line[len] = '\0';
    wputs(error_win, "%s", line);
    len = 0;
    last_was_end = true;
    return;
  }
  last_was_end = false;
  // Characters past 80 are dropped, which keeps room for the terminating zero.
  if (len < 80) line[len++] = static_cast<char>(ch);
}

void show_credits() {
  s.credits_showing = true;
  char line[81];
  int len = 0;
  bool last_was_end = false;
  uint8_t prev = SEED;
  for (uint8_t stored : credits_stored) {
    kick_char(static_cast<uint8_t>(stored ^ prev), line, len, last_was_end);
    prev = stored;
  }
  s.credits_showing = false;
}

}  // namespace

void draw_main_screen() {
  set_viewport(0, 0, 24, 79);
  uint8_t default_attr = mono_flag() ? 0x0F : 0x1F;  // the main screen's background
  clear_viewport();
  set_cur_attr(default_attr);
  clear_viewport();
  draw_box(0, 0, 24, 79, 4, 0x0F);
  set_cursor(1, 1);
  // Leaves the frame outside the viewport, so console output and scrolling cannot disturb it. The
  // cursor was placed on the viewport's first cell just before.
  set_viewport(1, 1, 23, 78);
}
