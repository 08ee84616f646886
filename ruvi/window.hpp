#pragma once
// Framework windows: native windows whose content is a web page (reached through
// the window's Page) or native content drawn through a surface connection. Windows
// are created on the main thread once the application is ready; every public
// operation may be called from any thread and runs its work on the main thread,
// and every operation on a window that is gone does nothing (queries answer zero).
//
//   ruvi::App.WhenReady([] {
//     auto w = ruvi::NewWindow({.Title = "Settings", .Width = 480, .Height = 360, .Hidden = true});
//     w->OnClose([](ruvi::CloseEvent& e) { if (unsaved()) e.PreventDefault(); });
//     w->Show();
//   });
#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/color.hpp"
#include "ruvi/geometry.hpp"
#include "ruvi/internal/bridge/bridge.hpp"
#include "ruvi/listeners.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/internal/platform/web.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi::surface {
struct Conn;
}

namespace ruvi {

namespace platform {
class Window;
}
class Menu;
class MenuItem;
class Window;
class Tray;
class Page;
class WebView;
struct WebViewOptions;
class pageChannel;  // a page channel of a running call
class windowTimer;  // the delayed geometry save (window state)
struct ThemePreferences;

// One message for a page: head, value and tail written one after the other. The
// encoded value stays apart from the fixed parts, so it is never copied before
// delivery.
struct message {
  std::string head, value, tail;
  // The document the message answers (a reply, a channel item): dropped, never
  // delivered, once another document has replaced it. 0: whichever is current.
  std::uint64_t doc = 0;
  // A reply's place among its page's calls (kMaxPageCalls), given back when the
  // message goes: delivered, or dropped with its document or window.
  std::shared_ptr<void> slot;
  std::size_t len() const { return head.size() + value.size() + tail.size(); }
  std::string text() const { return head + value + tail; }
};

// Call workers a window runs at once; further calls of its page wait in order.
constexpr int kMaxCallWorkers = 64;
// Calls of one page at once, each from its receipt until its reply has reached the
// page (or gone with its document): running, waiting for a worker, or answered and
// waiting for delivery. What the calls and their replies hold follows it, however
// fast the page calls and however busy the main thread that delivers. A call past
// it is answered at once with ErrTooManyCalls.
constexpr int kMaxPageCalls = 1024;
// The text a call past kMaxPageCalls is answered with.
extern const base::Sentinel ErrTooManyCalls;
// Starts fn on a thread of its own, or fails when the system refuses one. Tests
// replace it (setThreadStarter; nullptr restores the system's).
using threadStarter = std::function<base::Status(std::function<void()> fn)>;
base::Status startThread(std::function<void()> fn);
void setThreadStarter(threadStarter s);

// The members of a posted message other than a call that the dispatch reads.
struct pageMessage {
  std::string t, k;
  double x = 0, y = 0;
  std::int64_t c = 0, n = 0;
};
// Reads a posted message (the text after the secret) strictly: one JSON object,
// no member repeated at any depth, known members of their type; false otherwise.
bool decodePageMessage(std::string_view body, pageMessage& out);

// The JSON of a value as pages receive it: standard JSON with U+2028 and U+2029
// escaped, "<", ">" and "&" kept; an error for text that is not UTF-8.
base::Result<std::string> encodePageJSON(const nlohmann::json& value);
// The page event name with payload encoded for the page; "ruvi: cannot encode
// event %q: %w" when it cannot be.
base::Result<message> encodeEvent(std::string_view name, const nlohmann::json& payload);
// The error of an event payload that cannot be encoded.
base::Error eventEncodeError(std::string_view name, const base::Error& err);
// The page event name with a payload that is JSON already.
message eventMessage(std::string_view name, std::string json);
// The "ruvi:locale" event of a locale tag, with the interface's direction.
base::Result<message> localeEvent(const std::string& locale);

// A drag preview: Width × Height pixels of 8-bit R, G, B, A with premultiplied
// alpha, rows top to bottom, 4 × Width bytes each. DragOptions::Preview holds one.
struct DragImage {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
};

// A preview as the backend takes it: premultiplied B, G, R, A rows; none is 0 × 0.
struct dragPixels {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
};
// The backend form of a DragOptions::Preview (none for an empty value); the program
// stops for a size outside 1..4096 pixels.
dragPixels dragImage(const std::any& preview);

// Native UI content drawn into a window's surface instead of a web page. Attached
// once, on the main thread, right after the connection is built.
class Content {
 public:
  virtual ~Content() = default;
  virtual void AttachContent(const std::shared_ptr<surface::Conn>& conn) = 0;
};

// Developer tools of a page: any value other than these three counts as disabled.
using DevTools = int;
inline constexpr DevTools DevToolsAuto = 0, DevToolsEnabled = 1, DevToolsDisabled = 2;

using TitleBarStyle = std::string;  // "", "hidden", "hiddenInset"; others reach the backend as they are
using Vibrancy = std::string;       // a backend material name; "" for none
using ProgressState = std::string;  // "normal" is what a bare progress value gets

struct PageOptions {
  std::string PreloadScript;
  std::vector<std::string> TrustedOrigins;
  ruvi::DevTools DevTools = DevToolsAuto;
  double ZoomFactor = 0;  // 0 and below: 1
  std::string UserAgent;
};

// Every field may be left at its zero value.
struct WindowOptions {
  std::string Title;  // "": the application name
  std::string URL;    // loaded after creation; ignored with Content
  int Width = 0, Height = 0;  // 0: 800 and 600
  bool UseContentSize = false;
  int X = 0, Y = 0;  // both 0: centred
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  bool Hidden = false;
  bool Frameless = false;
  ruvi::TitleBarStyle TitleBarStyle;
  std::optional<Point> TrafficLightPosition;
  int TitleBarHeight = 0;
  bool DisableResize = false, DisableMove = false, DisableMinimize = false, DisableMaximize = false,
       DisableClose = false, DisableFullScreen = false, DisableShadow = false;
  bool AlwaysOnTop = false, FullScreen = false, Maximized = false, SkipTaskbar = false, AutoHideMenuBar = false;
  bool Transparent = false;
  std::string BackgroundColor;  // one colour or "light-dark(<light>, <dark>)"; "" for none
  ruvi::Vibrancy Vibrancy;
  double Opacity = 0;  // in (0, 1]; anything else means 1
  std::shared_ptr<Window> Parent;
  bool Modal = false;
  bool Panel = false;  // a utility panel: floats, skips the task bar, never minimised or full screen
  PageOptions Page;
  std::string StateKey;  // remembers the geometry under this key; "" for none
  std::shared_ptr<ruvi::Content> Content;
};

struct CloseEvent : Preventable {
  std::shared_ptr<ruvi::Window> Window;
};
struct NavigateEvent : Preventable {
  std::string URL;
  bool UserInitiated = false;
};
struct TitleEvent : Preventable {
  std::string Title;  // never empty
};
struct FileDropEvent {
  std::vector<std::string> Paths;
  int X = 0, Y = 0;  // content coordinates in points
};
struct DownloadEvent : Preventable {
  std::string URL, SuggestedName;
  std::string Path;  // proposed destination; a listener may replace it; "" cancels
};
struct Download {
  std::string URL, Path;
  std::optional<base::Error> Err;
};
// A failed page load.
struct LoadError {
  std::string URL;
  int Code = 0;
  std::string Description;
  std::string Error() const;  // "ruvi: failed to load <url>: <description> (<code>)"
};
// A page asks to open a window.
struct WindowOpenRequest {
  std::string URL, FrameName;
  int Width = 0, Height = 0;
};
using WindowOpenHandler = std::function<std::optional<WindowOptions>(const WindowOpenRequest&)>;

// One kind of protected capability a page asks for ("camera", "microphone").
using Permission = std::string;
// A page's request: the kinds in the backend's order and the requesting origin
// ("scheme://host[:port]").
struct PermissionRequest {
  std::vector<Permission> Permissions;
  std::string Origin;
};
// Answers a permission request: true grants.
using PermissionHandler = std::function<bool(const PermissionRequest&)>;

// HTML the program showed in a window, kept so that a reload shows it again.
struct htmlDocument {
  std::string html, baseURL;
  bool shown = false;
  bool isAt(const std::string& url) const;
};

// The flyout part of a creation: the placement and the tray whose icon anchors it.
struct flyoutOptions {
  platform::Flyout flyout;
  std::shared_ptr<ruvi::Tray> tray;
};

// Find in page: MatchCase compares case-sensitively, Backward moves to the previous
// match, FindNext continues the current search instead of starting a new one.
struct FindOptions {
  bool MatchCase = false, Backward = false, FindNext = false;
};
// The number of matches and the 1-based number of the highlighted one ("matches",
// "active"); both 0 when nothing matches.
struct FindResult {
  int Matches = 0, Active = 0;
  bool operator==(const FindResult&) const = default;
};
// Paper and margins in inches.
struct PageSize {
  double Width = 0, Height = 0;
};
struct Margins {
  double Top = 0, Right = 0, Bottom = 0, Left = 0;
};
// A width or height of 0 or less prints on US Letter (8.5 × 11 inches); without
// Margins every margin is 0.4 inch. Background prints background colours and images.
struct PDFOptions {
  ruvi::PageSize PageSize;
  bool Landscape = false;
  std::optional<ruvi::Margins> Margins;
  bool Background = false;
};

// A JavaScript exception raised by an evaluated script; its error text is
// "ruvi: javascript error: " followed by Message.
struct EvalError {
  std::string Message;
  base::Error Err() const;
};
// The EvalError that err is or wraps, if any.
std::optional<EvalError> AsEvalError(const base::Error& err);

// The page side of a window: loading, navigation, evaluation, page events and the
// window-open handler. Every operation may be called from any thread; the native
// work runs on the main thread while the caller waits. A page of a window showing
// native content, or of a window that is gone, does nothing (queries answer zero).
class Page {
 public:
  explicit Page(ruvi::Window* w) : w_(w) {}
  // The owning window: the host window for a child web view's page.
  std::shared_ptr<ruvi::Window> Window() const;
  // The child web view showing this page; none for a window's own page.
  std::shared_ptr<ruvi::WebView> WebView() const;

