// Foundation stand-in: notification centres (the default one, the distributed one and
// any other instance, such as the workspace's), notifications, the Apple event manager
// with its descriptors, and NSDate. A post reaches the observers registered for its
// name (or for every name) at once, on the posting thread; the desktop posts on the
// main thread, as the system delivers there.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace {

// Builds the Objective-C classes for notification centres, notifications, Apple events,
// descriptors and dates, with per-object data kept in Slots. A post goes from Post to Deliver,
// directly on the main thread or through a queue that a run loop source drains there; Deliver
// picks the matching observers under the centre's lock and calls them after letting it go. Apple
// events take a separate path: handlers sit in a global map, and the C functions at the end set
// the current event and call the handler. The classes are registered by a constructor function at
// load time, which also sets g_notification, so Deliver depends on it having run.
struct Observer {
  id observer;  // not retained, as the system's centres hold observers weakly
  SEL selector;
  std::string name;  // empty: every name
  id object;         // nil: any object
};

struct CenterState {
  std::mutex mu;
  std::vector<Observer> observers;
};
objc::Slot<CenterState> centerState;

// Deliver takes both references and the destructor gives them back, so an observer that retains
// the notification can still read its name and object after the post has returned.
struct NotificationState {
  id name = nullptr, object = nullptr;  // retained
  ~NotificationState() {
    objc_release(name);
    objc_release(object);
  }
};
objc::Slot<NotificationState> notificationState;
Class g_notification = nullptr;

// Callers keep the result in a function-local static, so the object is made once even when threads
// race for it, and the class of the first call decides the class of the object.
id Singleton(Class cls) {
  id c = objc::Send(objc::Send(objc::AsId(cls), "alloc"), "init");
  objc::MakeImmortal(c);
  return c;
}

void AddObserver(id self, SEL, id observer, SEL selector, id name, id object) {
  CenterState& st = centerState(self);
  std::lock_guard lk(st.mu);
  // A nil name is stored as the empty string, which Deliver takes as a match for every name.
  // Nothing looks for an equal entry, so registering the same observer twice gets it two calls for
  // each matching post.
  st.observers.push_back({observer, selector, name ? cf::Text(reinterpret_cast<CFTypeRef>(name)) : "", object});
}

// Drops every entry of this observer, whatever its selector, name or object. Entries hold bare
// pointers, so an observer has to be removed before it is freed.
void RemoveObserver(id self, SEL, id observer) {
  CenterState& st = centerState(self);
  std::lock_guard lk(st.mu);
  std::erase_if(st.observers, [observer](const Observer& o) { return o.observer == observer; });
}

void Deliver(id self, id name, id object) {
  const std::string n = cf::Text(reinterpret_cast<CFTypeRef>(name));
  // Matches are copied so that the lock is free while observers run: the mutex is not recursive,
  // and an observer that adds or removes entries would otherwise block on it. One added during a
  // delivery first hears the next post.
  std::vector<Observer> hit;
  {
    CenterState& st = centerState(self);
    std::lock_guard lk(st.mu);
    for (const Observer& o : st.observers) {
      // Names compare by text and objects by pointer. An entry for name "A" and nil object gets
      // each post of "A"; an entry for "A" and object x misses a post of "A" whose object is nil.
      if ((o.name.empty() || o.name == n) && (!o.object || o.object == object)) hit.push_back(o);
    }
  }
  // This creation reference is dropped after the last observer has run, so an observer that wants
  // the notification for longer must retain it.
  id note = class_createInstance(g_notification, 0);
  notificationState(note).name = objc_retain(name);
  notificationState(note).object = objc_retain(object);
  for (const Observer& o : hit) objc::Send<void>(o.observer, o.selector, note);
  objc_release(note);
}

