// Counting allocation functions for the benchmark program. The C library's
// malloc family is replaced as well as operator new (whose aligned forms
// reach aligned_alloc): JsonCpp keeps the text
// of string values and member names in malloc'ed blocks, which a count of
// operator new alone would miss. Calls are passed on to glibc's own
// allocator under its exported internal names.
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<uint64_t> blocks{0};
std::atomic<uint64_t> bytes{0};
std::atomic<uint64_t> news{0};

void count_block(std::size_t size) {
  blocks.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(size, std::memory_order_relaxed);
}

void* new_block(std::size_t size) {
  news.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
  count_block(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  count_block(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
  count_block(size);
  return __libc_realloc(block, size);
}

void free(void* block) noexcept {
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  count_block(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count_block(size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  count_block(size);
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *block = p;
  return 0;
}

}  // extern "C"

void* operator new(std::size_t size) {
  return new_block(size);
}
void* operator new[](std::size_t size) {
  return new_block(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace drelk_bench {

AllocCounts alloc_counts() {
  return {blocks.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed),
          news.load(std::memory_order_relaxed)};
}

}  // namespace drelk_bench
