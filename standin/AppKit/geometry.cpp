// AppKit stand-in: the geometry the backend reads: NSScreen over the desktop's displays
// (bottom-left coordinates: the main display's bottom left is the origin), NSEvent's
// pointer and NSColor's sRGB colours (views are views.cpp).
#include <cstdint>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

// Answers screen, pointer and colour queries from the desktop's state. The desktop measures y
// downwards from the top of the main display, while callers here expect it to grow upwards from
// that display's bottom, so positions pass through a flip based on MainHeight. Screen objects hold
// just a display id and ask the desktop again at each query, so they follow changes; colours hold
// fixed components. RegisterGeometry must run before ScreenOf can make instances, since it sets
// the class they are made from.
extern "C" void* CGColorCreateSRGB(double r, double g, double b, double a);

namespace appkit {

void RegisterStatusBar();
void RegisterViews();
void RegisterAccessibility();

namespace {

struct ScreenState {
  uint32_t display = 0;
};
objc::Slot<ScreenState> screenState;

struct ColorState {
  double r = 0, g = 0, b = 0, a = 0;
  // Owned by this state and handed out without an extra retain, so it lives as long as the colour
  // unless the caller retains it.
  id cg = nullptr;  // its CGColor, made on first use
  ~ColorState() { objc_release(cg); }
};
objc::Slot<ColorState> colorState;

// Set once by RegisterGeometry and null until then.
Class g_screen = nullptr;

// A colour that lives for the process.
id Named(Class cls, double r, double g, double b, double a) {
  id c = class_createInstance(cls, 0);
  ColorState& st = colorState(c);
  st.r = r;
  st.g = g;
  st.b = b;
  st.a = a;
  objc::MakeImmortal(c);
  return c;
}

}  // namespace

// With visible set, only the main display loses room to the menu bar and dock; others return their
// full frame. For a 1920 by 1080 main display with a bottom dock of 60, the height drops to 1056,
// then y becomes 60 and the height 996, so the top edge stays at 1056, just under the menu bar.
Rect DisplayFrame(uint32_t id, bool visible) {
  double f[4] = {0, 0, 0, 0};
  zrd_display_bounds(id, f);
  Rect r = ToAppKit(f[0], f[1], f[2], f[3]);
  uint32_t main = 0;
  if (!visible || zrd_display_ids(&main, 1) != 1 || main != id) return r;
  // The origin is at the bottom, so taking space off the top changes the height alone, while a
  // bottom dock must also raise y.
  r.s.h -= 24;  // the menu bar
  double dock = 0;
  switch (zrd_dock(&dock)) {
    case zrd_dock_bottom:
      r.o.y += dock;
      r.s.h -= dock;
      break;
    case zrd_dock_left:
      r.o.x += dock;
      r.s.w -= dock;
      break;
    case zrd_dock_right:
      r.s.w -= dock;
      break;
    default:
      break;
  }
  return r;
}

namespace {

id Screens(Class, SEL) {
  // The first call asks for the count and the second fills the list; resizing to the second result
  // drops unused entries if fewer displays are reported by then.
  std::vector<uint32_t> ids(zrd_display_ids(nullptr, 0));
  ids.resize(zrd_display_ids(ids.data(), static_cast<uint32_t>(ids.size())));
  std::vector<id> screens;
  for (uint32_t d : ids) {
    screens.push_back(ScreenOf(d));
  }
  return Array(screens);
}

}  // namespace

// Returns an autoreleased string, or nil when no CFString could be made.
id Str(const std::string& s) {
  CFStringRef str = cf::MakeString(s);
  return str ? objc_autorelease(objc::AsId(str)) : nullptr;
}

// The CFType callbacks make the array retain its items, so autoreleased ones, such as those from
// Screens, stay alive as long as the array does.
id Array(const std::vector<id>& items) {
  std::vector<const void*> v(items.begin(), items.end());
  return objc_autorelease(objc::AsId(CFArrayCreate(nullptr, v.data(), static_cast<CFIndex>(v.size()), &kCFTypeArrayCallBacks)));
}

// The first id the desktop reports counts as the main display. Without one the height is 0, and
// flipped positions are then simply negated.
double MainHeight() {
  uint32_t main = 0;
  double f[4] = {0, 0, 0, 0};
  if (zrd_display_ids(&main, 1) != 1 || !zrd_display_bounds(main, f)) return 0;
  return f[3];
}

// The height is subtracted too because the origin moves from the top edge to the bottom one. On a
// main display 1080 high, a rectangle at y 100 with height 200 lands at 1080 - 100 - 200 = 780.
// Applying the same formula again gives back 100.
Rect ToAppKit(double x, double y, double w, double h) { return {{x, MainHeight() - y - h}, {w, h}}; }

// Makes a new object on each call, so two screens of one display differ as pointers; compare them
// through ScreenDisplay.
id ScreenOf(uint32_t display) {
  id s = class_createInstance(g_screen, 0);
  screenState(s).display = display;
  return objc_autorelease(s);
}

// Picks the display that holds the rectangle's centre, or the first one when none does, or 0 when
// there are no displays. The centre is flipped to the desktop's coordinates first: with a main
// height of 1080, {1900, 100, 200, 300} has its centre at x 2000, y 1080 - 250 = 830.
uint32_t DisplayFor(Rect r) {
  std::vector<uint32_t> ids(zrd_display_ids(nullptr, 0));
  ids.resize(zrd_display_ids(ids.data(), static_cast<uint32_t>(ids.size())));
  const double mh = MainHeight();
  const double cx = r.o.x + r.s.w / 2, cy = mh - (r.o.y + r.s.h / 2);
  for (uint32_t d : ids) {
    double f[4] = {0, 0, 0, 0};
    zrd_display_bounds(d, f);
    // The right and bottom edges are excluded, so a centre on the border of two adjoining displays
    // belongs to just one of them.
    if (cx >= f[0] && cy >= f[1] && cx < f[0] + f[2] && cy < f[1] + f[3]) return d;
  }
  return ids.empty() ? 0 : ids[0];
}

// Asks by message instead of reading colorState, so the object need only answer the four component
// methods. On nil the array is left untouched.
bool ColorComponents(id color, double rgba[4]) {
  if (!color) return false;
  rgba[0] = objc::Send<double>(color, "redComponent");
  rgba[1] = objc::Send<double>(color, "greenComponent");
  rgba[2] = objc::Send<double>(color, "blueComponent");
  rgba[3] = objc::Send<double>(color, "alphaComponent");
  return true;
}

uint32_t ScreenDisplay(id screen) { return screen ? screenState(screen).display : 0; }

Point PointerOnScreen() {
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  // A point has no height to subtract, unlike the rectangles in ToAppKit.
  return {x, MainHeight() - y};
}

namespace {

__attribute__((constructor)) void RegisterGeometry() {
  g_screen = objc::ClassDef("NSScreen")
                 .State(screenState)
                 .ClassMethod("screens", Screens)
                 .ClassMethod("mainScreen",
                              +[](Class, SEL) -> id {
                                uint32_t main = 0;
                                if (zrd_display_ids(&main, 1) != 1) return nullptr;
                                return ScreenOf(main);
                              })
                 .Method("frame", +[](id self, SEL) { return DisplayFrame(screenState(self).display, false); })
                 .Method("visibleFrame", +[](id self, SEL) { return DisplayFrame(screenState(self).display, true); })
                 .Method("backingScaleFactor",
                         +[](id self, SEL) -> double {
                           size_t pw = 0, ph = 0;
                           double f[4] = {0, 0, 0, 0};
                           const uint32_t d = screenState(self).display;
                           // Falls back to 1 when the display cannot be read or has no width,
                           // which also avoids dividing by zero. Otherwise 3840 framebuffer pixels
                           // over a width of 1920 give 2.
                           if (!zrd_framebuffer(d, &pw, &ph) || !zrd_display_bounds(d, f) || f[2] <= 0) return 1;
                           return static_cast<double>(pw) / f[2];
                         })
                 .Method("deviceDescription",
                         +[](id self, SEL) {
                           const auto number = static_cast<long long>(screenState(self).display);
                           CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongLongType, &number);
                           CFStringRef key = cf::MakeString("NSScreenNumber");
                           const void* keys[] = {key};
                           const void* values[] = {n};
                           CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
                           // The dictionary's callbacks retained both objects, so the references
                           // created here are given up.
                           CFRelease(key);
                           CFRelease(n);
                           return objc_autorelease(objc::AsId(d));
                         })
                 .Method("localizedName",
                         +[](id self, SEL) {
                           const char* name = "";
                           zrd_display_info(screenState(self).display, nullptr, nullptr, &name);
                           return Str(name);
                         })
                 .Register();
  AddScreenDeviceMethods(g_screen);
  objc::ClassDef("NSColor")
      .State(colorState)
      .ClassMethod("colorWithSRGBRed:green:blue:alpha:",
                   +[](Class cls, SEL, double r, double g, double b, double a) {
                     id c = class_createInstance(cls, 0);
                     // This copies the cg pointer as it stands, without a retain. It works because
                     // cg is null both in the new instance and in the temporary, whose destructor
                     // would otherwise release it.
                     colorState(c) = {r, g, b, a};
                     return objc_autorelease(c);
                   })
      .ClassMethod("colorWithRed:green:blue:alpha:",
                   +[](Class cls, SEL, double r, double g, double b, double a) {
                     id c = class_createInstance(cls, 0);
                     colorState(c) = {r, g, b, a};
                     return objc_autorelease(c);
                   })
      .ClassMethod("clearColor", +[](Class cls, SEL) {
        // Made once and immortal, so each call can return the same object with no retain or
        // autorelease.
        static id c = Named(cls, 0, 0, 0, 0);
        return c;
      })
      .ClassMethod("whiteColor", +[](Class cls, SEL) {
        static id c = Named(cls, 1, 1, 1, 1);
        return c;
      })
      .ClassMethod("blackColor", +[](Class cls, SEL) {
        static id c = Named(cls, 0, 0, 0, 1);
        return c;
      })
      .ClassMethod("windowBackgroundColor", +[](Class cls, SEL) {
        static id c = Named(cls, 236 / 255.0, 236 / 255.0, 236 / 255.0, 1);
        return c;
      })
      .Method("CGColor",
              +[](id self, SEL) -> id {
                ColorState& c = colorState(self);
                // Components do not change once a colour has been handed out, so the cached
                // CGColor stays correct.
                if (!c.cg) c.cg = objc::AsId(CGColorCreateSRGB(c.r, c.g, c.b, c.a));
                return c.cg;
              })
      .Method("redComponent", +[](id self, SEL) { return colorState(self).r; })
      .Method("greenComponent", +[](id self, SEL) { return colorState(self).g; })
      .Method("blueComponent", +[](id self, SEL) { return colorState(self).b; })
      .Method("alphaComponent", +[](id self, SEL) { return colorState(self).a; })
      // The accent colour as the current appearance shows it (resolved when asked).
      .ClassMethod("controlAccentColor",
                   +[](Class cls, SEL) {
                     double c[4];
                     zrd_accent(AppearanceIsDark(CurrentAppearance()), c);
                     id color = class_createInstance(cls, 0);
                     // The components are copied, so a colour already handed out keeps its values
                     // when the appearance changes; ask again for the new accent.
                     colorState(color) = {c[0], c[1], c[2], c[3]};
                     return objc_autorelease(color);
                   })
      // Every colour here is already sRGB (the only colour space known).
      .Method("colorUsingColorSpace:", +[](id self, SEL, id space) -> id { return space ? self : nullptr; })
      .Method("getRed:green:blue:alpha:",
              +[](id self, SEL, double* r, double* g, double* b, double* a) {
                const ColorState& c = colorState(self);
                if (r) *r = c.r;
                if (g) *g = c.g;
                if (b) *b = c.b;
                if (a) *a = c.a;
              })
      .Register();
  // Called from here and not from constructors of their own, which fixes their order: NSScreen and
  // NSColor are registered by this point.
  RegisterStatusBar();
  RegisterViews();
  RegisterAccessibility();
}

}  // namespace
}  // namespace appkit