// Posts from other threads, waiting for the main loop (in the common modes).
std::mutex g_laterMu;
std::vector<std::function<void()>> g_later;
// The static makes one source for the whole process and adds it to the main run loop on first use,
// whichever thread asks first.
CFRunLoopSourceRef LaterSource() {
  static CFRunLoopSourceRef src = [] {
    CFRunLoopSourceContext ctx{};
    ctx.perform = +[](void*) {
      std::vector<std::function<void()>> taken;
      {
        std::lock_guard lk(g_laterMu);
        // The whole list is taken at once because several signals before the loop gets round to
        // the source lead to a single perform call. Running the functions outside the lock lets
        // other threads queue meanwhile; what they add waits for the next pass.
        taken.swap(g_later);
      }
      for (auto& fn : taken) fn();
    };
    CFRunLoopSourceRef s = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), s, kCFRunLoopCommonModes);
    return s;
  }();
  return src;
}

// On the main thread the observers have run by the time this returns. On other threads it only
// queues the delivery and returns, so the caller can't count on any observer having seen the post
// yet.
void Post(id self, SEL, id name, id object) {
  if (pthread_main_np()) {
    Deliver(self, name, object);
    return;
  }
  // The queued function holds plain pointers that outlive the caller's scope, so it needs its own
  // references; it releases them after the delivery.
  objc_retain(name);
  objc_retain(object);
  CFRunLoopSourceRef src = LaterSource();
  {
    std::lock_guard lk(g_laterMu);
    g_later.push_back([self, name, object] {
      Deliver(self, name, object);
      objc_release(name);
      objc_release(object);
    });
  }
  // The signal has to follow the push: a perform that ran in between would find the list empty and
  // leave this post waiting for a later signal. Signalling doesn't wake a sleeping run loop, hence
  // the separate wake-up.
  CFRunLoopSourceSignal(src);
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

// Apple events: handlers by (event class, event id); the event being handled.
struct Handler {
  id target;
  SEL selector;
};
std::mutex g_eventMu;
// One handler per pair; setting another for the same class and id replaces it. The target is not
// retained.
std::map<std::pair<uint32_t, uint32_t>, Handler> g_handlers;
id g_currentEvent = nullptr;  // retained

// The integer and the enum code are separate fields, so reading the one that was not set gives 0.
struct DescriptorState {
  int32_t int32 = 0;
  uint32_t enumCode = 0;
  std::map<uint32_t, id> params;  // retained
  ~DescriptorState() {
    for (auto& [k, v] : params) objc_release(v);
  }
};
objc::Slot<DescriptorState> descriptorState;

struct DateState {
  double at = 0;  // seconds since the reference date
};
objc::Slot<DateState> dateState;

id NewDate(Class cls, double at) {
  id d = class_createInstance(cls, 0);
  dateState(d).at = at;
  return objc_autorelease(d);
}

__attribute__((constructor)) void RegisterNotifications() {
  Class center = objc::ClassDef("NSNotificationCenter")
                     .State(centerState)
                     .ClassMethod("defaultCenter",
                                  +[](Class cls, SEL) {
                                    static id c = Singleton(cls);
                                    return c;
                                  })
                     .Method("addObserver:selector:name:object:", AddObserver)
                     .Method("removeObserver:", RemoveObserver)
                     .Method("postNotificationName:object:", Post)
                     .Register();
  // A subclass of the plain centre, so adding, removing and posting are inherited. It has its own
  // static instance, and observers registered with one default centre don't hear posts to the
  // other.
  objc::ClassDef("NSDistributedNotificationCenter", center)
      .ClassMethod("defaultCenter",
                   +[](Class cls, SEL) {
                     static id c = Singleton(cls);
                     return c;
                   })
      .Register();
  g_notification = objc::ClassDef("NSNotification")
                       .State(notificationState)
                       .Method("name", +[](id self, SEL) { return notificationState(self).name; })
                       .Method("object", +[](id self, SEL) { return notificationState(self).object; })
                       .Register();
  objc::ClassDef("NSAppleEventManager")
      .ClassMethod("sharedAppleEventManager",
                   +[](Class cls, SEL) {
                     static id m = Singleton(cls);
                     return m;
                   })
      .Method("setEventHandler:andSelector:forEventClass:andEventID:",
              +[](id, SEL, id target, SEL selector, uint32_t cls, uint32_t eventID) {
                std::lock_guard lk(g_eventMu);
                g_handlers[{cls, eventID}] = {target, selector};
              })
      .Method("currentAppleEvent",
              +[](id, SEL) {
                std::lock_guard lk(g_eventMu);
                return g_currentEvent;
              })
      .Register();
  objc::ClassDef("NSAppleEventDescriptor")
      .State(descriptorState)
      .ClassMethod("descriptorWithInt32:",
                   +[](Class cls, SEL, int32_t v) {
                     id d = class_createInstance(cls, 0);
                     descriptorState(d).int32 = v;
                     return objc_autorelease(d);
                   })
      .ClassMethod("descriptorWithEnumCode:",
                   +[](Class cls, SEL, uint32_t v) {
                     id d = class_createInstance(cls, 0);
                     descriptorState(d).enumCode = v;
                     return objc_autorelease(d);
                   })
      .Method("int32Value", +[](id self, SEL) -> int32_t { return descriptorState(self).int32; })
      .Method("enumCodeValue", +[](id self, SEL) -> uint32_t { return descriptorState(self).enumCode; })
      .Method("setParamDescriptor:forKeyword:",
              +[](id self, SEL, id value, uint32_t key) {
                auto& params = descriptorState(self).params;
                // The new value is retained before the old one is released, so setting the same
                // descriptor again under its keyword can't free it in between.
                objc_retain(value);
                if (auto it = params.find(key); it != params.end()) objc_release(it->second);
                params[key] = value;
              })
      .Method("paramDescriptorForKeyword:",
              +[](id self, SEL, uint32_t key) -> id {
                auto& params = descriptorState(self).params;
                auto it = params.find(key);
                return it == params.end() ? nullptr : it->second;
              })
      .Register();
  objc::ClassDef("NSDate")
      .State(dateState)
      .ClassMethod("dateWithTimeIntervalSinceNow:",
                   +[](Class cls, SEL, double s) { return NewDate(cls, CFAbsoluteTimeGetCurrent() + s); })
      .ClassMethod("distantFuture",
                   +[](Class cls, SEL) { return NewDate(cls, std::numeric_limits<double>::max()); })
      .ClassMethod("distantPast",
                   +[](Class cls, SEL) { return NewDate(cls, std::numeric_limits<double>::lowest()); })
      .Method("timeIntervalSinceReferenceDate", +[](id self, SEL) -> double { return dateState(self).at; })
      // The reference date is 2001-01-01 00:00 UTC, 978307200 s after the Unix epoch.
      .ClassMethod("dateWithTimeIntervalSince1970:",
                   +[](Class cls, SEL, double s) { return NewDate(cls, s - 978307200.0); })
      .Method("timeIntervalSince1970", +[](id self, SEL) -> double { return dateState(self).at + 978307200.0; })
      .Register();
}

}  // namespace

