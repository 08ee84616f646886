/*
 * Tests glyph ink from both ends: through coreText with real font files, and piece by piece with
 * hand-made path elements, segments and replaced platform functions. The expected values follow
 * from y pointing up with the baseline at 0, so the band from -2 to -1 lies just below the
 * baseline. The cache test changes what the platform function draws between calls, which shows
 * whether an answer was stored or computed anew.
 */
#include "ruvi/internal/text/ink.hpp"

#include <gtest/gtest.h>

#include "ruvi/internal/text/inkfont_test.hpp"
#include "standin/CoreGraphics/path.hpp"

namespace ruvi::text {
namespace {

using testing::ctApi;
using testing::ftFace;
using testing::ownedFont;

TEST(Ink, DescenderCrossesTheBandAndRoundLettersStayAbove) {
  coreText e(ctApi());
  ownedFont h("DejaVu Sans", 20);
  ASSERT_NE(h.h, 0u);
  FontRef f = e.fontOf(h.h);
  ftFace ft(testing::kDejaVuSans);
  const std::uint32_t p = ft.id(U'p'), o = ft.id(U'o'), space = ft.id(U' ');
  auto [ink, ok] = e.inkInBand(f, p, -2, -1);
  ASSERT_TRUE(ok);
  EXPECT_GT(ink.first, 0);
  EXPECT_LT(ink.second, ft.advance(p, 20) / 2) << "only the stem reaches below the bowl";
  EXPECT_GT(ink.second - ink.first, 1);
  // The second round must be answered from the cache: a miss is stored like a hit, so p and o make
  // two entries.
  for (int k = 0; k < 2; ++k) {
    auto [none, hit] = e.inkInBand(f, o, -2, -1);
    EXPECT_FALSE(hit);
    EXPECT_EQ(none, (std::pair<float, float>{1, 0}));
  }
  EXPECT_EQ(e.bandsForTest(), 2u);
  EXPECT_FALSE(e.inkInBand(f, space, -2, -1).second);
  EXPECT_EQ(ctApi().CTFontCreatePathForGlyph(h.h, static_cast<std::uint16_t>(space), nullptr), 0u);

  // A colour bitmap font has glyphs without outlines, so the platform returns no path even though
  // the glyph id is valid.
  ownedFont emoji("Noto Color Emoji", 20);
  ASSERT_NE(emoji.h, 0u);
  ftFace eft(testing::kEmojiFont);
  const std::uint32_t smile = eft.id(U'\U0001F600');
  ASSERT_NE(smile, 0u);
  EXPECT_EQ(ctApi().CTFontCreatePathForGlyph(emoji.h, static_cast<std::uint16_t>(smile), nullptr), 0u);

  // Forgetting the fonts forgets their ink: the handles may come back for new fonts.
  e.forgetFonts();
  EXPECT_EQ(e.bandsForTest(), 0u);
}

TEST(Ink, FlatteningAndBands) {
  outlineScratch s;
  const cgPoint move[] = {{0, 0}}, quad[] = {{5, 10}, {10, 0}};
  s.add({0, move});
  s.add({2, quad});
  ASSERT_EQ(s.segments.size(), 16u);
  EXPECT_EQ(s.segments.back().x1, 10);
  EXPECT_EQ(s.segments.back().y1, 0);
  // Segment 7 ends at step 8 of 16, where y is 2 * 0.5 * 0.5 * 10 = 5.
  EXPECT_EQ(s.segments[7].y1, 5) << "t = 0.5 is the curve's top";
  // Closing reads no points, so a null pointer is allowed here.
  s.add({4, nullptr});
  EXPECT_EQ(s.segments.back(), (segment{10, 0, 0, 0}));

  // A horizontal edge exactly at lo counts whole; one outside does not.
  const segment edges[] = {{0, -2, 5, -2}, {-9, -3, 9, -3}};
  extent e = bandX(edges, -2, -1);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.right, 5);
  EXPECT_FALSE(bandX(std::span<const segment>(edges).subspan(1), -2, -1).ok);
  // A slanted edge is cut at the band.
  const segment slant[] = {{0, -4, 4, 0}};
  e = bandX(slant, -2, -1);
  EXPECT_EQ(e.left, 2);
  EXPECT_EQ(e.right, 3);

