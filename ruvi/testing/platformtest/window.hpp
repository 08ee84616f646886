#pragma once
// Test windows, their drawing surfaces and embedded web views. Windows keep their
// geometry and state and answer queries from it; page operations are recorded and
// the asynchronous ones (CallAsyncFunction, CapturePage, PrintToPDF) answered as
// scripted, on a later loop turn. Apart from Closed after Close, no window callback
// fires by itself: a test fires them with Fire (queued) or FireNow.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/platform.hpp"
#include "ruvi/testing/platformtest/access.hpp"
#include "ruvi/testing/platformtest/recorder.hpp"

namespace ruvi::platformtest {

class Backend;
class Surface;

template <typename T>
using Answer = std::pair<T, std::optional<base::Error>>;

// The page of a window or an embedded web view.
class Page {
 public:
  // Scripted answers; unset ones fail with ErrUnsupported.
  std::function<Answer<std::string>(const std::string& script)> asyncAnswer;
  std::function<Answer<platform::Bytes>()> captureAnswer;
  std::function<Answer<platform::Bytes>(const platform::PDFOptions&)> pdfAnswer;
  // A page that answers CallAsyncFunction when the test chooses: when set, it gets
  // each script and its callback instead of asyncAnswer.
  std::function<void(const std::string& script, std::function<void(std::string, std::optional<base::Error>)> done)>
      asyncLater;
  // A page engine's hooks: told of every load (after it was recorded, the page's
  // fields updated) and of every script given to Eval.
  std::function<void()> onLoad;
  std::function<void(const std::string& script)> onEval;

  std::string url;
  std::vector<std::string> history;  // URLs loaded, the current one at index
  int index = -1;
  bool loading = false;
  std::vector<std::string> loads;  // "url U", "html H B", "file P B", "reload", "reload ignoring cache"
  std::vector<std::string> evals;
  std::vector<std::string> asyncCalls;
  std::vector<platform::UserScript> userScripts;
  std::string userAgent;
  double zoom = 1;
  bool devTools = false;  // may be opened
  bool devToolsOpen = false;
  std::optional<platform::Color> background;
  std::vector<std::string> droppedFiles;
  std::vector<platform::PDFOptions> pdfRequests;
  int prints = 0;
  int captures = 0;  // CapturePage requests

  void callAsync(Backend& be, const std::string& script,
                 std::function<void(std::string, std::optional<base::Error>)> done);
  void capture(Backend& be, std::function<void(platform::Bytes, std::optional<base::Error>)> done);
  void printToPDF(Backend& be, const platform::PDFOptions& opts,
                  std::function<void(platform::Bytes, std::optional<base::Error>)> done);
  void load(std::string what, std::string url);
  void loadFile(const std::string& path, const std::string& base);
  void loadHTML(const std::string& html, const std::string& baseURL);
  void reload(bool ignoreCache);
  void goBack();
  void goForward();
};

class WebView : public platform::WebView, public Recorder, public std::enable_shared_from_this<WebView> {
 public:
  WebView(Backend& be, Surface* surface, const platform::WindowOptions& opts,
          std::shared_ptr<platform::WindowHandler> handler);
  Page page;
  bool visible = false;  // placed in the current frame
  bool closed = false;
  bool focused = false;
  std::optional<bool> tabbedInBackward;  // the last TabInto
  const platform::WindowOptions& Options() const { return opts_; }
  std::shared_ptr<platform::WindowHandler> Handler() const { return handler_; }
  Surface* surface() const { return surface_; }
  // Queues a callback of the web view's own handler.
  void Fire(std::function<void(platform::WindowHandler&)> fn);
  // Focus leaves the web view: a tab-out event (kind 26) to its surface.
  bool TabOut(bool backward);
  // The web view is pressed: kind 25 to its surface.
  bool Pressed(int button);

