#pragma once
// Counts the program's heap allocations, for benchmarks that show a steady state
// allocates nothing: include this header in exactly one file of the program (it
// replaces the global operator new and delete) and read base::NewCount(). Other
// files of the same program that read the count define BASE_NEWCOUNT_READER first.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace base {
inline std::atomic<int64_t> newCount{0};
inline int64_t NewCount() { return newCount.load(std::memory_order_relaxed); }
}  // namespace base

#ifndef BASE_NEWCOUNT_READER
void* operator new(std::size_t n) {
  base::newCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif
