#include "ruvi/window.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "ruvi/app.hpp"

namespace ruvi {

bool windowShowsNativeContent(const std::shared_ptr<Window>&) { return false; }
std::optional<std::function<void()>> contentDevToolsHook(const std::shared_ptr<Window>&) { return std::nullopt; }
void windowSurfaceEvent(const std::shared_ptr<Window>&, platform::SurfaceEvent&) {}

std::vector<std::shared_ptr<Window>> Windows() { return {}; }

std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>&) { return nullptr; }
void installWindowMenus() {}
std::vector<std::shared_ptr<Menu>> windowMenus() { return {}; }

bool closeWindow(const std::shared_ptr<Window>&) { return true; }

void updateBackgrounds() {}
void contentThemeChanged() {}
void sendPreferences() {}
void contentLocaleChanged() {}
void pagesLocaleChanged(const std::string&) {}

namespace {

struct cookieRequests {
  std::mutex mu;
  std::uint64_t next = 0;
  bool stopped = false;
  std::map<std::uint64_t, CookieAnswer> pending;
};

cookieRequests& cookies() {
  static cookieRequests* c = new cookieRequests;
  return *c;
}

}  // namespace

std::uint64_t addCookieRequest(CookieAnswer answer) {
  auto& c = cookies();
  {
    std::lock_guard lock(c.mu);
    if (!c.stopped) {
      auto id = ++c.next;
      c.pending.emplace(id, std::move(answer));
      return id;
    }
  }
  answer({}, base::Error(errLoopStopped));
  return 0;
}

std::optional<CookieAnswer> takeCookieRequest(std::uint64_t id) {
  auto& c = cookies();
  std::lock_guard lock(c.mu);
  auto it = c.pending.find(id);
  if (it == c.pending.end()) return std::nullopt;
  auto answer = std::move(it->second);
  c.pending.erase(it);
  return answer;
}

void stopCookieRequests() {
  auto& c = cookies();
  std::map<std::uint64_t, CookieAnswer> pending;
  {
    std::lock_guard lock(c.mu);
    c.stopped = true;
    pending.swap(c.pending);  // each request is answered once
  }
  for (auto& [id, answer] : pending) answer({}, base::Error(errLoopStopped));
}

}  // namespace ruvi
