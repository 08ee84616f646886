// The drawing surface: the record, creation and tear-down, RuviSurfaceView's class with
// its whole method table, frame pacing and pixel presentation. Main thread only.
#include "ruvi/internal/darwin/surface.hpp"

#include <mutex>

#include "ruvi/internal/darwin/access.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;
using SELh = objc::SEL;
using objc::BOOL;

constexpr std::int64_t kOcclusionVisible = 1 << 1;
constexpr std::uint64_t kTrackingOptions = 0x247;
constexpr std::uint32_t kBGRAPremultiplied = 0x2002;
constexpr char kClass[] = "RuviSurfaceView";

// What `loadSurface` binds, once per process.
struct surfaceAPI {
  // These pointers are null until loadSurface has run, so code that calls through them runs it
  // first, as presentPixels does.
  void* (*CGImageCreate)(std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, const void*, std::uint32_t,
                         const void*, const double*, bool, std::int32_t) = nullptr;
  void (*CGImageRelease)(const void*) = nullptr;
  const void* (*CGDataProviderCreateWithCFData)(const void*) = nullptr;
  void (*CGDataProviderRelease)(const void*) = nullptr;
  const void* (*CFDataCreate)(const void*, const std::uint8_t*, long) = nullptr;
  void* (*CFRunLoopObserverCreate)(const void*, unsigned long, unsigned char, long,
                                   void (*)(void*, unsigned long, void*), void*) = nullptr;
  void (*CFRunLoopAddObserver)(void*, void*, const void*) = nullptr;
  // Created once and never released; the images made by presentPixels share it.
  const void* srgbSpace = nullptr;
  keyboardAPI keys;
};
surfaceAPI g_api;
// The number of the current pass. drawFrame stores it in framePass, and updateLayer compares the
// two to tell whether the surface has already drawn in this pass.
std::uint64_t g_passes = 1;
std::uint64_t g_commits = 0;  // main run-loop turns that went to wait, the layers committed
std::once_flag g_loaded;

// F is deduced from the slot, so the symbol is cast to the type declared in the struct. Nothing
// checks that type against the library: a wrong declaration shows up at the call.
template <typename F>
void bindSurface(F& slot, const base::Library& lib, std::string_view name) {
  slot = mustDlsymAs<F>(lib, name);
}

void loadSurface() {
  std::call_once(g_loaded, [] {
    const auto& cg = libCoreGraphics();
    const auto& cf = libCoreFoundation();
    bindSurface(g_api.CGImageCreate, cg, "CGImageCreate");
    bindSurface(g_api.CGImageRelease, cg, "CGImageRelease");
    bindSurface(g_api.CGDataProviderCreateWithCFData, cg, "CGDataProviderCreateWithCFData");
    bindSurface(g_api.CGDataProviderRelease, cg, "CGDataProviderRelease");
    bindSurface(g_api.CFDataCreate, cf, "CFDataCreate");
    bindSurface(g_api.keys.CGEventGetIntegerValueField, cg, "CGEventGetIntegerValueField");
    bindSurface(g_api.keys.KBGetLayoutType, libCarbon(), "KBGetLayoutType");
    bindSurface(g_api.keys.LMGetKbdType, libCarbon(), "LMGetKbdType");
    auto* createSpace = mustDlsymAs<const void* (*)(const void*)>(cg, "CGColorSpaceCreateWithName");
    g_api.srgbSpace = createSpace(constString(cg, "kCGColorSpaceSRGB").ptr());
    bindSurface(g_api.CFRunLoopObserverCreate, cf, "CFRunLoopObserverCreate");
    bindSurface(g_api.CFRunLoopAddObserver, cf, "CFRunLoopAddObserver");
    // Before waiting (32) and on leaving a mode (128): every callback between two
    // advances belongs to one pass. Core Animation commits the layers before waiting,
    // in an observer ordered before this one.
    void* observer = g_api.CFRunLoopObserverCreate(nullptr, 160, 1, 2000001,
                                                   +[](void*, unsigned long activity, void*) {
                                                     // Waiting raises both counters and leaving a mode
                                                     // raises just this one: a turn that waits once and
                                                     // then leaves its mode adds 2 passes and 1 commit.
                                                     ++g_passes;
                                                     if (activity == 32) ++g_commits;
                                                   },
                                                   nullptr);
    // The common modes include event tracking, so passes are still counted while a window is
    // resized or a menu is open.
    if (observer) g_api.CFRunLoopAddObserver(CFRunLoopGetMain(), observer, kCFRunLoopCommonModes);
  });
}