  // Loading returns once the web view has the work, not when the page has loaded.
  // A relative url resolves against the development server in development, else
  // against "ruvi://localhost/".
  base::Status LoadURL(const std::string& url);
  // name: an absolute path, or a file of the program's folders (also the working
  // folder in development); the page may read the file's folder.
  base::Status LoadFile(const std::string& name);
  // Shows html as a document at baseURL; a reload shows the same text again.
  void LoadHTML(const std::string& html, const std::string& baseURL);
  void Reload();
  void ReloadIgnoringCache();
  void Stop();
  void GoBack();
  void GoForward();
  bool CanGoBack();
  bool CanGoForward();
  std::string URL();
  bool IsLoading();
  // A factor of 0 or less is ignored.
  void SetZoomFactor(double factor);
  double ZoomFactor();
  void SetUserAgent(const std::string& ua);
  std::string UserAgent();
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened();
  void ToggleDevTools();
  void Print();  // the system print panel
  // Decides about windows the page opens; none restores the default.
  void SetWindowOpenHandler(WindowOpenHandler fn);

  // Evaluates script (an expression, or a statement list with return) in the page
  // and returns its value decoded (null for undefined). Eval waits until the page
  // answers; EvalContext also returns ctx's error once ctx ends.
  base::Result<nlohmann::json> Eval(const std::string& script);
  base::Result<nlohmann::json> EvalContext(const base::Context& ctx, const std::string& script);

