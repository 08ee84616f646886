// Textures of atlases, images, gradient stops and canvases: what is uploaded, when the
// renderer waits for frames in flight, and when cached textures go.
#include <vector>

#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "ruvi/internal/scene/atlas.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::metal::testing {
namespace {

class MetalTextures : public MetalTest {
 protected:
  void SetUp() override {
    MetalTest::SetUp();
    r_ = MustNew();
    ASSERT_TRUE(r_);
    ASSERT_TRUE(Pooled([&] { return r_->initGPU(); }));
    zrmtl_clear_events();
  }
  void TearDown() override {
    r_.reset();
    MetalTest::TearDown();
  }

  // Both frame slots hold a committed command buffer, as after two frames.
  void Inflight() {
    InPool([&] {
      for (Handle& cb : r_->inflight) {
        cb = send(send(r_->queue, "commandBuffer"), "retain");
        send(cb, "commit");
      }
    });
    zrmtl_clear_events();
  }

  std::vector<zrmtl_rect> Uploads(Handle tex) {
    std::vector<zrmtl_rect> v(zrmtl_texture_uploads(reinterpret_cast<const void*>(tex), nullptr, 0));
    zrmtl_texture_uploads(reinterpret_cast<const void*>(tex), v.data(), v.size());
    return v;
  }

  std::unique_ptr<Renderer> r_;
};

bool Put(scene::Atlas& a, int64_t x, int64_t y) {
  const std::vector<uint8_t> px(4, 200);
  return a.Put(x, y, 1, 1, px, 4);
}

TEST_F(MetalTextures, AtlasesUploadOnlyWhatChanged) {
  scene::Atlas a = scene::NewAtlas(1, 8, 8);
  InPool([&] {
    ASSERT_TRUE(r_->syncAtlas(r_->mask, &a, 10));
    const Handle tex = r_->mask.tex;
    ASSERT_TRUE(tex);
    EXPECT_EQ(Uploads(tex).size(), 1u);
    // No atlas: the texture stays as it is.
    ASSERT_TRUE(r_->syncAtlas(r_->mask, nullptr, 10));
    EXPECT_EQ(r_->mask.tex, tex);
    // Unchanged: nothing copied, nothing waited for.
    Inflight();
    ASSERT_TRUE(r_->syncAtlas(r_->mask, &a, 10));
    EXPECT_EQ(Uploads(tex).size(), 1u);
    EXPECT_EQ(CommandEvents(), "");
    // One changed rectangle (with its gutter), after both slots are done.
    ASSERT_TRUE(Put(a, 2, 3));
    ASSERT_TRUE(r_->syncAtlas(r_->mask, &a, 10));
    auto ups = Uploads(tex);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ((std::array<unsigned long, 4>{ups[1].x, ups[1].y, ups[1].w, ups[1].h}),
              (std::array<unsigned long, 4>{2, 3, 2, 2}));
    EXPECT_EQ(CommandEvents(), "waitUntilCompleted\nwaitUntilCompleted\n");
    EXPECT_EQ(r_->inflight[0], 0u);
    EXPECT_EQ(r_->inflight[1], 0u);
    EXPECT_EQ(r_->mask.ver, a.Version());
    // A log that no longer reaches back: the whole atlas into the same texture.
    for (int i = 0; i < 600; i++) ASSERT_TRUE(Put(a, i % 7, 0));
    Inflight();
    ASSERT_TRUE(r_->syncAtlas(r_->mask, &a, 10));
    ups = Uploads(tex);
    ASSERT_EQ(ups.size(), 3u);
    EXPECT_EQ(ups[2].w * ups[2].h, 64u);
    EXPECT_EQ(r_->mask.tex, tex);
    EXPECT_EQ(CommandEvents(), "waitUntilCompleted\nwaitUntilCompleted\n");
    // A grown atlas: a new texture, uploaded whole, without waiting.
    Inflight();
    ASSERT_TRUE(a.Grow());
    ASSERT_TRUE(r_->syncAtlas(r_->mask, &a, 10));
    EXPECT_NE(r_->mask.tex, 0u);
    EXPECT_EQ(r_->mask.w, 16);
    EXPECT_EQ(Uploads(r_->mask.tex).size(), 1u);
    EXPECT_EQ(CommandEvents(), "");
    // Another atlas of the same generation and size is not taken for this one.
    scene::Atlas b = scene::NewAtlas(4, 8, 8);
    ASSERT_TRUE(r_->syncAtlas(r_->color, &b, 70));
    scene::Atlas c = scene::NewAtlas(4, 8, 8);
    ASSERT_TRUE(Put(c, 0, 0));
    ASSERT_TRUE(r_->syncAtlas(r_->color, &c, 70));
    ups = Uploads(r_->color.tex);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].w * ups[0].h, 64u);
    for (int i = 0; i < 2; i++) r_->waitSlot(i);
  });
}

