#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ruvi/internal/gamut/gamut.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Oklch of an extended or 8-bit sRGB triple.
gamut::Vec3 lchOf(float r, float g, float b) {
  const auto lab = gamut::Oklab(gamut::Decode(r), gamut::Decode(g), gamut::Decode(b));
  return gamut::Oklch(lab[0], lab[1], lab[2]);
}

TEST(WideColorTest, FromWide) {
  struct Case {
    float r, g, b;
    Color want;  // the fallback of an extended colour is checked separately
    bool extended;
  };
  const Case cases[] = {
      {1, 0, 0, RGB(255, 0, 0), false},
      {1.001f, 0, 0, RGB(255, 0, 0), false},
      {-0.001f, 0.5f, 1, RGB(0, 128, 255), false},
      {1.1f, 0, 0, {0, 0, 0, 255, {9011, 0, 0}}, true},
      {-0.1f, 0.5f, 0.5f, {0, 0, 0, 255, {-819, 4096, 4096}}, true},
      {5, 0, 0, {0, 0, 0, 255, {32767, 0, 0}}, true},
      {-5, -5, 2, {0, 0, 0, 255, {-32767, -32767, 16384}}, true},
      {kNaN, 0, 0, RGB(0, 0, 0), false},
      {0, kInf, 0, RGB(0, 0, 0), false},
      {0, 0, -kInf, RGB(0, 0, 0), false},
  };
  for (const Case& c : cases) {
    const Color got = fromWide(c.r, c.g, c.b);
    EXPECT_EQ(got.A, 255);
    EXPECT_EQ(got.wide, c.want.wide) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(got.wide.ok(), c.extended);
    if (!c.extended) {
      EXPECT_EQ(got, c.want) << c.r << " " << c.g << " " << c.b;
    }
  }
}

// The fallback keeps the extended colour's hue and lightness and only gives up
// chroma, unlike clipping each component (which for (1.1, 0, 0) is plain red and
// for (-0.1, 0.5, 0.5) shifts the lightness).
TEST(WideColorTest, FallbackIsGamutMapped) {
  const float cases[][3] = {{1.1f, 0, 0}, {-0.1f, 0.5f, 0.5f}, {0, 1.2f, -0.2f}};
  for (const auto& v : cases) {
    const Color c = fromWide(v[0], v[1], v[2]);
    const auto want = lchOf(v[0], v[1], v[2]);
    const auto got = lchOf(c.R / 255.0f, c.G / 255.0f, c.B / 255.0f);
    EXPECT_NEAR(got[0], want[0], 0.02) << v[0] << " " << v[1] << " " << v[2];
    EXPECT_NEAR(got[2], want[2], 2.0) << v[0] << " " << v[1] << " " << v[2];
    EXPECT_LT(got[1], want[1]);
  }
  const Color red = fromWide(1.1f, 0, 0);
  EXPECT_NE(red.SRGB(), RGB(255, 0, 0));
  EXPECT_EQ(red.SRGB(), RGB(red.R, red.G, red.B));
}

TEST(WideColorTest, ExtendedAndSideColour) {
  const Color w = fromWide(1.1f, -0.25f, 0.5f);
  const auto e = w.extended();
  EXPECT_EQ(e[0], 9011 / 8192.0f);
  EXPECT_EQ(e[1], -0.25f);
  EXPECT_EQ(e[2], 0.5f);
  EXPECT_EQ(RGB(255, 0, 51).extended(), (std::array<float, 3>{1, 0, 0.2f}));

  EXPECT_FALSE(RGB(1, 2, 3).wideRGBA().has_value());
  EXPECT_FALSE(w.Alpha(0).wideRGBA().has_value());
  const auto half = w.Alpha(0.5f).wideRGBA();
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(*half, (std::array<float, 4>{e[0], e[1], e[2], 128 / 255.0f}));

  EXPECT_EQ(RGBA(9, 8, 7, 6).SRGB(), RGBA(9, 8, 7, 6));
  EXPECT_FALSE(w.SRGB().wide.ok());
}