  // Finds text in the page, highlighting the matches and the active one; an empty
  // text finds nothing and clears the highlights.
  base::Result<FindResult> FindInPage(const std::string& text, FindOptions opts = {});
  void StopFindInPage();  // removes the highlights
  base::Result<std::vector<std::uint8_t>> PrintToPDF(const PDFOptions& opts = {});

  // Internal: the raw JSON of script's value in this page's own window.
  base::Result<std::string> evalJSON(const base::Context& ctx, const std::string& script);

  // Decides the page's permission requests from now on (any thread); none returns
  // to the rule that trusted origins are granted and others denied.
  void SetPermissionHandler(PermissionHandler fn);

  Remover OnWillDownload(std::function<void(DownloadEvent&)> fn);
  Remover OnDownloadDone(std::function<void(Download&)> fn);
  Remover OnPageTitleUpdated(std::function<void(TitleEvent&)> fn);
  Remover OnWillNavigate(std::function<void(NavigateEvent&)> fn);
  Remover OnDidNavigate(std::function<void(const std::string&)> fn);
  Remover OnDOMReady(std::function<void()> fn);
  Remover OnDidFinishLoad(std::function<void()> fn);
  Remover OnDidFailLoad(std::function<void(LoadError&)> fn);
  Remover OnRenderProcessGone(std::function<void(const std::string&)> fn);

