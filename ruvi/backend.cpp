#include "ruvi/backend.hpp"

#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi {
namespace {

struct singleton {
  std::once_flag once;
  std::mutex mu;  // guards installed and created
  std::shared_ptr<platform::Backend> installed;
  bool created = false;
  platform::Backend* value = nullptr;
};

// Never destroyed: detached workers may still reach the backend while the process exits.
singleton& state() {
  static singleton* s = new singleton;
  return *s;
}

// Makes the platform's native backend: the macOS one (on Linux over the stand-ins).
std::shared_ptr<platform::Backend> newBackend() { return darwin::New(); }

}  // namespace

platform::Backend& backend() {
  auto& s = state();
  std::call_once(s.once, [&s] {
    std::shared_ptr<platform::Backend> b;
    {
      std::lock_guard lock(s.mu);
      b = s.installed;
    }
    if (!b) b = newBackend();
    std::lock_guard lock(s.mu);
    s.installed = std::move(b);
    s.value = s.installed.get();
    s.created = true;
  });
  return *s.value;
}

bool isMainThread() { return backend().IsMainThread(); }

namespace internal {
void UseBackend(std::shared_ptr<platform::Backend> b) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (s.created) base::Fatal("ruvi: UseBackend called after the backend was first used; install it at program start");
  s.installed = std::move(b);
}
}  // namespace internal

}  // namespace ruvi
