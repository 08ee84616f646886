// AppKit stand-in: NSCursor. The system's shared cursors (one object per class method,
// for the life of the process), the frame-resize cursors by position and direction and
// the two older diagonal ones, and cursors made from an image with a hot spot. `set`
// makes a cursor the application's current one in the desktop (by name, or by the
// image's pixels). A test can hide any class method ("NSCursor columnResizeCursor",
// zrak_hide): respondsToSelector: denies it and it answers nil.
#include <unistd.h>

#include <map>
#include <string>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

namespace appkit {
namespace {

constexpr char kCursor[] = "NSCursor";

struct CursorState {
  std::string name;     // the class method that made it, or "image"
  id image = nullptr;   // retained
  Point hotSpot{};
  ~CursorState() { objc_release(image); }
};
objc::Slot<CursorState> cursorState;
Class g_cursor = nullptr;
id g_current = nullptr;  // the cursor set last (shared or kept by its maker)

id Shared(const std::string& name) {
  static auto* made = new std::map<std::string, id>;
  id& c = (*made)[name];
  if (!c) {
    c = class_createInstance(g_cursor, 0);
    cursorState(c).name = name;
    objc::MakeImmortal(c);
  }
  return c;
}

id Named(id, SEL cmd) { return HiddenMethod(kCursor, cmd) ? nullptr : Shared(sel_getName(cmd)); }

constexpr const char* kNames[] = {
    "arrowCursor", "pointingHandCursor", "IBeamCursor", "openHandCursor", "closedHandCursor", "resizeLeftRightCursor",
    "resizeUpDownCursor", "resizeUpCursor", "resizeDownCursor", "resizeLeftCursor", "resizeRightCursor",
    "operationNotAllowedCursor", "crosshairCursor", "columnResizeCursor", "rowResizeCursor",
    "IBeamCursorForVerticalLayout", "dragCopyCursor", "dragLinkCursor", "contextualMenuCursor", "disappearingItemCursor",
    "_windowResizeNorthWestSouthEastCursor", "_windowResizeNorthEastSouthWestCursor"};

void Set(id self, SEL) {
  g_current = self;
  const CursorState& c = cursorState(self);
  Pixels px;
  if (c.image && ImagePixels(c.image, px)) {
    zrd_set_cursor(getpid(), "image", px.rgba.data(), static_cast<size_t>(px.width), static_cast<size_t>(px.height));
  } else {
    zrd_set_cursor(getpid(), c.name.c_str(), nullptr, 0, 0);
  }
}

__attribute__((constructor)) void RegisterCursor() {
  objc::ClassDef def(kCursor);
  def.State(cursorState)
      .Method("initWithImage:hotSpot:",
              +[](id self, SEL, id image, Point hot) -> id {
                if (!image) {
                  objc_release(self);
                  return nullptr;
                }
                CursorState& c = cursorState(self);
                c.name = "image";
                c.image = objc_retain(image);
                c.hotSpot = hot;
                return self;
              })
      .Method("image", +[](id self, SEL) { return cursorState(self).image; })
      .Method("hotSpot", +[](id self, SEL) { return cursorState(self).hotSpot; })
      .Method("set", Set)
      .ClassMethod("currentCursor", +[](id, SEL) { return g_current ? g_current : Shared("arrowCursor"); })
      .ClassMethod("frameResizeCursorFromPosition:inDirections:",
                   +[](id, SEL cmd, unsigned long position, unsigned long directions) -> id {
                     if (HiddenMethod(kCursor, cmd)) return nullptr;
                     return Shared("frameResize " + std::to_string(position) + " " + std::to_string(directions));
                   })
      .ClassMethod("respondsToSelector:", +[](id self, SEL, SEL sel) -> signed char {
        if (HiddenMethod(kCursor, sel)) return 0;
        return class_respondsToSelector(object_getClass(self), sel);
      });
  for (const char* name : kNames) def.ClassMethod(name, Named);
  g_cursor = def.Register();
}

}  // namespace
}  // namespace appkit
