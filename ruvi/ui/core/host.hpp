#pragma once
// ui::host, the engine's only view of its window: 35 operations in a fixed slot
// order, implemented by the window host over the window connection.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "ruvi/i18n/cldr.hpp"
#include "ruvi/internal/platform/access.hpp"
#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/transfer/transfer.hpp"
#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

using timePoint = std::chrono::steady_clock::time_point;

// Title-bar geometry of a window whose title bar is hidden.
struct TitleBar {
  float Height = 0, Left = 0, Right = 0;
  bool operator==(const TitleBar&) const = default;
};

// One embedded web view as the engine places it (window points).
struct placedWebView {
  std::shared_ptr<surface::WebView> v;
  platform::RectF frame, clip;
  std::vector<platform::RectF> covers;
};

struct size3 {
  float w = 0, h = 0, scale = 1;
};

class host {
 public:
  virtual ~host() = default;
  virtual void afterTimer(timePoint t) = 0;                              // 0
  virtual void cancelDataDrag() = 0;                                     // 1
  virtual std::vector<transfer::Format> clipboardFormats() = 0;          // 2
  virtual void escape() = 0;                                             // 3
  virtual void invalidate() = 0;                                         // 4
  virtual bool isDark() = 0;                                             // 5
  virtual std::string locale() = 0;                                      // 6
  virtual bool occluded() = 0;                                           // 7
  virtual void openURL(const std::string& url, std::function<void(std::optional<base::Error>)> done) = 0;  // 8
  virtual void placeWebViews(const std::vector<placedWebView>& views) = 0;                              // 9
  virtual std::shared_ptr<platform::WebView> platformWebView(const std::shared_ptr<surface::WebView>& v) = 0;  // 10
  virtual void popupMenu(std::shared_ptr<platform::Menu> menu, float x, float y,
                         std::function<void(int64_t)> chosen) = 0;  // 11
  virtual void post(std::function<void()> f) = 0;                   // 12
  virtual platform::Preferences preferences() = 0;                  // 13
  virtual void present(scene::Scene* s) = 0;                        // 14
  virtual std::string readClipboard() = 0;                          // 15
  virtual transfer::Data readClipboardData(const std::vector<transfer::Format>& formats) = 0;  // 16
  virtual double refreshRate() = 0;                                                           // 17
  virtual i18n::Region region() = 0;                                                          // 18
  virtual void repaintTimer(timePoint t) = 0;                                                 // 19
  virtual void requestFrame() = 0;                                                            // 20
  virtual bool rightToLeft() = 0;                                                             // 21
  virtual void setCursor(platform::Cursor c) = 0;                                             // 22
  virtual void setDropFormats(const std::vector<transfer::Format>& formats) = 0;              // 23
  virtual void setTextInput(const platform::TextInputState& s) = 0;                           // 24
  virtual size3 size() = 0;                                                                   // 25
  virtual base::Status startDataDrag(transfer::Data data, std::any local, transfer::DragOptions opts, float x,
                                     float y) = 0;  // 26
  virtual void startDrag() = 0;                     // 27
  virtual void tabIntoWebView(const std::shared_ptr<surface::WebView>& v, bool backward) = 0;  // 28
  virtual TitleBar titleBar() = 0;                                                            // 29
  virtual void titleBarDoubleClicked() = 0;                                                   // 30
  virtual void updateAccessibility(const platform::AccessTree& tree) = 0;                     // 31
  virtual bool vibrancy() = 0;                                                                // 32
  virtual void writeClipboard(const std::string& text) = 0;                                   // 33
  virtual void writeClipboardData(const transfer::Data& data) = 0;                            // 34
};

// An operation a window host may offer besides the ones above: whether the window
// presents with the GPU renderer (it may make that renderer first).
class acceleratedHost {
 public:
  virtual ~acceleratedHost() = default;
  virtual bool accelerated() = 0;
};

// An operation a window host may offer: whether its frames are presented by the
// GPU renderer, and whether it is drawing in software until the GPU is back.
class presentationHost {
 public:
  virtual ~presentationHost() = default;
  virtual bool onGPU() = 0;
  virtual bool degraded() = 0;
};

}  // namespace ruvi::ui