 private:
  ruvi::Window* w_;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window() : pg(this) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Plain accessors (any thread, not marshalled).
  int ID() const { return id; }
  bool IsDestroyed() const { return destroyed.load(); }
  std::shared_ptr<Window> Parent() const { return parent; }
  bool IsPanel() const { return panel; }
  // The window's page (shares the window's lifetime); none for native content.
  std::shared_ptr<ruvi::Page> Page();
  // The page as a PNG, or the native content's pixels. Any thread; waits.
  base::Result<std::vector<std::uint8_t>> CapturePage();

  // Lifecycle.
  void Close();    // as if the user asked: close listeners may keep the window
  void Destroy();  // without asking
  void Show();
  void ShowInactive();
  void Hide();

  void Focus();
  void Blur();
  void Minimize();
  void Maximize();
  void Unmaximize();
  void Restore();
  void Center();
  void ToggleMaximize();
  void ToggleFullScreen();

  void SetFullScreen(bool on);
  void SetResizable(bool on);
  void SetMovable(bool on);
  void SetMinimizable(bool on);
  void SetMaximizable(bool on);
  void SetClosable(bool on);
  void SetAlwaysOnTop(bool on);
  void SetHasShadow(bool on);
  void SetIgnoreMouseEvents(bool on);
  void SetContentProtection(bool on);
  void FlashFrame(bool on);
  void SetSkipTaskbar(bool on);
  void SetVisibleOnAllWorkspaces(bool on);
  void SetAutoHideMenuBar(bool on);

  bool IsVisible();
  bool IsFocused();
  bool IsMinimized();
  bool IsMaximized();
  bool IsFullScreen();
  bool IsResizable();
  bool IsMovable();
  bool IsMinimizable();
  bool IsMaximizable();
  bool IsClosable();
  bool IsAlwaysOnTop();
  bool HasShadow();
  double Opacity();

  void SetTitle(const std::string& title);
  std::string Title();
  void SetRepresentedFile(const std::string& path);  // relative paths are made absolute
  std::string RepresentedFile();                     // the last path set, also once gone
  void SetDocumentEdited(bool edited);
  bool IsDocumentEdited();
  void SetBounds(Rectangle r);
  void SetContentBounds(Rectangle r);
  Rectangle Bounds();
  Rectangle ContentBounds();
  void SetSize(int width, int height);
  void SetContentSize(int width, int height);
  std::pair<int, int> Size();
  std::pair<int, int> ContentSize();
  void SetPosition(int x, int y);
  std::pair<int, int> Position();
  void SetMinimumSize(int width, int height);
  void SetMaximumSize(int width, int height);
  // The parser's error for a bad colour (also on a gone window).
  base::Status SetBackgroundColor(const std::string& color);
  void SetOpacity(double opacity);  // clamped to [0, 1]
  void SetVibrancy(const ruvi::Vibrancy& material);
  void SetProgressBar(const ProgressState& state, double progress);
  base::Status SetIcon(const platform::Bytes& image);
  void SetMenu(std::shared_ptr<ruvi::Menu> menu);
  std::uintptr_t NativeHandle();
  // Asks native content to redraw (nothing for a page window); several requests
  // before the redraw runs give one. Any thread.
  void Invalidate();
  // Whether native content's current frame is on the screen: no redraw or update is
  // pending and the frame built from the content as it is now has been presented.
  // True for a page window. Main thread.
  bool Presented();
  // Starts a drag of data out of the window's native content where the mouse last
  // went down; opts.Done gets the one result on the main thread. Any thread.
  base::Status StartDataDrag(transfer::Data data, transfer::DragOptions opts);
  // Cancels the drag this window started, if it still runs. Any thread.
  void CancelDataDrag();
  // Runs f on the main thread, then tells native content that it changed. Returns
  // at once; f also runs for a page window.
  void Update(std::function<void()> f);
  // A web view embedded in this window's native content (ruvi/webview.hpp). Fails
  // for a bad colour, a window without native content and a window that is gone.
  base::Result<std::shared_ptr<ruvi::WebView>> NewWebView(const WebViewOptions& opts);

