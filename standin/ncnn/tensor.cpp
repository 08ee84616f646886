#include <sys/mman.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>

#include "standin/ncnn/tensor.hpp"

namespace zrnn {

namespace {

// Blocks of at least kLarge bytes come from an arena of large mappings, in which
// released blocks are merged with free neighbours and handed out again best fit.
// A network run on an input of a size seen before then finds every intermediate
// in pages already touched (no page faults), whatever the sizes of its tensors:
// the layers of one run release and request blocks of every size, and merged free
// space serves them all, so the arena grows to about the largest set of tensors
// alive at once. A mapping wholly free goes back to the system once more than
// kKeepFree bytes are free, so a run on a huge input does not keep its memory.
// Sanitizer builds keep nothing, so that every use after release is caught.
constexpr size_t kLarge = size_t{1} << 16;
constexpr size_t kPage = size_t{4} << 10;
constexpr size_t kMapping = size_t{64} << 20;
constexpr size_t kKeepFree = size_t{256} << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kArena = false;
#else
constexpr bool kArena = true;
#endif

struct Arena {
  struct Mapping {
    size_t size = 0, used = 0;
  };
  std::mutex mu;
  std::map<char*, size_t> free;         // start → size; never two adjacent ones in one mapping
  std::map<char*, Mapping> mappings;    // start → mapping
  size_t freeBytes = 0, mapped = 0, live = 0, peak = 0;

  std::map<char*, Mapping>::iterator mappingOf(char* p) { return std::prev(mappings.upper_bound(p)); }

  void* take(size_t size) {
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it)
      if (it->second >= size && (best == free.end() || it->second < best->second)) best = it;
    if (best == free.end()) {
      const size_t want = std::max(kMapping, size);
      void* m = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::bad_alloc();
      char* base = static_cast<char*>(m);
      mappings.emplace(base, Mapping{want, 0});
      mapped += want;
      best = free.emplace(base, want).first;
      freeBytes += want;
    }
    char* p = best->first;
    const size_t rest = best->second - size;
    free.erase(best);
    if (rest) free.emplace(p + size, rest);
    freeBytes -= size;
    mappingOf(p)->second.used += size;
    live += size;
    peak = std::max(peak, live);
    return p;
  }

  // Returns a block; merges it with free neighbours in its mapping, and unmaps the
  // mapping when it is wholly free and enough else is free.
  void release(char* p, size_t size) {
    const size_t own = size;
    auto m = mappingOf(p);
    m->second.used -= size;
    live -= size;
    char* const lo = m->first;
    char* const hi = lo + m->second.size;
    auto next = free.lower_bound(p);
    if (next != free.end() && next->first == p + size && next->first < hi) {
      size += next->second;
      next = free.erase(next);
    }
    if (next != free.begin()) {
      auto prev = std::prev(next);
      if (prev->first >= lo && prev->first + prev->second == p) {
        p = prev->first;
        size += prev->second;
        free.erase(prev);
      }
    }
    const size_t whole = m->second.size;
    if (m->second.used == 0 && freeBytes + own > kKeepFree) {
      freeBytes -= whole - own;
      mapped -= whole;
      mappings.erase(m);
      munmap(lo, whole);
      return;
    }
    freeBytes += own;
    free.emplace(p, size);  // a node of at most the size of the one it replaced
  }
};

Arena& arena() {
  static Arena* a = new Arena;  // outlives every static tensor
  return *a;
}

size_t roundToPage(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

}  // namespace

void* bufferAllocate(size_t bytes) {
  if (!kArena || bytes < kLarge) return ::operator new(bytes);
  Arena& a = arena();
  std::lock_guard lock(a.mu);
  return a.take(roundToPage(bytes));
}

void bufferFree(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (!kArena || bytes < kLarge) return ::operator delete(p);
  Arena& a = arena();
  std::lock_guard lock(a.mu);
  try {
    a.release(static_cast<char*>(p), roundToPage(bytes));
  } catch (const std::bad_alloc&) {
    // No node for the free range: the block stays out of use.
  }
}

BufferStats bufferStats() {
  if (!kArena) return {};
  Arena& a = arena();
  std::lock_guard lock(a.mu);
  return {a.live, a.peak, a.mapped};
}

void bufferResetPeak() {
  Arena& a = arena();
  std::lock_guard lock(a.mu);
  a.peak = a.live;
}

}  // namespace zrnn
