// Native windows: creation from the window options, tear-down, and the geometry, style,
// state and title-bar operations of the record. Main thread only, like AppKit.
#include "ruvi/internal/darwin/window.hpp"

#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/geometry.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;

// Style-mask bits.
constexpr std::uint64_t kTitled = 1 << 0, kClosable = 1 << 1, kMiniaturizable = 1 << 2, kResizable = 1 << 3,
                        kNonactivatingPanel = 1 << 7, kFullScreen = 1 << 14, kFullSizeContent = 1 << 15;
// Collection-behaviour bits.
constexpr std::uint64_t kJoinAllSpaces = 1 << 0, kFullScreenPrimary = 1 << 7, kFullScreenAuxiliary = 1 << 8,
                        kFullScreenNone = 1 << 9;
// Replaces the full-screen choice for panels in create(), so Fullscreenable has no effect on them.
constexpr std::uint64_t kPanelCollection = 329;
constexpr std::int64_t kFloatingLevel = 3;
// No maximum in a size dimension: the largest 32-bit float.
constexpr double kNoMaximum = 3.4028234663852886e38;

// Frameless counts as hidden here because both need content under the title bar. TitleBar() cannot
// use this helper: it must answer empty for a frameless window.
bool hiddenTitleBar(const platform::WindowOptions& o) {
  return o.Frameless || o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset";
}

// The index is AppKit's: 0 close, 1 miniaturize, 2 zoom. The result may be nil, which later
// messages tolerate.
ID button(ID win, int which) { return send(win, "standardWindowButton:", which); }

NSRect frameOf(ID obj) { return msgSendRect(obj, sel("frame")); }

// Halves away from zero, as the title-bar metrics round.
int roundAway(double v) { return static_cast<int>(std::round(v)); }

}  // namespace

// Gives null both for a null argument and for a window of another backend, so callers must test
// the result.
std::shared_ptr<window> asWindow(const std::shared_ptr<platform::Window>& w) {
  return std::dynamic_pointer_cast<window>(w);
}

// Allocated once and never destroyed, so a print callback that arrives while the process exits
// still finds a live map.
std::map<std::uintptr_t, printJob>& printJobs() {
  static auto* jobs = new std::map<std::uintptr_t, printJob>;
  return *jobs;
}

std::uintptr_t addPrintJob(printJob job) {
  auto& jobs = printJobs();
  // Starts one past the job count and climbs over keys in use: with only job 2 left, the count
  // gives 2, which is taken, so the new job gets 3. Keys are never 0, and a finished job's key can
  // be handed out again.
  std::uintptr_t key = jobs.size() + 1;
  while (jobs.contains(key)) ++key;
  jobs.emplace(key, std::move(job));
  return key;
}

void printJobEnded(std::uintptr_t key, bool success) {
  auto& jobs = printJobs();
  auto it = jobs.find(key);
  if (it == jobs.end()) return;
  // The callback is moved out and the entry erased before the call, so the callback may start or
  // end other jobs without disturbing this lookup. A second end for the same key finds nothing and
  // returns.
  auto done = std::move(it->second.done);
  jobs.erase(it);
  if (done) done(success);
}

// Names are matched exactly, and several share a material: "mica" and "tabbed" give 21 like
// "under-window", "acrylic" gives 13 like "hud". An empty or unknown name gives nullopt, which
// applyVibrancy() takes as a request to remove the effect.
std::optional<std::int64_t> vibrancyMaterial(std::string_view name) {
  static const std::unordered_map<std::string_view, std::int64_t> table = {
      {"titlebar", 3},  {"selection", 4}, {"menu", 5},   {"popover", 6},      {"sidebar", 7},
      {"header", 10},   {"sheet", 11},    {"window", 12}, {"hud", 13},         {"fullscreen-ui", 15},
      {"tooltip", 17},  {"content", 18},  {"under-window", 21}, {"under-page", 22}, {"mica", 21},
      {"tabbed", 21},   {"acrylic", 13},
  };
  const auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// The fields are filled first because create() reads them. It also receives the shared pointer
// itself, which it needs to enter the record in the backend's tables.
base::Result<std::shared_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions& opts,
                                                                   std::shared_ptr<platform::WindowHandler> handler) {
  auto w = std::make_shared<window>();
  w->b = this;
  w->h = std::move(handler);
  w->opts = opts;
  w->trafficLights = opts.TrafficLightPosition;
  w->parent = asWindow(opts.Parent);
  withPool([&] { w->create(w); });
  return std::shared_ptr<platform::Window>(w);
}