  // Flyouts: windows placed beside an anchor rectangle or a tray icon.
  bool IsFlyout() const { return flyout.has_value(); }
  void SetAnchor(Rectangle r);
  void placeFlyouts();                       // main thread
  bool setFlyoutSize(int width, int height);  // main thread; false: not a flyout
  void escape();                             // any thread: closes a flyout or panel

  // Window events; each returns the remover of that one listener.
  Remover OnClose(std::function<void(CloseEvent&)> fn) { return onClose.add(std::move(fn)); }
  Remover OnClosed(std::function<void()> fn) { return onClosed.add(std::move(fn)); }
  Remover OnFocus(std::function<void()> fn) { return onFocus.add(std::move(fn)); }
  Remover OnBlur(std::function<void()> fn) { return onBlur.add(std::move(fn)); }
  Remover OnShow(std::function<void()> fn) { return onShow.add(std::move(fn)); }
  Remover OnHide(std::function<void()> fn) { return onHide.add(std::move(fn)); }
  Remover OnReadyToShow(std::function<void()> fn) { return onReadyToShow.add(std::move(fn)); }
  Remover OnResize(std::function<void()> fn) { return onResize.add(std::move(fn)); }
  Remover OnFileDrop(std::function<void(FileDropEvent&)> fn) { return onFileDrop.add(std::move(fn)); }
  Remover OnMove(std::function<void()> fn) { return onMove.add(std::move(fn)); }
  Remover OnMaximize(std::function<void()> fn) { return onMaximize.add(std::move(fn)); }
  Remover OnUnmaximize(std::function<void()> fn) { return onUnmaximize.add(std::move(fn)); }
  Remover OnMinimize(std::function<void()> fn) { return onMinimize.add(std::move(fn)); }
  Remover OnRestore(std::function<void()> fn) { return onRestore.add(std::move(fn)); }
  Remover OnEnterFullScreen(std::function<void()> fn) { return onEnterFullScreen.add(std::move(fn)); }
  Remover OnLeaveFullScreen(std::function<void()> fn) { return onLeaveFullScreen.add(std::move(fn)); }

  // Internal: the rest of the window layer uses these (main thread unless noted).
  bool close();    // false when a close listener kept the window
  void destroy();  // the closed handling runs once
  void closed();   // the teardown once the native window closed (runs once)
  void show(bool activate);  // shows the native window; the show listeners when it was hidden
  platform::WindowOptions platformOptions(const WindowOptions& o);
  std::optional<platform::Color> backgroundColor() const;
  void filesDropped(const std::vector<std::string>& paths, int x, int y);
  // Runs f with the native window on the main thread; nothing once it is gone.
  void do_(const std::function<void(platform::Window&)>& f);
  template <typename T>
  T get(const std::function<T(platform::Window&)>& f);

