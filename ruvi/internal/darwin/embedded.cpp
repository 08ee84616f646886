// Web views embedded in a drawing surface. Each is an ordinary window record (its own
// delegate, web view and controller) whose RuviWebView sits in a layer-backed clipping
// RuviClipView; the clip views are siblings of the surface view in the window's content,
// all below it, so a page shows only where the surface leaves its pixels transparent.
// The content places them once per frame (PlaceWebViews); the surface's hit test lets
// presses through where a placement shows and no native rectangle covers it (webViewAt).
// Presses inside a page are reported to the content, Tab hands focus in and out, and
// hover stops where native content covers the page. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;

constexpr char kWebView[] = "RuviWebView";
constexpr std::int64_t kBelow = -1;
constexpr std::uint64_t kFlexibleBottomMargin = 8;
constexpr std::uint64_t kMouseExited = 9;

// The record of a registered web view, open or not (closed ones have left the table).
std::shared_ptr<window> webViewRecordOf(ID web) {
  Backend* b = current();
  if (!b) return nullptr;
  const auto it = b->byWebView.find(web);
  return it == b->byWebView.end() ? nullptr : it->second;
}

// The record of an embedded web view (one with a host), or none.
std::shared_ptr<window> embeddedOf(ID web) {
  auto w = webViewRecordOf(web);
  return w && w->host ? w : nullptr;
}

// The host's own shared record: the tables hold it while it is open.
std::shared_ptr<window> sharedRecord(const window& w) {
  if (!w.b) return nullptr;
  const auto it = w.b->byDelegate.find(w.delegate);
  return it == w.b->byDelegate.end() ? nullptr : it->second;
}

bool holds(const platform::RectF& r, double x, double y) { return r.Contains(x, y); }

// --- the RuviWebView overrides ----------------------------------------------------------

void press(ID self, SELh cmd, ID event, std::int64_t button) {
  if (auto w = embeddedOf(self)) w->pressed(event, button);
  sendSuper(self, kWebView, cmd, event);
}

// Hover of an embedded page stops where native content covers it: the page hears that
// the pointer left, once, and no moves until the pointer is over it again.
void tracking(ID self, SELh cmd, ID event) {
  auto w = embeddedOf(self);
  if (w && w->covered(event)) {
    if (w->pointerIn) {
      w->pointerIn = false;
      w->leave(event);
    }
    return;
  }
  if (w) w->pointerIn = true;
  sendSuper(self, kWebView, cmd, event);
}

void exited(ID self, SELh cmd, ID event) {
  if (auto w = webViewRecordOf(self)) w->pointerIn = false;
  sendSuper(self, kWebView, cmd, event);
}

// Between placements the content sizes embedded pages itself: AppKit's live-resize
// handling of the page would fight it.
void liveResize(ID self, SELh cmd) {
  if (embeddedOf(self)) return;
  sendSuper(self, kWebView, cmd);
}

ID accessibilityParent(ID self, SELh cmd) {
  if (auto w = webViewRecordOf(self); w && w->accessParent) return w->accessParent;
  return sendSuper(self, kWebView, cmd);
}

BOOL clipFlipped(ID, SELh) { return 1; }

// The page is exposed to assistive technology through the surface's own elements.
ID clipAccessibilityChildren(ID, SELh) { return send(class_("NSArray"), "array"); }

}  // namespace

std::vector<objc::MethodDef> webViewMethods() {
  return {
      {sel("rightMouseDown:"), +[](ID self, SELh cmd, ID ev) { press(self, cmd, ev, 1); }},
      {sel("otherMouseDown:"), +[](ID self, SELh cmd, ID ev) { press(self, cmd, ev, 2); }},
      {sel("mouseMoved:"), tracking},
      {sel("mouseEntered:"), tracking},
      {sel("mouseExited:"), exited},
      {sel("cursorUpdate:"), tracking},
      {sel("viewWillStartLiveResize"), liveResize},
      {sel("viewDidEndLiveResize"), liveResize},
      {sel("accessibilityParent"), accessibilityParent},
  };
}

void registerClipViewClass() {
  classDef("RuviClipView", "NSView", {},
           {{sel("isFlipped"), clipFlipped}, {sel("accessibilityChildren"), clipAccessibilityChildren}});
}

