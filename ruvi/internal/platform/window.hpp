#pragma once
// Native windows: the options they are made from, their operations and callbacks,
// and flyout placement (windows anchored beside a rectangle or a tray icon). All
// operations and callbacks run on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/geometry.hpp"
#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/platform/web.hpp"

namespace base {
class Level;
}

namespace ruvi::platform {

class Window;

// Where a download goes. Proposed: the framework's own numbered name in the user's
// downloads folder (In, held from the root), which the listeners left as it was: it
// is taken only while nothing has it, else the next free number, never replacing
// what is there. Otherwise a path the user or a listener chose, written as a file
// the user chose (see base::ChosenTarget).
struct DownloadDestination {
  std::string Path;  // "" cancels the download
  bool Proposed = false;
  std::shared_ptr<base::Level> In;
};

enum class Side : std::uint8_t { Below = 0, Above = 1, Right = 2, Left = 3 };
enum class Align : std::uint8_t { Start = 0, Center = 1, End = 2 };

// A point of a rectangle: -1 left or top edge, 0 centre, +1 right or bottom edge.
struct Gravity {
  int X = 0, Y = 0;
  bool operator==(const Gravity&) const = default;
};

struct FlyoutGravities {
  Gravity Anchor, Window;
  Point Offset;
};

struct FlyoutPlacement {
  Rect Frame;
  bool FlippedX = false, FlippedY = false;
};

struct Flyout {
  Rect Anchor;  // parent content coordinates with a parent, else screen points
  std::shared_ptr<platform::Tray> Tray;  // anchor at this tray icon instead
  platform::Side Side = Side::Below;
  platform::Align Align = Align::Start;
  int Gap = 0;
  bool Focusable = false;
  bool Popover = false;

