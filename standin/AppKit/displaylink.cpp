// AppKit stand-in: frame pacing. A view's display link (CADisplayLink from
// displayLinkWithTarget:selector:) ticks at its screen's refresh rate on the run loop it
// was added to, unless paused; NSTimer and NSRunLoop schedule timers on CoreFoundation's
// run loops (so both follow the tests' fake clock); and views marked with
// setNeedsDisplay: are displayed (updateLayer for views that want it) when the main run
// loop is about to wait, before any other observer of that moment, or at once during a
// live resize; then the windows are drawn again when layer contents or presented
// drawables changed. NSScreen answers its display's refresh rate and gamut. The test
// control zrak_hide_display_link makes views deny having display links.
#include <algorithm>
#include <atomic>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/QuartzCore/QuartzCore.h"
#include "standin/desktop/desktop.h"

namespace appkit {
namespace {

std::atomic<bool> g_hideLink{false};

double Refresh(id view) {
  id win = ViewWindow(view);
  id screen = win ? objc::Send(win, "screen") : nullptr;
  const long fps = screen ? objc::Send<long>(screen, "maximumFramesPerSecond") : 0;
  return fps > 0 ? static_cast<double>(fps) : 60.0;
}

// --- display links ----------------------------------------------------------------------

struct LinkState {
  id target = nullptr;  // retained until invalidated, as the platform's link does
  SEL action = nullptr;
  id view = nullptr;  // weak
  bool paused = false, valid = true;
  CFRunLoopRef loop = nullptr;
  CFRunLoopTimerRef timer = nullptr;  // owned while scheduled
  void Unschedule() {
    if (!timer) return;
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    timer = nullptr;
  }
  ~LinkState() {
    Unschedule();
    objc_release(target);
  }
};
objc::Slot<LinkState> linkState;

void Tick(CFRunLoopTimerRef, void* info) {
  id link = static_cast<id>(info);
  LinkState& l = linkState(link);
  if (!l.valid || l.paused || !l.target) return;
  objc_retain(link);
  void* pool = objc_autoreleasePoolPush();
  objc::Send<void>(l.target, l.action, link);
  objc_autoreleasePoolPop(pool);
  objc_release(link);
}

// (Re)starts the ticks one frame interval from now, at the view's current refresh rate.
void Schedule(id link) {
  LinkState& l = linkState(link);
  l.Unschedule();
  if (!l.loop || !l.valid) return;
  const double interval = 1.0 / Refresh(l.view);
  CFRunLoopTimerContext ctx{};
  ctx.info = link;
  l.timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + interval, interval, 0, 0, Tick, &ctx);
  CFRunLoopAddTimer(l.loop, l.timer, kCFRunLoopCommonModes);
}

// --- timers ---------------------------------------------------------------------------

struct TimerState {
  id target = nullptr;  // retained while the timer is valid
  SEL action = nullptr;
  id userInfo = nullptr;  // retained
  bool repeats = false;
  double interval = 0;
  CFRunLoopTimerRef timer = nullptr;  // owned until the timer is done
  ~TimerState() {
    if (timer) CFRelease(timer);
    objc_release(target);
    objc_release(userInfo);
  }
};
objc::Slot<TimerState> timerState;

void Invalidate(id t) {
  TimerState& s = timerState(t);
  if (s.timer) {
    CFRunLoopTimerInvalidate(s.timer);
    CFRunLoopTimerRef cft = s.timer;
    s.timer = nullptr;
    CFRelease(cft);  // the run loop lets go of its own reference (and of t) later
  }
  objc_release(s.target);
  s.target = nullptr;
}

void Fire(CFRunLoopTimerRef, void* info) {
  id t = static_cast<id>(info);
  TimerState& s = timerState(t);
  if (!s.target) return;
  objc_retain(t);
  void* pool = objc_autoreleasePoolPush();
  objc::Send<void>(s.target, s.action, t);
  objc_autoreleasePoolPop(pool);
  if (!s.repeats) Invalidate(t);
  objc_release(t);
}

id NewTimer(Class cls, double interval, id target, SEL action, id userInfo, bool repeats) {
  id t = class_createInstance(cls, 0);
  TimerState& s = timerState(t);
  s.target = objc_retain(target);
  s.action = action;
  s.userInfo = objc_retain(userInfo);
  s.repeats = repeats;
  s.interval = interval;
  CFRunLoopTimerContext ctx{};
  ctx.info = t;
  // The CoreFoundation timer keeps the NSTimer alive while a run loop holds it.
  ctx.retain = +[](const void* p) -> const void* { return objc_retain(static_cast<id>(const_cast<void*>(p))); };
  ctx.release = +[](const void* p) { objc_release(static_cast<id>(const_cast<void*>(p))); };
  s.timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + std::max(0.0, interval),
                                 repeats ? std::max(interval, 1e-4) : 0, 0, 0, Fire, &ctx);
  return objc_autorelease(t);
}

