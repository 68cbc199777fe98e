// Decoder of -lh5- compressed members (LZSS over an 8192-byte window with
// static Huffman codes sent at the start of each block).
//
// press() is initialised once at start-up, called once per member to decode
// exactly the member's original size into an output handle in 8192-byte
// pieces, and released at exit. Symbols are decoded by table lookup from a
// 64-bit bit buffer: one lookup gives a literal, or a short match with its
// distance, copied as 16 bytes without a branch between the two. The stored
// bytes are read through a small buffered input that can chain the
// fragments of a split member through an input callback.
#pragma once

#include <cstdint>

// Mode bits.
enum : unsigned {
  PRESS_COMPRESS = 1,  // compression side: only its work buffer exists
  PRESS_DECODE = 2,
  PRESS_INIT = 4,
  PRESS_RELEASE = 8,
};

// Error and warning routines: printf-style. A routine may end the run; when
// it returns, the decoder stops and press() returns 1.
using press_report = void (*)(const char* format, ...);

// Input callback, called for the first fragment when the input handle is -1
// and whenever the current fragment is used up: fills the handle (positioned
// at the fragment's stored data), the stored size, the original size (may be
// null) and the last-fragment flag. Returns 0, or nonzero when there is no
// continuation.
using press_input = int (*)(int* handle, uint32_t* stored_size, uint32_t* orig_size,
                            int* last_fragment);

// Output callback, used when the output handle is below 1: takes one decoded
// piece and returns the number of bytes it accepted.
using press_output = uint16_t (*)(const uint8_t* data, uint16_t count);

// Result of a decode whose stored data ran out before the original size was
// reached (a header claiming more than its stream holds). The error routine
// has then been given PRESS_DAMAGED, and the piece that used bits beyond the
// stream was not written.
enum : int { PRESS_TRUNCATED = 2 };

// Returns 0 on success, 1 on any other failure (after a report), or
// PRESS_TRUNCATED. See the mode bits above; bias 0 gives a 4096-byte input
// buffer, 50 or 100 give 28672 bytes.
int press(uint16_t mode, int bias, int in_handle, int out_handle, press_input in_fn,
          press_output out_fn, press_report warning, press_report error, uint32_t stored_size,
          uint32_t orig_size, uint32_t* allowance_left, uint32_t* output_left, int last_fragment);

// Limits what the decoder may still read to n bytes; the input callback calls
// it when it hands over the last fragment of a member.
void set_stream_limit(uint32_t n);

// The report given for malformed compressed data.
extern const char* const PRESS_DAMAGED;
