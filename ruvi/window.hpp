#pragma once
// What the runtime asks of the window layer: the open windows, closing them during
// a quit, saving their states, backgrounds and theme news, and the web views'
// pending cookie requests. Until framework windows exist these behave as with no
// window open.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi {

namespace platform {
class Window;
}
class Menu;
class Window;

// What the menu roles need of a framework window (main thread): whether it shows
// native content, its content connection's developer-tools hook (none without a
// connection; an empty function when the connection has no hook), and its
// surface-event handler, which an edit command is handed to as a backend event would be.
bool windowShowsNativeContent(const std::shared_ptr<Window>& w);
std::optional<std::function<void()>> contentDevToolsHook(const std::shared_ptr<Window>& w);
void windowSurfaceEvent(const std::shared_ptr<Window>& w, platform::SurfaceEvent& ev);

// The open windows in creation order.
std::vector<std::shared_ptr<Window>> Windows();

// The window's native window; none before it exists and after it is destroyed.
std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>& w);
// Main thread: hands the snapshot of each open window's menu to its native window
// (windows without a menu or a native window are skipped).
void installWindowMenus();
// The menus of the open windows in creation order (windows without one skipped).
std::vector<std::shared_ptr<Menu>> windowMenus();

// Fires the window's close listeners with a preventable close event and destroys
// the window unless one prevented it; false when the window refused to close.
bool closeWindow(const std::shared_ptr<Window>& w);

// Saves window states when they changed; errors are logged, not returned.
void saveWindowStates();

// Re-applies the backgrounds of page windows, tells native window content, and
// pushes the preferences to pages after the system theme changed.
void updateBackgrounds();
void contentThemeChanged();
void sendPreferences();

// Tells every window's native content that the locale or region changed, and every
// page the new locale (with its direction).
void contentLocaleChanged();
void pagesLocaleChanged(const std::string& locale);

// The answer to one cookie request of a web view.
using CookieAnswer = std::function<void(std::vector<platform::Cookie>, std::optional<base::Error>)>;

// Records a request waiting for the web-view data store under a new id; once
// cookie requests are stopped the answer comes at once with errLoopStopped (and 0
// is returned).
std::uint64_t addCookieRequest(CookieAnswer answer);
// Takes the answer of a request the store answered (none when already answered).
std::optional<CookieAnswer> takeCookieRequest(std::uint64_t id);
// Stops cookie requests and answers every pending one with an empty result and
// errLoopStopped, each at most once.
void stopCookieRequests();

}  // namespace ruvi
