// Backdrop textures with headroom, the passes of a backdrop read, and the pool of
// blurred images.
#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::metal::testing {
namespace {

class MetalBackdrops : public MetalGPUTest {};

scene::Backdrop Area(int64_t w, int64_t h, int64_t down = 1, int64_t radius = 0) {
  scene::Backdrop bd;
  bd.Area = {0, 0, w, h};
  bd.Down = down;
  bd.Radius = radius;
  bd.Sigma = radius ? 2.0f : 0.0f;
  return bd;
}

TEST_F(MetalBackdrops, TexturesGrowWithAQuarterOfHeadroom) {
  // Size rounds up: 50 / 4 = 12.5 becomes 13, so a partial texel at the edge is kept.
  EXPECT_EQ(Area(100, 50, 4).Size(), (std::pair<int64_t, int64_t>{25, 13}));
  struct Step {
    int64_t w, h;
    int wantW, wantH;
  };
  // 100 × 60 gets a quarter more, 125 × 75. 120 still fits that width but 80 exceeds 75, so both
  // sides are made anew at 150 × 100, which then also holds 90 × 40.
  const Step steps[] = {{100, 60, 125, 75}, {120, 80, 150, 100}, {90, 40, 150, 100}};
  InPool([&] {
    Handle last = 0;
    for (const Step& st : steps) {
      r_->ds.b.Backdrops = {Area(st.w, st.h)};
      ASSERT_TRUE(r_->fitBackdrop(r_->ds));
      EXPECT_EQ(r_->cur->backdrop[0].w, st.wantW) << st.w;
      EXPECT_EQ(r_->cur->backdrop[1].h, st.wantH) << st.h;
      if (st.w == 90) {
        EXPECT_EQ(r_->cur->backdrop[0].tex, last) << "fits: kept";
      }
      last = r_->cur->backdrop[0].tex;
    }
    EXPECT_EQ(send(last, "pixelFormat"), kFormatSRGB);
    // Makes texture creation fail. 400 × 400 exceeds the 150 × 100 at hand, so fitBackdrop has to
    // ask for a new texture and report the error. The empty script at the end lifts the failure
    // again.
    Script({{"fail", {{"newTextureWithDescriptor:", "x"}}}});
    r_->ds.b.Backdrops = {Area(400, 400)};
    auto st = r_->fitBackdrop(r_->ds);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "metal: cannot create a backdrop texture");
    Script(nlohmann::json::object());
  });
}

TEST_F(MetalBackdrops, ReadsAndBlurredImagesTakeTheirPasses) {
  auto img = std::make_shared<scene::Image>(8, 8);
  img->Pix.assign(8 * 8 * 4, 255);
  InPool([&] {
    const Handle target = r_->newTexture(kFormatSRGB, 8, 8, 5, nullptr, 0);
    r_->ds.b.Backdrops = {Area(8, 8, 2, 2)};
    ASSERT_TRUE(r_->fitBackdrop(r_->ds));
    const Handle cb = send(r_->queue, "commandBuffer");
    // Passes are counted as a difference, since the counter may already hold earlier ones.
    const long passes = zrmtl_count("render_passes");
    r_->readBackdrop(cb, target, Area(8, 8, 2, 0));
    EXPECT_EQ(zrmtl_count("render_passes") - passes, 1) << "radius 0: the down pass alone";
    r_->readBackdrop(cb, target, Area(8, 8, 2, 2));
    // 1 + 3 = 4: a radius above 0 adds two blur passes to the down pass.
    EXPECT_EQ(zrmtl_count("render_passes") - passes, 4);
    // Two blurred images take pool entries 0 and 1, and again next frame.
    const Handle a = r_->blurImage(cb, img, Area(8, 8, 2, 2));
    const Handle b = r_->blurImage(cb, img, Area(8, 8, 2, 0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(r_->blurred.size(), 2u);
    EXPECT_EQ(a, r_->blurred[0].tex);
    EXPECT_EQ(b, r_->blurred[1].tex);
    EXPECT_EQ(send(a, "width"), 4u);
    EXPECT_EQ(send(a, "pixelFormat"), kFormatSRGB);
    // Acts as the start of a new frame: entries are handed out from index 0 again, so the same
    // calls in the same order get the same textures.
    r_->used = 0;
    EXPECT_EQ(r_->blurImage(cb, img, Area(8, 8, 2, 2)), a);
    EXPECT_EQ(r_->blurImage(cb, img, Area(8, 8, 2, 0)), b);
    send(cb, "commit");
    // An empty reduced size gives no texture.
    EXPECT_EQ(r_->blurImage(cb, img, Area(0, 8, 2, 0)), 0u);
    // release zeroes the handle it is given, so it needs a copy of the const target. The test made
    // this texture itself and drops it apart from the renderer's own.
    Handle t = target;
    release(t);
    // All of them go back with the other textures.
    r_->releaseTextures();
    EXPECT_TRUE(r_->blurred.empty());
    EXPECT_EQ(r_->blurTmp[0].tex, 0u);
    EXPECT_EQ(r_->blurTmp[1].tex, 0u);
    EXPECT_EQ(r_->cur->backdrop[0].tex, 0u);
    EXPECT_EQ(r_->cur->backdrop[1].tex, 0u);
  });
}

}  // namespace
}  // namespace ruvi::metal::testing
