// The PC console of the emulated machine: text-mode video memory, BIOS video
// (INT 10h) and keyboard (INT 16h) services, the video I/O ports and the BIOS
// data area. The host shows it in a terminal or keeps it in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- video memory ----------------------------------------------------------
// 80x25 cells of (character, attribute) at segment 0xB800 (colour) and
// 0xB000 (monochrome). Offsets are byte offsets from the segment start;
// accesses beyond the 4000-byte page are ignored (reads give zero).
void vmem_write(uint16_t segment, uint16_t offset, const void* src, uint16_t bytes);
void vmem_read(uint16_t segment, uint16_t offset, void* dst, uint16_t bytes);

// ---- BIOS video (INT 10h) ------------------------------------------------------
void bios_set_mode(uint8_t mode);                             // 00h
void bios_set_cursor_shape(uint16_t shape);                   // 01h (CH start, CL end)
void bios_set_cursor(uint8_t row, uint8_t col);               // 02h, page 0
void bios_get_cursor(uint8_t* row, uint8_t* col, uint16_t* shape);  // 03h, page 0
// 06h: scroll the window up by lines (0 blanks it) filling with attr.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right);
uint16_t bios_read_char_attr();                               // 08h: AH attr, AL char
void bios_write_char_attr(uint8_t ch, uint8_t attr, uint16_t count);  // 09h, at the cursor
uint8_t bios_get_mode(uint8_t* columns, uint8_t* page);       // 0Fh: returns AL
// 12h BL=10h, called with BH=FFh: results in BH (mono), BL (memory),
// CH (features), CL (switches). Without an EGA BH stays FFh.
void bios_ega_info(uint8_t* bh, uint8_t* bl, uint8_t* ch, uint8_t* cl);

// ---- I/O ports ---------------------------------------------------------------
// 3DAh: status (bit 3 vertical retrace toggles on every read);
// 3CEh/3CFh: graphics controller (register 8 keeps what was written on a VGA).
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// ---- BIOS data area (segment 40h) ------------------------------------------------
uint8_t bda_read8(uint16_t offset);
uint16_t bda_read16(uint16_t offset);
void bda_write8(uint16_t offset, uint8_t value);
void bda_write16(uint16_t offset, uint16_t value);

// ---- keyboard (INT 16h) -----------------------------------------------------------
// Keys as AX: scan code in the high byte, character in the low byte.
uint16_t bios_key_wait();            // 00h: waits for a key
bool bios_key_peek(uint16_t* key);   // 01h: true when a key is waiting (not removed)
uint16_t bios_shift_flags_ext();     // 12h: extended shift status

// ---- bell --------------------------------------------------------------------
void console_bell();

// ---- standard streams --------------------------------------------------------
// DOS handles 0, 1 and 2 are the console (CON), as on a DOS machine without
// redirection: everything the run time writes to standard output (stream 1)
// or standard error (stream 2) appears on the emulated screen at the BIOS
// cursor, in a terminal and headless alike. Line feeds become CR LF (text
// mode), tabs advance to the next multiple of 8 and a bell rings the console
// bell. With an ANSI driver in the profile, ESC [ sequences move the cursor
// instead of showing.
void console_stream_write(int stream, const char* text, size_t length);

// ---- BIOS teletype (INT 10h 0Eh) ------------------------------------------------
// Writes one character at the cursor as the BIOS teletype does: CR, LF and
// backspace move the cursor, a bell rings, anything else is written with the
// attribute already in the cell; the whole screen scrolls at the bottom.
void bios_teletype(uint8_t ch);

// ---- backend (set by the host) ----------------------------------------------------
// How the console reaches the outside world. Any member may be null.
struct console_backend {
  // Called on entry to every key wait (INT 16h 00h), before a key is taken.
  void (*key_wait)();
  // Called when the key queue is empty. `wait` (00h) asks for at least one
  // key, and may end the run instead; otherwise (01h) it only takes what is
  // already available. Keys arrive through console_queue_key, breaks
  // through rt_raise_break.
  void (*fetch_keys)(bool wait);
  void (*bell)();
  // The video memory or the cursor changed.
  void (*changed)();
  // A line of the machine's own for the host's standard error (see
  // console_host_message).
  void (*message)(const char* text);
  // The text of a message window the program shows (see console_report).
  void (*report)(const char* text);
  // True while a key wait can still get a key (see console_keys_left).
  bool (*keys_left)();
  // Sees the standard-stream text as it is written (the screen shows it
  // either way); for tests that check what a program printed.
  void (*stream_copy)(int stream, const char* text, size_t length);
};
// Installs the backend (null: no backend; a key wait with an empty queue then
// ends the run as an exhausted key script does, and host messages go to the
// host's standard error).
void console_set_backend(const console_backend* backend);

// ---- the host's own lines ------------------------------------------------------------
// What the machine itself has to tell the person running it (never the
// program's output): one line "setload: TEXT" on the host's standard error,
// kept until the terminal is restored when there is one.
void console_host_message(const char* text);
// The text of an error, retry or verify window the program shows, its lines
// joined by blanks. A headless run writes it to standard error as a
// "setload: " line, so that nothing the program says is lost.
void console_report(const char* text);
// False when a key wait would end the run because no key can come any more
// (a headless run whose key script is used up, or no backend to fetch
// keys); true in a terminal, and for a backend that cannot tell.
bool console_keys_left();

// Ends the run because a key is wanted and the key script is used up: writes
// "setload: key script exhausted" to the host's standard error and ends the
// run (rt_end_run, status 124), so the program's exit list still runs.
[[noreturn]] void console_keys_exhausted();

// Puts a key (AX) at the end of the keyboard queue. Returns false, ringing
// the bell, when the queue is full (15 keys, as in the BIOS buffer).
bool console_queue_key(uint16_t key);

// Puts the console in its power-on state from the machine profile: video
// mode, blank pages, cursor, BIOS data area, empty key queue, bell count 0.
// Runs by itself before the first use.
void console_reset();

// ---- inspection (backends, screen log and tests) -----------------------------------
// The segment shown on the monitor: 0xB000 in mode 7, 0xB800 otherwise.
uint16_t console_visible_segment();
// Character (low byte) and attribute (high byte) of a shown cell; 0 outside.
uint16_t console_cell(int row, int col);
// The shown screen as 25 lines, each decoded from code page 437 to UTF-8,
// trailing blanks removed, each ended by '\n'.
std::string console_snapshot_text();
// Cursor position and shape as the BIOS keeps them (page 0).
void console_cursor(int* row, int* col, uint16_t* shape);
// True when the cursor shape hides the cursor (0xAAAA, bit 5 of the start
// line, or a start line below the end line).
bool console_cursor_hidden(uint16_t shape);
// Bells rung since the last reset.
unsigned console_bell_count();
// Unicode code point of a code page 437 character as the PC shows it
// (0 shows as a blank, 1-31 and 127 as their graphic glyphs).
uint32_t cp437_to_unicode(uint8_t ch);
// The code page 437 character for a code point; false when there is none.
bool unicode_to_cp437(uint32_t code_point, uint8_t* ch);
// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string* out, uint32_t code_point);