// A steady clock does not jump when the system time is set, so the time since the last frame
// cannot turn negative.
frameTime steadyNow() { return std::chrono::steady_clock::now(); }

// The table is chosen anew at each call, so a surface has to be looked up and destroyed under the
// same backend, or lack of one, as it was created under.
std::unordered_map<ID, std::shared_ptr<surface>>& bySurface() {
  // The backend's table; without a backend (tests that make no backend) a table of
  // the process.
  static auto* fallback = new std::unordered_map<ID, std::shared_ptr<surface>>;
  Backend* b = current();
  return b ? b->bySurface : *fallback;
}

// --- the view's methods -------------------------------------------------------------------

BOOL yes(ID, SELh) { return 1; }
BOOL no(ID, SELh) { return 0; }
BOOL yesFor(ID, SELh, ID) { return 1; }

// Draws at most once a pass, with two exceptions: during a live resize, and after a size change
// when the Metal layer does not present with the transaction. In both the old frame would
// otherwise be shown stretched to the new size.
void updateLayer(ID self, SELh) {
  auto s = surfaceOf(self);
  if (!s) return;
  if (s->framePass == g_passes && !sendBool(self, "inLiveResize")) {
    if (!s->resized || s->presentsWithTransaction()) {
      // Already drawn in this pass: the frame waits for the next tick or timer.
      s->lastFrame = frameNow();
      // With lastFrame just set to now, almost no time has passed, so this arms the link or the
      // timer and does not mark the view again within the same pass.
      s->RequestFrame();
      return;
    }
  }
  s->drawFrame();
}

// The display link's callback, which stops the link once nothing is due. After a single request
// the first tick draws and the second finds due false and pauses, so steady animation does not
// stop and start the link for each frame.
void tick(ID self, SELh, ID sender) {
  auto s = surfaceOf(self);
  if (!s || !s->due) {
    send(sender, "setPaused:", boolArg(true));
    if (s) s->linkRunning = false;
    return;
  }
  // Cleared before drawing: a RequestFrame made while the Frame event is handled sets it again,
  // and that request must survive for the next tick.
  s->due = false;
  // A layer already marked gets its updateLayer call anyway; drawing here too would make two
  // frames for one tick.
  if (sendBool(send(self, "layer"), "needsDisplay")) return;  // updateLayer will draw
  s->drawFrame();
}

void timerFired(ID self, SELh, ID) {
  auto s = surfaceOf(self);
  if (!s) return;
  // Cleared first, so that the next RequestFrame can arm a new timer.
  s->timing = false;
  send(self, "setNeedsDisplay:", boolArg(true));
}

// The flag is set before the view is marked, so updateLayer may draw again in a pass that already
// has a frame. The Resize event goes out before that redraw, so the handler learns of the change
// ahead of the Frame event.
void sizeChanged(surface& s) {
  s.resized = true;
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::Resize;
  s.send(ev);
  send(s.view, "setNeedsDisplay:", boolArg(true));
}

void setFrameSize(ID self, SELh cmd, NSSize size) {
  // The superclass stores the new size, so it runs first: a handler that asks for Size() during
  // the Resize event then gets the new bounds.
  sendSuperSize(self, kClass, cmd, size);
  if (auto s = surfaceOf(self)) sizeChanged(*s);
}

// A move to a screen of another scale changes the pixel count even when the size in points stays
// the same, so it is handled as a resize.
void backingChanged(ID self, SELh) {
  if (auto s = surfaceOf(self)) sizeChanged(*s);
}

// Answers yes even when the surface is gone or closed, so the view never refuses to take or give
// up the focus; just the event is dropped.
BOOL focus(ID self, platform::SurfaceEventKind kind) {
  if (auto s = surfaceOf(self)) {
    platform::SurfaceEvent ev;
    ev.Kind = kind;
    s->send(ev);
  }
  return 1;
}
BOOL becomeFirstResponder(ID self, SELh) { return focus(self, platform::SurfaceEventKind::FocusGained); }
BOOL resignFirstResponder(ID self, SELh) { return focus(self, platform::SurfaceEventKind::FocusLost); }


}  // namespace
}  // namespace ruvi::darwin


