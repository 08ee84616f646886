// AppKit stand-in: dragging over the desktop's drag (zrd_drag_*). NSView's
// beginDraggingSessionWithItems:event:source: writes the NSDraggingItems' pasteboard
// writers to the drag pasteboard (promised types stay with their providers) and starts
// the desktop's drag with what the source allows outside the application; while it runs,
// NSApp's pointer drags move it, the release drops it and Escape (also one posted) cancels
// it. Views of this application's windows that registered a type on the drag pasteboard
// hear the destination messages with an NSDraggingInfo while the drag is over them,
// NSApp's current event carrying the held modifiers; the source hears the end on a later
// turn of the main run loop.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

namespace {

using appkit::Point;
using appkit::Rect;

struct ItemFields {
  id writer = nullptr;  // retained
  Rect frame{};
  id contents = nullptr;  // retained
  ~ItemFields() {
    objc_release(writer);
    objc_release(contents);
  }
};
objc::Slot<ItemFields> itemFields;

struct SessionFields {
  bool animates = false;
};
objc::Slot<SessionFields> sessionFields;

// One NSDraggingInfo: the drag's place (global points), what the source allows, the
// destination's window.
struct InfoFields {
  double x = 0, y = 0;
  unsigned long mask = 0;
  id window = nullptr;  // weak
  id source = nullptr;  // weak: this application's source, nil for another's drag
};
objc::Slot<InfoFields> infoFields;

struct Drag {
  id session = nullptr;     // this application's running session (retained)
  id source = nullptr;      // its source (retained)
  id last = nullptr;        // the latest session started (retained), for the tests
  std::vector<id> items;    // its dragging items (retained), for the tests
  id target = nullptr;      // the destination view under the drag (retained)
  unsigned long answered = 0;  // the target's latest answer
  bool refuseNext = false;
};
Drag& D() {
  static auto* d = new Drag;
  return *d;
}

Class g_item = nullptr, g_session = nullptr, g_info = nullptr;

bool Responds(id obj, const char* sel) { return obj && class_respondsToSelector(object_getClass(obj), objc::Sel(sel)); }

void SetTarget(id view) {
  objc_retain(view);
  objc_release(D().target);
  D().target = view;
}

std::vector<id> ItemsOf(id array) {
  std::vector<id> out;
  if (!array) return out;
  const auto n = objc::Send<unsigned long>(array, "count");
  for (unsigned long i = 0; i < n; ++i) out.push_back(objc::Send(array, "objectAtIndex:", i));
  return out;
}

// What the source allows in the context (0 outside the application, 1 inside).
unsigned long SourceMask(id source, id session, long context) {
  if (!Responds(source, "draggingSession:sourceOperationMaskForDraggingContext:")) return 0;
  return objc::Send<unsigned long>(source, "draggingSession:sourceOperationMaskForDraggingContext:", session, context);
}

// The types on the drag pasteboard, every item's.
std::vector<std::string> BoardTypes() {
  std::vector<std::string> out;
  const size_t n = zrd_board_item_count(zrd_board_drag);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; const char* t = zrd_board_type(zrd_board_drag, i, k); ++k) out.emplace_back(t);
  }
  return out;
}

// A window of this application under the global point, and the point in its coordinates.
id WindowAt(double x, double y, Point& local) {
  const uint64_t w = zrd_window_at(x, y);
  if (!w || zrd_window_pid(w) != getpid()) return nullptr;
  id win = reinterpret_cast<id>(zrd_window_owner(w));
  if (!win) return nullptr;
  const Rect f = objc::Send<Rect>(win, "frame");
  local = {x - f.o.x, appkit::MainHeight() - y - f.o.y};
  return win;
}

// The view under the point that registered a type the drag carries, or nil.
id DestinationAt(double x, double y, id& window) {
  Point p{};
  window = WindowAt(x, y, p);
  id content = window ? objc::Send(window, "contentView") : nullptr;
  id hit = content ? objc::Send(content, "hitTest:", p) : nullptr;
  const std::vector<std::string> carried = BoardTypes();
  for (id v = hit; v; v = objc::Send(v, "superview")) {
    if (!Responds(v, "registeredDraggedTypes")) continue;
    for (id t : ItemsOf(objc::Send(v, "registeredDraggedTypes"))) {
      if (std::find(carried.begin(), carried.end(), appkit::Text(t)) != carried.end()) return v;
    }
  }
  return nullptr;
}

