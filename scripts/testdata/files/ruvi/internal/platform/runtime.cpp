#include <string>
#include <unordered_set>

#include "ruvi/internal/platform/sender.hpp"

// The runtime itself, out of line in its own object: the names reach it as they would
// the platform's.
namespace ruvi::platform {
__attribute__((noinline)) const void* selector(std::string_view name) {
  static std::unordered_set<std::string> names;
  return &*names.emplace(name).first;
}
__attribute__((noinline)) long sendWords(void* receiver, const void* sel, const void* a, const void* b) {
  return receiver && sel ? reinterpret_cast<long>(a) ^ reinterpret_cast<long>(b) : 0;
}
}  // namespace ruvi::platform
