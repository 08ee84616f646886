#pragma once
// A few entries of a shared cache, kept by one thread in front of it. Many
// threads format at once with the same few locales: a lookup here takes no
// lock and writes no memory that another thread reads, so the threads do not
// fight over the shared cache's lock and its cache lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ruvi::i18n {

// Key must compare equal (==) with every probe type find is called with.
// An entry is stored with the generation of the shared cache at that moment
// and counts only while the shared cache is in that generation (a shared
// cache that drops its entries starts a new one); caches whose values never
// go stale pass 0.
template <typename Key, typename Value, std::size_t N>
class frontCache {
 public:
  // The value stored under a key equal to probe, or null.
  template <typename Probe>
  const Value* find(const Probe& probe, std::uint64_t generation = 0) const {
    for (const slot& s : slots_)
      if (s.used && s.generation == generation && s.key == probe) return &s.value;
    return nullptr;
  }

  // Stores a value, replacing the oldest entry when all are in use.
  const Value& put(Key key, Value value, std::uint64_t generation = 0) {
    slot& s = slots_[next_];
    next_ = (next_ + 1) % N;
    s.key = std::move(key);
    s.value = std::move(value);
    s.generation = generation;
    s.used = true;
    return s.value;
  }

 private:
  struct slot {
    Key key{};
    Value value{};
    std::uint64_t generation = 0;
    bool used = false;
  };
  std::array<slot, N> slots_{};
  std::size_t next_ = 0;
};

}  // namespace ruvi::i18n