extern "C" {

// Test control: the system sends an Apple event to this application; the handler
// registered for its class and id runs with event as the current Apple event. Answers
// whether a handler was registered.
__attribute__((visibility("default"))) bool zrfd_send_apple_event(uint32_t eventClass, uint32_t eventID, id event,
                                                                  id reply) {
  Handler h{};
  id was = nullptr;
  {
    std::lock_guard lk(g_eventMu);
    auto it = g_handlers.find({eventClass, eventID});
    // With no handler the current event is left as it was.
    if (it == g_handlers.end()) return false;
    h = it->second;
    // The reference held by g_currentEvent moves to this local without a retain and goes back
    // after the handler. With launch event L set, the handler of E sees E, and afterwards L is
    // current again.
    was = g_currentEvent;
    g_currentEvent = objc_retain(event);
  }
  // Called without the lock, since a handler normally asks for currentAppleEvent, which takes the
  // same mutex.
  objc::Send<void>(h.target, h.selector, event, reply);
  std::lock_guard lk(g_eventMu);
  objc_release(g_currentEvent);
  g_currentEvent = was;
  return true;
}

// Test control: the Apple event that launched the application (current while it finishes
// launching); nil for none.
__attribute__((visibility("default"))) void zrfd_set_launch_event(id event) {
  std::lock_guard lk(g_eventMu);
  // Retaining first keeps the event alive when it is already the current one.
  objc_retain(event);
  objc_release(g_currentEvent);
  g_currentEvent = event;
}

}  // extern "C"
