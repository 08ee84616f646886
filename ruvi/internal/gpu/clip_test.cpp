/*
 * Checks how a build chooses between scissor, own clip and mask image, and how mask images are
 * kept between frames. The tests read the clip mode from lane 3 of Transform1, the mask handle
 * from the batch and the cache from maskSlots. Reuse depends on which masks the previous build
 * used, so the cache tests rely on the exact sequence of Build calls. The last test compares masks
 * pixel by pixel with ones rendered directly from the clips that were open.
 */
#include <gtest/gtest.h>

#include <random>

#include "ruvi/internal/gpu/builder_test.hpp"
#include "ruvi/internal/raster/clipmask.hpp"

namespace ruvi::gpu {
namespace {

using namespace testing;

scene::Op Rotated(scene::Rect r, float deg) {
  scene::Op op = ImageOp(scene::NewImageRGBA(2, 2), r);
  op.Transform = scene::Rotation(deg);
  return op;
}

TEST(Clips, NestedUntransformedClipsUseNoMask) {
  scene::Scene s = Frame();
  s.Ops = {Push({10.5f, 10, 200, 200}, {6, 6, 6, 6}), Push({50, 20.25f, 300, 100}), Fill({60, 30, 20, 20}), Pop(),
           Pop()};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Batches.size(), 1u);
  EXPECT_EQ(b.Batches[0].ClipMask, 0u);
  // The clips overlap from 50 to 210.5 across and from 20.25 to 120.25 down, and rounding outwards
  // gives 50, 20, 211, 121. The rounded outer clip acts through this box alone.
  EXPECT_EQ(b.Batches[0].Scissor, (Scissor{50, 20, 211, 121}));
  EXPECT_EQ(b.Instances[0].Clip, (Lane{50, 20.25f, 300, 100}));
  EXPECT_EQ(b.Instances[0].Transform1[3], 0);
  EXPECT_TRUE(b.maskSlots.empty());
}

TEST(Clips, MaskedWhereTransformedContentIsEnclosed) {
  // Outer rounded clip holding a sibling without transformed content and a clip
  // around a rotated image.
  scene::Scene s = Frame();
  s.Ops = {Push({0, 0, 400, 400}, {8, 8, 8, 8}),
           Push({10, 10, 100, 100}), Fill({20, 20, 10, 10}), Pop(),
           Push({200, 200, 100, 100}), Rotated({220, 220, 20, 20}, 20), Pop(),
           Fill({300, 10, 10, 10}), Pop()};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  // Entries 0 and 4 are the outer clip and the clip around the rotated image. The push at index 1
  // holds a plain fill and stays 0.
  EXPECT_EQ(b.encloses, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0}));
  ASSERT_EQ(b.Instances.size(), 3u);
  EXPECT_EQ(b.Instances[0].Transform1[3], 0);  // sibling: its own clip, no mask
  EXPECT_EQ(b.Instances[1].Transform1[3], 1);  // under the masked inner clip
  EXPECT_EQ(b.Instances[2].Transform1[3], 1);  // outer clip masked too
  EXPECT_NE(b.Batches.back().ClipMask, 0u);

  // Op 5 is the rotated image. Without its transform nothing is enclosed any more, so the rounded
  // outer clip goes back to working without a mask.
  s.Ops[5].Transform = {};
  b.Build(s, tx.fn);
  for (const Instance& in : b.Instances) EXPECT_EQ(in.Transform1[3], 0);
}

TEST(Clips, RotatedClipModes) {
  const scene::Affine rot = scene::Rotation(30);
  scene::Scene s = Frame();
  scene::Op inner = Push({10, 10, 50, 50}, {}, rot);
  scene::Op content = Fill({15, 15, 20, 20});
  content.Transform = rot;
  // The first fill is not rotated like its clip, so it needs the mask. The inner clip is sharp and
  // has the same rotation as its content, which is what mode 2 asks for.
  s.Ops = {Push({0, 0, 200, 200}, {}, rot), Fill({50, 50, 10, 10}), inner, content, Pop(), Pop()};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Instances.size(), 2u);
  EXPECT_EQ(b.Instances[0].Transform1[3], 1);
  const Scissor outer = b.Batches[0].Scissor;
  EXPECT_EQ(b.Instances[0].Clip, (Lane{static_cast<float>(outer.Left), static_cast<float>(outer.Top),
                                       static_cast<float>(outer.Right - outer.Left),
                                       static_cast<float>(outer.Bottom - outer.Top)}));
  EXPECT_EQ(b.Instances[1].Transform1[3], 2);
  EXPECT_EQ(b.Instances[1].Clip, (Lane{10, 10, 50, 50}));
  // In mode 2 the radii lanes hold the area of the parent's mask, which is the area the first fill
  // has in Clip.
  EXPECT_EQ(b.Instances[1].ClipRadii, b.Instances[0].Clip);
  EXPECT_EQ(b.Batches.back().ClipMask, b.Batches[0].ClipMask);  // the parent's mask
  EXPECT_EQ(b.maskSlots.size(), 1u);
}

