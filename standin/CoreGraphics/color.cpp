// CoreGraphics stand-in: colours (CGColor) in sRGB, red, green, blue and alpha, which
// layers keep as their background and the AppKit stand-in reads back.
#include "standin/CoreFoundation/cf.hpp"

// Keeps a colour as four numbers in state attached to an Objective-C object, so colours are
// retained and released like other objects. The create calls give the caller a new object to
// release; the getters read its state and answer 0 or null for a null colour.
#define EXPORT extern "C" __attribute__((visibility("default")))

typedef struct CGColorOpaque* CGColorRef;

namespace {

struct ColorState {
  CGFloat c[4] = {0, 0, 0, 0};
};
objc::Slot<ColorState> colorState;

// The static initialiser registers the class once, on first use.
Class ColorClass() {
  static Class cls = [] {
    Class k = objc::ClassDef("CGColor").State(colorState).Register();
    cf::RegisterType(k);
    return k;
  }();
  return cls;
}

}  // namespace

EXPORT CGColorRef CGColorCreateSRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  id c = class_createInstance(ColorClass(), 0);
  colorState(c) = {{r, g, b, a}};
  return reinterpret_cast<CGColorRef>(c);
}
EXPORT CGColorRef CGColorCreateGenericRGB(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  return CGColorCreateSRGB(r, g, b, a);
}
EXPORT size_t CGColorGetNumberOfComponents(CGColorRef c) { return c ? 4 : 0; }
// Points into the colour's own state, so it is valid only while the colour lives.
EXPORT const CGFloat* CGColorGetComponents(CGColorRef c) { return c ? colorState(c).c : nullptr; }
EXPORT CGFloat CGColorGetAlpha(CGColorRef c) { return c ? colorState(c).c[3] : 0; }
EXPORT CGColorRef CGColorRetain(CGColorRef c) { return reinterpret_cast<CGColorRef>(objc_retain(objc::AsId(c))); }
EXPORT void CGColorRelease(CGColorRef c) { objc_release(objc::AsId(c)); }
