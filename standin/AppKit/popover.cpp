// AppKit stand-in: NSViewController (a view holder) and NSPopover. A shown popover has a
// borderless window of its own holding the content view controller's view, beside the
// positioning rectangle of its view on the preferred edge (0 min-x: left of it, 1 min-y:
// below, 2 max-x: right, 3 max-y: above), centred along that edge; no arrow is drawn and
// nothing is flipped at the screen's edges. Beside a status-bar button the window is at
// the pop-up menu level; beside another view it is a child window above the view's window.
// A transient popover (behaviour 1) asks its delegate's popoverShouldClose: when a press
// falls outside its window (in this application or elsewhere; semi-transient, 2: in this
// application only) and closes on YES or without an answer; every close sends
// popoverDidClose: at once, the animation being the only thing setAnimates: changes.
#include <algorithm>
#include <vector>

#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

constexpr long kPopUpMenuLevel = 101;

struct ControllerState {
  id view = nullptr;  // retained
  ~ControllerState() { objc_release(view); }
};
objc::Slot<ControllerState> controllerState;

struct PopoverState {
  id controller = nullptr;  // retained
  id window = nullptr;      // retained while shown
  id view = nullptr;        // the positioning view, retained while shown
  id delegate = nullptr;    // weak
  Size size{0, 0};
  Rect rect{};
  long behavior = 0;
  unsigned long edge = 0;
  bool animates = true, shown = false, closedAnimated = false;
  ~PopoverState() {
    objc_release(controller);
    objc_release(window);
    objc_release(view);
  }
};
objc::Slot<PopoverState> popoverState;

Class g_controller = nullptr, g_popover = nullptr, g_popoverWindow = nullptr, g_statusButton = nullptr;
std::vector<id> g_shown;  // weak: shown popovers, in the order shown (main thread)

bool IsKind(id obj, Class cls) {
  for (Class c = obj ? object_getClass(obj) : nullptr; c; c = class_getSuperclass(c))
    if (c == cls) return true;
  return false;
}

id ContentView(const PopoverState& p) {
  return p.controller ? controllerState(p.controller).view : nullptr;
}

Size ContentSize(const PopoverState& p) {
  if (p.size.w > 0 && p.size.h > 0) return p.size;
  id v = ContentView(p);
  return v ? objc::Send<Rect>(v, "frame").s : Size{0, 0};
}

// The content rectangle of the window beside the positioning rectangle (AppKit screen
// coordinates).
Rect Placement(const PopoverState& p) {
  id win = objc::Send(p.view, "window");
  const Rect inWindow = ViewRectInWindow(p.view, p.rect);
  const Rect f = win ? objc::Send<Rect>(win, "frame") : Rect{};
  const Rect r{{f.o.x + inWindow.o.x, f.o.y + inWindow.o.y}, inWindow.s};
  const Size s = ContentSize(p);
  const double midX = r.o.x + r.s.w / 2, midY = r.o.y + r.s.h / 2;
  switch (p.edge) {
    case 0: return {{r.o.x - s.w, midY - s.h / 2}, s};
    case 2: return {{r.o.x + r.s.w, midY - s.h / 2}, s};
    case 3: return {{midX - s.w / 2, r.o.y + r.s.h}, s};
    default: return {{midX - s.w / 2, r.o.y - s.h}, s};
  }
}

void Replace(const PopoverState& p) {
  if (p.shown && p.window)
    objc::Send<void>(p.window, "setFrame:display:", Placement(p), static_cast<signed char>(1));
}

void Show(id self, SEL, Rect rect, id view, unsigned long edge) {
  PopoverState& p = popoverState(self);
  if (!view || !p.controller) return;
  p.rect = rect;
  p.edge = edge;
  if (p.view != view) {
    objc_retain(view);
    objc_release(p.view);
    p.view = view;
  }
  if (p.shown) {
    Replace(p);
    return;
  }
  const Rect frame = Placement(p);
  id win = objc::Send(objc::Send(objc::AsId(g_popoverWindow), "alloc"), "initWithContentRect:styleMask:backing:defer:",
                      frame, 0ul, 2ul, static_cast<signed char>(0));
  objc::Send<void>(win, "setReleasedWhenClosed:", static_cast<signed char>(0));
  objc::Send<void>(win, "setHasShadow:", static_cast<signed char>(1));
  if (id content = ContentView(p)) {
    objc::Send<void>(content, "setFrame:", Rect{{0, 0}, frame.s});
    objc::Send<void>(win, "setContentView:", content);
  }
  p.window = win;
  p.shown = true;
  g_shown.push_back(self);
  id anchorWindow = objc::Send(view, "window");
  if (!g_statusButton) g_statusButton = objc_getClass("NSStatusBarButton");
  if (IsKind(view, g_statusButton) || !anchorWindow) {
    objc::Send<void>(win, "setLevel:", kPopUpMenuLevel);
    objc::Send<void>(win, "orderFront:", static_cast<id>(nullptr));
  } else {
    objc::Send<void>(win, "orderFront:", static_cast<id>(nullptr));
    objc::Send<void>(anchorWindow, "addChildWindow:ordered:", win, 1L);
  }
  if (p.behavior != 0 && AppActive()) objc::Send<void>(win, "makeKeyWindow");
}