TEST_F(MetalTextures, TexturesThatCannotBeMadeFailTheFrame) {
  scene::Atlas a = scene::NewAtlas(1, 8, 8);
  Script({{"fail", {{"newTextureWithDescriptor:", "out of memory"}}}});
  InPool([&] {
    auto st = r_->syncAtlas(r_->mask, &a, 10);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "metal: cannot create an atlas texture");
    EXPECT_EQ(r_->mask.tex, 0u);
    r_->ds.b.Stops.assign(8, 0.5f);
    st = r_->syncStops(r_->ds);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "metal: cannot create the texture of the stops of gradients");
    auto img = std::make_shared<scene::Image>(2, 2);
    img->Pix.assign(16, 9);
    EXPECT_EQ(r_->imageTexture(img), 0u);
    EXPECT_TRUE(r_->images.empty());
  });
}

TEST_F(MetalTextures, StopsGrowByRowsAndAreReused) {
  InPool([&] {
    r_->ds.b.Stops.assign(1025 * 4, 0.25f);
    ASSERT_TRUE(r_->syncStops(r_->ds));
    const Handle tex = r_->stopsTex;
    ASSERT_TRUE(tex);
    EXPECT_EQ(send(tex, "width"), 1024u);
    EXPECT_EQ(send(tex, "height"), 2u);
    EXPECT_EQ(send(tex, "pixelFormat"), 125u);
    r_->ds.b.Stops.assign(10 * 4, 0.5f);
    ASSERT_TRUE(r_->syncStops(r_->ds));
    EXPECT_EQ(r_->stopsTex, tex);
    const auto ups = Uploads(tex);
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[1].h, 1u);
    EXPECT_EQ(ups[1].w, 1024u);
    // No stops: none bound.
    r_->ds.b.Stops.clear();
    ASSERT_TRUE(r_->syncStops(r_->ds));
    EXPECT_EQ(r_->stopsTex, 0u);
  });
}

TEST_F(MetalTextures, ImagesUploadOncePerVersionAndAgeOut) {
  auto img = std::make_shared<scene::Image>(2, 2);
  img->Pix.assign(16, 9);
  InPool([&] {
    r_->frame = 1;
    const Handle tex = r_->imageTexture(img);
    ASSERT_TRUE(tex);
    EXPECT_EQ(r_->imageTexture(img), tex);
    EXPECT_EQ(Uploads(tex).size(), 1u);
    // A new version of the same size is written in place.
    img->Changed();
    EXPECT_EQ(r_->imageTexture(img), tex);
    EXPECT_EQ(Uploads(tex).size(), 2u);
    // Used at frame 1: kept by the sweeps of 120 and 240, gone at 360.
    for (std::uint64_t f : {120u, 240u}) {
      r_->frame = f;
      r_->sweep();
      EXPECT_EQ(r_->images.size(), 1u) << f;
    }
    r_->frame = 360;
    r_->sweep();
    EXPECT_TRUE(r_->images.empty());
    // A new size makes a new texture.
    EXPECT_TRUE(r_->imageTexture(img));
    img->W = 1;
    const Handle smaller = r_->imageTexture(img);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(send(smaller, "width"), 1u);
  });
}

TEST_F(MetalTextures, CanvasesGoWithTheirImage) {
  auto img = std::make_shared<scene::Image>(2, 2);
  img->Scene = std::make_shared<scene::Scene>();
  InPool([&] {
    EXPECT_EQ(r_->imageTexture(img), 0u) << "not drawn yet";
    canvasTexture& c = r_->canvases[img->ID()];
    c.canvas = img;
    c.t.tex = r_->newTexture(kFormatSRGB, 2, 2, 5, nullptr, 0);
    c.t.w = c.t.h = 2;
    c.t.lastFrame = r_->frame = 500;
    EXPECT_EQ(r_->imageTexture(img), c.t.tex);
    r_->sweep();
    EXPECT_EQ(r_->canvases.size(), 1u);
    img.reset();
    r_->sweep();
    EXPECT_TRUE(r_->canvases.empty());
  });
}

TEST_F(MetalTextures, ReleaseTexturesGivesBackAllButTheDeviceObjects) {
  const std::int64_t before = objc::LiveObjectsOf("MTLTexture");
  scene::Atlas a = scene::NewAtlas(1, 8, 8);
  auto img = std::make_shared<scene::Image>(2, 2);
  img->Pix.assign(16, 9);
  InPool([&] {
    ASSERT_TRUE(r_->syncAtlas(r_->mask, &a, 10));
    ASSERT_TRUE(r_->imageTexture(img));
    r_->ds.b.Stops.assign(4, 1.0f);
    ASSERT_TRUE(r_->syncStops(r_->ds));
    EXPECT_EQ(objc::LiveObjectsOf("MTLTexture"), before + 3);
    r_->releaseTextures();
  });
  EXPECT_EQ(objc::LiveObjectsOf("MTLTexture"), before);
  EXPECT_TRUE(r_->ds.b.Classes);
  EXPECT_TRUE(r_->ds.b.Opaque);
  EXPECT_NE(r_->empty, 0u);
}

}  // namespace
}  // namespace ruvi::metal::testing
