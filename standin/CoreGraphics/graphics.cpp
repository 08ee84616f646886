// CoreGraphics stand-in: displays, images and bitmap contexts over the virtual
// desktop's framebuffers, screen-capture access, events that carry the desktop's
// pointer and modifiers, posting into the desktop's event stream, and the event tap.
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreGraphics/bitmap.h"
#include "standin/Metal/script.hpp"
#include "standin/desktop/desktop.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

typedef uint32_t CGDirectDisplayID;
typedef int32_t CGError;
typedef struct CGImageOpaque* CGImageRef;
typedef struct CGColorSpaceOpaque* CGColorSpaceRef;
typedef struct CGContextOpaque* CGContextRef;
typedef struct CGEventOpaque* CGEventRef;
typedef struct CGEventSourceOpaque* CGEventSourceRef;
typedef uint64_t CGEventFlags;
typedef uint32_t CGEventType;

namespace {

enum : CGError { kCGErrorSuccess = 0, kCGErrorIllegalArgument = 1001 };
// Bitmap layout: the alpha info of the low bits; "premultiplied last" (RGBA, byte order
// default or 32-bit big endian) and "alpha only" (one byte, no colour space) are drawn.
constexpr uint32_t kAlphaInfoMask = 0x1F, kPremultipliedLast = 1, kAlphaOnly = 7, kByteOrderMask = 0x7000,
                   kByteOrder32Big = 0x4000;

struct ImageState {
  size_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // unpremultiplied, rows top to bottom
  // An image made by CGImageCreate wraps its provider's data as the platform does (no
  // copy); rgba is made from it on first read.
  CFDataRef data = nullptr;  // retained
  size_t bytesPerRow = 0;
  uint32_t info = 0;
  ~ImageState() {
    if (data) CFRelease(data);
  }
};
struct ProviderState {
  CFDataRef data = nullptr;  // retained
  ~ProviderState() {
    if (data) CFRelease(data);
  }
};
struct ContextState {
  // Drawing settings the text engine makes before it draws glyphs.
  bool antialias = true, smoothFonts = true, subpixelPositioning = false, subpixelQuantization = false;
  CGFloat scaleX = 1, scaleY = 1;
  CGFloat fill[4] = {0, 0, 0, 1};
  uint8_t* data = nullptr;
  std::vector<uint8_t> own;  // when the caller gave no buffer
  size_t width = 0, height = 0, bytesPerRow = 0;
  bool alphaOnly = false;
};
struct EventState {
  zrd_event e{};
};
struct SpaceState {
  CFStringRef name = nullptr;  // an immortal constant
};

objc::Slot<ImageState> image;
objc::Slot<ProviderState> providerState;
objc::Slot<ContextState> context;
objc::Slot<EventState> event;
objc::Slot<SpaceState> spaceState;

struct Classes {
  Class image, space, context, event, provider;
  CFTypeID imageType = 0;
};

const Classes& Types() {
  static const Classes c = [] {
    Classes k{};
    k.image = objc::ClassDef("CGImage").State(image).Register();
    k.space = objc::ClassDef("CGColorSpace").State(spaceState).Register();
    k.context = objc::ClassDef("CGContext").State(context).Register();
    k.event = objc::ClassDef("CGEvent").State(event).Register();
    k.provider = objc::ClassDef("CGDataProvider").State(providerState).Register();
    cf::RegisterType(k.provider);
    k.imageType = cf::RegisterType(k.image);
    cf::RegisterType(k.space);
    cf::RegisterType(k.context);
    cf::RegisterType(k.event);
    return k;
  }();
  return c;
}

template <typename T>
T* New(Class cls) {
  return reinterpret_cast<T*>(class_createInstance(cls, 0));
}

}  // namespace

EXPORT CGError CGGetDisplaysWithPoint(CGPoint point, uint32_t maxDisplays, CGDirectDisplayID* displays,
                                      uint32_t* matchingDisplayCount) {
  uint32_t n = zrd_displays_at(point.x, point.y, displays, displays ? maxDisplays : 0);
  if (!displays) n = zrd_displays_at(point.x, point.y, nullptr, 0);
  if (matchingDisplayCount) *matchingDisplayCount = n;
  return kCGErrorSuccess;
}

EXPORT CGRect CGDisplayBounds(CGDirectDisplayID display) {
  double b[4] = {};
  if (!zrd_display_bounds(display, b)) return CGRect{};
  return CGRect{{b[0], b[1]}, {b[2], b[3]}};
}