void window::create(const std::shared_ptr<window>& self) {
  if (opts.Flyout) {
    createFlyout(self);
    return;
  }
  // The mask must be complete before the size conversion below, which depends on it. A closable,
  // resizable window without minimizing gets 1 | 2 | 8 = 11; a hidden title bar adds 32768.
  std::uint64_t mask = kTitled;
  if (opts.Closable) mask |= kClosable;
  if (opts.Minimizable) mask |= kMiniaturizable;
  if (opts.Resizable) mask |= kResizable;
  const bool hidden = hiddenTitleBar(opts);
  if (hidden) mask |= kFullSizeContent;
  if (opts.Panel) mask |= kNonactivatingPanel;
  NSSize content{static_cast<double>(opts.Width), static_cast<double>(opts.Height)};
  // Width and Height mean the outer frame unless UseContentSize is set, so the title bar's share
  // is taken off before the window is initialised with a content rectangle.
  if (!opts.UseContentSize) {
    content = msgSendRectWithRectUint(class_("NSWindow"), sel("contentRectForFrameRect:styleMask:"),
                                      NSRect{{0, 0}, content}, mask)
                  .Size;
  }
  const NSRect rect{{0, 0}, content};
  win = msgSendInitWindow(send(class_(opts.Panel ? "RuviPanel" : "RuviWindow"), "alloc"),
                          sel("initWithContentRect:styleMask:backing:defer:"), rect, mask, 2, false);
  // The record owns its reference and gives it up in cleanup(). With AppKit's default, closing
  // would release the window as well, one release too many.
  send(win, "setReleasedWhenClosed:", false);
  delegate = alloc("RuviWindowDelegate");
  // NSWindow does not retain its delegate. The record holds it, and cleanup() detaches it before
  // letting it go.
  send(win, "setDelegate:", delegate);
  send(win, "setTitle:", nsString(opts.Title));
  send(win, "setTabbingMode:", 2);
  if (hidden) {
    send(win, "setTitlebarAppearsTransparent:", true);
    send(win, "setTitleVisibility:", 1);
  }
  if (opts.Frameless) {
    // The window stays titled even when frameless; only its three buttons are hidden.
    for (int i = 0; i < 3; ++i) send(button(win, i), "setHidden:", true);
  } else if (opts.TitleBarStyle == "hiddenInset") {
    const ID bar = send(send(class_("NSToolbar"), "alloc"), "initWithIdentifier:", nsString("ruvi.titlebar"));
    send(bar, "setShowsBaselineSeparator:", false);
    send(win, "setToolbar:", bar);
    // The window retains its toolbar, so the reference from alloc is given back here.
    release(bar);
  }
  // One positive dimension is enough to set a limit. A zero in the other means no minimum here,
  // and SetMaximumSize() turns it into kNoMaximum.
  if (opts.MinSize.Width > 0 || opts.MinSize.Height > 0) SetMinimumSize(opts.MinSize);
  if (opts.MaxSize.Width > 0 || opts.MaxSize.Height > 0) SetMaximumSize(opts.MaxSize);
  send(win, "setMovable:", opts.Movable);
  if (!opts.Maximizable) SetMaximizable(false);
  std::uint64_t collection = opts.Fullscreenable ? kFullScreenPrimary : kFullScreenNone;
  if (opts.Panel) {
    send(win, "setHidesOnDeactivate:", false);
    collection = kPanelCollection;
  }
  send(win, "setCollectionBehavior:", collection);
  if (opts.AlwaysOnTop) send(win, "setLevel:", kFloatingLevel);

  fillWindow(rect);

  if (opts.Center) {
    send(win, "center");
  } else {
    // Only the origin comes from the options. The size is read back from the real frame, because
    // with UseContentSize the frame is taller than opts.Height by the title bar.
    const platform::Rect f = rectFromMac(frameOf(win));
    msgSendWithRectBool(win, sel("setFrame:display:"), rectToMac({opts.X, opts.Y, f.Width, f.Height}), false);
  }
  if (trafficLights) {
    // The observer added here is removed in cleanup() under the same test, so trafficLights must
    // not gain or lose its value during the window's life.
    layoutTrafficLights();
    send(win, "addObserver:forKeyPath:options:context:", delegate, nsString("effectiveAppearance"), 0,
         static_cast<void*>(nullptr));
  }
  // Registered before the state changes below, since these can send delegate notifications and the
  // record must be in the tables by then. Full screen wins when Maximized is set too.
  registerRecord(self);
  if (opts.FullScreen) {
    send(win, "toggleFullScreen:", ID{});
  } else if (opts.Maximized) {
    send(win, "zoom:", ID{});
  }
}

