// Small scenes rendered and compared with golden PNG files in testdata/. Set
// ZR_UPDATE_GOLDEN=1 to write the files afresh (then look at them before keeping).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::raster {
namespace {

using scene::Color;
using scene::Op;
using scene::Rect;

// Straight RGBA from the premultiplied frame, as PNG expects.
std::vector<uint8_t> Straight(const Image& img) {
  std::vector<uint8_t> px = img.RGBA();
  for (size_t i = 0; i < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    for (int c = 0; c < 3; c++) px[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (px[i + c] * 255 + a / 2) / a));
  }
  return px;
}

bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool ReadPNG(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) return false;
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  return true;
}

void Golden(const std::string& name, const scene::Scene& s) {
  Renderer r;
  r.Render(s);
  const std::vector<uint8_t> got = Straight(r.Image);
  const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/" + name + ".png";
  const char* update = std::getenv("ZR_UPDATE_GOLDEN");
  if (update && *update) {
    ASSERT_TRUE(WritePNG(path, static_cast<int>(s.Width), static_cast<int>(s.Height), got)) << path;
    return;
  }
  int w = 0, h = 0;
  std::vector<uint8_t> want;
  ASSERT_TRUE(ReadPNG(path, w, h, want)) << path;
  ASSERT_EQ(w, s.Width);
  ASSERT_EQ(h, s.Height);
  size_t diff = 0;
  for (size_t i = 0; i < got.size(); i++) diff += got[i] != want[i];
  EXPECT_EQ(diff, 0u) << name << ": bytes differ from the golden image";
}

Op Fill(Rect r, Color c, std::array<float, 4> radii = {}, bool continuous = false) {
  Op op;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  op.Continuous = continuous;
  return op;
}

constexpr Color kPaper{246, 244, 240, 255};

TEST(Golden, Corners) {
  scene::Scene s;
  s.Reset(200, 110, kPaper);
  // Top row circular, bottom row continuous: the same boxes and radii.
  for (int row = 0; row < 2; row++) {
    const bool cont = row == 1;
    const float y = 8.0f + 52 * row;
    s.Ops.push_back(Fill({8, y, 40, 40}, {52, 120, 246, 255}, {12, 12, 12, 12}, cont));
    s.Ops.push_back(Fill({56.5f, y + 0.5f, 40, 40}, {230, 80, 60, 255}, {20, 20, 20, 20}, cont));
    s.Ops.push_back(Fill({104, y, 40, 40}, {40, 160, 90, 255}, {18, 0, 18, 4}, cont));
    s.Ops.push_back(Fill({152, y, 40, 24}, {120, 60, 200, 200}, {30, 30, 30, 30}, cont));
  }
  Golden("corners", s);
}

TEST(Golden, Paints) {
  scene::Scene s;
  s.Reset(300, 130, kPaper);
  s.Stops = {{{255, 59, 48, 255}, 0}, {{255, 204, 0, 255}, 0.35f}, {{52, 199, 89, 255}, 0.7f}, {{0, 122, 255, 255}, 1}};
  for (int i = 0; i < 8; i++) {
    const float x = 8.0f + 73 * static_cast<float>(i % 4), y = 8.0f + 62 * static_cast<float>(i / 4);
    Op op = Fill({x, y, 65, 54}, {255, 45, 85, 255}, {8, 8, 8, 8});
    op.Color2 = {0, 122, 255, 255};
    op.Paint = static_cast<scene::Paint>(i);
    op.Gradient = {x, y, x + 65, y + 54};
    op.Stops = {0, 4};
    if (op.Paint == scene::PaintStripes) {
      op.Color2 = {255, 255, 255, 255};
      op.Gradient = {0.7071f, 0.7071f, 4, 10};
    }
    if (op.Paint >= scene::PaintConic) op.Gradient = {x + 32.5f, y + 27, 0, 0};
    s.Ops.push_back(op);
  }
  Golden("paints", s);
}

