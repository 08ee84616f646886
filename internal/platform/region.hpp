#pragma once
// Screen regions: a screenshot of a rectangle as a value, recognised into paragraph
// blocks with the background and text colour of each (so a translation can be painted
// over it), cut into pieces, shown whole and compared with a later one.
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/layout.hpp"
#include "internal/platform/screen.hpp"

namespace zindrel::platform {

// A screenshot of a screen region. Copies share the pixels, which nothing changes.
class Shot {
 public:
  Shot() = default;
  explicit Shot(ocrShot s) : s(std::move(s)) {}

  // The blocks of the text inside r (all of the shot when r is empty), each with its
  // colours. Once ctx ends the recognition stops with ctx's error.
  base::Result<std::vector<Block>> Recognize(const core::Rect& r,
                                             const base::Context& ctx = base::Context::Background()) const;
  // A new RGBA picture of the shot's pixels inside r (opaque), at least 1 × 1.
  RGBAImage Crop(const core::Rect& r) const;
  core::Rect Frame() const { return s.frame; }
  RGBAImage Image() const { return s.rgba(); }
  // Same size and byte for byte the same pixels (frames, stride and format aside).
  bool Same(const Shot& other) const;

  // The pixel of a screen point, clamped to 0…Width and 0…Height.
  std::pair<int, int> pixel(double x, double y) const;
  // Red, green and blue of a pixel (alpha 255).
  RGBA at(int x, int y) const;
  struct Colors {
    RGBA Bg, Fg;
  };
  // The background around a block and the colour of its text.
  Colors colors(const core::Rect& r) const;

  ocrShot s;
};

// A screenshot of r, clamped to the display under its centre.
base::Result<Shot> GrabScreen(const core::Rect& r);

// Per channel the upper median of the colours; alpha 255.
RGBA medianColor(const std::vector<RGBA>& colors);
// |ΔR| + |ΔG| + |ΔB|.
int colorDist(const RGBA& a, const RGBA& b);
// (299 R + 587 G + 114 B) / 1000 in integers.
int luma(const RGBA& c);

}  // namespace zindrel::platform
