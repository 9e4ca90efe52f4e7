// Heap allocations of the whole program, counted from its start: the
// benchmark takes the difference around the work it measures.
#pragma once

#include <cstdint>

namespace drelk_bench {

struct AllocCounts {
  uint64_t blocks = 0;  // heap blocks asked for: malloc, calloc, realloc, and so operator new
  uint64_t bytes = 0;   // bytes asked for in them
  uint64_t news = 0;    // of the blocks, those asked for through operator new
};

AllocCounts alloc_counts();

}  // namespace drelk_bench
