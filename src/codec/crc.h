// CRC-16 of the whole system: polynomial 0x1021, most significant bit first,
// no reflection, no final XOR, always started from 0xFFFF (check value of
// "123456789": 0x29B1). It guards library member headers, decoded files and
// gives scripts @CRCFILE.
#pragma once

#include <cstdint>

enum : uint16_t { CRC_INIT = 0xFFFF };

// Returns crc updated by length bytes of buf (length 0: crc unchanged). Runs
// carry-less multiplication folding where the processor has it, else sixteen
// table steps at a time; the value is that of the one-byte-per-step form.
uint16_t updcrc(uint16_t crc, const void* buf, uint32_t length);

// CRC (from 0xFFFF) of the next length bytes of the handle, read from its
// current position through the shared work buffer with retrying reads.
// Length 0 gives 0xFFFF.
uint16_t crc_of_file_part(int handle, uint32_t length);

// The shared work buffer: allocated by the start-up (context "init 2") and
// released at exit. It is large because each read costs far more than the
// CRC of a few thousand bytes. Without it
// crc_of_file_part uses a 512-byte buffer of its own for the call.
enum : uint16_t { CRC_WORK_SIZE = 61440 };
void crc_buffer_init();
void crc_buffer_release();

struct run_state;
struct var_rec;
// @CRCFILE(name): the handler of the built-in function.
void f_crcfile(run_state* rs, int handle, var_rec* var);