id NewInfo(double x, double y, id window) {
  id info = class_createInstance(g_info, 0);
  InfoFields& f = infoFields(info);
  f.x = x;
  f.y = y;
  f.window = window;
  if (D().session) {
    f.source = D().source;
    f.mask = SourceMask(D().source, D().session, 1);
  } else {
    uint64_t ops = 0;
    zrd_drag_state(nullptr, &ops, nullptr, nullptr);
    f.mask = ops;
  }
  return objc_autorelease(info);
}

// NSApp's current event while a destination hears of the drag: a pointer drag with the
// modifiers held.
id DraggedEvent() {
  appkit::EventFields f;
  f.type = 6;
  f.flags = zrd_modifiers();
  return appkit::NewEvent(f);
}

unsigned long Ask(id view, const char* sel, id info) {
  if (!Responds(view, sel)) return 0;
  return objc::Send<unsigned long>(view, sel, info);
}

void Exit(id info) {
  if (D().target && Responds(D().target, "draggingExited:")) objc::Send<void>(D().target, "draggingExited:", info);
  SetTarget(nullptr);
  D().answered = 0;
}

void Moved(double x, double y) {
  id window = nullptr;
  id view = DestinationAt(x, y, window);
  id info = NewInfo(x, y, window);
  if (view != D().target) {
    Exit(info);
    if (!view) return;
    SetTarget(view);
    D().answered = Ask(view, "draggingEntered:", info);
  } else if (view) {
    D().answered = Ask(view, "draggingUpdated:", info);
  }
}

void Dropped(double x, double y) {
  id window = nullptr;
  id view = D().target;
  DestinationAt(x, y, window);
  id info = NewInfo(x, y, window);
  unsigned long op = D().answered & infoFields(info).mask;
  if (view && op) {
    objc_retain(view);
    SetTarget(nullptr);
    D().answered = 0;
    if (Responds(view, "prepareForDragOperation:") && !objc::Send<signed char>(view, "prepareForDragOperation:", info)) {
      op = 0;
    } else if (!Responds(view, "performDragOperation:") ||
               !objc::Send<signed char>(view, "performDragOperation:", info)) {
      op = 0;
    }
    objc_release(view);
  } else {
    Exit(info);
    op = 0;
  }
  zrd_drag_end(op);
}

void Ended(double x, double y, uint64_t op) {
  id session = D().session, source = D().source;
  if (!session) return;
  D().session = D().source = nullptr;
  if (Responds(source, "draggingSession:endedAtPoint:operation:")) {
    objc::Send<void>(source, "draggingSession:endedAtPoint:operation:", session, Point{x, appkit::MainHeight() - y},
                     static_cast<unsigned long>(op));
  }
  objc_release(source);
  objc_release(session);
}

// The desktop tells (any thread, nothing locked): the work runs on a later turn.
void FromDesktop(int what, double x, double y, uint64_t op) {
  appkit::Later([what, x, y, op] {
    void* pool = objc_autoreleasePoolPush();
    {
      appkit::CurrentEvent current(DraggedEvent());
      switch (what) {
        case zrd_drag_moved: Moved(x, y); break;
        case zrd_drag_exited: Exit(NewInfo(x, y, nullptr)); break;
        case zrd_drag_dropped: Dropped(x, y); break;
        case zrd_drag_ended: Ended(x, y, op); break;
        default: break;
      }
    }
    objc_autoreleasePoolPop(pool);
  });
}

// The global point of an event.
void GlobalPoint(id ev, double& x, double& y) {
  appkit::EventFields& e = appkit::EventOf(ev);
  Point p = e.location;
  if (!e.fromScreen && e.window) {
    const Rect f = objc::Send<Rect>(e.window, "frame");
    p = {p.x + f.o.x, p.y + f.o.y};
  }
  x = p.x;
  y = appkit::MainHeight() - p.y;
}

id Begin(id self, SEL, id items, id event, id source) {
  const std::vector<id> list = ItemsOf(items);
  if (std::exchange(D().refuseNext, false)) return nullptr;
  if (!self || !event || !source || list.empty() || zrd_drag_state(nullptr, nullptr, nullptr, nullptr)) return nullptr;
  double x = 0, y = 0;
  GlobalPoint(event, x, y);
  id session = class_createInstance(g_session, 0);
  if (!zrd_drag_start(getpid(), SourceMask(source, session, 0), x, y)) {
    objc_release(session);
    return nullptr;
  }
  std::vector<id> writers;
  for (id item : list) {
    if (id w = itemFields(item).writer) writers.push_back(w);
  }
  appkit::WriteToBoard(zrd_board_drag, writers);
  for (id old : D().items) objc_release(old);
  D().items.clear();
  for (id item : list) D().items.push_back(objc_retain(item));
  objc_release(D().last);
  D().last = objc_retain(session);
  D().session = session;
  D().source = objc_retain(source);
  return objc_autorelease(objc_retain(session));
}

}  // namespace

