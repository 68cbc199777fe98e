// The one-line editor with its character classes, insert and overwrite, and
// horizontal scrolling marks; and the value prompt box around it.
#pragma once

#include <cstdint>

// Character classes of line_edit (Backspace, Enter and Esc are always taken).
enum : int {
  EDIT_ANY = 0,       // every character that is not a control character
  EDIT_DIGITS = 1,    // 0-9
  EDIT_PATH = 2,      // letters, digits and :$&#@!%'`()-{}_/\.
  EDIT_ALNUM = 3,     // letters and digits
  EDIT_LETTERS = 4,   // letters
  EDIT_HEX = 5,       // 0-9, A-F, a-f
  EDIT_DIRNAME = 6,   // as EDIT_PATH without the colon
};

// Keys that end an edit.
enum : int { EDIT_ENTER = 13, EDIT_ESC = 27, EDIT_UP = 72, EDIT_DOWN = 80 };

// Edits buffer (room for max_length + 1 bytes) on one row: the text shows in
// columns column + 1 to column + width, the left scroll mark at column and
// the right one at column + width + 1. Returns the key that ended the edit:
// Enter, Up and Down keep the text typed; Esc first empties the field and
// returns only when it is empty. The cursor shape is restored.
int line_edit(int row, int column, int max_length, int fill, char* buffer, int mode, uint8_t attr,
              int width);

// Shows prompt_win one row below its anchor with the title in its frame,
// edits buffer in it with a blank fill, and takes the window down again.
int edit_in_prompt_box(const char* title, char* buffer, int max_length, int mode);
// The same under a name an answer file can answer (platform/answers.h; null
// for none): an answer fills buffer without showing anything (Enter), an
// answer the field could not hold ends the run naming it, and the text
// entered with Enter is recorded under the name.
int prompt_edit(const char* title, char* buffer, int max_length, int mode, const char* name = nullptr);
