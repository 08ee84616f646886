// What paint code sees of the window's presentation, with scripted GPU renderers:
// extended colours in the scene turn the wide surface on, the acceleration query
// before the first present, and polylines drawn as capsules on a hardware renderer.
#include <gtest/gtest.h>

#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/hosttest_test.hpp"

namespace ruvi::ui {
namespace presentpainttest {

using namespace std::chrono_literals;

TEST(PresentPaint, WideColourFollowsExtendedScenes) {
  for (bool gamut : {true, false}) {
    testing::scriptedFactory f;
    bool extended = false;
    auto s = testing::gpuSurface();
    s->wideGamut = gamut;
    testing::hostRig r(s, true, [&](Context& ctx) {
      ctx.build()->root->Draw([&](Painter& p, Rect) {
        if (extended) p.s->Wide.push_back({});
      });
    });
    r.frame();
    extended = true;
    r.t += 16ms;
    r.frame();
    EXPECT_EQ(r.h->wide, gamut);
    extended = false;
    r.t += 2s - 1ns;
    r.frame();
    EXPECT_EQ(r.h->wide, gamut);
    r.t += 1ns;
    r.frame();
    EXPECT_FALSE(r.h->wide);
    EXPECT_EQ(f.all[0]->wideCalls, gamut ? std::vector<bool>({true, false}) : std::vector<bool>{});
  }
}


TEST(PresentPaint, AcceleratedBeforeTheFirstPresent) {
  testing::scriptedFactory f;
  testing::logCapture log;
  bool answer = false;
  testing::hostRig r(testing::gpuSurface(), true, [&](Context& ctx) {
    ctx.build()->root->Draw([&](Painter& p, Rect) { answer = p.Accelerated(); });
  });
  f.setUp = [](testing::scriptedGPU& g) { g.onRender = [] { return testing::failure("device lost"); }; };
  r.frame();
  EXPECT_TRUE(answer);
  EXPECT_EQ(f.made, 2);  // for the query, then the immediate re-creation
  EXPECT_EQ(r.invalidates, 1);
  EXPECT_EQ(r.h->framePath(), "drawn in memory");
}

// The polyline painter draws capsules straight to a window presented by a hardware
// GPU renderer, and masks elsewhere.
TEST(PresentPaint, PolylinesFollowThePresentation) {
  struct {
    const char* name;
    bool handles, software;
    bool capsules;
  } cases[] = {{"hardware", true, false, true}, {"software", true, true, false}, {"memory", false, false, false}};
  for (auto c : cases) {
    testing::scriptedFactory f;
    f.setUp = [&](testing::scriptedGPU& g) { g.software = c.software; };
    auto s = testing::gpuSurface();
    if (!c.handles) s->native = {};
    testing::hostRig r(s, true, [](Context& ctx) {
      ctx.build()->root->Draw([](Painter& p, Rect) {
        const Point pts[] = {{10, 10}, {13, 14}, {20, 14}};
        p.StrokePolyline(pts, 2, RGB(0, 0, 0));
      });
    });
    r.frame();  // the first frame makes the renderer
    r.frame();
    int fills = 0, glyphs = 0;
    for (const auto& op : r.h->rt->scene.Ops) {
      fills += op.Kind == scene::KindFill;
      glyphs += op.Kind == scene::KindGlyphs;
    }
    EXPECT_EQ(fills, c.capsules ? 3 : 1) << c.name;  // the window's background and a capsule per segment
    EXPECT_EQ(glyphs, c.capsules ? 0 : 1) << c.name;
  }
}

}  // namespace presentpainttest
}  // namespace ruvi::ui