// As the desktop describes the display (an unknown one is neither built in nor rotated).
EXPORT int CGDisplayIsBuiltin(CGDirectDisplayID display) {
  int builtin = 0;
  zrd_display_info(display, nullptr, &builtin, nullptr);
  return builtin;
}
EXPORT double CGDisplayRotation(CGDirectDisplayID display) {
  double rotation = 0;
  zrd_display_info(display, &rotation, nullptr, nullptr);
  return rotation;
}

// What the display shows now, its windows included, as an image (a copy).
EXPORT CGImageRef CGDisplayCreateImage(CGDirectDisplayID display) {
  size_t w = 0, h = 0;
  uint8_t* px = zrd_display_image(display, &w, &h);
  if (!px) return nullptr;
  CGImageRef img = New<CGImageOpaque>(Types().image);
  auto& s = image(img);
  s.width = w;
  s.height = h;
  s.rgba.assign(px, px + w * h * 4);
  std::free(px);
  return img;
}

// For the screen-capture stand-in: an image holding a copy of unpremultiplied RGBA
// pixels (an empty one when rgba is NULL).
EXPORT CGImageRef zrcg_image_from_rgba(const uint8_t* rgba, size_t width, size_t height) {
  CGImageRef img = New<CGImageOpaque>(Types().image);
  auto& s = image(img);
  if (rgba && width > 0 && height > 0) {
    s.width = width;
    s.height = height;
    s.rgba.assign(rgba, rgba + width * height * 4);
  }
  return img;
}

EXPORT CGImageRef CGImageRetain(CGImageRef img) {
  if (img) CFRetain(img);
  return img;
}
EXPORT void CGImageRelease(CGImageRef img) {
  if (img) CFRelease(img);
}
namespace {

// 32-bit pixels of a wrapped image as unpremultiplied RGBA: byte order little (0x2000,
// BGRA in memory) or big/default (RGBA), alpha first or last, premultiplied or not.
void Unwrap(ImageState& s) {
  if (!s.data || !s.rgba.empty()) return;
  const uint8_t* in = CFDataGetBytePtr(s.data);
  s.rgba.resize(s.width * s.height * 4);
  const uint32_t alpha = s.info & 0x1F;
  const bool little = (s.info & 0x7000) == 0x2000;
  const bool first = alpha == 2 || alpha == 4 || alpha == 6;
  const bool premultiplied = alpha == 1 || alpha == 2;
  const bool none = alpha == 0 || alpha == 5 || alpha == 6;
  for (size_t y = 0; y < s.height; ++y) {
    for (size_t x = 0; x < s.width; ++x) {
      const uint8_t* p = in + y * s.bytesPerRow + x * 4;
      // The pixel as the 32-bit word's bytes from the most significant one.
      const uint8_t w[4] = {little ? p[3] : p[0], little ? p[2] : p[1], little ? p[1] : p[2], little ? p[0] : p[3]};
      const uint8_t a = none ? 255 : first ? w[0] : w[3];
      const uint8_t* c = first ? w + 1 : w;
      uint8_t* o = &s.rgba[(y * s.width + x) * 4];
      for (int k = 0; k < 3; ++k) {
        o[k] = premultiplied && a > 0 && a < 255 ? uint8_t(std::min(255u, (c[k] * 255u + a / 2) / a)) : c[k];
      }
      o[3] = a;
    }
  }
}

}  // namespace

// A provider of the data's bytes (the data retained).
EXPORT CFTypeRef CGDataProviderCreateWithCFData(CFDataRef data) {
  if (!data) return nullptr;
  id p = class_createInstance(Types().provider, 0);
  providerState(p).data = static_cast<CFDataRef>(CFRetain(data));
  return p;
}
EXPORT void CGDataProviderRelease(CFTypeRef provider) {
  if (provider) CFRelease(provider);
}

// 8 bits per component in 32-bit pixels only; NULL, as the platform, for rows shorter
// than the pixels, and for data shorter than the rows.
EXPORT CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                size_t bytesPerRow, CGColorSpaceRef, uint32_t bitmapInfo, CFTypeRef provider,
                                const CGFloat*, bool, int32_t) {
  if (!provider || width == 0 || height == 0 || bitsPerComponent != 8 || bitsPerPixel != 32 || bytesPerRow < 4 * width) {
    return nullptr;
  }
  CFDataRef data = providerState(provider).data;
  if (!data || static_cast<size_t>(CFDataGetLength(data)) < bytesPerRow * (height - 1) + 4 * width) return nullptr;
  CGImageRef img = New<CGImageOpaque>(Types().image);
  auto& s = image(img);
  s.width = width;
  s.height = height;
  s.data = static_cast<CFDataRef>(CFRetain(data));
  s.bytesPerRow = bytesPerRow;
  s.info = bitmapInfo;
  return img;
}

