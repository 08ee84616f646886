/*
 * Keeps the list of open windows and carries them from creation through operations and events to
 * teardown. A new window's options are translated for the backend on the main thread, the backend
 * is given a handler that refers back to the window, and the window then joins the list. From
 * there the backend reports through that handler, which updates the window's state and runs
 * listeners, while public calls hop to the main thread and skip windows whose native side is gone.
 * Both polite and forced closing end in the same teardown. Pending cookie requests are tracked
 * here as well, under a lock of their own.
 */
#include "ruvi/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/download.hpp"
#include "ruvi/internal/surface/conn.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/protocol.hpp"
#include "ruvi/random.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/tray.hpp"
#include "ruvi/transfer/url.hpp"
#include "ruvi/webview.hpp"

namespace ruvi {

namespace {

// The window list, the id counter and the focused window, under one lock that is
// never held while listeners run, backend calls are made or a window is destroyed.
struct windowList {
  std::mutex mu;
  std::vector<std::shared_ptr<Window>> open;  // creation order
  // Raised before use, so the first id is 1; numbers are not handed out twice.
  int lastID = 0;
  // A strong reference, so it has to be cleared on blur and on close, or it would keep a closed
  // window alive.
  std::shared_ptr<Window> focused;
};

windowList& list() {
  static windowList* l = new windowList;  // outlives every static destructor
  return *l;
}

// Child-window teardowns in progress (main thread only): a child taken down with its
// parent never reports the last window closed.
int childTeardowns = 0;

platform::Rect toPlatform(Rectangle r) { return {r.X, r.Y, r.Width, r.Height}; }
Rectangle fromPlatform(platform::Rect r) { return {r.X, r.Y, r.Width, r.Height}; }

std::string cutForCompare(std::string u) {
  if (auto h = u.find('#'); h != std::string::npos) u.resize(h);
  if (!u.empty() && u.back() == '/') u.pop_back();
  return u;
}

// The backend's callbacks for one window; they arrive on the main thread. Callbacks
// after the window record was released do nothing.
class windowHandler : public platform::WindowHandler {
 public:
  // Held weakly because the backend holds this handler: a strong reference would keep the window
  // record alive for as long as the backend keeps the handler.
  explicit windowHandler(const std::shared_ptr<Window>& w) : w_(w) {}

