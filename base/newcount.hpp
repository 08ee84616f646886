#pragma once
// Counts the program's heap allocations and their bytes (relaxed atomics), for
// benchmarks that show a steady state allocates nothing and for the UI toolkit's
// frame statistics: include this header in exactly one file of the program (it
// replaces the global operator new and delete) and read base::NewCount(). Other
// files of the same program that read the count define BASE_NEWCOUNT_READER first.
// base::ThreadNewCount() and base::ThreadNewBytes() count the calling thread's
// allocations alone.
// A library defines BASE_NEWCOUNT_WEAK first: its replacement then gives way to a
// program's own.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace base {
inline std::atomic<int64_t> newCount{0};
inline std::atomic<int64_t> newBytes{0};
// The calling thread's own count: tests that check a steady frame allocates
// nothing read it, so the program's other threads cannot touch their figure.
inline thread_local int64_t threadNewCount = 0;
// The bytes the calling thread asked for: a bound on what it held at its peak, which
// a test of hostile input reads without the allocations of a server thread beside it.
inline thread_local int64_t threadNewBytes = 0;
inline int64_t NewCount() { return newCount.load(std::memory_order_relaxed); }
inline int64_t NewBytes() { return newBytes.load(std::memory_order_relaxed); }
inline int64_t ThreadNewCount() { return threadNewCount; }
inline int64_t ThreadNewBytes() { return threadNewBytes; }
}  // namespace base

#ifndef BASE_NEWCOUNT_READER
#ifdef BASE_NEWCOUNT_WEAK
#define BASE_NEWCOUNT_DEF __attribute__((weak))
#else
#define BASE_NEWCOUNT_DEF
#endif
BASE_NEWCOUNT_DEF void* operator new(std::size_t n) {
  base::newCount.fetch_add(1, std::memory_order_relaxed);
  base::newBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  base::threadNewCount++;
  base::threadNewBytes += static_cast<int64_t>(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The library's nothrow form (temporary buffers use it) is paired with the plain
// delete below, so it must come from malloc too.
BASE_NEWCOUNT_DEF void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  base::newCount.fetch_add(1, std::memory_order_relaxed);
  base::newBytes.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  base::threadNewCount++;
  base::threadNewBytes += static_cast<int64_t>(n);
  return std::malloc(n ? n : 1);
}
// The replaced operator new takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
BASE_NEWCOUNT_DEF void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
BASE_NEWCOUNT_DEF void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
BASE_NEWCOUNT_DEF void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#undef BASE_NEWCOUNT_DEF
#endif
