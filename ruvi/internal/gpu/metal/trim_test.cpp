// The idle trim on the main run loop under the fake clock, and Release.
#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "ruvi/internal/scene/atlas.hpp"

namespace ruvi::metal::testing {
namespace {

// Renders small scenes, moves the fake clock by hand and checks what the renderer still holds.
// Advance returns how many timers fired, which separates a timer that fired without trimming from
// one that never fired. Recorded command events, layer transactions and live object counts show
// the order and completeness of the cleanup.
class MetalTrim : public MetalFrameTest {};

// 625 steps of 16 ms make 10,000 ms, room for five periods of 2000 ms. The timer does fire, but
// with a frame at most 16 ms old it must stay armed and trim nothing.
TEST_F(MetalTrim, ContinuousFramesNeverTrim) {
  const scene::Scene s = FilledScene(2, 2);
  int fired = 0;
  for (int i = 0; i < 625; i++) {  // every 16 ms for 10 s
    ASSERT_TRUE(r_->Render(s));
    fired += Advance(16);
    ASSERT_FALSE(r_->trimmed) << "frame " << i;
  }
  EXPECT_GE(fired, 4);
  EXPECT_LE(fired, 5);
  EXPECT_TRUE(r_->trimArmed);
  EXPECT_EQ(DrawableSize(), (std::array<double, 2>{2, 2}));
}

TEST_F(MetalTrim, IdleTrimsOnceAndTheNextFrameRebuilds) {
  scene::Atlas mask = scene::NewAtlas(1, 16, 8);
  scene::Scene s = FilledScene(8, 4);
  s.MaskAtlas = &mask;
  ASSERT_TRUE(r_->Render(s));
  // The second frame fills the other slot, so the trim has two to wait for.
  ASSERT_TRUE(r_->Render(s));
  ASSERT_TRUE(r_->mask.tex);
  ASSERT_TRUE(r_->ds.instBufs[0] && r_->ds.instBufs[1]);
  zrqc_clear_transactions();
  zrmtl_clear_events();
  // Stops 1 ms short of the 2000 ms limit to pin the exact boundary.
  EXPECT_EQ(Advance(1999), 0);
  EXPECT_EQ(Advance(1), 1);
  EXPECT_TRUE(r_->trimmed);
  EXPECT_FALSE(r_->trimArmed);
  EXPECT_EQ(CommandEvents(), "waitUntilCompleted\nwaitUntilCompleted\n");
  EXPECT_EQ(Transactions(), "begin\nsetDisableActions:1\ncommit\n");
  EXPECT_EQ(DrawableSize(), (std::array<double, 2>{1, 1}));
  EXPECT_EQ(r_->mask.tex, 0u);
  EXPECT_EQ(r_->ds.instBufs[0], 0u);
  EXPECT_EQ(r_->ds.instBufs[1], 0u);
  EXPECT_TRUE(r_->queue && r_->formats[0].pipeline) << "device objects stay";
  EXPECT_EQ(Advance(60000), 0) << "parked until the next frame";

  ASSERT_TRUE(r_->Render(s));
  EXPECT_FALSE(r_->trimmed);
  EXPECT_EQ(DrawableSize(), (std::array<double, 2>{8, 4}));
  zrmtl_rect whole{};
  // A single upload of 16 by 8 proves a fresh texture filled whole, not a partial update.
  ASSERT_EQ(zrmtl_texture_uploads(reinterpret_cast<const void*>(r_->mask.tex), &whole, 1), 1u);
  EXPECT_EQ((std::array<unsigned long, 2>{whole.w, whole.h}), (std::array<unsigned long, 2>{16, 8}));
  EXPECT_EQ(Advance(2000), 1) << "armed again";
  EXPECT_TRUE(r_->trimmed);
}

TEST_F(MetalTrim, ReleaseWithTheTimerArmedSilencesIt) {
  ASSERT_TRUE(r_->Render(FilledScene(8, 4)));
  ASSERT_TRUE(r_->trimArmed);
  r_->Release();
  EXPECT_EQ(r_->trimTimer, 0u);
  r_.reset();
  // The renderer is already destroyed, so a timer left behind would call into freed memory.
  EXPECT_EQ(Advance(5000), 0);
}

TEST_F(MetalTrim, ReleaseGivesBackEverythingButSharedPipelines) {
  r_.reset();
  Script(kNoSpecialised);
  // Counted after the fixture's own renderer is gone, so its objects do not blur the comparison.
  const Live before = LiveNow();
  auto r = MustNew({.Clock = FakeNow});
  ASSERT_TRUE(r);
  scene::Scene s = FilledScene(8, 4);
  s.Ops.push_back(ShowImage(scene::NewImageRGBA(2, 2), {0, 0, 4, 4}));
  for (int i = 0; i < 3; i++) ASSERT_TRUE(r->Render(s));
  zrqc_clear_transactions();
  r->Release();
  EXPECT_EQ(Transactions(), "begin\nsetDisableActions:1\ncommit\n");
  EXPECT_EQ(Sublayers(host_), 0u);
  EXPECT_EQ(LiveNow(), before);

  // After a failed device check only what exists is given back.
  Script({{"device_lacks", {"newCommandQueue"}}});
  zrqc_clear_transactions();
  EXPECT_FALSE(New(reinterpret_cast<Handle>(host_), {.Clock = FakeNow}));
  EXPECT_EQ(Transactions(), "");
  EXPECT_EQ(LiveNow(), before);
}

}  // namespace
}  // namespace ruvi::metal::testing