TEST(Golden, Borders) {
  scene::Scene s;
  s.Reset(260, 100, kPaper);
  Op solid = Fill({8, 8, 70, 40}, {255, 255, 255, 255}, {10, 10, 10, 10});
  solid.Border = {2, 2, 2, 2};
  solid.BorderColor = {60, 60, 67, 255};
  s.Ops.push_back(solid);
  Op uneven = Fill({92, 8, 70, 40}, {255, 245, 200, 255}, {14, 14, 14, 14});
  uneven.Border = {6, 2, 6, 2};
  uneven.BorderColor = {200, 120, 0, 255};
  s.Ops.push_back(uneven);
  Op dashed = Fill({176, 8, 76, 40}, {0, 0, 0, 0});
  dashed.Border = {2, 2, 2, 2};
  dashed.BorderColor = {0, 122, 255, 255};
  dashed.Dashed = true;
  s.Ops.push_back(dashed);
  Op dashRound = Fill({8, 56, 110, 36}, {235, 235, 245, 255}, {12, 12, 12, 12}, true);
  dashRound.Border = {3, 3, 3, 3};
  dashRound.BorderColor = {255, 59, 48, 255};
  dashRound.Dashed = true;
  s.Ops.push_back(dashRound);
  Op painted = Fill({130, 56, 122, 36}, {255, 255, 255, 255}, {18, 18, 18, 18});
  painted.Border = {4, 4, 4, 4};
  painted.BorderColor = {255, 255, 255, 255};
  painted.BorderPaint = true;
  painted.Paint = scene::PaintLinear;
  painted.Color = {255, 255, 255, 255};
  painted.Color2 = {175, 82, 222, 255};
  painted.Gradient = {130, 56, 252, 92};
  s.Ops.push_back(painted);
  Golden("borders", s);
}

TEST(Golden, NestedClips) {
  scene::Scene s;
  s.Reset(160, 120, kPaper);
  Op outer;
  outer.Kind = scene::KindPushClip;
  outer.Rect = {10, 10, 140, 100};
  outer.Radii = {30, 30, 30, 30};
  s.Ops.push_back(outer);
  Op stripes = Fill({0, 0, 160, 120}, {52, 120, 246, 255});
  stripes.Paint = scene::PaintStripes;
  stripes.Color2 = {220, 232, 252, 255};
  stripes.Gradient = {1, 0, 6, 12};
  s.Ops.push_back(stripes);
  Op inner = outer;
  inner.Rect = {60, 30, 120, 60};  // reaches past the outer clip
  inner.Radii = {20, 20, 20, 20};
  inner.Continuous = true;
  s.Ops.push_back(inner);
  s.Ops.push_back(Fill({0, 0, 160, 120}, {255, 149, 0, 255}));
  Op pop;
  pop.Kind = scene::KindPopClip;
  s.Ops.push_back(pop);
  s.Ops.push_back(Fill({20, 70, 40, 30}, {52, 199, 89, 255}, {8, 8, 8, 8}));  // only the outer clip
  s.Ops.push_back(pop);
  s.Ops.push_back(Fill({120, 100, 36, 16}, {88, 86, 214, 255}, {8, 8, 8, 8}));  // no clip
  Golden("clips", s);
}

TEST(Golden, Holes) {
  scene::Scene s;
  s.Reset(160, 80, kPaper);
  s.Ops.push_back(Fill({6, 6, 148, 68}, {60, 60, 67, 255}, {12, 12, 12, 12}));
  Op hole = Fill({16, 16, 40, 48}, {}, {10, 10, 10, 10});
  hole.Kind = scene::KindHole;
  s.Ops.push_back(hole);
  hole.Rect = {64, 16, 40, 48};
  hole.Opacity = 0.5f;
  hole.Continuous = true;
  s.Ops.push_back(hole);
  hole.Rect = {112.5f, 16.5f, 32, 47};
  hole.Radii = {};
  hole.Opacity = 0;
  s.Ops.push_back(hole);
  s.Ops.push_back(Fill({120, 30, 16, 16}, {255, 59, 48, 255}, {8, 8, 8, 8}));  // drawn into the hole
  Golden("holes", s);
}

}  // namespace
}  // namespace ruvi::raster