void window::createContent(const NSRect& rect) {
  // Native content draws through the surface's view; page content is the web view, or
  // a plain layer-backed view on a system without web views.
  view = msgSendIDWithRect(send(class_("NSView"), "alloc"), sel("initWithFrame:"), rect);
  // A surface takes precedence over page content, so such a window has no web view and later
  // messages to web go to nil.
  if (opts.Surface) {
    surf = createSurface(*this, rect.Size.Width, rect.Size.Height);
    send(view, "addSubview:", surf->view);
    return;
  }
  if (lookUpClass("WKWebView")) {
    createWebView(rect.Size.Width, rect.Size.Height);
    send(view, "addSubview:", web);
    return;
  }
  // The parent view retains the inner one, so the local reference is dropped. The record does not
  // keep it, and web stays nil.
  const ID inner = msgSendIDWithRect(send(class_("NSView"), "alloc"), sel("initWithFrame:"), rect);
  send(inner, "setWantsLayer:", true);
  send(inner, "setAutoresizingMask:", 18);
  send(view, "addSubview:", inner);
  release(inner);
}

// The order matters: applyVibrancy() needs the view's bounds and the web view, and the surface can
// become first responder only once its view is in the window. Transparent takes precedence over
// BackgroundColor.
void window::fillWindow(const NSRect& rect) {
  send(win, "setHasShadow:", opts.HasShadow);
  if (opts.Opacity < 1.0) msgSendWithFloat(win, sel("setAlphaValue:"), opts.Opacity);
  if (opts.Transparent) {
    send(win, "setOpaque:", false);
    send(win, "setBackgroundColor:", send(class_("NSColor"), "clearColor"));
  } else if (opts.BackgroundColor) {
    send(win, "setBackgroundColor:", nsColor(*opts.BackgroundColor));
  }
  createContent(rect);
  send(win, "setContentView:", view);
  if (surf) send(win, "makeFirstResponder:", surf->view);
  if (!opts.Vibrancy.empty()) withPool([&] { applyVibrancy(opts.Vibrancy); });
}

void window::registerRecord(const std::shared_ptr<window>& self) {
  // These entries keep the record alive until cleanup() erases them. Nil web views and windows are
  // skipped, or records without one would all share the nil key.
  b->byDelegate[delegate] = self;
  if (web) b->byWebView[web] = self;
  if (win) b->byNSWindow[win] = self;
}

// Embedded web views and popovers have their own way to close, since their window is not theirs to
// close. A second Close() on an ordinary window does nothing.
void window::Close() {
  if (host) {
    closeWebView();
    return;
  }
  if (closed) return;
  if (isPopover()) {
    closePopover();
    return;
  }
  if (isPanelFlyout()) hideFlyout();
  // The flag is cleared before the message so that a nested Hide() or Close() does not end the
  // sheet again. The sheet must leave its parent before the window closes.
  if (sheet) {
    sheet = false;
    if (parent) send(parent->win, "endSheet:", win);
  }
  // AppKit answers with windowWillClose:, whose tear-down reports Closed.
  send(win, "close");
}

