// AppKit stand-in: NSApplication as this process's application, with its event queue
// and loops (the main event loop, modal sessions, event pumping), and NSEvent's
// application-defined events. Events wait in the application's queue; a run-loop
// source on the main loop, in the common modes, wakes whoever waits for them, so the
// loop also runs every other source while it waits, as the real one does.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <cmath>
#include <functional>

#include <unistd.h>

#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

extern "C" CFTypeRef CGEventCreateKeyboardEvent(void* source, uint16_t keycode, bool keyDown);
extern "C" void CGEventSetType(CFTypeRef e, uint32_t type);

namespace {

constexpr long kModalResponseStop = -1000, kModalResponseAbort = -1001;

struct EventState : appkit::EventFields {
  ~EventState() { objc_release(window); }
};
objc::Slot<EventState> eventState;

struct SentEvent {
  unsigned long type;
  short subtype;
};

struct AppState {
  std::mutex mu;  // guards events and sent
  std::deque<id> events;  // retained
  std::vector<SentEvent> sent;
  CFRunLoopSourceRef source = nullptr;
  id delegate = nullptr;  // not retained, as AppKit's delegates are weak
  long policy = 0;
  bool active = false, launched = false;
  std::atomic<bool> stopped{false}, modalEnded{false}, modalAborted{false};
  id modalWindow = nullptr;
  id current = nullptr;
  std::vector<std::pair<id, std::string>> observers;  // key-value observers, not retained
};

AppState& App() {
  static auto* st = new AppState;
  return *st;
}

bool Responds(id obj, const char* sel) { return obj && class_respondsToSelector(object_getClass(obj), sel_registerName(sel)); }

void Tell(const char* sel) {
  id d = App().delegate;
  if (Responds(d, sel)) objc::Send<void>(d, sel, static_cast<id>(nullptr));
}

// This process's application on the desktop (added again after a desktop reset).
void OnDesktop() {
  const char *name = nullptr, *bundle = nullptr;
  if (!zrd_app_info(getpid(), &name, &bundle)) zrd_add_app(program_invocation_short_name, "", getpid(), 0);
}

// The application comes to the front; the delegate hears of it when it was not active.
void Activate(bool tell) {
  OnDesktop();
  zrd_set_frontmost(getpid());
  const bool was = App().active;
  App().active = true;
  if (tell && !was) Tell("applicationDidBecomeActive:");
  if (!was) appkit::AppActiveChanged(true);
}

// Another application came to the front: the delegate and the key window hear of it.
void Resign() {
  if (!App().active) return;
  App().active = false;
  Tell("applicationDidResignActive:");
  appkit::AppActiveChanged(false);
}

// Wakes a loop waiting for an event, or for the end of a modal session.
void Nudge() {
  CFRunLoopSourceSignal(App().source);
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

id Take() {
  AppState& a = App();
  std::lock_guard lk(a.mu);
  if (a.events.empty()) return nullptr;
  id ev = a.events.front();
  a.events.pop_front();
  return ev;
}

// The next event (+1), waiting until the absolute time until; nil when the time passed
// or *interrupt became true first.
id WaitEvent(CFAbsoluteTime until, CFStringRef mode, bool dequeue, const std::atomic<bool>* interrupt) {
  for (;;) {
    if (dequeue) {
      // Local event monitors see (and may drop) the event on its way out of the queue.
      if (id ev = Take()) {
        if ((ev = appkit::FilterLocal(ev))) return ev;
        continue;
      }
    } else {
      std::lock_guard lk(App().mu);
      if (!App().events.empty()) return objc_retain(App().events.front());
    }
    if (interrupt && interrupt->load()) return nullptr;
    const CFAbsoluteTime left = until - CFAbsoluteTimeGetCurrent();
    if (left <= 0) return nullptr;
    if (CFRunLoopRunInMode(mode, left, true) == kCFRunLoopRunFinished) return nullptr;
  }
}

constexpr unsigned long kAppKitDefined = 13;
constexpr short kActivated = 1, kDeactivated = 2;

// Sending an event records it (tests read the record); the desktop's input goes on to its
// window, activation changes to the application.
void SendEvent(id, SEL, id ev) {
  if (!ev) return;
  AppState& a = App();
  {
    std::lock_guard lk(a.mu);
    a.sent.push_back({eventState(ev).type, eventState(ev).subtype});
  }
  const EventState& e = eventState(ev);
  if (e.type == kAppKitDefined) {
    if (e.subtype == kActivated) Activate(true);
    if (e.subtype == kDeactivated) Resign();
    return;
  }
  if (appkit::DragTakesEvent(ev)) return;  // the drag loop has the pointer and Escape
  appkit::CurrentEvent current(ev);
  if (e.type == 1 || e.type == 3 || e.type == 25) appkit::PopoversSeePress(ev);
  appkit::DispatchEvent(ev);
  appkit::RepaintAll();
}

constexpr CFAbsoluteTime kForever = std::numeric_limits<double>::max();

// Sends events on until *end is true. The main loop checks its stop only after an
// event (interruptible = false); a modal session ends as soon as it is aborted.
// A stop that came before the main loop's first event ends it after that event.
void Serve(id app, const std::atomic<bool>& end, bool interruptible) {
  for (bool first = !interruptible; first || !end.load(); first = false) {
    id ev = WaitEvent(kForever, kCFRunLoopDefaultMode, true, interruptible ? &end : nullptr);
    if (!ev) continue;
    AppState& a = App();
    id was = a.current;
    a.current = ev;
    objc::Send<void>(app, "sendEvent:", ev);
    a.current = was;
    objc_release(ev);
  }
}

void Run(id self, SEL) {
  AppState& a = App();
  if (!a.launched) {
    a.launched = true;
    Tell("applicationWillFinishLaunching:");
    Tell("applicationDidFinishLaunching:");
  }
  Serve(self, a.stopped, false);
  a.stopped = false;
}

void PostEvent(id, SEL, id ev, signed char atStart) {
  if (!ev) return;
  AppState& a = App();
  {
    std::lock_guard lk(a.mu);
    if (atStart) {
      a.events.push_front(objc_retain(ev));
    } else {
      a.events.push_back(objc_retain(ev));
    }
  }
  Nudge();
}

id NextEvent(id, SEL, unsigned long /*mask: every event matches*/, id until, id mode, signed char dequeue) {
  const CFAbsoluteTime at = until ? objc::Send<double>(until, "timeIntervalSinceReferenceDate") : 0;
  CFStringRef m = mode ? reinterpret_cast<CFStringRef>(mode) : kCFRunLoopDefaultMode;
  id ev = WaitEvent(at, m, dequeue, nullptr);
  return ev ? objc_autorelease(ev) : nullptr;
}

long RunModal(id self, SEL, id window) {
  AppState& a = App();
  id outer = a.modalWindow;
  a.modalWindow = window;
  a.modalEnded = false;
  a.modalAborted = false;
  Serve(self, a.modalEnded, true);
  a.modalWindow = outer;
  a.modalEnded = false;
  return a.modalAborted.exchange(false) ? kModalResponseAbort : kModalResponseStop;
}

void EndModal(bool abort) {
  AppState& a = App();
  if (!a.modalWindow) return;
  a.modalAborted = abort;
  a.modalEnded = true;
  Nudge();
}

// The user chose Quit (the menu, the Dock): the delegate decides; "now" (1) ends the process.
void Terminate(id self, SEL, id) {
  id d = App().delegate;
  unsigned long reply = 1;
  if (Responds(d, "applicationShouldTerminate:")) reply = objc::Send<unsigned long>(d, "applicationShouldTerminate:", self);
  if (reply != 1) return;
  Tell("applicationWillTerminate:");
  std::exit(0);
}

struct Point {
  double x, y;
};

id MouseEventWith(Class, SEL, unsigned long type, appkit::Point at, unsigned long flags, double time, long number, id,
                  long, long clicks, float) {
  appkit::EventFields f;
  f.type = type;
  f.location = at;
  f.flags = flags;
  f.timestamp = time;
  f.clickCount = clicks;
  for (id w : appkit::Windows())
    if (objc::Send<long>(w, "windowNumber") == number) f.window = w;
  return appkit::NewEvent(f);
}

// Entered and exited events, as WebKit's views are sent them; the tracking number and
// user data are not kept.
id EnterExitEventWith(Class cls, SEL, unsigned long type, appkit::Point at, unsigned long flags, double time,
                      long number, id, long, long, void*) {
  return MouseEventWith(cls, nullptr, type, at, flags, time, number, nullptr, 0, 0, 0);
}

id KeyEventWith(Class, SEL, unsigned long type, appkit::Point at, unsigned long flags, double time, long number, id,
                id chars, id unmodified, signed char repeat, unsigned short code) {
  appkit::EventFields f;
  f.type = type;
  f.location = at;
  f.flags = flags;
  f.timestamp = time;
  f.characters = appkit::Text(chars);
  f.unmodified = appkit::Text(unmodified);
  f.repeat = repeat != 0;
  f.keyCode = code;
  for (id w : appkit::Windows())
    if (objc::Send<long>(w, "windowNumber") == number) f.window = w;
  return appkit::NewEvent(f);
}

id OtherEvent(Class cls, SEL, unsigned long type, Point, unsigned long, double, long, id, short subtype, long d1,
              long d2) {
  id ev = class_createInstance(cls, 0);
  EventState& st = eventState(ev);
  st.type = type;
  st.subtype = subtype;
  st.data1 = d1;
  st.data2 = d2;
  return objc_autorelease(ev);
}

id g_app = nullptr;

__attribute__((constructor)) void RegisterApplication() {
  objc::ClassDef("NSEvent")
      .State(eventState)
      .ClassMethod("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
                   OtherEvent)
      .ClassMethod("mouseEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:clickCount:"
                   "pressure:",
                   MouseEventWith)
      .ClassMethod("enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:"
                   "trackingNumber:userData:",
                   EnterExitEventWith)
      .ClassMethod("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
                   "charactersIgnoringModifiers:isARepeat:keyCode:",
                   KeyEventWith)
      .ClassMethod("modifierFlags", +[](Class, SEL) -> unsigned long { return zrd_modifiers(); })
      .Method("type", +[](id self, SEL) -> unsigned long { return eventState(self).type; })
      .Method("subtype", +[](id self, SEL) -> short { return eventState(self).subtype; })
      .Method("data1", +[](id self, SEL) -> long { return eventState(self).data1; })
      .Method("data2", +[](id self, SEL) -> long { return eventState(self).data2; })
      .Method("window", +[](id self, SEL) { return eventState(self).window; })
      .Method("windowNumber",
              +[](id self, SEL) -> long {
                id w = eventState(self).window;
                return w ? objc::Send<long>(w, "windowNumber") : 0;
              })
      .Method("locationInWindow",
              +[](id self, SEL) {
                EventState& e = eventState(self);
                if (e.fromScreen && e.window) {
                  const appkit::Rect f = objc::Send<appkit::Rect>(e.window, "frame");
                  e.location = {e.location.x - f.o.x, e.location.y - f.o.y};
                  e.fromScreen = false;
                }
                return e.location;
              })
      .Method("modifierFlags", +[](id self, SEL) -> unsigned long { return eventState(self).flags; })
      .Method("clickCount", +[](id self, SEL) -> long { return eventState(self).clickCount; })
      .Method("buttonNumber", +[](id self, SEL) -> long { return eventState(self).button; })
      .Method("timestamp", +[](id self, SEL) -> double { return eventState(self).timestamp; })
      .Method("keyCode", +[](id self, SEL) -> unsigned short { return eventState(self).keyCode; })
      .Method("characters", +[](id self, SEL) { return appkit::Str(eventState(self).characters); })
      .Method("charactersIgnoringModifiers", +[](id self, SEL) { return appkit::Str(eventState(self).unmodified); })
      .Method("isARepeat", +[](id self, SEL) -> signed char { return eventState(self).repeat; })
      .Method("deltaX", +[](id self, SEL) -> double { return eventState(self).dx; })
      .Method("deltaY", +[](id self, SEL) -> double { return eventState(self).dy; })
      .Method("scrollingDeltaX", +[](id self, SEL) -> double { return eventState(self).dx; })
      .Method("scrollingDeltaY", +[](id self, SEL) -> double { return eventState(self).dy; })
      .Method("hasPreciseScrollingDeltas", +[](id self, SEL) -> signed char { return eventState(self).precise; })
      // A CoreGraphics event of the same kind (autoreleased), for the keyboard type.
      .Method("CGEvent",
              +[](id self, SEL) -> id {
                const EventState& e = eventState(self);
                if (e.type != 10 && e.type != 11 && e.type != 12) return nullptr;
                CFTypeRef ce = CGEventCreateKeyboardEvent(nullptr, e.keyCode, e.type == 10);
                if (e.type == 12) CGEventSetType(ce, 12);
                return objc_autorelease(objc::AsId(ce));
              })
      .ClassMethod("mouseLocation", +[](Class, SEL) { return appkit::PointerOnScreen(); })
      .Register();
  appkit::AddMonitorMethods(objc_getClass("NSEvent"));
  Class app =
      objc::ClassDef("NSApplication", "NSResponder")
          .ClassMethod("sharedApplication",
                       +[](Class cls, SEL) -> id {
                         static id shared = [cls] {
                           id a = class_createInstance(cls, 0);
                           objc::MakeImmortal(a);
                           CFRunLoopSourceContext ctx{};
                           ctx.perform = +[](void*) {};  // a waiter looks at the queue itself
                           App().source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
                           CFRunLoopAddSource(CFRunLoopGetMain(), App().source, kCFRunLoopCommonModes);
                           g_app = a;
                           return a;
                         }();
                         return shared;
                       })
          .Method("run", Run)
          .Method("stop:",
                  +[](id, SEL, id) {
                    App().stopped = true;
                    CFRunLoopWakeUp(CFRunLoopGetMain());
                  })
          .Method("postEvent:atStart:", PostEvent)
          .Method("nextEventMatchingMask:untilDate:inMode:dequeue:", NextEvent)
          .Method("sendEvent:", SendEvent)
          .Method("currentEvent", +[](id, SEL) { return App().current; })
          .Method("runModalForWindow:", RunModal)
          .Method("abortModal", +[](id, SEL) { EndModal(true); })
          .Method("stopModal", +[](id, SEL) { EndModal(false); })
          .Method("modalWindow", +[](id, SEL) { return App().modalWindow; })
          .Method("terminate:", Terminate)
          .Method("setDelegate:", +[](id, SEL, id d) { App().delegate = d; })
          .Method("delegate", +[](id, SEL) { return App().delegate; })
          .Method("setActivationPolicy:", +[](id, SEL, long p) -> signed char {
            if (p < 0 || p > 2) return 0;
            App().policy = p;
            return 1;
          })
          .Method("activationPolicy", +[](id, SEL) -> long { return App().policy; })
          .Method("activateIgnoringOtherApps:", +[](id, SEL, signed char) { Activate(false); })
          .Method("isActive", +[](id, SEL) -> signed char { return App().active; })
          .Method("deactivate",
                  +[](id, SEL) {
                    if (!App().active) return;
                    App().active = false;
                    appkit::AppActiveChanged(false);
                  })
          .Method("keyWindow", +[](id, SEL) { return appkit::KeyWindow(); })
          .Method("mainWindow", +[](id, SEL) { return appkit::MainWindow(); })
          .Method("windows", +[](id, SEL) { return appkit::Array(appkit::Windows()); })
          .Method("windowWithWindowNumber:",
                  +[](id, SEL, long n) -> id {
                    for (id w : appkit::Windows())
                      if (objc::Send<long>(w, "windowNumber") == n) return w;
                    return nullptr;
                  })
          .Method("presentationOptions", +[](id, SEL) -> unsigned long { return appkit::PresentationOptions(); })
          .Method("setPresentationOptions:", +[](id, SEL, unsigned long o) { appkit::SetPresentationOptions(o); })
          .Method("currentSystemPresentationOptions",
                  +[](id, SEL) -> unsigned long { return appkit::PresentationOptions(); })
          .Method("addObserver:forKeyPath:options:context:",
                  +[](id, SEL, id observer, id path, unsigned long, void*) {
                    App().observers.emplace_back(observer, cf::Text(reinterpret_cast<CFTypeRef>(path)));
                  })
          .Register();
  appkit::AddControllerMethods(app);
  appkit::AddAppearanceMethods(app);
  appkit::AddApplicationMenus(app);
}

}  // namespace

namespace appkit {

id SharedApp() { return g_app; }
void ActivateApp() { Activate(true); }

id NewEvent(const EventFields& f) {
  id ev = class_createInstance(objc_getClass("NSEvent"), 0);
  static_cast<EventFields&>(eventState(ev)) = f;
  objc_retain(f.window);
  return objc_autorelease(ev);
}
EventFields& EventOf(id ev) { return eventState(ev); }

void PostToApp(id ev) { PostEvent(nullptr, nullptr, ev, 0); }
bool AppActive() { return App().active; }
CurrentEvent::CurrentEvent(id ev) : was_(App().current) { App().current = ev; }
CurrentEvent::~CurrentEvent() { App().current = was_; }
id MouseEvent(unsigned long type) {
  return OtherEvent(objc_getClass("NSEvent"), nullptr, type, {0, 0}, 0, 0, 0, nullptr, 0, 0, 0);
}

namespace {

// Work for later turns of the main run loop, run by a source in the common modes.
struct LaterQueue {
  std::mutex mu;
  std::deque<std::function<void()>> fns;
  CFRunLoopSourceRef source = nullptr;
};
LaterQueue& Queue() {
  static auto* q = [] {
    auto* lq = new LaterQueue;
    CFRunLoopSourceContext ctx{};
    ctx.perform = +[](void*) {
      void* pool = objc_autoreleasePoolPush();
      for (int n = 0; n < 1000; ++n) {
        std::function<void()> fn;
        {
          std::lock_guard lk(Queue().mu);
          if (Queue().fns.empty()) break;
          fn = std::move(Queue().fns.front());
          Queue().fns.pop_front();
        }
        fn();
      }
      RepaintAll();
      objc_autoreleasePoolPop(pool);
    };
    lq->source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), lq->source, kCFRunLoopCommonModes);
    return lq;
  }();
  return *q;
}

bool RunOneLater() {
  std::function<void()> fn;
  {
    std::lock_guard lk(Queue().mu);
    if (Queue().fns.empty()) return false;
    fn = std::move(Queue().fns.front());
    Queue().fns.pop_front();
  }
  fn();
  return true;
}

// An event of the desktop's stream for this application (any thread, the desktop locked):
// an NSEvent in NSApp's queue. Presses count clicks (within half a second, 4 points).
void FromDesktop(const zrd_event* e, uintptr_t owner) {
  static struct {
    uint32_t type = 0;
    double at = 0, x = 0, y = 0;
    long count = 0;
  } last;
  EventFields f;
  f.type = e->type;
  f.flags = e->flags;
  f.timestamp = e->at;
  f.button = e->button;
  f.window = reinterpret_cast<id>(owner);
  f.location = {e->x, MainHeight() - e->y};
  f.fromScreen = true;
  switch (e->type) {
    case 1:
    case 3:
    case 25: {
      const bool again = last.type == e->type && e->at - last.at < 0.5 && std::abs(e->x - last.x) <= 4 &&
                         std::abs(e->y - last.y) <= 4;
      last.count = again ? last.count + 1 : 1;
      last.type = e->type;
      last.at = e->at;
      last.x = e->x;
      last.y = e->y;
      f.clickCount = last.count;
      f.button = e->type == 1 ? 0 : e->type == 3 ? 1 : (e->button > 1 ? e->button : 2);
      break;
    }
    case 2:
    case 4:
    case 26:
      f.clickCount = last.count;
      break;
    case 10:
    case 11:
      f.keyCode = static_cast<unsigned short>(e->keycode);
      f.repeat = e->autorepeat != 0;
      f.characters = KeyCharacters(e->keycode, (e->flags & (1u << 17)) != 0);
      f.unmodified = KeyCharacters(e->keycode, false);
      f.fromScreen = false;
      break;
    case 12:
      f.fromScreen = false;
      break;
    default:
      break;
  }
  id ev = class_createInstance(objc_getClass("NSEvent"), 0);
  static_cast<EventFields&>(eventState(ev)) = f;
  objc_retain(f.window);
  PostEvent(nullptr, nullptr, ev, 0);
  objc_release(ev);
}

// Another application came to the front, or this one (any thread).
void FrontFromDesktop(int32_t pid) {
  EventFields f;
  f.type = kAppKitDefined;
  f.subtype = pid == getpid() ? kActivated : kDeactivated;
  id ev = class_createInstance(objc_getClass("NSEvent"), 0);
  static_cast<EventFields&>(eventState(ev)) = f;
  PostEvent(nullptr, nullptr, ev, 0);
  objc_release(ev);
}

__attribute__((constructor)) void ConnectDesktop() {
  Queue();
  zrd_set_app_hooks(getpid(), FromDesktop, FrontFromDesktop, +[] { ScheduleWindowCheck(); });
}

}  // namespace