std::shared_ptr<window> webViewOf(ID view) {
  Backend* b = current();
  if (!b) return nullptr;
  for (ID v = view; v; v = send(v, "superview")) {
    if (const auto it = b->byWebView.find(v); it != b->byWebView.end()) return it->second;
  }
  return nullptr;
}

// --- creation and placement ------------------------------------------------------------

base::Result<std::shared_ptr<platform::WebView>> surface::NewWebView(const platform::WindowOptions& opts,
                                                                     std::shared_ptr<platform::WindowHandler> handler) {
  // A closed window would never tear the new web view down again: its native objects
  // and table entries would stay for the life of the process.
  auto host = closed() ? nullptr : sharedRecord(*w);
  if (!host) return std::unexpected(platform::ErrWindowDestroyed);
  auto r = std::make_shared<window>();
  r->b = host->b;
  r->h = std::move(handler);
  r->opts = opts;
  r->win = host->win;
  r->host = host;
  withPool([&] {
    r->delegate = alloc("RuviWindowDelegate");
    r->createWebView(0, 0);
    darwin::send(r->web, "setAutoresizingMask:", 0);
    r->clip = msgSendIDWithRect(darwin::send(class_("RuviClipView"), "alloc"), sel("initWithFrame:"), NSRect{});
    darwin::send(r->clip, "setWantsLayer:", boolArg(true));
    darwin::send(darwin::send(r->clip, "layer"), "setMasksToBounds:", boolArg(true));
    darwin::send(r->clip, "setAutoresizingMask:", kFlexibleBottomMargin);
    darwin::send(r->clip, "setHidden:", boolArg(true));
    if (opts.BackgroundColor && !opts.Transparent) r->clipBackground(*opts.BackgroundColor);
    darwin::send(r->clip, "addSubview:", r->web);
    darwin::send(host->view, "addSubview:positioned:relativeTo:", r->clip, kBelow, view);
  });
  r->b->byDelegate[r->delegate] = r;
  r->b->byWebView[r->web] = r;
  host->webViews.push_back(r);
  return r;
}

void surface::PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  if (closed()) return;
  placed = placements;
  withPool([&] {
    const double height = msgSendRect(w->view, sel("bounds")).Size.Height;
    std::vector<std::shared_ptr<window>> shown;
    for (const auto& p : placed) {
      auto v = std::dynamic_pointer_cast<window>(p.WebView);
      if (!v || v->closed || v->host.get() != w) continue;
      const platform::RectF& c = p.Clip;
      const platform::RectF& f = p.Frame;
      msgSendWithRect(v->clip, sel("setFrame:"), NSRect{{c.X, height - c.Y - c.H}, {c.W, c.H}});
      msgSendWithRect(v->web, sel("setFrame:"), NSRect{{f.X - c.X, f.Y - c.Y}, {f.W, f.H}});
      if (sendBool(v->clip, "isHidden")) darwin::send(v->clip, "setHidden:", boolArg(false));
      shown.push_back(std::move(v));
    }
    const auto placedNow = [&](const window* v) {
      return std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return s.get() == v; });
    };
    for (const auto& v : w->webViews) {
      if (placedNow(v.get()) || sendBool(v->clip, "isHidden")) continue;
      if (v->hasKeyboard()) darwin::send(w->win, "makeFirstResponder:", view);
      darwin::send(v->clip, "setHidden:", boolArg(true));
    }
    stackWebViews(shown);
  });
}

void surface::stackWebViews(const std::vector<std::shared_ptr<window>>& list) {
  if (list.size() < 2) return;
  std::size_t k = 0;
  for (const ID sub : arrayItems(darwin::send(w->view, "subviews")).value_or(std::vector<ID>{})) {
    if (k < list.size() && sub == list[k]->clip) ++k;
  }
  if (k == list.size()) return;  // already in order; other views may lie between
  const ID focus = darwin::send(w->win, "firstResponder");
  for (const auto& v : list) {
    retain(v->clip);
    darwin::send(v->clip, "removeFromSuperview");
    darwin::send(w->view, "addSubview:positioned:relativeTo:", v->clip, kBelow, view);
    release(v->clip);
  }
  if (focus && darwin::send(w->win, "firstResponder") != focus) darwin::send(w->win, "makeFirstResponder:", focus);
}

std::shared_ptr<window> surface::webViewAt(double x, double y) const {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (!holds(it->Clip, x, y)) continue;
    if (std::any_of(it->Covers.begin(), it->Covers.end(), [&](const auto& c) { return holds(c, x, y); })) continue;
    auto v = std::dynamic_pointer_cast<window>(it->WebView);
    if (v && !v->closed) return v;
  }
  return nullptr;
}

