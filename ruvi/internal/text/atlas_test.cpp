#include <gtest/gtest.h>

#include <algorithm>

#include "ruvi/internal/text/atlasengine_test.hpp"

namespace ruvi::text {
namespace {

using testing::bitmapEngine;
using testing::fakeSystem;
using testing::filled;
using testing::testFont;

// The bytes of an image as they stand in its atlas.
std::vector<std::uint8_t> atlasPixels(const scene::Atlas& a, const GlyphImage& g) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < g.H; ++y) {
    const auto* row = a.Pix.data() + ((g.Y + y) * a.W + g.X) * a.BPP;
    out.insert(out.end(), row, row + g.W * a.BPP);
  }
  return out;
}

TEST(Atlas, BlankGlyphIsCachedNotOKAndDoesNotFillTheAtlas) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  f.sys.BeginFrame();
  for (int k = 0; k < 2; ++k) {
    GlyphImage g = f.sys.Glyph(font, 3, 1, 0, 0, false);
    EXPECT_FALSE(g.OK);
  }
  EXPECT_FALSE(f.sys.Full());
  EXPECT_EQ(f.eng->glyphCalls, 1);
  EXPECT_FALSE(f.sys.Glyph(nullptr, 3, 1, 0, 0, false).OK);
}

TEST(Atlas, OversizedGlyphsNeverPlacedAndTheLargestFitsAfterGrowth) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  f.eng->bitmaps[1] = filled(4, 4, 9);
  f.eng->bitmaps[2] = filled(2049, 3, 9);
  f.eng->bitmaps[3] = filled(2048, 3, 7);
  f.sys.BeginFrame();
  ASSERT_TRUE(f.sys.Glyph(font, 1, 1, 0, 0, false).OK);  // the atlas has been written
  EXPECT_FALSE(f.sys.Glyph(font, 2, 1, 0, 0, false).OK);
  EXPECT_FALSE(f.sys.Full()) << "an oversized glyph is not a full atlas";
  EXPECT_FALSE(f.sys.Glyph(font, 3, 1, 0, 0, false).OK);
  EXPECT_TRUE(f.sys.Full());
  f.sys.MakeRoom();
  EXPECT_EQ(f.sys.MaskAtlas.W, 4096);
  GlyphImage g = f.sys.Glyph(font, 3, 1, 0, 0, false);
  ASSERT_TRUE(g.OK);
  EXPECT_EQ(g.W, 2048);
  EXPECT_FALSE(f.sys.Glyph(font, 2, 1, 0, 0, false).OK);
  EXPECT_EQ(f.eng->glyphCalls, 4) << "the 2049-wide glyph is asked for once";

  // The first image of a fresh atlas grows it at once.
  fakeSystem<bitmapEngine> fresh;
  fresh.eng->bitmaps[3] = filled(2048, 3, 7);
  EXPECT_TRUE(fresh.sys.Glyph(font, 3, 1, 0, 0, false).OK);
  EXPECT_EQ(fresh.sys.MaskAtlas.W, 4096);
}

TEST(Atlas, FirstColourGlyphGrowsTheColourAtlas) {
  fakeSystem<bitmapEngine> f;
  f.eng->bitmaps[5] = filled(30, 30, 200, true);
  ASSERT_EQ(f.sys.ColorAtlas.W, 1);
  GlyphImage g = f.sys.Glyph(testFont(), 5, 1, 0, 0, false);
  ASSERT_TRUE(g.OK);
  EXPECT_TRUE(g.Colored);
  EXPECT_FALSE(g.Thin);
  EXPECT_EQ(f.sys.ColorAtlas.W, 32);
  EXPECT_EQ(f.sys.ColorAtlas.H, 32);
  EXPECT_EQ(atlasPixels(f.sys.ColorAtlas, g), std::vector<std::uint8_t>(30 * 30 * 4, 200));
}

TEST(Atlas, SubpixelPlacement) {
  struct {
    int n;
    bool round;
    double x;
    placed want;
  } cases[] = {
      {3, false, 10.99, {2, 3, 0}}, {3, false, 10.0, {0, 3, 0}}, {1, true, 10.5, {0, 1, 1}},
      {1, true, 10.49, {0, 1, 0}},  {5, true, -0.05, {0, 5, 1}}, {3, false, -0.5, {1, 3, 0}},
  };
  for (const auto& c : cases) {
    placed p = placeAt(placement{c.n, c.round, nullptr}, c.x);
    EXPECT_EQ(p.index, c.want.index) << c.x;
    EXPECT_EQ(p.carry, c.want.carry) << c.x;
  }
  // Through Glyph: the carry moves the image one pixel right; positions pick the key.
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  f.eng->bitmaps[1] = filled(3, 3, 50);
  EXPECT_EQ(f.sys.Glyph(font, 1, 1, 10.5f, 0, false).Left, 1);
  EXPECT_EQ(f.sys.Glyph(font, 1, 1, 10.49f, 0, false).Left, 0);
  EXPECT_EQ(f.eng->glyphCalls, 1);
}

