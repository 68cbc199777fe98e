// The script reader: one program-wide reader that delivers a file one
// character at a time through a 1024-byte buffer, removes comments, counts
// lines, takes back pushed characters and looks ahead. The handle is used
// only when the buffer must be refilled.
#pragma once

#include <cstdint>

enum : int16_t { READ_EOF = -1 };

// Next character (0-255) or READ_EOF; comments removed when comments != 0.
int16_t readch(int handle, int comments);
// Pushes c back so that the next read returns it; returns c.
int16_t unreadch(int16_t c);
// Pushes the whole text back, to be read again in the same order.
void unreadstr(const char* text);
// Next character without consuming it.
int16_t peekch(int handle);
// Next non-blank character, consuming neither it nor the blanks before it.
int16_t peek_next(int handle);
// Consumes blanks; returns the first non-blank character, left unread.
int16_t skip_blanks(int handle);
// File position of the next character the reader will deliver.
uint32_t reader_tell(int handle);

// Where the reader stands in its file, kept while the file is closed: the
// file position of the first byte not yet taken into the reader, and the
// characters pushed back (look-ahead, a line feed's carriage return, a
// comment read as one blank), which are delivered first when reading goes on.
struct reader_mark {
  uint32_t offset;
  uint32_t line;
  int32_t budget;
  bool at_line_start;
  uint16_t pushed;
  int16_t* push_back;  // pushed entries, bottom first; null when none
};
// Takes the mark (the buffer is left as it is; the caller closes the file).
void reader_save(int handle, reader_mark* mark);
// Goes on from the mark after the caller has opened the file again and
// seeked to mark->offset: the next character read is the one the reader
// would have delivered when the mark was taken. Releases the mark's copy.
void reader_restore(reader_mark* mark);
// Forgets buffer and push-backs; line number 0, budget 0x7FFFFFFF.
void reader_reset();
// The start values of a run: line 1, budget 0x07FFFFFF, nothing buffered.
void reader_start();
// One line read straight from the handle (no buffer): at most max characters
// up to a line feed, zero-terminated; 0 when the file has ended.
uint16_t read_line(char* buf, uint16_t max, int handle);

// Line counter and read budget (saved and restored around labels and
// reopening the script).
uint32_t reader_line();
// The line error reports name (the line being read).
uint32_t current_script_line();
void set_reader_line(uint32_t line);
int32_t reader_budget();
void set_reader_budget(int32_t budget);
// True while the reader stands at the start of a line (label definitions).
bool reader_at_line_start();

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_blank_char(int c);
// A-Z, a-z, 0-9 only.
bool is_alnum_char(int c);
bool is_alpha_char(int c);
bool is_digit_char(int c);
