// Displays, the pointer and the theme over NSScreen, NSEvent, NSAppearance and NSColor.
#include "ruvi/internal/darwin/screen.hpp"

#include <algorithm>
#include <cmath>

#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/geometry.hpp"

namespace ruvi::darwin {
namespace {

constexpr std::string_view kAqua = "NSAppearanceNameAqua", kDarkAqua = "NSAppearanceNameDarkAqua";

// Halves away from zero.
int whole(double v) { return static_cast<int>(std::round(v)); }

// A colour component as a byte: clamped to 0..1 first.
std::uint8_t byteOf(double c) { return static_cast<std::uint8_t>(std::clamp(c, 0.0, 1.0) * 255 + 0.5); }

}  // namespace

// AppKit measures up from the bottom of the primary screen, so y is taken from that screen's
// height. With a height of 900, a mouse at 700.5 gives 199.5, which rounds to 200.
platform::Point screen::CursorPoint() {
  const NSPoint p = msgSendPoint(class_("NSEvent"), sel("mouseLocation"));
  return {whole(p.X), whole(primaryScreenHeight() - p.Y)};
}

std::vector<platform::Display> screen::Displays() {
  std::vector<platform::Display> out;
  withPool([&] {
    const auto screens = arrayItems(send(class_("NSScreen"), "screens"));
    // Without a screen list the result is empty, so callers must not count on a first display.
    if (!screens) return;
    for (const objc::ID s : *screens) {
      platform::Display d;
      // NSScreenNumber is the display's CoreGraphics number, which the two CGDisplay calls below
      // take.
      const auto number = static_cast<std::uint32_t>(
          sendInt(send(send(s, "deviceDescription"), "objectForKey:", nsString("NSScreenNumber")), "unsignedIntValue"));
      d.ID = number;
      d.Bounds = rectFromMac(msgSendRect(s, sel("frame")));
      d.WorkArea = rectFromMac(msgSendRect(s, sel("visibleFrame")));
      d.ScaleFactor = msgSendFloat(s, sel("backingScaleFactor"));
      d.Rotation = whole(CGDisplayRotation(number));
      d.Internal = CGDisplayIsBuiltin(number) != 0;
      // AppKit lists the primary screen first, and out is empty only on the first turn.
      d.Primary = out.empty();
      // Older systems lack this selector, and sending it there would raise an exception. The label
      // then keeps its default.
      if (respondsTo(s, "localizedName")) d.Label = goString(send(s, "localizedName"));
      out.push_back(std::move(d));
    }
  });
  return out;
}

bool theme::IsDark() {
  return withPool([&] {
    // Offering just these two names makes AppKit map other appearances, such as the high-contrast
    // ones, to the nearer of them.
    const objc::ID match = send(send(b.app.load(), "effectiveAppearance"), "bestMatchFromAppearancesWithNames:",
                                nsArray({nsString(kAqua), nsString(kDarkAqua)}));
    return goString(match) == kDarkAqua;
  });
}

platform::Preferences theme::Preferences() {
  platform::Preferences p;
  withPool([&] {
    const objc::ID ws = send(class_("NSWorkspace"), "sharedWorkspace");
    p.ReduceMotion = sendBool(ws, "accessibilityDisplayShouldReduceMotion");
    p.ReduceTransparency = sendBool(ws, "accessibilityDisplayShouldReduceTransparency");
    p.HighContrast = sendBool(ws, "accessibilityDisplayShouldIncreaseContrast");
    // The accent colour as the application shows it, whatever appearance was current.
    const objc::ID appearance = class_("NSAppearance");
    const objc::ID was = send(appearance, "currentAppearance");
    // Dynamic colours resolve against the current appearance, so the application's is set for the
    // lookup. The old one is put back before the null check, so the early return cannot leave it
    // changed.
    send(appearance, "setCurrentAppearance:", send(b.app.load(), "effectiveAppearance"));
    const objc::ID color = send(send(class_("NSColor"), "controlAccentColor"), "colorUsingColorSpace:",
                                send(class_("NSColorSpace"), "sRGBColorSpace"));
    send(appearance, "setCurrentAppearance:", was);
    if (!color) return;
    double r = 0, g = 0, bl = 0, a = 0;
    // This call works only on a colour in an RGB space, hence the conversion above.
    send(color, "getRed:green:blue:alpha:", &r, &g, &bl, &a);
    // Components are clamped and rounded: 0.5 becomes 128 and 1.2 becomes 255. The alpha read
    // above is dropped and the accent is fully opaque.
    p.Accent = {byteOf(r), byteOf(g), byteOf(bl), 255};
  });
  return p;
}

void theme::SetSource(const std::string& source) {
  withPool([&] {
    objc::ID named;
    if (source == "dark" || source == "light") {
      named = send(class_("NSAppearance"), "appearanceNamed:", nsString(source == "dark" ? kDarkAqua : kAqua));
    }
    // For a source other than dark or light no named appearance is set, and the application
    // follows the system.
    send(b.app.load(), "setAppearance:", named);
  });
}

}  // namespace ruvi::darwin
