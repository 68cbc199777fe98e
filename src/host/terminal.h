// The terminal backend: shows the console's video memory in a real terminal
// through ncursesw and turns the terminal's key sequences into PC keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Takes over the terminal on standard input and output (raw mode, the
// alternate screen). False with a one-line message when standard input or
// output is not a terminal or the terminal cannot be set up.
bool terminal_start(std::string* error);
bool terminal_active();
// Reads keys typed at the terminal into the console's key queue (Ctrl-C
// raises a break instead); `wait` blocks until at least one input event or
// a stop request (rt_request_stop). While the terminal is smaller than the
// PC screen, keys are held and handed on once it is large enough again.
void terminal_fetch_keys(bool wait);
// Draws the cells and cursor that changed since the last draw. Draws that
// are not `immediate` are limited to about 30 per second.
void terminal_draw(bool immediate);
void terminal_bell();
// Restores the terminal; the text of the last screen stays readable below
// (its rows down to the last non-blank one), as a DOS screen stays after a
// program ends.
void terminal_finish();
// Puts the terminal's modes and screen back at once; safe in a signal
// handler (for a process that ends without unwinding).
void terminal_emergency_restore();

// The PC keys (AX) and breaks that a terminal of type `term` sending `bytes`
// gives, in order; a break shows as 0xFFFF. Runs the same decoding as the
// live terminal, on a pipe.
std::vector<uint16_t> terminal_decode_bytes(const std::string& bytes, const char* term);