TEST(Atlas, ShadeMapping) {
  struct {
    bool shaded, thickens;
    Shade in, want;
  } cases[] = {
      {true, false, 4, 3}, {false, false, 5, 0}, {false, true, 4, 4}, {true, false, 5, 5},
      {true, false, 2, 2}, {true, true, 5, 5},   {false, false, 2, 0}, {true, false, 9, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shadeFor(*testFont(c.shaded, c.thickens), c.in), c.want)
        << int(c.in) << " shaded " << c.shaded << " thickens " << c.thickens;
  }
}

TEST(Atlas, SubpixelAskedWhileOffGivesMaskImages) {
  fakeSystem<bitmapEngine> f;
  bool asked = true;
  f.eng->make = [&](std::uint32_t, float) {
    bitmap b = filled(2, 2, 1);
    return b;
  };
  f.sys.TextParams();  // reports the flag off
  GlyphImage g = f.sys.Glyph(testFont(), 1, 1, 0, 0, asked);
  ASSERT_TRUE(g.OK);
  EXPECT_FALSE(g.Subpixel);
  EXPECT_EQ(f.sys.ColorAtlas.W, 1);
}

// Fills the mask atlas with 60 × 60 glyphs (ids from 100 on) until one is refused.
int fillMaskAtlas(fakeSystem<bitmapEngine>& f, const FontRef& font) {
  f.eng->make = [](std::uint32_t id, float) { return filled(60, 60, static_cast<std::uint8_t>(id)); };
  int n = 0;
  while (f.sys.Glyph(font, 100 + n, 1, 0, 0, false).OK) ++n;
  return n;
}

// A frame that fills the mask atlas, ended, and the next frame begun, in which the
// engine hands out only the chosen bitmaps again.
int fillMaskAtlasLastFrame(fakeSystem<bitmapEngine>& f, const FontRef& font) {
  f.sys.BeginFrame();
  const int n = fillMaskAtlas(f, font);
  f.sys.EndFrame();
  f.sys.BeginFrame();
  f.eng->make = nullptr;
  return n;
}

TEST(Atlas, FullAtlasMakesRoomForTheFramesImages) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  const int old = fillMaskAtlasLastFrame(f, font);
  ASSERT_GT(old, 4);
  // The next frame uses a few of the old glyphs and a new one the atlas has no room for.
  std::vector<std::uint32_t> used;
  for (int k = 0; k < 3; ++k) used.push_back(100 + k);
  for (std::uint32_t id : used) ASSERT_TRUE(f.sys.Glyph(font, id, 1, 0, 0, false).OK);
  const std::uint32_t fresh = 1000;
  f.eng->make = [](std::uint32_t id, float) { return filled(60, 60, static_cast<std::uint8_t>(id)); };
  EXPECT_FALSE(f.sys.Glyph(font, fresh, 1, 0, 0, false).OK);
  EXPECT_TRUE(f.sys.Full());
  const int calls = f.eng->glyphCalls;
  f.sys.MakeRoom();
  EXPECT_FALSE(f.sys.Full());
  // The repaint: the same requests succeed; the old images keep their content.
  for (std::uint32_t id : used) {
    GlyphImage g = f.sys.Glyph(font, id, 1, 0, 0, false);
    ASSERT_TRUE(g.OK);
    EXPECT_EQ(atlasPixels(f.sys.MaskAtlas, g), std::vector<std::uint8_t>(3600, static_cast<std::uint8_t>(id)));
  }
  GlyphImage g = f.sys.Glyph(font, fresh, 1, 0, 0, false);
  ASSERT_TRUE(g.OK);
  EXPECT_EQ(atlasPixels(f.sys.MaskAtlas, g), std::vector<std::uint8_t>(3600, static_cast<std::uint8_t>(fresh)));
  EXPECT_EQ(f.eng->glyphCalls, calls + 1) << "only the refused glyph is rasterised again";
  EXPECT_EQ(f.sys.cachedGlyphsForTest(), used.size() + 1) << "glyphs not used in the frame are gone";
  f.sys.Glyph(font, 100 + old - 1, 1, 0, 0, false);
  EXPECT_EQ(f.eng->glyphCalls, calls + 2);
}

