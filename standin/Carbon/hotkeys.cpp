// The event manager's global hot keys over the desktop: handlers installed on the
// application target, hot keys held in the desktop, and presses handed from the
// injecting thread to the main run loop through one run-loop source.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "standin/Carbon/Carbon.h"
#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/desktop/desktop.h"

// Carries hot-key presses from the thread the desktop reports them on to handlers on the main run
// loop. RegisterEventHotKey claims a combination in the desktop and keeps the caller's id with the
// registration number; the first successful InstallEventHandler attaches the loop source and the
// desktop's hook. Pressed then queues the number and wakes the loop, and Deliver turns it back
// into the caller's id for GetEventParameter. The tables and the queue sit in one EventManager
// behind its mutex.
struct OpaqueEventTargetRef {
  int unused;
};
struct OpaqueEventRef {
  uint32_t eventClass, eventKind;
  EventHotKeyID hotKey;
};

namespace {

// Carbon's modifiers and the desktop's (CoreGraphics') flags.
constexpr std::pair<uint32_t, uint64_t> kModifiers[] = {
    {0x100, 0x100000},  // cmdKey
    {0x200, 0x20000},   // shiftKey
    {0x800, 0x80000},   // optionKey
    {0x1000, 0x40000},  // controlKey
};

struct Handler {
  EventHandlerUPP fn;
  std::vector<EventTypeSpec> types;
  void* userData;
};

struct HotKeyRecord {
  uint64_t registration;
  EventHotKeyID id;
};

struct EventManager {
  std::mutex mu;
  std::map<EventHandlerRef, Handler> handlers;
  std::map<EventHotKeyRef, HotKeyRecord> hotKeys;
  std::deque<uint64_t> presses;  // registrations pressed, for the main loop
  CFRunLoopSourceRef source = nullptr;
  // Shared by handler and hot-key references, which are counters cast to pointers and must never
  // be dereferenced. Starting at 1 keeps them from being null.
  uintptr_t next = 1;
};
EventManager& M() {
  // Never destroyed, so a press arriving on another thread during exit still finds a live mutex
  // and queue.
  static auto* m = new EventManager;
  return *m;
}

OpaqueEventTargetRef g_appTarget;

// On the main run loop: each waiting press goes to the handlers of its event type.
void Deliver(void*) {
  for (;;) {
    // Lives on this stack frame, so a handler may read the event only until it returns.
    OpaqueEventRef event{zrcarbon_keyboard_class, zrcarbon_hot_key_pressed, {}};
    std::vector<Handler> handlers;
    {
      std::lock_guard lk(M().mu);
      // One signal can stand for several presses, so the loop runs until the queue is empty.
      if (M().presses.empty()) return;
      const uint64_t registration = M().presses.front();
      M().presses.pop_front();
      auto it = std::find_if(M().hotKeys.begin(), M().hotKeys.end(),
                             [&](const auto& e) { return e.second.registration == registration; });
      if (it == M().hotKeys.end()) continue;  // unregistered meanwhile
      event.hotKey = it->second.id;
      for (const auto& [ref, h] : M().handlers) {
        for (const EventTypeSpec& t : h.types) {
          if (t.eventClass == event.eventClass && t.eventKind == event.eventKind) {
            handlers.push_back(h);
            // Stops at the first match, so a handler that lists the same event type twice is still
            // called once per press.
            break;
          }
        }
      }
    }
    // Called on copies with mu released, so a handler may register or unregister hot keys without
    // deadlocking on the mutex.
    for (const Handler& h : handlers) h.fn(nullptr, &event, h.userData);
  }
}

// Any thread (the desktop's hook): a press of one of this process's hot keys.
void Pressed(uint64_t registration) {
  CFRunLoopSourceRef source;
  {
    std::lock_guard lk(M().mu);
    M().presses.push_back(registration);
    source = M().source;
  }
  if (!source) return;
  CFRunLoopSourceSignal(source);
  CFRunLoopWakeUp(CFRunLoopGetMain());
}

// The main loop's source and the desktop's hook, once (mu held).
void Attach() {
  // Makes later installations harmless: a second source or hook is never set up.
  if (M().source) return;
  CFRunLoopSourceContext ctx{};
  ctx.perform = Deliver;
  M().source = CFRunLoopSourceCreate(nullptr, 0, &ctx);
  CFRunLoopAddSource(CFRunLoopGetMain(), M().source, kCFRunLoopCommonModes);
  zrd_set_hotkey_hook(Pressed);
}

int32_t Scripted(bool install) {
  int32_t in = 0, reg = 0;
  zrd_hotkey_script(&in, &reg);
  return install ? in : reg;
}

}  // namespace

