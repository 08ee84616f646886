// Drawing one target: instance buffers per slot, the clear colour, the drawn pixels
// and the first frame's check of the render encoder.
#include <vector>

#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::metal::testing {
namespace {

class MetalDraw : public MetalGPUTest {
 protected:

  // Draws s into target with the renderer's draw state in slot, and commits.
  base::Status Draw(const scene::Scene& s, Handle target, int slot) {
    base::Status st;
    InPool([&] {
      r_->inUse = slot;
      const Handle cb = send(r_->queue, "commandBuffer");
      st = r_->drawInto(cb, s, target, r_->ds);
      if (st) send(cb, "commit");
    });
    return st;
  }
};

// Makes n opaque green fills of one pixel each, laid out row by row: with w = 100, fill 250 lands
// at (50, 2). With n = 0 the scene still has a size but no ops.
scene::Scene Fills(int n, int w = 100, int h = 100) {
  scene::Scene s;
  s.Width = w;
  s.Height = h;
  for (int i = 0; i < n; i++) {
    scene::Op op;
    op.Kind = scene::KindFill;
    op.Rect = {static_cast<float>(i % w), static_cast<float>(i / w), 1, 1};
    op.Color = {0, 255, 0, 255};
    s.Ops.push_back(op);
  }
  return s;
}

TEST_F(MetalDraw, InstanceBuffersGrowByHalfPerSlot) {
  const Handle target = Pooled([&] { return r_->newTexture(kFormatSRGB, 100, 100, 5, nullptr, 0); });
  ASSERT_TRUE(target);
  ASSERT_TRUE(Draw(Fills(700), target, 0));
  ASSERT_EQ(r_->ds.b.Instances.size(), 700u);
  // A new buffer gets room for half as many again: 700 + 350 = 1050 instances, which at 224 bytes
  // each makes the 235200 below.
  EXPECT_EQ(r_->ds.instCaps[0], 1050);
  EXPECT_EQ(send(r_->ds.instBufs[0], "length"), 235200u);
  const Handle first = r_->ds.instBufs[0];
  ASSERT_TRUE(Draw(Fills(100), target, 1));
  // Half as many again would be only 150, so the minimum of 1024 applies. Slot 1 grows on its own
  // and leaves slot 0's buffer alone.
  EXPECT_EQ(r_->ds.instCaps[1], 1024);
  ASSERT_TRUE(Draw(Fills(900), target, 0));
  // 900 instances fit into 1050, so the buffer is kept, not replaced.
  EXPECT_EQ(r_->ds.instBufs[0], first);
  EXPECT_EQ(r_->ds.instCaps[0], 1050);
  // What was drawn: the fills of the last frame over the clear colour.
  EXPECT_EQ(PixelBGRA(target, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
  // 900 fills at 100 a row cover rows 0 to 8: (99, 8) is the last fill and (0, 9) the first pixel
  // without one.
  EXPECT_EQ(PixelBGRA(target, 99, 8), (std::array<int, 4>{0, 255, 0, 255}));
  EXPECT_EQ(PixelBGRA(target, 0, 9), (std::array<int, 4>{0, 0, 0, 0}));
  Handle t = target;
  release(t);
}

TEST_F(MetalDraw, AnEmptySceneStillClears) {
  const Handle target = Pooled([&] { return r_->newTexture(kFormatSRGB, 4, 4, 5, nullptr, 0); });
  scene::Scene s = Fills(0, 4, 4);
  s.Clear = {255, 0, 0, 128};
  ASSERT_TRUE(Draw(s, target, 0));
  EXPECT_EQ(r_->ds.instBufs[0], 0u);
  // The clear colour is stored premultiplied, so red is 255 × 128 / 255 = 128, third in BGRA
  // order.
  EXPECT_EQ(PixelBGRA(target, 3, 3), (std::array<int, 4>{0, 0, 128, 128}));
  Handle t = target;
  release(t);
}

TEST_F(MetalDraw, FirstFrameChecksTheEncoder) {
  const Handle target = Pooled([&] { return r_->newTexture(kFormatSRGB, 4, 4, 5, nullptr, 0); });
  Script({{"render_encoder_lacks", {"setScissorRect:"}}});
  auto st = Draw(Fills(1, 4, 4), target, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "metal: render encoder has no setScissorRect:");
  // A failed check leaves checked unset, so the next frame checks again.
  EXPECT_FALSE(r_->checked);
  Script({{"no_render_encoder", true}});
  st = Draw(Fills(1, 4, 4), target, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "metal: no render encoder");
  Script(nlohmann::json::object());
  ASSERT_TRUE(Draw(Fills(1, 4, 4), target, 0));
  EXPECT_TRUE(r_->checked);
  // Once checked, never again.
  Script({{"render_encoder_lacks", {"setScissorRect:"}}});
  EXPECT_TRUE(Draw(Fills(1, 4, 4), target, 1));
  Script(nlohmann::json::object());
  Handle t = target;
  release(t);
}

// Crafted batches of full-target fills encoded into an 8 × 8 target cleared to red.
class MetalBatches : public MetalDraw {
 protected:
  // The members are in the order the tests' braces fill them. The scissor is left, top, right,
  // bottom, with the last two exclusive.
  struct Crafted {
    gpu::Scissor sc;
    // Counts from 1 into the backdrops given to Encode; 0 reads none.
    std::int64_t backdrop = 0;
    bool hole = false, opaque = false;
  };
  // Encodes one green fill instance per batch and commits.
  base::Status Encode(const std::vector<Crafted>& batches, std::vector<scene::Backdrop> backdrops = {}) {
    scene::Scene s = Fills(0, 8, 8);
    s.Clear = {255, 0, 0, 255};
    gpu::Builder& b = r_->ds.b;
    // The builder lives on in the renderer, so whatever an earlier Encode left must go first.
    b.Instances.clear();
    b.Batches.clear();
    for (const Crafted& c : batches) {
      gpu::Batch batch;
      batch.Start = static_cast<std::int64_t>(b.Instances.size());
      batch.Count = 1;
      batch.Scissor = c.sc;
      batch.Backdrop = c.backdrop;
      batch.Hole = c.hole;
      batch.Opaque = c.opaque;
      b.Batches.push_back(batch);
      // Covers the whole target, so only the batch's scissor limits what is painted.
      b.Instances.push_back(PlainFill(0, 0, 8, 8, {0, 1, 0, 1}));
    }
    b.Backdrops = std::move(backdrops);
    base::Status st;
    InPool([&] {
      r_->inUse = 0;
      const Handle cb = send(r_->queue, "commandBuffer");
      st = r_->encodeBatches(cb, s, target_, r_->ds);
      if (st) send(cb, "commit");
    });
    return st;
  }
  void SetUp() override {
    MetalDraw::SetUp();
    target_ = Pooled([&] { return r_->newTexture(kFormatSRGB, 8, 8, 5, nullptr, 0); });
  }
  // The texture goes before the base fixture is torn down, the reverse of SetUp.
  void TearDown() override {
    release(target_);
    MetalDraw::TearDown();
  }
  Handle target_ = 0;
};

constexpr std::array<int, 4> kGreen{0, 255, 0, 255}, kRed{0, 0, 255, 255}, kNone{0, 0, 0, 0};

TEST_F(MetalBatches, ScissorsOutsideTheTargetSkipAndAcrossItAreCut) {
  const long draws = zrmtl_count("draws");
  // The first two scissors begin at the far edge, 8, and overlap nothing. The others are cut to
  // {0, 0, 4, 4} and {6, 6, 8, 8}, since Metal takes no scissor reaching outside the target.
  ASSERT_TRUE(Encode({{{8, 0, 12, 8}}, {{0, 8, 8, 12}}, {{-4, -4, 4, 4}}, {{6, 6, 20, 20}}}));
  EXPECT_EQ(zrmtl_count("draws") - draws, 2) << "right of and below the target: skipped";
  EXPECT_EQ(PixelBGRA(target_, 3, 3), kGreen);
  EXPECT_EQ(PixelBGRA(target_, 4, 4), kRed);
  EXPECT_EQ(PixelBGRA(target_, 7, 7), kGreen);
  EXPECT_EQ(PixelBGRA(target_, 7, 0), kRed);
}

TEST_F(MetalBatches, BackdropReadsBreakThePassAndLoadWhatWasDrawn) {
  scene::Backdrop bd;
  bd.Area = {0, 0, 8, 8};
  bd.Down = 1;
  const long passes = zrmtl_count("render_passes");
  // Three strips two pixels wide; the last two read a backdrop, which needs the pass that drew it
  // to have ended. Columns 6 and 7 stay undrawn to show the clear colour surviving.
  ASSERT_TRUE(Encode({{{0, 0, 2, 8}}, {{2, 0, 4, 8}, 1}, {{4, 0, 6, 8}, 2}}, {bd, bd}));
  // The window's three passes (clear, load, load) and one down pass per read.
  EXPECT_EQ(zrmtl_count("render_passes") - passes, 5);
  EXPECT_EQ(PixelBGRA(target_, 0, 0), kGreen) << "kept by the passes that load";
  EXPECT_EQ(PixelBGRA(target_, 3, 0), kGreen);
  EXPECT_EQ(PixelBGRA(target_, 5, 0), kGreen);
  EXPECT_EQ(PixelBGRA(target_, 7, 0), kRed);
}

TEST_F(MetalBatches, AHoleMarkedOpaqueBlendsAsAHole) {
  struct Case {
    bool hole, opaque;
    std::array<int, 4> want;
  };
  // The first case decides: were opaque to win over hole, the instance's green would be left. The
  // last shows that opaque alone does paint.
  const Case cases[] = {{true, true, kNone}, {true, false, kNone}, {false, true, kGreen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hole " << c.hole << " opaque " << c.opaque);
    ASSERT_TRUE(Encode({{{0, 0, 8, 8}, 0, c.hole, c.opaque}}));
    EXPECT_EQ(PixelBGRA(target_, 4, 4), c.want);
  }
}

}  // namespace
}  // namespace ruvi::metal::testing
