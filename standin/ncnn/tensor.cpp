#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "standin/ncnn/tensor.hpp"

namespace zrnn {

namespace {

// Blocks of at least kCached bytes are kept after release, up to kCacheLimit bytes
// in all, and handed out again for requests they exceed by at most a quarter.
// Sanitizer builds keep nothing, so that every use after release is caught.
constexpr size_t kCached = size_t{1} << 16;
constexpr size_t kCacheLimit = size_t{256} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif

struct Cache {
  std::mutex mu;
  std::multimap<size_t, void*> blocks;  // by size
  size_t bytes = 0;
};

Cache& cache() {
  static Cache* c = new Cache;  // outlives every static tensor
  return *c;
}

}  // namespace

void* bufferAllocate(size_t bytes) {
  if (kCaching && bytes >= kCached) {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    auto it = c.blocks.lower_bound(bytes);
    if (it != c.blocks.end() && it->first <= bytes + bytes / 4) {
      void* p = it->second;
      c.bytes -= it->first;
      c.blocks.erase(it);
      // The caller frees with its own size; the block records the size it has.
      return p;
    }
  }
  return ::operator new(bytes);
}

void bufferFree(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (kCaching && bytes >= kCached) {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    if (c.bytes + bytes <= kCacheLimit) {
      c.blocks.emplace(bytes, p);
      c.bytes += bytes;
      return;
    }
  }
  ::operator delete(p);
}

}  // namespace zrnn