void window::cleanup() {
  if (closed) return;
  // Embedded web views go first, last made first; each takes itself off the list.
  while (!webViews.empty()) {
    // The copy keeps the view alive while it closes. The check afterwards pops it only if it is
    // still last, so the loop advances whether or not the view removed itself.
    const auto v = webViews.back();
    v->closeWebView();
    if (!webViews.empty() && webViews.back() == v) webViews.pop_back();
  }
  // Set before any callback runs, so a nested cleanup() or Close() returns at once.
  closed = true;
  abandonPrintJobs(this);
  // The waiting calls are swapped out first, so a callback that touches the list does not disturb
  // the walk. Each gets an empty result and ErrWindowDestroyed.
  for (auto& [number, done] : std::exchange(calls->waiting, {})) done({}, platform::ErrWindowDestroyed);
  if (surf && surf->view) surf->destroy();
  withPool([&] {
    if (popover) cleanupPopover();  // the popover's window is AppKit's: win is dropped here
    // Observers come off while both the observed object and the delegate are still alive;
    // releasing either with an observation in place can raise an exception.
    if (web) send(web, "removeObserver:forKeyPath:", delegate, nsString("title"));
    if (trafficLights) send(win, "removeObserver:forKeyPath:", delegate, nsString("effectiveAppearance"));
    // The content controller retains its message handlers, so this breaks a reference that would
    // otherwise outlive the window.
    send(ucc, "removeScriptMessageHandlerForName:", nsString("ruvi"));
    send(ucc, "removeAllUserScripts");
    send(web, "stopLoading");
    send(web, "setNavigationDelegate:", ID{});
    send(web, "setUIDelegate:", ID{});
    send(win, "setDelegate:", ID{});
    if (parent && !parent->closed) send(parent->win, "removeChildWindow:", win);
  });
  if (b) {
    // The tables hold the record; keep it alive until this body has returned.
    const auto it = b->byDelegate.find(delegate);
    const auto keep = it == b->byDelegate.end() ? nullptr : it->second;
    b->byDelegate.erase(delegate);
    if (web) b->byWebView.erase(web);
    if (win) b->byNSWindow.erase(win);
    release(lastMouseDown);
    lastMouseDown = {};
    release(ucc);
    ucc = {};
    release(effect);
    release(web);
    release(view);
    effect = web = view = {};
    // AppKit may still be delivering the notification that started the tear-down.
    autorelease(delegate);
    autorelease(win);
    // Later operations then message nil and answer empty values instead of reaching
    // objects that the pool is about to free.
    delegate = win = {};
  }
}

// --- geometry ---------------------------------------------------------------------------

// Without a native window (closed, or a popover not shown yet) the rectangles are zero,
// not a flipped zero rectangle.
platform::Rect window::Bounds() { return win ? rectFromMac(frameOf(win)) : platform::Rect{}; }

void window::SetBounds(platform::Rect r) { msgSendWithRectBool(win, sel("setFrame:display:"), rectToMac(r), true); }

platform::Rect window::ContentBounds() {
  if (!win) return {};
  return rectFromMac(msgSendRectWithRect(win, sel("contentRectForFrameRect:"), frameOf(win)));
}

void window::SetContentBounds(platform::Rect r) {
  // The inverse of ContentBounds(): with a 28-point title bar, content 600 high becomes a frame
  // 628 high.
  const NSRect frame = msgSendRectWithRect(win, sel("frameRectForContentRect:"), rectToMac(r));
  msgSendWithRectBool(win, sel("setFrame:display:"), frame, true);
}

void window::SetMinimumSize(platform::Size s) {
  msgSendWithSize(win, sel("setMinSize:"), NSSize{static_cast<double>(s.Width), static_cast<double>(s.Height)});
}

// A dimension of zero or less is unlimited: {800, 0} caps the width at 800 and leaves the height
// free.
void window::SetMaximumSize(platform::Size s) {
  msgSendWithSize(win, sel("setMaxSize:"),
                  NSSize{s.Width > 0 ? static_cast<double>(s.Width) : kNoMaximum,
                         s.Height > 0 ? static_cast<double>(s.Height) : kNoMaximum});
}

void window::Center() { send(win, "center"); }

// --- style ------------------------------------------------------------------------------

void window::setStyle(std::uint64_t bit, bool on) {
  // Reads the current mask and changes one bit, so the others survive: clearing kResizable turns
  // 15 into 7.
  const auto mask = static_cast<std::uint64_t>(sendInt(win, "styleMask"));
  send(win, "setStyleMask:", on ? (mask | bit) : (mask & ~bit));
}

namespace {
// A nil window answers 0, so the style queries report false after tear-down.
bool hasStyle(ID win, std::uint64_t bit) { return (static_cast<std::uint64_t>(sendInt(win, "styleMask")) & bit) != 0; }
}  // namespace

