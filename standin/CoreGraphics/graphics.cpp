// CoreGraphics stand-in: displays, images and bitmap contexts over the virtual
// desktop's framebuffers, screen-capture access, and events that carry the desktop's
// pointer and modifiers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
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
// Bitmap layout: the alpha info of the low bits; only "premultiplied last" is drawn.
constexpr uint32_t kAlphaInfoMask = 0x1F, kPremultipliedLast = 1, kByteOrderMask = 0x7000;

struct ImageState {
  size_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // unpremultiplied, rows top to bottom
};
struct ContextState {
  uint8_t* data = nullptr;
  std::vector<uint8_t> own;  // when the caller gave no buffer
  size_t width = 0, height = 0, bytesPerRow = 0;
};
struct EventState {
  CGEventType type = 0;
  CGEventFlags flags = 0;
  CGPoint location{};
  int64_t keycode = 0;
};

objc::Slot<ImageState> image;
objc::Slot<ContextState> context;
objc::Slot<EventState> event;

struct Classes {
  Class image, space, context, event;
  CFTypeID imageType = 0;
};

const Classes& Types() {
  static const Classes c = [] {
    Classes k{};
    k.image = objc::ClassDef("CGImage").State(image).Register();
    k.space = objc::ClassDef("CGColorSpace").Register();
    k.context = objc::ClassDef("CGContext").State(context).Register();
    k.event = objc::ClassDef("CGEvent").State(event).Register();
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

// The display's current framebuffer as an image (a copy).
EXPORT CGImageRef CGDisplayCreateImage(CGDirectDisplayID display) {
  size_t w = 0, h = 0;
  const uint8_t* px = zrd_framebuffer(display, &w, &h);
  if (!px) return nullptr;
  CGImageRef img = New<CGImageOpaque>(Types().image);
  auto& s = image(img);
  s.width = w;
  s.height = h;
  s.rgba.assign(px, px + w * h * 4);
  return img;
}

EXPORT CGImageRef CGImageRetain(CGImageRef img) {
  if (img) CFRetain(img);
  return img;
}
EXPORT void CGImageRelease(CGImageRef img) {
  if (img) CFRelease(img);
}
EXPORT size_t CGImageGetWidth(CGImageRef img) { return img ? image(img).width : 0; }
EXPORT size_t CGImageGetHeight(CGImageRef img) { return img ? image(img).height : 0; }

EXPORT CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) { return New<CGColorSpaceOpaque>(Types().space); }
EXPORT void CGColorSpaceRelease(CGColorSpaceRef space) {
  if (space) CFRelease(space);
}

EXPORT CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                          size_t bytesPerRow, CGColorSpaceRef space, uint32_t bitmapInfo) {
  if (bitsPerComponent != 8 || !space || width == 0 || height == 0 || width > 65536 || height > 65536) return nullptr;
  if ((bitmapInfo & kAlphaInfoMask) != kPremultipliedLast || (bitmapInfo & kByteOrderMask) != 0) return nullptr;
  if (bytesPerRow == 0) bytesPerRow = width * 4;
  if (bytesPerRow < width * 4) return nullptr;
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
  return ctx;
}
EXPORT void CGContextRelease(CGContextRef ctx) {
  if (ctx) CFRelease(ctx);
}
EXPORT void* CGBitmapContextGetData(CGContextRef ctx) { return ctx ? context(ctx).data : nullptr; }

// Draws the image scaled into rect (context space: origin bottom left, y up), nearest
// pixel, source over.
EXPORT void CGContextDrawImage(CGContextRef ctx, CGRect rect, CGImageRef img) {
  if (!ctx || !img || !(rect.size.width > 0) || !(rect.size.height > 0)) return;
  auto& c = context(ctx);
  const auto& s = image(img);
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

// Events: a new event carries the pointer and the held modifiers. The tap, posting
// and keyboard synthesis answer nothing yet.
EXPORT CGEventRef CGEventCreate(CGEventSourceRef) {
  CGEventRef e = New<CGEventOpaque>(Types().event);
  double x = 0, y = 0;
  zrd_get_pointer(&x, &y);
  event(e).location = CGPoint{x, y};
  event(e).flags = zrd_modifiers();
  return e;
}
EXPORT CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, uint16_t keycode, bool keyDown) {
  CGEventRef e = CGEventCreate(source);
  event(e).type = keyDown ? 10 : 11;
  event(e).keycode = keycode;
  return e;
}
EXPORT CGPoint CGEventGetLocation(CGEventRef e) { return e ? event(e).location : CGPoint{}; }
EXPORT CGEventFlags CGEventGetFlags(CGEventRef e) { return e ? event(e).flags : 0; }
EXPORT void CGEventSetFlags(CGEventRef e, CGEventFlags flags) {
  if (e) event(e).flags = flags;
}
EXPORT void CGEventSetType(CGEventRef e, CGEventType type) {
  if (e) event(e).type = type;
}
EXPORT int64_t CGEventGetIntegerValueField(CGEventRef e, uint32_t field) {
  // Field 9 is the keyboard event's key code.
  return e && field == 9 ? event(e).keycode : 0;
}
EXPORT CGEventFlags CGEventSourceFlagsState(int32_t) { return zrd_modifiers(); }
EXPORT void CGEventPost(uint32_t, CGEventRef) {}
EXPORT CFMachPortRef CGEventTapCreate(uint32_t, uint32_t, uint32_t, uint64_t, void*, void*) { return nullptr; }
EXPORT void CGEventTapEnable(CFMachPortRef, bool) {}
