#include <sys/mman.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

#include "base/sanitizers.hpp"
#include "standin/ncnn/tensor.hpp"

namespace zrnn {

namespace {

// Blocks of at least kLarge bytes come from an arena: one reserved range of
// address space whose used part grows at its top. Released blocks are merged with
// free neighbours and handed out again best fit, and a request that fits nowhere
// extends a free range at the top rather than leaving it behind. A network run on
// an input of a size seen before then finds every intermediate in pages already
// touched (no page faults), whatever the sizes of its tensors, and the arena grows
// to about the largest set of tensors alive at once. Free space at the top beyond
// kKeepFree bytes goes back to the system, so a run on a huge input does not keep
// all of its memory. Requests the reservation cannot hold, and every request in
// sanitizer builds (so that each use after release is caught), go to the heap.
constexpr size_t kLarge = size_t{1} << 16;
constexpr size_t kPage = size_t{4} << 10;
constexpr size_t kReserve = size_t{64} << 30;  // address space only, until used
constexpr size_t kKeepFree = size_t{384} << 20;  // the largest screenshots run in about 300 MiB

#if ZR_UNDER_ASAN || ZR_UNDER_TSAN
constexpr bool kArena = false;
#else
constexpr bool kArena = true;
#endif

struct Arena {
  std::mutex mu;
  char* base = nullptr;          // the reservation, or null when there is none
  size_t top = 0;                // bytes from base that are usable
  std::map<char*, size_t> free;  // start → size; never two adjacent ones
  size_t freeBytes = 0, live = 0, peak = 0;

  Arena() {
    void* m = mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m != MAP_FAILED) base = static_cast<char*>(m);
  }

  bool holds(const void* p) const {
    return base && static_cast<const char*>(p) >= base && static_cast<const char*>(p) < base + kReserve;
  }

  // A block of `size` bytes (a multiple of kPage), or null when the reservation is full.
  char* take(size_t size) {
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it)
      if (it->second >= size && (best == free.end() || it->second < best->second)) best = it;
    if (best == free.end()) {
      // Grow the top, taking in the free range that ends there.
      size_t have = 0;
      if (!free.empty() && free.rbegin()->first + free.rbegin()->second == base + top) have = free.rbegin()->second;
      const size_t grow = size - have;
      if (kReserve - top < grow || mprotect(base + top, grow, PROT_READ | PROT_WRITE) != 0) return nullptr;
      if (have) {
        best = std::prev(free.end());
        best->second += grow;
      } else {
        best = free.emplace(base + top, grow).first;
      }
      top += grow;
      freeBytes += grow;
    }
    char* p = best->first;
    const size_t rest = best->second - size;
    free.erase(best);
    if (rest) free.emplace(p + size, rest);
    freeBytes -= size;
    live += size;
    peak = std::max(peak, live);
    return p;
  }

  // Returns a block: merges it with its free neighbours, then gives back free space
  // at the top beyond kKeepFree.
  void release(char* p, size_t size) {
    live -= size;
    freeBytes += size;
    auto next = free.lower_bound(p);
    if (next != free.end() && next->first == p + size) {
      size += next->second;
      next = free.erase(next);
    }
    if (next != free.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == p) {
        p = prev->first;
        size += prev->second;
        free.erase(prev);
      }
    }
    if (p + size == base + top && freeBytes > kKeepFree) {
      const size_t cut = std::min(size, (freeBytes - kKeepFree) / kPage * kPage);
      top -= cut;
      size -= cut;
      freeBytes -= cut;
      // Fresh zero pages on the next use, none held until then.
      mmap(base + top, cut, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    }
    if (size) free.emplace(p, size);  // a node of at most the size of the ones it replaced
  }
};

Arena& arena() {
  static Arena* a = new Arena;  // outlives every static tensor
  return *a;
}

size_t roundToPage(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

void* bufferAllocate(size_t bytes) {
  if (kArena && bytes >= kLarge) {
    Arena& a = arena();
    std::lock_guard lock(a.mu);
    if (a.base)
      if (char* p = a.take(roundToPage(bytes))) return p;
  }
  return ::operator new(bytes);
}

void bufferFree(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (kArena && bytes >= kLarge) {
    Arena& a = arena();
    std::lock_guard lock(a.mu);
    if (a.holds(p)) {
      try {
        a.release(static_cast<char*>(p), roundToPage(bytes));
      } catch (const std::bad_alloc&) {
        // No node for the free range: the block stays out of use.
      }
      return;
    }
  }
  ::operator delete(p);
}

BufferStats bufferStats() {
  if (!kArena) return {};
  Arena& a = arena();
  std::lock_guard lock(a.mu);
  return {a.live, a.peak, a.top};
}

void bufferResetPeak() {
  Arena& a = arena();
  std::lock_guard lock(a.mu);
  a.peak = a.live;
}

}  // namespace zrnn