void window::SetResizable(bool on) { setStyle(kResizable, on); }
bool window::IsResizable() { return hasStyle(win, kResizable); }
void window::SetMinimizable(bool on) { setStyle(kMiniaturizable, on); }
bool window::IsMinimizable() { return hasStyle(win, kMiniaturizable); }
void window::SetClosable(bool on) { setStyle(kClosable, on); }
bool window::IsClosable() { return hasStyle(win, kClosable); }
void window::SetMovable(bool on) { send(win, "setMovable:", on); }
bool window::IsMovable() { return sendBool(win, "isMovable"); }
// Maximizing has no style bit of its own; the enabled state of the zoom button holds it, and
// IsMaximizable() reads it back.
void window::SetMaximizable(bool on) { send(button(win, 2), "setEnabled:", on); }
bool window::IsMaximizable() { return sendBool(button(win, 2), "isEnabled"); }
void window::SetAlwaysOnTop(bool on) { send(win, "setLevel:", on ? kFloatingLevel : 0); }
bool window::IsAlwaysOnTop() { return sendInt(win, "level") != 0; }

// --- state ------------------------------------------------------------------------------

void window::Minimize() { send(win, "miniaturize:", ID{}); }
bool window::IsMinimized() { return sendBool(win, "isMiniaturized"); }
// A full-screen window does not count as maximized, even when AppKit calls it zoomed.
bool window::IsMaximized() { return sendBool(win, "isZoomed") && !hasStyle(win, kFullScreen); }
void window::Maximize() {
  // The zoom: message toggles, so without the test a second Maximize() would undo the first.
  // Unmaximize() and SetFullScreen() guard their toggles likewise.
  if (!IsMaximized()) send(win, "zoom:", ID{});
}
void window::Unmaximize() {
  if (IsMaximized()) send(win, "zoom:", ID{});
}
// Only brings the window back from the Dock; a zoomed or full-screen state is left alone.
void window::Restore() {
  if (IsMinimized()) send(win, "deminiaturize:", ID{});
}
bool window::IsFullScreen() { return hasStyle(win, kFullScreen); }
void window::SetFullScreen(bool on) {
  if (IsFullScreen() != on) send(win, "toggleFullScreen:", ID{});
}
void window::SetOpacity(double opacity) { msgSendWithFloat(win, sel("setAlphaValue:"), opacity); }
double window::Opacity() { return msgSendFloat(win, sel("alphaValue")); }
void window::SetHasShadow(bool on) { send(win, "setHasShadow:", on); }
bool window::HasShadow() { return sendBool(win, "hasShadow"); }
void window::SetIgnoreMouseEvents(bool on) { send(win, "setIgnoresMouseEvents:", on); }
void window::SetContentProtection(bool on) { send(win, "setSharingType:", on ? 0 : 1); }
// This and the next three setters are accepted without effect; the icon call still reports
// success.
base::Status window::SetIcon(const platform::Bytes&) { return {}; }
void window::SetSkipTaskbar(bool) {}
void window::SetMenu(std::shared_ptr<platform::Menu>) {}
void window::SetAutoHideMenu(bool) {}
// The progress belongs to the application: every window draws on the one Dock tile.
void window::SetProgressBar(const std::string& state, double progress) {
  if (Backend* b = current()) b->setDockProgress(state, progress);
}
bool window::IsFocused() { return sendBool(win, "isKeyWindow"); }
void window::Blur() { send(win, "orderBack:", ID{}); }
void window::StartDrag() {
  // AppKit needs the mouse-down event that began the drag, so without a recorded one the call does
  // nothing.
  if (lastMouseDown) send(win, "performWindowDragWithEvent:", lastMouseDown);
}

void window::SetBackgroundColor(platform::Color c) {
  // An embedded web view shares its host's window, so its colour must not go on that window.
  if (host) {
    clipBackground(c);
  } else {
    withPool([&] { send(win, "setBackgroundColor:", nsColor(c)); });
  }
  withPool([&] {
    // The page's own backdrop is switched off so that the colour behind it can show.
    send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
    if (respondsTo(web, "setUnderPageBackgroundColor:")) send(web, "setUnderPageBackgroundColor:", nsColor(c));
  });
}

void window::SetVibrancy(const std::string& material) {
  withPool([&] { applyVibrancy(material); });
}