extern "C" {

EventTargetRef GetApplicationEventTarget(void) { return &g_appTarget; }

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, size_t numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
  if (outRef) *outRef = nullptr;
  // A null list is fine when numTypes is 0; such a handler is stored but matches no event.
  if (target != &g_appTarget || !handler || (numTypes && !list)) return zrcarbon_param_err;
  if (const int32_t status = Scripted(true)) return status;
  std::lock_guard lk(M().mu);
  Attach();
  auto ref = reinterpret_cast<EventHandlerRef>(M().next++);
  M().handlers[ref] = Handler{handler, std::vector<EventTypeSpec>(list, list + numTypes), userData};
  if (outRef) *outRef = ref;
  return 0;
}

OSStatus RegisterEventHotKey(uint32_t keyCode, uint32_t modifiers, EventHotKeyID hotKeyID, EventTargetRef target,
                             uint32_t, EventHotKeyRef* outRef) {
  if (outRef) *outRef = nullptr;
  if (target != &g_appTarget) return zrcarbon_param_err;
  if (const int32_t status = Scripted(false)) return status;
  uint64_t flags = 0;
  for (const auto& [carbon, cg] : kModifiers) {
    // Bits outside the table are dropped. Modifiers 0x300, for example, become 0x100000 | 0x20000
    // = 0x120000.
    if (modifiers & carbon) flags |= cg;
  }
  const uint64_t registration = zrd_hotkey_register(keyCode, flags, getpid());
  if (!registration) return zrcarbon_hot_key_exists;
  std::lock_guard lk(M().mu);
  auto ref = reinterpret_cast<EventHotKeyRef>(M().next++);
  M().hotKeys[ref] = HotKeyRecord{registration, hotKeyID};
  if (outRef) *outRef = ref;
  return 0;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey) {
  uint64_t registration;
  {
    std::lock_guard lk(M().mu);
    auto it = M().hotKeys.find(hotKey);
    if (it == M().hotKeys.end()) return zrcarbon_hot_key_invalid;
    registration = it->second.registration;
    // Erased before the desktop is told, so presses still queued for it find no record in Deliver
    // and are dropped.
    M().hotKeys.erase(it);
  }
  // Called with mu released, as Pressed takes the same mutex.
  zrd_hotkey_unregister(registration);
  return 0;
}

OSStatus GetEventParameter(EventRef event, uint32_t name, uint32_t desiredType, uint32_t* outActualType,
                           size_t bufferSize, size_t* outActualSize, void* outData) {
  // The outputs are cleared first, so each failure below reports type 0 and size 0.
  if (outActualType) *outActualType = 0;
  if (outActualSize) *outActualSize = 0;
  if (!event) return zrcarbon_param_err;
  if (event->eventClass != zrcarbon_keyboard_class || name != zrcarbon_direct_object ||
      desiredType != zrcarbon_hot_key_id_type) {
    return zrcarbon_parameter_not_found;
  }
  // The buffer must hold the whole 8-byte id; a shorter one fails and nothing is copied.
  if (bufferSize < sizeof(EventHotKeyID) || !outData) return zrcarbon_param_err;
  std::memcpy(outData, &event->hotKey, sizeof(EventHotKeyID));
  if (outActualType) *outActualType = zrcarbon_hot_key_id_type;
  if (outActualSize) *outActualSize = sizeof(EventHotKeyID);
  return 0;
}

}  // extern "C"
