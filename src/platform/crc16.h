// CRC-16 of the whole system: polynomial 0x1021, most significant bit first,
// no reflection, no final XOR, started from 0xFFFF by its users (check value
// of "123456789": 0x29B1). Library member headers, decoded files, @CRCFILE
// and the change log all use this one routine.
//
// The forms of the update, each giving the same value: one table step per
// byte, sixteen bytes per step with sixteen tables, and carry-less
// multiplication folding (x86-64 processors with PCLMULQDQ). crc16_update
// picks the fastest the processor has; the tests hold each form against the
// byte-at-a-time one.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns crc updated by length bytes of buf (length 0: crc unchanged).
uint16_t crc16_update(uint16_t crc, const void* buf, size_t length);

uint16_t crc_bytewise(uint16_t crc, const uint8_t* p, uint32_t length);
uint16_t crc_sliced(uint16_t crc, const uint8_t* p, uint32_t length);
// Only to be called when crc_has_clmul() is true.
uint16_t crc_clmul(uint16_t crc, const uint8_t* p, uint32_t length);
bool crc_has_clmul();
