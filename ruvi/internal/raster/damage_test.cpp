#include "ruvi/internal/raster/damage.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <ostream>
#include <vector>

namespace ruvi::scene {
void PrintTo(const IRect& r, std::ostream* os) { *os << "(" << r.X0 << "," << r.Y0 << ")-(" << r.X1 << "," << r.Y1 << ")"; }
}  // namespace ruvi::scene

namespace ruvi::raster {
namespace {

using scene::Op;
using scene::Rect;

IRect pixelsOf(const Rect& r) {
  return IRect{static_cast<int64_t>(std::floor(r.X)), static_cast<int64_t>(std::floor(r.Y)),
               static_cast<int64_t>(std::ceil(r.X + r.W)), static_cast<int64_t>(std::ceil(r.Y + r.H))};
}

Op fill(float x, float y, float w, float h, scene::Color c = {255, 0, 0, 255}) {
  Op op;
  op.Kind = scene::KindFill;
  op.Rect = {x, y, w, h};
  op.Color = c;
  return op;
}

// Runs one frame through the tracker with each operation's bounds taken from its
// rectangle: the damage, or nothing when the whole frame is to be redrawn.
std::optional<std::vector<IRect>> frame(tracker& t, const scene::Scene& s) {
  t.next.clear();
  for (const Op& op : s.Ops) t.next.push_back(pixelsOf(op.Rect).Intersect({0, 0, s.Width, s.Height}));
  const bool whole = t.whole(s);
  t.remember(s);
  if (whole) return std::nullopt;
  return t.damage;
}

scene::Scene sceneOf(std::vector<Op> ops, int64_t w = 400, int64_t h = 400) {
  scene::Scene s;
  s.Reset(w, h, {255, 255, 255, 255});
  s.Ops = std::move(ops);
  return s;
}

using Damage = std::optional<std::vector<IRect>>;
const Damage kWhole = std::nullopt;

TEST(AddRect, MergesWithinEightPixelsAndCollapsesPastEight) {
  std::vector<IRect> l;
  addRect(l, {});
  EXPECT_TRUE(l.empty());
  addRect(l, {0, 0, 10, 10});
  addRect(l, {18, 0, 20, 10});  // 8 px gap: the grown rectangle ends where it starts
  EXPECT_EQ(l.size(), 2u);
  addRect(l, {0, 17, 10, 20});  // 7 px gap: merged into the first
  EXPECT_EQ(l, (std::vector<IRect>{{0, 0, 10, 20}, {18, 0, 20, 10}}));

  l.clear();
  for (int i = 0; i < 8; i++) addRect(l, {i * 100, 0, i * 100 + 5, 5});
  EXPECT_EQ(l.size(), 8u);
  addRect(l, {50, 300, 55, 305});
  EXPECT_EQ(l, (std::vector<IRect>{{0, 0, 705, 305}}));
  EXPECT_EQ(area(std::vector<IRect>{{0, 0, 2, 2}, {1, 1, 3, 3}}), 8);  // overlaps count twice
}

TEST(SameStops, ComparesRangesByContent) {
  const std::vector<scene::Stop> a{{{1, 2, 3, 4}, 0}, {{5, 6, 7, 8}, 1}};
  const std::vector<scene::Stop> b{{{0, 0, 0, 0}, 0}, {{1, 2, 3, 4}, 0}, {{5, 6, 7, 8}, 1}};
  EXPECT_TRUE(sameStops(a, b, {0, 2}, {1, 3}));
  EXPECT_FALSE(sameStops(a, b, {0, 2}, {0, 2}));
  EXPECT_FALSE(sameStops(a, b, {0, 2}, {1, 2}));  // lengths differ
  EXPECT_TRUE(sameStops(a, b, {5, 5}, {9, 9}));   // no stops at all
  EXPECT_FALSE(sameStops(a, b, {1, 3}, {1, 3}));  // past the old list
  EXPECT_FALSE(sameStops(a, b, {-1, 1}, {0, 2}));
  std::vector<scene::Stop> nan = a;
  nan[0].At = NAN;
  EXPECT_FALSE(sameStops(nan, nan, {0, 2}, {0, 2}));
}

TEST(Tracker, FirstFrameAndSizeOrClearChangeAreWhole) {
  tracker t;
  scene::Scene s = sceneOf({fill(10, 10, 20, 20)});
  EXPECT_EQ(frame(t, s), kWhole);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));  // unchanged: nothing to draw
  s.Clear = {0, 0, 0, 255};
  EXPECT_EQ(frame(t, s), kWhole);
  s.Width = 401;
  EXPECT_EQ(frame(t, s), kWhole);
  s.Text.Contrast = 0.5f;  // glyph pixels change with the text parameters
  EXPECT_EQ(frame(t, s), kWhole);
  t.invalidate();
  EXPECT_EQ(frame(t, s), kWhole);
}