void Later(std::function<void()> fn) {
  {
    std::lock_guard lk(Queue().mu);
    Queue().fns.push_back(std::move(fn));
  }
  CFRunLoopSourceSignal(Queue().source);
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

int SettleOnce();

std::string KeyCharacters(int64_t keycode, bool shift) {
  char buf[16] = {};
  zrd_key_text(keycode, shift ? 1 : 0, buf, sizeof buf);
  return buf;
}

// Each round runs what is waiting and then ends as a pass of the main run loop does:
// its observers hear that it is about to wait (views marked for display are displayed);
// what that made runs in the next round.
int Settle() {
  void* pool = objc_autoreleasePoolPush();
  int ran = 0;
  for (int round = 0; round < 100; ++round) {
    ran += SettleOnce();
    zrcf_notify_observers(CFRunLoopGetMain(), kCFRunLoopBeforeWaiting);
    bool waiting = false;
    {
      std::lock_guard lk(App().mu);
      waiting = !App().events.empty();
    }
    {
      std::lock_guard lk(Queue().mu);
      waiting = waiting || !Queue().fns.empty();
    }
    if (!waiting) break;
  }
  RepaintAll();
  objc_autoreleasePoolPop(pool);
  return ran;
}

int SettleOnce() {
  int ran = 0;
  for (bool any = true; any && ran < 100000;) {
    any = false;
    while (id ev = Take()) {
      if (!(ev = FilterLocal(ev))) {
        ++ran;
        any = true;
        continue;
      }
      CurrentEvent current(ev);
      objc::Send<void>(g_app ? g_app : objc::Send(objc::AsId(objc_getClass("NSApplication")), "sharedApplication"),
                       "sendEvent:", ev);
      objc_release(ev);
      ++ran;
      any = true;
    }
    while (RunOneLater()) {
      ++ran;
      any = true;
    }
  }
  return ran;
}

}  // namespace appkit

