#pragma once
// The benchmarks' shaping engine: the fake engine with an inked 2 × 3 image per
// glyph, so that texts reach the glyph atlas and the scene as real ones do.
#include <cstdint>
#include <vector>

#include "ruvi/internal/text/fakeengine_test.hpp"

namespace ruvi::ui::testing {

class inkedGlyphs : public text::testing::fakeEngine {
 public:
  text::bitmap glyph(const text::FontRef&, std::uint32_t, float, float, text::Shade, bool) override {
    return {.left = 0, .top = -3, .w = 2, .h = 3, .pix = std::vector<std::uint8_t>(6, 255)};
  }
};

}  // namespace ruvi::ui::testing