TEST(Clips, OneImagePerMaskAndSlotsReusedByAnimation) {
  const scene::Affine rot = scene::Rotation(10);
  scene::Scene s = Frame();
  s.Ops = {Push({20, 20, 100, 80}, {6, 6, 6, 6}, rot), Fill({30, 30, 10, 10}), Pop(),
           Push({20, 20, 100, 80}, {6, 6, 6, 6}, rot), Fill({50, 30, 10, 10}), Pop()};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.maskSlots.size(), 1u);
  EXPECT_EQ(tx.images.size(), 1u);
  ASSERT_EQ(b.Batches.size(), 1u);  // same mask, same scissor

  // One clip from now on: its slot is numbered 0 again.
  s.Ops.resize(3);
  // This build finds the mask by its shapes and stamps it with the new slot number and frame. The
  // loop needs both, because reuse compares them with the clip being drawn.
  b.Build(s, tx.fn);
  ASSERT_EQ(b.maskSlots.size(), 1u);
  const scene::Image* first = b.maskSlots[0].image.get();
  for (int frame = 0; frame < 4; frame++) {
    // New radii in each round mean that no stored mask matches, so the image of the previous frame
    // must be rendered again in place. The pointer stays the same and the version grows.
    s.Ops[0].Radii = {7.0f + frame, 7, 7, 7};
    const uint64_t v = b.maskSlots[0].image->Version();
    b.Build(s, tx.fn);
    ASSERT_EQ(b.maskSlots.size(), 1u);
    EXPECT_EQ(b.maskSlots[0].image.get(), first);
    EXPECT_GT(b.maskSlots[0].image->Version(), v);
  }
  // An unchanged clip finds its image again without rendering.
  const uint64_t v = b.maskSlots[0].image->Version();
  b.Build(s, tx.fn);
  EXPECT_EQ(b.maskSlots[0].image->Version(), v);
}

TEST(Clips, IdleMasksKeptWithinBudget) {
  // Rounded clips around rotated content, 1000 × 1000 pixels: about 4 MB a mask.
  auto masked = [](float x) {
    // The offset reaches 90 at most, so the clip ends at 1090 inside a frame 1100 wide and every
    // mask keeps its full size.
    return std::vector<scene::Op>{Push({x, 0, 1000, 1000}, {5, 5, 5, 5}), Rotated({x + 10, 10, 10, 10}, 5), Pop()};
  };
  scene::Scene s = Frame(1100, 1000);
  scene::Scene empty = Frame(1100, 1000);
  Builder b = Renderer();
  Textures tx;
  s.Ops = masked(0);
  b.Build(s, tx.fn);
  ASSERT_EQ(b.maskSlots.size(), 1u);
  // Holding the image keeps its address from being reused, so the pointer comparison below stays
  // meaningful after the slot is gone.
  const std::shared_ptr<scene::Image> old = b.maskSlots[0].image;
  const uint64_t oldFrame = b.maskSlots[0].frame;
  bool dropped = false;
  for (int i = 1; i <= 10 && !dropped; i++) {
    b.Build(empty, tx.fn);  // no mask in between: each new mask takes a new slot
    s.Ops = masked(static_cast<float>(i) * 9);
    b.Build(s, tx.fn);
    // Adds up the idle masks newer than the first one, leaving out the current frame just as the
    // builder does. The first mask should survive as long as this sum plus its own size is within
    // the budget.
    int64_t newer = 0;
    bool present = false;
    for (const clipMaskSlot& m : b.maskSlots) {
      if (m.image == old) present = true;
      else if (m.frame != b.frame && m.frame > oldFrame) newer += static_cast<int64_t>(m.image->Pix.size());
    }
    const bool fits = newer + static_cast<int64_t>(old->Pix.size()) <= kMaskBudget;
    EXPECT_EQ(present, fits) << i;
    dropped = !present;
  }
  EXPECT_TRUE(dropped);
}

