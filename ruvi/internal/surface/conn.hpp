#pragma once
// The content connection: the one record that joins a framework window and the
// native content drawn in its surface. The window fills its fields before it attaches
// the content; the content sets Changed and the hooks during that call. Window
// functions marked "any thread" may be called from workers; hooks set by the content
// are called on the main thread only.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ruvi/i18n/cldr.hpp"
#include "ruvi/internal/platform/platform.hpp"
#include "ruvi/transfer/transfer.hpp"

namespace ruvi::surface {

struct Capture {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
};

struct Conn {
  // Set by the window.
  std::shared_ptr<platform::Surface> Surface;
  std::any Window;  // the framework window
  platform::Clipboard* Clipboard = nullptr;
  std::function<void()> StartDrag;
  std::function<void()> TitleBarDoubleClicked;
  std::function<void()> Escape;  // Escape pressed and not used by the content
  std::function<base::Status(transfer::Data data, std::any local, transfer::DragOptions opts, double x, double y)>
      StartDataDrag;
  std::function<void()> CancelDataDrag;
  std::function<bool()> IsDark;
  std::function<platform::Preferences()> Preferences;
  std::function<std::string()> Locale;
  std::function<i18n::Region()> Region;
  std::function<bool()> RightToLeft;
  std::function<std::string()> UIFont;
  std::function<platform::FontRendering()> FontRendering;
  std::function<platform::TitleBar()> TitleBar;
  std::function<void(const std::string& url, std::function<void(std::optional<base::Error>)> done)> OpenURL;
  bool DevTools = false;
  std::function<void()> Invalidate;  // any thread: Changed runs on the main thread
  // Set by the content.
  std::function<void()> Changed;
  // Set by the window.
  std::function<void(std::function<void()>)> Post;  // any thread: runs on the main thread
  std::function<void()> Ready;                      // the first frame is drawn
  std::function<void(std::shared_ptr<platform::Menu> menu, double x, double y, std::function<void(std::int64_t)> chosen)>
      PopupMenu;
  std::function<void(const std::vector<platform::WebViewPlacement>&)> PlaceWebViews;
  // Hooks set by the content.
  std::function<bool(const platform::SurfaceEvent&)> Event;  // true: handled
  std::function<void()> ThemeChanged;
  std::function<void()> TitleBarChanged;
  std::function<void()> LocaleChanged;
  std::function<surface::Capture()> Capture;
  // Whether the content's current frame is on the screen (nothing left to draw or
  // to finish presenting).
  std::function<bool()> Presented;
  std::function<void()> ToggleDevTools;
  std::function<void()> Detach;
};

// A framework web view that native content embeds.
class WebView {
 public:
  virtual ~WebView() = default;
  // Creates the native web view inside the connection's surface once and returns it.
  virtual std::shared_ptr<platform::WebView> SurfaceWebView(Conn* conn) = 0;
};

}  // namespace ruvi::surface
