// Where the terminal backend puts things when the terminal is not the PC
// screen's size: which PC rows a terminal one row short shows, and a message
// broken into lines that fit a narrow terminal.
#pragma once

#include <string>
#include <vector>

// The first PC row (of 25) a terminal of `shown_rows` rows shows. With one
// row too few the bottom row is given up unless it is in use: the cursor is
// on it, or it holds text while the top row is plain (blank, or the line of
// a frame). With 25 rows or more: 0.
int layout_top_row(int shown_rows, bool cursor_shown, int cursor_row, bool top_plain, bool bottom_plain);

// The words of `text` in lines of at most `width` characters, broken only
// between words (a word longer than a line is cut).
std::vector<std::string> layout_wrap(const std::string& text, int width);