// For the composers: an image's unpremultiplied RGBA pixels, rows top to bottom (NULL
// for an empty image or anything else); valid while the image lives.
EXPORT const uint8_t* zrcg_image_rgba(CFTypeRef img, size_t* width, size_t* height) {
  if (!img || object_getClass(objc::AsId(img)) != Types().image) return nullptr;
  ImageState& s = image(img);
  Unwrap(s);
  if (width) *width = s.width;
  if (height) *height = s.height;
  return s.rgba.empty() ? nullptr : s.rgba.data();
}

EXPORT size_t CGImageGetWidth(CGImageRef img) { return img ? image(img).width : 0; }
EXPORT size_t CGImageGetHeight(CGImageRef img) { return img ? image(img).height : 0; }

EXPORT CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) { return New<CGColorSpaceOpaque>(Types().space); }

// The named colour spaces here are sRGB and extended sRGB (which the Metal script can
// withhold: "extended_srgb": false); their names are string constants set at load.
extern "C" {
__attribute__((visibility("default"))) CFStringRef kCGColorSpaceSRGB = nullptr;
__attribute__((visibility("default"))) CFStringRef kCGColorSpaceExtendedSRGB = nullptr;
}
__attribute__((constructor)) static void InitColorSpaceNames() {
  kCGColorSpaceSRGB = cf::MakeString("kCGColorSpaceSRGB");
  objc::MakeImmortal(objc::AsId(kCGColorSpaceSRGB));
  kCGColorSpaceExtendedSRGB = cf::MakeString("kCGColorSpaceExtendedSRGB");
  objc::MakeImmortal(objc::AsId(kCGColorSpaceExtendedSRGB));
}
EXPORT CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name) {
  if (!name) return nullptr;
  CFStringRef known = nullptr;
  if (CFEqual(name, kCGColorSpaceSRGB)) {
    known = kCGColorSpaceSRGB;
  } else if (CFEqual(name, kCGColorSpaceExtendedSRGB) && standin::metal::Flag("extended_srgb", true)) {
    known = kCGColorSpaceExtendedSRGB;
  }
  if (!known) return nullptr;
  auto* space = New<CGColorSpaceOpaque>(Types().space);
  spaceState(space).name = known;
  return space;
}
// The name of a named colour space (+1), NULL for others.
EXPORT CFStringRef CGColorSpaceCopyName(CGColorSpaceRef space) {
  if (!space || !spaceState(space).name) return nullptr;
  return static_cast<CFStringRef>(CFRetain(spaceState(space).name));
}
EXPORT void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space) CFRelease(space);
}

EXPORT CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                          size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo) {
  const bool alphaOnly = (bitmapInfo & kAlphaInfoMask) == kAlphaOnly;
  if (bitsPerComponent != 8 || (!space && !alphaOnly) || width == 0 || height == 0 || width > 65536 ||
      height > 65536)
    return nullptr;
  const uint32_t order = bitmapInfo & kByteOrderMask;
  if (!alphaOnly && ((bitmapInfo & kAlphaInfoMask) != kPremultipliedLast || (order != 0 && order != kByteOrder32Big)))
    return nullptr;
  const size_t bpp = alphaOnly ? 1 : 4;
  if (bytesPerRow == 0) bytesPerRow = width * bpp;
  if (bytesPerRow < width * bpp) return nullptr;
  CGContextRef ctx = New<CGContextOpaque>(Types().context);
  auto& c = context(ctx);
  if (!data) {
    c.own.assign(bytesPerRow * height, 0);
    data = c.own.data();
  }
  c.data = static_cast<uint8_t*>(data);
  c.width = width;
  c.height = height;
  c.bytesPerRow = bytesPerRow;
  c.alphaOnly = alphaOnly;
  return ctx;
}
EXPORT void CGContextRelease(CGContextRef ctx) {
  if (ctx) CFRelease(ctx);
}
EXPORT void* CGBitmapContextGetData(CGContextRef ctx) { return ctx ? context(ctx).data : nullptr; }
EXPORT void CGContextSetShouldAntialias(CGContextRef ctx, bool v) {
  if (ctx) context(ctx).antialias = v;
}
EXPORT void CGContextSetShouldSmoothFonts(CGContextRef ctx, bool v) {
  if (ctx) context(ctx).smoothFonts = v;
}
EXPORT void CGContextSetAllowsFontSubpixelPositioning(CGContextRef, bool) {}
EXPORT void CGContextSetShouldSubpixelPositionFonts(CGContextRef ctx, bool v) {
  if (ctx) context(ctx).subpixelPositioning = v;
}
EXPORT void CGContextSetAllowsFontSubpixelQuantization(CGContextRef, bool) {}
EXPORT void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef ctx, bool v) {
  if (ctx) context(ctx).subpixelQuantization = v;
}
EXPORT void CGContextScaleCTM(CGContextRef ctx, CGFloat sx, CGFloat sy) {
  if (!ctx) return;
  context(ctx).scaleX *= sx;
  context(ctx).scaleY *= sy;
}
EXPORT void CGContextSetRGBFillColor(CGContextRef ctx, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  if (!ctx) return;
  auto& f = context(ctx).fill;
  f[0] = r, f[1] = g, f[2] = b, f[3] = a;
}