  void Blurred() override {
    auto w = w_.lock();
    if (!w) return;
    {
      std::lock_guard lock(list().mu);
      // Cleared just when this window still has the focus, since another window may have reported
      // its focus before this one's blur arrives. The lock ends before the listeners run; one that
      // calls FocusedWindow() would otherwise deadlock.
      if (list().focused == w) list().focused.reset();
    }
    fire(w->onBlur);
  }
  void Closed() override {
    if (auto w = w_.lock()) w->closed();
  }
  void ClosedByPage() override {
    auto w = w_.lock();
    if (w && !w->host) w->close();  // a child web view's page closes nothing
  }
  void DownloadFinished(const std::string& url, const std::string& path, std::optional<base::Error> err) override {
    if (auto w = w_.lock()) downloadFinished(w, url, path, std::move(err));
  }
  platform::DownloadDestination DownloadStarted(const std::string& url, const std::string& name) override {
    auto w = w_.lock();
    return w ? downloadStarted(w, url, name) : platform::DownloadDestination{};
  }
  void EnteredFullScreen() override { geometry(&Window::onEnterFullScreen); }
  void Focused() override {
    auto w = w_.lock();
    if (!w) return;
    {
      std::lock_guard lock(list().mu);
      list().focused = w;
    }
    fire(w->onFocus);
  }
  void LeftFullScreen() override { geometry(&Window::onLeaveFullScreen); }
  void LoadFailed(const std::string& url, int code, const std::string& description) override {
    auto w = w_.lock();
    if (!w) return;
    LoadError e{url, code, description};
    fire1(w->onDidFailLoad, e);
  }
  void LoadFinished() override {
    auto w = w_.lock();
    if (!w) return;
    fire(w->onDidFinishLoad);
    // The finish event fires on each finished load, the ready event on the first one alone. The
    // flag is set before the listeners run, so a load that finishes meanwhile cannot report it
    // twice.
    if (!w->readyShow) {
      w->readyShow = true;
      fire(w->onReadyToShow);
    }
  }
  void Maximized() override { geometry(&Window::onMaximize); }
  void MenuItemClicked(std::int64_t id) override {
    auto w = w_.lock();
    if (w && w->native) menuItemClicked(id, w);
  }
  void Message(const std::string& text) override {
    if (auto w = w_.lock()) w->handleMessage(text);
  }
  void Minimized() override { geometry(&Window::onMinimize); }
  void Moved() override { geometry(&Window::onMove, true); }
  void NavigationCommitted(const std::string& url) override {
    auto w = w_.lock();
    if (!w) return;
    if (w->html) {
      if (w->html->shown) w->html.reset();  // the page has left the program's HTML
      else if (w->html->isAt(url)) w->html->shown = true;
    }
    // Trust is judged anew at each commit and settled before the navigation listeners run, so they
    // and later file drops see the state of the new page and not of the one just left.
    w->trusted = w->isTrusted(url);
    w->newDocument(w->trusted);  // messages wait for the new document
    w->resetPage();
    fire1(w->onDidNavigate, url);
  }
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<platform::Window> NewWindow(const platform::NewWindowRequest& req) override;
  bool PermissionRequested(const std::vector<std::string>& kinds, const std::string& origin) override {
    auto w = w_.lock();
    return w && w->permissionRequested(kinds, origin);
  }
  void RenderProcessGone(const std::string& reason) override {
    if (auto w = w_.lock()) fire1(w->onRenderGone, reason);
  }
  void Resized() override { geometry(&Window::onResize, true); }
  void Restored() override { geometry(&Window::onRestore); }
  void SchemeDownload(const std::string& url) override {
    if (auto w = w_.lock()) startSchemeDownload(w, url);
  }
  void SchemeRequest(std::shared_ptr<platform::SchemeRequest> req) override {
    if (auto w = w_.lock()) {
      Protocol.serve(w, std::move(req));
      return;
    }
    // The window is gone: end the request rather than leave it open.
    if (req && req->Responder) req->Responder->Fail(platform::ErrUnsupported);
  }
  bool ShouldClose() override {
    auto w = w_.lock();
    // With the record gone there is nobody to ask, so the backend may go on.
    if (!w) return true;
    CloseEvent ev;
    ev.Window = w;
    fire1(w->onClose, ev);
    if (ev.DefaultPrevented()) return false;
    // Comes after the listeners had their chance to object and before the backend closes the
    // window, the same place it has in destroy().
    w->closeState();
    return true;
  }
  bool SurfaceEvent(const platform::SurfaceEvent& ev) override {
    auto w = w_.lock();
    return w && w->surfaceEvent(ev);
  }
  void TitleBarChanged() override {
    auto w = w_.lock();
    if (!w) return;
    w->sendTitleBar();
    // The copy keeps the connection alive during the call, even if the content's callback closes
    // the window and the window drops its own reference.
    if (auto conn = w->conn; conn && conn->TitleBarChanged) conn->TitleBarChanged();
  }
  void TitleChanged(const std::string& title) override {
    auto w = w_.lock();
    // An empty title is ignored, so a page without one leaves the window's title as it was.
    if (!w || title.empty()) return;
    TitleEvent ev;
    ev.Title = title;
    fire1(w->onPageTitleUpdated, ev);
    // The native side is checked after the listeners, since one of them may have destroyed the
    // window.
    if (ev.DefaultPrevented() || !w->native) return;
    w->title = title;
    w->native->SetTitle(title);
  }
  void Unmaximized() override { geometry(&Window::onUnmaximize); }
  bool WillNavigate(const platform::Navigation& nav) override;