  void CallAsyncFunction(const std::string& script,
                         std::function<void(std::string, std::optional<base::Error>)> done) override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) override;
  void Close() override;
  void CloseDevTools() override;
  std::vector<std::string> DroppedFiles() override;
  void Eval(const std::string& script) override;
  void Focus() override;
  void GoBack() override;
  void GoForward() override;
  bool IsDevToolsOpened() override;
  bool IsLoading() override;
  void LoadFile(const std::string& path, const std::string& base) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void LoadURL(const std::string& url) override;
  void OpenDevTools() override;
  void Print() override;
  void PrintToPDF(const platform::PDFOptions& opts,
                  std::function<void(platform::Bytes, std::optional<base::Error>)> done) override;
  void Reload(bool ignoreCache) override;
  void SetBackgroundColor(platform::Color c) override;
  void SetUserAgent(const std::string& ua) override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetZoom(double zoom) override;
  void StopLoading() override;
  void TabInto(bool backward) override;
  std::string URL() override;
  std::string UserAgent() override;
  std::uintptr_t WebViewHandle() override;
  double Zoom() override;

 private:
  friend class Surface;
  Backend& be_;
  Surface* surface_;  // null once the surface is gone
  platform::WindowOptions opts_;
  std::shared_ptr<platform::WindowHandler> handler_;
  std::uintptr_t handle_;
};

class Window;

class Surface : public platform::Surface,
                public platform::MaterialSurface,
                public platform::OccludableSurface,
                public platform::WideGamutSurface,
                public Recorder {
 public:
  Surface(Backend& be, Window& window);
  double width = 0, height = 0, scale = 2;
  double refreshRate = 60;
  bool material = false, occluded = false, wideGamut = false;
  // What Native() answers: no handles unless a test gives some (content then
  // tries to make a GPU renderer).
  platform::SurfaceNative native;
  platform::Cursor cursor = platform::Cursor::Default;
  std::vector<transfer::Format> dropFormats;
  platform::TextInputState textInput;
  std::vector<platform::WebViewPlacement> placements;
  struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // premultiplied BGRA, 4 * width bytes a row
  };
  std::optional<Frame> lastFrame;
  int framesPresented = 0;
  std::vector<std::shared_ptr<WebView>> webViews;
  AccessModel access;
  std::shared_ptr<const platform::AccessTree> accessTree;  // the current snapshot
  bool destroyed = false;
  // Frames the window asks for wait until a test sends one: a harness whose views
  // capture the test's locals then runs none after the test body has returned.
  bool holdFrames = false;

  // Sends an event to the window's handler now (main thread); true when handled.
  bool Send(platform::SurfaceEvent ev);
  // Queues an event for a later loop turn.
  void PostEvent(platform::SurfaceEvent ev);
  // The size or scale changes: a resize event (kind 1) is queued.
  void Resize(double width, double height, double scale);
  bool FramePending() const { return framePending_; }

  // Data drags started here. The drop target's side: read a format of the dragged
  // data, end the drag with an operation (Done on a later turn).
  bool Dragging() const { return drag_.has_value(); }
  const platform::DragRequest* ActiveDrag() const { return drag_ ? &*drag_ : nullptr; }
  base::Result<std::string> ReadDragData(std::string_view format) const;
  void DropDrag(transfer::Operation op);
  // The next StartDataDrag fails to start: Done gets Canceled and err.
  void FailNextDrag(base::Error err) { dragStartError_ = std::move(err); }

  // Data dragged over the surface from elsewhere (or this process's own drag, OwnDrag).
  struct IncomingDrag {
    transfer::Data data;  // may carry the session format
    transfer::Operation operations = transfer::OpCopy;
    std::optional<bool> hasFiles;  // default: the data offers a file list
  };
  // The active drag as it comes back over a surface: every item also offers the
  // session token; formats are read lazily from the drag's data.
  IncomingDrag OwnDrag() const;
  struct DragAnswer {
    bool entered = false;  // the surface accepts some format of the drag
    bool handled = false;
    transfer::Operation operation = transfer::OpNone;  // what the surface answers the system
    platform::DataDragEvent event;                     // the record after the handler ran
  };
  DragAnswer DragOver(const IncomingDrag& drag, double x, double y, platform::Modifiers mods = 0);
  DragAnswer DragLeave(const IncomingDrag& drag);
  // Kind 21 at the drop point, then (when handled) the eager data and kind 23.
  DragAnswer Drop(const IncomingDrag& drag, double x, double y, platform::Modifiers mods = 0);

  // Assistive technology asks for the elements: kind 18, the first time only.
  bool RequestAccessibility();
  // Sends an action event that the access model allowed (AccessModel::Press and so
  // on); none when it was refused, else whether the content handled it.
  std::optional<bool> Access(std::optional<platform::SurfaceEvent> request);

  void CancelDataDrag() override;
  platform::SurfaceNative Native() override;
  base::Result<std::shared_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& opts,
                                                              std::shared_ptr<platform::WindowHandler> handler) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override;
  void PresentPixels(const std::uint8_t* pixels, int width, int height, int stride) override;
  double RefreshRate() override;
  void RequestFrame() override;
  void SetCursor(platform::Cursor c) override;
  void SetDropFormats(const std::vector<transfer::Format>& formats) override;
  void SetTextInput(const platform::TextInputState& state) override;
  Metrics Size() override;
  void StartDataDrag(platform::DragRequest req) override;
  void UpdateAccessibility(std::shared_ptr<const platform::AccessTree> tree) override;
  bool ShowsMaterial() override { return material; }
  bool Occluded() override { return occluded; }
  bool WideGamut() override { return wideGamut; }

  // The window is gone: drags end, web views and accessibility are dropped.
  void destroy();

 protected:
  // Keeps a presented frame as lastFrame.
  void keepFrame(const std::uint8_t* pixels, int width, int height, int stride);

 private:
  void endDrag(transfer::Result r);
  platform::DataDragEvent dragEvent(const IncomingDrag& drag, platform::Modifiers mods) const;
  bool accepts(const IncomingDrag& drag) const;
  Backend& be_;
  Window& window_;
  std::uintptr_t handle_;
  bool framePending_ = false;
  bool accessRequested_ = false;
  std::optional<platform::DragRequest> drag_;
  std::optional<base::Error> dragStartError_;
};

