/*
 * Stateless helpers: one picks the window of PC rows to show, the other fills message lines
 * greedily, word by word.
 */
#include "host/terminal_layout.h"

namespace {

constexpr int PC_ROWS = 25;

}  // namespace

int layout_top_row(int shown_rows, bool cursor_shown, int cursor_row, bool top_plain, bool bottom_plain) {
  int spare = PC_ROWS - shown_rows;
  if (spare <= 0) return 0;
  // With 24 rows shown, a cursor on row 24 gives 1 and on row 0 gives 0; rows 1 to 23 show either
  // way, so the edge rows decide.
  if (cursor_shown) {
    if (cursor_row >= shown_rows) return spare;
    if (cursor_row < spare) return 0;
  }
  return !bottom_plain && top_plain ? spare : 0;
}

std::vector<std::string> layout_wrap(const std::string& text, int width) {
  std::vector<std::string> wrapped;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      wrapped.push_back(line);
      line.clear();
    }
    // Needs a width of at least 1, or the word never shrinks. At width 4, "abcdefghij" gives
    // "abcd" and "efgh", and "ij" starts the next line.
    while (static_cast<int>(word.size()) > width) {
      if (!line.empty()) wrapped.push_back(line);
      line.clear();
      wrapped.push_back(word.substr(0, static_cast<size_t>(width)));
      word.erase(0, static_cast<size_t>(width));
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) wrapped.push_back(line);
  return wrapped;
}
