#include "ruvi/internal/scene/atlas.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace ruvi::scene {
namespace {

struct AtlasTest : ::testing::Test {
  Atlas a = NewAtlas(1, 256, 256);
  std::vector<IRect> out;

  void put(AtlasPos p, int64_t w, int64_t h, uint8_t v) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h), v);
    ASSERT_TRUE(a.Put(p.X, p.Y, w, h, px, w));
  }
};

TEST_F(AtlasTest, ShelfPlacement) {
  EXPECT_EQ(a.Generation(), 1u);
  EXPECT_EQ(a.Version(), 0u);
  AtlasPos p = a.Alloc(10, 10);
  EXPECT_TRUE(p.Ok);
  EXPECT_EQ(p.X, 0);
  EXPECT_EQ(p.Y, 0);
  p = a.Alloc(5, 9);
  EXPECT_EQ(p.X, 11);
  EXPECT_EQ(p.Y, 0);
  p = a.Alloc(5, 40);  // too tall for the 12-row shelf: a 45-row shelf at row 12
  EXPECT_EQ(p.Y, 12);
  p = a.Alloc(5, 40);
  EXPECT_EQ(p.Y, 12);
  EXPECT_EQ(p.X, 6);
  p = a.Alloc(5, 44);  // fits the 45-row shelf exactly
  EXPECT_EQ(p.Y, 12);
  p = a.Alloc(1, 45);  // needs 46 rows: a new shelf below
  EXPECT_EQ(p.Y, 57);
  EXPECT_FALSE(a.Alloc(256, 10).Ok);
  EXPECT_FALSE(a.Alloc(-1, 10).Ok);
  Atlas b = NewAtlas(1, 256, 256);
  p = b.Alloc(255, 255);
  EXPECT_TRUE(p.Ok);
  EXPECT_EQ(p.Y, 0);
  EXPECT_FALSE(b.Alloc(1, 1).Ok);
}

TEST_F(AtlasTest, TransientShelvesGrowUpwards) {
  AtlasPos p = a.AllocTransient(20, 10);
  EXPECT_EQ(p.Y, 244);
  a.ResetTransient();
  p = a.AllocTransient(20, 10);
  EXPECT_EQ(p.Y, 244);
  EXPECT_EQ(a.Alloc(20, 10).Y, 0);
}

