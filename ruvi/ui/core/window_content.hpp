#pragma once
// Where a framework window's native content enters the toolkit: ui::Content (what
// View makes) and the window host, one per attachment, which implements the
// engine's host interface over the window connection, runs the idle, wake and
// repaint timers and presents frames on the GPU renderer or the CPU renderer.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/core/stats.hpp"
#include "ruvi/window.hpp"

namespace ruvi::ui {

// A GPU renderer: Release frees its device resources (it is not used again);
// Render draws and shows a scene, an error when the frame was not shown.
class gpuRenderer {
 public:
  virtual ~gpuRenderer() = default;
  virtual void Release() = 0;
  virtual base::Status Render(const scene::Scene& s) = 0;
};
// Optional capabilities of a GPU renderer, found by dynamic_cast when needed.
class wideRenderer {  // switches to extended-range sRGB; answers whether it is on
 public:
  virtual ~wideRenderer() = default;
  virtual bool SetWide(bool on) = 0;
};
class behindRenderer {  // the last frame was skipped to catch up with the display
 public:
  virtual ~behindRenderer() = default;
  virtual bool Behind() = 0;
};
class frameInfoRenderer {  // a one-line summary of the last frame
 public:
  virtual ~frameInfoRenderer() = default;
  virtual std::string FrameInfo() = 0;
};
class presentedRenderer {  // tells when a frame has finished on the GPU and gone to the display
 public:
  virtual ~presentedRenderer() = default;
  // done runs, on any thread, once the next frame Render commits has completed and
  // been handed to the display; never for a frame that shows nothing or fails.
  virtual void WhenPresented(std::function<void()> done) = 0;
};
class softwareRenderer {  // draws on a software device; absent counts as hardware
 public:
  virtual ~softwareRenderer() = default;
  virtual bool Software() = 0;
};

// Makes a GPU renderer drawing into a surface's native handles; none (and no error)
// when the platform has no GPU renderer.
using gpuFactory = std::function<base::Result<std::shared_ptr<gpuRenderer>>(const platform::SurfaceNative&)>;
// The toolkit-wide factory every window host uses (tests install scripted ones);
// it starts as the function below.
gpuFactory& newGPURenderer();
// The Metal renderer under the surface's layer: "the surface has no layer" without
// one, else the renderer or the Metal backend's error unchanged.
base::Result<std::shared_ptr<gpuRenderer>> newGPURenderer(const platform::SurfaceNative& n);

// A one-shot timer of the host: Reset arms it d from now (replacing a pending
// moment), Stop cancels it. Its function runs on a timer thread.
class hostTimer {
 public:
  virtual ~hostTimer() = default;
  virtual void Reset(std::chrono::nanoseconds d) = 0;
  virtual void Stop() = 0;
};
using timerMaker = std::function<std::unique_ptr<hostTimer>(std::function<void()> fire)>;
// Timers on the framework's timer thread (ruvi::Timer).
std::unique_ptr<hostTimer> frameworkTimer(std::function<void()> fire);

class windowHost;

// The record an application hands a window as its native content: the view, shared
// by every window it is attached to; each attachment gets a host and an engine.
class Content : public ruvi::Content {
 public:
  explicit Content(viewFunc v) : view(std::move(v)) {}
  void AttachContent(const std::shared_ptr<surface::Conn>& conn) override;

