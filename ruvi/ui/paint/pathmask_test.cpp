// The path mask step: mask geometry and coverage, cache keys, stroke outlines,
// the size limit, trim fading, gradients and the mask cache across frames.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/paint/pathmask.hpp"

namespace ruvi::ui {
namespace pathmasktest {

// A painter bound to an engine whose text system holds the masks.
struct maskPainter {
  text::testing::fakeSystem<> fs;
  testing::recordingHost h;
  std::shared_ptr<engine> e = engine::newRuntime(nullptr, &h);
  Painter& q = e->painter;
  int rasterized = 0;

  explicit maskPainter(float scale = 1) {
    e->text = &fs.sys;
    q.rt = e.get();
    q.s = &e->scene;
    q.scale = scale;
    fs.sys.BeginFrame();
  }
  // Counts the misses: wraps the callback once it is bound.
  void count() {
    auto inner = e->paths.job.rasterize;
    ASSERT_TRUE(inner);
    e->paths.job.rasterize = [this, inner] {
      rasterized++;
      return inner();
    };
  }
  const scene::Glyph& glyph() const { return e->scene.Glyphs.back(); }
  // Coverage of mask pixel (i, j) of the last glyph; 0 outside the mask.
  int at(int i, int j) const {
    const scene::Glyph& g = glyph();
    if (i < 0 || j < 0 || i >= g.UW || j >= g.VH) return 0;
    const scene::Atlas& a = fs.sys.MaskAtlas;
    return a.Pix[(std::size_t(g.V) + j) * a.W + g.U + i];
  }
  // Coverage at device pixel (x, y).
  int px(int x, int y) const { return at(x - int(glyph().X), y - int(glyph().Y)); }
  std::size_t drawn() const { return e->scene.Ops.size(); }
};

Path square(float x, float y) { return Path().MoveTo(x, y).LineTo(x + 10, y).LineTo(x + 10, y + 10).LineTo(x, y + 10).Close(); }

TEST(PathMask, FilledSquareCoversItsPixels) {
  maskPainter m;
  m.q.FillPath(square(0, 0), RGB(10, 20, 30));
  ASSERT_EQ(m.drawn(), 1u);
  const scene::Glyph& g = m.glyph();
  EXPECT_EQ(g.X, 0);
  EXPECT_EQ(g.Y, 0);
  EXPECT_EQ(g.W, 11);
  EXPECT_EQ(g.H, 11);
  for (int j = 0; j < 11; j++)
    for (int i = 0; i < 11; i++) EXPECT_EQ(m.at(i, j), i < 10 && j < 10 ? 255 : 0) << i << "," << j;
  const scene::Op& op = m.e->scene.Ops[0];
  EXPECT_EQ(op.Kind, scene::KindGlyphs);
  EXPECT_EQ(op.End - op.Start, 1);
  EXPECT_EQ(op.Paint, scene::PaintSolid);
  EXPECT_EQ(g.Color.A, 255);
}

TEST(PathMask, KeyIgnoresWholePixelMoves) {
  maskPainter m;
  m.q.FillPath(square(0.25f, 0), RGB(0, 0, 0));
  m.count();
  const scene::Glyph first = m.glyph();
  m.q.FillPath(square(100.25f, 40), RGB(200, 0, 0));  // same shape, whole pixels away, other colour
  EXPECT_EQ(m.rasterized, 0);
  EXPECT_EQ(m.glyph().U, first.U);
  EXPECT_EQ(m.glyph().X, 100);
  EXPECT_EQ(m.glyph().Y, 40);
  m.q.FillPath(square(0.5f, 0), RGB(0, 0, 0));  // a quarter pixel further: another mask
  EXPECT_EQ(m.rasterized, 1);
  EXPECT_EQ(m.e->scene.Glyphs.size(), 3u);
}

TEST(PathMask, StrokeIsACapsule) {
  maskPainter m;
  m.q.StrokePath(Path().MoveTo(10, 10).LineTo(30, 10), 4, RGB(0, 0, 0));
  const scene::Glyph& g = m.glyph();
  EXPECT_EQ(g.X, 8);
  EXPECT_EQ(g.Y, 8);
  EXPECT_EQ(g.W, 25);
  EXPECT_EQ(g.H, 5);
  uint64_t kind = 0;
  std::memcpy(&kind, m.e->paths.key.data(), 8);
  EXPECT_EQ(kind, (uint64_t{std::bit_cast<uint32_t>(2.0f)} << 8) + 2);
  EXPECT_EQ(m.px(20, 9), 255);  // the band
  EXPECT_EQ(m.px(20, 11), 255);
  EXPECT_GT(m.px(8, 9), 0);  // round caps reach 2 pixels beyond both ends
  EXPECT_GT(m.px(31, 10), 0);
  EXPECT_LT(m.px(8, 8), 128);  // but not into the corners
  EXPECT_LT(m.px(31, 11), 128);
}

TEST(PathMask, StrokeOfOnePointIsADot) {
  maskPainter m;
  m.q.StrokePath(Path().MoveTo(10, 10).LineTo(10, 10).LineTo(10, 10), 6, RGB(0, 0, 0));
  ASSERT_EQ(m.drawn(), 1u);
  double sum = 0;
  for (int j = 0; j < m.glyph().VH; j++)
    for (int i = 0; i < m.glyph().UW; i++) sum += m.at(i, j) / 255.0;
  EXPECT_NEAR(sum, M_PI * 9, 1.5);  // a disc of radius 3
  EXPECT_EQ(m.px(10, 10), 255);
  EXPECT_LT(m.px(7, 7), 16);  // round, not square
}

TEST(PathMask, TriangleStrokes) {
  // A (10.5, 10.5), V (50.5, 10.5), C (30.5, 40.5): pixel centres on the vertices.
  const auto tri = [](bool closed) {
    Path p;
    p.MoveTo(10.5f, 10.5f).LineTo(50.5f, 10.5f).LineTo(30.5f, 40.5f);
    if (closed) p.Close();
    return p;
  };
  struct {
    bool closed;
    int edgeCA;
  } cases[] = {{true, 255}, {false, 0}};
  for (const auto& c : cases) {
    maskPainter m;
    m.q.StrokePath(tri(c.closed), 6, RGB(0, 0, 0));
    EXPECT_EQ(m.px(30, 20), 0) << c.closed;            // the inside stays empty
    EXPECT_EQ(m.px(20, 25), c.edgeCA) << c.closed;     // the closing edge
    EXPECT_EQ(m.px(8, 10), 255) << c.closed;           // round cap (or join) 2 pixels before A
    EXPECT_GT(m.px(52, 9), 200) << c.closed;           // round join outside V
    EXPECT_EQ(m.px(54, 8), 0) << c.closed;             // where a mitre would reach
    EXPECT_EQ(m.px(30, 15), 0) << c.closed;            // nothing spills inside the turn
  }
}

TEST(PathMask, DrawsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    const char* name;
    Path p;
    float width;  // < 0: fill
  } cases[] = {
      {"too wide", Path().MoveTo(0, 0).LineTo(5000, 0), 2},
      {"too tall with the pad", Path().MoveTo(0, 0).LineTo(0, 4094), 4},
      {"empty", Path(), 2},
      {"nan point", Path().MoveTo(0, 0).LineTo(nan, 5).LineTo(3, 3), -1},
      {"infinite point", Path().MoveTo(0, 0).LineTo(inf, 5), 2},
      {"nan width", Path().MoveTo(0, 0).LineTo(5, 5), nan},
      {"trimmed to nothing", Path().MoveTo(0, 0).LineTo(100, 0).Trim(0.5f, 0.5f), 4},
  };
  for (auto& c : cases) {
    maskPainter m;
    if (c.width < 0) {
      m.q.FillPath(c.p, RGB(0, 0, 0));
    } else {
      m.q.StrokePath(c.p, c.width, RGB(0, 0, 0));
    }
    EXPECT_EQ(m.drawn(), 0u) << c.name;
    EXPECT_TRUE(m.e->scene.Glyphs.empty()) << c.name;
  }
}

TEST(PathMask, AlphaFromFadeAndOpacity) {
  struct {
    const char* name;
    Path p;
    float opacity;
    uint8_t alpha;
  } cases[] = {
      {"plain", Path().MoveTo(0, 0).LineTo(100, 0), 1, 255},
      {"1 of 4 pixels kept", Path().MoveTo(0, 0).LineTo(100, 0).Trim(0, 0.01f), 1, 64},
      {"half opacity", Path().MoveTo(0, 0).LineTo(100, 0), 0.5f, 128},
  };
  for (auto& c : cases) {
    maskPainter m;
    m.q.opacity = c.opacity;
    m.q.StrokePath(c.p, 4, RGB(0, 0, 0));
    ASSERT_EQ(m.drawn(), 1u) << c.name;
    EXPECT_EQ(m.glyph().Color.A, c.alpha) << c.name;
  }
}

TEST(PathMask, NonPositiveWidthFills) {
  maskPainter m;
  m.q.StrokePath(square(0, 0), 0, RGB(0, 0, 0));
  EXPECT_EQ(m.glyph().W, 11);
  EXPECT_EQ(m.at(5, 5), 255);
}

TEST(PathMask, Gradients) {
  maskPainter m(2);
  ConicGradient cg;
  cg.Stops = {{RGB(255, 0, 0), 0}, {RGB(0, 0, 255), 1}};
  m.q.FillPathConicGradient(Path().MoveTo(10, 20).LineTo(30, 20).LineTo(30, 60).Close(), cg);
  ASSERT_EQ(m.drawn(), 1u);
  const scene::Op& op = m.e->scene.Ops[0];
  EXPECT_EQ(op.Paint, scene::PaintConic);
  EXPECT_FLOAT_EQ(op.Rect.X, 20);
  EXPECT_FLOAT_EQ(op.Rect.W, 40);
  EXPECT_FLOAT_EQ(op.Gradient[0], 40);  // the middle of the path's box
  EXPECT_FLOAT_EQ(op.Gradient[1], 80);
  EXPECT_EQ(m.glyph().Color.A, 255);

  LinearGradient lg;
  lg.From = RGB(255, 0, 0), lg.To = RGB(0, 0, 255), lg.Angle = 90;
  m.q.StrokePathGradient(Path().MoveTo(0, 0).LineTo(10, 0), 2, lg);
  const scene::Op& l = m.e->scene.Ops.back();
  EXPECT_EQ(l.Paint, scene::PaintLinear);
  EXPECT_FLOAT_EQ(l.Rect.X, -2);  // grown by half the device width
  EXPECT_FLOAT_EQ(l.Rect.W, 24);
  EXPECT_FLOAT_EQ(l.Opacity, 1);
}

TEST(PathMask, SteadyShapeIsRasterizedTwice) {
  maskPainter m;
  m.q.FillPath(square(0, 0), RGB(0, 0, 0));  // binds the callback
  m.count();
  for (int frame = 1; frame <= 6; frame++) {
    m.fs.sys.EndFrame();
    m.fs.sys.BeginFrame();
    m.q.FillPath(Path().Circle(40, 40, 12), RGB(0, 0, 0));
    m.q.FillPath(Path().Circle(40, 40, 12), RGB(0, 0, 0));  // again in the same frame
  }
  EXPECT_EQ(m.rasterized, 2);
}

}  // namespace pathmasktest
}  // namespace ruvi::ui
