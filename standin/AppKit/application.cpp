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

#include <unistd.h>

#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

constexpr unsigned long kApplicationDefined = 15;
constexpr long kModalResponseStop = -1000, kModalResponseAbort = -1001;

struct EventState {
  unsigned long type = 0;
  short subtype = 0;
  long data1 = 0, data2 = 0;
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
      if (id ev = Take()) return ev;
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

// Nothing on the desktop handles an event: sending one records it (tests read the record).
void SendEvent(id, SEL, id ev) {
  if (!ev) return;
  AppState& a = App();
  std::lock_guard lk(a.mu);
  a.sent.push_back({eventState(ev).type, eventState(ev).subtype});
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

__attribute__((constructor)) void Register() {
  objc::ClassDef("NSEvent")
      .State(eventState)
      .ClassMethod("otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
                   OtherEvent)
      .Method("type", +[](id self, SEL) -> unsigned long { return eventState(self).type; })
      .Method("subtype", +[](id self, SEL) -> short { return eventState(self).subtype; })
      .Method("data1", +[](id self, SEL) -> long { return eventState(self).data1; })
      .Method("data2", +[](id self, SEL) -> long { return eventState(self).data2; })
      .ClassMethod("mouseLocation", +[](Class, SEL) { return appkit::PointerOnScreen(); })
      .Register();
  Class app =
      objc::ClassDef("NSApplication")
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
          .Method("deactivate", +[](id, SEL) { App().active = false; })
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
bool AppActive() { return App().active; }
CurrentEvent::CurrentEvent(id ev) : was_(App().current) { App().current = ev; }
CurrentEvent::~CurrentEvent() { App().current = was_; }
id MouseEvent(unsigned long type) {
  return OtherEvent(objc_getClass("NSEvent"), nullptr, type, {0, 0}, 0, 0, 0, nullptr, 0, 0, 0);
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
  if (!App().active) return;
  App().active = false;
  Tell("applicationDidResignActive:");
}

}  // extern "C"