// --- display ----------------------------------------------------------------------------

std::vector<id>& Pending() {
  static auto* v = new std::vector<id>;
  return *v;
}

void Display(id view) {
  if (!objc::Send<signed char>(view, "needsDisplay")) return;
  objc::Send<void>(view, "setNeedsDisplay:", static_cast<signed char>(0));
  if (id layer = objc::Send(view, "layer")) objc::Send<void>(layer, "displayIfNeeded");
  if (!ViewWindow(view)) return;
  if (objc::Send<signed char>(view, "wantsUpdateLayer")) objc::Send<void>(view, "updateLayer");
}

// Layer contents set and drawables presented reach the windows' paint as the platform
// commits its layer tree, whether or not an event follows.
void CommitLayers() {
  static unsigned long seen = 0;
  const unsigned long changes = zrqc_changes();
  if (changes == seen) return;
  seen = changes;
  RepaintAll();
}

}  // namespace

void EnsureDisplayObserver() {
  static bool made = false;
  if (made) return;
  made = true;
  // Before every other observer of the wait (the platform commits its layer tree there).
  CFRunLoopObserverRef o = CFRunLoopObserverCreate(
      nullptr, kCFRunLoopBeforeWaiting, 1, 1999000,
      +[](CFRunLoopObserverRef, CFOptionFlags, void*) {
        DisplayPending(nullptr);
        CommitLayers();
      },
      nullptr);
  objc::MakeImmortal(objc::AsId(o));  // kept for the life of the process
  CFRunLoopAddObserver(CFRunLoopGetMain(), o, kCFRunLoopCommonModes);
}

// Marked views are not retained: a view leaves the list when it is freed (with its
// window, whose weak reference it holds).
void ViewNeedsDisplay(id view, bool on) {
  if (!on) return;
  if (id layer = objc::Send(view, "layer")) objc::Send<void>(layer, "setNeedsDisplay");
  auto& p = Pending();
  if (std::find(p.begin(), p.end(), view) == p.end()) p.push_back(view);
  EnsureDisplayObserver();
}

void DisplayPending(id window) {
  std::vector<id> views;
  auto& p = Pending();
  if (window) {
    std::erase_if(p, [&](id v) {
      if (ViewWindow(v) != window) return false;
      views.push_back(v);
      return true;
    });
  } else {
    views.swap(p);
  }
  void* pool = objc_autoreleasePoolPush();
  for (id v : views) objc_retain(v);
  for (id v : views) {
    Display(v);
    objc_release(v);
  }
  objc_autoreleasePoolPop(pool);
}

void AddFramePacingMethods(Class view) {
  class_addMethod(view, objc::Sel("displayLinkWithTarget:selector:"),
                  reinterpret_cast<IMP>(+[](id self, SEL, id target, SEL action) -> id {
                    id link = class_createInstance(objc_getClass("CADisplayLink"), 0);
                    LinkState& l = linkState(link);
                    l.target = objc_retain(target);
                    l.action = action;
                    l.view = self;
                    return objc_autorelease(link);
                  }),
                  "");
  class_addMethod(view, objc::Sel("respondsToSelector:"),
                  reinterpret_cast<IMP>(+[](id self, SEL, SEL sel) -> signed char {
                    if (!sel) return 0;
                    if (g_hideLink.load() && sel == objc::Sel("displayLinkWithTarget:selector:")) return 0;
                    return class_respondsToSelector(object_getClass(self), sel);
                  }),
                  "");
  class_addMethod(view, objc::Sel("wantsUpdateLayer"), reinterpret_cast<IMP>(+[](id, SEL) -> signed char { return 0; }),
                  "");
  class_addMethod(view, objc::Sel("updateLayer"), reinterpret_cast<IMP>(+[](id, SEL) {}), "");
  class_addMethod(view, objc::Sel("viewDidChangeBackingProperties"), reinterpret_cast<IMP>(+[](id, SEL) {}), "");
  class_addMethod(view, objc::Sel("setLayerContentsRedrawPolicy:"), reinterpret_cast<IMP>(+[](id, SEL, long) {}), "");
  class_addMethod(view, objc::Sel("dealloc"), reinterpret_cast<IMP>(+[](id self, SEL cmd) {
                    std::erase(Pending(), self);
                    objc::SendSuper<void>(self, objc_getClass("NSView"), cmd);
                  }),
                  "");
}

