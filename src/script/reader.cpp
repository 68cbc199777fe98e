// The script reader. One program-wide state serves whichever file the caller
// passes the handle of: the script while compiling, then each start-up file.
#include "script/reader.h"

#include <cstddef>

#include "platform/dos.h"
#include "support/errors.h"
#include "support/memory.h"
#include "support/run_state.h"
#include "ui/message.h"
#include "ui/screen.h"

namespace {

// Delivers a script as a stream of characters with comments removed and lines counted. readch
// takes its input from raw_char, which empties the push-back stack before it touches the buffer,
// and refill loads the buffer from the handle. The look-ahead functions read through readch and
// push the characters back. All state is shared by the whole program, so changing files in
// mid-read needs reader_save and reader_restore, or a reset. read_line alone bypasses this state
// and reads the handle directly.
constexpr uint16_t BUFFER_SIZE = 1024;
constexpr uint16_t PUSH_LIMIT = 3000;
constexpr uint16_t PEEK_SIZE = 512;

uint8_t* buffer;
uint16_t fill;
uint16_t pos;
// Entries are 16 bits wide so that READ_EOF can be pushed back as well as the characters 0 to 255.
int16_t* push_stack;
uint16_t pushed;
uint32_t line_number = 1;
bool at_line_start = true;
// Bytes that may still be taken from the file. Pushed-back characters cost nothing when they are
// read again.
int32_t budget = 0x07FFFFFF;
char* peek_buffer;

// The limit is tested after storing: the push that fills the last slot, index 2999, already
// reports the error, so nothing is written past the array.
void push_raw(int16_t c, const char* message) {
  push_stack[pushed++] = c;
  if (pushed >= PUSH_LIMIT) fatal_error("%s", message);
}

void ensure_push_stack() {
  if (!push_stack) s_calloc(&push_stack, PUSH_LIMIT, sizeof(int16_t), "readch");
}

// Reads the next buffer-full, asking to retry while the read fails.
// Returns the number of bytes read.
uint16_t refill(int handle) {
  // Never asks for more than the budget: with 300 left, 300 bytes are read instead of 1024.
  uint16_t wanted = budget < BUFFER_SIZE ? static_cast<uint16_t>(budget) : BUFFER_SIZE;
  for (;;) {
    uint16_t got = 0;
    if (dos_read(static_cast<uint16_t>(handle), buffer, wanted, &got) == DOS_OK) return got;
    const char* problem = dosprob(nullptr);
    if (problem) wputs(retry_win, "%s", problem);
    wputs(retry_win, "Unable to access disk drive.");
    wputs(retry_win, "%s", "");
    wputs(retry_win, "If you have removed or replaced the disk in this drive");
    wputs(retry_win, "when this operation was started, then please replace it.");
    wputs(retry_win, "Also, please make sure the disk drive door is shut.");
    wputs(retry_win, "%s", "");
    retry_or_abort(retry_win);
  }
}

int16_t raw_char(int handle) {
  if (!buffer) s_calloc(&buffer, BUFFER_SIZE, 1, "readch");
  if (pushed > 0) return push_stack[--pushed];
  if (pos >= fill) {
    // The budget running out looks like the end of the file to callers.
    if (budget <= 0) return READ_EOF;
    uint16_t got = refill(handle);
    if (got == 0) return READ_EOF;
    fill = got;
    pos = 0;
  }
  int16_t c = buffer[pos++];
  --budget;
  // A Ctrl-Z as the last byte read so far ends the file.
  if (c == 26 && pos == fill) return READ_EOF;
  return c;
}

void note_char(int16_t c) {
  if (c == '\r' || c == '\n') {
    at_line_start = true;
    if (c == '\n') ++line_number;
  } else if (!is_alnum_char(c)) {
    at_line_start = false;
  }
}

[[noreturn]] void swallowed_script(uint32_t start_line) {
  wclear(error_win);
  wputs(error_win, "A comment beginning on line %lu", static_cast<unsigned long>(start_line));
  wputs(error_win, "swallowed the entire script file.");
  wait_for_esc(error_win);
  terminate_run();
}

}  // namespace

