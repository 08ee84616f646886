// Page loading, scripts and evaluation of a window showing a web page.
#include <mutex>
#include <utility>

#include "ruvi/window.hpp"

namespace ruvi {

void Window::resetPage() {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  std::function<void()> old;
  {
    std::lock_guard lock(mu);
    old = std::exchange(pageCancel, cancel);
    pageCtx = ctx;
  }
  if (old) old();
}

std::vector<platform::UserScript> Window::pageScripts() { return {}; }

}  // namespace ruvi
