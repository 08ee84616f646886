#pragma once
// What the overlay's tests share: a screenshot over given RGBA pixels.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "internal/platform/region.hpp"

namespace zindrel::testing {

// A shot of w × h RGBA pixels showing the screen rectangle frame.
inline platform::Shot inlineShot(std::vector<uint8_t> rgba, int w, int h, core::Rect frame) {
  platform::ocrShot s;
  s.pix = std::make_shared<std::vector<uint8_t>>(std::move(rgba));
  s.img = ppocr::Image{*s.pix, w, h, 4 * w, ppocr::Format::RGBA};
  s.frame = frame;
  return platform::Shot(std::move(s));
}

}  // namespace zindrel::testing
