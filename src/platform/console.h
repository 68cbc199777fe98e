// The PC console of the emulated machine: text-mode video memory, BIOS video
// (INT 10h) and keyboard (INT 16h) services, the video I/O ports and the BIOS
// data area. The host shows it in a terminal or keeps it in memory.
#pragma once

#include <cstddef>
#include <cstdint>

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
// The run time sends everything written to standard output (stream 1) and
// standard error (stream 2) here. Headless, the text goes to the host's
// stream; in a terminal it is shown as DOS would show it and replayed on the
// host's stream once the terminal is restored. A bell on standard output
// rings the console bell.
void console_stream_write(int stream, const char* text, size_t length);
