// Pointer cursors over the drawing surface: the shape the content asks for becomes an
// NSCursor, made current at once while the pointer is inside the view and again on
// AppKit's cursor updates, except over an embedded web view, which shows its own. Older
// systems that lack a cursor method fall back to a near shape, else the arrow; shape 22
// (none) shows one transparent cursor made once per process. Main thread only.
#include <array>
#include <cstdint>

#include "base/png.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;

// NSCursor's class methods by shape; none for the diagonal resizes (6, 7) and none (22).
constexpr std::array<const char*, 23> kCursorNames = {
    "arrowCursor",           "pointingHandCursor",    "IBeamCursor",
    "openHandCursor",        "resizeLeftRightCursor", "resizeUpDownCursor",
    nullptr,                 nullptr,                 "operationNotAllowedCursor",
    "crosshairCursor",       "openHandCursor",        "closedHandCursor",
    "resizeUpCursor",        "resizeRightCursor",     "resizeDownCursor",
    "resizeLeftCursor",      "columnResizeCursor",    "rowResizeCursor",
    "IBeamCursorForVerticalLayout", "dragCopyCursor", "dragLinkCursor",
    "contextualMenuCursor",  nullptr,
};

const char* cursorName(platform::Cursor c) {
  const auto i = static_cast<std::size_t>(c);
  return i < kCursorNames.size() && kCursorNames[i] ? kCursorNames[i] : "arrowCursor";
}

// Where the first table's method is missing (older systems).
const char* fallbackName(platform::Cursor c) {
  switch (c) {
    case platform::Cursor::ColumnResize:
      return "resizeLeftRightCursor";
    case platform::Cursor::RowResize:
      return "resizeUpDownCursor";
    default:
      return "arrowCursor";
  }
}

// The system's diagonal frame-resize cursor, through the current method or the older
// private one; nil when the system has neither.
ID diagonalCursor(bool northWest) {
  const ID cls = class_("NSCursor");
  if (respondsTo(cls, "frameResizeCursorFromPosition:inDirections:")) {
    // Positions: top 1, left 2, right 8; directions: inward 1 and outward 2.
    const std::uint64_t position = northWest ? 3 : 9;
    if (ID c = send(cls, "frameResizeCursorFromPosition:inDirections:", position, std::uint64_t{3})) return c;
  }
  const char* older = northWest ? "_windowResizeNorthWestSouthEastCursor" : "_windowResizeNorthEastSouthWestCursor";
  if (respondsTo(cls, older)) return send(cls, older);
  return {};
}

ID g_invisible;  // made on first use, kept for the life of the process

}  // namespace

ID noCursor() {
  if (g_invisible) return g_invisible;
  const std::uint8_t clear[4] = {0, 0, 0, 0};
  auto png = base::EncodePremultipliedPNG(clear, 1, 1, 4);
  if (!png) return send(class_("NSCursor"), "arrowCursor");
  withPool([&] {
    const ID image = send(alloc("NSImage"), "initWithData:", nsData(*png));
    g_invisible = msgSendIDWithIDPoint(alloc("NSCursor"), sel("initWithImage:hotSpot:"), image, NSPoint{0, 0});
    release(image);
  });
  return g_invisible ? g_invisible : send(class_("NSCursor"), "arrowCursor");
}

ID nsCursor(platform::Cursor c) {
  if (c == platform::Cursor::ResizeNWSE || c == platform::Cursor::ResizeNESW) {
    if (ID d = diagonalCursor(c == platform::Cursor::ResizeNWSE)) return d;
  }
  if (c == platform::Cursor::None) return noCursor();
  const ID cls = class_("NSCursor");
  const char* name = cursorName(c);
  if (respondsTo(cls, name)) return send(cls, name);
  return send(cls, fallbackName(c));
}

void surface::applyCursor() {
  if (closed()) return;
  withPool([&] {
    if (!placed.empty()) {
      const NSPoint p = msgSendPoint(class_("NSEvent"), sel("mouseLocation"));
      const NSRect inWindow = msgSendRectWithRect(w->win, sel("convertRectFromScreen:"), NSRect{p, {0, 0}});
      const NSPoint at = msgSendPointWithPointID(view, sel("convertPoint:fromView:"), inWindow.Origin, ID{});
      if (webViewAt(at.X, at.Y)) return;  // the web view shows its own cursor
    }
    darwin::send(nsCursor(cursor), "set");
  });
}

void surface::SetCursor(platform::Cursor c) {
  cursor = c;
  if (inside) applyCursor();
}

}  // namespace ruvi::darwin
