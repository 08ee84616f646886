// AppKit stand-in: NSEvent's event monitors. A local monitor sees this application's
// events of its mask before they are sent (sendEvent:) and answers the event to deliver,
// another one in its place, or nil to drop it; the monitors run in the order added, each
// on what the one before answered. A global monitor hears the presses that the desktop
// gives to other applications or to no window, on a later turn of the main loop; it
// cannot change them. Monitors live until removeMonitor:.
#include <algorithm>
#include <vector>

#include "base/block.hpp"
#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

namespace appkit {
namespace {

struct MonitorState {
  unsigned long long mask = 0;
  void* handler = nullptr;  // a copied block
  bool global = false;
  ~MonitorState() {
    if (handler) _Block_release(handler);
  }
};
objc::Slot<MonitorState> monitorState;

Class g_monitor = nullptr;
std::vector<id> g_monitors;  // retained, in the order added (main thread)

bool Matches(id monitor, unsigned long type) { return type < 64 && (monitorState(monitor).mask >> type) & 1; }

id Add(unsigned long long mask, void* handler, bool global) {
  if (!handler) return nullptr;
  id m = class_createInstance(g_monitor, 0);
  monitorState(m).mask = mask;
  monitorState(m).handler = _Block_copy(handler);
  monitorState(m).global = global;
  g_monitors.push_back(m);
  return m;  // AppKit hands the monitor back unowned: the list holds it until removed
}

// The monitors of a kind that want the type, retained while their handlers run (one may
// remove itself).
std::vector<id> Wanting(unsigned long type, bool global) {
  std::vector<id> out;
  for (id m : g_monitors)
    if (monitorState(m).global == global && Matches(m, type)) out.push_back(objc_retain(m));
  return out;
}

// A press elsewhere, on the main thread: the global monitors, then the popovers hear it.
void PressElsewhere(const zrd_event& e) {
  void* pool = objc_autoreleasePoolPush();
  EventFields f;
  f.type = e.type;
  f.flags = e.flags;
  f.timestamp = e.at;
  f.location = {e.x, MainHeight() - e.y};
  f.clickCount = 1;
  id ev = NewEvent(f);
  for (id m : Wanting(f.type, true)) {
    base::CallBlock<void, id>(monitorState(m).handler, ev);
    objc_release(m);
  }
  PopoversSeePress(ev);
  objc_autoreleasePoolPop(pool);
}

__attribute__((constructor)) void Connect() {
  zrd_set_elsewhere_hook(+[](const zrd_event* e, uintptr_t) {
    const zrd_event copy = *e;
    Later([copy] { PressElsewhere(copy); });
  });
}

}  // namespace

void AddMonitorMethods(Class event) {
  g_monitor = objc::ClassDef("_NSEventMonitor").State(monitorState).Register();
  Class meta = object_getClass(reinterpret_cast<id>(event));
  class_addMethod(meta, sel_registerName("addLocalMonitorForEventsMatchingMask:handler:"),
                  reinterpret_cast<IMP>(+[](Class, SEL, unsigned long long mask, void* handler) {
                    return Add(mask, handler, false);
                  }),
                  "");
  class_addMethod(meta, sel_registerName("addGlobalMonitorForEventsMatchingMask:handler:"),
                  reinterpret_cast<IMP>(+[](Class, SEL, unsigned long long mask, void* handler) {
                    return Add(mask, handler, true);
                  }),
                  "");
  class_addMethod(meta, sel_registerName("removeMonitor:"), reinterpret_cast<IMP>(+[](Class, SEL, id monitor) {
                    const auto it = std::find(g_monitors.begin(), g_monitors.end(), monitor);
                    if (it == g_monitors.end()) return;
                    g_monitors.erase(it);
                    objc_release(monitor);
                  }),
                  "");
}

id FilterLocal(id ev) {
  if (!ev) return nullptr;
  const std::vector<id> wanting = Wanting(EventOf(ev).type, false);
  for (id m : wanting) {
    if (ev) {
      id out = base::CallBlock<id, id>(monitorState(m).handler, ev);
      objc_retain(out);
      objc_release(ev);
      ev = out;
    }
    objc_release(m);
  }
  return ev;
}

}  // namespace appkit

extern "C" {

// Monitors added and not removed (tests).
__attribute__((visibility("default"))) size_t zrak_event_monitor_count(int global) {
  size_t n = 0;
  for (id m : appkit::g_monitors) n += appkit::monitorState(m).global == (global != 0);
  return n;
}

}  // extern "C"
