// The screen: video probe and display modes, the six standard windows with
// their save stack, the console viewport, direct drawing into video memory,
// cursor shapes and the key reader.
#pragma once

#include <cstdint>

// Window handles. Handle 0 is the console wherever a window is expected.
enum : int {
  console_win = 0,
  error_win = 1,   // " ERROR "
  insert_win = 2,  // "  INSERT DISK  "
  verify_win = 3,  // " VERIFY " yes/no questions
  retry_win = 4,   // " VERIFY " Retry or Abort
  pause_win = 5,   // pauses of the script
  prompt_win = 6,  // one-line value prompts
};

// window_rec flags.
enum : uint8_t {
  WIN_AUTOSIZE = 0x01,  // rectangle computed from anchor and text when drawn
  WIN_SHOWN = 0x02,     // on screen (wclear then blanks instead of dropping text)
  WIN_SHADOW = 0x10,
};

enum : int { WIN_MAX_LINES = 25, WIN_NO_FRAME = 6 };

struct window_rec {
  int16_t top, left, bottom, right;  // interior; text starts at left + 1
  int16_t anchor_row, anchor_col;    // the point the window is centred on
  int16_t cursor_row, cursor_col;
  uint8_t flags;
  uint8_t attr;
  uint8_t hilite;         // becomes hilite_attr when drawn (0xF0 at creation)
  uint16_t cursor_shape;  // 0xAAAA (hidden) at creation
  uint16_t border;        // draw_box style 0-5, WIN_NO_FRAME for none
  char* title;
  char* lines[WIN_MAX_LINES];
  uint8_t line_count;
};

// ---- start and end ----------------------------------------------------------
// mode_argument: the program's single argument or null ("BW80", "BW", "MONO",
// any case, one leading '-' or '/' skipped).
void screen_init(const char* mode_argument);
void screen_restore();
// Writes the text and "Press any key to continue ..." to standard error,
// waits for a key and ends the run through terminate_run.
[[noreturn]] void screen_fatal(const char* text);

// Probe results and display mode.
bool mono_flag();  // BW or MONO display

// The start-up screen: full-screen frame, console inside rows 1-23.
void draw_main_screen();
uint8_t mode_in_use();
uint16_t adapter_code();  // 'C', 'M', 'E', 'V'
uint16_t monitor_code();  // 'C', 'M', 'H'
uint16_t graph_mode();
uint16_t vram_kb();

// ---- windows ------------------------------------------------------------------
int set_window(int anchor_row, int anchor_col, uint8_t attr, uint16_t border, int shadow,
               const char* title);
// The window record behind a handle (null for console_win or an unknown one);
// callers set and clear its flags and prompt_win's rectangle directly.
window_rec* window_of(int handle);
void wputs(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put_window(int handle);
void wclear(int handle);
void set_anchor(int handle, int row, int col);
int anchor_row(int handle);
int anchor_col(int handle);

// ---- screen save stack (10 levels) -------------------------------------------------
// Returns the new depth, or 0 with scr_error naming the reason.
int scr_push(int row1, int col1, int row2, int col2);
void scr_pop();
extern const char* scr_error;

// ---- console -------------------------------------------------------------------------
int con_putc(int ch);
void con_puts(const char* text);
bool set_viewport(int top, int left, int bottom, int right);
void clear_viewport();
void scroll_up(int lines, int top, int left, int bottom, int right);

// ---- drawing and cursor -----------------------------------------------------------------
void vputs_at(int row, int col, const char* text, uint8_t attr);
int vputc_at(int row, int col, int ch, uint8_t attr);
// Styles: 0 single, 1 double, 2 double horizontal, 3 double vertical,
// 4 blocks, 5 drop shadow (attributes only).
void draw_box(int row1, int col1, int row2, int col2, int style, uint8_t attr);
void get_cursor(int* row, int* col);
void set_cursor(int row, int col);
uint16_t get_cursor_shape();
void set_cursor_shape(uint16_t shape);
void cursor_hide();
void cursor_block();
void cursor_line();
uint8_t get_cur_attr();
uint8_t set_cur_attr(uint8_t attr);  // returns the previous value
uint8_t get_hilite_attr();
uint8_t set_hilite_attr(uint8_t attr);
void vram_read(uint16_t offset, void* dest, uint16_t bytes);
void vram_write(uint16_t offset, const void* src, uint16_t bytes);

// ---- keyboard --------------------------------------------------------------------------
// The key's character, or 0 followed on the next call by its scan code.
int get_key();