 private:
  // A geometry change: noted for the saved state; moves and resizes also carry the
  // window's flyouts along.
  void geometry(listeners<void()> Window::*list, bool placeFlyouts = false) {
    // Saved state and flyouts are brought up to date before the listeners run, so they see flyouts
    // already moved. The parameter named list hides the list() function inside this method.
    auto w = w_.lock();
    if (!w) return;
    w->stateChanged();
    if (placeFlyouts) w->placeFlyouts();
    fire((*w).*list);
  }
  std::weak_ptr<Window> w_;
};

// Returns true to let a navigation go on. Subframes and navigations the backend marks as unasked
// pass without the listeners being consulted; a reload of the program's own HTML is turned into a
// fresh load.
bool windowHandler::WillNavigate(const platform::Navigation& nav) {
  auto w = w_.lock();
  if (!w) return true;
  if (!nav.IsMainFrame) return true;
  if (nav.Reload && w->html && w->html->shown) {
    // A reload would load the base URL: show the program's HTML again instead.
    auto doc = w->html;
    std::weak_ptr<Window> weak = w;
    // Queued, so that this callback can first return its refusal of the reload. By the time it
    // runs the window may be closed or show another document, and comparing the document pointer
    // catches the second case.
    mainQueue().post([weak, doc] {
      auto w = weak.lock();
      if (!w || w->html != doc || !w->native) return;
      // A new record with shown unset is needed: the coming commit at the base URL then marks it
      // shown. With the old record, still marked, that commit would count as leaving the page and
      // drop the HTML.
      w->html = std::make_shared<htmlDocument>(htmlDocument{doc->html, doc->baseURL, false});
      w->native->LoadHTML(doc->html, doc->baseURL);
    });
    return false;
  }
  if (nav.Unasked) return true;
  NavigateEvent ev;
  ev.URL = nav.URL;
  ev.UserInitiated = nav.UserInitiated;
  fire1(w->onWillNavigate, ev);
  return !ev.DefaultPrevented();
}

// Decides what becomes of a window the page asks for. Null tells the backend that there is none to
// use; otherwise the new window takes over the web view the backend offers in the request.
std::shared_ptr<platform::Window> windowHandler::NewWindow(const platform::NewWindowRequest& req) {
  auto w = w_.lock();
  if (!w) return nullptr;
  WindowOpenHandler handler;
  {
    // The handler is copied under the lock and run after it is released, so it may itself call
    // into the window.
    std::lock_guard lock(w->mu);
    handler = w->openHandler;
  }
  if (!handler) {
    // Without a handler, http and https links go to the system's opener and other schemes are
    // dropped.
    auto u = transfer::ParseURL(req.URL);
    if (u && (u->scheme == "http" || u->scheme == "https")) {
      // On a worker, so that the callback returns at once.
      std::thread([url = req.URL] { (void)Shell.OpenExternal(url); }).detach();
    }
    return nullptr;
  }
  auto chosen = handler(WindowOpenRequest{req.URL, req.FrameName, req.Width, req.Height});
  if (!chosen) return nullptr;
  WindowOptions o = *chosen;
  // The page's requested size steps in when the handler left the width at 0, and both sides are
  // taken together: a handler's 0 by 500 with a request for 640 by 480 gives 640 by 480.
  if (o.Width == 0 && req.Width > 0) {
    o.Width = req.Width;
    o.Height = req.Height;
  }
  o.URL.clear();  // the adopted web view loads the requested page itself
  std::optional<background> bg;
  // A colour that does not parse is logged and left out here, since a page can trigger this at run
  // time; in NewWindow() the same mistake is fatal.
  if (auto parsed = backgroundOption(o.BackgroundColor)) bg = *parsed;
  else base::Logf("ruvi: window open handler: {}", parsed.error().Message());
  auto made = newWindow(o, bg, req.Native, nullptr);
  return made->native;
}

}  // namespace

// ---- The window list ----

std::vector<std::shared_ptr<Window>> Windows() {
  // Returns a copy, so callers can walk it without the lock while windows open and close.
  std::lock_guard lock(list().mu);
  return list().open;
}

std::shared_ptr<Window> FocusedWindow() {
  std::lock_guard lock(list().mu);
  return list().focused;
}

std::vector<std::shared_ptr<Window>> pageWindows() {
  std::lock_guard lock(list().mu);
  auto out = list().open;
  // Walks the shared list and not the copy, because inserting into the copy would invalidate the
  // iterators of a loop over it. The children are read under this same lock.
  for (const auto& w : list().open) out.insert(out.end(), w->webViews.begin(), w->webViews.end());
  return out;
}

// The mutex is not recursive: whoever holds it must not call Windows(), FocusedWindow(),
// pageWindows() or nextWindowID().
std::mutex& windowsMu() { return list().mu; }

int nextWindowID() {
  std::lock_guard lock(list().mu);
  return ++list().lastID;
}

std::shared_ptr<platform::WindowHandler> newWindowHandler(const std::shared_ptr<Window>& w) {
  return std::make_shared<windowHandler>(w);
}

std::shared_ptr<platform::Window> nativeWindow(const std::shared_ptr<Window>& w) { return w ? w->native : nullptr; }

void installWindowMenus() {
  for (const auto& w : Windows())
    if (w->menu && w->native) w->native->SetMenu(menuSnapshot(w->menu));
}

std::vector<std::shared_ptr<Menu>> windowMenus() {
  return onMainValue([] {
    std::vector<std::shared_ptr<Menu>> out;
    for (const auto& w : Windows())
      if (w->menu) out.push_back(w->menu);
    return out;
  });
}

// True means the window is closed or was already gone; false means a listener prevented it.
bool closeWindow(const std::shared_ptr<Window>& w) { return !w || w->close(); }

bool windowShowsNativeContent(const std::shared_ptr<Window>& w) { return w && w->conn; }

// Two things can be absent: no value means the window shows no native content, while a value may
// still hold an empty function when the content set no hook.
std::optional<std::function<void()>> contentDevToolsHook(const std::shared_ptr<Window>& w) {
  if (!w || !w->conn) return std::nullopt;
  return w->conn->ToggleDevTools;
}

void windowSurfaceEvent(const std::shared_ptr<Window>& w, platform::SurfaceEvent& ev) {
  if (!w || !w->native) return;
  (void)w->surfaceEvent(ev);
}

void updateBackgrounds() {
  for (const auto& w : pageWindows()) {
    // Skips windows whose light and dark colours agree, as a theme change alters nothing there,
    // and those without a colour, which includes windows created transparent.
    if (!w->native || !w->background || w->background->light == w->background->dark) continue;
    if (auto c = w->backgroundColor()) w->native->SetBackgroundColor(*c);
  }
}

void contentThemeChanged() {
  for (const auto& w : Windows())
    if (auto conn = w->conn; conn && conn->ThemeChanged) conn->ThemeChanged();
}

void contentLocaleChanged() {
  for (const auto& w : Windows())
    if (auto conn = w->conn; conn && conn->LocaleChanged) conn->LocaleChanged();
}


// ---- Creation ----

std::string LoadError::Error() const { return fmt::format("ruvi: failed to load {}: {} ({})", URL, Description, Code); }

// HTML loaded without a base URL is expected at about:blank. Both sides are cut the same way, so a
// fragment or one trailing slash makes no difference.
bool htmlDocument::isAt(const std::string& url) const {
  return cutForCompare(url) == cutForCompare(baseURL.empty() ? "about:blank" : baseURL);
}

// Has three outcomes: an empty string succeeds with no colour, a valid one succeeds with a value,
// and an invalid one is an error. Callers must tell the first from the last.
base::Result<std::optional<background>> backgroundOption(const std::string& color) {
  if (color.empty()) return std::optional<background>{};
  auto bg = parseBackground(color);
  if (!bg) return base::Fail(bg.error());
  return std::optional<background>{*bg};
}

std::shared_ptr<Window> NewWindow(WindowOptions options) {
  auto bg = backgroundOption(options.BackgroundColor);
  // A bad colour ends the program here, before anything is created.
  if (!bg) base::Fatal(bg.error().Message());
  return createWindow("NewWindow", *bg, nullptr, options);
}

std::shared_ptr<Window> createWindow(std::string_view caller, std::optional<background> bg, const flyoutOptions* fo,
                                     const WindowOptions& options) {
  waitReady(caller, "windows");
  std::shared_ptr<Window> w;
  // The lambda writes to a local by reference, so this relies on onMain() returning after the work
  // has run or been refused. In the second case the pointer stays null.
  onMain([&] { w = newWindow(options, bg, 0, fo); });
  if (!w) {
    // The main loop no longer runs work: a window that is gone from the start.
    w = std::make_shared<Window>();
    w->destroyed.store(true);
  }
  return w;
}

namespace internal {
bool devToolsFor(DevTools setting, std::string_view marker, const char* ruviEnv) {
  if (setting == DevToolsEnabled) return true;
  // Automatic is the one setting that looks at the environment; whatever remains after the two
  // checks is off.
  if (setting != DevToolsAuto) return false;
  return isDevFor(marker, ruviEnv);
}
}  // namespace internal

// Translates the public options into the backend's, turning zero and empty values into defaults.
// It is more than a translation: it also stores the preload script and the page scripts on the
// window.
platform::WindowOptions Window::platformOptions(const WindowOptions& o) {
  platform::WindowOptions po;
  po.Title = o.Title.empty() ? App.Name() : o.Title;
  po.X = o.X;
  po.Y = o.Y;
  // Each side has its own default, so a width of 1000 with no height gives 1000 by 600.
  po.Width = o.Width == 0 ? 800 : o.Width;
  po.Height = o.Height == 0 ? 600 : o.Height;
  // A position of 0, 0 counts as not set, so it centres the window; 0, 1 is taken as given.
  po.Center = o.X == 0 && o.Y == 0;
  po.UseContentSize = o.UseContentSize;
  po.MinSize = {o.MinWidth, o.MinHeight};
  po.MaxSize = {o.MaxWidth, o.MaxHeight};
  po.Resizable = !o.DisableResize;
  po.Movable = !o.DisableMove;
  po.Minimizable = !o.DisableMinimize;
  po.Maximizable = !o.DisableMaximize;
  po.Closable = !o.DisableClose;
  po.Focusable = true;
  po.Fullscreenable = !o.DisableFullScreen;
  po.AlwaysOnTop = o.AlwaysOnTop;
  po.FullScreen = o.FullScreen;
  po.Maximized = o.Maximized;
  po.SkipTaskbar = o.SkipTaskbar;
  po.AutoHideMenu = o.AutoHideMenuBar;
  po.HasShadow = !o.DisableShadow;
  po.Frameless = o.Frameless;
  po.Transparent = o.Transparent;
  po.TitleBarStyle = o.TitleBarStyle;
  po.TitleBarHeight = std::max(o.TitleBarHeight, 0);
  if (o.TrafficLightPosition) po.TrafficLightPosition = platform::Point{o.TrafficLightPosition->X, o.TrafficLightPosition->Y};
  po.Vibrancy = o.Vibrancy;
  // NaN counts as unset too.
  po.Opacity = o.Opacity > 0 && o.Opacity <= 1 ? o.Opacity : 1;
  // A parent that has already closed has no native window, so the new one is created without a
  // parent on the backend's side.
  if (o.Parent) po.Parent = o.Parent->native;
  po.Modal = o.Modal;
  po.Panel = o.Panel;
  // Must stay below the general assignments, because a panel overrides whatever the caller chose
  // for these settings.
  if (o.Panel) {
    po.Minimizable = po.Maximizable = po.Fullscreenable = false;
    po.AlwaysOnTop = po.SkipTaskbar = true;
  }
  po.Schemes = Protocol.schemes();
  po.DevTools = internal::devToolsFor(o.Page.DevTools, packagedMarker, std::getenv("RUVI_ENV"));
  po.UserAgent = o.Page.UserAgent;
  // Zero, negative and NaN factors fail the comparison and become 1.
  po.Zoom = o.Page.ZoomFactor > 0 ? o.Page.ZoomFactor : 1;
  preload = o.Page.PreloadScript;
  userScripts = pageScripts();
  po.UserScripts = userScripts;
  return po;
}

std::optional<platform::Color> Window::backgroundColor() const {
  if (!background) return std::nullopt;
  // The theme is consulted just when the two colours differ.
  if (background->light != background->dark && backend().Theme().IsDark()) return background->dark;
  return background->light;
}

// Builds the window and must run on the main thread; createWindow() goes there and the handler's
// NewWindow() is called there. The steps build on each other: options, flyout, saved state, native
// window, content, list, then listeners, first load and showing.
std::shared_ptr<Window> newWindow(const WindowOptions& options, std::optional<background> bg, std::uintptr_t native,
                                  const flyoutOptions* fo) {
  auto w = std::make_shared<Window>();
  w->id = nextWindowID();
  w->secret = randomBase32(16);
  w->parent = options.Parent;
  w->trustedOrigins = options.Page.TrustedOrigins;
  w->stateKey = options.StateKey;
  w->background = bg;
  w->content = options.Content;
  w->panel = options.Panel && !fo;
  w->hiddenTitleBar = !options.Frameless && (options.TitleBarStyle == "hidden" || options.TitleBarStyle == "hiddenInset");
  w->resetPage();
  auto po = w->platformOptions(options);
  // Read before the stored colour is cleared for transparent windows below; the other way round
  // they would be created without their colour.
  po.BackgroundColor = w->backgroundColor();
  po.Surface = options.Content != nullptr;
  if (options.Transparent) w->background.reset();  // created with the colour, skipped by theme changes
  po.Native = native;
  if (fo) {
    w->flyout = fo->flyout;
    if (fo->tray) {
      if (!fo->tray->native) base::Fatal("ruvi: NewFlyout: the tray was destroyed");
      w->flyout->Tray = fo->tray->native;
    }
    w->flyoutSize = {po.Width, po.Height};
    po.Flyout = w->flyout;
    po.Focusable = w->flyout->Focusable;
    // Overrides the centring that platformOptions() derives from an unset position.
    po.Center = false;
  }
  w->devTools = po.DevTools;
  // Runs once the defaults are in place, so that saved values can replace them, and before the
  // backend reads them.
  if (!w->stateKey.empty()) restoreWindowState(w->stateKey, po);
  w->title = po.Title;
  // The handler knows the window before the native pointer is set. A callback that arrives while
  // the backend is still creating the window therefore finds no native side and must cope with
  // that.
  auto made = backend().NewWindow(po, std::make_shared<windowHandler>(w));
  if (!made) base::Fatalf("ruvi: cannot create window: {}", made.error().Message());
  w->native = *made;
  if (!w->stateKey.empty()) w->initState(po);
  // Content is attached before the window is listed, announced or shown, so listeners for new
  // windows already find it in place.
  if (w->content) w->attachContent();
  {
    std::lock_guard lock(list().mu);
    list().open.push_back(w);
  }
  fire1(App.onWindowCreated, w);
  // A window with native content has no page to load, so its URL is ignored.
  if (!options.URL.empty() && !w->content) (void)w->pg.LoadURL(options.URL);
  if (!options.Hidden) w->show(true);
  return w;
}

// ---- Closing ----

bool Window::close() {
  // An already closed window counts as success, without a second close event.
  if (!native) return true;
  CloseEvent ev;
  ev.Window = shared_from_this();
  fire1(onClose, ev);
  if (ev.DefaultPrevented()) return false;
  // A listener may have destroyed the window without preventing the close; destroy() then finds no
  // native side and returns.
  destroy();
  return true;
}

// Closes without asking the listeners, so it cannot be prevented. It leads into closed(), either
// from within the backend's Close() or by the direct call at the end.
void Window::destroy() {
  if (webViewAdapter(*this)) return destroyWebView();  // a child web view has no window of its own
  if (!native) return;
  auto self = shared_from_this();
  closeState();
  // The local reference keeps the native window alive through its own Close(): the backend may
  // report the close from inside that call, and closed() then drops the window's reference.
  auto n = native;
  n->Close();
  closed();  // nothing when the backend already reported the close
}

void Window::closed() {
  if (webViewAdapter(*this)) return destroyWebView();
  if (!native) return;
  auto self = shared_from_this();  // listeners may drop the last other reference
  cancelDataDrag();
  // The child views go first, while the native window and the content's connection still exist.
  destroyWebViews();
  if (conn) {
    // Moved out before the hook runs, so code called from Detach already finds the window without
    // content.
    auto c = std::move(conn);
    conn.reset();
    if (c->Detach) c->Detach();
  }
  // Dropping the native side is what turns a second call into nothing, so it happens before
  // children and listeners get a chance to call back in.
  native.reset();
  destroyed.store(true);
  std::vector<std::shared_ptr<Window>> children;
  {
    auto& l = list();
    std::lock_guard lock(l.mu);
    std::erase(l.open, self);
    if (l.focused == self) l.focused.reset();
    // The children are collected under the lock and destroyed after it, because each teardown
    // comes back to this method and takes the same lock.
    for (const auto& c : l.open)
      if (c->parent == self) children.push_back(c);
  }
  // Counts nesting. For a parent and one child as the last windows, the child closes at depth 1
  // and stays quiet; the parent is back at 0 with an empty list and makes the single report.
  ++childTeardowns;
  for (const auto& c : children) c->destroy();
  --childTeardowns;
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    // Copied under the lock and called outside it, so that whatever the cancel triggers may take
    // the lock itself.
    cancel = pageCancel;
  }
  if (cancel) cancel();
  fire(onClosed);
  // Looks at the list after the close listeners have run, so a window opened by one of them means
  // this was not the last.
  if (childTeardowns == 0 && Windows().empty()) App.lastWindowClosed();
}