TEST(Clips, OutsideClipsAndSurplusPops) {
  scene::Scene s = Frame();
  // The two nested clips do not overlap, so the first fill vanishes. Two of the four pops have no
  // push to match and must not disturb the clip that follows.
  s.Ops = {Push({0, 0, 50, 50}), Push({100, 100, 50, 50}), Fill({110, 110, 10, 10}), Pop(), Pop(), Pop(), Pop(),
           Push({10, 10, 50, 50}), Fill({20, 20, 10, 10}), Pop()};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Instances.size(), 1u);
  EXPECT_EQ(b.Batches[0].Scissor, (Scissor{10, 10, 60, 60}));

  tx.refuse = true;  // no mask texture: the instance is dropped
  s.Ops = {Push({0, 0, 50, 50}, {}, scene::Rotation(5)), Fill({10, 10, 10, 10}), Pop()};
  b.Build(s, tx.fn);
  EXPECT_TRUE(b.Instances.empty());
}

// Random nests of rotated, rounded and plain clips over several frames: every mask
// an instance samples holds exactly the CPU coverage of the clips open at its op.
TEST(Clips, MasksEqualClipMaskOfOpenShapes) {
  // The fixed seed makes every run draw the same nests, so a failing round can be repeated.
  std::mt19937 rng(1047);
  auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Builder b = Renderer();
  // The fills are opaque and may cover one another. Without this, hidden ones would be culled and
  // their masks never compared.
  b.NoCull = true;
  Textures tx;
  int checked = 0, local = 0;
  for (int round = 0; round < 100; round++) {
    scene::Scene s = Frame(96, 80);
    // Fills can be dropped, so an instance's position does not identify its op. Each fill stores
    // its number in the red channel instead, and that number indexes the list of clips open at the
    // time.
    std::vector<std::vector<scene::ClipShape>> openAt;  // per fill, by colour
    std::vector<scene::ClipShape> open;
    for (int k = 0; k < 12; k++) {
      // 0 pops a clip, or pushes one if none is open, 1 pushes, and 2 or 3 draws a fill.
      const int what = pick(4);
      if (what == 0 && !open.empty()) {
        s.Ops.push_back(Pop());
        open.pop_back();
      } else if (what <= 1) {
        scene::Op op = Push({uni(-10, 60), uni(-10, 50), uni(10, 80), uni(10, 70)});
        if (pick(2)) op.Radii = {uni(0, 12), uni(0, 12), uni(0, 12), uni(0, 12)};
        op.Continuous = pick(3) == 0;
        if (pick(2)) op.Transform = scene::Rotation(uni(-30, 30));
        s.Ops.push_back(op);
        open.push_back({op.Rect, op.Radii, op.Transform, op.Continuous});
      } else {
        scene::Op op = Fill({uni(0, 80), uni(0, 70), uni(2, 20), uni(2, 20)},
                            {static_cast<uint8_t>(openAt.size()), 7, 7, 255});
        // About half of the fills inside a clip take over its transform, since mode 2 cannot occur
        // without such a match.
        if (pick(2) && !open.empty()) op.Transform = open.back().Transform;
        s.Ops.push_back(op);
        openAt.push_back(open);
      }
    }
    b.Build(s, tx.fn);
    // Batches cover the instances in order, so one index that only moves forward finds the batch
    // of each instance.
    size_t bi = 0;
    for (size_t i = 0; i < b.Instances.size(); i++) {
      while (b.Batches[bi].Start + b.Batches[bi].Count <= static_cast<int64_t>(i)) bi++;
      const Instance& in = b.Instances[i];
      const int mode = static_cast<int>(in.Transform1[3]);
      if (mode != 1 && mode != 2) continue;
      // The colour was divided by 255 on the way in, so the product is rounded to get the whole
      // number back.
      const auto& shapes = openAt[static_cast<size_t>(std::lround(in.Color[0] * 255))];
      const Lane area = mode == 1 ? in.Clip : in.ClipRadii;
      const scene::IRect a{static_cast<int64_t>(area[0]), static_cast<int64_t>(area[1]),
                           static_cast<int64_t>(area[0] + area[2]), static_cast<int64_t>(area[1] + area[3])};
      // In mode 2 the innermost clip is not part of the mask, because the instance applies it
      // itself.
      const std::span<const scene::ClipShape> want =
          mode == 1 ? std::span(shapes) : std::span(shapes).first(shapes.size() - 1);
      const auto expect = raster::ClipMask(nullptr, want, a);
      const auto got = tx.images.at(b.Batches[bi].ClipMask);
      ASSERT_EQ(got->Pix, expect->Pix) << "round " << round << " instance " << i;
      checked++;
      local += mode == 2;
    }
  }
  // Instances without a mask are skipped above, so these limits keep the test from passing when
  // hardly any mask, or hardly any of mode 2, was compared.
  EXPECT_GT(checked, 40);
  EXPECT_GT(local, 3) << local;
}

}  // namespace
}  // namespace ruvi::gpu
