#include "ruvi/internal/raster/paint.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace ruvi::raster {
namespace {

void ExpectRGBA(const RGBA& got, const RGBA& want, float tol = 1e-6f) {
  for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], tol) << i;
}

scene::Op Gradient(scene::Paint p, scene::Color a, scene::Color b, std::array<float, 4> g) {
  scene::Op op;
  op.Paint = p;
  op.Color = a;
  op.Color2 = b;
  op.Gradient = g;
  return op;
}

TEST(Painter, TwoColourGradients) {
  scene::Op op = Gradient(scene::PaintLinear, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 10, 0});
  EXPECT_EQ(newPainter(op, {}, 0.5f).c1, (RGBA{0.5f, 0, 0, 0.5f}));
  const painter lin = newPainter(op, {}, 1);
  ExpectRGBA(lin.at(5, 3), {0.5f, 0, 0.5f, 1});
  ExpectRGBA(lin.at(-5, 0), lin.c1);
  ExpectRGBA(lin.at(50, 0), lin.c2);
  op.Paint = scene::PaintLinearOklab;
  const painter ok = newPainter(op, {}, 1);
  const RGBA mid = ok.at(5, 0);
  EXPECT_FLOAT_EQ(mid[3], 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_GE(mid[i], 0);
    EXPECT_LE(mid[i], 1);
  }
  EXPECT_GT(mid[0], 0.5f);  // the Oklab midpoint is lighter than the sRGB one
  ExpectRGBA(ok.at(-1, 0), ok.c1, 1e-3f);
  // Opaque to transparent in Oklab keeps the hue; alpha 0 is transparent.
  op.Color2 = {0, 255, 0, 0};
  const painter fade = newPainter(op, {}, 1);
  const RGBA q = fade.at(7, 0);
  EXPECT_NEAR(q[0] / q[3], 1, 1e-3);
  EXPECT_NEAR(q[1] / q[3], 0, 1e-3);
  EXPECT_EQ(fade.at(10, 0), (RGBA{}));
  // Coinciding start and end: the first colour.
  op = Gradient(scene::PaintLinear, {255, 0, 0, 255}, {0, 0, 255, 255}, {3, 3, 3, 3});
  EXPECT_EQ(newPainter(op, {}, 1).at(100, 100), newPainter(op, {}, 1).c1);
}

TEST(Painter, Stops) {
  std::vector<scene::Stop> stops;
  for (int i = 0; i < 40; i++)
    stops.push_back({{static_cast<uint8_t>(i * 5), 0, 0, 255}, static_cast<float>(i) / 31});
  scene::Op op = Gradient(scene::PaintStops, {}, {}, {0, 0, 31, 0});
  op.Stops = {0, 40};
  const painter p = newPainter(op, stops, 1);
  EXPECT_EQ(p.nstops, 32);  // the 33rd and later are ignored
  EXPECT_EQ(p.at(100, 0), p.stops[31].c);
  EXPECT_EQ(p.at(-5, 0), p.stops[0].c);
  ExpectRGBA(p.at(2.5f, 0), {12.5f / 255, 0, 0, 1});
  // Two stops at one position make a hard edge; the later one wins there.
  std::vector<scene::Stop> hard = {{{255, 0, 0, 255}, 0}, {{255, 0, 0, 255}, 0.5f}, {{0, 0, 255, 255}, 0.5f},
                                   {{0, 0, 255, 255}, 1}};
  op.Stops = {0, 4};
  op.Gradient = {0, 0, 1, 0};
  const painter h = newPainter(op, hard, 1);
  ExpectRGBA(h.at(0.5f, 0), {0, 0, 1, 1});
  ExpectRGBA(h.at(0.49f, 0), {1, 0, 0, 1});
  // Ranges that do not fit paint transparent.
  for (std::array<int32_t, 2> bad : {std::array<int32_t, 2>{3, 2}, {-1, 2}, {0, 5}, {2, 2}}) {
    op.Stops = bad;
    const painter none = newPainter(op, hard, 1);
    EXPECT_EQ(none.nstops, 0);
    EXPECT_EQ(none.at(0.3f, 0), (RGBA{}));
    EXPECT_FALSE(none.visible());
  }
  op.Stops = {1, 2};  // a single stop
  EXPECT_EQ(newPainter(op, hard, 1).at(std::numeric_limits<float>::quiet_NaN(), 0), (RGBA{1, 0, 0, 1}));
}

