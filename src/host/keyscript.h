// Key scripts and the PC keyboard's codes: what each key gives as BIOS AX
// (scan code high, character low), shared by the key-script parser and the
// terminal's key decoding.
#pragma once

#include <cstdint>
#include <vector>

#include "host/console_host.h"

// Key codes (AX) of the keys without a character and of the named keys.
enum : uint16_t {
  PCK_ESC = 0x011B,
  PCK_BS = 0x0E08,
  PCK_TAB = 0x0F09,
  PCK_SHIFT_TAB = 0x0F00,
  PCK_ENTER = 0x1C0D,
  PCK_SPACE = 0x3920,
  PCK_F1 = 0x3B00,  // F1..F10 follow in steps of 0x100
  PCK_HOME = 0x4700,
  PCK_UP = 0x4800,
  PCK_PGUP = 0x4900,
  PCK_LEFT = 0x4B00,
  PCK_RIGHT = 0x4D00,
  PCK_END = 0x4F00,
  PCK_DOWN = 0x5000,
  PCK_PGDN = 0x5100,
  PCK_INS = 0x5200,
  PCK_DEL = 0x5300,
  PCK_CTRL_LEFT = 0x7300,
  PCK_CTRL_RIGHT = 0x7400,
  PCK_CTRL_END = 0x7500,
  PCK_CTRL_HOME = 0x7700,
};

// The key a character (code page 437) is typed with on a US PC keyboard:
// its scan code and the character; 0 scan for characters without a key of
// their own. Control characters 1-26 are Ctrl+letter (Enter, Tab and
// Backspace keep their own keys).
uint16_t pc_key_for_char(uint8_t ch);

// Alt+letter (either case): character 0 and the letter's scan code; 0 when
// `letter` is not a letter.
uint16_t pc_alt_letter(char letter);
