/*
 * Checks how System joins a run of glyphs into one mask image, how it caches such runs, and when
 * two glyph images share ink. The fake engine supplies bitmaps by glyph id; System places them in
 * its atlas, and GlyphRun sums them into a further image kept under a text key. Each test builds
 * its own system, because the atlas and the run cache carry over from call to call.
 */
#include <gtest/gtest.h>

#include "ruvi/internal/text/atlasengine_test.hpp"

namespace ruvi::text {
namespace {

using testing::bitmapEngine;
using testing::fakeSystem;
using testing::filled;
using testing::testFont;

// A 1-pixel-high bitmap of the given coverages, at left.
bitmap rowOf(std::vector<std::uint8_t> cov, std::int64_t left = 0) {
  bitmap b;
  // The width is read before cov is moved from; after the move its size could no longer be relied
  // on.
  b.w = static_cast<std::int64_t>(cov.size());
  b.h = 1;
  b.left = left;
  b.pix = std::move(cov);
  return b;
}

// The answer follows the engine: false over stubEngine, true once the fake's joins flag is set.
TEST(GlyphRun, NeitherEngineJoins) {
  System stub;
  stub.setEngine(std::make_unique<stubEngine>());
  EXPECT_FALSE(stub.JoinsGlyphs());
  fakeSystem<bitmapEngine> f;
  f.eng->joins = true;
  EXPECT_TRUE(f.sys.JoinsGlyphs());
}

TEST(GlyphRun, KeyNamesScaleShadeAndEveryGlyphsPlace) {
  fakeSystem<bitmapEngine> f;
  f.eng->joins = true;
  f.eng->place = {3, false};
  f.eng->bitmaps[36] = filled(3, 3, 10);
  f.eng->bitmaps[72] = filled(3, 3, 10);
  FontRef font = testFont();
  const std::uint32_t ids[] = {36, 72};
  const float xs[] = {20.1f, 27.7f};
  GlyphImage g = f.sys.GlyphRun(font, ids, xs, 2, 1, false);
  ASSERT_TRUE(g.OK);
  // Each glyph is written as id@pixels+index, with pixels counted from the first glyph. With 3
  // positions per pixel, 20.1 gives 0+0, and 27.7 gives 27 - 20 = 7 and index 2, as 0.7 * 3 is
  // 2.1.
  ASSERT_EQ(f.sys.runKeysForTest(), std::vector<std::string>{"5121 36@0+0 72@7+2"});
  // A whole-pixel shift hits the same entry; a fraction that changes a position
  // index makes another.
  const float shifted[] = {25.1f, 32.7f};
  GlyphImage h = f.sys.GlyphRun(font, ids, shifted, 2, 1, false);
  EXPECT_EQ(h.X, g.X);
  EXPECT_EQ(f.sys.cachedRunsForTest(), 1u);
  // 20.5 lies at 1.5 of the 3 positions, so its index can no longer be 0 and the key changes.
  const float moved[] = {20.5f, 27.7f};
  f.sys.GlyphRun(font, ids, moved, 2, 1, false);
  EXPECT_EQ(f.sys.cachedRunsForTest(), 2u);
  // Mismatched lists: the zero image and nothing cached.
  const float one[] = {1};
  EXPECT_FALSE(f.sys.GlyphRun(font, ids, one, 2, 1, false).OK);
  EXPECT_FALSE(f.sys.GlyphRun(font, {}, {}, 2, 1, false).OK);
  EXPECT_EQ(f.sys.cachedRunsForTest(), 2u);
}

// Both rows start from pen position 4, but the second has left 1, so a and b fall on the middle
// pixel. 200 + 100 must stop at 255, as wrapping in a byte would give 44.
TEST(GlyphRun, CoverageAddsUpAndClamps) {
  struct {
    std::uint8_t a, b, want;
  } cases[] = {{100, 155, 255}, {200, 100, 255}, {20, 30, 50}};
  for (const auto& c : cases) {
    fakeSystem<bitmapEngine> f;
    f.eng->bitmaps[1] = rowOf({9, c.a});     // pixels 0 and 1
    f.eng->bitmaps[2] = rowOf({c.b, 9}, 1);  // pixels 1 and 2
    f.eng->bitmaps[3] = bitmap{};            // blank: adds nothing
    const std::uint32_t ids[] = {1, 2, 3};
    const float xs[] = {4, 4, 5};
    GlyphImage g = f.sys.GlyphRun(testFont(), ids, xs, 1, 0, false);
    ASSERT_TRUE(g.OK);
    ASSERT_EQ(g.W, 3);
    ASSERT_EQ(g.H, 1);
    // The atlas is stored row by row with one byte per pixel, so W is the stride.
    const std::uint8_t* p = f.sys.MaskAtlas.Pix.data() + g.Y * f.sys.MaskAtlas.W + g.X;
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[1], c.want) << int(c.a) << " + " << int(c.b);
    EXPECT_EQ(p[2], 9);
  }
}

TEST(GlyphRun, NoRunOfAGlyphThatFoundNoRoom) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  f.sys.BeginFrame();
  // Fill the mask atlas with 60 × 60 glyphs; a tiny glyph still finds a shelf.
  f.eng->make = [](std::uint32_t id, float) { return id == 1 ? rowOf({80, 80}) : filled(60, 60, 5); };
  // Ids start at 100 to leave glyphs 1 and 2 undrawn; the loop ends at the first glyph that finds
  // no room.
  for (std::uint32_t id = 100; f.sys.Glyph(font, id, 1, 0, 0, false).OK; ++id) {
  }
  ASSERT_TRUE(f.sys.Full());
  const std::uint32_t ids[] = {1, 2};
  const float xs[] = {0, 1};
  // Glyph 1 would still fit but glyph 2 is 60 pixels high and does not. The whole run is refused
  // and not cached, since a cached half would keep being returned after MakeRoom.
  EXPECT_FALSE(f.sys.GlyphRun(font, ids, xs, 1, 0, false).OK);
  EXPECT_EQ(f.sys.cachedRunsForTest(), 0u);
  f.sys.MakeRoom();
  GlyphImage g = f.sys.GlyphRun(font, ids, xs, 1, 0, false);
  ASSERT_TRUE(g.OK);
  EXPECT_EQ(g.H, 60) << "the run holds both glyphs";
}

