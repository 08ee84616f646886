#pragma once
// The backend's native window record: one per window, panel or flyout (and per web view
// embedded in a surface), with the native objects it owns, the lookup-table entries that
// lead AppKit's callbacks back to it and the state its operations keep. A record is made
// by Backend::NewWindow, torn down exactly once (cleanup, from the delegate's
// windowWillClose:), after which `closed` is set, Closed has been reported and every
// operation is inert. A page window's content is its web view (webview.cpp); without one
// the page operations do nothing and answer empty values.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/files/journal.hpp"
#include "base/files/open.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi::darwin {

class Backend;
class tray;

class window : public platform::Window, public platform::WebView {
 public:
  Backend* b = nullptr;                        // the backend that made it
  std::shared_ptr<platform::WindowHandler> h;  // the framework's callbacks
  platform::WindowOptions opts;                // the creation options, read again later
  objc::ID win;                                // the NSWindow (also a sheet's parent)
  objc::ID view;                               // the plain container of the content; owned
  objc::ID web;                                // its web view, nil without one; owned
  objc::ID delegate;                           // its RuviWindowDelegate; owned
  objc::ID ucc;                                // the web view's user content controller; owned
  objc::ID effect;                             // the vibrancy view behind the content; owned
  std::shared_ptr<window> parent;              // the parent, when opts.Parent is one of ours
  std::optional<platform::Flyout> flyout;      // a flyout's current placement
  platform::Size flyoutSize;                   // a flyout's content size last asked for
  objc::ID popover;                            // a popover flyout's NSPopover; owned
  objc::ID popoverController;                  // its content view controller; owned
  bool popoverClosing = false;                 // the program itself is closing the popover
  objc::ID lastMouseDown;                      // the latest press on the content; retained
  std::vector<std::string> dropped;            // files last dropped on the web view
  // A running download: its source URL, the destination path the handler chose, the
  // new file WebKit writes (beside the file it replaces) and the file it replaces
  // once complete (where a link at the destination leads, else the destination).
  struct download {
    std::string source, path, written, replaces;
    // The framework's proposal, taken in its downloads folder only while nothing has
    // the name; else a chosen path, and the regular file at it when the download
    // began (none: nothing was).
    bool proposed = false;
    std::shared_ptr<base::Level> in;
    std::optional<base::FileID> was;
    // The journal's note of the file WebKit writes, until it is settled.
    std::shared_ptr<base::TempNote> note;
  };
  std::unordered_map<objc::ID, download> downloads;  // by download object
  // Script calls waiting for the engine's answer, by number. The tear-down answers each
  // "window has been destroyed" at once: an engine answers a call its closed view cut
  // off with an error of its own, or never.
  struct scriptCalls {
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void(std::string, std::optional<base::Error>)>> waiting;
  };
  std::shared_ptr<scriptCalls> calls = std::make_shared<scriptCalls>();
  std::int64_t attention = 0;                  // the pending Dock attention request, 0 for none
  bool maximized = false;                      // the zoomed state last reported
  bool auxiliary = false;                      // all-workspaces replaced full-screen none by auxiliary
  bool programmatic = false;                   // the next navigation was started by the program
  bool closed = false;                         // true once the window has been torn down
  bool sheet = false;                          // shown as a sheet on its parent
  std::optional<platform::Point> trafficLights;  // custom position of the window buttons
  std::shared_ptr<surface> surf;                // its drawing surface, none for a page window
  std::vector<std::shared_ptr<window>> webViews;  // web views embedded in its surface
  std::shared_ptr<window> host;                   // an embedded web view's hosting window
  objc::ID clip;                                  // an embedded web view's clipping view
  bool pointerIn = false;                         // the pointer is inside the embedded web view
  objc::ID accessParent;                          // an embedded web view's accessibility parent

  // Builds the native window from opts (not shown); registers the record.
  void create(const std::shared_ptr<window>& self);
  // The content (container view with its content) at rect, without a window.
  void createContent(const NSRect& rect);
  // Makes and configures the record's web view (width × height, at the container's
  // origin) from opts; the delegate must exist. Main thread.
  void createWebView(double width, double height);
  // Adds opts.UserScripts and, for hidden title bars, the title-bar script computed at
  // zoom to ucc.
  void addUserScripts(double zoom);
  // Shadow, opacity, colours, the content at rect and vibrancy of win.
  void fillWindow(const NSRect& rect);
  // Enters the record in the backend's tables (byNSWindow only with a window).
  void registerRecord(const std::shared_ptr<window>& self);

  // Flyouts (flyout.cpp). A panel flyout is a borderless non-activating RuviFlyout placed
  // by the framework's rule; a popover flyout an NSPopover pointing at its anchor.
  void createFlyout(const std::shared_ptr<window>& self);
  bool isPanelFlyout() const { return opts.Flyout && !opts.Flyout->Popover; }
  bool isPopover() const { return opts.Flyout && opts.Flyout->Popover; }
  // The backend's own tray that the flyout is anchored to; none for another anchor.
  std::shared_ptr<tray> flyoutTray() const;
  void showFlyout(bool focus);
  void hideFlyout();
  // Asks the framework, then closes on its yes (every dismissal goes through here).
  void askToClose();
  // The deferred dismissal after the flyout lost key status.
  void dismissFlyout();
  // Popover flyouts (popover.cpp).
  void createPopover(const NSRect& rect);
  struct anchor {
    objc::ID view;  // nil: no usable anchor
    NSRect rect;
    std::uint64_t edge = 0;
  };
  anchor popoverAnchor() const;
  void showPopover();
  void adoptPopoverWindow();
  void placePopover();
  void hidePopover();
  void closePopover();
  void cleanupPopover();
  // Tears the record down once: native objects released, table entries removed.
  void cleanup();