// An opacity scales a mixed colour and leaves its hue alone, whichever way the
// colours are given and mixed.
TEST(Painter, OpacityScalesMixedColours) {
  const std::vector<scene::Stop> stops = {{{255, 0, 0, 255}, 0}, {{0, 0, 255, 200}, 1}};
  for (scene::Paint p : {scene::PaintLinear, scene::PaintLinearOklab, scene::PaintStops, scene::PaintStopsOklab,
                         scene::PaintConic, scene::PaintConicOklab}) {
    scene::Op op = Gradient(p, {255, 0, 0, 255}, {0, 0, 255, 200}, {0, 0, 10, 0});
    if (p >= scene::PaintConic) op.Gradient = {5, 5, 0, 0};
    op.Stops = {0, 2};
    const painter full = newPainter(op, stops, 1), half = newPainter(op, stops, 0.5f);
    for (float x : {2.5f, 5.5f, 8.5f}) {
      const RGBA f = full.at(x, 1.5f);
      ExpectRGBA(half.at(x, 1.5f), {f[0] * 0.5f, f[1] * 0.5f, f[2] * 0.5f, f[3] * 0.5f}, 1e-5f);
    }
  }
}

// Spans of every length at every start give the bytes of the pixels painted one by
// one, whichever lane width the processor takes them in and wherever lanes meet a
// stop or leave the gradient's ends; translucent, and opaque throughout (where
// the lanes take shorter ways).
TEST(Painter, SpansOfEveryLengthMatchThePixels) {
  for (bool opaque : {false, true})
  for (scene::Paint p : {scene::PaintLinearOklab, scene::PaintStops, scene::PaintStopsOklab, scene::PaintConic,
                         scene::PaintConicOklab}) {
    const uint8_t a = opaque ? 255 : 230;
    const std::vector<scene::Stop> stops = {{{255, 45, 85, a}, 0.1f},
                                            {{20, 200, 90, 255}, 0.45f},
                                            {{20, 200, 90, opaque ? a : uint8_t{40}}, 0.45f},
                                            {{0, 122, 255, opaque ? a : uint8_t{180}}, 0.9f}};
    scene::Op op = Gradient(p, {255, 45, 85, a}, {0, 122, 255, opaque ? a : uint8_t{180}}, {3, 0, 37, 9});
    if (p >= scene::PaintConic) op.Gradient = {20, 4, 0.3f, 0};
    op.Stops = {0, 4};
    const painter pt = newPainter(op, stops, opaque ? 1 : 0.9f);
    for (bool wide : {false, true})
    for (float y : {0.5f, 3.5f, 7.25f})
      for (int64_t x0 = 0; x0 < 9; x0++)
        for (int64_t n = 1; n <= 33; n++) {
          std::vector<uint8_t> span(4 * 48), each(4 * 48);
          for (size_t i = 0; i < span.size(); i++) span[i] = each[i] = static_cast<uint8_t>(i * 37 + 11);
          AllowWideLanes(wide);
          paintSpan(span.data(), x0, x0 + n, pt, y);
          AllowWideLanes(true);
          for (int64_t x = x0; x < x0 + n; x++) blend(each.data() + 4 * x, pt.at(static_cast<float>(x) + 0.5f, y), 1);
          ASSERT_EQ(span, each) << "paint " << p << (wide ? ", wide" : "") << (opaque ? ", opaque" : "") << ", y " << y << ", from " << x0 << ", "
                                << n << " pixels";
        }
  }
}

TEST(Painter, ConicAndStripes) {
  EXPECT_FLOAT_EQ(conicT(0, -1, 0), 0);
  EXPECT_FLOAT_EQ(conicT(1, 0, 0), 0.25f);
  EXPECT_FLOAT_EQ(conicT(0, 1, 0), 0.5f);
  EXPECT_FLOAT_EQ(conicT(-1, 0, 0), 0.75f);
  scene::Op op = Gradient(scene::PaintStripes, {255, 0, 0, 255}, {0, 0, 255, 255}, {1, 0, 4, 10});
  const painter p = newPainter(op, {}, 1);
  for (float x = 0.5f; x < 4; x += 1) EXPECT_EQ(p.at(x, 0), p.c1) << x;
  for (float x = 4.5f; x < 10; x += 1) EXPECT_EQ(p.at(x, 0), p.c2) << x;
  EXPECT_EQ(p.at(10.5f, 0), p.c1);
  EXPECT_EQ(p.at(14.5f, 0), p.c2);
  op.Gradient = {1, 0, 4, 0};  // a period of zero: no defined colour, no crash
  const RGBA z = newPainter(op, {}, 1).at(3, 3);
  for (float v : z) EXPECT_FALSE(std::isnan(v));
}

