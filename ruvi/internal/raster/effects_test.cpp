#include "ruvi/internal/raster/effects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/raster/team.hpp"

namespace ruvi::raster {
namespace {

using scene::Op;
using BGRA = std::array<uint8_t, 4>;

BGRA at(const Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Pix.data() + y * img.Stride + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// A CPU version that records its calls and paints what its function says.
struct Probe : scene::EffectPixels {
  std::function<RGBA(float, float, const scene::BackdropImage*)> fn;
  std::vector<scene::Rect> boxes;
  std::vector<std::array<float, 4>> radii;
  std::atomic<int> colors{0};
  std::atomic<bool> early{false};  // Color before any Begin

  void Begin(const scene::EffectOp&, scene::Rect box, std::array<float, 4> r) override {
    boxes.push_back(box);
    radii.push_back(r);
  }
  RGBA Color(float x, float y, const scene::BackdropImage* b) override {
    if (boxes.empty()) early = true;
    colors++;
    return fn(x, y, b);
  }
};

// An effect whose CPU version is probe (made once per renderer).
struct Fx {
  std::shared_ptr<scene::Effect> effect = std::make_shared<scene::Effect>();
  Probe* probe = nullptr;
  int made = 0;

  explicit Fx(std::function<RGBA(float, float, const scene::BackdropImage*)> fn, bool backdrop = false) {
    effect->Name = "probe";
    effect->Backdrop = backdrop;
    effect->Pixels = [this, fn]() {
      made++;
      auto p = std::make_unique<Probe>();
      p->fn = fn;
      probe = p.get();
      return std::unique_ptr<scene::EffectPixels>(std::move(p));
    };
  }
};

RGBA flat(float r, float g, float b, float a) { return {r, g, b, a}; }

// Appends an effect operation using fx over rect.
Op& addEffect(scene::Scene& s, const Fx& fx, scene::Rect rect, float blur = 0) {
  scene::EffectOp u;
  u.Effect = fx.effect;
  u.Blur = blur;
  s.Effects.push_back(u);
  Op op;
  op.Kind = scene::KindEffect;
  op.Rect = rect;
  op.Start = static_cast<int32_t>(s.Effects.size() - 1);
  s.Ops.push_back(op);
  return s.Ops.back();
}

Op fill(scene::Rect r, scene::Color c) {
  Op op;
  op.Rect = r;
  op.Color = c;
  return op;
}

TEST(Effects, OpaqueColourReplacesPixelsAndPartialCoverageBlends) {
  Fx fx([](float, float, const scene::BackdropImage*) { return flat(0, 0, 1, 1); });
  scene::Scene s;
  s.Reset(40, 20, {255, 255, 255, 255});
  s.Ops.push_back(fill({0, 0, 40, 20}, {255, 0, 0, 128}));
  addEffect(s, fx, {10.5f, 5, 10, 10}).Opacity = 0;  // 0 stands for opaque
  Renderer r;
  r.Render(s);
  EXPECT_EQ(at(r.Image, 12, 8), (BGRA{255, 0, 0, 255}));
  // Pixel 10 is half covered: source-over at 0.5 over the half-red pixel.
  const BGRA under = at(r.Image, 2, 8);
  const BGRA half = at(r.Image, 10, 8);
  EXPECT_EQ(half[0], to8(under[0] / 255.0f * 0.5f + 0.5f));
  EXPECT_EQ(half[2], to8(under[2] / 255.0f * 0.5f));
  EXPECT_EQ(at(r.Image, 25, 8), under);
  ASSERT_NE(fx.probe, nullptr);
  ASSERT_EQ(fx.probe->boxes.size(), 1u);
  EXPECT_EQ(fx.probe->boxes[0], (scene::Rect{10.5f, 5, 10, 10}));
  // Color is asked only for covered pixels: 11 columns (one half) × 10 rows.
  EXPECT_EQ(fx.probe->colors.load(), 110);
}

TEST(Effects, VersionsAreMadeOnceAndRetriedWhenMissing) {
  scene::Scene s;
  s.Reset(16, 16, {0, 0, 0, 255});
  Fx fx([](float, float, const scene::BackdropImage*) { return flat(1, 1, 1, 1); });
  auto refuse = std::make_shared<scene::Effect>();
  int asked = 0;
  refuse->Pixels = [&asked]() {
    asked++;
    return std::unique_ptr<scene::EffectPixels>();
  };
  auto none = std::make_shared<scene::Effect>();  // no CPU version at all
  addEffect(s, fx, {0, 0, 4, 4});
  for (const auto& e : {refuse, none}) {
    scene::EffectOp u;
    u.Effect = e;
    s.Effects.push_back(u);
    Op op;
    op.Kind = scene::KindEffect;
    op.Rect = {4, 4, 8, 8};
    op.Start = static_cast<int32_t>(s.Effects.size() - 1);
    s.Ops.push_back(op);
  }
  Renderer r;
  r.Render(s);
  r.Invalidate();
  r.Render(s);
  EXPECT_EQ(fx.made, 1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(fx.probe->boxes.size(), 2u);  // Begin for every frame that draws it
  EXPECT_EQ(at(r.Image, 6, 6), (BGRA{0, 0, 0, 255}));  // neither of the others draws
}

TEST(Effects, BeginPrecedesConcurrentColours) {
  SetCPUCount(4);
  Fx fx([](float x, float y, const scene::BackdropImage*) {
    return flat(std::fmod(x, 1.0f), std::fmod(y / 700, 1.0f), 0.5f, 1);
  });
  scene::Scene s;
  s.Reset(700, 600, {0, 0, 0, 255});  // 420,000 pixels: three members
  addEffect(s, fx, {0, 0, 700, 600});
  Renderer r;
  r.Render(s);
  SetCPUCount(0);
  EXPECT_GT(r.d().last.members, 1);
  EXPECT_EQ(r.d().last.rows, 16);
  EXPECT_FALSE(fx.probe->early.load());
  EXPECT_EQ(fx.probe->colors.load(), 700 * 600);
  EXPECT_EQ(at(r.Image, 3, 599), (BGRA{128, to8(599.5f / 700), 128, 255}));
}

TEST(Effects, BackdropHoldsThePixelsDrawnBefore) {
  // Without blur the backdrop at down-sampling 1 is the frame's own pixels, so an
  // effect that paints its backdrop leaves the frame as it was.
  Fx fx([](float x, float y, const scene::BackdropImage* b) {
    const auto c = b->Sample(x, y);
    return flat(c[0], c[1], c[2], 1);
  }, true);
  scene::Scene s;
  s.Reset(60, 40, {255, 255, 255, 255});
  s.Ops.push_back(fill({0, 0, 30, 40}, {200, 40, 10, 255}));
  s.Ops.push_back(fill({30, 0, 30, 40}, {10, 90, 200, 255}));
  Renderer plain;
  plain.Render(s);
  const std::vector<uint8_t> want(plain.Image.Pix.begin(), plain.Image.Pix.end());
  Op& op = addEffect(s, fx, {10, 10, 20, 20});
  op.Transform = scene::Translation(15, 0);  // the effect sits over both fills
  Renderer r;
  r.Render(s);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), r.Image.Pix.begin()));
}

TEST(Backdrop, AveragesBlocksAndRepeatsTheLastColumn) {
  Image f = NewImage(210, 4);
  for (int64_t x = 0; x < 210; x++)
    for (int64_t y = 0; y < 4; y++) {
      uint8_t* p = f.Pix.data() + y * f.Stride + 4 * x;
      p[0] = static_cast<uint8_t>(x);  // blue grows along the row
      p[1] = static_cast<uint8_t>(y * 10);
      p[3] = 255;
    }
  backdrop bd;
  bd.read(f, scene::Backdrop{{3, 0, 206, 4}, 2, 0, 0});  // 203 pixels wide
  ASSERT_EQ(bd.img.W, 102);
  ASSERT_EQ(bd.img.H, 2);
  const auto texelAt = [&](int64_t i, int64_t j, int c) { return bd.img.Pix[static_cast<size_t>((j * 102 + i) * 4 + c)]; };
  EXPECT_FLOAT_EQ(texelAt(0, 0, 2), to8((3 + 4) / 2.0f / 255) / 255.0f);
  // The last texel reads column 205 twice.
  EXPECT_FLOAT_EQ(texelAt(101, 1, 2), 205 / 255.0f);
  EXPECT_FLOAT_EQ(texelAt(101, 1, 1), to8((20 + 30) / 2.0f / 255) / 255.0f);
  EXPECT_FLOAT_EQ(texelAt(50, 0, 3), 1);

  // Down 1 without blur reproduces the pixels exactly.
  bd.read(f, scene::Backdrop{{100, 1, 110, 3}, 1, 0, 0});
  ASSERT_EQ(bd.img.W, 10);
  for (int64_t j = 0; j < 2; j++)
    for (int64_t i = 0; i < 10; i++) {
      const BGRA p = at(f, 100 + i, 1 + j);
      EXPECT_EQ(bd.img.Pix[static_cast<size_t>((j * 10 + i) * 4)], p[2] / 255.0f);
      EXPECT_EQ(bd.img.Pix[static_cast<size_t>((j * 10 + i) * 4 + 2)], p[0] / 255.0f);
    }
}

TEST(Backdrop, ShortLinesRepeatTheirEnds) {
  // Three pixels under a kernel of radius 6: a flat line keeps its value, and a
  // ramp stays on the 1/255 grid, symmetric about its middle.
  Image f = NewImage(3, 3);
  for (int64_t x = 0; x < 3; x++)
    for (int64_t y = 0; y < 3; y++) {
      uint8_t* p = f.Pix.data() + y * f.Stride + 4 * x;
      p[0] = static_cast<uint8_t>(x * 100);  // blue ramps along the row
      p[1] = 77;
      p[3] = 255;
    }
  backdrop bd;
  bd.read(f, scene::Backdrop{{0, 0, 3, 3}, 1, 2, 6});
  ASSERT_EQ(bd.img.Pix.size(), 36u);
  for (size_t k = 0; k < 36; k += 4) {
    EXPECT_FLOAT_EQ(bd.img.Pix[k + 1], 77 / 255.0f);
    EXPECT_FLOAT_EQ(bd.img.Pix[k + 3], 1);
    const float v = bd.img.Pix[k + 2] * 255;
    EXPECT_FLOAT_EQ(v, std::round(v));
  }
  // The ends repeat 0 and 200 beyond the line: the left texel leans to 0, the right to 200.
  EXPECT_LT(bd.img.Pix[2], 100 / 255.0f);
  EXPECT_GT(bd.img.Pix[10], 100 / 255.0f);
  EXPECT_NEAR(bd.img.Pix[2] + bd.img.Pix[10], 200 / 255.0f, 1.5f / 255);
}

TEST(Backdrop, RadiiPastTheLineFoldIntoTheEnds) {
  // A kernel far longer than the lines gives what the whole kernel gives, and an
  // absurd one (huge or saturated radius) still ends, with the ends weighing equally.
  Image f = NewImage(3, 1);
  for (int64_t x = 0; x < 3; x++) {
    uint8_t* p = f.Pix.data() + 4 * x;
    p[0] = static_cast<uint8_t>(x * 100);
    p[3] = 255;
  }
  auto reference = [&](int64_t radius, float sigma, int64_t i) {
    float acc = 0, norm = 0;
    for (int64_t k = -radius; k <= radius; k++) {
      const float wk = scene::BlurWeight(k < 0 ? -k : k, sigma);
      acc += wk * static_cast<float>(f.Pix[static_cast<size_t>(4 * std::clamp<int64_t>(i + k, 0, 2))]) / 255;
      norm += wk;
    }
    return acc / norm;
  };
  backdrop bd;
  bd.read(f, scene::Backdrop{{0, 0, 3, 1}, 1, 4, 40});
  for (int64_t i = 0; i < 3; i++)
    EXPECT_NEAR(bd.img.Pix[static_cast<size_t>(4 * i + 2)], reference(40, 4, i), 1.01f / 255) << i;
  for (int64_t radius : {int64_t{1} << 40, std::numeric_limits<int64_t>::max()}) {
    bd.read(f, scene::Backdrop{{0, 0, 3, 1}, 1, 1e30f, radius});
    for (int64_t i = 0; i < 3; i++)
      EXPECT_NEAR(bd.img.Pix[static_cast<size_t>(4 * i + 2)], 100 / 255.0f, 1.01f / 255) << i;
  }
}

TEST(Backdrop, ThreadsGiveTheSameImage) {
  Image f = NewImage(800, 600);
  for (size_t k = 0; k < f.Pix.size(); k++) f.Pix[k] = static_cast<uint8_t>((k * 2654435761u) >> 13);
  const scene::Backdrop g = scene::BackdropOf({50, 40, 700, 500}, 10, 800, 600);
  backdrop one, many;
  SetCPUCount(1);
  one.read(f, g);
  SetCPUCount(8);
  many.read(f, g);
  SetCPUCount(0);
  EXPECT_EQ(one.img.Pix, many.img.Pix);
}

class MaskedEffect : public ::testing::Test {
 protected:
  MaskedEffect() : atlas(scene::NewAtlas(1, 32, 32)), fx([](float, float, const scene::BackdropImage*) {
    return flat(0, 1, 0, 1);
  }) {
    // A 4 × 4 glyph of full coverage at texel (0, 0).
    const std::vector<uint8_t> full(16, 255);
    atlas.Put(0, 0, 4, 4, full, 4);
    s.Reset(40, 20, {0, 0, 0, 255});
    s.MaskAtlas = &atlas;
  }
  scene::Glyph glyph(float x, float y) {
    scene::Glyph g;
    g.X = x;
    g.Y = y;
    g.W = g.H = 4;
    g.UW = g.VH = 4;
    g.Color = {255, 255, 255, 255};
    return g;
  }