extern "C" {

// Test controls: the events sent so far (their type and subtype), oldest first.
__attribute__((visibility("default"))) int zrak_sent_events(unsigned long* types, short* subtypes, int max) {
  std::lock_guard lk(App().mu);
  const auto& sent = App().sent;
  for (int i = 0; i < max && i < static_cast<int>(sent.size()); ++i) {
    types[i] = sent[i].type;
    subtypes[i] = sent[i].subtype;
  }
  return static_cast<int>(sent.size());
}
__attribute__((visibility("default"))) void zrak_clear_sent_events(void) {
  std::lock_guard lk(App().mu);
  App().sent.clear();
}

// The system's appearance changed: the observers of "effectiveAppearance" hear of it.
__attribute__((visibility("default"))) void zrak_change_appearance(void) {
  appkit::WindowsAppearanceChanged();
  for (const auto& [observer, path] : App().observers) {
    if (path != "effectiveAppearance") continue;
    CFStringRef p = cf::MakeString(path);
    objc::Send<void>(observer, "observeValueForKeyPath:ofObject:change:context:", objc::AsId(p), g_app,
                     static_cast<id>(nullptr), static_cast<void*>(nullptr));
    CFRelease(p);
  }
}

// The user clicks the application's Dock icon (main thread): an inactive application is
// activated (the delegate hears applicationDidBecomeActive:), then the delegate is asked
// to reopen, told whether windows are visible.
__attribute__((visibility("default"))) void zrak_click_dock_icon(int visibleWindows) {
  Activate(true);
  id d = App().delegate;
  if (Responds(d, "applicationShouldHandleReopen:hasVisibleWindows:")) {
    objc::Send<signed char>(d, "applicationShouldHandleReopen:hasVisibleWindows:", g_app,
                            static_cast<signed char>(visibleWindows != 0));
  }
}

// Another application (pid), or this one (0 or its own pid), comes to the front (main
// thread): this application resigns or becomes active, and its delegate hears of it.
__attribute__((visibility("default"))) void zrak_bring_to_front(int32_t pid) {
  if (pid == 0 || pid == getpid()) {
    Activate(true);
    return;
  }
  zrd_set_frontmost(pid);
  Resign();
}

// A new event (autoreleased) as the desktop would deliver it to a window of this
// application: location in the window's coordinates; a key event's characters come
// from the desktop's keyboard layout.
__attribute__((visibility("default"))) id zrak_make_event(unsigned long type, double x, double y, unsigned long flags,
                                                          long button, long clicks, unsigned short keyCode, double dx,
                                                          double dy, int precise, int repeat, id window) {
  appkit::EventFields f;
  f.type = type;
  f.location = {x, y};
  f.flags = flags;
  f.button = button;
  f.clickCount = clicks;
  f.keyCode = keyCode;
  f.dx = dx;
  f.dy = dy;
  f.precise = precise != 0;
  f.repeat = repeat != 0;
  f.window = window;
  if (type == 10 || type == 11) {
    f.characters = appkit::KeyCharacters(keyCode, (flags & (1u << 17)) != 0);
    f.unmodified = appkit::KeyCharacters(keyCode, false);
  }
  return appkit::NewEvent(f);
}

// Runs the events waiting in NSApp's queue and the work queued for later turns of the
// main run loop, until none is left (main thread); answers how many ran.
__attribute__((visibility("default"))) int zrak_settle(void) { return appkit::Settle(); }

}  // extern "C"