  // Hooks of the page layer; their least behaviour until it lands.
  void resetPage();                                  // a fresh page context
  std::vector<platform::UserScript> pageScripts();   // the scripts injected into pages
  void handleMessage(const std::string& text);       // a raw bridge message
  void sendTitleBar();                               // title-bar metrics to the page
  bool isTrusted(const std::string& url) const;      // may the page use the bridge
  // The answer to a page's permission request: its handler's, else the trust rule.
  bool permissionRequested(const std::vector<std::string>& kinds, const std::string& origin);
  void enqueueEvent(const std::string& name, const std::string& json);  // a page event, held until ready
  // The outgoing queue (any thread): with hold, the message waits for the
  // document's dom-ready (at most 1024 wait, the oldest dropped first).
  void enqueue(bool hold, message m);
  void flush();                                      // delivers the outbox (main thread)
  void sendLocale();                                 // the shown locale to the page
  void sendPreferences(const ThemePreferences& prefs, const std::string& script);
  // A main-frame navigation committed a new document (main thread): messages wait
  // for its dom-ready, and file drops meant for a trusted page are dropped unless
  // the new one is trusted too.
  void newDocument(bool trustedNow);
  // Calls and channel messages of the page.
  void dispatchCall(std::string body);  // main thread: answers or queues one call
  void runCalls();                      // a call worker: runs queued calls until none is left
  void handleCall(base::Context ctx, std::string body, std::uint64_t doc, std::shared_ptr<void> slot);  // a call worker
  void channelAck(std::int64_t c, const std::string& k, std::int64_t n);
  // The page closed channel c of key k: closed now, or once the call registers it.
  void pageClosedChannel(std::int64_t c, const std::string& k);
  // A channel of a call that arrived under the page context received; closed at
  // once when the page was reset since.
  // Its items belong to document doc (0: the current one).
  std::shared_ptr<pageChannel> newChannel(const base::Context& received, base::Context ctx,
                                          std::function<void()> cancel, std::int64_t c, const std::string& token,
                                          std::uint64_t doc = 0);
  std::shared_ptr<pageChannel> channel(std::int64_t c, const std::string& token);  // registered, or none
  void dropChannel(const pageChannel* c);  // unregisters exactly this channel
  void attachContent();                              // joins native content to the surface
  void contentChanged();                             // the content must rebuild and redraw
  // The content's pixels as PNG (any thread; waits for the main thread).
  base::Result<std::vector<std::uint8_t>> captureContent();
  // The input handler of native content; true when the event was used.
  bool surfaceEvent(const platform::SurfaceEvent& e);
  void placeWebViews(const std::vector<platform::WebViewPlacement>& placements);
  bridge::Config bridgeConfig();                     // what the bridge script is configured with
  std::string bridgeScript();                        // the bridge script configured for this window
  // The raw JSON of script's value in the page ("" for undefined). Any thread.
  base::Result<std::string> eval(const base::Context& ctx, const std::string& script);
  base::Context pageContext();                       // the current page context
  // Starts a drag of data out of the content (main thread).
  base::Status startDataDrag(transfer::Data data, std::any local, transfer::DragOptions opts, double x, double y);
  base::Status startDataDragPrepared(transfer::Data data, std::any local, double x, double y, dragPixels preview,
                                    transfer::DragOptions opts);
  void cancelDataDrag();                             // ends a pending data drag
  // Page-only work: nothing (or the zero value) for a window showing native
  // content; else f runs with the native window on the main thread while the
  // caller waits, skipped once the native window is gone.
  void page(const std::function<void(platform::Window&)>& f) {
    if (content) return;
    do_(f);
  }
  template <typename T>
  T pageGet(const std::function<T(platform::Window&)>& f) {
    if (content) return T{};
    return get<T>(f);
  }
  void destroyWebViews();                            // takes child web views down
  // Child web views (main thread): made in this host; the child's teardown; the
  // connection's placement service.
  base::Result<std::shared_ptr<ruvi::WebView>> newWebView(const WebViewOptions& opts, std::optional<ruvi::background> bg);
  void destroyWebView();

  // Window state (saved geometry).
  void initState(const platform::WindowOptions& po);
  void stateChanged();
  void captureState();
  void closeState();

