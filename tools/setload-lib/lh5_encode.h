// -lh5- compressor of the library tool: LZSS over an 8192-byte window, its
// matches found on hash chains with one step of lazy matching, coded in
// blocks with static Huffman codes sent at the start of each block (a block
// ends where the statistics of the codes change), exactly as the installer's
// decoder reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Fills up to n bytes at buf with the next data to compress; returns the
// count, 0 at the end of the data.
using lh5_reader = std::function<size_t(uint8_t* buf, size_t n)>;
// Takes the next piece of the compressed stream; false stops the encoder.
using lh5_writer = std::function<bool(const uint8_t* data, size_t n)>;

// Compresses all the data read gives; the stream (empty for empty data) goes
// to write in pieces, and the decoder restores the data when told its size.
// Memory use does not grow with the data. Returns false when write refused
// a piece.
bool lh5_encode_stream(const lh5_reader& read, const lh5_writer& write);