// ---- Operations ----

std::shared_ptr<ruvi::Page> Window::Page() {
  if (content) return nullptr;  // native content has no page
  // The page is a member of the window; this pointer shares the window's ownership, so holding a
  // page keeps the whole record alive, even after the window has closed.
  return std::shared_ptr<ruvi::Page>(shared_from_this(), &pg);
}

// The check happens on the main thread, where the native side is also dropped, so it cannot vanish
// between check and use. Callers pass lambdas that capture their arguments by reference and rely
// on this not returning before they have run.
void Window::do_(const std::function<void(platform::Window&)>& f) {
  onMain([&] {
    if (native) f(*native);
  });
}

void Window::Close() {
  onMain([this] { (void)close(); });
}
void Window::Destroy() {
  onMain([this] { destroy(); });
}

void Window::show(bool activate) {
  if (!native) return;
  // The event marks a change from hidden to visible. Showing a visible window still passes the
  // call on, for example to activate it, but fires nothing.
  bool wasVisible = native->IsVisible();
  if (activate) native->Show();
  else native->ShowInactive();
  if (!wasVisible) fire(onShow);
}

void Window::Show() {
  onMain([this] { show(true); });
}
void Window::ShowInactive() {
  onMain([this] { show(false); });
}
void Window::Hide() {
  onMain([this] {
    // A window that is already hidden gets neither the call nor the event.
    if (!native || !native->IsVisible()) return;
    native->Hide();
    fire(onHide);
  });
}

