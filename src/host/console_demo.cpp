// A small screen for trying the console (--console-test): a double-line
// frame with some code page 437 glyphs, and the codes of the last key as the
// BIOS gives them. Esc ends it, leaving a one-line summary.
#include <cstdio>
#include <cstring>

#include "host/console_host.h"
#include "platform/console.h"

namespace {

// Draws a framed test screen straight into video memory and then loops on blocking key reads,
// showing the codes of each key until Esc. console_demo picks attributes to suit the visible
// segment, and its text and frame characters go through put_text, which builds character and
// attribute pairs for an 80-column screen. Scrolling with a count of 0 serves to clear an area
// before it is drawn on.
const int TOP = 3, LEFT = 10, BOTTOM = 20, RIGHT = 69;

void put_text(uint16_t segment, int row, int col, const char* text, uint8_t attr) {
  uint8_t cells[160];
  size_t n = std::strlen(text);
  // Text is cut at the right margin, so it does not run into the next row and fits the 160 bytes
  // of one row of cells.
  if (n > 80 - static_cast<size_t>(col)) n = 80 - static_cast<size_t>(col);
  for (size_t i = 0; i < n; ++i) {
    cells[2 * i] = static_cast<uint8_t>(text[i]);
    cells[2 * i + 1] = attr;
  }
  // Two bytes per cell: row 3, column 10 lies at (3 * 80 + 10) * 2 = 500.
  vmem_write(segment, static_cast<uint16_t>((row * 80 + col) * 2), cells, static_cast<uint16_t>(2 * n));
}

void put_char(uint16_t segment, int row, int col, uint8_t ch, uint8_t attr) {
  char text[2] = {static_cast<char>(ch), 0};
  put_text(segment, row, col, text, attr);
}

}  // namespace

int console_demo() {
  uint16_t segment = console_visible_segment();
  // 0xB000 is the monochrome text segment, where the colour attributes are replaced by plain and
  // bright ones.
  bool mono = segment == 0xB000;
  uint8_t frame_attr = mono ? 0x0F : 0x1F;
  uint8_t text_attr = mono ? 0x07 : 0x1E;
  bios_scroll_up(0, 0x07, 0, 0, 24, 79);
  bios_scroll_up(0, frame_attr, TOP, LEFT, BOTTOM, RIGHT);
  for (int c = LEFT + 1; c < RIGHT; ++c) {
    put_char(segment, TOP, c, 0xCD, frame_attr);
    put_char(segment, BOTTOM, c, 0xCD, frame_attr);
  }
  for (int r = TOP + 1; r < BOTTOM; ++r) {
    put_char(segment, r, LEFT, 0xBA, frame_attr);
    put_char(segment, r, RIGHT, 0xBA, frame_attr);
  }
  put_char(segment, TOP, LEFT, 0xC9, frame_attr);
  put_char(segment, TOP, RIGHT, 0xBB, frame_attr);
  put_char(segment, BOTTOM, LEFT, 0xC8, frame_attr);
  put_char(segment, BOTTOM, RIGHT, 0xBC, frame_attr);
  put_text(segment, TOP, LEFT + 20, " Console test ", frame_attr);
  put_text(segment, TOP + 2, LEFT + 3, "Press keys to see their codes; Esc ends the test.", text_attr);
  put_text(segment, TOP + 4, LEFT + 3, "Glyphs:", text_attr);
  // The closing 0 ends the string for put_text, so no glyph in the list may be 0.
  static const uint8_t glyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, ' ', 0x01, 0x03, 0x04, 0x05, 0x06,
                                   ' ',  0x80, 0x81, 0x82, 0x84, ' ', 0xE0, 0xE1, 0xE3, 0xFB, 0};
  put_text(segment, TOP + 4, LEFT + 11, reinterpret_cast<const char*>(glyphs), text_attr);
  // The loop number goes into the high, background half of the attribute: 1 gives 0x1F, white on
  // blue.
  for (int i = 0; i < 16; ++i) put_text(segment, TOP + 6, LEFT + 3 + 3 * i, " # ", static_cast<uint8_t>(i << 4 | 0x0F));
  bios_set_cursor_shape(0xAAAA);
  unsigned count = 0;
  for (;;) {
    uint16_t key = bios_key_wait();
    ++count;
    char line[64];
    // Esc arrives as 0x011B and shows as 27 and 1.
    std::snprintf(line, sizeof line, "Last key (char scan): %u %u", key & 0xFFu, key >> 8);
    // Both lines are cleared first, or the tail of a longer text would stay behind a shorter one.
    bios_scroll_up(0, frame_attr, TOP + 9, LEFT + 1, TOP + 10, RIGHT - 1);
    put_text(segment, TOP + 9, LEFT + 3, line, frame_attr);
    std::snprintf(line, sizeof line, "Keys so far: %u", count);
    put_text(segment, TOP + 10, LEFT + 3, line, frame_attr);
    if ((key & 0xFF) == 27) {
      // Leave a clear screen with a one-line summary, as a program that
      // restores the screen at exit does.
      bios_scroll_up(0, 0x07, 0, 0, 24, 79);
      std::snprintf(line, sizeof line, "Last key (char scan): %u %u; keys read: %u", key & 0xFFu,
                    key >> 8, count);
      put_text(segment, 0, 0, line, 0x07);
      bios_set_cursor(1, 0);
      return 0;
    }
  }
}