TEST(Tracker, ExamplesOfChangedOperations) {
  const Op a = fill(10, 10, 20, 20), b = fill(100, 10, 20, 20), c = fill(200, 10, 20, 20);
  Op recoloured = b;
  recoloured.Color = {0, 0, 255, 255};
  Op moved = b;
  moved.Rect.X += 5;
  Op wide = b;
  wide.Wide = 3;
  const Op x = fill(150, 150, 10, 10);
  struct Case {
    const char* name;
    std::vector<Op> before, after;
    Damage want;
  };
  const std::vector<Case> cases = {
      {"recoloured", {a, b, c}, {a, recoloured, c}, std::vector<IRect>{{100, 10, 120, 30}}},
      {"moved: old and new bounds in one", {a, b, c}, {a, moved, c}, std::vector<IRect>{{100, 10, 125, 30}}},
      {"inserted between unchanged", {a, b, c}, {a, x, b, c}, std::vector<IRect>{{150, 150, 160, 160}}},
      {"removed", {a, x, b, c}, {a, b, c}, std::vector<IRect>{{150, 150, 160, 160}}},
      {"wide colour index only", {a, b, c}, {a, wide, c}, std::vector<IRect>{}},
      {"5 px apart merge", {fill(0, 0, 10, 10), fill(15, 0, 10, 10)},
       {fill(0, 0, 10, 10, {1, 1, 1, 255}), fill(15, 0, 10, 10, {1, 1, 1, 255})},
       std::vector<IRect>{{0, 0, 25, 10}}},
      {"20 px apart stay two", {fill(0, 0, 10, 10), fill(30, 0, 10, 10)},
       {fill(0, 0, 10, 10, {1, 1, 1, 255}), fill(30, 0, 10, 10, {1, 1, 1, 255})},
       std::vector<IRect>{{0, 0, 10, 10}, {30, 0, 40, 10}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tracker t;
    frame(t, sceneOf(tc.before));
    EXPECT_EQ(frame(t, sceneOf(tc.after)), tc.want);
  }
}

TEST(Tracker, NineChangesCollapseIntoOne) {
  std::vector<Op> before, after;
  for (int i = 0; i < 9; i++) {
    before.push_back(fill(static_cast<float>(i % 3) * 100, static_cast<float>(i / 3) * 100, 4, 4));
    after.push_back(before.back());
    after.back().Color = {0, 255, 0, 255};
  }
  tracker t;
  frame(t, sceneOf(before, 1000, 1000));
  EXPECT_EQ(frame(t, sceneOf(after, 1000, 1000)), Damage(std::vector<IRect>{{0, 0, 204, 204}}));
}

TEST(Tracker, HalfTheFrameRedrawsWhole) {
  for (const auto& [w, whole] : std::vector<std::pair<float, bool>>{{50, true}, {49, false}}) {
    tracker t;
    frame(t, sceneOf({fill(0, 0, w, 100)}, 100, 100));
    const Damage got = frame(t, sceneOf({fill(0, 0, w, 100, {0, 0, 0, 255})}, 100, 100));
    EXPECT_EQ(got == kWhole, whole) << w;
  }
}

TEST(Tracker, FrameSizesBeyondSixtyFourBitAreas) {
  // A frame whose area does not fit in 64 bits, and damage that reaches its far
  // corner: the comparison with half the frame must still hold.
  const int64_t side = int64_t{1} << 40;
  tracker t;
  frame(t, sceneOf({fill(10, 10, 20, 20)}, side, side));
  EXPECT_EQ(frame(t, sceneOf({fill(10, 10, 20, 20, {0, 0, 0, 255})}, side, side)),
            Damage(std::vector<IRect>{{10, 10, 30, 30}}));
  const IRect corner{INT64_MAX - 4, INT64_MAX - 4, INT64_MAX, INT64_MAX};
  std::vector<IRect> l{corner};
  addRect(l, {INT64_MAX - 2, 0, INT64_MAX, 2});
  EXPECT_EQ(l.size(), 2u);
  addRect(l, {0, 0, INT64_MAX, INT64_MAX});
  EXPECT_EQ(area(l), INT64_MAX);
}

class AtlasTracking : public ::testing::Test {
 protected:
  AtlasTracking() : mask(scene::NewAtlas(1, 64, 64)), color(scene::NewAtlas(4, 64, 64)) {
    s = sceneOf({});
    s.MaskAtlas = &mask;
    s.ColorAtlas = &color;
    // Two runs: the first uses texels (0, 0)-(8, 8), the second (20, 0)-(28, 8).
    for (int i = 0; i < 2; i++) {
      scene::Glyph g;
      g.X = 10 + 100.0f * static_cast<float>(i);
      g.Y = 10;
      g.W = g.H = 8;
      g.U = static_cast<uint16_t>(20 * i);
      g.UW = g.VH = 8;
      g.Color = {0, 0, 0, 255};
      s.Glyphs.push_back(g);
      Op op;
      op.Kind = scene::KindGlyphs;
      op.Rect = {g.X, g.Y, 8, 8};
      op.Start = i;
      op.End = i + 1;
      s.Ops.push_back(op);
    }
  }
  void put(scene::Atlas& a, int64_t x) {
    const std::vector<uint8_t> px(static_cast<size_t>(8 * 8 * a.BPP), 7);
    ASSERT_TRUE(a.Put(x, 0, 8, 8, px, 8 * a.BPP));
  }

  scene::Atlas mask, color;
  scene::Scene s;
  tracker t;
};

TEST_F(AtlasTracking, RewrittenGlyphRedrawsItsRuns) {
  frame(t, s);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
  put(mask, 20);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{{110, 10, 118, 18}}));
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
  // A colour-atlas change does not touch mask glyphs...
  put(color, 0);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
  // ...but reaches subpixel glyphs, which are drawn from the colour atlas.
  s.Glyphs[0].Subpixel = true;
  frame(t, s);
  put(color, 0);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{{10, 10, 18, 18}}));
}