TEST(GlyphRun, SharedInk) {
  fakeSystem<bitmapEngine> f;
  FontRef font = testFont();
  f.eng->bitmaps[1] = rowOf({0, 0, 50, 0});
  f.eng->bitmaps[2] = rowOf({0, 0, 0, 0, 0});
  f.eng->bitmaps[3] = filled(2, 2, 30, true);
  f.eng->bitmaps[4] = rowOf({50, 0, 0, 0});
  GlyphImage a = f.sys.Glyph(font, 1, 1, 0, 0, false);
  GlyphImage blank = f.sys.Glyph(font, 2, 1, 0, 0, false);
  GlyphImage color = f.sys.Glyph(font, 3, 1, 0, 0, false);
  GlyphImage d = f.sys.Glyph(font, 4, 1, 0, 0, false);
  ASSERT_TRUE(a.OK && blank.OK && color.OK && d.OK);
  EXPECT_TRUE(f.sys.Shares(a, a, 3, 5, 3, 5));
  EXPECT_TRUE(f.sys.Shares(a, a, 3.7f, 5, 3.2f, 5)) << "positions are truncated";
  EXPECT_FALSE(f.sys.Shares(a, a, 3, 5, 3 + a.W, 5));
  EXPECT_FALSE(f.sys.Shares(blank, blank, 0, 0, 0, 0)) << "no ink";
  EXPECT_FALSE(f.sys.Shares(color, color, 0, 0, 0, 0));
  EXPECT_TRUE(f.sys.Shares(a, d, 0, 0, 2, 0)) << "a's pixel 2 meets d's pixel 0";
  // The boxes overlap, but d's ink now falls on pixel 1 and a's is on pixel 2: only inked pixels
  // count.
  EXPECT_FALSE(f.sys.Shares(a, d, 0, 0, 1, 0));
  GlyphImage sub = a;
  sub.Subpixel = true;
  EXPECT_FALSE(f.sys.Shares(a, sub, 0, 0, 0, 0));
}

}  // namespace
}  // namespace ruvi::text
