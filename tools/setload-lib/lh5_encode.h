// -lh5- compressor of the library tool: LZSS over an 8192-byte window found
// with hash chains and lazy matching, coded in blocks with static Huffman
// codes sent at the start of each block, exactly as the installer's decoder
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The compressed stream of size bytes of data (empty for empty data). The
// decoder restores the data when told the original size.
std::vector<uint8_t> lh5_encode(const uint8_t* data, size_t size);