// Draws the image scaled into rect (context space: origin bottom left, y up), nearest
// pixel, source over.
EXPORT void CGContextDrawImage(CGContextRef ctx, CGRect rect, CGImageRef img) {
  if (!ctx || !img || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
  auto& c = context(ctx);
  auto& s = image(img);
  Unwrap(s);
  if (s.width == 0 || s.height == 0) return;
  for (size_t row = 0; row < c.height; ++row) {
    double y = double(c.height - row) - 0.5;  // context y of this row's centre
    double v = (rect.origin.y + rect.size.height - y) / rect.size.height;
    if (v < 0 || v >= 1) continue;
    size_t sy = std::min(s.height - 1, size_t(v * double(s.height)));
    uint8_t* out = c.data + row * c.bytesPerRow;
    for (size_t col = 0; col < c.width; ++col) {
      double u = (double(col) + 0.5 - rect.origin.x) / rect.size.width;
      if (u < 0 || u >= 1) continue;
      size_t sx = std::min(s.width - 1, size_t(u * double(s.width)));
      const uint8_t* in = &s.rgba[(sy * s.width + sx) * 4];
      unsigned a = in[3];
      if (c.alphaOnly) {
        uint8_t* d = out + col;
        *d = uint8_t(a + (*d * (255 - a) + 127) / 255);
        continue;
      }
      uint8_t* d = out + col * 4;
      for (int k = 0; k < 3; ++k) {
        unsigned src = (in[k] * a + 127) / 255;
        d[k] = uint8_t(src + (d[k] * (255 - a) + 127) / 255);
      }
      d[3] = uint8_t(a + (d[3] * (255 - a) + 127) / 255);
    }
  }
}

EXPORT bool CGPreflightScreenCaptureAccess(void) { return zrd_permission(zrd_permission_screen_recording) != 0; }
EXPORT bool CGRequestScreenCaptureAccess(void) {
  zrd_count_request(zrd_permission_screen_recording);
  return zrd_permission(zrd_permission_screen_recording) != 0;
}

// Events: a new event carries the pointer and the held modifiers.
namespace {
CGEventRef NewEvent(const zrd_event& from) {
  CGEventRef e = New<CGEventOpaque>(Types().event);
  event(e).e = from;
  event(e).e.posted = 0;
  return e;
}
}  // namespace

EXPORT CGEventRef CGEventCreate(CGEventSourceRef) {
  zrd_event z{};
  zrd_get_pointer(&z.x, &z.y);
  z.flags = zrd_modifiers();
  return NewEvent(z);
}
EXPORT CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, uint16_t keycode, bool keyDown) {
  CGEventRef e = CGEventCreate(source);
  event(e).e.type = keyDown ? zrd_event_key_down : zrd_event_key_up;
  event(e).e.keycode = keycode;
  return e;
}
EXPORT CGPoint CGEventGetLocation(CGEventRef e) { return e ? CGPoint{event(e).e.x, event(e).e.y} : CGPoint{}; }
EXPORT CGEventFlags CGEventGetFlags(CGEventRef e) { return e ? event(e).e.flags : 0; }
EXPORT CGEventType CGEventGetType(CGEventRef e) { return e ? event(e).e.type : 0; }
EXPORT void CGEventSetFlags(CGEventRef e, CGEventFlags flags) {
  if (e) event(e).e.flags = flags;
}
EXPORT void CGEventSetType(CGEventRef e, CGEventType type) {
  if (e) event(e).e.type = type;
}
// Integer fields: 9 the key code, 8 auto-repeat, 3 the mouse button number, 10 the
// keyboard type of key events (the desktop's keyboard: 40 ANSI, 41 ISO).
EXPORT int64_t CGEventGetIntegerValueField(CGEventRef e, uint32_t field) {
  if (!e) return 0;
  switch (field) {
    case 10: {
      const uint32_t t = event(e).e.type;
      if (t != zrd_event_key_down && t != zrd_event_key_up && t != zrd_event_flags_changed) return 0;
      return zrd_keyboard_iso() ? 41 : 40;
    }
    case 9:
      return event(e).e.keycode;
    case 8:
      return event(e).e.autorepeat;
    case 3:
      return event(e).e.button;
    default:
      return 0;
  }
}
EXPORT CGEventFlags CGEventSourceFlagsState(int32_t) { return zrd_modifiers(); }
// The desktop keeps no input times yet: as if input had just come.
// Any source state and event type: the seconds since the desktop's last injected event.
EXPORT double CGEventSourceSecondsSinceLastEventType(int32_t, CGEventType) { return zrd_seconds_since_input(); }
// Any thread, any tap location: the event enters the desktop's stream and passes the
// tap like a hardware one.
EXPORT void CGEventPost(uint32_t, CGEventRef e) {
  if (e) zrd_post(&event(e).e);
}