// --- focus, presses and hover ------------------------------------------------------------

void window::TabInto(bool backward) {
  if (closed || !host || !host->surf || host->closed) return;
  const ID surfaceView = host->surf->view;
  withPool([&] {
    if (backward) {
      send(web, "setNextKeyView:", surfaceView);
      send(win, "selectKeyViewPrecedingView:", surfaceView);
    } else {
      send(surfaceView, "setNextKeyView:", web);
      send(win, "selectKeyViewFollowingView:", surfaceView);
    }
  });
}

void window::tabOut(bool backward) {
  if (closed || !host || !host->surf || host->closed) return;
  send(win, "makeFirstResponder:", host->surf->view);
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::WebViewTabOut;
  ev.Key = platform::KeyTab;
  ev.Mods = backward ? platform::ModShift : 0;
  ev.WebView = sharedRecord(*this);
  host->surf->send(ev);
}

void window::pressed(ID event, std::int64_t button) {
  if (closed || !host || !host->surf || host->closed) return;
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::WebViewPressed;
  host->surf->location(event, ev.X, ev.Y);
  ev.Button = static_cast<int>(button);
  ev.Mods = eventMods(event);
  // The content needs to know which of its web views took the press (and the focus).
  ev.WebView = sharedRecord(*this);
  host->surf->send(ev);
}

bool window::covered(ID event) {
  if (!host || !host->surf) return false;
  double x = 0, y = 0;
  host->surf->location(event, x, y);
  return host->surf->webViewAt(x, y).get() != this;
}

bool window::hasKeyboard() {
  const ID fr = send(win, "firstResponder");
  return fr && web && sendBool(fr, "isKindOfClass:", class_("NSView")) && sendBool(fr, "isDescendantOf:", web);
}

void window::leave(ID event) {
  using enterExit = ID (*)(ID, objc::SEL, std::uint64_t, NSPoint, std::uint64_t, double, std::int64_t, ID,
                           std::int64_t, std::int64_t, void*);
  static const auto make = reinterpret_cast<enterExit>(objcMsgSend);
  withPool([&] {
    const double when = msgSendFloat(event, sel("timestamp"));
    const ID exit =
        make(class_("NSEvent"),
             sel("enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:"
                 "trackingNumber:userData:"),
             kMouseExited, NSPoint{-100000, -100000}, 0, when, sendInt(win, "windowNumber"), ID{}, 0, 0, nullptr);
    // WebKit's own handling: this record's override would count the exit again.
    sendSuper(web, kWebView, "mouseExited:", exit);
  });
}

void window::clipBackground(platform::Color c) {
  withPool([&] { send(send(clip, "layer"), "setBackgroundColor:", send(nsColor(c), "CGColor")); });
}

void window::closeWebView() {
  if (closed) return;
  closed = true;
  // The tables and the host's list may hold the last references: keep the record alive
  // until this body has returned.
  const auto keep = sharedRecord(*this);
  withPool([&] {
    if (host && host->surf && hasKeyboard()) send(win, "makeFirstResponder:", host->surf->view);
    send(web, "removeObserver:forKeyPath:", delegate, nsString("title"));
    send(ucc, "removeScriptMessageHandlerForName:", nsString("ruvi"));
    send(ucc, "removeAllUserScripts");
    send(web, "stopLoading");
    send(web, "setNavigationDelegate:", ID{});
    send(web, "setUIDelegate:", ID{});
    send(clip, "removeFromSuperview");
    if (b) {
      b->byDelegate.erase(delegate);
      b->byWebView.erase(web);
    }
    release(lastMouseDown);
    release(ucc);
    release(web);
    release(clip);
    // WebKit may be calling the delegate right now.
    autorelease(delegate);
  });
  // Later operations message nil instead of the objects just let go.
  lastMouseDown = ucc = web = clip = delegate = win = {};
  if (!host) return;
  std::erase_if(host->webViews, [&](const auto& v) { return v.get() == this; });
  if (host->surf) {
    std::erase_if(host->surf->placed, [&](const platform::WebViewPlacement& p) {
      return dynamic_cast<window*>(p.WebView.get()) == this;
    });
  }
}

}  // namespace ruvi::darwin