// The effect view is made on the first known name and reused afterwards, when only the material
// changes. An empty or unknown name removes it; only the unknown one is logged.
void window::applyVibrancy(const std::string& name) {
  if (const auto material = vibrancyMaterial(name)) {
    if (!effect) {
      effect = msgSendIDWithRect(send(class_("NSVisualEffectView"), "alloc"), sel("initWithFrame:"),
                                 msgSendRect(view, sel("bounds")));
      send(effect, "setBlendingMode:", 0);
      send(effect, "setState:", 1);
      send(effect, "setAutoresizingMask:", 18);
      // Placed beneath all siblings, so the content draws over the effect. The web view's backdrop
      // must then be off or it would cover it.
      send(view, "addSubview:positioned:relativeTo:", effect, -1, ID{});
      send(web, "setValue:forKey:", nsBool(false), nsString("drawsBackground"));
    }
    send(effect, "setMaterial:", *material);
    return;
  }
  if (!name.empty()) base::Logf("ruvi: unknown vibrancy {}", base::Quote(name));
  if (effect) {
    send(effect, "removeFromSuperview");
    release(effect);
    effect = {};
  }
}

void window::FlashFrame(bool on) {
  const ID app = send(class_("NSApplication"), "sharedApplication");
  // An earlier request is cancelled first, so one window has at most one outstanding. Zero means
  // none.
  if (attention != 0) {
    send(app, "cancelUserAttentionRequest:", attention);
    attention = 0;
  }
  if (on) attention = sendInt(app, "requestUserAttention:", 10);
}

void window::SetVisibleOnAllWorkspaces(bool on) {
  auto c = static_cast<std::uint64_t>(sendInt(win, "collectionBehavior"));
  if (on) {
    c |= kJoinAllSpaces;
    // A window barred from full screen is switched to auxiliary so it can appear beside
    // full-screen ones, and the flag remembers the swap. 512 becomes 1 | 256 = 257, and turning it
    // off goes 256, then back to 512. A window at 128 becomes 129 and returns to 128.
    if (c & kFullScreenNone) {
      c = (c & ~kFullScreenNone) | kFullScreenAuxiliary;
      auxiliary = true;
    }
  } else {
    c &= ~kJoinAllSpaces;
    if (auxiliary) {
      auxiliary = false;
      c = (c & ~kFullScreenAuxiliary) | kFullScreenNone;
    }
  }
  send(win, "setCollectionBehavior:", c);
}

// --- showing ----------------------------------------------------------------------------

namespace {
void activate() { send(send(class_("NSApplication"), "sharedApplication"), "activateIgnoringOtherApps:", true); }
}  // namespace

void window::Show() {
  if (opts.Flyout) {
    if (closed) return;
    if (isPopover()) {
      showPopover();
    } else {
      showFlyout(flyout && flyout->Focusable);
    }
    return;
  }
  // A modal child is shown as a sheet on its parent. The flag tells Hide() and Close() to end it
  // there.
  if (parent && opts.Modal && !sheet) {
    sheet = true;
    send(parent->win, "beginSheet:completionHandler:", win, ID{});
    return;
  }
  send(win, "makeKeyAndOrderFront:", ID{});
  // Attached on showing rather than in create(), because adding a child window also puts it on
  // screen. Panels then skip activation, so the user's current application stays active.
  if (parent && !parent->closed) send(parent->win, "addChildWindow:ordered:", win, 1);
  if (!opts.Panel) activate();
}

void window::ShowInactive() {
  if (opts.Flyout) {
    if (closed) return;
    if (isPopover()) {
      showPopover();
    } else {
      showFlyout(false);
    }
    return;
  }
  // Brings the window forward without making it key or activating the application.
  send(win, "orderFrontRegardless");
  if (parent && !parent->closed) send(parent->win, "addChildWindow:ordered:", win, 1);
}

void window::Hide() {
  if (opts.Flyout) {
    if (closed) return;
    if (isPopover()) {
      hidePopover();
    } else {
      hideFlyout();
    }
    return;
  }
  // A sheet is ended through its parent; ordering it out alone would leave the parent blocked.
  if (sheet) {
    sheet = false;
    send(parent->win, "endSheet:", win);
    return;
  }
  send(win, "orderOut:", ID{});
}

void window::Focus() {
  // Only the focus inside the shared window moves; the host window is not raised.
  if (host) {
    if (!closed) send(win, "makeFirstResponder:", web);
    return;
  }
  if (opts.Flyout) {
    Show();
    return;
  }
  send(win, "makeKeyAndOrderFront:", ID{});
  if (!opts.Panel) activate();
}