void Close(id self, SEL) {
  PopoverState& p = popoverState(self);
  if (!p.shown) return;
  objc_retain(self);  // the delegate may let go of the popover
  p.shown = false;
  p.closedAnimated = p.animates;
  std::erase(g_shown, self);
  id win = p.window;
  p.window = nullptr;
  if (id parent = objc::Send(win, "parentWindow")) objc::Send<void>(parent, "removeChildWindow:", win);
  objc::Send<void>(win, "orderOut:", static_cast<id>(nullptr));
  objc::Send<void>(win, "setContentView:", static_cast<id>(nullptr));
  objc_release(win);
  objc_release(p.view);
  p.view = nullptr;
  id d = p.delegate;
  if (d && class_respondsToSelector(object_getClass(d), sel_registerName("popoverDidClose:")))
    objc::Send<void>(d, "popoverDidClose:", self);
  objc_release(self);
}

// Whether the popover lets the user's press outside it close it.
bool ShouldClose(id self) {
  id d = popoverState(self).delegate;
  if (!d || !class_respondsToSelector(object_getClass(d), sel_registerName("popoverShouldClose:"))) return true;
  return objc::Send<signed char>(d, "popoverShouldClose:", self) != 0;
}

// Whether window is w or one of its child windows, however deep.
bool Within(id window, id w) {
  for (id x = window; x; x = objc::Send(x, "parentWindow"))
    if (x == w) return true;
  return false;
}

}  // namespace

void PopoversSeePress(id ev) {
  id at = EventOf(ev).window;
  std::vector<id> shown;
  for (id p : g_shown) shown.push_back(objc_retain(p));
  for (id self : shown) {
    const PopoverState& p = popoverState(self);
    const bool transient = p.behavior == 1 || (p.behavior == 2 && at);
    if (p.shown && transient && !Within(at, p.window) && ShouldClose(self)) Close(self, nullptr);
    objc_release(self);
  }
}

void RegisterPopovers() {
  g_controller = objc::ClassDef("NSViewController")
                     .State(controllerState)
                     .Method("setView:",
                             +[](id self, SEL, id v) {
                               objc_retain(v);
                               objc_release(controllerState(self).view);
                               controllerState(self).view = v;
                             })
                     .Method("view", +[](id self, SEL) { return controllerState(self).view; })
                     .Register();
  g_popoverWindow = objc::ClassDef("_NSPopoverWindow", "NSPanel")
                        .Method("canBecomeKeyWindow", +[](id, SEL) -> signed char { return 1; })
                        .Method("canBecomeMainWindow", +[](id, SEL) -> signed char { return 0; })
                        .Register();
  g_popover =
      objc::ClassDef("NSPopover")
          .State(popoverState)
          .Method("setContentViewController:",
                  +[](id self, SEL, id c) {
                    objc_retain(c);
                    objc_release(popoverState(self).controller);
                    popoverState(self).controller = c;
                  })
          .Method("contentViewController", +[](id self, SEL) { return popoverState(self).controller; })
          .Method("setContentSize:",
                  +[](id self, SEL, Size s) {
                    popoverState(self).size = s;
                    Replace(popoverState(self));
                  })
          .Method("contentSize", +[](id self, SEL) { return ContentSize(popoverState(self)); })
          .Method("setBehavior:", +[](id self, SEL, long b) { popoverState(self).behavior = b; })
          .Method("behavior", +[](id self, SEL) { return popoverState(self).behavior; })
          .Method("setDelegate:", +[](id self, SEL, id d) { popoverState(self).delegate = d; })
          .Method("delegate", +[](id self, SEL) { return popoverState(self).delegate; })
          .Method("setAnimates:", +[](id self, SEL, signed char on) { popoverState(self).animates = on != 0; })
          .Method("animates", +[](id self, SEL) -> signed char { return popoverState(self).animates; })
          .Method("isShown", +[](id self, SEL) -> signed char { return popoverState(self).shown; })
          .Method("setPositioningRect:",
                  +[](id self, SEL, Rect r) {
                    popoverState(self).rect = r;
                    Replace(popoverState(self));
                  })
          .Method("positioningRect", +[](id self, SEL) { return popoverState(self).rect; })
          .Method("showRelativeToRect:ofView:preferredEdge:", Show)
          .Method("close", Close)
          .Method("performClose:",
                  +[](id self, SEL, id) {
                    if (popoverState(self).shown && ShouldClose(self)) Close(self, nullptr);
                  })
          .Register();
}

}  // namespace appkit

extern "C" {

// A popover's window (nil while not shown) and whether its last close was animated (tests).
__attribute__((visibility("default"))) id zrak_popover_window(id popover) {
  return popover ? appkit::popoverState(popover).window : nullptr;
}
__attribute__((visibility("default"))) int zrak_popover_closed_animated(id popover) {
  return popover && appkit::popoverState(popover).closedAnimated ? 1 : 0;
}

}  // extern "C"
