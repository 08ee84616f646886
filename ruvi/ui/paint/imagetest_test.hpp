#pragma once
// Shared by the image, icon and canvas tests: Lucide icons from the SVG renderer's
// test data, SVG documents written inline, bitmaps of one colour.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui::testing {

inline std::shared_ptr<SVG> lucide(const std::string& name) {
  std::ifstream f(std::string(ZR_SOURCE_DIR) + "/../internal/svg/testdata/lucide/" + name + ".svg");
  std::stringstream s;
  s << f.rdbuf();
  auto svg = ParseSVG(s.str());
  EXPECT_TRUE(svg.has_value()) << name;
  return svg ? *svg : nullptr;
}

// A w × h document of two rectangles; one filled with the current colour when asked.
inline std::shared_ptr<SVG> twoRects(int w, int h, bool current) {
  const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" +
                          std::to_string(h) + "'><rect width='50%' height='100%' fill='#2850a0'/>" +
                          "<rect x='50%' width='50%' height='100%' fill='" + (current ? "currentColor" : "#f09628") +
                          "'/></svg>";
  return MustParseSVG(doc);
}

inline std::shared_ptr<Bitmap> solidBitmap(int64_t w, int64_t h) {
  scene::SourceImage s;
  s.MaxX = w, s.MaxY = h, s.Stride = 4 * w;
  s.Pix.assign(static_cast<size_t>(w * h * 4), 255);
  return NewBitmap(std::move(s));
}

}  // namespace ruvi::ui::testing