  // Fields in the order the window layer describes them.
  int id = 0;
  std::shared_ptr<Window> parent;
  std::optional<platform::Flyout> flyout;  // main thread
  platform::Size flyoutSize;
  bool panel = false;
  std::shared_ptr<Window> host;  // the window showing this child web view
  std::weak_ptr<ruvi::WebView> webView;  // that web view's handle (which holds this window)
  std::vector<std::shared_ptr<Window>> webViews;  // guarded by windowsMu
  ruvi::Page pg;
  std::shared_ptr<ruvi::Content> content;
  std::shared_ptr<surface::Conn> conn;
  bool devTools = false;
  std::atomic<bool> invalidating{false};
  std::atomic<int> updating{0};  // Update calls posted and not yet run
  std::vector<platform::UserScript> userScripts;
  std::string secret;
  std::string preload;
  std::shared_ptr<platform::Window> native;
  std::atomic<bool> destroyed{false};
  bool readyShow = false;
  std::optional<ruvi::background> background;
  bool hiddenTitleBar = false;
  std::shared_ptr<ruvi::Menu> menu;
  std::string title;
  std::string representedFile;
  bool documentEdited = false;
  std::string stateKey;
  std::shared_ptr<windowTimer> stateTimer;
  bool trusted = false;
  std::vector<std::string> trustedOrigins;
  std::shared_ptr<htmlDocument> html;
  std::mutex mu;  // guards openHandler, permissionHandler and the page context
  WindowOpenHandler openHandler;
  PermissionHandler permissionHandler;
  base::Context pageCtx = base::Context::Background();
  std::function<void()> pageCancel;
  std::map<std::int64_t, std::shared_ptr<pageChannel>> channels;  // open channels, by id (guarded by mu)
  std::map<std::int64_t, std::string> closedEarly;  // page closes before registration: id to key (mu)
  // Calls waiting for a worker, and the workers running (at most kMaxCallWorkers).
  struct pendingCall {
    base::Context ctx;
    std::uint64_t doc;
    std::string body;
    std::shared_ptr<void> slot;  // its place among the page's calls
  };
  std::mutex callMu;
  std::deque<pendingCall> calls;
  int callWorkers = 0;
  // The page's calls holding a place (at most kMaxPageCalls); shared with the places
  // themselves, which may outlive the window.
  std::shared_ptr<std::atomic<int>> pageCalls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<void> takeCallSlot();  // a free place, or none
  std::mutex outMu;  // guards document, domReady, outbox, held and flushing
  std::uint64_t document = 1;  // the number of the current document
  bool domReady = false;
  std::vector<message> outbox;  // waits for the next delivery
  std::deque<message> held;     // waits for the document's dom-ready
  bool flushing = false;        // a delivery is posted and has not taken the outbox

