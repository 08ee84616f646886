// AppKit stand-in: tracking areas (NSTrackingArea) and the drag types views register. A view's areas follow the pointer as
// the desktop moves it: entering sends mouseEntered: (option 0x1) and cursorUpdate:
// (0x4), leaving mouseExited: (0x1), a move inside mouseMoved: (0x2), each to the area's
// owner. Areas with "in visible rectangle" (0x200) cover the view's bounds, others their
// own rectangle; "active in active application" (0x40) areas hear nothing while the
// application is inactive, "active always" (0x80) ones always.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

// Bits of an area's options, to be tested with &; the constants below are event type numbers, to
// be compared whole.
constexpr unsigned long kEnteredExited = 0x1, kMoved = 0x2, kCursor = 0x4, kActiveApp = 0x40, kAlways = 0x80,
                        kVisibleRect = 0x200;
constexpr unsigned long kMouseMoved = 5, kEntered = 8, kExited = 9, kCursorUpdate = 17;

struct AreaState {
  Rect rect{};
  unsigned long options = 0;
  id owner = nullptr;     // weak, as the platform's
  id userInfo = nullptr;  // retained
  // Whether the pointer was in the area when it was last examined. Entering and leaving are found
  // by comparing the new answer with this one.
  bool inside = false;
  ~AreaState() { objc_release(userInfo); }
};
objc::Slot<AreaState> areaState;

// The areas of each view (retained).
std::unordered_map<id, std::vector<id>>& Areas() {
  // Allocated once and never destroyed, so the map stays usable while other static objects are
  // torn down at exit. The view used as key is not retained.
  static auto* m = new std::unordered_map<id, std::vector<id>>;
  return *m;
}

// The array of types each view registered last (retained), keyed by the view, which is not.
std::unordered_map<id, id>& DraggedTypes() {
  static auto* m = new std::unordered_map<id, id>;
  return *m;
}

// Sends the area's owner an event of the given type, located in window coordinates. An area whose
// owner is nil hears nothing.
void Tell(id area, id window, Point inWindow, unsigned long type, const char* sel) {
  EventFields f;
  f.type = type;
  f.window = window;
  f.location = inWindow;
  id ev = NewEvent(f);
  if (id owner = areaState(area).owner) objc::Send<void>(owner, sel, ev);
}

// Compares the pointer, given in screen coordinates, with the areas of the window's views, updates
// their inside flags and tells the owners what changed.
void TrackWindow(id window, Point pointer, bool moved) {
  if (!objc::Send<signed char>(window, "isVisible")) return;
  id content = objc::Send(window, "contentView");
  std::vector<id> views;
  TreeViews(content, views);
  const Rect frame = objc::Send<Rect>(window, "frame");
  // From screen to window coordinates: a pointer at (150, 220) over a frame with its origin at
  // (100, 200) is at (50, 20).
  const Point p{pointer.x - frame.o.x, pointer.y - frame.o.y};
  for (id v : views) {
    const auto it = Areas().find(v);
    if (it == Areas().end()) continue;
    // A copy, because an owner may add or remove areas of this view while it is being told, which
    // would change the vector under the loop.
    const std::vector<id> areas = it->second;
    for (id a : areas) {
      AreaState& s = areaState(a);
      // Skipped before inside is updated: if the pointer leaves while the application is inactive,
      // the area keeps inside true, and mouseExited: goes out at the first tracking after it is
      // active again. Having the "always" bit as well overrides the skip.
      if ((s.options & kActiveApp) && !(s.options & kAlways) && !AppActive()) continue;
      const Rect local = (s.options & kVisibleRect) ? objc::Send<Rect>(v, "bounds") : s.rect;
      const Rect r = ViewRectInWindow(v, local);
      // The left and bottom edges belong to the area, the right and top ones don't: an area from x
      // = 0 of width 10 holds 0 but not 10, so two areas side by side never both claim their
      // common edge.
      const bool in = p.x >= r.o.x && p.y >= r.o.y && p.x < r.o.x + r.s.w && p.y < r.o.y + r.s.h;
      const bool was = s.inside;
      // Stored before the owner is told, so tracking started from within its handler doesn't
      // report the same crossing again.
      s.inside = in;
      if (in && !was) {
        if (s.options & kEnteredExited) Tell(a, window, p, kEntered, "mouseEntered:");
        if (s.options & kCursor) Tell(a, window, p, kCursorUpdate, "cursorUpdate:");
      } else if (!in && was) {
        if (s.options & kEnteredExited) Tell(a, window, p, kExited, "mouseExited:");
      }
      // Separate from the crossing above: a move that brings the pointer in sends mouseEntered:
      // first and then mouseMoved:, if the options ask for both.
      if (in && moved && (s.options & kMoved)) Tell(a, window, p, kMouseMoved, "mouseMoved:");
    }
  }
}

}  // namespace

