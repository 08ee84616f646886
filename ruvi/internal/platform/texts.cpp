#include <memory>
#include <mutex>

#include "ruvi/internal/platform/backend.hpp"

namespace ruvi::platform {
namespace {

// The current record, replaced as a whole: readers see the old or the new one,
// never a mixture.
struct Store {
  std::mutex mu;
  std::shared_ptr<const Texts> texts = std::make_shared<const Texts>(
      Texts{"OK", "Cancel", "Open", "Save", "Select Folder", std::string("About \0", 7)});
};

Store& store() {
  static auto* s = new Store;  // never destroyed: usable from threads still running at exit
  return *s;
}

}  // namespace

void SetTexts(const Texts& t) {
  auto next = std::make_shared<const Texts>(t);
  std::lock_guard lock(store().mu);
  store().texts.swap(next);
}

Texts CurrentTexts() {
  std::shared_ptr<const Texts> t;
  {
    std::lock_guard lock(store().mu);
    t = store().texts;
  }
  return *t;
}

}  // namespace ruvi::platform
