// A window whose surface is backed by a host layer of the QuartzCore stand-in draws
// through the real GPU renderer factory and the Metal backend (on the stand-in's
// software GPU); the drawable it presents matches the CPU frame of the same scene
// within 2/255 per channel.
#include <gtest/gtest.h>

#include "ruvi/internal/gpu/metal/bridge.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/testing/hosttest_test.hpp"
#include "ruvi/ui/paint/imagetest_test.hpp"
#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/QuartzCore/QuartzCore.h"
#include "standin/objc/runtime.hpp"

namespace ruvi::ui {
namespace {

TEST(GPUHost, PresentsThroughMetal) {
  ASSERT_TRUE(metal::load()) << "the Metal stand-ins cannot be bound";
  // The test owns this layer and releases it at the end, once the host has detached.
  id layer = objc::Send(objc::Send(objc_getClass("CALayer"), "alloc"), "init");
  ASSERT_NE(layer, nullptr);
  objc::Send<void>(layer, "setBounds:", CGRect{{0, 0}, {120, 80}});

  auto surface = std::make_shared<testing::hostSurfaceFull>();
  surface->metrics = {120, 80, 2};
  surface->native.Layer = reinterpret_cast<uintptr_t>(layer);
  auto bitmap = testing::solidBitmap(8, 8);
  // Steps one pixel of 4 bytes at a time; over 8 × 8 pixels i ends at 252, so the ramp fits a byte
  // without wrapping.
  for (size_t i = 0; i < bitmap->img->Pix.size(); i += 4) {
    bitmap->img->Pix[i + 1] = static_cast<uint8_t>(i);  // a green ramp
    bitmap->img->Pix[i + 2] = 90;
  }
  auto icon = testing::lucide("clock");
  testing::hostRig r(surface, true, [&](Context& ctx) {
    context& c = *ctx.build();
    c.root->Background(RGB(246, 247, 250))->Padding(8)->Row()->Gap(8);
    c.newElement(kindBox)->Size(40, 40)->Background(RGB(40, 70, 160))->Radius(8);
    node* img = c.newElement(kindImage)->Size(40, 40);
    img->image = bitmap;
    img->Radius(6);
    coreIcon(c, icon)->Size(20, 20)->TextColor(RGB(200, 60, 40));
  });
  r.frame();
  ASSERT_NE(r.h->last, nullptr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.h->framePath().rfind("drawn on the GPU", 0), 0u) << r.h->framePath();
  // Neither of the surface's own present calls may have run; otherwise the frame would have
  // bypassed the Metal drawable.
  EXPECT_EQ(surface->count("PresentDamage") + surface->count("PresentPixels"), 0);

  int w = 0, h = 0;
  unsigned long format = 0;
  // The first call passes no buffer and asks just for size and format; the second, below, copies
  // the pixels into a buffer of that size.
  ASSERT_GT(zrqc_presented(&w, &h, &format, nullptr, 0), 0);
  const scene::Scene& s = *r.h->last;
  int images = 0, glyphs = 0;
  for (const auto& op : s.Ops) images += op.Kind == scene::KindImage, glyphs += op.Kind == scene::KindGlyphs;
  EXPECT_EQ(images, 1);
  EXPECT_EQ(glyphs, 1);  // the icon
  // The sizes must agree before the pixels are compared, since both buffers are walked with one
  // index.
  ASSERT_EQ(w, s.Width);
  ASSERT_EQ(h, s.Height);
  ASSERT_EQ(format, 80u);  // BGRA, 8 bits
  std::vector<uint8_t> gpu(static_cast<size_t>(w * h * 4));
  zrqc_presented(nullptr, nullptr, nullptr, gpu.data(), gpu.size());

  // The reference is the very scene the host drew last, rendered again on the CPU.
  raster::Renderer cpu;
  cpu.Render(s);
  const std::vector<uint8_t> want = cpu.Image.RGBA();
  ASSERT_EQ(want.size(), gpu.size());
  int bad = 0;
  for (size_t i = 0; i < gpu.size(); i += 4) {
    // Swaps blue and red, so that the drawable's BGRA bytes line up with the RGBA order of the CPU
    // image.
    const uint8_t got[4] = {gpu[i + 2], gpu[i + 1], gpu[i], gpu[i + 3]};
    for (int k = 0; k < 4; k++)
      if (std::abs(int(got[k]) - int(want[i + static_cast<size_t>(k)])) > 2) {
        // The count rises for every differing channel, but just the first five are reported in
        // detail.
        if (bad++ < 5)
          ADD_FAILURE() << "pixel " << (i / 4) % static_cast<size_t>(w) << "," << (i / 4) / static_cast<size_t>(w)
                        << " channel " << k << ": GPU " << int(got[k]) << ", CPU " << int(want[i + size_t(k)]);
      }
  }
  EXPECT_EQ(bad, 0);
  // The host lets go of the surface before the layer behind it is released.
  r.h->detach();
  objc_release(layer);
}

}  // namespace
}  // namespace ruvi::ui
