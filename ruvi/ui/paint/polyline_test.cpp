// Polylines: what draws nothing, runs split at non-finite points, capsule ops on
// a GPU-presented window and the mask way elsewhere; point rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/paint/pathmask.hpp"

namespace ruvi::ui {
namespace polylinetest {

// These tests draw polylines through a window's painter and read back the ops and glyphs left in
// its scene. The host's two flags steer the route: capsule fills when gpu is set and slow is not,
// a mask glyph otherwise. StrokePolyline asks the host on each call, so a test sets the flags
// before it draws. No frame is run, so ops pile up in the scene, and a fresh window per case keeps
// the counts separate.
struct presentingHost : testing::recordingHost, presentationHost {
  bool gpu = true, slow = false;
  bool onGPU() override { return gpu; }
  bool degraded() override { return slow; }
};

// Member order matters: e is built with the address of h, and q refers to the painter inside e.
// Destruction runs the other way, so the window's own hold on the engine goes before the host and
// the text system.
struct lineWindow {
  text::testing::fakeSystem<> fs;
  presentingHost h;
  std::shared_ptr<engine> e = engine::newRuntime(nullptr, &h);
  Painter& q = e->painter;

  lineWindow() {
    e->text = &fs.sys;
    // StrokePolyline returns at once without rt, so without this line DrawsNothing would pass for
    // the wrong reason.
    q.rt = e.get();
    q.s = &e->scene;
    fs.sys.BeginFrame();
  }
  const std::vector<scene::Op>& ops() const { return e->scene.Ops; }
};

const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

TEST(Polyline, DrawsNothing) {
  const std::vector<Point> line{{0, 0}, {10, 0}};
  struct {
    const char* name;
    std::vector<Point> pts;
    float width;
    uint8_t alpha;
  } cases[] = {
      {"width 0", line, 0, 255},
      {"negative width", line, -2, 255},
      {"infinite width", line, inf, 255},
      {"nan width", line, nan, 255},
      {"transparent", line, 2, 0},
      {"single point", {{5, 5}}, 2, 255},
      {"isolated points", {{1, 1}, {nan, 0}, {2, 2}, {inf, 3}, {3, 3}}, 2, 255},
      {"empty", {}, 2, 255},
  };
  // Both routes are tried because each must cope with zero runs. The isolated points get past the
  // width and alpha checks, then are dropped one by one as runs of a single point.
  for (bool gpu : {false, true}) {
    for (auto& c : cases) {
      lineWindow w;
      w.h.gpu = gpu;
      w.q.StrokePolyline(c.pts, c.width, RGBA(0, 0, 0, c.alpha));
      EXPECT_TRUE(w.ops().empty()) << c.name << " gpu " << gpu;
    }
  }
}

TEST(Polyline, NonFinitePointSplits) {
  const std::vector<Point> pts{{0, 0}, {10, 0}, {nan, 5}, {20, 0}, {30, 0}};
  lineWindow w;
  w.h.gpu = false;
  w.q.StrokePolyline(pts, 2, RGB(0, 0, 0));
  const flatPath& f = w.e->paths.flat;
  ASSERT_EQ(f.polys(), 2u);
  EXPECT_EQ(std::vector<Point>(f.poly(0).begin(), f.poly(0).end()), (std::vector<Point>{{0, 0}, {10, 0}}));
  EXPECT_EQ(std::vector<Point>(f.poly(1).begin(), f.poly(1).end()), (std::vector<Point>{{20, 0}, {30, 0}}));
  // Both pieces go into one mask, so the split shows in the runs and pixels, not in the op count.
  ASSERT_EQ(w.ops().size(), 1u);
  EXPECT_EQ(w.ops()[0].Kind, scene::KindGlyphs);
  // The mask is empty at x = 15: no segment joins the pieces.
  const scene::Glyph& g = w.e->scene.Glyphs.back();
  const scene::Atlas& a = w.fs.sys.MaskAtlas;
  // Maps a device pixel to its atlas byte: the offset from the glyph's corner (X, Y) is added to
  // its atlas corner (U, V), with W bytes to a row.
  const auto at = [&](int x, int y) { return a.Pix[(std::size_t(g.V) + y - int(g.Y)) * a.W + g.U + x - int(g.X)]; };
  EXPECT_EQ(at(15, 0), 0);
  // Width 2 around y = 0 covers rows -1 and 0 completely, so pixels well inside a segment read
  // full coverage.
  EXPECT_EQ(at(5, 0), 255);
  EXPECT_EQ(at(25, -1), 255);

  lineWindow gw;  // the same on the GPU: one capsule per segment
  gw.q.StrokePolyline(pts, 2, RGB(0, 0, 0));
  ASSERT_EQ(gw.ops().size(), 2u);
  EXPECT_FLOAT_EQ(gw.ops()[0].Transform.X, 0);
  EXPECT_FLOAT_EQ(gw.ops()[1].Transform.X, 20);
}

TEST(Polyline, CapsuleOpsOnTheGPU) {
  lineWindow w;
  // The first segment is 3 across and 4 down, so its length is 5: the capsule is 5 + 2 wide, and
  // the cosine and sine are 3/5 and 4/5.
  w.q.StrokePolyline(std::vector<Point>{{10, 10}, {13, 14}, {13, 14}}, 2, RGB(1, 2, 3));
  ASSERT_EQ(w.ops().size(), 2u);
  const scene::Op& op = w.ops()[0];
  EXPECT_EQ(op.Kind, scene::KindFill);
  EXPECT_EQ(op.Rect, (scene::Rect{-1, -1, 7, 2}));
  EXPECT_EQ(op.Radii, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_EQ(op.Color, (scene::Color{1, 2, 3, 255}));
  EXPECT_FLOAT_EQ(op.Opacity, 1);
  ASSERT_TRUE(op.Transform.Set);
  EXPECT_FLOAT_EQ(op.Transform.A, 0.6f);
  EXPECT_FLOAT_EQ(op.Transform.B, 0.8f);
  EXPECT_FLOAT_EQ(op.Transform.C, -0.8f);
  EXPECT_FLOAT_EQ(op.Transform.D, 0.6f);
  EXPECT_FLOAT_EQ(op.Transform.X, 10);
  EXPECT_FLOAT_EQ(op.Transform.Y, 10);
  const scene::Op& dot = w.ops()[1];  // the repeated point
  // Length 0 gives no direction to divide by, so the painter keeps the axes unrotated and only
  // moves a 2 × 2 dot to the point.
  EXPECT_EQ(dot.Rect, (scene::Rect{-1, -1, 2, 2}));
  EXPECT_FLOAT_EQ(dot.Transform.A, 1);
  EXPECT_FLOAT_EQ(dot.Transform.X, 13);
  EXPECT_FLOAT_EQ(dot.Transform.Y, 14);
  EXPECT_TRUE(w.e->scene.Glyphs.empty());

  lineWindow o;  // from the origin along +x: no transform at all
  o.q.StrokePolyline(std::vector<Point>{{0, 0}, {5, 0}}, 2, RGB(1, 2, 3));
  EXPECT_FALSE(o.ops()[0].Transform.Set);
}

// Each case breaks just one condition of the capsule route. With alpha 254 or half opacity,
// overlapping capsules would show darker joints.
TEST(Polyline, MaskWayOtherwise) {
  struct {
    const char* name;
    bool gpu, slow;
    uint8_t alpha;
    float opacity;
  } cases[] = {
      {"alpha 254", true, false, 254, 1},
      {"half opacity", true, false, 255, 0.5f},
      {"CPU renderer", false, false, 255, 1},
      {"degraded", true, true, 255, 1},
  };
  for (auto& c : cases) {
    lineWindow w;
    w.h.gpu = c.gpu, w.h.slow = c.slow;
    w.q.opacity = c.opacity;
    w.q.StrokePolyline(std::vector<Point>{{10, 10}, {13, 14}}, 2, RGBA(0, 0, 0, c.alpha));
    ASSERT_EQ(w.ops().size(), 1u) << c.name;
    EXPECT_EQ(w.ops()[0].Kind, scene::KindGlyphs) << c.name;
    EXPECT_EQ(w.e->scene.Glyphs.size(), 1u) << c.name;
  }
}

TEST(Polyline, Rotate) {
  // The arguments are an offset from the centre, not a position: (1, 0) turned by 90 degrees gives
  // (0, 1). The tolerance is there because the float cosine of 90 degrees is not exactly 0.
  const Point a = rotate(0, 0, 90)(1, 0);
  EXPECT_NEAR(a.X, 0, 1e-6);
  EXPECT_NEAR(a.Y, 1, 1e-6);
  EXPECT_EQ(rotate(5, 5, 0)(1, 0), (Point{6, 5}));
}

}  // namespace polylinetest
}  // namespace ruvi::ui