bool window::IsVisible() {
  // A popover's window belongs to AppKit, so the popover itself is asked.
  if (popover) return sendBool(popover, "isShown");
  return win && sendBool(win, "isVisible");
}
std::uintptr_t window::Handle() { return win.word; }
std::uintptr_t window::WebViewHandle() { return web.word; }

// --- title bar --------------------------------------------------------------------------

void window::SetTitle(const std::string& title) {
  withPool([&] { send(win, "setTitle:", nsString(title)); });
  // Changing the title can make AppKit lay out the title bar again, so the custom button positions
  // are reapplied. The two setters below do the same.
  layoutTrafficLights();
}

std::string window::Title() {
  // The text is copied into a std::string before the pool drains and frees the native one.
  return withPool([&] { return goString(send(win, "title")); });
}

void window::SetRepresentedFile(const std::string& path) {
  // An empty path clears the file by passing a nil URL.
  withPool([&] { send(win, "setRepresentedURL:", path.empty() ? ID{} : fileURL(path)); });
  layoutTrafficLights();
}

void window::SetDocumentEdited(bool on) {
  send(win, "setDocumentEdited:", on);
  layoutTrafficLights();
}

platform::TitleBar window::TitleBar() {
  if (opts.Frameless || (opts.TitleBarStyle != "hidden" && opts.TitleBarStyle != "hiddenInset") || closed ||
      IsFullScreen()) {
    return {};
  }
  const ID close = button(win, 0), zoom = button(win, 2);
  if (!close || !zoom) return {};
  const NSRect c = frameOf(close), z = frameOf(zoom);
  platform::TitleBar t;
  if (trafficLights) {
    // Must match the height in layoutTrafficLights(). With Y = 12 and buttons 14 high, it is 2 *
    // 12 + 14 = 38. With X = 20, zoom 40 right of close and 14 wide, Left is 20 + 40 + 14 = 74,
    // rounded up so content never touches the buttons.
    t.Height = roundAway(2 * trafficLights->Y + c.Size.Height);
    t.Left = static_cast<int>(std::ceil(trafficLights->X + (z.Origin.X - c.Origin.X) + z.Size.Width));
  } else {
    const NSRect layout = msgSendRect(win, sel("contentLayoutRect"));
    // What remains above the layout area: a 600-high frame with layout from 0 to 572 gives 28.
    t.Height = roundAway(frameOf(win).Size.Height - layout.Origin.Y - layout.Size.Height);
    t.Left = static_cast<int>(std::ceil(z.Origin.X + z.Size.Width));
  }
  return t;
}

void window::layoutTrafficLights() {
  // In full screen the buttons are left where AppKit puts them.
  if (!trafficLights || closed || IsFullScreen()) return;
  const ID close = button(win, 0);
  const ID container = send(send(close, "superview"), "superview");
  if (!close || !container) return;
  const NSRect c = frameOf(close);
  // Equal margins of Y above and below centre the buttons. The origin is at the bottom, so in a
  // 600-high window a 38-high container sits at 562 to touch the top edge.
  const double h = 2 * trafficLights->Y + c.Size.Height;
  NSRect f = frameOf(container);
  f.Size.Height = h;
  f.Origin.Y = frameOf(win).Size.Height - h;
  msgSendWithRect(container, sel("setFrame:"), f);
  // Measured before any button moves, so the native spacing is kept and repeated calls give the
  // same result. With X = 20 and spacing 20 the buttons land at 20, 40 and 60.
  const double spacing = frameOf(button(win, 1)).Origin.X - c.Origin.X;
  for (int i = 0; i < 3; ++i) {
    msgSendWithPoint(button(win, i), sel("setFrameOrigin:"),
                     NSPoint{trafficLights->X + i * spacing, static_cast<double>(trafficLights->Y)});
  }
}

void window::TitleBarDoubleClicked() {
  withPool([&] {
    const std::string action =
        goString(send(send(class_("NSUserDefaults"), "standardUserDefaults"), "stringForKey:",
                      nsString("AppleActionOnDoubleClick")));
    // Follows the user's system setting. An unset or unfamiliar value zooms; the perform messages
    // act like a click on the matching button.
    if (action == "None") return;
    send(win, action == "Minimize" ? "performMiniaturize:" : "performZoom:", ID{});
  });
}

}  // namespace ruvi::darwin