  // An embedded web view (embedded.cpp; nothing on a closed record or closed host).
  // Focus from the host's surface into the page, and back with the Tab event of kind 26.
  void TabInto(bool backward) override;
  void tabOut(bool backward);
  // A press inside the page (button 0 left, 1 right, 2 other) reported as kind 25.
  void pressed(objc::ID event, std::int64_t button);
  // The event's point is not this web view's: native content or another page takes it.
  bool covered(objc::ID event);
  // The window's first responder lies in the web view.
  bool hasKeyboard();
  // Tells the page that the pointer left (one synthetic exit to WebKit's own method).
  void leave(objc::ID event);
  void clipBackground(platform::Color c);
  // Closes once: focus back to the surface, native objects released, the host's list
  // and the surface's placements forget it. No handler call.
  void closeWebView();
  // The window became (true) or stopped being key: the surface hears of its focus when
  // it is the first responder (surface_text.cpp).
  void surfaceKeyChanged(bool key);
  // A failed navigation's NSError reported through LoadFailed, unless it was superseded
  // or stopped by the response policy (codes -999 and 102).
  void loadFailed(objc::ID error);
  // Places custom window buttons (nothing without a custom position).
  void layoutTrafficLights();
  // Sets or clears one style-mask bit.
  void setStyle(std::uint64_t bit, bool on);
  // The vibrancy body: a known material name sets the effect view, anything else removes it.
  void applyVibrancy(const std::string& name);

  // The NSWindow's "isVisible".
  bool IsVisible() override;
  std::uintptr_t Handle() override;
  std::uintptr_t WebViewHandle() override;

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
  double Zoom() override;
};

// The backend window a platform::Window holds; none for another kind of window (a child
// web view's adapter) or for none.
std::shared_ptr<window> asWindow(const std::shared_ptr<platform::Window>& w);

// One PDF export waiting for its print operation to end: the export stores it, and the
// application delegate completes it with the operation's success flag.
struct printJob {
  std::function<void(bool)> done;
  window* w = nullptr;  // the record whose web view prints
  // The caller's callback, shared with done; emptied when the window is torn down first.
  std::shared_ptr<std::function<void(platform::Bytes, std::optional<base::Error>)>> cb;
};
// The pending print jobs by the context word AppKit hands back with the completion
// (main thread only).
std::map<std::uintptr_t, printJob>& printJobs();
// Stores job under a free key, the number of pending jobs plus 1 and upwards; the key.
std::uintptr_t addPrintJob(printJob job);
// The delegate's completion of the print operation with that context word: the job is
// taken out of the table and done once; an unknown word does nothing (main thread).
void printJobEnded(std::uintptr_t key, bool success);
// The PNG bytes of an NSImage (through its TIFF representation and a bitmap); none when
// it gives no bitmap (pages.cpp).
std::optional<platform::Bytes> pngFromImage(objc::ID image);
// A page snapshot that gave no picture.
inline constexpr base::Sentinel errNoPageImage("ruvi: the page gave no image");
// A window torn down with PDF exports pending: each callback hears once that the window
// has been destroyed; the jobs stay until their operations end (pages.cpp).
void abandonPrintJobs(const window* w);
// Registers RuviWindow, RuviPanel, RuviFlyout and RuviWindowDelegate (main thread, once).
void registerWindowClasses();
// Registers RuviWebView where the system has web views (main thread, once).
void registerWebViewClass();
// The embedded web views' overrides of RuviWebView, first in its method table, and the
// clip view class (registered with the window classes) (embedded.cpp).
std::vector<objc::MethodDef> webViewMethods();
void registerClipViewClass();
// The record of a view that is, or lies inside, a registered web view; none otherwise.
std::shared_ptr<window> webViewOf(objc::ID view);
// The file paths on a drag's pasteboard, in its order (empty paths skipped).
std::vector<std::string> draggedFiles(objc::ID info);
// The text of a WKSecurityOrigin: protocol "://" host, then ":" port unless it is 0.
std::string securityOrigin(objc::ID origin);
// The window delegate's popover methods, popoverShouldClose: and popoverDidClose:.
std::vector<objc::MethodDef> popoverDelegateMethods();
// The rest of windowDidResignKey: for a panel flyout: unless the press on its tray's
// button took the key status, the dismissal is queued until the new key window is known.
void flyoutResignedKey(const std::shared_ptr<window>& w);

// The NSVisualEffectView material of a vibrancy name; absent for an unknown name.
std::optional<std::int64_t> vibrancyMaterial(std::string_view name);

}  // namespace ruvi::darwin
