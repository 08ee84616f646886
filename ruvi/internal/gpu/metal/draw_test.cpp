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
  EXPECT_EQ(r_->ds.instCaps[0], 1050);
  EXPECT_EQ(send(r_->ds.instBufs[0], "length"), 235200u);
  const Handle first = r_->ds.instBufs[0];
  ASSERT_TRUE(Draw(Fills(100), target, 1));
  EXPECT_EQ(r_->ds.instCaps[1], 1024);
  ASSERT_TRUE(Draw(Fills(900), target, 0));
  EXPECT_EQ(r_->ds.instBufs[0], first);
  EXPECT_EQ(r_->ds.instCaps[0], 1050);
  // What was drawn: the fills of the last frame over the clear colour.
  EXPECT_EQ(PixelBGRA(target, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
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

}  // namespace
}  // namespace ruvi::metal::testing