  // Which point of the anchor meets which point of the window, and the gap as an offset.
  FlyoutGravities Gravities() const;
  // Beside the anchor, flipped to the other side when only that fits, then slid and
  // shrunk into the work area (a length of 0 or less becomes 1).
  FlyoutPlacement Place(Rect anchor, Size size, Rect work) const;
};

// The work area of the display with the largest overlap (the first on ties), else
// of the display nearest to the rectangle's centre; zero without displays.
Rect WorkAreaFor(Rect r, const std::vector<Display>& displays);
// The first Primary display's work area, else the first display's, else zero.
Rect PrimaryWorkArea(const std::vector<Display>& displays);
// size (cut to the work area) in the middle of the work area.
Rect Centered(Size size, Rect work);

struct WindowOptions {
  std::string Title;
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool Center = false;
  bool UseContentSize = false;
  Size MinSize, MaxSize;  // zero: none
  bool Resizable = false, Movable = false, Minimizable = false, Maximizable = false, Closable = false,
       Focusable = false, Fullscreenable = false, AlwaysOnTop = false, FullScreen = false, Maximized = false,
       SkipTaskbar = false, AutoHideMenu = false, HasShadow = false, Frameless = false, Transparent = false;
  std::optional<Color> BackgroundColor;
  std::string TitleBarStyle;  // "hidden", "hiddenInset", else normal
  int TitleBarHeight = 0;
  std::optional<Point> TrafficLightPosition;
  std::string Vibrancy;
  double Opacity = 1;
  std::shared_ptr<Window> Parent;
  bool Modal = false;
  std::optional<platform::Flyout> Flyout;
  bool Panel = false;
  std::vector<UserScript> UserScripts;
  std::vector<std::string> Schemes;
  bool DevTools = false;
  std::string UserAgent;
  double Zoom = 1;
  std::uintptr_t Native = 0;
  bool Surface = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void Blur() = 0;
  virtual Rect Bounds() = 0;
  virtual void CallAsyncFunction(const std::string& script,
                                 std::function<void(std::string, std::optional<base::Error>)> done) = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void CapturePage(std::function<void(Bytes, std::optional<base::Error>)> done) = 0;
  virtual void Center() = 0;
  virtual void Close() = 0;
  virtual void CloseDevTools() = 0;
  virtual Rect ContentBounds() = 0;
  virtual std::vector<std::string> DroppedFiles() = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual void FlashFrame(bool on) = 0;
  virtual void Focus() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual std::uintptr_t Handle() = 0;
  virtual bool HasShadow() = 0;
  virtual void Hide() = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual bool IsClosable() = 0;
  virtual bool IsDevToolsOpened() = 0;
  virtual bool IsFocused() = 0;
  virtual bool IsFullScreen() = 0;
  virtual bool IsLoading() = 0;
  virtual bool IsMaximizable() = 0;
  virtual bool IsMaximized() = 0;
  virtual bool IsMinimizable() = 0;
  virtual bool IsMinimized() = 0;
  virtual bool IsMovable() = 0;
  virtual bool IsResizable() = 0;
  virtual bool IsVisible() = 0;
  virtual void LoadFile(const std::string& path, const std::string& base) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void Maximize() = 0;
  virtual void Minimize() = 0;
  virtual double Opacity() = 0;
  virtual void OpenDevTools() = 0;
  virtual void PlaceFlyout(const platform::Flyout& flyout, Size size) = 0;
  virtual void Print() = 0;
  virtual void PrintToPDF(const PDFOptions& opts, std::function<void(Bytes, std::optional<base::Error>)> done) = 0;
  virtual void Reload(bool ignoreCache) = 0;
  virtual void Restore() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual void SetAutoHideMenu(bool on) = 0;
  virtual void SetBackgroundColor(Color c) = 0;
  virtual void SetBounds(Rect r) = 0;
  virtual void SetClosable(bool on) = 0;
  virtual void SetContentBounds(Rect r) = 0;
  virtual void SetContentProtection(bool on) = 0;
  virtual void SetDocumentEdited(bool on) = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual void SetHasShadow(bool on) = 0;
  virtual base::Status SetIcon(const Bytes& png) = 0;
  virtual void SetIgnoreMouseEvents(bool on) = 0;
  virtual void SetMaximizable(bool on) = 0;
  virtual void SetMaximumSize(Size s) = 0;
  virtual void SetMenu(std::shared_ptr<platform::Menu> menu) = 0;
  virtual void SetMinimizable(bool on) = 0;
  virtual void SetMinimumSize(Size s) = 0;
  virtual void SetMovable(bool on) = 0;
  virtual void SetOpacity(double opacity) = 0;
  virtual void SetProgressBar(const std::string& state, double progress) = 0;
  virtual void SetRepresentedFile(const std::string& path) = 0;
  virtual void SetResizable(bool on) = 0;
  virtual void SetSkipTaskbar(bool on) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
  virtual void SetUserScripts(const std::vector<UserScript>& scripts) = 0;
  virtual void SetVibrancy(const std::string& material) = 0;
  virtual void SetVisibleOnAllWorkspaces(bool on) = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual void Show() = 0;
  virtual void ShowInactive() = 0;
  virtual void StartDrag() = 0;
  virtual void StopLoading() = 0;
  virtual std::shared_ptr<platform::Surface> Surface() = 0;  // none without one
  virtual std::string Title() = 0;
  virtual platform::TitleBar TitleBar() = 0;
  virtual void TitleBarDoubleClicked() = 0;
  virtual std::string URL() = 0;
  virtual void Unmaximize() = 0;
  virtual std::string UserAgent() = 0;
  virtual std::uintptr_t WebViewHandle() = 0;
  virtual double Zoom() = 0;
};

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void Blurred() = 0;
  virtual void Closed() = 0;
  virtual void ClosedByPage() = 0;
  virtual void DownloadFinished(const std::string& url, const std::string& path, std::optional<base::Error> err) = 0;
  // The destination; an empty path cancels the download.
  virtual DownloadDestination DownloadStarted(const std::string& url, const std::string& suggestedName) = 0;
  virtual void EnteredFullScreen() = 0;
  virtual void Focused() = 0;
  virtual void LeftFullScreen() = 0;
  virtual void LoadFailed(const std::string& url, int code, const std::string& description) = 0;
  virtual void LoadFinished() = 0;
  virtual void Maximized() = 0;
  virtual void MenuItemClicked(std::int64_t id) = 0;
  virtual void Message(const std::string& text) = 0;
  virtual void Minimized() = 0;
  virtual void Moved() = 0;
  virtual void NavigationCommitted(const std::string& url) = 0;
  virtual void NavigationStarted(const std::string& url) = 0;
  // The window to load the request in; none denies it.
  virtual std::shared_ptr<Window> NewWindow(const NewWindowRequest& req) = 0;
  virtual bool PermissionRequested(const std::vector<std::string>& kinds, const std::string& origin) = 0;
  virtual void RenderProcessGone(const std::string& reason) = 0;
  virtual void Resized() = 0;
  virtual void Restored() = 0;
  virtual void SchemeDownload(const std::string& url) = 0;
  virtual void SchemeRequest(std::shared_ptr<platform::SchemeRequest> req) = 0;
  virtual bool ShouldClose() = 0;
  virtual bool SurfaceEvent(const platform::SurfaceEvent& ev) = 0;  // true: handled
  virtual void TitleBarChanged() = 0;
  virtual void TitleChanged(const std::string& title) = 0;
  virtual void Unmaximized() = 0;
  virtual bool WillNavigate(const Navigation& nav) = 0;  // false cancels
};

}  // namespace ruvi::platform
