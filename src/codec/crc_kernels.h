// The forms of the CRC-16 update behind updcrc (platform/crc16.h) over the
// installer's tables, each giving the same value:
// one table step per byte, sixteen bytes per step with sixteen tables, and
// carry-less multiplication folding (x86-64 processors with PCLMULQDQ).
// updcrc picks the fastest the processor has; the tests hold each form
// against the byte-at-a-time one.
#pragma once

#include <cstdint>

uint16_t crc_bytewise(uint16_t crc, const uint8_t* p, uint32_t length);
uint16_t crc_sliced(uint16_t crc, const uint8_t* p, uint32_t length);
// Only to be called when crc_has_clmul() is true.
uint16_t crc_clmul(uint16_t crc, const uint8_t* p, uint32_t length);
bool crc_has_clmul();
