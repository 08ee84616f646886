#pragma once
// Colour strings of window and web-view backgrounds and of the theme preferences:
// a small subset of CSS ("transparent", "#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
// rgb()/rgba() with numbers or percentages), and for backgrounds a light and a
// dark colour as "light-dark(<light>, <dark>)".
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "ruvi/internal/platform/geometry.hpp"

namespace ruvi {

// A window's background colours for the light and the dark appearance.
struct background {
  platform::Color light, dark;
  bool operator==(const background&) const = default;
};

// One colour; "ruvi: invalid color %q" quoting the trimmed, lower-cased text.
base::Result<platform::Color> parseColor(std::string_view s);
// One colour (used for both appearances) or a light-dark pair; the pair's errors
// quote s exactly as given.
base::Result<background> parseBackground(std::string_view s);
// One component of rgb(): a number on the 0 to 255 scale (0 to 1 for alpha) or a
// percentage, clamped and rounded half away from zero.
base::Result<std::uint8_t> colorComponent(std::string_view s, bool alpha);

}  // namespace ruvi