// A surface that also takes damaged rectangles and hears when its content idles
// (Backend::extendedSurfaces): both calls are recorded, and PresentDamage keeps the
// frame as PresentPixels does.
class ExtendedSurface : public Surface, public platform::DamageSurface, public platform::IdleSurface {
 public:
  using Surface::Surface;
  std::vector<platform::Rect> lastDamage;
  int idles = 0;
  void PresentDamage(const std::uint8_t* pixels, int width, int height, int stride,
                     const std::vector<platform::Rect>& damaged) override;
  void Idle() override;
};

class Window : public platform::Window, public Recorder, public std::enable_shared_from_this<Window> {
 public:
  Window(Backend& be, const platform::WindowOptions& opts, std::shared_ptr<platform::WindowHandler> handler);

  const platform::WindowOptions& Options() const { return opts_; }
  std::shared_ptr<platform::WindowHandler> Handler() const { return handler_; }
  // Queues a callback of the window's handler (skipped once the window has closed).
  void Fire(std::function<void(platform::WindowHandler&)> fn);
  // Calls it now (main thread).
  void FireNow(const std::function<void(platform::WindowHandler&)>& fn);
  std::shared_ptr<platformtest::Surface> TestSurface() const { return surface_; }
  bool closed() const { return closed_; }

  Page page;
  platform::Rect bounds;
  std::string title;
  bool visible = false, focused = false, minimized = false, maximized = false, fullScreen = false;
  bool alwaysOnTop, hasShadow, resizable, movable, minimizable, maximizable, closable, skipTaskbar, autoHideMenu;
  bool ignoreMouse = false, contentProtection = false, documentEdited = false, allWorkspaces = false;
  double opacity = 1;
  platform::Size minSize, maxSize;
  std::string vibrancy, representedFile, progressState;
  double progress = 0;
  platform::Bytes icon;
  std::shared_ptr<platform::Menu> menu;
  std::optional<platform::Flyout> flyout;  // as last placed
  platform::Size flyoutSize;
  bool popoverShown = false;
  int flashes = 0;
  int dragsStarted = 0;        // StartDrag calls
  int titleBarDoubleClicks = 0;