  // At 0.5 the y values 0, 3, 3, 0 become 1.5, 3, 1.5, then 2.25, 2.25, then 2.25.
  const cgPoint cubic[] = {{0, 0}, {1, 3}, {2, 3}, {3, 0}};
  EXPECT_DOUBLE_EQ(bezier(cubic, 0.5).y, 2.25);
}

TEST(Ink, PathApplyWalksElementsInOrder) {
  CGMutablePathRef p = CGPathCreateMutable();
  CGPathMoveToPoint(p, nullptr, 1, 1);
  CGPathAddLineToPoint(p, nullptr, 4, 1);
  CGPathAddQuadCurveToPoint(p, nullptr, 5, 3, 4, 5);
  CGPathAddCurveToPoint(p, nullptr, 3, 6, 2, 6, 1, 5);
  CGPathCloseSubpath(p);
  outlineScratch s;
  ctApi().CGPathApply(reinterpret_cast<handle>(p), &s, &outlineScratch::apply);
  ctApi().CGPathRelease(reinterpret_cast<handle>(p));
  ASSERT_EQ(s.segments.size(), 1u + 16 + 16 + 1);
  EXPECT_EQ(s.segments[0], (segment{1, 1, 4, 1}));
  // Segment 0 is the line and 1 to 16 are the quadratic's chords, so 16 must end on that curve's
  // end point.
  EXPECT_EQ(s.segments[16].x1, 4);
  EXPECT_EQ(s.segments[16].y1, 5);
  EXPECT_EQ(s.segments.back(), (segment{1, 5, 1, 1}));
}

// The test api's glyph paths: one vertical stroke at pathX for every glyph.
double pathX = 0;
// The caller owns the returned path; glyphOutline releases it after walking it.
handle strokePath(handle, std::uint16_t, const cgAffineTransform*) {
  CGMutablePathRef p = CGPathCreateMutable();
  CGPathMoveToPoint(p, nullptr, pathX, -5);
  CGPathAddLineToPoint(p, nullptr, pathX, 5);
  return reinterpret_cast<handle>(p);
}
handle noPath(handle, std::uint16_t, const cgAffineTransform*) { return 0; }

TEST(Ink, CacheIsBoundedAndNeverAnswersForAGoneFont) {
  // A copy of the function table, so replacing an entry leaves the shared one alone. The caches
  // hold a reference to it, so it must outlive them.
  ctAPI api = ctApi();
  api.CTFontCreatePathForGlyph = noPath;
  inkCache c(api);
  auto f = std::make_shared<Font>();
  f->native = 0x1000;
  for (std::uint32_t g = 0; g < 4096; ++g) c.inBand(f, g, -2, -1);
  EXPECT_EQ(c.size(), 4096u);
  // The 4097th key finds the map full, which empties it before the new entry goes in.
  c.inBand(f, 4096, -2, -1);
  EXPECT_EQ(c.size(), 1u);

  // A font made at a released font's handle gets its own answer.
  api.CTFontCreatePathForGlyph = strokePath;
  inkCache d(api);
  pathX = 3;
  auto first = std::make_shared<Font>();
  first->native = 0x2000;
  EXPECT_EQ(d.inBand(first, 7, -2, -1).first.first, 3);
  // Moving the stroke makes a recomputed answer 8, so a 3 can only come from the cache.
  pathX = 8;
  EXPECT_EQ(d.inBand(first, 7, -2, -1).first.first, 3) << "cached while the font lives";
  // This drops the last owner, so the entry's weak reference expires. The second font has the same
  // handle, glyph and band and so the same key; the stale entry is replaced and the size stays 1.
  first.reset();
  auto second = std::make_shared<Font>();
  second->native = 0x2000;
  EXPECT_EQ(d.inBand(second, 7, -2, -1).first.first, 8);
  EXPECT_EQ(d.size(), 1u);
}

}  // namespace
}  // namespace ruvi::text