  scene::Atlas atlas;
  Fx fx;
  scene::Scene s;
};

TEST_F(MaskedEffect, PaintsThroughMaskGlyphsOnly) {
  s.Glyphs.push_back(glyph(10.5f, 2));  // rounds away from zero: column 11
  s.Glyphs.push_back(glyph(20, 2));
  s.Glyphs.back().Colored = true;
  s.Glyphs.push_back(glyph(25, 2));
  s.Glyphs.back().Subpixel = true;
  s.Glyphs.push_back(glyph(30, 10));
  Op& op = addEffect(s, fx, {0, 0, 40, 20});
  s.Effects[0].Glyphs = {0, 4};
  s.Effects[0].Origin = {7, 8};
  (void)op;
  Renderer r;
  r.Render(s);
  const BGRA green{0, 255, 0, 255}, black{0, 0, 0, 255};
  EXPECT_EQ(at(r.Image, 10, 3), black);
  EXPECT_EQ(at(r.Image, 11, 3), green);
  EXPECT_EQ(at(r.Image, 14, 3), green);
  EXPECT_EQ(at(r.Image, 15, 3), black);
  EXPECT_EQ(at(r.Image, 21, 3), black);  // colour glyph skipped
  EXPECT_EQ(at(r.Image, 26, 3), black);  // subpixel glyph skipped
  EXPECT_EQ(at(r.Image, 31, 11), green);
  EXPECT_EQ(at(r.Image, 5, 15), black);  // the rectangle itself is not drawn
  EXPECT_EQ(fx.probe->boxes[0], (scene::Rect{7, 8, 40, 20}));
}

TEST_F(MaskedEffect, GlyphsFarOutsideTheFrameDrawNothing) {
  // Positions that saturate when rounded to pixels, on either side and on
  // either axis, with the other coordinate inside the frame.
  for (const auto& [x, y] : std::vector<std::pair<float, float>>{{1e30f, 2}, {-1e30f, 2}, {10, 1e30f}, {10, -1e30f}})
    s.Glyphs.push_back(glyph(x, y));
  addEffect(s, fx, {0, 0, 40, 20});
  s.Effects[0].Glyphs = {0, 4};
  Renderer r;
  r.Render(s);
  for (size_t k = 0; k < r.Image.Pix.size(); k += 4)
    ASSERT_EQ((BGRA{r.Image.Pix[k], r.Image.Pix[k + 1], r.Image.Pix[k + 2], r.Image.Pix[k + 3]}),
              (BGRA{0, 0, 0, 255}));
}

TEST_F(MaskedEffect, TransformedGlyphsAndEmptyRanges) {
  s.Glyphs.push_back(glyph(10, 2));
  s.Glyphs.back().Transform = scene::Translation(0, 8);
  addEffect(s, fx, {0, 0, 40, 20});
  s.Effects[0].Glyphs = {0, 1};
  Renderer r;
  r.Render(s);
  EXPECT_EQ(at(r.Image, 11, 11), (BGRA{0, 255, 0, 255}));
  EXPECT_EQ(at(r.Image, 11, 3), (BGRA{0, 0, 0, 255}));
  // An empty range is no mask: the rectangle is painted.
  s.Effects[0].Glyphs = {1, 1};
  r.Render(s);
  EXPECT_EQ(at(r.Image, 1, 1), (BGRA{0, 255, 0, 255}));
}

TEST_F(MaskedEffect, BoundsReachGlyphsOutsideTheRectangle) {
  // Text filled with an effect may stick out of the effect's box; its pixels must
  // still be redrawn when the effect changes.
  s.Reset(100, 60, {0, 0, 0, 255});
  s.Glyphs.push_back(glyph(30, 12));
  addEffect(s, fx, {0, 0, 10, 10});
  s.Effects[0].Glyphs = {0, 1};
  Renderer r;
  std::vector<IRect> bounds;
  r.opBounds(s, bounds);
  EXPECT_EQ(bounds[0], (IRect{0, 0, 35, 17}));
  r.Render(s);
  EXPECT_EQ(at(r.Image, 31, 13), (BGRA{0, 255, 0, 255}));
  s.Effects[0].Params[0][0] = 1;
  const auto damage = r.Render(s);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0], (IRect{0, 0, 35, 17}));
}

}  // namespace
}  // namespace ruvi::raster