TEST(WideColorTest, Mixing) {
  const Color w = fromWide(1.2f, 0, 0), plain = RGBA(10, 200, 30, 100);
  // All the way to an sRGB colour gives it back without extended part.
  const Color toPlain = mixWide(w, plain, 1);
  EXPECT_EQ(toPlain, RGB(10, 200, 30));
  EXPECT_EQ(w.Mix(plain, 1), plain);
  // Staying at the extended colour keeps it.
  EXPECT_EQ(mixWide(w, plain, 0), w);
  EXPECT_EQ(w.Alpha(0.5f).Mix(plain, 0), w.Alpha(0.5f));
  // Half way from (1.2, 0, 0) to (0, 0, 0) is (0.6, 0, 0), inside sRGB.
  EXPECT_EQ(w.Mix(RGB(0, 0, 0), 0.5f), RGB(153, 0, 0));
  // Half way to plain red is (1.1, 0, 0), still outside; alpha mixes in 8 bits.
  const Color m = w.Mix(RGBA(255, 0, 0, 55), 0.5f);
  EXPECT_EQ(m.wide, (wideRGB{9011, 0, 0}));
  EXPECT_EQ(m.A, 155);
  // Over with an extended background goes through the same mix.
  EXPECT_EQ(RGBA(0, 0, 0, 0).Over(w), w);
}

class PainterWideTest : public ::testing::Test {
 protected:
  scene::Scene s;
  Painter p{&s};
};

TEST_F(PainterWideTest, PlainColoursAddNothing) {
  EXPECT_EQ(p.wide(RGB(255, 0, 0), RGB(0, 255, 0), RGBA(0, 0, 255, 128)), 0);
  EXPECT_EQ(p.wide({}, {}, {}), 0);
  EXPECT_EQ(p.glyphWide(RGB(1, 2, 3)), 0);
  const Color clear = fromWide(1.1f, 0, 0).Alpha(0);
  EXPECT_EQ(p.wide(clear, {}, {}), 0);
  EXPECT_EQ(p.glyphWide(clear), 0);
  EXPECT_TRUE(s.Wide.empty());
}

TEST_F(PainterWideTest, RecordsAndSharing) {
  const Color fill = fromWide(1.1f, 0, 0), border = fromWide(0, 1.1f, 0).Alpha(0.5f);
  EXPECT_EQ(p.wide(fill, {}, {}), 1);
  EXPECT_EQ(p.wide(fill, {}, {}), 1);
  EXPECT_EQ(p.glyphWide(fill), 1);  // the glyph's record is the fill-only one
  EXPECT_EQ(p.wide(fill, RGB(1, 2, 3), border), 2);
  EXPECT_EQ(p.wide(fill, {}, {}), 3);  // only the last record is shared
  ASSERT_EQ(s.Wide.size(), 3u);
  const scene::WideColors& r = s.Wide[1];
  EXPECT_EQ(r.Set, scene::WideColor | scene::WideBorder);
  EXPECT_EQ(r.Color, (std::array<float, 4>{9011 / 8192.0f, 0, 0, 1}));
  EXPECT_EQ(r.Color2, (std::array<float, 4>{}));
  EXPECT_EQ(r.Border, (std::array<float, 4>{0, 9011 / 8192.0f, 0, 128 / 255.0f}));
  EXPECT_EQ(s.WideAt(2), &s.Wide[1]);
  // A record differing only in its bits is a new one.
  scene::WideColors w = s.Wide.back();
  w.Set |= scene::WideColor2;
  EXPECT_EQ(p.addWide(w), 4);
}

TEST_F(PainterWideTest, FullListFallsBackToEightBit) {
  scene::WideColors w;
  w.Set = scene::WideColor;
  for (int i = 1; i <= 65535; i++) {
    w.Color[0] = static_cast<float>(i);
    ASSERT_EQ(p.addWide(w), i);
  }
  EXPECT_EQ(p.addWide(w), 65535);  // equal to the last: still shared
  w.Color[0] = -1;
  EXPECT_EQ(p.addWide(w), 0);
  EXPECT_EQ(p.wide(fromWide(1.1f, 0, 0), {}, {}), 0);
  EXPECT_EQ(s.Wide.size(), 65535u);
  s.Reset(1, 1, {});
  EXPECT_EQ(p.wide(fromWide(1.1f, 0, 0), {}, {}), 1);
}

}  // namespace
}  // namespace ruvi::ui