TEST_F(AtlasTracking, GrownOrReplacedAtlasRedrawsWhole) {
  frame(t, s);
  ASSERT_TRUE(mask.Grow());
  EXPECT_EQ(frame(t, s), kWhole);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
  scene::Atlas other = scene::NewAtlas(1, 64, 64);
  s.MaskAtlas = &other;
  EXPECT_EQ(frame(t, s), kWhole);
  s.MaskAtlas = nullptr;
  EXPECT_EQ(frame(t, s), kWhole);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
}

TEST_F(AtlasTracking, AtlasReplacedAtTheSameAddressRedrawsWhole) {
  // The caller frees its atlas and makes another in the same memory, written as
  // often, so that address, generation and version all match the remembered
  // ones: only the atlas's identity tells them apart.
  std::optional<scene::Atlas> slot(std::in_place, scene::NewAtlas(1, 64, 64));
  put(*slot, 0);
  const scene::Atlas* old = &*slot;
  const uint64_t gen = slot->Generation(), version = slot->Version();
  s.MaskAtlas = &*slot;
  frame(t, s);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
  slot.reset();
  slot.emplace(scene::NewAtlas(1, 64, 64));
  const std::vector<uint8_t> other(64, 200);
  ASSERT_TRUE(slot->Put(0, 0, 8, 8, other, 8));
  ASSERT_EQ(&*slot, old);
  ASSERT_EQ(slot->Generation(), gen);
  ASSERT_EQ(slot->Version(), version);
  EXPECT_EQ(frame(t, s), kWhole);
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{}));
}

TEST(Tracker, ImagesByVersionAndIdentity) {
  auto img = scene::NewImageRGBA(4, 4);
  Op op = fill(10, 10, 20, 20);
  op.Kind = scene::KindImage;
  op.Image = img;
  op.Src = {0, 0, 4, 4};
  tracker t;
  frame(t, sceneOf({op, fill(200, 200, 10, 10)}));
  EXPECT_EQ(frame(t, sceneOf({op, fill(200, 200, 10, 10)})), Damage(std::vector<IRect>{}));
  img->Changed();
  EXPECT_EQ(frame(t, sceneOf({op, fill(200, 200, 10, 10)})), Damage(std::vector<IRect>{{10, 10, 30, 30}}));
  Op moved = op;
  moved.Rect.X = 100;
  EXPECT_EQ(frame(t, sceneOf({moved})), Damage(std::vector<IRect>{{10, 10, 30, 30}, {200, 200, 210, 210}, {100, 10, 120, 30}}));

  // The caller drops its image and makes a new one of the same size: the
  // remembered operation still holds the old one, so the new one cannot take its
  // place unnoticed.
  const scene::Image* old = img.get();
  moved.Image.reset();
  img.reset();
  auto fresh = scene::NewImageRGBA(4, 4);
  EXPECT_NE(fresh.get(), old);
  moved.Image = fresh;
  EXPECT_EQ(frame(t, sceneOf({moved})), Damage(std::vector<IRect>{{100, 10, 120, 30}}));
}

