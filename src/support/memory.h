// The checked allocator: every block is zero-filled and registered, so that
// i_mem_check can tell a live block and release_all can free what is left.
#pragma once

#include <cstdint>

// Allocates count * size zero-filled bytes into *dest. Returns 0, or 1 on a
// soft failure (only when context is null). Out of memory with a context
// name ends the run with "FATAL ERROR: Out of memory in s_calloc, caller: %s".
int s_calloc(void* dest, uint16_t count, uint16_t size, const char* context);
// Largest block from wanted down to min_size by halving; *got receives the size.
int s_calloc_shrink(void* dest, uint16_t min_size, uint16_t wanted, uint16_t* got,
                    const char* context);
// Releases the block whose address is stored in *owner and nulls *owner.
void s_free(void* owner);
// Returns only if block is a registered block.
void i_mem_check(const void* block);
// Registered copy of text into *dest (a char*).
void permanent_copy(char** dest, const char* text);
// Releases every registered block (run from the exit list).
void release_all();