TEST(Painter, ColourHelpers) {
  EXPECT_FLOAT_EQ(toSRGB(-0.01f), -0.1292f);
  EXPECT_NEAR(toSRGB(1), 1, 1e-6);
  const auto w = fromOklab(1, 0, 0);
  for (float c : w) EXPECT_NEAR(c, 1, 1e-4);
  scene::Op op;
  op.Color = {0, 0, 0, 0};
  EXPECT_FALSE(newPainter(op, {}, 1).visible());
  op.Paint = scene::PaintLinear;
  op.Color2 = {0, 0, 0, 1};
  EXPECT_TRUE(newPainter(op, {}, 1).visible());
  op.BorderPaint = true;
  const auto [fill, border] = borderPainter(op, {}, 1);
  EXPECT_TRUE(fill.solid());
  ASSERT_TRUE(border.has_value());
  EXPECT_EQ(border->paint, scene::PaintLinear);
}

// The encoding without pow must stay the rounded power: for every float from
// the linear segment's end to 4 (beyond which the slow path takes over) the
// power is at most one float step off the one taken in double precision, and
// almost always exactly it.
TEST(Painter, SRGBEncodingIsTheRoundedPower) {
  auto ref = [](float c) {
    if (c <= 0.0031308f) return 12.92f * c;
    return 1.055f * static_cast<float>(std::pow(static_cast<double>(c), 0.4166666666666667)) - 0.055f;
  };
  size_t off = 0, total = 0;
  // Every 13th float keeps the test short and still visits every table cell.
  for (float c = 0.0031308f; c < 4; c = std::bit_cast<float>(std::bit_cast<uint32_t>(c) + 13), total++) {
    const float got = toSRGB(c), want = ref(c);
    if (got == want) continue;
    off++;
    // One step of the power, scaled as the encoding scales it, plus the encoding's
    // own two roundings.
    const float p = static_cast<float>(std::pow(static_cast<double>(c), 0.4166666666666667));
    const float step = 1.055f * (std::nextafter(p, 5.0f) - p) + 2 * (std::nextafter(want, 5.0f) - want);
    ASSERT_LE(std::fabs(got - want), step) << c << ": " << got << " for " << want;
  }
  EXPECT_LT(off, total / 1000) << off << " of " << total;
  for (float c : {4.0f, 17.5f, std::numeric_limits<float>::infinity(), -3.0f, 0.0f}) EXPECT_EQ(toSRGB(c), ref(c)) << c;
  EXPECT_TRUE(std::isnan(toSRGB(std::numeric_limits<float>::quiet_NaN())));
}

// Frames are compared to the byte, so the encoding's every bit is held: the
// formula written out one float operation at a time, with the cell's power from
// double precision split into a float pair and 1 / mj rounded from the double
// quotient, however the lanes come by those values.
TEST(Painter, SRGBEncodingKeepsItsBits) {
  auto ref = [](float c) {
    const int e = std::ilogb(c);
    const float m = std::ldexp(c, -e);
    const int j = static_cast<int>((m - 1) * 128);
    const double mjd = 1 + (2 * j + 1) / 256.0;
    const double v = std::pow(mjd * std::ldexp(1.0, e), 5.0 / 12);
    const float hi = static_cast<float>(v), lo = static_cast<float>(v - hi);
    const float r = (m - static_cast<float>(mjd)) * static_cast<float>(1 / mjd);
    const float series = r * (0.41666667f + r * (-0.12152778f + r * (0.06413966f + r * -0.04142353f)));
    return 1.055f * (hi + (lo + hi * series)) - 0.055f;
  };
  for (float c = std::nextafter(0.0031308f, 1.0f); c < 4; c = std::bit_cast<float>(std::bit_cast<uint32_t>(c) + 7)) {
    const float got = toSRGB(c), want = ref(c);
    ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << c;
  }
}

// The conic position without atan2 stays within a few single-precision steps of
// the angle taken in double precision, all the way round, with the exact
// quarter turns.
TEST(Painter, ConicPositionFollowsTheAngle) {
  for (int i = 0; i < 3600; i++) {
    const double a = i * M_PI / 1800 + 0.0001;
    for (float r : {0.3f, 7.0f, 1500.0f}) {
      const float dx = r * static_cast<float>(std::sin(a)), dy = -r * static_cast<float>(std::cos(a));
      double want = std::atan2(static_cast<double>(dx), static_cast<double>(-dy)) / (2 * M_PI) - 0.1 / (2 * M_PI);
      want -= std::floor(want);
      double d = std::fabs(conicT(dx, dy, 0.1f) - want);
      d = std::min(d, 1 - d);  // across the seam
      EXPECT_LT(d, 4e-7) << dx << ", " << dy;
    }
  }
  EXPECT_EQ(conicT(0, 0, 0), 0.5f);  // atan2(0, −0) is π, as at the centre itself
}

}  // namespace
}  // namespace ruvi::raster
