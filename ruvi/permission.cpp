// Permission requests of pages (camera, microphone): the page's handler decides,
// else the window grants exactly the origins it trusts with the bridge.
#include <mutex>
#include <utility>

#include "ruvi/window.hpp"

namespace ruvi {

void Page::SetPermissionHandler(PermissionHandler fn) {
  std::lock_guard lock(w_->mu);
  w_->permissionHandler = std::move(fn);
}

bool Window::permissionRequested(const std::vector<std::string>& kinds, const std::string& origin) {
  PermissionHandler handler;
  {
    std::lock_guard lock(mu);
    handler = permissionHandler;
  }
  if (!handler) return isTrusted(origin);
  return handler(PermissionRequest{std::vector<Permission>(kinds.begin(), kinds.end()), origin});
}

}  // namespace ruvi
