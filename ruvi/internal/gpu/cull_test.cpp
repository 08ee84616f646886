/*
 * Checks the culling plan from three sides: by the number of ops a build drops, by the exact boxes
 * of the helper functions, and by drawing. Most tests put a victim before an occluder in a small
 * scene, build it with a fresh Builder and read its Culled count. The geometry cases sit in pairs
 * one pixel or so apart, so a changed inset or margin fails one of the two. The last test draws
 * random scenes with the CPU renderer, with and without the culled ops, and wants identical bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "ruvi/internal/gpu/builder_test.hpp"
#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::gpu {
namespace {

using namespace testing;

// NoCull has to be set before Build, because the plan is made during it.
int Culled(scene::Scene& s, bool noCull = false) {
  Builder b = Renderer();
  b.NoCull = noCull;
  Textures tx;
  b.Build(s, tx.fn);
  return b.Culled;
}

// The run covers glyphs 0 and 1 of the scene. Culling measures a run by its glyphs and not by
// Rect, so the tests can pass an empty rectangle.
scene::Op Label(scene::Rect r, scene::Atlas*) {
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = 0;
  op.End = 2;
  op.Rect = r;
  return op;
}

// Two glyphs of 10 × 10, the second at 62.4 so that it lands on pixel 62. The scene keeps only a
// pointer to the atlas, which must outlive it.
scene::Scene LabelScene(scene::Atlas* atlas) {
  scene::Scene s = Frame(400, 300);
  s.MaskAtlas = atlas;
  scene::Glyph g;
  g.UW = g.VH = 10;
  g.X = 50;
  g.Y = 50;
  s.Glyphs.push_back(g);
  g.X = 62.4f;
  s.Glyphs.push_back(g);
  return s;
}

TEST(Cull, PanelHidesWhatComesBefore) {
  scene::Atlas atlas(1, 64, 64);
  auto img = scene::NewImageRGBA(8, 8);
  scene::Scene s = LabelScene(&atlas);
  const scene::Op panel = Fill({0, 0, 400, 300});
  s.Ops = {Label({}, &atlas), ImageOp(img, {100, 100, 30, 30}), panel};
  // The panel reaches the frame on all four sides, so its box is the full 400 × 300 and holds both
  // the label and the image.
  EXPECT_EQ(Culled(s), 2);
  EXPECT_EQ(Culled(s, true), 0);
  // The same ops with the panel first: it lies beneath the others and hides nothing.
  s.Ops = {panel, Label({}, &atlas), ImageOp(img, {100, 100, 30, 30})};
  EXPECT_EQ(Culled(s), 0);
  // A lone op takes the early return for scenes of fewer than two ops.
  s.Ops = {panel};
  EXPECT_EQ(Culled(s), 0);

  struct Case {
    const char* name;
    std::function<void(scene::Op&)> change;
  };
  // Each change spoils one condition of an otherwise perfect occluder, so the image before it must
  // stay. Alpha 254 is the nearest miss, and half a pixel of translation counts as a transform
  // like any other.
  const std::vector<Case> nonOccluders = {
      {"opacity", [](scene::Op& o) { o.Opacity = 0.5f; }},
      {"gradient", [](scene::Op& o) { o.Paint = scene::PaintLinear; }},
      {"transform", [](scene::Op& o) { o.Transform = scene::Translation(0, 0.5f); }},
      {"alpha", [](scene::Op& o) { o.Color.A = 254; }},
  };
  for (const Case& c : nonOccluders) {
    scene::Op p = panel;
    c.change(p);
    s.Ops = {ImageOp(img, {100, 100, 30, 30}), p};
    EXPECT_EQ(Culled(s), 0) << c.name;
  }
}

TEST(Cull, OccluderGeometry) {
  auto img = scene::NewImageRGBA(8, 8);
  // The clips come first and enclose both the victim and the occluder. Clips are never culled, so
  // a count of 1 can only be the image or a hidden fill, and the occluder is last.
  struct Case {
    const char* name;
    scene::Op occ;
    std::vector<scene::Op> clips;
    scene::Rect victim;
    bool culled;
  };
  // Inset 2 + 8 = 10, so the box is [110, 190). A victim from 111 to 189 reaches exactly that; one
  // starting at 110 reaches 109 and is kept.
  scene::Op round = Fill({100, 100, 100, 100});
  round.Radii = {8, 8, 8, 8};
  scene::Op cont = round;
  cont.Continuous = true;
  // 2 + 8 × 1.7 = 15.6: the box is [116, 184).
  scene::Op bordered = Fill({100, 100, 100, 100});
  // The widest side counts all round: 2 + 3 = 5 gives [105, 195), although three sides are only 1
  // wide.
  bordered.Border = {1, 3, 1, 1};
  bordered.BorderColor = {0, 0, 0, 255};
  // A border with alpha 0 takes nothing off, which leaves the plain inset of 2: [102, 198).
  scene::Op clearBorder = bordered;
  clearBorder.BorderColor.A = 0;
  // The image's reach is its rectangle grown by 1.
  const std::vector<Case> cases = {
      {"rounded inside", round, {}, {111, 111, 78, 78}, true},
      {"rounded beyond", round, {}, {110, 111, 78, 78}, false},
      {"continuous inside", cont, {}, {117, 117, 66, 66}, true},
      {"continuous beyond", cont, {}, {116, 117, 66, 66}, false},
      {"reaches the clip on the left", Fill({50, 100, 100, 100}), {Push({50, 0, 300, 300})}, {51, 103, 95, 94}, true},
      {"inset where it ends inside", Fill({50, 100, 100, 100}), {Push({50, 0, 300, 300})}, {51, 103, 97, 94}, false},
      {"border 3 all round", bordered, {}, {106, 106, 88, 88}, true},
      {"border 3 all round, beyond", bordered, {}, {105, 106, 88, 88}, false},
      {"transparent border", clearBorder, {}, {103, 103, 94, 94}, true},
      {"partly covered pixel of an outer clip", Fill({0, 0, 400, 300}),
       {Push({0, 0, 25.5f, 300}), Push({0, 0, 400, 300})}, {20, 100, 4.5f, 10}, false},
      {"whole pixels of an outer clip", Fill({0, 0, 400, 300}), {Push({0, 0, 25.5f, 300}), Push({0, 0, 400, 300})},
       {20, 100, 3, 10}, true},
      {"rounded clip", Fill({0, 0, 400, 300}), {Push({0, 0, 400, 300}, {4, 4, 4, 4})}, {100, 100, 10, 10}, false},
      {"masked clip", Fill({0, 0, 400, 300}), {Push({0, 0, 400, 300}, {}, scene::Rotation(1))}, {100, 100, 10, 10},
       false},
  };
  // In the outer clip cases the limit is 25, the last whole pixel edge before 25.5. The wider
  // victim reaches into the cut pixel, up to 26, and stays; the narrower one ends at 24 and goes.
  // In the case that reaches the clip, the left edge is 50 rather than 52, while the right stays
  // at 150 − 2 = 148.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = Frame(400, 300);
    s.Ops = c.clips;
    s.Ops.push_back(ImageOp(img, c.victim));
    s.Ops.push_back(c.occ);
    EXPECT_EQ(Culled(s), c.culled ? 1 : 0);
  }
  // A border that reaches the clip still insets by its width.
  scene::Op edge = bordered;
  edge.Rect = {0, 0, 400, 300};
  scene::Scene s = Frame(400, 300);
  Builder b = Renderer();
  clip root = rootClip(s);
  // The inset is 2 + 3 on every side, since a side with a border is not moved out to the scissor.
  EXPECT_EQ(b.occluderOf(s, edge, root), (Scissor{5, 5, 395, 295}));
  edge.BorderColor.A = 0;
  // Without a visible border all four edges touch the scissor and are moved out to it.
  EXPECT_EQ(b.occluderOf(s, edge, root), (Scissor{0, 0, 400, 300}));
}

TEST(Cull, BarriersAndTheEightLargest) {
  auto img = scene::NewImageRGBA(8, 8);
  auto fx = std::make_shared<scene::Effect>();
  scene::Scene s = Frame(400, 300);
  s.Effects.resize(1);
  s.Effects[0].Effect = fx;
  scene::Op effect;
  effect.Kind = scene::KindEffect;
  effect.Rect = {0, 0, 10, 10};
  s.Ops = {ImageOp(img, {100, 100, 30, 30}), effect, Fill({0, 0, 400, 300})};
  EXPECT_EQ(Culled(s), 1);  // the image; an effect is never culled
  // The scene shares this effect, so the change applies to the ops already listed. The walk now
  // forgets the fill when it meets the effect, and the image stays.
  fx->Backdrop = true;
  EXPECT_EQ(Culled(s), 0);

  // Nine occluders after the victim; the smallest lies over the victim only.
  s.Ops = {ImageOp(img, {10, 10, 10, 10}), Fill({5, 5, 30, 30})};
  // The strips have boxes of 25 × 146 = 3650 and are met first, so they fill the list. The 30 × 30
  // fill has only 26 × 26 = 676 and is not taken in.
  for (int i = 0; i < 8; i++) s.Ops.push_back(Fill({100.0f + 30 * i, 100, 29, 150}));
  EXPECT_EQ(Culled(s), 0);
  // Now the box is 76 × 76 = 5776, which displaces a strip, and [7, 83) holds the image's reach of
  // [9, 21).
  s.Ops[1] = Fill({5, 5, 80, 80});
  EXPECT_EQ(Culled(s), 1);
}

TEST(Cull, GlyphRunsByTheirBoxes) {
  scene::Atlas atlas(1, 64, 64);
  scene::Scene s = LabelScene(&atlas);
  // Glyphs at 50 and 62 (10 wide) reach [49, 73) with the margin.
  s.Ops = {Label({}, &atlas), Fill({0, 0, 75, 300})};
  EXPECT_EQ(Culled(s), 1);
  s.Ops[1] = Fill({0, 0, 74, 300});
  EXPECT_EQ(Culled(s), 0);
  s.Ops = {Label({}, &atlas), Fill({0, 0, 400, 300})};
  // An empty run has no box to compare, so it is left in place even under a fill of the whole
  // frame.
  s.Ops[0].End = 0;
  EXPECT_EQ(Culled(s), 0);

  scene::Op sh = Shadow({100, 100, 50, 50}, {}, 5);
  // Reach 2 × 5 + 1 = 11, plus the margin of 1: [88, 162).
  s.Ops = {sh, Fill({86, 86, 78, 78})};
  EXPECT_EQ(Culled(s), 1);
  // One pixel to the right, the box starts at 89 and column 88 of the shadow's reach is bare.
  s.Ops = {sh, Fill({87, 86, 78, 78})};
  EXPECT_EQ(Culled(s), 0);
}

TEST(Cull, Helpers) {
  // The left edge is 10.5 − 1 = 9.5, rounded down to 9; the right is 16.5, rounded up to 17.
  EXPECT_EQ(visibleOf({10.5f, 10, 5, 5}, 1, {0, 0, 100, 100}), (Scissor{9, 9, 17, 16}));
  EXPECT_EQ(visibleOf({10, 10, 5, 5}, 1, {}), Scissor{});
  EXPECT_EQ(visibleOf({NAN, 10, 5, 5}, 1, {0, 0, 100, 100}), Scissor{});
  // Coordinates far beyond the integer range must saturate first and then be cut to the scissor.
  EXPECT_EQ(visibleOf({-1e30f, -1e30f, 2e30f, 2e30f}, 1, {0, 0, 100, 100}), (Scissor{0, 0, 100, 100}));
  EXPECT_EQ(shadowCore({0, 0, 100, 100}, {8, 0, 0, 0}, false), (Scissor{10, 10, 90, 90}));
  // The sign of a radius is ignored: 2 + 8 × 1.7 = 15.6 rounds up to 16 on the near side, and 84.4
  // down to 84 on the far side.
  EXPECT_EQ(shadowCore({0, 0, 100, 100}, {-8, 0, 0, 0}, true), (Scissor{16, 16, 84, 84}));
  EXPECT_TRUE(shadowCore({NAN, 0, 100, 100}, {}, false).Empty());
  EXPECT_EQ(shadowCore({-3e38f, -3e38f, 3e38f, 3e38f}, {}, false).Left, INT32_MIN);
}

// Random scenes of fills, shadows, glyph runs, images, holes and clips: the CPU
// renderer must draw each exactly like the same scene without the culled ops.
TEST(Cull, CulledOpsNeverShow) {
  // The fixed seed repeats a failing round. The standard fixes the engine's sequence but not that
  // of the distribution, so another standard library may yield other scenes.
  std::mt19937 rng(47);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  scene::Atlas atlas(1, 64, 64);
  for (auto& p : atlas.Pix) p = static_cast<uint8_t>(rng());
  auto img = scene::NewImageRGBA(8, 8);
  for (auto& p : img->Pix) p = static_cast<uint8_t>(rng() | 0x80);
  // Every fourth byte is alpha, so the image is fully opaque.
  for (size_t i = 3; i < img->Pix.size(); i += 4) img->Pix[i] = 255;

  int culledTotal = 0;
  for (int round = 0; round < 600; round++) {
    scene::Scene s = Frame(48, 40);
    s.MaskAtlas = &atlas;
    for (int g = 0; g < 6; g++) {
      scene::Glyph gl;
      gl.X = uni(-4, 44);
      gl.Y = uni(-4, 36);
      // At most 47 + 12 = 59, so a glyph stays within the 64 pixels of the atlas.
      gl.U = static_cast<uint16_t>(pick(48));
      gl.V = static_cast<uint16_t>(pick(48));
      gl.UW = static_cast<uint16_t>(1 + pick(12));
      gl.VH = static_cast<uint16_t>(1 + pick(12));
      gl.Color = {static_cast<uint8_t>(rng()), 0, 255, 255};
      if (pick(6) == 0) gl.Transform = scene::Rotation(uni(-20, 20));
      s.Glyphs.push_back(gl);
    }
    int depth = 0;
    const int n = 3 + pick(10);
    for (int k = 0; k < n; k++) {
      scene::Rect r{uni(-10, 40), uni(-10, 34), uni(0, 40), uni(0, 34)};
      scene::Op op;
      const int kind = pick(8);
      // Large fills late in the scene give the plan something to hide.
      if (kind < 3 && 3 * k >= n) r = {uni(-6, 12), uni(-6, 12), uni(20, 60), uni(20, 50)};
      switch (kind) {
        case 0:
        case 1:
        case 2: {
          op = Fill(r, {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 90, 255});
          if (pick(3) == 0) op.Radii = {uni(0, 10), uni(0, 10), uni(0, 10), uni(0, 10)};
          op.Continuous = pick(4) == 0;
          if (pick(4) == 0) {
            op.Border = {uni(0, 4), uni(0, 4), uni(0, 4), uni(0, 4)};
            op.BorderColor = {200, 0, 0, static_cast<uint8_t>(pick(2) * 255)};
          }
          if (pick(8) == 0) op.Opacity = 0.5f;
          if (pick(8) == 0) op.Transform = scene::Rotation(uni(-10, 10));
          break;
        }
        case 3: {
          op = Shadow(r, {r.X + 3, r.Y + 3, r.W - 6, r.H - 6}, uni(0, 6));
          op.Inset = pick(4) == 0;
          break;
        }
        case 4: {
          op.Kind = scene::KindGlyphs;
          op.Start = pick(6);
          // Start may be 5 and the length 3, so a run can be empty or pass the end of the six
          // glyphs.
          op.End = op.Start + pick(4);
          if (pick(5) == 0) op.Transform = scene::Translation(uni(-3, 3), uni(-3, 3));
          break;
        }
        case 5: op = ImageOp(img, r); break;
        case 6: {
          // The depth keeps pops from outnumbering pushes. Clips may still be open at the end of a
          // scene.
          if (depth > 0 && pick(2) == 0) {
            op = Pop();
            depth--;
          } else {
            op = Push(r, pick(3) == 0 ? std::array<float, 4>{3, 3, 3, 3} : std::array<float, 4>{});
            if (pick(5) == 0) op.Transform = scene::Rotation(uni(-15, 15));
            depth++;
          }
          break;
        }
        default: {
          op.Kind = scene::KindHole;
          op.Rect = r;
          break;
        }
      }
      s.Ops.push_back(op);
    }
    Builder b = Renderer();
    Textures tx;
    b.Build(s, tx.fn);
    // With nothing culled the two scenes would be the same, so drawing them would prove nothing.
    if (b.Culled == 0) continue;
    culledTotal += b.Culled;
    scene::Scene kept = s;
    kept.Ops.clear();
    // culled runs parallel to the scene's ops. Clips and pops are never marked, so the ops that
    // remain keep their clips.
    for (size_t i = 0; i < s.Ops.size(); i++)
      if (!b.culled[i]) kept.Ops.push_back(s.Ops[i]);
    raster::Image full = raster::NewImage(48, 40), part = raster::NewImage(48, 40);
    raster::Render(full, s);
    raster::Render(part, kept);
    // Exact equality without tolerance: even one faint edge pixel of a culled op would fail here.
    ASSERT_TRUE(std::equal(full.Pix.begin(), full.Pix.end(), part.Pix.begin())) << "round " << round;
  }
  // Guards against an empty success, where the plan hides next to nothing and the comparison
  // hardly ever runs.
  EXPECT_GT(culledTotal, 100) << culledTotal;
}

}  // namespace
}  // namespace ruvi::gpu
