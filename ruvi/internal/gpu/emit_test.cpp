/*
 * Checks how fills, rings, shadows and holes break into batches, by building small scenes and
 * reading back the builder's Batches and Instances. The fixed cases pin exact scissors and the
 * limits at which a split starts, with near misses that must stay one batch. The random test
 * renders each scene on the CPU as well and uses that image to judge which pixels a batch may skip
 * or draw without blending.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <random>

#include "ruvi/internal/gpu/builder_test.hpp"
#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::gpu {
namespace {

using namespace testing;

// Keeps draw order, so comparing the result also pins the sequence: the opaque core, if there is
// one, then the bands above, below, left and right of it.
std::vector<Scissor> Scissors(const Builder& b) {
  std::vector<Scissor> out;
  for (const Batch& bt : b.Batches) out.push_back(bt.Scissor);
  return out;
}

// The fill has alpha 0 because addFill leaves out the middle of a bordered box only when nothing
// is painted there.
scene::Op Ring(scene::Rect r) {
  scene::Op op = Fill(r, {0, 0, 0, 0});
  op.Border = {1, 1, 1, 1};
  op.BorderColor = {0, 0, 0, 255};
  op.Radii = {8, 8, 8, 8};
  return op;
}

TEST(Split, OpaqueCore) {
  scene::Scene s = Frame();
  s.Ops = {Fill({100, 100, 200, 200})};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  // The core is the 100..300 square inset by 2 on each side, 196 × 196 = 38416 pixels. That passes
  // kOpaqueCoreMin, and the quad grown by 1, 202 × 202 = 40804, is within twice the core. The
  // bands reach out to the 800 × 600 frame and not just to the shape, because addAround cuts up
  // the whole current scissor.
  EXPECT_EQ(Scissors(b), (std::vector<Scissor>{{102, 102, 298, 298},
                                                {0, 0, 800, 102},
                                                {0, 298, 800, 600},
                                                {0, 102, 102, 298},
                                                {298, 102, 800, 298}}));
  EXPECT_TRUE(b.Batches[0].Opaque);
  for (size_t i = 1; i < b.Batches.size(); i++) EXPECT_FALSE(b.Batches[i].Opaque);
  EXPECT_EQ(b.OpaqueCores, 1);
  EXPECT_EQ(b.Instances.size(), 5u);
  // Core and bands are copies of one prepared instance; what differs is the scissor and blending
  // of their batches.
  for (const Instance& in : b.Instances) EXPECT_EQ(std::memcmp(&in, &b.Instances[0], sizeof in), 0);
  EXPECT_NE(b.Summary().find("(1 opaque;"), std::string::npos);

  struct Case {
    const char* name;
    scene::Op op;
    bool opaqueSwitch;
  };
  // Each case misses one condition of addFill: 252 / 255 is an alpha below 1, the switch is off,
  // or the core is (131 - 4) × (132 - 4) = 127 × 128 = 16256, just under 16384.
  const std::vector<Case> whole = {
      {"alpha 0.99", Fill({100, 100, 200, 200}, {10, 20, 30, 252}), true},
      {"switch off", Fill({100, 100, 200, 200}), false},
      {"16256 pixels", Fill({100, 100, 131, 132}), true},
  };
  for (const Case& c : whole) {
    s.Ops = {c.op};
    Builder w = Renderer();
    w.Opaque = c.opaqueSwitch;
    w.Build(s, tx.fn);
    EXPECT_EQ(w.Batches.size(), 1u) << c.name;
    EXPECT_EQ(w.OpaqueCores, 0) << c.name;
  }
  s.Ops = {Fill({100, 100, 132, 132})};  // 128 × 128 is worth it
  b.Build(s, tx.fn);
  // Still 1 on a builder that already counted a core in its first build, so Build has to start the
  // counter afresh.
  EXPECT_EQ(b.OpaqueCores, 1);
}

TEST(Split, Rings) {
  scene::Scene s = Frame();
  s.Ops = {Ring({100, 100, 400, 300})};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  // Inner box: the ring's inner rectangle (101, 101, 398, 298) with radii 7, inset
  // by 2 + 7; outer box inset by 2 + 8.
  EXPECT_EQ(Scissors(b), (std::vector<Scissor>{{0, 0, 800, 110},
                                                {0, 390, 800, 600},
                                                {0, 110, 110, 390},
                                                {490, 110, 800, 390}}));
  struct Case {
    const char* name;
    std::function<void(scene::Op&, Builder&)> change;
  };
  // Each change stops the split at a different condition: paint, transform, switch, and borders of
  // 150 + 150 that use up the 300 of height and leave ringCore no inner box.
  const std::vector<Case> whole = {
      {"gradient", [](scene::Op& o, Builder&) { o.Paint = scene::PaintLinear; }},
      {"transform", [](scene::Op& o, Builder&) { o.Transform = scene::Translation(1, 1); }},
      {"switch", [](scene::Op&, Builder& w) { w.NoRingSplit = true; }},
      {"borders meet", [](scene::Op& o, Builder&) { o.Border = {150, 1, 150, 1}; }},
  };
  for (const Case& c : whole) {
    Builder w = Renderer();
    s.Ops = {Ring({100, 100, 400, 300})};
    c.change(s.Ops[0], w);
    w.Build(s, tx.fn);
    EXPECT_EQ(w.Batches.size(), 1u) << c.name;
  }
  // A core covering the whole clip: nothing to draw.
  s.Ops = {Push({200, 200, 100, 80}), Ring({100, 100, 400, 300}), Pop()};
  // The 100 × 80 clip lies wholly inside the core. Its 8000 pixels pass kSplitMin, then all four
  // bands come out empty and no instance is added.
  b.Build(s, tx.fn);
  EXPECT_TRUE(b.Batches.empty());
}

TEST(Split, WorthSplitting) {
  // Both limits are met exactly: 64 × 64 = 4096 is kSplitMin, and 128 × 128 = 16384 is four times
  // that.
  EXPECT_TRUE(worthSplitting({0, 0, 64, 64}, {0, 0, 128, 128}));
  EXPECT_FALSE(worthSplitting({0, 0, 63, 65}, {0, 0, 128, 128}));   // 4095
  EXPECT_FALSE(worthSplitting({0, 0, 64, 64}, {0, 0, 128, 129}));   // under a quarter
  // An inverted core counts as 0 pixels, not as (-10) × (-10) = 100, because area() tests Empty()
  // first.
  EXPECT_FALSE(worthSplitting({10, 10, 0, 0}, {0, 0, 128, 128}));
  EXPECT_TRUE(ringCore({0, 0, 100, 100}, {}, {60, 0, 40, 0}, false).Empty());
}

TEST(Split, Shadows) {
  scene::Scene s = Frame();
  Builder b = Renderer();
  Textures tx;
  // The blur reaches 3 × 4 = 12 beyond the rect, so 244 × 244 = 59536 pixels are visible against a
  // core of 196 × 196 = 38416. That is over a quarter, hence four bands and no batch for the core.
  s.Ops = {Shadow({90, 90, 220, 220}, {100, 100, 200, 200}, 4)};
  b.Build(s, tx.fn);
  EXPECT_EQ(b.Batches.size(), 4u);
  EXPECT_EQ(b.Batches[0].Scissor, (Scissor{0, 0, 800, 102}));
  scene::Op moved = s.Ops[0];
  moved.Transform = scene::Translation(1, 0);
  scene::Op noCast = Shadow({90, 90, 220, 220}, {}, 4);
  scene::Op inset = Shadow({100, 100, 200, 200}, {90, 90, 220, 220}, 4);
  inset.Inset = true;
  for (const scene::Op& op : {moved, noCast, inset}) {
    s.Ops = {op};
    b.Build(s, tx.fn);
    EXPECT_EQ(b.Batches.size(), 1u);
  }
  s.Ops = {Shadow({90, 90, 220, 220}, {100, 100, 200, 200}, 4)};
  b.NoShadowSplit = true;
  b.Build(s, tx.fn);
  EXPECT_EQ(b.Batches.size(), 1u);
}

TEST(Split, Holes) {
  scene::Scene s = Frame();
  scene::Op hole;
  hole.Kind = scene::KindHole;
  hole.Rect = {10, 10, 50, 50};
  hole.Color = {1, 2, 3, 4};
  scene::Op moved = hole;
  moved.Transform = scene::Translation(5, 5);
  scene::Op round = hole;
  round.Radii = {4, 4, 4, 4};
  round.Continuous = true;
  // The fill in the middle ends the first run of holes, since addHole extends only the last batch.
  s.Ops = {hole, round, Fill({0, 0, 10, 10}), hole, moved};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Batches.size(), 3u);
  EXPECT_TRUE(b.Batches[0].Hole);
  EXPECT_EQ(b.Batches[0].Count, 2);
  EXPECT_EQ(b.Batches[0].Class, ClassPlain);
  EXPECT_TRUE(b.Batches[0].Continuous);
  EXPECT_FALSE(b.Batches[1].Hole);
  EXPECT_TRUE(b.Batches[2].Hole);
  EXPECT_EQ(b.Batches[2].Count, 2);
  // The moved hole's class differs from that of the hole before it, so the batch they share falls
  // back to the general class.
  EXPECT_EQ(b.Batches[2].Class, ClassGeneral);
  EXPECT_EQ(b.Instances[0].Color, (Lane{0, 0, 0, 1}));
}

// Random fills, rings and shadows under random square clips: no pixel is drawn by
// two pieces of a split, pixels left out are ones the CPU renderer leaves
// transparent, and opaque cores are ones it covers fully.
TEST(Split, PiecesCoverTheQuadOnce) {
  // A fixed seed repeats the same shapes on every run with one standard library. Most draws sit in
  // braced lists, which are evaluated left to right; as plain function arguments their order would
  // be unspecified.
  std::mt19937 rng(4710);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int W = 200, H = 160;
  int split = 0;
  std::vector<uint8_t> count(static_cast<size_t>(W * H));
  for (int round = 0; round < 150; round++) {
    scene::Scene s = Frame(W, H);
    const bool clipped = pick(2);
    if (clipped) s.Ops.push_back(Push({uni(-20, 80), uni(-20, 60), uni(60, 200), uni(60, 160)}));
    const scene::Rect r{uni(-30, 60), uni(-30, 50), uni(80, 220), uni(80, 180)};
    scene::Op op;
    switch (pick(3)) {
      case 0:
        op = Fill(r, {200, 100, 50, 255});
        if (pick(2)) op.Radii = {uni(0, 30), uni(0, 30), uni(0, 30), uni(0, 30)};
        op.Continuous = pick(3) == 0;
        if (pick(3) == 0) {
          op.Border = {uni(0, 6), uni(0, 6), uni(0, 6), uni(0, 6)};
          op.BorderColor = {0, 0, 255, 255};
        }
        break;
      case 1:
        op = Ring(r);
        op.Radii = {uni(0, 30), uni(0, 30), uni(0, 30), uni(0, 30)};
        op.Border = {uni(0.5f, 8), uni(0.5f, 8), uni(0.5f, 8), uni(0.5f, 8)};
        op.Continuous = pick(3) == 0;
        break;
      default: {
        // Drawn once and kept, because the rect must grow by the same e on all four sides of the
        // cast box.
        const float e = uni(0, 12);
        op = Shadow({r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}, r, uni(0, 8));
        op.CastRadii = {uni(0, 20), uni(0, 20), uni(0, 20), uni(0, 20)};
        op.Color.A = 255;
        break;
      }
    }
    s.Ops.push_back(op);
    if (clipped) s.Ops.push_back(Pop());
    Builder b = Renderer();
    Textures tx;
    b.Build(s, tx.fn);
    split += b.Batches.size() > 1;
    raster::Image img = raster::NewImage(W, H);
    raster::Render(img, s);
    std::fill(count.begin(), count.end(), 0);
    for (const Batch& bt : b.Batches) {
      // Cut to the frame so that the index into count stays in range.
      const Scissor sc = bt.Scissor.intersect({0, 0, W, H});
      for (int y = sc.Top; y < sc.Bottom; y++)
        for (int x = sc.Left; x < sc.Right; x++) {
          count[static_cast<size_t>(y * W + x)]++;
          if (bt.Opaque) {
            ASSERT_EQ(img.Pix[static_cast<size_t>(y * img.Stride + 4 * x + 3)], 255);
          }
        }
    }
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        const uint8_t n = count[static_cast<size_t>(y * W + x)];
        ASSERT_LE(n, 1) << "round " << round << " at " << x << "," << y;
        if (n == 0) {
          ASSERT_EQ(img.Pix[static_cast<size_t>(y * img.Stride + 4 * x + 3)], 0)
              << "round " << round << " at " << x << "," << y;
        }
      }
  }
  // Guards against an empty success: if nothing were split, the checks above would still pass.
  // Each round holds one shape, so more than one batch means a split.
  EXPECT_GT(split, 40);
}

}  // namespace
}  // namespace ruvi::gpu
