#include "ruvi/internal/raster/transform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ruvi/internal/raster/content_test.hpp"
#include "ruvi/internal/raster/shadow.hpp"
#include "ruvi/internal/raster/team.hpp"

namespace ruvi::raster {
namespace {

using testing::BGRA;
using testing::Frame;

using testing::kWhite;

scene::Affine about(float degrees, float cx, float cy) {
  return scene::Translation(cx, cy).Mul(scene::Rotation(degrees)).Mul(scene::Translation(-cx, -cy));
}

TEST(Contains, RoundedRectangles) {
  const scene::Rect r{0, 0, 10, 10};
  struct Case {
    std::array<float, 4> radii;
    bool continuous;
    float x, y;
    bool want;
  } cases[] = {
      {{}, false, 0, 0, true},          {{}, false, 10, 5, false},       {{}, false, 5, 10, false},
      {{5, 5, 5, 5}, false, 1, 1, false}, {{5, 5, 5, 5}, false, 5, 0, true}, {{5, 5, 5, 5}, true, 1, 1, false},
      {{5, 5, 5, 5}, true, 5, 5, true}, {{0, 0, 4, 0}, false, 9.5f, 9.5f, false}, {{2, 0, 0, 0}, true, 9.9f, 0.1f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Contains(r, c.radii, c.continuous, c.x, c.y), c.want) << c.x << "," << c.y << " r" << c.radii[0];
}

TEST(TransformedCoverage, AgreesWithThePlainRule) {
  const shape s = newShape({10, 10, 20, 20}, {});
  EXPECT_EQ(transformedCoverage(s, {}, {}, 10.25f, 15.5f), coverage(s, 10.25f, 15.5f));
  const scene::Affine t = about(30, 20, 20);
  const scene::Affine inv = t.Inverse().first;
  EXPECT_EQ(transformedCoverage(s, t, inv, 20.5f, 20.5f), 1);
  EXPECT_EQ(transformedCoverage(s, t, inv, 40.5f, 40.5f), 0);
  // An edge through pixel centres: half the samples on each side.
  const scene::Affine shift = scene::Translation(0.5f, 0);
  const shape edge = newShape({0, 0, 10.5f, 10}, {});
  EXPECT_EQ(transformedCoverage(edge, shift, shift.Inverse().first, 11, 5.5f), 0.5f);
}

// The exact signed distance of a local point to a shape with circular corners, in
// long double (64 bits of mantissa on x86: exact here to far below the bounds
// tested).
long double ExactSampleDistance(const shape& s, long double lx, long double ly) {
  const long double hx = static_cast<long double>(s.r.W) / 2, hy = static_cast<long double>(s.r.H) / 2;
  const long double dx = lx - s.r.X - hx, dy = ly - s.r.Y - hy;
  const long double r = dx < 0 ? (dy < 0 ? s.radii[0] : s.radii[3]) : (dy < 0 ? s.radii[1] : s.radii[2]);
  const long double ux = std::fabs(dx) - hx + r, uy = std::fabs(dy) - hy + r;
  return std::hypot(std::max(ux, 0.0L), std::max(uy, 0.0L)) + std::min(std::max(ux, uy), 0.0L) - r;
}

// Samples placed right at the outline (on straight sides and on corner arcs,
// within a few rounding bounds of it), far from the origin on both sides of the
// transform and in every direction, nearly along the axes too: wherever the
// exact distance of a sample's exact local point exceeds sampleRounding, the
// float test that transformedCoverage makes agrees with it.
TEST(SampleRounding, BoundsTheFloatInsideTest) {
  std::mt19937 rnd(20261213);
  auto in = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rnd); };
  const double turns[] = {0, 1e-4, 0.05, 0.5};  // radians off an axis, or any
  size_t checked = 0, near = 0, differ = 0;
  for (int c = 0; c < 12000; c++) {
    const double turn = c % 5 == 4 ? in(-M_PI, M_PI) : (c % 4) * M_PI / 2 + turns[c % 4] * (c % 3 == 0 ? -1 : 1);
    const double sa = in(0.2, 3), sb = c % 3 == 0 ? sa : in(0.2, 3), skew = c % 7 == 0 ? in(-0.5, 0.5) : 0;
    const float far = c % 2 ? 9000 : 300;
    const scene::Affine inv = scene::Matrix(
        static_cast<float>(sa * std::cos(turn)), static_cast<float>(sa * std::sin(turn)),
        static_cast<float>(-sb * std::sin(turn) + skew), static_cast<float>(sb * std::cos(turn)),
        static_cast<float>(in(-far, far)), static_cast<float>(in(-far, far)));
    const double frame = c % 3 == 2 ? 16384 : 2880;
    // One sample of the grid (frame coordinates (j + 0.5) / 4) and its exact local point.
    const float fsx = static_cast<float>((std::floor(in(0, frame) * 4) + 0.5) / 4);
    const float fsy = static_cast<float>((std::floor(in(0, frame) * 4) + 0.5) / 4);
    const long double lx = static_cast<long double>(inv.A) * fsx + static_cast<long double>(inv.C) * fsy + inv.X;
    const long double ly = static_cast<long double>(inv.B) * fsx + static_cast<long double>(inv.D) * fsy + inv.Y;
    // A rectangle whose outline passes within a few bounds f of that point.
    const float w = static_cast<float>(in(1, 600)), h = static_cast<float>(in(1, 400));
    const float half = std::min(w, h) / 2;
    std::array<float, 4> radii{};
    for (float& r : radii) r = c % 6 == 0 ? 0 : (c % 6 == 1 ? half : static_cast<float>(in(0, half)));
    const double f = in(-4, 4) * sampleRounding(newShape({static_cast<float>(lx), static_cast<float>(ly), w, h}, radii),
                                                inv, frame + 2, frame + 2);
    long double x0, y0;
    const int part = static_cast<int>(in(0, 8));
    if (part < 4) {  // a straight side, somewhere along it
      const long double along = in(0, 1);
      if (part == 0) x0 = lx + f, y0 = ly - (radii[0] + along * (h - radii[0] - radii[3]));
      else if (part == 1) x0 = lx - f - w, y0 = ly - (radii[1] + along * (h - radii[1] - radii[2]));
      else if (part == 2) y0 = ly + f, x0 = lx - (radii[0] + along * (w - radii[0] - radii[1]));
      else y0 = ly - f - h, x0 = lx - (radii[3] + along * (w - radii[3] - radii[2]));
    } else {  // a corner's arc
      const size_t q = static_cast<size_t>(part - 4);
      const long double r = radii[q], phi = in(0, M_PI / 2);
      const long double sx = (q == 0 || q == 3) ? -1 : 1, sy = q < 2 ? -1 : 1;
      const long double cx = lx - sx * (r + f) * std::cos(phi), cy = ly - sy * (r + f) * std::sin(phi);
      x0 = sx < 0 ? cx - r : cx + r - w;
      y0 = sy < 0 ? cy - r : cy + r - h;
    }
    const shape s = newShape({static_cast<float>(x0), static_cast<float>(y0), w, h}, radii);
    // The samples around it, all close to the outline.
    const double bound = sampleRounding(s, inv, std::fabs(fsx) + 2, std::fabs(fsy) + 2);
    for (int j = -2; j <= 2; j++)
      for (int i = -2; i <= 2; i++) {
        const float qx = fsx + 0.25f * static_cast<float>(i), qy = fsy + 0.25f * static_cast<float>(j);
        const long double ex = static_cast<long double>(inv.A) * qx + static_cast<long double>(inv.C) * qy + inv.X;
        const long double ey = static_cast<long double>(inv.B) * qx + static_cast<long double>(inv.D) * qy + inv.Y;
        const long double d = ExactSampleDistance(s, ex, ey);
        const auto [px, py] = inv.Point(qx, qy);
        const bool inside = scene::SDRoundRect(s.r, px, py, s.radii) <= 0;
        if (std::fabs(d) <= bound) {
          near++;
          differ += inside != (d <= 0);
          continue;
        }
        checked++;
        ASSERT_EQ(inside, d <= 0)
            << "case " << c << ", sample " << qx << "," << qy << ": exact distance " << static_cast<double>(d)
            << ", bound " << bound;
      }
  }
  // Many samples lie within the bound, and rounding does flip some of those.
  EXPECT_GT(near, 3000u);
  EXPECT_GT(differ, 0u);
  EXPECT_GT(checked, 100000u);
}

TEST(Transformed, QuarterTurnOnPixelsIsExact) {
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = {10, 10, 20, 10};
  op.Color = {200, 30, 30, 255};
  op.Transform = about(90, 20, 15);  // the box becomes (15, 5)–(25, 25)
  Frame f(40, 40);
  f.r.transformed(op, nullptr, nullptr);
  for (int64_t y = 0; y < 40; y++)
    for (int64_t x = 0; x < 40; x++) {
      const bool in = x >= 15 && x < 25 && y >= 5 && y < 25;
      ASSERT_EQ(f.at(x, y), (in ? BGRA{30, 30, 200, 255} : kWhite)) << x << "," << y;
    }
}

TEST(Transformed, PerspectiveCullsBehindTheViewer) {
  // w = 1 − x/20: local points right of x = 20 lie behind the viewer, and the
  // mirror with an offset brings their projections into the frame (x' > 20).
  scene::Op op;
  op.Kind = scene::KindFill;
  op.Rect = {0, 0, 40, 40};
  op.Color = {0, 0, 0, 255};
  op.Transform = scene::Projective(-1, 0, 0, 1, 10, 0, -0.05f, 0);
  Frame f(40, 40);
  f.r.transformed(op, nullptr, nullptr);
  // Local x from 0 to 20 shows at x' ≤ 10; the half behind the viewer would project
  // to x' > 20 and stays untouched, as does the gap between.
  for (int64_t y = 0; y < 40; y++)
    for (int64_t x = 0; x < 40; x++) {
      if (x <= 8) {
        ASSERT_EQ(f.at(x, y), (BGRA{0, 0, 0, 255})) << x << "," << y;
      } else if (x >= 11) {
        ASSERT_EQ(f.at(x, y), kWhite) << x << "," << y;
      }
    }
}

TEST(Transformed, Shadows) {
  // An inner shadow without a hole fills its box; a hard outer shadow is its shape
  // less the casting box.
  scene::Op inner;
  inner.Kind = scene::KindShadow;
  inner.Inset = true;
  inner.Cast = {10, 10, 10, 10};
  inner.Blur = 6;
  inner.Color = {0, 0, 255, 255};
  inner.Transform = scene::Translation(2, 3);
  Frame f(40, 40);
  f.r.transformed(inner, nullptr, nullptr);
  EXPECT_EQ(f.at(12, 13), (BGRA{255, 0, 0, 255}));
  EXPECT_EQ(f.at(21, 22), (BGRA{255, 0, 0, 255}));
  EXPECT_TRUE(f.untouchedOutside(12, 13, 22, 23));

  scene::Op outer;
  outer.Kind = scene::KindShadow;
  outer.Rect = {0, 0, 20, 20};
  outer.Cast = {5, 5, 10, 10};
  outer.Blur = 0.5f;
  outer.Color = {0, 0, 0, 255};
  outer.Transform = scene::Translation(10, 10);
  Frame g(40, 40);
  g.r.transformed(outer, nullptr, nullptr);
  EXPECT_EQ(g.at(11, 11), (BGRA{0, 0, 0, 255}));
  EXPECT_EQ(g.at(20, 20), kWhite);
  EXPECT_TRUE(g.untouchedOutside(10, 10, 30, 30));

  // Blurred: the same density as the untransformed shadow under a translation.
  const shape s = newShape(outer.Rect, {});
  outer.Blur = 6;
  EXPECT_EQ(transformedShadowAt(outer, s, 3, 7), newShadowBox(s, 3).at(3, 7));
  EXPECT_NEAR(transformedShadowAt(outer, s, 10, 10), 0.95, 0.05);
}

TEST(Transformed, MirroredImage) {
  auto img = scene::NewImageRGBA(4, 1);
  for (int x = 0; x < 4; x++) img->Pix[static_cast<size_t>(x * 4)] = static_cast<uint8_t>(60 * x), img->Pix[static_cast<size_t>(x * 4 + 3)] = 255;
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Image = img;
  op.Rect = {0, 0, 4, 1};
  op.Src = {4, 0, -4, 1};
  op.Transform = scene::Translation(2, 0);
  Frame f(8, 1, {0, 0, 0, 255});
  f.r.transformed(op, nullptr, nullptr);
  for (int64_t x = 0; x < 4; x++) EXPECT_EQ(f.at(2 + x, 0)[2], 60 * (3 - x)) << x;
}

TEST(AtlasSample, TexelCentresAndGlyphEdges) {
  scene::Atlas a = scene::NewAtlas(1, 8, 8);
  for (size_t i = 0; i < a.Pix.size(); i++) a.Pix[i] = static_cast<uint8_t>(i);
  // The glyph occupies (2, 2, 3, 3); its neighbours hold other bytes.
  EXPECT_FLOAT_EQ(atlasSample(a, 3.5f, 3.5f, 2, 2, 3, 3)[0], 27.0f / 255);
  EXPECT_FLOAT_EQ(atlasSample(a, 2.0f, 2.5f, 2, 2, 3, 3)[0], 18.0f / 255);  // left edge repeats
  EXPECT_FLOAT_EQ(atlasSample(a, 5.0f, 4.5f, 2, 2, 3, 3)[0], 36.0f / 255);  // right edge repeats
  EXPECT_EQ(atlasSample(a, 3.5f, 3.5f, 2, 2, 3, 3)[1], 0);                 // one byte a texel
  EXPECT_FLOAT_EQ(atlasSample(a, 3.0f, 3.5f, 2, 2, 3, 3)[0], 26.5f / 255);
}

TEST(TransformedGlyphs, OneTurnedGlyphTakesTheWholeRun) {
  scene::Atlas mask = scene::NewAtlas(1, 8, 8), color = scene::NewAtlas(4, 8, 8);
  for (int i = 0; i < 4; i++) mask.Pix[static_cast<size_t>(i)] = 255;
  for (int i = 0; i < 8; i++) color.Pix[static_cast<size_t>(i)] = i % 4 == 0 ? 255 : 0;  // red coverage only
  Frame f(20, 10);
  f.sc.MaskAtlas = &mask;
  f.sc.ColorAtlas = &color;
  scene::Glyph g;
  g.UW = 2, g.VH = 1, g.W = 2, g.H = 1;
  g.X = 2, g.Y = 2;
  g.Color = {0, 0, 0, 255};
  g.Subpixel = true;
  scene::Glyph turned = g;
  turned.Subpixel = false;
  turned.X = 10;
  turned.Transform = scene::Translation(0, 4);
  f.sc.Glyphs = {g, turned};
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.End = 2;
  // Drawn through the dispatch: one glyph with a transform sends the run here.
  f.sc.Ops = {op};
  Image frame = NewImage(20, 10);
  Render(frame, f.sc);
  const auto px = [&](int64_t x, int64_t y) {
    const uint8_t* p = frame.Pix.data() + y * frame.Stride + 4 * x;
    return BGRA{p[0], p[1], p[2], p[3]};
  };
  // The subpixel glyph comes out as grey coverage of (1 + 0 + 0) / 3.
  uint8_t want[4] = {255, 255, 255, 255};
  blend(want, {0, 0, 0, 1}, scene::TextCoverage(1.0f / 3, 0, 0, 0, 0, 0, {}));
  EXPECT_EQ(px(2, 2), (BGRA{want[0], want[1], want[2], want[3]}));
  EXPECT_EQ(px(10, 6), (BGRA{0, 0, 0, 255}));
  EXPECT_EQ(px(10, 2), kWhite);
}

// Every content operation keeps to its band's rows: the frame drawn in 64-row bands
// on several members equals the frame drawn in one piece.
TEST(Content, BandsAgreeWithOnePiece) {
  scene::Atlas mask = scene::NewAtlas(1, 16, 16);
  for (size_t i = 0; i < mask.Pix.size(); i++) mask.Pix[i] = static_cast<uint8_t>(i * 37);
  scene::Scene s;
  s.Reset(640, 600, {255, 255, 255, 255});
  s.MaskAtlas = &mask;
  scene::Op sh;
  sh.Kind = scene::KindShadow;
  sh.Rect = {60, 50, 300, 200};
  sh.Radii = {20, 20, 20, 20};
  sh.Blur = 30;
  sh.Color = {0, 0, 0, 120};
  sh.Cast = {60, 40, 300, 200};
  s.Ops.push_back(sh);
  sh.Inset = true;
  sh.Cast = {400, 50, 200, 300};
  sh.Rect = {410, 60, 180, 280};
  s.Ops.push_back(sh);
  auto img = scene::NewImageRGBA(4, 4);
  for (size_t i = 0; i < img->Pix.size(); i++) img->Pix[i] = static_cast<uint8_t>(i * 16 + 15);
  scene::Op blurred = testing::imageOp(img, {30, 260, 250, 300}, {0, 0, 4, 4});
  blurred.Blur = 1;
  s.Ops.push_back(blurred);
  scene::Op turned = testing::imageOp(img, {300, 300, 200, 200}, {0, 0, 4, 4});
  turned.Transform = about(20, 400, 400);
  s.Ops.push_back(turned);
  scene::Op run;
  run.Kind = scene::KindGlyphs;
  for (int i = 0; i < 300; i++) {
    scene::Glyph g;
    g.X = 20.5f + static_cast<float>(i % 30) * 20, g.Y = 10 + static_cast<float>(i / 30) * 59;
    g.W = g.H = 16, g.UW = g.VH = 16;
    g.Color = {20, 20, 20, 255};
    s.Glyphs.push_back(g);
  }
  run.End = 300;
  s.Ops.push_back(run);
  Image one = NewImage(640, 600), many = NewImage(640, 600);
  SetCPUCount(1);
  Render(one, s);
  SetCPUCount(4);
  Render(many, s);
  SetCPUCount(0);
  EXPECT_EQ(one.RGBA(), many.RGBA());
}

TEST(Shadow, PartialClipThroughTheMiddle) {
  scene::Op op;
  op.Kind = scene::KindShadow;
  op.Rect = {20, 20, 100, 100};
  op.Blur = 8;
  op.Color = {0, 0, 0, 255};
  scene::Op clip;
  clip.Kind = scene::KindPushClip;
  clip.Rect = {0, 0, 70.5f, 140};
  Frame f(140, 140);
  f.r.push(clip);
  f.r.shadow(op);
  EXPECT_EQ(f.at(69, 70), (BGRA{0, 0, 0, 255}));
  EXPECT_EQ(f.at(70, 70), (BGRA{128, 128, 128, 255}));  // half the pixel through the clip
  EXPECT_EQ(f.at(71, 70), kWhite);
}

}  // namespace
}  // namespace ruvi::raster
