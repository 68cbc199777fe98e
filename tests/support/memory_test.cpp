// The checked allocator: its failure table (messages on standard error and
// exit statuses), the shrinking allocation, and the registry's bucket chains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/memory.h"
#include "ui/child_run.h"

namespace {

const char* const INTERNAL = "\nFATAL INTERNAL MEMORY ERROR\n";

// Builds the complete standard error text of an internal error, which the tests compare exactly.
// No data follows the "Data pointed to" heading in the cases that use it.
std::string internal_error(const char* message, const char* routine) {
  return std::string(INTERNAL) + message + "\nCalling function: " + routine +
         "\nData pointed to by this block (may include hi-bit on chars):\n\nPress any key to exit ...";
}

void heap_limit(machine_profile* p, uint32_t bytes) { p->far_heap_limit = bytes; }

}  // namespace

TEST(Memory, FailureTable) {
  // Each case runs in its own child, since these failures end the process. The status tells the
  // groups apart: 255 for freeing a null variable, 1 for the others.
  struct {
    const char* name;
    void (*act)();
    uint32_t heap;  // far-heap limit, 0 for none
    int status;
    std::string err;
  } cases[] = {
      {"65,535 bytes",
       [] {
         void* p = nullptr;
         s_calloc(&p, 1, 65535, "big");
       },
       0, 1, internal_error("Internal memory error: Block too large to allocate", "s_calloc")},
      {"300 x 300 overflows 16 bits",
       [] {
         void* p = nullptr;
         // 300 x 300 is 90,000, which would wrap to 24,464 in 16 bits and look like an acceptable
         // size. The request must be refused on the full product.
         s_calloc(&p, 300, 300, "big");
       },
       0, 1, internal_error("Internal memory error: Block too large to allocate", "s_calloc")},
      {"heap exhausted with a context",
       [] {
         void* p = nullptr;
         // 4,000 bytes cannot come out of a 2,000-byte heap. The context string turns the failure
         // fatal and appears in the message as the caller.
         s_calloc(&p, 1, 4000, "get_disk 2");
       },
       2000, 1, "FATAL ERROR: Out of memory in s_calloc, caller: get_disk 2\nPress any key to continue ..."},
      {"free of a null variable",
       [] {
         void* p = nullptr;
         s_free(&p);
       },
       0, 255, "Attempt to free unallocated memoryPress any key to continue ..."},
      {"second free of the same variable",
       [] {
         void* p = nullptr;
         s_calloc(&p, 1, 10, "x");
         s_free(&p);
         // Gets the null-variable message and not the "not allocated" one, because the first
         // s_free set p to null.
         s_free(&p);
       },
       0, 255, "Attempt to free unallocated memoryPress any key to continue ..."},
      {"check of null", [] { i_mem_check(nullptr); }, 0, 1,
       internal_error("Block checking called on a NULL pointer", "i_mem_check")},
      {"check of an address inside a block",
       [] {
         char* p = nullptr;
         s_calloc(&p, 1, 10, "x");
         // The address lies inside a live block, yet the check fails: only the start address that
         // s_calloc handed out is accepted.
         i_mem_check(p + 1);
       },
       0, 1, internal_error("Memory check failed, block not allocated by smart_calloc()", "i_mem_check")},
      {"free of an unregistered pointer",
       [] {
         static char stack_block[16];
         char* p = stack_block;
         s_free(&p);
       },
       0, 1, internal_error("Memory check failed, block not allocated by smart_calloc()", "s_free")},
      {"shrink below its minimum with a context",
       [] {
         void* p = nullptr;
         uint16_t got = 0;
         // The minimum of 1,024 bytes is already above the 600-byte limit, so no permitted size
         // fits.
         s_calloc_shrink(&p, 1024, 8192, &got, "s_copy_handles_len");
       },
       600, 1, "Fatal Memory Error:\ns_copy_handles_len"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t heap = c.heap;
    // The Enter key answers the "press any key" prompts. The limit is captured by value and
    // applied to the child's machine profile.
    child_result r = run_child({K_ENTER}, c.act, [heap](machine_profile* p) { heap_limit(p, heap); });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Memory, SoftFailureLeavesDestinationAndRegistryAlone) {
  child_result r = run_child({}, [] {
    // A marker address that is only compared, never followed. It shows that a failed s_calloc
    // without a context returns 1 and leaves the destination as it was.
    void* keep = reinterpret_cast<void*>(0x1234);
    void* p = keep;
    int rc = s_calloc(&p, 1, 4000, nullptr);
    child_printf("%d %d %u", rc, p == keep, rt_farcoreleft() >= 1000);
  }, [](machine_profile* p) { heap_limit(p, 2000); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1 1 1");
}

TEST(Memory, ShrinkObtains2048Of8192With3000Free) {
  child_result r = run_child({}, [] {
    char* p = nullptr;
    uint16_t got = 0;
    // With 3,000 bytes free, neither 8,192 nor 4,096 fits; halving once more gives 2,048, which
    // does and is above the minimum of 512.
    int rc = s_calloc_shrink(&p, 512, 8192, &got, nullptr);
    i_mem_check(p);
    child_printf("%d %u", rc, got);
  }, [](machine_profile* p) { heap_limit(p, 3000); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0 2048");
}

TEST(Memory, ShrinkWithoutContextReportsFailure) {
  child_result r = run_child({}, [] {
    void* p = nullptr;
    uint16_t got = 0;
    // Halving 8,192 reaches 1,024 without a fit in 600 bytes, and the next size, 512, is below the
    // minimum. The call returns 1 with got left at 512 and p still null.
    int rc = s_calloc_shrink(&p, 1024, 8192, &got, nullptr);
    child_printf("%d %u %d", rc, got, p == nullptr);
  }, [](machine_profile* p) { heap_limit(p, 600); });
  EXPECT_EQ(r.out, "1 512 1");
}

TEST(Memory, BlocksAreZeroedFreedAndChainsSurviveUnlinking) {
  child_result r = run_child({}, [] {
    // Far more blocks than buckets, so every bucket holds a chain; freeing
    // every third (heads, middles and tails alike) must keep the rest found.
    std::vector<char*> blocks(1000, nullptr);
    bool zero = true;
    for (auto& b : blocks) {
      s_calloc(&b, 4, 8, "chain");
      for (int i = 0; i < 32; ++i) zero = zero && b[i] == 0;
      std::memset(b, 0x55, 32);
    }
    for (size_t i = 0; i < blocks.size(); i += 3) s_free(&blocks[i]);
    bool nulled = true;
    // i_mem_check ends the child when a block is not found, so the exit status of 0 is what proves
    // that the remaining chains are intact.
    for (size_t i = 0; i < blocks.size(); ++i)
      if (i % 3 == 0)
        nulled = nulled && blocks[i] == nullptr;
      else
        i_mem_check(blocks[i]);
    // Frees the rest from the last block to the first. The test comes before the decrement, so the
    // unsigned index stops at 0 without wrapping.
    for (size_t i = blocks.size(); i-- > 0;)
      if (blocks[i]) s_free(&blocks[i]);
    child_printf("%d %d", zero, nulled);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 1");
}

TEST(Memory, PermanentCopyAndReleaseAll) {
  child_result r = run_child({K_ENTER}, [] {
    char* empty = nullptr;
    char* name = nullptr;
    permanent_copy(&empty, "");
    permanent_copy(&name, "LABEL_START");
    // A copy of the empty string is a registered block of its own, not a null pointer.
    i_mem_check(empty);
    // The names must be printed before release_all, which gives up the blocks they point to.
    child_printf("[%s][%s] ", empty, name);
    release_all();
    i_mem_check(name);  // no longer registered
  });
  EXPECT_EQ(r.out, "[][LABEL_START] ");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, internal_error("Memory check failed, block not allocated by smart_calloc()", "i_mem_check"));
}
