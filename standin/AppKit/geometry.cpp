// AppKit stand-in: the geometry the backend reads: NSView (frame, bounds, flipping,
// layout direction, point conversion, subviews), NSScreen over the desktop's displays
// (bottom-left coordinates: the main display's bottom left is the origin), NSEvent's
// pointer and NSColor's sRGB colours.
#include <cstdint>
#include <vector>

#include "standin/AppKit/internal.hpp"
#include "standin/desktop/desktop.h"

namespace appkit {

void RegisterStatusBar();
void RegisterViews();

namespace {

struct ViewState {
  Rect frame{};
  long direction = 0;
  bool hidden = false;
  std::vector<id> subviews;  // retained
  id superview = nullptr, window = nullptr;  // weak
  ~ViewState() {
    for (id v : subviews) objc_release(v);
  }
};
objc::Slot<ViewState> viewState;

struct ScreenState {
  uint32_t display = 0;
};
objc::Slot<ScreenState> screenState;

struct ColorState {
  double r = 0, g = 0, b = 0, a = 0;
};
objc::Slot<ColorState> colorState;

Class g_screen = nullptr;

Rect DisplayFrame(uint32_t id, bool visible) {
  double f[4] = {0, 0, 0, 0};
  zrd_display_bounds(id, f);
  Rect r = ToAppKit(f[0], f[1], f[2], f[3]);
  uint32_t main = 0;
  if (!visible || zrd_display_ids(&main, 1) != 1 || main != id) return r;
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

id Screens(Class, SEL) {
  std::vector<uint32_t> ids(zrd_display_ids(nullptr, 0));
  ids.resize(zrd_display_ids(ids.data(), static_cast<uint32_t>(ids.size())));
  std::vector<id> screens;
  for (uint32_t d : ids) {
    id s = class_createInstance(g_screen, 0);
    screenState(s).display = d;
    screens.push_back(objc_autorelease(s));
  }
  return Array(screens);
}

Point ConvertFromWindow(id self, SEL, Point p, id from) {
  if (from) return p;  // only conversions from the window are needed here
  const ViewState& v = viewState(self);
  Point q{p.x - v.frame.o.x, p.y - v.frame.o.y};
  if (objc::Send<signed char>(self, "isFlipped")) q.y = v.frame.s.h - q.y;
  return q;
}

}  // namespace

id Str(const std::string& s) {
  CFStringRef str = cf::MakeString(s);
  return str ? objc_autorelease(objc::AsId(str)) : nullptr;
}

id Array(const std::vector<id>& items) {
  std::vector<const void*> v(items.begin(), items.end());
  return objc_autorelease(objc::AsId(CFArrayCreate(nullptr, v.data(), static_cast<CFIndex>(v.size()), &kCFTypeArrayCallBacks)));
}

double MainHeight() {
  uint32_t main = 0;
  double f[4] = {0, 0, 0, 0};
  if (zrd_display_ids(&main, 1) != 1 || !zrd_display_bounds(main, f)) return 0;
  return f[3];
}

Rect ToAppKit(double x, double y, double w, double h) { return {{x, MainHeight() - y - h}, {w, h}}; }

Point PointerOnScreen() {
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  return {x, MainHeight() - y};
}

namespace {

__attribute__((constructor)) void Register() {
  objc::ClassDef("NSView")
      .State(viewState)
      .Method("initWithFrame:",
              +[](id self, SEL, Rect r) {
                viewState(self).frame = r;
                return self;
              })
      .Method("frame", +[](id self, SEL) { return viewState(self).frame; })
      .Method("setFrame:", +[](id self, SEL, Rect r) { viewState(self).frame = r; })
      .Method("bounds", +[](id self, SEL) { return Rect{{0, 0}, viewState(self).frame.s}; })
      .Method("isFlipped", +[](id, SEL) -> signed char { return 0; })
      .Method("setHidden:", +[](id self, SEL, signed char h) { viewState(self).hidden = h != 0; })
      .Method("isHidden", +[](id self, SEL) -> signed char { return viewState(self).hidden; })
      .Method("userInterfaceLayoutDirection", +[](id self, SEL) -> long { return viewState(self).direction; })
      .Method("setUserInterfaceLayoutDirection:", +[](id self, SEL, long d) { viewState(self).direction = d; })
      .Method("convertPoint:fromView:", ConvertFromWindow)
      .Method("addSubview:",
              +[](id self, SEL, id v) {
                if (!v) return;
                viewState(self).subviews.push_back(objc_retain(v));
                viewState(v).superview = self;
                viewState(v).window = viewState(self).window;
              })
      .Method("subviews", +[](id self, SEL) { return Array(viewState(self).subviews); })
      .Method("superview", +[](id self, SEL) { return viewState(self).superview; })
      .Method("window", +[](id self, SEL) { return viewState(self).window; })
      .Register();
  RegisterViews();
  g_screen = objc::ClassDef("NSScreen")
                 .State(screenState)
                 .ClassMethod("screens", Screens)
                 .ClassMethod("mainScreen",
                              +[](Class cls, SEL) -> id {
                                uint32_t main = 0;
                                if (zrd_display_ids(&main, 1) != 1) return nullptr;
                                id s = class_createInstance(cls, 0);
                                screenState(s).display = main;
                                return objc_autorelease(s);
                              })
                 .Method("frame", +[](id self, SEL) { return DisplayFrame(screenState(self).display, false); })
                 .Method("visibleFrame", +[](id self, SEL) { return DisplayFrame(screenState(self).display, true); })
                 .Method("backingScaleFactor",
                         +[](id self, SEL) -> double {
                           size_t pw = 0, ph = 0;
                           double f[4] = {0, 0, 0, 0};
                           const uint32_t d = screenState(self).display;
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
  objc::ClassDef("NSColor")
      .State(colorState)
      .ClassMethod("colorWithSRGBRed:green:blue:alpha:",
                   +[](Class cls, SEL, double r, double g, double b, double a) {
                     id c = class_createInstance(cls, 0);
                     colorState(c) = {r, g, b, a};
                     return objc_autorelease(c);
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
  RegisterStatusBar();
}

}  // namespace
}  // namespace appkit