namespace ruvi::darwin {

// Both lastFrame and the elapsed time in RequestFrame are read through this pointer, so a clock
// put here has to keep one time base across frames.
frameTime (*frameNow)() = steadyNow;

std::uint64_t runLoopPasses() { return g_passes; }

const keyboardAPI& keyboard() {
  loadSurface();
  return g_api.keys;
}

// Null for an unknown view and for a closed window, which is why the view's methods test the
// result. The returned share keeps the record alive if a handler destroys the surface during the
// call.
std::shared_ptr<surface> surfaceOf(ID view) {
  auto& table = bySurface();
  const auto it = table.find(view);
  if (it == table.end() || it->second->closed()) return nullptr;
  return it->second;
}

// Has to run before createSurface, which looks the class up by name to allocate the view.
void registerSurfaceClass() {
  // The drop target's methods come first, the accessibility ones after them.
  std::vector<objc::MethodDef> m;
  appendDataDragMethods(m);
  const auto access = accessViewMethods();
  m.insert(m.end(), access.begin(), access.end());
  m.push_back({sel("isFlipped"), yes});
  appendInputMethods(m);  // hitTest: first, then the pointer, key and edit methods
  // The fixed answers and this file's bodies go where the registration order puts them.
  const std::vector<objc::MethodDef> pacing = {
      {sel("acceptsFirstResponder"), yes},
      {sel("acceptsFirstMouse:"), yesFor},
      {sel("mouseDownCanMoveWindow"), no},
      {sel("wantsUpdateLayer"), yes},
      {sel("updateLayer"), updateLayer},
      {sel("ruviTick:"), tick},
      {sel("ruviTimer:"), timerFired},
      {sel("setFrameSize:"), setFrameSize},
      {sel("viewDidChangeBackingProperties"), backingChanged},
      {sel("becomeFirstResponder"), becomeFirstResponder},
      {sel("resignFirstResponder"), resignFirstResponder},
  };
  // The position is a count of the entries placed before it, so at least 11 must exist by now, and
  // adding or removing an earlier method moves this block.
  m.insert(m.begin() + 11, pacing.begin(), pacing.end());
  m.emplace_back(sel("validateMenuItem:"), yesFor);
  appendTextMethods(m);
  const std::string_view protocols[] = {"NSTextInputClient"};
  classDef(kClass, "NSView", std::span<const std::string_view>(protocols), std::span<const objc::MethodDef>(m));
}

std::shared_ptr<surface> createSurface(window& w, double width, double height) {
  loadSurface();
  auto s = std::make_shared<surface>();
  s->w = &w;
  withPool([&] {
    // The reference from alloc belongs to the record until destroy releases it.
    s->view = msgSendIDWithRect(send(class_(kClass), "alloc"), sel("initWithFrame:"), {{0, 0}, {width, height}});
    send(s->view, "setWantsLayer:", boolArg(true));
    send(s->view, "setLayerContentsRedrawPolicy:", 2);
    send(s->view, "setAutoresizingMask:", 18);
    send(send(s->view, "layer"), "setContentsGravity:", nsString("resize"));
    using initArea = ID (*)(ID, objc::SEL, NSRect, std::uint64_t, ID, ID);
    // objc_msgSend has to be called through a pointer of the method's exact signature, or the
    // rectangle and the integers would be passed in the wrong registers.
    static const auto initTracking = reinterpret_cast<initArea>(objcMsgSend);
    s->tracking = initTracking(send(class_("NSTrackingArea"), "alloc"), sel("initWithRect:options:owner:userInfo:"),
                               NSRect{}, kTrackingOptions, s->view, ID{});
    send(s->view, "addTrackingArea:", s->tracking);
    // On a system without this method link stays null, and RequestFrame paces the frames with
    // timers.
    if (respondsTo(s->view, "displayLinkWithTarget:selector:")) {
      // The link comes back autoreleased, so without the retain it could go when this pool drains.
      s->link = retain(send(s->view, "displayLinkWithTarget:selector:", s->view, sel("ruviTick:")));
      if (s->link) {
        // Paused before it joins the run loop, so that no tick comes until RequestFrame asks for
        // one.
        send(s->link, "setPaused:", boolArg(true));
        send(s->link, "addToRunLoop:forMode:", send(class_("NSRunLoop"), "mainRunLoop"),
             ID::Of(kCFRunLoopCommonModes));
      }
    }
    send(s->view, "registerForDraggedTypes:", nsArray({nsString("public.file-url")}));
  });
  // Entered last: a view method that AppKit calls during the set-up above finds no record, so no
  // event goes out for a half-built surface.
  bySurface()[s->view] = s;
  return s;
}

bool surface::closed() const { return !w || w->closed; }

// False also when the window is closed or has no handler, so a caller cannot tell that from a
// handler that answered false.
bool surface::send(const platform::SurfaceEvent& ev) {
  if (closed() || !w->h) return false;
  return w->h->SurfaceEvent(ev);
}

// The caller must hold its own share of the record: the table's share is dropped halfway, and
// members are still used after that.
void surface::destroy() {
  CancelDataDrag();
  withPool([&] {
    if (link) {
      // A display link retains its target, so without this the view would stay alive and go on
      // getting ticks.
      darwin::send(link, "invalidate");
      release(link);
      link = {};
    }
    destroyAccess();
    darwin::send(view, "removeTrackingArea:", tracking);
    release(tracking);
    tracking = {};
    // Erased while the view still exists, since a later object could get the same address and
    // would then find this record.
    bySurface().erase(view);
    release(view);
    view = {};  // later contract calls message nil, not a freed view
  });
  linkRunning = due = false;
  // A placement may still name a web view closed before it was placed, whose record
  // holds this window: forgetting them lets the window's records go.
  placed.clear();
}

// Falls back to 1 for a closed window or a zero answer, so callers can multiply or divide by it.
double surface::scale() {
  const double f = closed() ? 0 : msgSendFloat(w->win, sel("backingScaleFactor"));
  return f > 0 ? f : 1.0;
}

// The frame interval in nanoseconds. An unknown rate counts as 60 and a low one is raised to 30:
// 120 gives 8,333,333, 0 gives 16,666,666 and 24 gives 33,333,333.
std::int64_t surface::refresh() {
  auto n = static_cast<std::int64_t>(RefreshRate());
  if (n <= 0) {
    n = 60;
  } else if (n < 30) {
    n = 30;
  }
  return 1'000'000'000 / n;
}

// The first Metal sublayer decides. Without sublayers, or when the Metal layer class is not
// loaded, the answer is no.
bool surface::presentsWithTransaction() {
  const auto subs = arrayItems(darwin::send(darwin::send(view, "layer"), "sublayers"));
  const ID metal = lookUpClass("CAMetalLayer");
  if (!subs || !metal) return false;
  for (ID l : *subs) {
    if (sendBool(l, "isKindOfClass:", metal)) return sendBool(l, "presentsWithTransaction");
  }
  return false;
}

// The marks are set before the event goes out, so a RequestFrame from inside the handler measures
// from this frame and does not ask for another in the same pass.
void surface::drawFrame() {
  resized = false;
  framePass = g_passes;
  lastFrame = frameNow();
  platform::SurfaceEvent ev;
  ev.Kind = platform::SurfaceEventKind::Frame;
  send(ev);
}

void surface::location(ID ev, double& x, double& y) {
  const NSPoint inWindow = msgSendPoint(ev, sel("locationInWindow"));
  // A nil source view means window coordinates. The view is flipped, so y grows downwards from its
  // top edge.
  const NSPoint p = msgSendPointWithPointID(view, sel("convertPoint:fromView:"), inWindow, ID{});
  x = p.X;
  y = p.Y;
}

// Many requests lead to one frame: with a link they set the due flag, without one they share a
// single timer. The frame itself comes later, from tick or updateLayer.
void surface::RequestFrame() {
  if (closed()) return;
  const double interval = static_cast<double>(refresh()) / 1e9;
  const double since = std::chrono::duration<double>(frameNow() - lastFrame).count();
  withPool([&] {
    if (link) {
      if (linkRunning) {
        due = true;
      } else if (since > 2 * interval && (sendInt(w->win, "occlusionState") & kOcclusionVisible)) {
        // After a pause of over two intervals a visible window draws in this pass and skips the
        // wait for the link to start. At 60 Hz the limit is about 33 ms, so a request 40 ms after
        // the last frame comes here and one after 20 ms starts the link.
        darwin::send(view, "setNeedsDisplay:", boolArg(true));
      } else {
        linkRunning = due = true;
        darwin::send(link, "setPaused:", boolArg(false));
      }
      return;
    }
    if (timing) return;
    // At 60 Hz, 5 ms after the last frame leaves a wait of about 11.7 ms; after 20 ms it is
    // negative and the view is marked at once.
    const double wait = interval - since;
    if (wait <= 0) {
      darwin::send(view, "setNeedsDisplay:", boolArg(true));
      return;
    }
    timing = true;
    using timerSend = ID (*)(ID, objc::SEL, double, ID, objc::SEL, ID, objc::BOOL);
    static const auto makeTimer = reinterpret_cast<timerSend>(objcMsgSend);
    const ID t = makeTimer(class_("NSTimer"), sel("timerWithTimeInterval:target:selector:userInfo:repeats:"), wait, view,
                           sel("ruviTimer:"), ID{}, 0);
    // The run loop keeps the timer and the timer keeps the view until it fires. If the surface is
    // destroyed meanwhile, timerFired finds no record and does nothing.
    darwin::send(darwin::send(class_("NSRunLoop"), "mainRunLoop"), "addTimer:forMode:", t,
                 ID::Of(kCFRunLoopCommonModes));
  });
}

// Zero means unknown: a closed window, no screen, or a system that cannot tell. refresh() turns it
// into 60.
double surface::RefreshRate() {
  if (closed()) return 0;
  return withPool([&] {
    const ID screen = darwin::send(w->win, "screen");
    if (!screen || !respondsTo(screen, "maximumFramesPerSecond")) return 0.0;
    return static_cast<double>(sendInt(screen, "maximumFramesPerSecond"));
  });
}

void surface::PresentPixels(const std::uint8_t* pixels, int width, int height, int stride) {
  // The signs are checked before the casts, as a negative stride would become a huge unsigned
  // number. A length of 0 goes with arguments that presentPixels refuses.
  const std::size_t length = pixels && stride > 0 && height > 0 ? std::size_t(stride) * std::size_t(height) : 0;
  presentPixels(pixels, length, width, height, stride);
}

void surface::presentPixels(const std::uint8_t* pixels, std::size_t length, int width, int height, int stride) {
  if (closed() || !pixels || width <= 0 || height <= 0 || stride <= 0) return;
  const std::size_t bytes = std::size_t(stride) * std::size_t(height);
  // The copy below reads stride times height bytes, so a shorter buffer would be read past its
  // end: a stride of 400 and 100 rows need 40,000 bytes.
  if (length < bytes) return;
  loadSurface();
  withPool([&] {
    // CFDataCreate copies the bytes, so the caller may reuse its buffer as soon as this returns.
    const void* data = g_api.CFDataCreate(nullptr, pixels, static_cast<long>(bytes));
    const void* provider = g_api.CGDataProviderCreateWithCFData(data);
    void* image = g_api.CGImageCreate(std::size_t(width), std::size_t(height), 8, 32, std::size_t(stride),
                                      g_api.srgbSpace, kBGRAPremultiplied, provider, nullptr, false, 0);
    // When no image can be made, the layer keeps what it showed before.
    if (image) {
      const ID layer = darwin::send(view, "layer");
      // Contents are in device pixels, so the layer needs the window's scale to size them in
      // points.
      msgSendWithFloat(layer, sel("setContentsScale:"), scale());
      darwin::send(layer, "setContents:", ID::Of(image));
      // The layer retains its contents, so this gives up just the reference from the create call;
      // the provider and the data below are released for the same reason.
      g_api.CGImageRelease(image);
    }
    g_api.CGDataProviderRelease(provider);
    CFRelease(data);
  });
}

platform::SurfaceNative surface::Native() {
  platform::SurfaceNative n;
  n.View = view.word;
  n.Layer = withPool([&] { return darwin::send(view, "layer").word; });
  return n;
}

// Width and height are in points: 800 by 600 at scale 2 covers 1600 by 1200 pixels. After destroy
// the view is nil and an empty record comes back.
platform::Surface::Metrics surface::Size() {
  if (!view) return {};
  const NSRect b = msgSendRect(view, sel("bounds"));
  return {b.Size.Width, b.Size.Height, scale()};
}

bool surface::ShowsMaterial() { return w && (w->effect || w->popover); }

bool surface::Occluded() {
  // A closed window counts as not occluded, so false does not prove that anything is visible.
  if (closed()) return false;
  return (sendInt(w->win, "occlusionState") & kOcclusionVisible) == 0;
}

std::uint64_t surface::Commits() {
  // Installs the observer if nothing has yet; turns before that are not counted, so compare two
  // readings and do not rely on the absolute number.
  loadSurface();
  return g_commits;
}

bool surface::WideGamut() {
  if (closed()) return false;
  return withPool([&] {
    const ID screen = darwin::send(w->win, "screen");
    return screen && respondsTo(screen, "canRepresentDisplayGamut:") &&
           sendBool(screen, "canRepresentDisplayGamut:", 2);
  });
}

}  // namespace ruvi::darwin