// Each use defines a method that forwards to the backend's method of the same name through do_(),
// and so does nothing once the window has closed.
#define RUVI_COMMAND(Name) \
  void Window::Name() { do_([](platform::Window& n) { n.Name(); }); }
RUVI_COMMAND(Focus)
RUVI_COMMAND(Blur)
RUVI_COMMAND(Minimize)
RUVI_COMMAND(Maximize)
RUVI_COMMAND(Unmaximize)
RUVI_COMMAND(Restore)
RUVI_COMMAND(Center)
#undef RUVI_COMMAND

#define RUVI_SETTER(Name, Backend) \
  void Window::Name(bool on) { do_([on](platform::Window& n) { n.Backend(on); }); }
RUVI_SETTER(SetFullScreen, SetFullScreen)
RUVI_SETTER(SetResizable, SetResizable)
RUVI_SETTER(SetMovable, SetMovable)
RUVI_SETTER(SetMinimizable, SetMinimizable)
RUVI_SETTER(SetMaximizable, SetMaximizable)
RUVI_SETTER(SetClosable, SetClosable)
RUVI_SETTER(SetAlwaysOnTop, SetAlwaysOnTop)
RUVI_SETTER(SetHasShadow, SetHasShadow)
RUVI_SETTER(SetIgnoreMouseEvents, SetIgnoreMouseEvents)
RUVI_SETTER(SetContentProtection, SetContentProtection)
RUVI_SETTER(FlashFrame, FlashFrame)
RUVI_SETTER(SetSkipTaskbar, SetSkipTaskbar)
RUVI_SETTER(SetVisibleOnAllWorkspaces, SetVisibleOnAllWorkspaces)
RUVI_SETTER(SetAutoHideMenuBar, SetAutoHideMenu)
#undef RUVI_SETTER

