#pragma once
// Live translation of a screen region: a small dark strip beside the region shows the
// translation of whatever text the region holds, translated again whenever it changes
// enough. A watcher thread grabs the region at every tick, recognises it only when the
// pixels changed and hands a text over only when it differs enough from the last one
// it handed over; the main thread translates it on a worker and shows the result.
//
// The strip is made once at start-up and reused. The translator belongs to the rest of
// the controller and comes in as a function.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/layout.hpp"
#include "internal/platform/region.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

// The strip's rectangle for a watched region on a display (screen points): as wide as
// the region but at least 360, 92 high, below the region, else above it, else at the
// display's bottom; kept 8 points inside the display.
core::Rect liveLayout(const core::Rect& sel, const core::Rect& screen);

// A one-shot stop signal; its identity names one run of live translation.
class liveQuit {
 public:
  void close();
  bool closed() const;
  // Waits until the signal closes or the time comes; true when it closed.
  bool waitUntil(std::chrono::steady_clock::time_point t) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

// The ticks of one watcher; it is destroyed (stopped) when the watcher returns.
class liveTicker {
 public:
  virtual ~liveTicker() = default;
  // Blocks until the next tick (true) or until quit closes (false).
  virtual bool next(const liveQuit& quit) = 0;
};
// Makes a watcher's ticker with the period.
using liveTickSource = std::function<std::unique_ptr<liveTicker>(std::chrono::nanoseconds period)>;
// Ticks every period, the first one period after it was made; a tick that comes while
// the watcher is busy waits for it, later ones are dropped.
std::unique_ptr<liveTicker> steadyTicker(std::chrono::nanoseconds period);

// A finished translation.
struct liveTranslation {
  std::string text, provider;
};
// One text's translation as the controller prepares it on the main thread (settings
// snapshot, translator, languages): the cached translation, or the run that streams
// pieces to its callback and ends with the result or the error (the context's error
// when it was cancelled).
struct liveRequest {
  std::optional<liveTranslation> cached;
  std::function<base::Result<liveTranslation>(const base::Context&,
                                              const std::function<void(std::string_view piece)>&)>
      run;
};

// What the live view needs from the rest of the application.
struct liveHooks {
  std::function<liveRequest(const std::string& text)> translator;
  // The tray refresh after a start or a stop (the controller's refreshTray).
  std::function<void()> refreshTray;
  // Turns off the native window's open and close animation (platform::PreparePopup).
  std::function<void(std::uintptr_t)> prepare;
  // The watcher's ticks (steadyTicker), screenshots (platform::GrabScreen) and
  // recognition (platform::Shot::Recognize).
  liveTickSource ticks;
  std::function<base::Result<platform::Shot>(const core::Rect&)> grab;
  std::function<base::Result<std::vector<platform::Block>>(const platform::Shot&, const core::Rect&)> recognize;
};

// The state of a translation: 0 none, 1 pending, 2 streaming, 3 done, 4 failed.
enum liveState : int { liveNone = 0, livePending = 1, liveStreaming = 2, liveDone = 3, liveFailed = 4 };

// The live translation record, one per application. Main thread, but for paused.
class liveView : public std::enable_shared_from_this<liveView> {
 public:
  liveHooks hooks;
  std::shared_ptr<ruvi::Window> win;
  bool visible = false;
  std::atomic<bool> paused{false};  // read by the watcher
  core::Rect sel, frame;
  std::string source, trText, provider;
  int state = liveNone;
  std::int64_t gen = 0;
  std::shared_ptr<liveQuit> quit;
  std::function<void()> cancel;
  // Watchers and translation workers still running (tests wait for none).
  std::shared_ptr<std::atomic<int>> workers = std::make_shared<std::atomic<int>>(0);

  // Starts watching the region (stopping a run first).
  void start(const core::Rect& region);
  // Ends the run; nothing when none is active.
  void stop();
  // The watcher of one run (its own thread).
  void watch(core::Rect region, std::shared_ptr<liveQuit> q);
  // Translates one recognised text.
  void translate(const std::string& text);
  // The hand-over of a text found by the watcher of run q.
  void handOver(const std::string& text, const std::shared_ptr<liveQuit>& q);
  // The window's view function.
  void view(ruvi::ui::Context& ctx);
  // Brings the tray's live item in line.
  void refreshTray();
  // The main line and its colour.
  std::pair<std::string, ruvi::ui::Color> mainLine() const;
};

// Makes the record and its hidden strip window (main thread, once at start-up).
std::shared_ptr<liveView> newLiveView(liveHooks hooks);

// One button of the strip; whether it was clicked in this pass.
bool liveButton(ruvi::ui::Context& ctx, std::string_view key, std::string_view label);

// Every run of white space turned into one space, none at either end.
std::string collapseSpace(std::string_view s);

}  // namespace zindrel
