// Heap allocations of the whole program, counted from its start; a program
// that links alloc_count.cpp has its allocation functions replaced by
// counting ones. Callers take the difference around the work they measure.
#pragma once

#include <cstdint>

namespace drelk_test {

struct AllocCounts {
  uint64_t blocks = 0;  // heap blocks asked for, through operator new or the malloc family
  uint64_t bytes = 0;   // bytes asked for in them
  uint64_t news = 0;    // of the blocks, those asked for through operator new
};

AllocCounts alloc_counts();

// Whether the malloc family is counted too: by replacing it natively, and
// through the allocator's hooks under AddressSanitizer and ThreadSanitizer,
// which own malloc.
bool counts_malloc();

}  // namespace drelk_test