namespace appkit {

void AddDraggingMethods(Class view) {
  objc::DeclareProtocol("NSDraggingSource");
  objc::DeclareProtocol("NSDraggingDestination");
  class_addMethod(view, objc::Sel("beginDraggingSessionWithItems:event:source:"), reinterpret_cast<IMP>(Begin), "");
  g_item = objc::ClassDef("NSDraggingItem")
               .State(itemFields)
               .Method("initWithPasteboardWriter:",
                       +[](id self, SEL, id writer) {
                         itemFields(self).writer = objc_retain(writer);
                         return self;
                       })
               .Method("item", +[](id self, SEL) { return itemFields(self).writer; })
               .Method("setDraggingFrame:contents:",
                       +[](id self, SEL, Rect frame, id contents) {
                         ItemFields& f = itemFields(self);
                         f.frame = frame;
                         objc_retain(contents);
                         objc_release(f.contents);
                         f.contents = contents;
                       })
               .Method("draggingFrame", +[](id self, SEL) { return itemFields(self).frame; })
               .Register();
  g_session = objc::ClassDef("NSDraggingSession")
                  .State(sessionFields)
                  .Method("setAnimatesToStartingPositionsOnCancelOrFail:",
                          +[](id self, SEL, signed char on) { sessionFields(self).animates = on != 0; })
                  .Method("animatesToStartingPositionsOnCancelOrFail",
                          +[](id self, SEL) -> signed char { return sessionFields(self).animates; })
                  .Method("draggingPasteboard", +[](id, SEL) { return DragPasteboard(); })
                  .Register();
  g_info = objc::ClassDef("NSDraggingInfoStandIn")
               .State(infoFields)
               .Conforms("NSDraggingInfo")
               .Method("draggingPasteboard", +[](id, SEL) { return DragPasteboard(); })
               .Method("draggingSourceOperationMask", +[](id self, SEL) { return infoFields(self).mask; })
               .Method("draggingSource", +[](id self, SEL) { return infoFields(self).source; })
               .Method("draggingDestinationWindow", +[](id self, SEL) { return infoFields(self).window; })
               .Method("draggingLocation",
                       +[](id self, SEL) {
                         const InfoFields& f = infoFields(self);
                         Point p{f.x, MainHeight() - f.y};
                         if (f.window) {
                           const Rect r = objc::Send<Rect>(f.window, "frame");
                           p = {p.x - r.o.x, p.y - r.o.y};
                         }
                         return p;
                       })
               .Register();
  zrd_set_drag_hook(getpid(), FromDesktop);
}

bool DragTakesEvent(id ev) {
  if (!D().session || !ev) return false;
  const EventFields& e = EventOf(ev);
  double x = 0, y = 0;
  switch (e.type) {
    case 10:
      if (e.keyCode != 53) return false;
      zrd_drag_cancel();
      return true;
    case 6:
      GlobalPoint(ev, x, y);
      zrd_drag_move(x, y);
      return true;
    case 2:
      GlobalPoint(ev, x, y);
      zrd_drag_move(x, y);
      zrd_drag_release();
      return true;
    default:
      return false;
  }
}

}  // namespace appkit

extern "C" {

// Test controls: the next beginDraggingSessionWithItems:event:source: answers nil; the
// latest drag's items (their frames in the view and images) and whether its session
// animates back on a cancel or failure.
__attribute__((visibility("default"))) void zrak_refuse_next_drag(void) { D().refuseNext = true; }
__attribute__((visibility("default"))) size_t zrak_drag_items(void) { return D().items.size(); }
__attribute__((visibility("default"))) int zrak_drag_item(size_t n, double frame[4], id* contents) {
  if (n >= D().items.size()) return 0;
  const ItemFields& f = itemFields(D().items[n]);
  frame[0] = f.frame.o.x;
  frame[1] = f.frame.o.y;
  frame[2] = f.frame.s.w;
  frame[3] = f.frame.s.h;
  if (contents) *contents = f.contents;
  return 1;
}
__attribute__((visibility("default"))) int zrak_drag_animates(void) {
  return D().last ? sessionFields(D().last).animates : -1;
}

}  // extern "C"
