#include <bit>
#include <algorithm>
#include <cstdlib>
#include <list>
#include <vector>
#include <map>
#include <mutex>
#include <new>

#include "standin/ncnn/tensor.hpp"

namespace zrnn {

namespace {

// Blocks of at least kCached bytes are allocated in size classes (eight per power
// of two, so at most an eighth is wasted) and kept after release for the next
// request of the same class. A class holds one size only, so a block freed with the
// size it was asked for goes back where it came from, and a network run on an input
// of a size it has seen before takes every intermediate from the cache: no fresh
// pages, no page faults. Beyond kCacheLimit bytes the blocks released longest ago
// go back to the system, so that the sizes of the latest runs stay.
// Sanitizer builds keep nothing, so that every use after release is caught.
constexpr size_t kCached = size_t{1} << 16;
constexpr size_t kCacheLimit = size_t{256} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCaching = false;
#else
constexpr bool kCaching = true;
#endif

struct Cache {
  using Order = std::list<std::pair<size_t, void*>>;  // oldest release first
  std::mutex mu;
  Order order;
  std::map<size_t, std::vector<Order::iterator>> blocks;  // by class size, latest last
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
      auto at = it->second.back();
      it->second.pop_back();
      void* p = at->second;
      c.order.erase(at);
      c.bytes -= size;
      return p;
    }
  }
  return ::operator new(size);
}

void bufferFree(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (!kCaching || bytes < kCached) return ::operator delete(p);
  const size_t size = bufferClass(bytes);
  std::vector<void*> evicted;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    try {
      auto& slot = c.blocks[size];
      slot.reserve(slot.size() + 1);
      c.order.emplace_back(size, p);
      slot.push_back(std::prev(c.order.end()));
      c.bytes += size;
      p = nullptr;
      while (c.bytes > kCacheLimit) {
        auto [oldSize, old] = c.order.front();
        auto& v = c.blocks[oldSize];
        v.erase(std::find(v.begin(), v.end(), c.order.begin()));
        c.order.pop_front();
        c.bytes -= oldSize;
        evicted.push_back(old);
      }
    } catch (const std::bad_alloc&) {
    }
  }
  if (p) ::operator delete(p);
  for (void* q : evicted) ::operator delete(q);
}

}  // namespace zrnn
