// Child web views: creation inside a host's native content, placement frame by
// frame, teardown, and the handle the content and the program hold.
#include "ruvi/webview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/random.hpp"

namespace ruvi {

namespace {

// v moved by the integer part of offset, kept within int (NaN moves nothing).
int moveBy(int v, double offset) {
  constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
  // NaN is handled first because clamp would pass it on, and converting it to int is undefined.
  // Truncation goes towards zero: 10 moved by 2.7 gives 12, by -2.7 gives 8.
  double d = std::isnan(offset) ? 0 : std::clamp(std::trunc(offset), lo, hi);
  // The sum is clamped as well, since two values within int can add up to one outside it.
  return static_cast<int>(std::clamp(static_cast<double>(v) + d, lo, hi));
}

}  // namespace

// Null for a window that is not a child web view, and also for one already destroyed, whose native
// is reset. Callers use it as the test for a live web view.
webViewNative* webViewAdapter(const ruvi::Window& w) { return dynamic_cast<webViewNative*>(w.native.get()); }

// Turns a point in a web view into one in its host, using the frame last placed: (10, 20) in a
// view at (100.5, 40) becomes (110, 60). Other windows get the point back unchanged.
platform::Point hostDropPoint(const ruvi::Window& w, int x, int y) {
  auto* a = webViewAdapter(w);
  if (!a) return {x, y};
  return {moveBy(x, a->frame.X), moveBy(y, a->frame.Y)};
}

// ---- Creation ----

base::Result<std::shared_ptr<WebView>> Window::NewWebView(const WebViewOptions& opts) {
  auto bg = backgroundOption(opts.BackgroundColor);
  if (!bg) return base::Fail(bg.error());
  if (!content) return base::Fail(base::Error("ruvi: web views go in windows showing native UI (WindowOptions.Content)"));
  // Stays empty if the function below never runs, which tells a stopped loop from a failed
  // creation.
  std::optional<base::Result<std::shared_ptr<WebView>>> made;
  onMain([&] {
    if (!native || !conn) made = base::Fail(platform::ErrWindowDestroyed);
    else made = newWebView(opts, *bg);
  });
  if (!made) return base::Fail(platform::ErrWindowDestroyed);  // the main loop has stopped
  return std::move(*made);
}

// The child is a Window of its own that holds its host, while the host's list holds the child;
// destroyWebView breaks this cycle. A failed creation returns before the child enters the list, so
// there is nothing to take out again.
base::Result<std::shared_ptr<WebView>> Window::newWebView(const WebViewOptions& opts, std::optional<ruvi::background> bg) {
  auto child = std::make_shared<Window>();
  child->id = nextWindowID();
  child->secret = randomBase32(16);
  child->host = shared_from_this();
  child->trustedOrigins = opts.Page.TrustedOrigins;
  child->background = bg;
  child->resetPage();
  WindowOptions wo;
  wo.Transparent = opts.Transparent;
  wo.Page = opts.Page;
  auto po = child->platformOptions(wo);
  po.BackgroundColor = child->backgroundColor();
  if (opts.Transparent) child->background.reset();  // created with the colour, skipped by theme changes
  child->devTools = po.DevTools;
  auto web = conn->Surface->NewWebView(po, newWindowHandler(child));
  if (!web) return base::Fail(base::Wrapf(web.error(), "ruvi: cannot create a web view: {}", web.error().Message()));
  if (!*web) return base::Fail(base::Error("ruvi: cannot create a web view: the backend made none"));
  child->native = std::make_shared<webViewNative>(native, *web);
  auto handle = std::make_shared<WebView>(child);
  child->webView = handle;
  {
    // Listed only once native is set, as placement and teardown work through that adapter.
    std::lock_guard lock(windowsMu());
    webViews.push_back(child);
  }
  if (!opts.URL.empty()) {
    // A failed load is only logged: the view exists and its handle is still returned.
    if (auto st = child->pg.LoadURL(opts.URL); !st) base::Logf("ruvi: web view: {}", st.error().Message());
  }
  return handle;
}

// ---- Placement and teardown ----

void Window::placeWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  {
    std::lock_guard lock(windowsMu());
    for (const auto& child : webViews) {
      auto* a = webViewAdapter(*child);
      if (!a) continue;
      // A view absent from this frame's placements ends up not shown, but keeps its last frame.
      a->shown = false;
      for (const auto& p : placements) {
        if (p.WebView != a->web) continue;
        a->frame = p.Frame;  // listed twice: the last entry wins
        a->shown = true;
      }
    }
  }
  // Called after the lock is released, with the list as it came.
  if (auto c = conn; c && c->Surface) c->Surface->PlaceWebViews(placements);
}

void Window::destroyWebView() {
  // The local pointer keeps the adapter alive after native is reset. A second call finds no
  // adapter and returns.
  auto a = std::dynamic_pointer_cast<webViewNative>(native);
  if (!a) return;
  // Gone before the web view closes, so a backend that reports the close at once
  // finds nothing left to tear down.
  native.reset();
  destroyed.store(true);
  a->web->Close();
  {
    std::lock_guard lock(windowsMu());
    std::vector<std::shared_ptr<Window>> rest;
    for (const auto& v : host->webViews)
      if (v.get() != this) rest.push_back(v);
    // Drops the host's reference to this window, so the caller must hold another one until the
    // function returns.
    host->webViews = std::move(rest);
  }
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu);
    // Copied under the lock but called outside it, so the cancel function may take mu itself.
    cancel = pageCancel;
  }
  if (cancel) cancel();
}

void Window::destroyWebViews() {
  // A copy, because destroyWebView takes the same lock and replaces the list; it also keeps each
  // child alive during its own teardown.
  std::vector<std::shared_ptr<Window>> views;
  {
    std::lock_guard lock(windowsMu());
    views = webViews;
  }
  for (const auto& v : views) v->destroyWebView();
}

// ---- The handle ----

std::shared_ptr<ruvi::Page> WebView::Page() const { return w->Page(); }

// The window that shows the view, not the child Window behind this handle.
std::shared_ptr<ruvi::Window> WebView::Window() const { return w->host; }

void WebView::Focus() {
  onMain([this] {
    if (auto* a = webViewAdapter(*w)) a->web->Focus();
  });
}

base::Status WebView::SetBackgroundColor(const std::string& color) { return w->SetBackgroundColor(color); }

void WebView::Destroy() {
  onMain([this] { w->destroyWebView(); });
}

bool WebView::IsDestroyed() const { return w->IsDestroyed(); }

base::Result<std::vector<std::uint8_t>> WebView::CapturePage() { return w->CapturePage(); }

// Gives the native view only to content of the window it was created in; elsewhere, or once
// destroyed, the result is null.
std::shared_ptr<platform::WebView> WebView::SurfaceWebView(surface::Conn* conn) {
  auto* a = webViewAdapter(*w);
  if (!a || !conn) return nullptr;
  // The pointer form of any_cast yields null instead of throwing when the connection holds
  // something else; the log then names window 0.
  const auto* owner = std::any_cast<std::shared_ptr<ruvi::Window>>(&conn->Window);
  if (owner && *owner == w->host) return a->web;
  // Content may ask again on each frame, so the misplacement is logged once per view.
  if (!a->misplaced) {
    a->misplaced = true;
    base::Logf("ruvi: the content of window {} shows a web view of window {}", owner && *owner ? (*owner)->id : 0,
               w->host->id);
  }
  return nullptr;
}

}  // namespace ruvi