#define RUVI_QUERY(Name)                                                       \
  bool Window::Name() {                                                        \
    return get<bool>([](platform::Window& n) { return n.Name(); });            \
  }
RUVI_QUERY(IsVisible)
RUVI_QUERY(IsFocused)
RUVI_QUERY(IsMinimized)
RUVI_QUERY(IsMaximized)
RUVI_QUERY(IsFullScreen)
RUVI_QUERY(IsResizable)
RUVI_QUERY(IsMovable)
RUVI_QUERY(IsMinimizable)
RUVI_QUERY(IsMaximizable)
RUVI_QUERY(IsClosable)
RUVI_QUERY(IsAlwaysOnTop)
RUVI_QUERY(HasShadow)
#undef RUVI_QUERY

double Window::Opacity() {
  return get<double>([](platform::Window& n) { return n.Opacity(); });
}

void Window::ToggleMaximize() {
  // Reading and changing the state in one visit to the main thread keeps other work there from
  // coming between them.
  do_([](platform::Window& n) {
    if (n.IsMaximized()) n.Unmaximize();
    else n.Maximize();
  });
}

void Window::ToggleFullScreen() {
  do_([](platform::Window& n) { n.SetFullScreen(!n.IsFullScreen()); });
}

void Window::SetTitle(const std::string& t) {
  do_([&](platform::Window& n) {
    // The record keeps its own copy, which is what Title() returns, so the two stay in step here
    // and in the page title callback.
    title = t;
    n.SetTitle(t);
  });
}

