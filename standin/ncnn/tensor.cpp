#include <bit>
#include <cstdlib>
#include <vector>
#include <map>
#include <mutex>
#include <new>

#include "standin/ncnn/tensor.hpp"

namespace zrnn {

namespace {

// Blocks of at least kCached bytes are allocated in size classes (eight per power
// of two, so at most an eighth is wasted) and kept after release, up to
// kCacheLimit bytes in all, for the next request of the same class. A class holds
// one size only, so a block freed with the size it was asked for goes back where
// it came from, and a network run on an input it has seen before takes every
// intermediate from the cache: no fresh pages, no page faults.
// Sanitizer builds keep nothing, so that every use after release is caught.
constexpr size_t kCached = size_t{1} << 16;
constexpr size_t kCacheLimit = size_t{192} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif

struct Cache {
  std::mutex mu;
  std::map<size_t, std::vector<void*>> blocks;  // by class size
  size_t bytes = 0;
};

Cache& cache() {
  static Cache* c = new Cache;  // outlives every static tensor
  return *c;
}

}  // namespace

size_t bufferClass(size_t bytes) {
  if (bytes < kCached) return bytes;
  const int top = std::bit_width(bytes) - 1;  // bytes lies in [2^top, 2^(top+1))
  const size_t step = size_t{1} << (top - 3);
  return (bytes + step - 1) / step * step;
}

void* bufferAllocate(size_t bytes) {
  if (!kCaching || bytes < kCached) return ::operator new(bytes);
  const size_t size = bufferClass(bytes);
  Cache& c = cache();
  {
    std::lock_guard lock(c.mu);
    auto it = c.blocks.find(size);
    if (it != c.blocks.end() && !it->second.empty()) {
      void* p = it->second.back();
      it->second.pop_back();
      c.bytes -= size;
      return p;
    }
  }
  return ::operator new(size);
}

void bufferFree(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (kCaching && bytes >= kCached) {
    const size_t size = bufferClass(bytes);
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    if (c.bytes + size <= kCacheLimit) {
      try {
        c.blocks[size].push_back(p);
        c.bytes += size;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  ::operator delete(p);
}

}  // namespace zrnn