bool is_blank_char(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit_char(int c) { return c >= '0' && c <= '9'; }
bool is_alpha_char(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum_char(int c) { return is_alpha_char(c) || is_digit_char(c); }

int16_t readch(int handle, int comments) {
  ensure_push_stack();
  int16_t c = raw_char(handle);
  if (c == READ_EOF) return c;
  note_char(c);
  if (c == '/' && comments) {
    // Read with raw_char, past note_char. If it is no comment it goes back through push_raw, not
    // unreadch, which would take a line feed off a count it was never added to.
    int16_t next = raw_char(handle);
    if (next == '*') {
      uint32_t start_line = line_number;
      int16_t prev = 0;
      for (;;) {
        int16_t k = raw_char(handle);
        if (k == READ_EOF) swallowed_script(start_line);
        if (k == '\n') ++line_number;
        if (prev == '*' && k == '/') break;
        prev = k;
      }
      return ' ';
    }
    if (next == '/') {
      int16_t k;
      do {
        k = raw_char(handle);
      } while (k != READ_EOF && k != '\n');
      if (k == READ_EOF) return READ_EOF;
      // The skipped characters bypassed note_char, so the line feed is accounted for here and then
      // delivered like an ordinary one.
      at_line_start = true;
      ++line_number;
      c = '\n';
    } else {
      // Not a comment: the second character is read again, uncounted so far.
      push_raw(next, "Internal error: Unread too many characters in unreadch()");
      return '/';
    }
  }
  // Every line feed in the stream is followed by a carriage return.
  if (c == '\n') push_raw('\r', "Internal error: Unread too many characters in unreadch()");
  return c;
}

// A pushed-back line feed is taken off the line count here and counted
// again when it is read, so that it counts once.
int16_t unreadch(int16_t c) {
  ensure_push_stack();
  if (c == '\n') --line_number;
  push_raw(c, "Internal error: Unread too many characters in unreadch()");
  return c;
}

namespace {

// Pushes text[0..length) back, last character first.
void unread_text(const char* text, std::size_t length) {
  ensure_push_stack();
  while (length > 0) {
    // Through uint8_t, because a byte of 255 held in a signed char would otherwise become -1 and
    // read as READ_EOF.
    int16_t c = static_cast<uint8_t>(text[--length]);
    if (c == '\n') --line_number;
    push_raw(c, "Internal error: unread too many characters in unreadstr()");
  }
}

}  // namespace

void unreadstr(const char* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  unread_text(text, n);
}

// At the end of the file READ_EOF itself is pushed back, and the next read returns it.
int16_t peekch(int handle) { return unreadch(readch(handle, 1)); }

int16_t peek_next(int handle) {
  if (!peek_buffer) s_calloc(&peek_buffer, PEEK_SIZE, 1, "peek_next");
  uint16_t n = 0;
  int16_t c = READ_EOF;
  // Looks at no more than 511 characters, which leaves a byte for the terminator. After 511 blanks
  // the result is a blank. READ_EOF is not stored, so it is not pushed back.
  while (n < PEEK_SIZE - 1) {
    c = readch(handle, 1);
    if (c == READ_EOF) break;
    peek_buffer[n++] = static_cast<char>(c);
    if (!is_blank_char(c)) break;
  }
  peek_buffer[n] = '\0';
  unread_text(peek_buffer, n);  // by count: a NUL character is pushed back too
  return c;
}

int16_t skip_blanks(int handle) {
  int16_t c;
  do {
    c = readch(handle, 1);
  } while (c != READ_EOF && is_blank_char(c));
  return unreadch(c);
}

uint32_t reader_tell(int handle) {
  uint32_t now = 0;
  dos_seek(static_cast<uint16_t>(handle), 0, DOS_SEEK_CUR, &now);
  return now - (fill - pos) - pushed;
}

void reader_save(int handle, reader_mark* mark) {
  uint32_t now = 0;
  dos_seek(static_cast<uint16_t>(handle), 0, DOS_SEEK_CUR, &now);
  // Unread buffer bytes are subtracted: with the file at 2048, fill 1024 and pos 1000, the offset
  // is 2024. Pushed entries are saved apart, since some, like the added carriage return, need not
  // be in the file.
  mark->offset = now - (fill - pos);
  mark->line = line_number;
  mark->budget = budget;
  mark->at_line_start = at_line_start;
  mark->pushed = pushed;
  mark->push_back = nullptr;
  if (pushed == 0) return;
  // The mark owns this copy until reader_restore releases it.
  s_calloc(&mark->push_back, pushed, sizeof(int16_t), "reader_save");
  for (uint16_t i = 0; i < pushed; ++i) mark->push_back[i] = push_stack[i];
}

void reader_restore(reader_mark* mark) {
  ensure_push_stack();
  // An empty buffer forces the next read from the file to refill from the position the caller has
  // sought.
  fill = 0;
  pos = 0;
  line_number = mark->line;
  budget = mark->budget;
  at_line_start = mark->at_line_start;
  pushed = mark->pushed;
  for (uint16_t i = 0; i < pushed; ++i) push_stack[i] = mark->push_back[i];
  if (mark->push_back) s_free(&mark->push_back);
  // The copy is gone, so a mark can be used for one restore only.
  mark->pushed = 0;
}

// The handle is not moved: the next read refills from wherever the file then stands. Allocated
// buffers are kept for reuse.
void reader_reset() {
  pushed = 0;
  fill = 0;
  pos = 0;
  line_number = 0;
  at_line_start = true;
  budget = 0x7FFFFFFF;
}

void reader_start() {
  pushed = 0;
  fill = 0;
  pos = 0;
  line_number = 1;
  at_line_start = true;
  budget = 0x07FFFFFF;
}

// buf needs max + 1 bytes. A carriage return is stored like any other character, so "AB\r\n" gives
// 3. A failed read counts as the end, and a last line without a line feed is still returned.
uint16_t read_line(char* buf, uint16_t max, int handle) {
  uint16_t stored = 0;
  bool first = true;
  for (;;) {
    char c = 0;
    uint16_t got = 0;
    if (dos_read(static_cast<uint16_t>(handle), &c, 1, &got) != DOS_OK || got == 0) {
      if (first) {
        buf[0] = '\0';
        return 0;
      }
      break;
    }
    first = false;
    if (c == '\n') break;
    // Surplus characters are read but dropped, so the next call starts on the next line.
    if (stored < max) buf[stored++] = c;
  }
  buf[stored] = '\0';
  return stored;
}

uint32_t reader_line() { return line_number; }
void set_reader_line(uint32_t line) { line_number = line; }
int32_t reader_budget() { return budget; }
void set_reader_budget(int32_t value) { budget = value; }
bool reader_at_line_start() { return at_line_start; }

uint32_t current_script_line() { return line_number; }