std::string Window::Title() {
  return get<std::string>([this](platform::Window&) { return title; });
}

void Window::SetRepresentedFile(const std::string& path) {
  std::string p = path;
  // A relative path is resolved against the working directory at the time of the call. If that
  // fails, the path is passed on as given; an empty one is left empty.
  if (!p.empty()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (!ec) p = abs.string();
  }
  do_([&](platform::Window& n) {
    representedFile = p;
    n.SetRepresentedFile(p);
  });
}

std::string Window::RepresentedFile() {
  // Does not need the native window, so the last path can still be read after the window has
  // closed.
  return onMainValue([this] { return representedFile; });
}

void Window::SetDocumentEdited(bool edited) {
  do_([&](platform::Window& n) {
    // An unchanged value stops here, so the title is set again just when the mark really changes.
    if (edited == documentEdited) return;
    documentEdited = edited;
    n.SetDocumentEdited(edited);
    n.SetTitle(title);
  });
}

bool Window::IsDocumentEdited() {
  return onMainValue([this] { return documentEdited; });
}

void Window::SetBounds(Rectangle r) {
  do_([r](platform::Window& n) { n.SetBounds(toPlatform(r)); });
}
void Window::SetContentBounds(Rectangle r) {
  do_([r](platform::Window& n) { n.SetContentBounds(toPlatform(r)); });
}
Rectangle Window::Bounds() {
  return get<Rectangle>([](platform::Window& n) { return fromPlatform(n.Bounds()); });
}
Rectangle Window::ContentBounds() {
  return get<Rectangle>([](platform::Window& n) { return fromPlatform(n.ContentBounds()); });
}

void Window::SetSize(int width, int height) {
  do_([&](platform::Window& n) {
    // A flyout takes the size its own way and the call ends there. Other windows keep their
    // position and change just the size.
    if (setFlyoutSize(width, height)) return;
    auto b = n.Bounds();
    n.SetBounds({b.X, b.Y, width, height});
  });
}

void Window::SetContentSize(int width, int height) {
  do_([&](platform::Window& n) {
    if (setFlyoutSize(width, height)) return;
    auto b = n.ContentBounds();
    n.SetContentBounds({b.X, b.Y, width, height});
  });
}

std::pair<int, int> Window::Size() {
  // Both numbers come from one query, so they belong to the same moment.
  auto b = Bounds();
  return {b.Width, b.Height};
}
std::pair<int, int> Window::ContentSize() {
  auto b = ContentBounds();
  return {b.Width, b.Height};
}

void Window::SetPosition(int x, int y) {
  do_([&](platform::Window& n) {
    auto b = n.Bounds();
    n.SetBounds({x, y, b.Width, b.Height});
  });
}

std::pair<int, int> Window::Position() {
  auto b = Bounds();
  return {b.X, b.Y};
}

void Window::SetMinimumSize(int width, int height) {
  do_([&](platform::Window& n) { n.SetMinimumSize({width, height}); });
}
void Window::SetMaximumSize(int width, int height) {
  do_([&](platform::Window& n) { n.SetMaximumSize({width, height}); });
}

base::Status Window::SetBackgroundColor(const std::string& color) {
  // Parsed before the window is touched, so a bad colour changes nothing. On a closed window a
  // valid colour still returns success. Since the pair is stored, a window created transparent
  // takes part in theme changes from then on.
  auto bg = parseBackground(color);
  if (!bg) return base::Fail(bg.error());
  do_([&](platform::Window& n) {
    background = *bg;
    if (auto c = backgroundColor()) n.SetBackgroundColor(*c);
  });
  return {};
}

void Window::SetOpacity(double opacity) {
  // NaN is caught first because clamping would let it through. It becomes 1, while 1.7 is cut to 1
  // and -0.5 to 0.
  double o = std::isnan(opacity) ? 1 : std::clamp(opacity, 0.0, 1.0);
  do_([o](platform::Window& n) { n.SetOpacity(o); });
}

void Window::SetVibrancy(const ruvi::Vibrancy& material) {
  do_([&](platform::Window& n) { n.SetVibrancy(material); });
  Invalidate();
}