  const viewFunc view;
  // Tests: runs with each new host right after its engine exists, before the
  // first frame is asked for (to inject clocks and timers).
  std::function<void(windowHost&)> attached;
};

// The window content of a view function: each window it is attached to runs fn with
// its Context in every pass.
inline std::shared_ptr<Content> View(viewFunc fn) { return std::make_shared<Content>(std::move(fn)); }

class windowHost : public host,
                   public acceleratedHost,
                   public presentationHost,
                   public framePathHost,
                   public std::enable_shared_from_this<windowHost> {
 public:
  explicit windowHost(const std::shared_ptr<surface::Conn>& c) : conn(c.get()), weakConn(c) {}
  ~windowHost() override;

  // The hooks installed on the connection; they hold the host, so it lives as
  // long as the connection, which the host holds by pointer (weakly for its timer
  // threads).
  bool event(const platform::SurfaceEvent& e);
  surface::Capture capture();
  void detach();
  void themeChanged();
  void localeChanged();

  // host
  void afterTimer(timePoint t) override;
  void cancelDataDrag() override;
  std::vector<transfer::Format> clipboardFormats() override;
  void escape() override;
  void invalidate() override;
  bool isDark() override;
  std::string locale() override;
  bool occluded() override;
  void openURL(const std::string& url, std::function<void(std::optional<base::Error>)> done) override;
  void placeWebViews(const std::vector<placedWebView>& views) override;
  std::shared_ptr<platform::WebView> platformWebView(const std::shared_ptr<surface::WebView>& v) override;
  void popupMenu(std::shared_ptr<platform::Menu> menu, float x, float y, std::function<void(int64_t)> chosen) override;
  void post(std::function<void()> f) override;
  platform::Preferences preferences() override;
  void present(scene::Scene* s) override;
  std::string readClipboard() override;
  transfer::Data readClipboardData(const std::vector<transfer::Format>& formats) override;
  double refreshRate() override;
  i18n::Region region() override;
  void repaintTimer(timePoint t) override;
  void requestFrame() override;
  bool rightToLeft() override;
  void setCursor(platform::Cursor c) override;
  void setDropFormats(const std::vector<transfer::Format>& formats) override;
  void setTextInput(const platform::TextInputState& s) override;
  size3 size() override;
  base::Status startDataDrag(transfer::Data data, std::any local, transfer::DragOptions opts, float x,
                             float y) override;
  void startDrag() override;
  void tabIntoWebView(const std::shared_ptr<surface::WebView>& v, bool backward) override;
  TitleBar titleBar() override;
  void titleBarDoubleClicked() override;
  void updateAccessibility(const platform::AccessTree& tree) override;
  bool vibrancy() override;
  void writeClipboard(const std::string& text) override;
  void writeClipboardData(const transfer::Data& data) override;

  // acceleratedHost, presentationHost
  bool accelerated() override;
  bool onGPU() override { return onGPU_; }
  bool degraded() override { return degraded_; }
  // How the last frame was shown, for frame statistics.
  std::string framePath() override;
  // Whether the content's current frame is on the screen: the frame built from the
  // content as it was at the last request for a frame has been shown (on the GPU:
  // its command buffer completed), and where the platform commits its layers, a
  // commit came after that.
  bool presented() const;

  // The idle timer: frees the CPU frame buffer 2 s after the last presented frame.
  void armIdle(std::chrono::nanoseconds d);
  void idle();

  // Presentation steps.
  void askFrame();  // asks the surface for a frame, noting that one is wanted
  void noteShown(std::uint64_t gen);  // the frame built at generation gen is shown; main thread
  void makeGPU();
  bool render(const scene::Scene& s);
  void retryLater();
  bool useWide(const scene::Scene& s, timePoint now);
  void recheck();
  void ready();
  bool acceleratedNow();
  timePoint now() const { return rt ? rt->now() : std::chrono::steady_clock::now(); }

  surface::Conn* conn;                 // the window's connection; never replaced
  std::weak_ptr<surface::Conn> weakConn;  // what the timer threads reach it through
  std::shared_ptr<engine> rt;
  std::shared_ptr<gpuRenderer> gpu;
  bool gpuTried = false;
  bool onGPU_ = false;
  bool degraded_ = false;
  timePoint gpuSince{};
  timePoint retryAt{};  // zero: no retry scheduled
  std::chrono::nanoseconds backoff{0};
  raster::Renderer soft;
  scene::Scene* last = nullptr;
  timePoint lastFrame{};
  bool framing = false;
  // Content generations: every request for a frame starts one; a frame event builds
  // the latest; the newest whose frame was shown, and the platform's commits then.
  std::uint64_t generation = 0, building = 0, shownGen = 0, commitsThen = 0;
  bool told = false, asked = false;
  std::string path;
  bool wide = false;
  timePoint wideUntil{};
  std::unique_ptr<hostTimer> idleTimer;
  timePoint idleAt{};
  bool idleArmed = false;
  std::unique_ptr<hostTimer> afterT, repaintT;
  bool detached = false;
  bool shown = false;
  std::vector<platform::WebViewPlacement> placed;
  std::vector<std::shared_ptr<surface::WebView>> views;
  std::vector<platform::Rect> damageRects;  // handed to PresentDamage, reused
  timerMaker timers = frameworkTimer;  // tests install fake ones
};

}  // namespace ruvi::ui
