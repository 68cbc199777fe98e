// Checked allocator with a registry of every live block in 211 hash buckets.
#include "support/memory.h"

#include <cstring>

#include "platform/console.h"
#include "platform/runtime.h"

namespace {

// Hands out zero-filled blocks and records each in a hash table, so that a pointer can be checked
// before it is freed. s_calloc adds a node to the bucket of the block's address; s_free and
// i_mem_check look it up through find_node, and a miss ends the program. Callers pass the address
// of their own pointer, which s_calloc fills and s_free sets to null. release_all frees whatever
// is still registered.
constexpr int BUCKETS = 211;
constexpr uint32_t MAX_BLOCK = 65535;

struct registry_node {
  void* block;
  registry_node* next;
};

registry_node* block_registry[BUCKETS];

// Bucket from the four low bytes of the address in memory order (on the
// 16-bit machine: offset low, offset high, segment low, segment high).
int bucket_of(const void* block) {
  // For example, address 0x12345678 gives ((120 * 4 + 86) * 4 + 52) * 4 + 18 = 9282, and 9282 %
  // 211 is bucket 209.
  uintptr_t a = reinterpret_cast<uintptr_t>(block);
  unsigned b0 = a & 0xFF, b1 = (a >> 8) & 0xFF, b2 = (a >> 16) & 0xFF, b3 = (a >> 24) & 0xFF;
  return static_cast<int>((((b0 * 4 + b1) * 4 + b2) * 4 + b3) % BUCKETS);
}

void* load_ptr(const void* owner) {
  void* p;
  // owner points at a pointer of unknown type, so its bytes are copied; reading it through a
  // void** would break the aliasing rules.
  std::memcpy(&p, owner, sizeof p);
  return p;
}

void store_ptr(void* owner, void* value) { std::memcpy(owner, &value, sizeof value); }

void wait_key() { bios_key_wait(); }

[[noreturn]] void internal_error(const char* routine, const char* message) {
  rt_eprintf("\nFATAL INTERNAL MEMORY ERROR\n");
  rt_eprintf("%s\n", message);
  rt_eprintf("Calling function: %s\n", routine);
  rt_eprintf("Data pointed to by this block (may include hi-bit on chars):\n");
  rt_eprintf("\nPress any key to exit ...");
  wait_key();
  rt_exit(1);
}

[[noreturn]] void short_error(const char* text) {
  rt_eprintf("Fatal Memory Error:\n");
  rt_eprintf("%s", text);
  wait_key();
  rt_exit(1);
}

// The node holding block and its predecessor in the bucket (null at the head).
registry_node* find_node(const void* block, registry_node** prev) {
  registry_node* before = nullptr;
  for (registry_node* n = block_registry[bucket_of(block)]; n; before = n, n = n->next) {
    if (n->block == block) {
      if (prev) *prev = before;
      return n;
    }
  }
  return nullptr;
}

void unlink_and_release(registry_node* node, registry_node* prev) {
  // No predecessor means the node heads its bucket. The bucket is worked out from node->block, so
  // unlinking must come before that field is cleared.
  if (prev)
    prev->next = node->next;
  else
    block_registry[bucket_of(node->block)] = node->next;
  rt_farfree(node->block);
  node->block = nullptr;
  rt_farfree(node);
}

}  // namespace

int s_calloc(void* dest, uint16_t count, uint16_t size, const char* context) {
  // Widened before multiplying: 300 times 300 is 90,000, which does not fit in 16 bits.
  uint32_t bytes = static_cast<uint32_t>(count) * size;
  if (bytes >= MAX_BLOCK) internal_error("s_calloc", "Internal memory error: Block too large to allocate");
  void* block = rt_farcalloc(1, bytes);
  if (!block) {
    // A null context asks for a return value of 1 instead of an exit; the caller's pointer is then
    // left untouched.
    if (!context) return 1;
    rt_eprintf("FATAL ERROR: Out of memory in s_calloc, caller: %s\n", context);
    rt_eprintf("Press any key to continue ...");
    wait_key();
    rt_exit(1);
  }
  auto* node = static_cast<registry_node*>(rt_farcalloc(1, sizeof(registry_node)));
  if (!node) {
    rt_farfree(block);
    short_error("s_calloc:new_block");
  }
  int b = bucket_of(block);
  node->block = block;
  node->next = block_registry[b];
  block_registry[b] = node;
  i_mem_check(block);
  store_ptr(dest, block);
  return 0;
}

int s_calloc_shrink(void* dest, uint16_t min_size, uint16_t wanted, uint16_t* got,
                    const char* context) {
  uint16_t size = wanted;
  *got = size;
  for (;;) {
    if (s_calloc(dest, 1, size, nullptr) == 0) return 0;
    // With wanted 4096 and min_size 1024 the tries are 4096, 2048 and 1024; the next half, 512, is
    // too small and ends the loop.
    size >>= 1;
    *got = size;
    if (size < min_size || size == 0) {
      if (context) short_error(context);
      return 1;
    }
  }
}

void s_free(void* owner) {
  void* block = load_ptr(owner);
  if (!block) {
    rt_eprintf("Attempt to free unallocated memory");
    rt_eprintf("Press any key to continue ...");
    wait_key();
    rt_exit(255);
  }
  registry_node* prev = nullptr;
  registry_node* node = find_node(block, &prev);
  // Releasing something the registry never handed out would corrupt the heap.
  if (!node) internal_error("s_free", "Memory check failed, block not allocated by smart_calloc()");
  unlink_and_release(node, prev);
  store_ptr(owner, nullptr);
}

void i_mem_check(const void* block) {
  if (!block) internal_error("i_mem_check", "Block checking called on a NULL pointer");
  // Only the exact start address of a live block passes; a pointer into its middle is refused.
  if (!find_node(block, nullptr))
    internal_error("i_mem_check", "Memory check failed, block not allocated by smart_calloc()");
}

void permanent_copy(char** dest, const char* text) {
  size_t len = std::strlen(text);
  // A text of 65,534 characters or more is refused by s_calloc itself.
  uint16_t bytes = len + 1 >= MAX_BLOCK ? static_cast<uint16_t>(MAX_BLOCK) : static_cast<uint16_t>(len + 1);
  char* copy = nullptr;
  s_calloc(&copy, 1, bytes, "permanent");
  // Only the len characters are copied; the terminator is the last byte of the zero-filled block.
  std::memcpy(copy, text, len);
  *dest = copy;
}

// Each step removes the head of a bucket, which has no predecessor. Pointers held by callers are
// not set to null and must not be used afterwards.
void release_all() {
  for (int b = 0; b < BUCKETS; ++b)
    while (block_registry[b]) unlink_and_release(block_registry[b], nullptr);
}
