#include <atomic>
#include <memory>

#include "ruvi/internal/platform/backend.hpp"

namespace ruvi::platform {
namespace {

std::shared_ptr<const Texts> defaults() {
  return std::make_shared<const Texts>(
      Texts{"OK", "Cancel", "Open", "Save", "Select Folder", std::string("About \0", 7)});
}

// Swapped as a whole, so readers see the old or the new record, never a mixture.
std::atomic<std::shared_ptr<const Texts>>& current() {
  static auto* t = new std::atomic<std::shared_ptr<const Texts>>(defaults());
  return *t;
}

}  // namespace

void SetTexts(const Texts& t) { current().store(std::make_shared<const Texts>(t)); }

Texts CurrentTexts() { return *current().load(); }

}  // namespace ruvi::platform