  void Blur() override;
  platform::Rect Bounds() override;
  void CallAsyncFunction(const std::string& script,
                         std::function<void(std::string, std::optional<base::Error>)> done) override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void CapturePage(std::function<void(platform::Bytes, std::optional<base::Error>)> done) override;
  void Center() override;
  void Close() override;
  void CloseDevTools() override;
  platform::Rect ContentBounds() override;
  std::vector<std::string> DroppedFiles() override;
  void Eval(const std::string& script) override;
  void FlashFrame(bool on) override;
  void Focus() override;
  void GoBack() override;
  void GoForward() override;
  std::uintptr_t Handle() override;
  bool HasShadow() override;
  void Hide() override;
  bool IsAlwaysOnTop() override;
  bool IsClosable() override;
  bool IsDevToolsOpened() override;
  bool IsFocused() override;
  bool IsFullScreen() override;
  bool IsLoading() override;
  bool IsMaximizable() override;
  bool IsMaximized() override;
  bool IsMinimizable() override;
  bool IsMinimized() override;
  bool IsMovable() override;
  bool IsResizable() override;
  bool IsVisible() override;
  void LoadFile(const std::string& path, const std::string& base) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void LoadURL(const std::string& url) override;
  void Maximize() override;
  void Minimize() override;
  double Opacity() override;
  void OpenDevTools() override;
  void PlaceFlyout(const platform::Flyout& flyout, platform::Size size) override;
  void Print() override;
  void PrintToPDF(const platform::PDFOptions& opts,
                  std::function<void(platform::Bytes, std::optional<base::Error>)> done) override;
  void Reload(bool ignoreCache) override;
  void Restore() override;
  void SetAlwaysOnTop(bool on) override;
  void SetAutoHideMenu(bool on) override;
  void SetBackgroundColor(platform::Color c) override;
  void SetBounds(platform::Rect r) override;
  void SetClosable(bool on) override;
  void SetContentBounds(platform::Rect r) override;
  void SetContentProtection(bool on) override;
  void SetDocumentEdited(bool on) override;
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool on) override;
  base::Status SetIcon(const platform::Bytes& png) override;
  void SetIgnoreMouseEvents(bool on) override;
  void SetMaximizable(bool on) override;
  void SetMaximumSize(platform::Size s) override;
  void SetMenu(std::shared_ptr<platform::Menu> menu) override;
  void SetMinimizable(bool on) override;
  void SetMinimumSize(platform::Size s) override;
  void SetMovable(bool on) override;
  void SetOpacity(double opacity) override;
  void SetProgressBar(const std::string& state, double progress) override;
  void SetRepresentedFile(const std::string& path) override;
  void SetResizable(bool on) override;
  void SetSkipTaskbar(bool on) override;
  void SetTitle(const std::string& title) override;
  void SetUserAgent(const std::string& ua) override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetVibrancy(const std::string& material) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetZoom(double zoom) override;
  void Show() override;
  void ShowInactive() override;
  void StartDrag() override;
  void StopLoading() override;
  std::shared_ptr<platform::Surface> Surface() override;
  std::string Title() override;
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  std::string URL() override;
  void Unmaximize() override;
  std::string UserAgent() override;
  std::uintptr_t WebViewHandle() override;
  double Zoom() override;

  // Height of the title bar above the content (0 for frameless windows).
  int titleBarHeight() const;

 private:
  friend class Backend;
  bool pageOK() const { return !closed_ && !surface_; }
  // Why a page operation cannot run: the window is gone, or it shows no page.
  base::Error pageError() const { return closed_ ? platform::ErrWindowDestroyed : platform::ErrUnsupported; }
  Backend& be_;
  platform::WindowOptions opts_;
  std::shared_ptr<platform::WindowHandler> handler_;
  std::shared_ptr<platformtest::Surface> surface_;
  std::uintptr_t handle_;
  bool closed_ = false;
};

}  // namespace ruvi::platformtest
