// The CRC-16 of the whole system: polynomial 0x1021, most significant bit
// first, no reflection, no final XOR (check value of "123456789" from
// 0xFFFF: 0x29B1). One routine for the machine layer's install log and the
// installer's codec; each caller keeps the tables where its memory lives
// (the installer allocates them on its DOS heap).
#pragma once

#include <cstdint>

// tables->t[k][b]: the CRC (from 0) of byte b followed by k zero bytes; row
// 0 is the one-byte-per-step table.
struct crc16_tables {
  uint16_t t[16][256];
};
void crc16_build(crc16_tables* tables);

// crc updated by length bytes of buf (length 0: crc unchanged). Runs
// carry-less multiplication folding where the processor has it, else
// sixteen table steps at a time; the value is that of the one-byte-per-step
// form.
uint16_t crc16_update(const crc16_tables* tables, uint16_t crc, const void* buf, uint32_t length);

// The forms behind crc16_update, each giving the same value: one table step
// per byte, sixteen bytes per step, and carry-less multiplication folding
// (x86-64 processors with PCLMULQDQ; only to be called when
// crc16_has_clmul() is true).
uint16_t crc16_bytewise(const crc16_tables* tables, uint16_t crc, const uint8_t* p, uint32_t length);
uint16_t crc16_sliced(const crc16_tables* tables, uint16_t crc, const uint8_t* p, uint32_t length);
uint16_t crc16_clmul(const crc16_tables* tables, uint16_t crc, const uint8_t* p, uint32_t length);
bool crc16_has_clmul();