void Window::SetProgressBar(const ProgressState& state, double progress) {
  ProgressState s = state;
  // Progress without a state implies the normal one: "" with 0.4 becomes "normal" at 0.4, while ""
  // with 0 keeps the empty state. NaN is not above 0, so it does not trigger this and is then sent
  // as 0.
  if (s.empty() && progress > 0) s = "normal";
  double p = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
  do_([&](platform::Window& n) { n.SetProgressBar(s, p); });
}

base::Status Window::SetIcon(const platform::Bytes& image) {
  return get<base::Status>([&](platform::Window& n) { return n.SetIcon(image); });
}

void Window::SetMenu(std::shared_ptr<ruvi::Menu> m) {
  onMain([&] {
    // Remembered on the window so that installWindowMenus() can hand the backend a fresh snapshot
    // later.
    menu = m;
    if (native) native->SetMenu(menuSnapshot(m));
  });
}

std::uintptr_t Window::NativeHandle() {
  return get<std::uintptr_t>([](platform::Window& n) { return n.Handle(); });
}

// ---- Events dispatched by the window layer itself ----

void Window::filesDropped(const std::vector<std::string>& paths, int x, int y) {
  if (paths.empty()) return;
  // A drop on a child view is announced to the host's listeners, while the page event further down
  // goes to the child's own page. Both carry the point in the host's coordinates.
  auto target = host ? host : shared_from_this();
  auto at = hostDropPoint(*this, x, y);
  FileDropEvent ev{paths, at.X, at.Y};
  fire1(target->onFileDrop, ev);
  if (!trusted) return;  // an untrusted page never learns the paths
  // Paths that are not UTF-8 cannot be encoded: the page gets no event then.
  if (auto m = encodeEvent("ruvi:file-drop", nlohmann::json{{"paths", paths}, {"x", at.X}, {"y", at.Y}}))
    enqueue(true, std::move(*m));
}

// ---- The page ----

Remover Page::OnWillDownload(std::function<void(DownloadEvent&)> fn) { return w_->onWillDownload.add(std::move(fn)); }
// The listener lists belong to the window and not to the document, so a registration outlasts
// navigation until its remover is called.
Remover Page::OnDownloadDone(std::function<void(Download&)> fn) { return w_->onDownloadDone.add(std::move(fn)); }
Remover Page::OnPageTitleUpdated(std::function<void(TitleEvent&)> fn) {
  return w_->onPageTitleUpdated.add(std::move(fn));
}
Remover Page::OnWillNavigate(std::function<void(NavigateEvent&)> fn) { return w_->onWillNavigate.add(std::move(fn)); }
Remover Page::OnDidNavigate(std::function<void(const std::string&)> fn) {
  return w_->onDidNavigate.add(std::move(fn));
}
Remover Page::OnDOMReady(std::function<void()> fn) { return w_->onDOMReady.add(std::move(fn)); }
Remover Page::OnDidFinishLoad(std::function<void()> fn) { return w_->onDidFinishLoad.add(std::move(fn)); }
Remover Page::OnDidFailLoad(std::function<void(LoadError&)> fn) { return w_->onDidFailLoad.add(std::move(fn)); }
Remover Page::OnRenderProcessGone(std::function<void(const std::string&)> fn) {
  return w_->onRenderGone.add(std::move(fn));
}

namespace {

// Cookie requests still waiting for the backend's answer, by id. One lock covers the stop flag and
// the map, so that a request is either found by the final sweep or refused on arrival.
struct cookieRequests {
  std::mutex mu;
  std::uint64_t next = 0;
  bool stopped = false;
  std::map<std::uint64_t, CookieAnswer> pending;
};

cookieRequests& cookies() {
  // Allocated once and not freed, so late answers can still use it while static objects are being
  // destroyed.
  static cookieRequests* c = new cookieRequests;
  return *c;
}

}  // namespace

std::uint64_t addCookieRequest(CookieAnswer answer) {
  auto& c = cookies();
  {
    std::lock_guard lock(c.mu);
    if (!c.stopped) {
      // Ids start at 1, which leaves 0 to mean that the request was not registered.
      auto id = ++c.next;
      c.pending.emplace(id, std::move(answer));
      return id;
    }
  }
  // Reached after the stop, with the answer not yet moved from. It is called outside the lock, so
  // it may safely start another request, which is refused in the same way.
  answer({}, base::Error(errLoopStopped));
  return 0;
}

// Finding and removing happen under one lock, so a single caller gets the answer. A repeated or
// unknown id, or one already swept up by the stop, gives nothing.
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
    // Set under the same lock as the swap: a request added just before is swept up here, and one
    // added just after sees the flag.
    c.stopped = true;
    pending.swap(c.pending);  // each request is answered once
  }
  // The answers run without the lock, from a map no other thread can reach.
  for (auto& [id, answer] : pending) answer({}, base::Error(errLoopStopped));
}

}  // namespace ruvi
