#pragma once
// Pictures of text for the recogniser's tests and benchmark, drawn with FreeType on
// the virtual desktop's framebuffer, and how close a reading came.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "internal/ppocr/engine.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::ppocr::fixture {

inline const char* const kLatin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* const kCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// RGBA pixels, stride 4 × w.
struct Picture {
  std::vector<std::uint8_t> px;
  int w = 0, h = 0;
  Image image(Format f = Format::RGBA) const { return {px, w, h, 4 * w, f}; }
};

// One line of text: font file, size in pixels, top left of its line box in points.
struct Text {
  const char* font;
  int size;
  int x, y;
  std::string text;
};

// A w × h point display at the given scale filled with bg, the texts drawn in fg.
inline Picture draw(int w, int h, const std::uint8_t bg[4], const std::uint8_t fg[4], const std::vector<Text>& texts,
                    int scale = 1) {
  zrd_reset();
  zrd_add_display(1, 0, 0, w, h, scale);
  zrd_fill_color(1, bg[0], bg[1], bg[2], bg[3]);
  const std::uint8_t none[4] = {0, 0, 0, 0};
  for (const auto& t : texts) zrd_draw_text(1, t.font, t.size * scale, fg, none, t.x, t.y, t.text.c_str());
  std::size_t fw = 0, fh = 0;
  const std::uint8_t* fb = zrd_framebuffer(1, &fw, &fh);
  Picture p;
  p.w = static_cast<int>(fw), p.h = static_cast<int>(fh);
  p.px.assign(fb, fb + fw * fh * 4);
  return p;
}

// Levenshtein distance over code points.
inline std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace zindrel::ppocr::fixture