// Brings the areas of all windows up to date after an event. An event that isn't a mouse move can
// still cause entering and leaving, since the pointer's present position is used and not the
// event's, but it sends no mouseMoved:.
void TrackPointer(id ev) {
  const bool moved = EventOf(ev).type == kMouseMoved;
  const Point pointer = PointerOnScreen();
  // Objects autoreleased during tracking, by the owners' handlers too, are released when this pool
  // is popped.
  void* pool = objc_autoreleasePoolPush();
  const std::vector<id> windows = Windows();
  for (id w : windows) TrackWindow(w, pointer, moved);
  objc_autoreleasePoolPop(pool);
}

void AddTrackingMethods(Class view) {
  class_addMethod(view, objc::Sel("addTrackingArea:"),
                  reinterpret_cast<IMP>(+[](id self, SEL, id area) {
                    if (!area) return;
                    auto& list = Areas()[self];
                    // Adding the same area twice keeps one entry and one reference, so a single
                    // removal is enough to drop it.
                    if (std::find(list.begin(), list.end(), area) == list.end()) list.push_back(objc_retain(area));
                  }),
                  "");
  class_addMethod(view, objc::Sel("removeTrackingArea:"),
                  reinterpret_cast<IMP>(+[](id self, SEL, id area) {
                    const auto it = Areas().find(self);
                    if (it == Areas().end()) return;
                    auto& list = it->second;
                    if (const auto a = std::find(list.begin(), list.end(), area); a != list.end()) {
                      list.erase(a);
                      // Gives back the reference taken by addTrackingArea:. The owner gets no
                      // mouseExited:, even if the pointer was inside.
                      objc_release(area);
                    }
                    // Has to come last, as it destroys the vector that list refers to.
                    if (list.empty()) Areas().erase(it);
                  }),
                  "");
  // The pasteboard types a view takes in drags: kept, for the tests to read.
  class_addMethod(view, objc::Sel("registerForDraggedTypes:"),
                  reinterpret_cast<IMP>(+[](id self, SEL, id types) {
                    auto& slot = DraggedTypes()[self];
                    // Retained before the old array is released, since both may be the same
                    // object. On the first call the slot is nil, and releasing that does nothing.
                    objc_retain(types);
                    objc_release(slot);
                    slot = types;
                  }),
                  "");
  class_addMethod(view, objc::Sel("registeredDraggedTypes"), reinterpret_cast<IMP>(+[](id self, SEL) -> id {
                    const auto it = DraggedTypes().find(self);
                    // A view that registered nothing answers an empty array, not nil.
                    return it == DraggedTypes().end() ? Array({}) : it->second;
                  }),
                  "");
  class_addMethod(view, objc::Sel("trackingAreas"), reinterpret_cast<IMP>(+[](id self, SEL) -> id {
                    const auto it = Areas().find(self);
                    return Array(it == Areas().end() ? std::vector<id>{} : it->second);
                  }),
                  "");
}

namespace {

__attribute__((constructor)) void RegisterTracking() {
  objc::ClassDef("NSTrackingArea")
      .State(areaState)
      .Method("initWithRect:options:owner:userInfo:",
              +[](id self, SEL, Rect r, unsigned long options, id owner, id info) {
                AreaState& s = areaState(self);
                s.rect = r;
                s.options = options;
                s.owner = owner;
                // Balanced by the release in AreaState's destructor; the owner, by contrast, is
                // stored without a reference.
                s.userInfo = objc_retain(info);
                return self;
              })
      .Method("rect", +[](id self, SEL) { return areaState(self).rect; })
      .Method("options", +[](id self, SEL) { return areaState(self).options; })
      .Method("owner", +[](id self, SEL) { return areaState(self).owner; })
      .Method("userInfo", +[](id self, SEL) { return areaState(self).userInfo; })
      .Register();
}

}  // namespace
}  // namespace appkit
