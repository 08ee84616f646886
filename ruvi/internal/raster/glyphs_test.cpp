/*
 * Checks the bytes that untransformed glyph drawing leaves in a small white frame. GlyphFrame
 * fills a scene with glyphs and calls the renderer's glyphs() directly, without a full Render.
 * Many expected values come from mixMask, blend and the coverage functions themselves, so these
 * tests pin down which path and which inputs are used rather than the arithmetic inside those
 * helpers.
 */
#include "ruvi/internal/raster/glyphs.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/raster/content_test.hpp"

namespace ruvi::raster {
namespace {

using testing::BGRA;
using testing::Frame;

using testing::kWhite;

// A 16 × 16 mask atlas whose rectangle (2, 3, 4, 2) holds the bytes 255, 128, 0, 64
// in each of its two rows, and a colour atlas with a 2 × 1 glyph at (0, 0).
struct Atlases {
  scene::Atlas mask = scene::NewAtlas(1, 16, 16);
  scene::Atlas color = scene::NewAtlas(4, 16, 16);
  Atlases() {
    const uint8_t row[4] = {255, 128, 0, 64};
    // The offsets 3 and 2 must match V and U in maskGlyph, or its glyphs would sample other
    // texels.
    for (int y = 3; y < 5; y++)
      for (int x = 0; x < 4; x++) mask.Pix[static_cast<size_t>(y * 16 + 2 + x)] = row[x];
    const uint8_t texels[8] = {200, 100, 50, 255, 0, 0, 0, 0};  // premultiplied R, G, B, A
    for (int i = 0; i < 8; i++) color.Pix[static_cast<size_t>(i)] = texels[i];
  }
};

scene::Glyph maskGlyph(float x, float y, scene::Color c = {20, 40, 60, 255}) {
  scene::Glyph g;
  g.X = x, g.Y = y, g.W = 4, g.H = 2;
  g.U = 2, g.V = 3, g.UW = 4, g.VH = 2;
  g.Color = c;
  return g;
}

// The scene points at this object's own atlases, so a copied GlyphFrame would still refer to those
// of the original.
struct GlyphFrame : Frame {
  Atlases atlases;
  GlyphFrame(int64_t w, int64_t h) : Frame(w, h) {
    sc.MaskAtlas = &atlases.mask;
    sc.ColorAtlas = &atlases.color;
  }
  // Replaces the scene's glyphs and overwrites the op's kind and range, so callers set just paint,
  // opacity and the like. The frame is not cleared between calls.
  void draw(std::vector<scene::Glyph> gs, scene::Op op = {}) {
    sc.Glyphs = std::move(gs);
    op.Kind = scene::KindGlyphs;
    op.Start = 0;
    op.End = static_cast<int32_t>(sc.Glyphs.size());
    r.glyphs(op);
  }
};

TEST(Glyphs, PositionsRoundHalvesAwayFromZero) {
  EXPECT_EQ(glyphPos(10.5f), 11);
  EXPECT_EQ(glyphPos(-2.5f), -3);
  EXPECT_EQ(glyphPos(10.49f), 10);
  GlyphFrame f(20, 8);
  f.draw({maskGlyph(10.5f, 1.5f), maskGlyph(-2.5f, 5)});
  EXPECT_EQ(f.at(11, 2), (BGRA{60, 40, 20, 255}));  // first texel of the run at column 11
  EXPECT_EQ(f.at(10, 2), kWhite);
  // The second glyph starts at column −3: only its last texel (64) lands, at 0.
  EXPECT_EQ(f.at(0, 5), (BGRA{mixMask(255, 60, 64), mixMask(255, 40, 64), mixMask(255, 20, 64), 255}));
  EXPECT_EQ(f.at(1, 5), kWhite);

  // Positions far beyond any frame (and their quads) draw nothing, on both paths.
  GlyphFrame g(8, 8);
  // glyphPos holds 1e30 to 2^40, which leaves an empty rectangle once cut to the frame.
  scene::Glyph right = maskGlyph(1e30f, 1), down = maskGlyph(1, 1e30f), left = maskGlyph(-1e30f, 1);
  g.draw({right, down, left});
  scene::Op turned;
  turned.Kind = scene::KindGlyphs;
  turned.End = 3;
  turned.Transform = scene::Translation(1, 0);
  // Reuses the three glyphs that draw() left in the scene.
  g.r.transformedGlyphs(turned);
  // An empty rectangle makes this a check of the whole frame.
  EXPECT_TRUE(g.untouchedOutside(0, 0, 0, 0));
}

TEST(Glyphs, OpaqueMaskFastPath) {
  GlyphFrame f(8, 4);
  f.draw({maskGlyph(1, 1)});
  EXPECT_EQ(f.at(1, 1), (BGRA{60, 40, 20, 255}));
  // The texel 128 mixes blue 60 over 255 to (60 × 128 + 255 × 127) / 255, about 157.
  EXPECT_EQ(f.at(2, 1), (BGRA{mixMask(255, 60, 128), mixMask(255, 40, 128), mixMask(255, 20, 128), 255}));
  EXPECT_EQ(f.at(3, 1), kWhite);  // mask 0
  EXPECT_EQ(f.at(2, 2), f.at(2, 1));
  EXPECT_TRUE(f.untouchedOutside(1, 1, 5, 3));

  // With any correction the floating-point path and the text coverage apply.
  GlyphFrame g(8, 4);
  g.sc.Text.Contrast = 0.5f;
  g.draw({maskGlyph(1, 1)});
  uint8_t want[4] = {255, 255, 255, 255};
  const RGBA c = scene::Color{20, 40, 60, 255}.Premul(1);
  // Passing the premultiplied c as the straight colour works because its alpha is 1.
  blend(want, c, scene::TextCoverage(128.0f / 255, 0.5f, 0, c[0], c[1], c[2], {}));
  EXPECT_EQ(g.at(2, 1), (BGRA{want[0], want[1], want[2], want[3]}));
}

TEST(Glyphs, ThinGlyphsAreAlwaysCorrected) {
  GlyphFrame f(8, 4), g(8, 4);
  scene::Glyph thin = maskGlyph(1, 1);
  thin.Thin = true;
  f.draw({thin});
  g.draw({maskGlyph(1, 1)});
  // Compared at the half-covered texel 128, with contrast and gamma left unset, so that the thin
  // boost alone makes the difference.
  EXPECT_NE(f.at(2, 1), g.at(2, 1));
}

TEST(Glyphs, PaintAndOpacity) {
  scene::Op painted;
  painted.Paint = scene::PaintLinear;
  painted.Color = painted.Color2 = {0, 0, 0, 255};
  painted.Gradient = {0, 0, 8, 0};
  painted.Opacity = 0.5f;
  GlyphFrame f(8, 4);
  // The glyph is red but the gradient is black at both ends, so a grey result shows that the paint
  // replaced the glyph's colour: 255 × 0.5 rounds to 128.
  f.draw({maskGlyph(1, 1, {255, 0, 0, 255})}, painted);
  EXPECT_EQ(f.at(1, 1), (BGRA{128, 128, 128, 255}));  // black at half alpha

  scene::Op plain = painted;
  plain.Paint = scene::PaintSolid;
  GlyphFrame g(8, 4);
  g.draw({maskGlyph(1, 1, {0, 0, 0, 255})}, plain);
  EXPECT_EQ(g.at(1, 1), (BGRA{0, 0, 0, 255}));  // the op's opacity is not applied
}

TEST(Glyphs, ColourGlyphsUseTheirTexels) {
  scene::Glyph g;
  g.UW = 2, g.VH = 1, g.W = 2, g.H = 1;
  g.Colored = true;
  g.Color = {0, 255, 0, 255};  // only its alpha counts
  scene::Op painted;
  painted.Paint = scene::PaintLinear;
  painted.Color = {0, 0, 255, 255};
  GlyphFrame f(4, 2);
  f.draw({g}, painted);
  // Texels are stored R, G, B, A and the frame B, G, R, A, so 200, 100, 50 comes out reversed,
  // with no trace of the green glyph or the blue paint.
  EXPECT_EQ(f.at(0, 0), (BGRA{50, 100, 200, 255}));
  EXPECT_EQ(f.at(1, 0), kWhite);  // a transparent texel

  g.Color.A = 51;  // a fifth
  GlyphFrame h(4, 2);
  h.draw({g});
  uint8_t want[4] = {255, 255, 255, 255};
  blend(want, {200.0f / 255 * 0.2f, 100.0f / 255 * 0.2f, 50.0f / 255 * 0.2f, 0.2f}, 1);
  EXPECT_EQ(h.at(0, 0), (BGRA{want[0], want[1], want[2], want[3]}));
}

TEST(Glyphs, SubpixelTexels) {
  GlyphFrame f(4, 2);
  // Clears the colour glyph that Atlases put at (0, 0), the place this test uses.
  f.atlases.color.Pix = std::vector<uint8_t>(16 * 16 * 4, 0);
  const uint8_t t[4] = {255, 0, 128, 7};  // the fourth byte is not read
  for (int i = 0; i < 4; i++) f.atlases.color.Pix[static_cast<size_t>(i)] = t[i];
  scene::Glyph g;
  g.UW = 2, g.VH = 1;
  g.Subpixel = true;
  g.Color = {0, 0, 0, 255};
  f.draw({g});
  uint8_t want[4] = {255, 255, 255, 255};
  blendSubpixel(want, {0, 0, 0}, {1, 0, 128.0f / 255}, 1);
  EXPECT_EQ(f.at(0, 0), (BGRA{want[0], want[1], want[2], want[3]}));
  EXPECT_EQ(f.at(1, 0), kWhite);  // (0, 0, 0) leaves the pixel alone
}

TEST(Glyphs, MissingAtlasesAndBadRectangles) {
  GlyphFrame f(8, 4);
  f.sc.ColorAtlas = nullptr;
  scene::Glyph colour;
  colour.UW = 2, colour.VH = 1;
  colour.Colored = true;
  colour.Color = {0, 0, 0, 255};
  scene::Glyph outside = maskGlyph(5, 0);
  // U + UW is 14 + 4 = 18, past the width of 16.
  outside.U = 14;  // reaches past the atlas's right edge
  scene::Glyph empty = maskGlyph(5, 0);
  empty.UW = 0;
  // The good glyph comes between bad ones, which shows that a bad glyph is skipped without ending
  // the run.
  f.draw({colour, maskGlyph(1, 1), outside, empty});
  EXPECT_EQ(f.at(0, 0), kWhite);
  EXPECT_EQ(f.at(1, 1), (BGRA{60, 40, 20, 255}));
  EXPECT_TRUE(f.untouchedOutside(1, 1, 5, 3));
}

TEST(Glyphs, PartialClipBlendsInFloatingPoint) {
  GlyphFrame f(8, 4);
  scene::Op clip;
  clip.Kind = scene::KindPushClip;
  // The clip's edge at 1.5 covers half of column 1, so that pixel leaves the byte path of
  // maskOpaque for its blend branch, at 0.5 × 255 / 255.
  clip.Rect = {1.5f, 0, 10, 10};
  f.r.push(clip);
  f.draw({maskGlyph(1, 1)});
  uint8_t want[4] = {255, 255, 255, 255};
  blend(want, scene::Color{20, 40, 60, 255}.Premul(1), 0.5f);
  EXPECT_EQ(f.at(1, 1), (BGRA{want[0], want[1], want[2], want[3]}));
}

}  // namespace
}  // namespace ruvi::raster
