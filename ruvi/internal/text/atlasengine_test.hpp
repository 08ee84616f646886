#pragma once
// An engine for the atlas tests: glyph bitmaps chosen per glyph id, a count of the
// rasterisations it was asked for, and settable subpixel positions and joining.
#include <functional>
#include <map>

#include "ruvi/internal/text/fakeengine_test.hpp"

namespace ruvi::text::testing {

// A w × h bitmap whose every byte is fill (4 bytes a pixel when color).
inline bitmap filled(std::int64_t w, std::int64_t h, std::uint8_t fill, bool color = false) {
  bitmap b;
  b.w = w;
  b.h = h;
  b.color = color;
  b.pix.assign(static_cast<std::size_t>(w * h * (color ? 4 : 1)), fill);
  return b;
}

class bitmapEngine : public fakeEngine {
 public:
  std::map<std::uint32_t, bitmap> bitmaps;  // by glyph id; a missing id is empty
  std::function<bitmap(std::uint32_t, float)> make;  // used instead when set
  int glyphCalls = 0;
  std::pair<int, bool> place{1, true};
  bool joins = false;
  bool subpixelOn = false;

  bitmap glyph(const FontRef&, std::uint32_t id, float, float subX, Shade, bool) override {
    ++glyphCalls;
    if (make) return make(id, subX);
    auto it = bitmaps.find(id);
    return it == bitmaps.end() ? bitmap{} : it->second;
  }
  std::pair<int, bool> positions(const FontRef&, float, bool) override { return place; }
  bool join() override { return joins; }
  std::pair<scene::TextParams, bool> textParams() override { return {{}, subpixelOn}; }
};

// A font record of the test's own making, shaded and thickening as asked.
inline FontRef testFont(bool shaded = true, bool thickens = false) {
  auto f = std::make_shared<Font>();
  f->Size = 12;
  f->shaded = shaded;
  f->thickens = thickens;
  return f;
}

}  // namespace ruvi::text::testing