TEST(Atlas, SecondMakeRoomInAFrameGrowsAgain) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  fillMaskAtlasLastFrame(f, font);
  f.eng->bitmaps[1] = filled(30, 30, 5, true);
  f.eng->bitmaps[2] = filled(30, 30, 6, true);
  f.eng->bitmaps[3] = filled(10, 10, 7);
  ASSERT_TRUE(f.sys.Glyph(font, 1, 1, 0, 0, false).OK);
  EXPECT_FALSE(f.sys.Glyph(font, 2, 1, 0, 0, false).OK);
  f.sys.MakeRoom();  // the colour atlas only
  EXPECT_EQ(f.sys.MaskAtlas.W, 256);
  EXPECT_TRUE(f.sys.Glyph(font, 2, 1, 0, 0, false).OK);
  // The mask atlas is full of the last frame's glyphs: a small refusal, whose area
  // alone would need no growth, grows it on the second MakeRoom of the frame.
  EXPECT_FALSE(f.sys.Glyph(font, 3, 1, 0, 0, false).OK);
  ASSERT_TRUE(f.sys.Full());
  f.sys.MakeRoom();
  EXPECT_EQ(f.sys.MaskAtlas.W, 512);
  EXPECT_TRUE(f.sys.Glyph(font, 3, 1, 0, 0, false).OK);
  EXPECT_TRUE(f.sys.Glyph(font, 2, 1, 0, 0, false).OK);
}

TEST(Atlas, FullAtlasOfUnusedImagesComesBackEmpty) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  fillMaskAtlasLastFrame(f, font);
  f.eng->bitmaps[1] = filled(250, 250, 1);
  EXPECT_FALSE(f.sys.Glyph(font, 1, 1, 0, 0, false).OK);
  f.sys.MakeRoom();
  EXPECT_EQ(f.sys.cachedGlyphsForTest(), 0u);
  EXPECT_TRUE(std::all_of(f.sys.MaskAtlas.Pix.begin(), f.sys.MaskAtlas.Pix.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(f.sys.MaskAtlas.W, 512) << "grown for twice the wanted area";
}

TEST(Atlas, MasksArePromotedWhenAskedForInTheNextFrames) {
  fakeSystem<bitmapEngine> f;
  int draws = 0;
  auto draw = [&] {
    ++draws;
    return maskBitmap{5, 4, std::vector<std::uint8_t>(20, 77)};
  };
  auto frame = [&](std::uint64_t key) {
    f.sys.BeginFrame();
    GlyphImage g = f.sys.Mask(key, draw);
    f.sys.Mask(key, draw);  // within one frame: drawn once
    f.sys.EndFrame();
    return g;
  };
  GlyphImage t = frame(1);
  EXPECT_TRUE(t.OK);
  EXPECT_EQ(t.Y, 256 - 8) << "transient shelves stand at the bottom";
  EXPECT_EQ(draws, 1);
  GlyphImage p = frame(1);
  EXPECT_EQ(p.Y, 0) << "asked for in the next frame: permanent";
  EXPECT_EQ(f.sys.cachedMasksForTest(), 1u);
  EXPECT_EQ(draws, 2);
  frame(1);
  EXPECT_EQ(draws, 2);

  // F and F+9: transient both times.
  frame(2);
  for (int k = 0; k < 8; ++k) {
    f.sys.BeginFrame();
    f.sys.EndFrame();
  }
  GlyphImage again = frame(2);
  EXPECT_EQ(again.Y, 256 - 8);
  EXPECT_EQ(f.sys.cachedMasksForTest(), 1u);

  // An empty mask is the zero image and leaves no trace.
  f.sys.BeginFrame();
  EXPECT_FALSE(f.sys.Mask(3, [] { return maskBitmap{}; }).OK);
  EXPECT_FALSE(f.sys.Full());

  // After a MakeRoom in a frame the transient mask is drawn again, not promoted.
  f.sys.Mask(4, draw);
  f.sys.Mask(5, [] { return maskBitmap{300, 2, std::vector<std::uint8_t>(600, 1)}; });
  ASSERT_TRUE(f.sys.Full());
  f.sys.MakeRoom();
  const int before = draws;
  GlyphImage t4 = f.sys.Mask(4, draw);
  EXPECT_EQ(draws, before + 1);
  EXPECT_EQ(t4.Y, f.sys.MaskAtlas.H - 8);
}

}  // namespace
}  // namespace ruvi::text
