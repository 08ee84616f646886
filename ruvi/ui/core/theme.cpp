/*
 * Builds the light and dark colour sets and adapts one to the user's preferences. Each builder
 * returns a new record that the caller owns, and follow then changes that record in place. It
 * derives the accent shades first, then strengthens contrast, then scales the font. Its contrast
 * and font steps start from the current values, so a second call applies them again: 13 at scale
 * 1.5 becomes 19.5, then 29.25.
 */
#include "ruvi/ui/core/theme.hpp"

#include <cmath>

namespace ruvi::ui {

namespace {

// Takes 0xRRGGBB; each cast keeps the low byte, so 0x2563eb gives 0x25, 0x63 and 0xeb.
Color rgb(uint32_t v, uint8_t a = 255) {
  return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), a, {}};
}

bool empty(const Color& c) { return c == Color{}; }

}  // namespace

std::unique_ptr<Theme> LightTheme() {
  auto t = std::make_unique<Theme>();
  *t = Theme{.Dark = false,
             .Background = rgb(0xffffff),
             .Surface = rgb(0xf4f4f5),
             .SurfaceHover = rgb(0xe9e9ec),
             .SurfacePressed = rgb(0xdddde1),
             .Border = rgb(0xd9d9de),
             .Text = rgb(0x18181b),
             .TextMuted = rgb(0x71717a),
             .Accent = rgb(0x2563eb),
             .AccentHover = rgb(0x1d4ed8),
             .AccentPressed = rgb(0x1e40af),
             .AccentText = rgb(0xffffff),
             .Danger = rgb(0xdc2626),
             .Warning = rgb(0xd97706),
             .Success = rgb(0x16a34a),
             .Selection = rgb(0x2563eb, 0x40),
             .Focus = rgb(0x2563eb, 0x8C),
             .Inverse = {},
             .InverseText = {},
             .Scrollbar = rgb(0x000000, 0x52),
             .ScrollbarWidth = 0,
             .Radius = 6,
             .Spacing = 4,
             .FontSize = 13,
             .Font = ""};
  return t;
}

std::unique_ptr<Theme> DarkTheme() {
  auto t = std::make_unique<Theme>();
  *t = Theme{.Dark = true,
             .Background = rgb(0x18181b),
             .Surface = rgb(0x27272a),
             .SurfaceHover = rgb(0x323236),
             .SurfacePressed = rgb(0x3c3c41),
             .Border = rgb(0x3f3f46),
             .Text = rgb(0xf4f4f5),
             .TextMuted = rgb(0xa1a1aa),
             .Accent = rgb(0x3b82f6),
             .AccentHover = rgb(0x60a5fa),
             .AccentPressed = rgb(0x2563eb),
             .AccentText = rgb(0xffffff),
             .Danger = rgb(0xef4444),
             .Warning = rgb(0xf59e0b),
             .Success = rgb(0x22c55e),
             .Selection = rgb(0x3b82f6, 0x66),
             .Focus = rgb(0x60a5fa, 0x99),
             .Inverse = {},
             .InverseText = {},
             .Scrollbar = rgb(0xffffff, 0x59),
             .ScrollbarWidth = 0,
             .Radius = 6,
             .Spacing = 4,
             .FontSize = 13,
             .Font = ""};
  return t;
}

// Each colour falls back on its own, so a theme may set one and leave the other empty.
std::pair<Color, Color> Theme::inverse() const {
  return {empty(Inverse) ? Text : Inverse, empty(InverseText) ? Background : InverseText};
}

void Theme::follow(const Preferences& p) {
  const Color white = rgb(0xffffff), black = rgb(0x000000);
  if (p.Accent.A != 0) {
    Color a = p.Accent.SRGB();
    // Alpha only tells whether an accent was chosen; the accent itself is made opaque.
    a.A = 255;
    Accent = a;
    if (Dark) {
      // Hover goes lighter on a dark theme and darker on a light one; pressed goes darker on both.
      AccentHover = a.Mix(white, 0.2f);
      AccentPressed = a.Mix(black, 0.15f);
      Selection = a.Alpha(0.4f);
      Focus = a.Mix(white, 0.2f).Alpha(0.6f);
    } else {
      AccentHover = a.Mix(black, 0.12f);
      AccentPressed = a.Mix(black, 0.25f);
      Selection = a.Alpha(0.25f);
      Focus = a.Alpha(0.55f);
    }
    AccentText = white;
    // A weighted brightness from 0 to 255. #ffc600 gives about 196 and gets dark text; #ff9500
    // gives about 161 and keeps white.
    float l = 0.2126f * a.R + 0.7152f * a.G + 0.0722f * a.B;
    if (std::trunc(l + 0.5f) > 165) AccentText = rgb(0x18181b);
  }
  // Comes after the accent, which would otherwise replace the opaque Focus.
  if (p.HighContrast) {
    Border = Border.Mix(Text, 0.45f);
    TextMuted = TextMuted.Mix(Text, 0.4f);
    Focus.A = 255;
    // Alpha multiplies here: the light theme's 0x52 is 82, and 82 × 1.6 gives 131.
    Scrollbar = Scrollbar.Alpha(1.6f);
  }
  if (p.TextScale > 0 && p.TextScale != 1) FontSize *= p.TextScale;
}

}  // namespace ruvi::ui