void AddScreenDeviceMethods(Class screen) {
  class_addMethod(screen, objc::Sel("maximumFramesPerSecond"),
                  reinterpret_cast<IMP>(+[](id self, SEL) -> long {
                    double fps = 0;
                    zrd_display_device(ScreenDisplay(self), &fps, nullptr);
                    return static_cast<long>(fps);
                  }),
                  "");
  class_addMethod(screen, objc::Sel("canRepresentDisplayGamut:"),
                  reinterpret_cast<IMP>(+[](id self, SEL, long gamut) -> signed char {
                    int p3 = 0;
                    zrd_display_device(ScreenDisplay(self), nullptr, &p3);
                    return gamut == 1 || (gamut == 2 && p3);
                  }),
                  "");
}

namespace {

__attribute__((constructor)) void RegisterDisplaylink() {
  objc::ClassDef("CADisplayLink")
      .State(linkState)
      .Method("setPaused:",
              +[](id self, SEL, signed char on) {
                LinkState& l = linkState(self);
                const bool was = l.paused;
                l.paused = on != 0;
                if (was && !l.paused) Schedule(self);  // ticks resume a whole interval later
              })
      .Method("isPaused", +[](id self, SEL) -> signed char { return linkState(self).paused; })
      .Method("addToRunLoop:forMode:",
              +[](id self, SEL, id runLoop, id) {
                linkState(self).loop = objc::Send<CFRunLoopRef>(runLoop, "getCFRunLoop");
                Schedule(self);
              })
      .Method("invalidate",
              +[](id self, SEL) {
                LinkState& l = linkState(self);
                l.valid = false;
                l.Unschedule();
                objc_release(l.target);
                l.target = nullptr;
              })
      .Register();
  objc::ClassDef("NSTimer")
      .State(timerState)
      .ClassMethod("timerWithTimeInterval:target:selector:userInfo:repeats:",
                   +[](Class cls, SEL, double interval, id target, SEL action, id info, signed char repeats) {
                     return NewTimer(cls, interval, target, action, info, repeats != 0);
                   })
      .Method("invalidate", +[](id self, SEL) { Invalidate(self); })
      .Method("isValid", +[](id self, SEL) -> signed char { return timerState(self).target != nullptr; })
      .Method("timeInterval", +[](id self, SEL) -> double { return timerState(self).interval; })
      .Method("userInfo", +[](id self, SEL) { return timerState(self).userInfo; })
      .Register();
  objc::ClassDef("NSRunLoop")
      .ClassMethod("mainRunLoop",
                   +[](Class cls, SEL) -> id {
                     static id main = [cls] {
                       id l = class_createInstance(cls, 0);
                       objc::MakeImmortal(l);
                       return l;
                     }();
                     return main;
                   })
      .Method("getCFRunLoop", +[](id, SEL) { return CFRunLoopGetMain(); })
      .Method("addTimer:forMode:",
              +[](id self, SEL, id timer, id mode) {
                if (CFRunLoopTimerRef t = timer ? timerState(timer).timer : nullptr)
                  CFRunLoopAddTimer(objc::Send<CFRunLoopRef>(self, "getCFRunLoop"), t, reinterpret_cast<CFStringRef>(mode));
              })
      .Register();
}

}  // namespace
}  // namespace appkit

// Test control: views deny having display links (1) or have them again (0).
extern "C" __attribute__((visibility("default"))) void zrak_hide_display_link(int hide) {
  appkit::g_hideLink.store(hide != 0);
}