TEST_F(AtlasTest, PutClearsGutterAndLogsIt) {
  std::fill(a.Pix.begin(), a.Pix.end(), 0xFF);
  const uint64_t v = a.Version();
  AtlasPos p = a.Alloc(3, 2);
  put(p, 3, 2, 7);
  EXPECT_TRUE(!a.Changes(a.Generation(), v, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (IRect{0, 0, 4, 3}));
  EXPECT_EQ(a.Pix[3], 0);        // right gutter
  EXPECT_EQ(a.Pix[256 * 2 + 3], 0);  // corner of the bottom gutter
  EXPECT_EQ(a.Pix[256 * 2 + 4], 0xFF);
  EXPECT_EQ(a.Pix[256 + 2], 7);
  EXPECT_FALSE(a.Changes(a.Generation(), a.Version(), out));
  EXPECT_TRUE(out.empty());
  // At the right edge the logged area stops at the atlas.
  Atlas e = NewAtlas(1, 8, 8);
  std::vector<uint8_t> px(7, 1);
  ASSERT_TRUE(e.Put(1, 0, 7, 1, px, 7));
  e.Changes(1, 0, out);
  EXPECT_EQ(out[0], (IRect{1, 0, 8, 2}));
  // Bad rectangles and short sources write nothing.
  EXPECT_FALSE(e.Put(2, 0, 7, 1, px, 7));
  EXPECT_FALSE(e.Put(0, 0, 4, 2, px, 4));
  EXPECT_FALSE(e.Put(-1, 0, 1, 1, px, 1));
  EXPECT_EQ(e.Version(), 1u);
}

TEST_F(AtlasTest, HugeStridesWriteNothing) {
  struct Case {
    int64_t h, stride;
  } cases[] = {
      {3, INT64_MAX / 2 + 1},  // (h - 1) × stride passes the 64-bit range
      {2, INT64_MAX},          // the last row's size pushes the sum past it
      {2, INT64_MAX - 1},
  };
  std::vector<uint8_t> px(64, 9);
  const uint64_t v = a.Version();
  for (Case c : cases) {
    EXPECT_FALSE(a.Put(0, 0, 2, c.h, px, c.stride)) << c.h << " rows of stride " << c.stride;
    EXPECT_EQ(a.Version(), v);
  }
}

TEST_F(AtlasTest, ManyWritesMergeAndOldReadersCopyAll) {
  const uint64_t v0 = a.Version();
  for (int i = 0; i < 33; i++) put(a.Alloc(2, 2), 2, 2, static_cast<uint8_t>(i));
  EXPECT_FALSE(a.Changes(a.Generation(), v0, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (IRect{0, 0, 99, 3}));
  EXPECT_FALSE(a.Changes(a.Generation(), v0 + 1, out));
  EXPECT_EQ(out.size(), 32u);
  // The log keeps at most 512 entries, halving to the newest 256.
  for (int i = 0; i < 480; i++) put(AtlasPos{0, 0, true}, 1, 1, 1);
  EXPECT_FALSE(a.Changes(a.Generation(), a.Version() - 256, out));
  EXPECT_TRUE(a.Changes(a.Generation(), a.Version() - 257, out));
  EXPECT_TRUE(a.Changes(a.Generation() - 1, a.Version(), out));
}

TEST_F(AtlasTest, GrowKeepsPersistentPixels) {
  AtlasPos p = a.Alloc(4, 4);
  put(p, 4, 4, 9);
  put(a.AllocTransient(4, 4), 4, 4, 5);
  const uint64_t g = a.Generation();
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.W, 512);
  EXPECT_EQ(a.Generation(), g + 1);
  EXPECT_TRUE(a.Changes(g, a.Version() - 1, out));
  EXPECT_EQ(a.Pix[512 * 3 + 3], 9);
  EXPECT_EQ(a.Pix[512 * 511], 0);
  EXPECT_EQ(a.Alloc(4, 4).Y, 0);  // the old shelf gains room
  EXPECT_EQ(a.AllocTransient(4, 4).Y, 512 - 8);
  Atlas big = NewAtlas(1, 4096, 4096);
  EXPECT_FALSE(big.Grow());
  Atlas one = NewAtlas(4, 1, 1);
  ASSERT_TRUE(one.Grow());
  EXPECT_EQ(one.Pix.size(), 16u);
  // A side made beyond the limit is never halved (its rows must all survive), and
  // an atlas with nothing to double answers false instead of looping forever.
  Atlas tall = NewAtlas(1, 16, 8192);
  p = tall.Alloc(1, 5000);
  ASSERT_TRUE(p.Ok);
  std::vector<uint8_t> col(5000, 3);
  ASSERT_TRUE(tall.Put(p.X, p.Y, 1, 5000, col, 1));
  ASSERT_TRUE(tall.Grow());
  EXPECT_EQ(tall.W, 32);
  EXPECT_EQ(tall.H, 8192);
  EXPECT_EQ(tall.Pix[32 * 4999], 3);
  EXPECT_FALSE(NewAtlas(1, 0, 0).Grow());
}

TEST_F(AtlasTest, RepackMovesRectanglesOrFailsCleanly) {
  AtlasPos small = a.Alloc(3, 3);
  put(small, 3, 3, 1);
  AtlasPos tall = a.Alloc(5, 30);
  put(tall, 5, 30, 2);
  const IRect rects[] = {{small.X, small.Y, small.X + 3, small.Y + 3}, {tall.X, tall.Y, tall.X + 5, tall.Y + 30}};
  const uint64_t g = a.Generation();
  auto pos = a.Repack(rects);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ((*pos)[1], std::make_pair(int64_t{0}, int64_t{0}));  // the tallest first
  EXPECT_EQ((*pos)[0].second, 32);
  EXPECT_EQ(a.Pix[0], 2);
  EXPECT_EQ(a.Pix[256 * 32], 1);
  EXPECT_EQ(a.Generation(), g + 1);
  const uint64_t v = a.Version();
  std::vector<IRect> many(40, IRect{0, 0, 200, 100});
  EXPECT_FALSE(a.Repack(many).has_value());
  EXPECT_EQ(a.Generation(), g + 1);
  EXPECT_EQ(a.Version(), v);
  EXPECT_EQ(a.Pix[0], 2);
  const IRect outside[] = {{250, 250, 260, 260}};
  EXPECT_FALSE(a.Repack(outside).has_value());
  // Empty rectangles (no width, or no height) move no bytes and still get a place.
  const IRect empty[] = {{4, 4, 4, 9}, {1, 1, 6, 1}};
  EXPECT_TRUE(a.Repack(empty).has_value());
  a.Reset();
  EXPECT_EQ(a.Pix[0], 0);
  EXPECT_EQ(a.Alloc(3, 3).Y, 0);
}

TEST_F(AtlasTest, EveryAtlasValueHasItsOwnIdentity) {
  // Readers know an atlas by this identity with its generation and version, so a
  // copy or a moved atlas, whose history could diverge from the original's, must
  // never share it.
  const uint64_t id = a.ID();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(a.ID(), id);  // stable while the atlas lives
  put(a.Alloc(4, 4), 4, 4, 9);
  EXPECT_EQ(a.ID(), id);
  Atlas copy = a;
  EXPECT_NE(copy.ID(), id);
  EXPECT_EQ(copy.Version(), a.Version());
  Atlas moved = std::move(copy);
  EXPECT_NE(moved.ID(), id);
  EXPECT_NE(copy.ID(), moved.ID());  // the emptied source is not the same atlas either
  const uint64_t before = a.ID();
  a = NewAtlas(1, 256, 256);
  EXPECT_NE(a.ID(), before);
}

}  // namespace
}  // namespace ruvi::scene
