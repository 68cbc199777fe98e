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