// The tap: a mach port whose messages are the desktop's events. Its run-loop source
// delivers them to the callback on the loop's thread; the callback's answer goes back
// to the desktop (the event returned is delivered, NULL swallows it).
typedef CGEventRef (*CGEventTapCallBack)(void* proxy, CGEventType type, CGEventRef event, void* userInfo);

namespace {

struct TapState {
  CGEventTapCallBack callback = nullptr;
  void* userInfo = nullptr;
  CFMachPortRef port = nullptr;
};
struct TapMessage {
  uint64_t number;
  zrd_event e;
};

void Deliver(void* ctx, uint64_t number, const zrd_event* e) {
  TapMessage m{number, *e};
  cf::PostToPort(static_cast<CFMachPortRef>(ctx), &m, sizeof m);
}

void Callout(CFMachPortRef, void* msg, CFIndex size, void* info) {
  if (size_t(size) != sizeof(TapMessage)) return;
  TapMessage m;
  std::memcpy(&m, msg, sizeof m);
  auto* t = static_cast<TapState*>(info);
  CGEventRef e = NewEvent(m.e);
  CGEventRef out = t->callback(t, m.e.type, e, t->userInfo);
  zrd_tap_answer(m.number, out ? &event(out).e : nullptr);
  CFRelease(e);
}

void ReleaseTap(const void* info) {
  auto* t = static_cast<TapState*>(const_cast<void*>(info));
  zrd_tap_detach(t->port);
  delete t;
}

}  // namespace

// NULL until the accessibility permission is granted.
EXPORT CFMachPortRef CGEventTapCreate(uint32_t, uint32_t, uint32_t, uint64_t mask, CGEventTapCallBack callback,
                                      void* userInfo) {
  if (!callback || !zrd_permission(zrd_permission_accessibility)) return nullptr;
  auto* t = new TapState{callback, userInfo, nullptr};
  CFMachPortContext ctx{0, t, nullptr, ReleaseTap, nullptr};
  t->port = CFMachPortCreate(nullptr, Callout, &ctx, nullptr);
  zrd_tap_attach(t->port, mask, Deliver);
  return t->port;
}
EXPORT void CGEventTapEnable(CFMachPortRef tap, bool enable) {
  if (tap) zrd_tap_set_enabled(tap, enable);
}
EXPORT bool CGEventTapIsEnabled(CFMachPortRef tap) { return tap && zrd_tap_enabled() == 1; }

EXPORT int zrcg_bitmap_target(const void* ctx, zrcg_bitmap* out) {
  if (!ctx || !out || object_getClass(objc::AsId(ctx)) != Types().context) return 0;
  const auto& c = context(ctx);
  *out = zrcg_bitmap{c.data, c.width, c.height, c.bytesPerRow, c.alphaOnly, c.antialias, c.smoothFonts,
                     c.scaleX, c.scaleY, {c.fill[0], c.fill[1], c.fill[2], c.fill[3]}};
  return 1;
}
