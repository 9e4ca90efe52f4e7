// Counting allocation functions. Besides operator new the C library's malloc
// family is replaced: JsonCpp keeps the text of string values and member
// names in malloc'ed blocks, which a count of operator new alone would miss.
// The calls are passed on to glibc's allocator under its exported internal
// names, so the program allocates exactly as it would without the count.
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRELK_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DRELK_COUNT_MALLOC 0
#endif
#endif
#ifndef DRELK_COUNT_MALLOC
#define DRELK_COUNT_MALLOC 1
#endif
#if !DRELK_COUNT_MALLOC
// The sanitizers' run-time libraries export it; GCC ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*,
                                                                           std::size_t),
                                                         void (*on_free)(const volatile void*));
#endif

namespace {

std::atomic<uint64_t> blocks{0};
std::atomic<uint64_t> bytes{0};
std::atomic<uint64_t> news{0};

void count_block(std::size_t size) {
  blocks.fetch_add(1, std::memory_order_relaxed);
  bytes.fetch_add(size, std::memory_order_relaxed);
}

// operator new takes its blocks from malloc, where they are counted.
void* new_block(std::size_t size) noexcept {
  news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}

void* new_block_or_throw(std::size_t size) {
  void* p = new_block(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

#if DRELK_COUNT_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);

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

// The aligned forms of operator new reach these.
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
#else
// A sanitizer owns malloc and cannot have it replaced; its allocator tells
// hooks of every block it hands out instead, whichever function asked.
namespace {

void on_sanitizer_malloc(const volatile void*, std::size_t size) {
  count_block(size);
}
void on_sanitizer_free(const volatile void*) {}

const int sanitizer_hooks =
    __sanitizer_install_malloc_and_free_hooks(on_sanitizer_malloc, on_sanitizer_free);

}  // namespace
#endif

void* operator new(std::size_t size) {
  return new_block_or_throw(size);
}
void* operator new[](std::size_t size) {
  return new_block_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return new_block(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return new_block(size);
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

namespace drelk_test {

AllocCounts alloc_counts() {
  return {blocks.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed),
          news.load(std::memory_order_relaxed)};
}

bool counts_malloc() {
#if DRELK_COUNT_MALLOC
  return true;
#else
  return sanitizer_hooks != 0;
#endif
}

}  // namespace drelk_test