  listeners<void(CloseEvent&)> onClose;
  listeners<void()> onClosed, onFocus, onBlur, onShow, onHide, onReadyToShow, onResize;
  listeners<void(FileDropEvent&)> onFileDrop;
  listeners<void(DownloadEvent&)> onWillDownload;
  listeners<void(Download&)> onDownloadDone;
  listeners<void()> onMove, onMaximize, onUnmaximize, onMinimize, onRestore, onEnterFullScreen, onLeaveFullScreen;
  listeners<void(TitleEvent&)> onPageTitleUpdated;
  listeners<void(NavigateEvent&)> onWillNavigate;
  listeners<void(const std::string&)> onDidNavigate;
  listeners<void()> onDOMReady, onDidFinishLoad;
  listeners<void(LoadError&)> onDidFailLoad;
  listeners<void(const std::string&)> onRenderGone;
};

template <typename T>
T Window::get(const std::function<T(platform::Window&)>& f) {
  return onMainValue([&]() -> T { return native ? f(*native) : T{}; });
}

// A new window. Off the main thread it waits for readiness; on the main thread
// before readiness the program stops. A bad BackgroundColor stops the program.
std::shared_ptr<Window> NewWindow(WindowOptions options);
// A flyout: a window placed beside placement's anchor rectangle (in the parent's
// content coordinates with options.Parent, else screen points) or beside tray's
// icon when tray is given.
std::shared_ptr<Window> NewFlyout(WindowOptions options, platform::Flyout placement,
                                  std::shared_ptr<Tray> tray = nullptr);

// The window last focused, or none.
std::shared_ptr<Window> FocusedWindow();

// The shared tail of the public constructors: caller names the constructor in the
// readiness message. A bare, already gone window when the main loop stopped.
std::shared_ptr<Window> createWindow(std::string_view caller, std::optional<background> bg,
                                     const flyoutOptions* fo, const WindowOptions& options);
// Main thread: makes the window; native, when not 0, is a backend view to adopt.
std::shared_ptr<Window> newWindow(const WindowOptions& options, std::optional<background> bg,
                                  std::uintptr_t native, const flyoutOptions* fo);
// The lock over the window list, the id counter and every window's webViews, never
// held while listeners run or backend calls are made; and the next window id, taken
// under it.
std::mutex& windowsMu();
int nextWindowID();
// The backend callbacks of a window (they hold it weakly).
std::shared_ptr<platform::WindowHandler> newWindowHandler(const std::shared_ptr<Window>& w);
// The background pair of a colour option; none for "".
base::Result<std::optional<background>> backgroundOption(const std::string& color);

// Window state: before the native window exists, replaces po's geometry by the
// record saved under key (main thread).
void restoreWindowState(const std::string& key, platform::WindowOptions& po);

// The development server's URL (RUVI_DEV_URL in development, else ""), and whether
// origin is that server's.
std::string devURL();
bool isDevOrigin(std::string_view origin);

namespace internal {
// The rules behind devURL, isDevOrigin and Window::isTrusted with the build marker,
// environment and development mode given.
std::string devURLFor(std::string_view marker, const char* ruviEnv, const char* ruviDevURL);
bool isDevOriginFor(const std::string& devURL, std::string_view origin);
bool trustedBy(const std::vector<std::string>& origins, std::string_view url, const std::string& devURL, bool dev);
// resolveURL against base ("" for "ruvi://localhost/"), and resolveFile with the
// working folder (none: not searched) and the executable's path (none: unknown).
base::Result<std::string> resolveURLAgainst(const std::string& raw, const std::string& base);
base::Result<std::string> resolveFileIn(const std::string& name, const std::optional<std::string>& workDir,
                                        const std::optional<std::string>& exe);
}  // namespace internal

// The document-start script that hands the page the current theme preferences
// (main thread).
std::string preferencesScript();

// The keys of the page context's values: the owning window (std::weak_ptr<Window>)
// and its page (std::weak_ptr<Page>).
extern const char callerKey, pageKey;
// The window and page a page context carries; none outside one or once released.
std::shared_ptr<Window> contextCaller(const base::Context& ctx);
std::shared_ptr<Page> contextPage(const base::Context& ctx);

// A page URL: one with a scheme as it is, a relative one resolved against the
// development server (devURL) or "ruvi://localhost/".
base::Result<std::string> resolveURL(const std::string& raw);
// The path of a page file: an absolute name that exists, or the first of the
// working folder (in development only), the executable's folder and the bundle's
// resources folder that has it.
base::Result<std::string> resolveFile(const std::string& name);
// The script of one find step.
std::string findScript(const std::string& text, bool matchCase, bool backward, bool next);

// The windows of the window list and the hidden windows behind their child web views.
std::vector<std::shared_ptr<Window>> pageWindows();


// The framework menu items of a menu that native content pops up; choosing one
// calls click with the content's own item id.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu* menu, const std::function<void(std::int64_t)>& click);
// A PNG of width × height RGBA pixels with premultiplied alpha (stored straight).
base::Result<std::vector<std::uint8_t>> encodeContentPNG(int width, int height, const std::vector<std::uint8_t>& pixels);
// Fills in the local value and data of a drag that started in this process (main thread).
void resolveDataDrag(platform::DataDragEvent& drag);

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