// An effect that paints a flat colour; only its identity matters here.
std::shared_ptr<scene::Effect> effect(bool backdrop) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "flat";
  e->Backdrop = backdrop;
  return e;
}

TEST(Tracker, EffectUniformsAreRememberedByValue) {
  const auto e = effect(false);
  auto build = [&](std::vector<uint32_t> words, int pad) {
    scene::Scene s = sceneOf({});
    s.Words.assign(static_cast<size_t>(pad), 99);  // the use's words move within the arena
    scene::EffectOp u;
    u.Effect = e;
    u.Uniforms = s.AppendWords(static_cast<uint32_t>(words.size()));
    std::copy(words.begin(), words.end(), s.Words.begin() + u.Uniforms.Start);
    s.Effects.push_back(u);
    Op op = fill(50, 50, 10, 10);
    op.Kind = scene::KindEffect;
    s.Ops.push_back(op);
    return s;
  };
  tracker t;
  scene::Scene s = build({1, 2}, 0);
  frame(t, s);
  // Overwriting the old frame's arena does not alter the remembered words.
  s.Words.assign(s.Words.size(), 0);
  EXPECT_EQ(frame(t, build({1, 2}, 3)), Damage(std::vector<IRect>{}));
  EXPECT_EQ(frame(t, build({1, 3}, 1)), Damage(std::vector<IRect>{{50, 50, 60, 60}}));
}

TEST(Tracker, BackdropReadersWidenTheDamage) {
  const auto e = effect(true);
  scene::Scene s = sceneOf({fill(100, 100, 10, 10), fill(0, 0, 400, 400)}, 400, 400);
  s.Ops[1].Kind = scene::KindEffect;
  s.Ops[1].Rect = {120, 100, 100, 100};
  scene::EffectOp u;
  u.Effect = e;
  u.Blur = 4;
  s.Effects.push_back(u);
  s.Ops.push_back(fill(230, 100, 10, 10));  // touches the blur reach only after merging
  tracker t;
  frame(t, s);
  s.Ops[0].Color = {1, 2, 3, 255};
  // The read area of sigma 4 reaches 14 px beyond the effect: (106, 86)-(234, 214).
  const IRect reach = scene::BackdropOf(s.Ops[1].Rect, 4, 400, 400).Area;
  ASSERT_EQ(reach, (IRect{106, 86, 234, 214}));
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{{100, 86, 234, 214}}));

  // A change inside the read area alone is already covered: no widening needed
  // when the damage contains the whole reach.
  s.Ops[1].Rect = {120, 100, 101, 100};
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{{106, 86, 235, 214}}));

  // Without an effect that reads its backdrop the same change is not widened.
  e->Backdrop = false;
  s.Ops[0].Color = {4, 5, 6, 255};
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{{100, 100, 110, 110}}));
}

TEST(Tracker, OverlappingDamageIsMergedAfterWidening) {
  // Two damaged areas, one under the effect's reach and one beside it: widening
  // the first makes them overlap, and they become one.
  const auto e = effect(true);
  scene::Scene s = sceneOf({fill(100, 100, 4, 4), fill(218, 100, 20, 4)}, 400, 400);
  Op fx = fill(110, 100, 100, 100);
  fx.Kind = scene::KindEffect;
  s.Ops.push_back(fx);
  scene::EffectOp u;
  u.Effect = e;
  u.Blur = 4;  // reach (96, 86)-(224, 214)
  s.Effects.push_back(u);
  tracker t;
  frame(t, s);
  s.Ops[0].Color = {9, 9, 9, 255};
  s.Ops[1].Color = {9, 9, 9, 255};
  EXPECT_EQ(frame(t, s), Damage(std::vector<IRect>{{96, 86, 238, 214}}));
}

}  // namespace
}  // namespace ruvi::raster
