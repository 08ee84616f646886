#include "ruvi/internal/raster/raster.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/raster/fill.hpp"

// Counts heap allocations so a test can check that a steady frame makes none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> gAllocs{0};
void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ruvi::raster {
namespace {

using scene::Color;
using scene::Op;
using scene::Rect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Px = std::array<uint8_t, 4>;

Px At(const Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Pix.data() + y * img.Stride + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

Op Fill(Rect r, Color c) {
  Op op;
  op.Rect = r;
  op.Color = c;
  return op;
}

Op Clip(Rect r, std::array<float, 4> radii = {}, bool continuous = false) {
  Op op;
  op.Kind = scene::KindPushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Continuous = continuous;
  return op;
}

Op Pop() {
  Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

// Restores the real processor count after a test that injects one.
struct CPUCount {
  explicit CPUCount(int n) { SetCPUCount(n); }
  ~CPUCount() { SetCPUCount(0); }
};

TEST(Renderer, EmptySceneIsTheClearColourEverywhere) {
  scene::Scene s;
  s.Reset(7, 5, {255, 0, 0, 128});
  Renderer r;
  const auto damage = r.Render(s);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0], (IRect{0, 0, 7, 5}));
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 7; x++) EXPECT_EQ(At(r.Image, x, y), (Px{0, 0, 128, 128}));
  s.Reset(3, 3, {9, 9, 9, 0});
  r.Render(s);
  EXPECT_EQ(At(r.Image, 2, 2), (Px{0, 0, 0, 0}));
}

TEST(Renderer, BandPlans) {
  struct Case {
    IRect area;
    bool effect;
    int procs, members;
    int64_t bands, rows;
  };
  const Case cases[] = {
      {{0, 0, 360, 360}, false, 10, 1, 6, 64},
      {{0, 0, 2880, 1800}, false, 10, 8, 29, 64},
      {{0, 0, 4100, 65}, false, 4, 2, 2, 64},
      {{0, 0, 4100, 65}, true, 4, 2, 5, 16},
      {{0, 0, 4000, 65}, false, 4, 1, 2, 64},
      {{0, 0, 2880, 1800}, false, 1, 1, 29, 64},
      {{0, 0, 0, 0}, false, 8, 1, 0, 64},
  };
  for (const Case& c : cases) {
    const bandPlan p = planBands(c.area, c.effect, c.procs);
    EXPECT_EQ(p.members, c.members) << c.area.X1 << "x" << c.area.Y1;
    EXPECT_EQ(p.bands, c.bands) << c.area.X1 << "x" << c.area.Y1;
    EXPECT_EQ(p.rows, c.rows);
  }
  // A full 2880 × 1800 frame with 10 processors: 8 members, 29 bands, the last
  // one 8 rows high; every row is cleared, and none beyond the frame.
  CPUCount ten(10);
  scene::Scene s;
  s.Reset(2880, 1800, {255, 0, 0, 128});
  Renderer r;
  r.Render(s);
  EXPECT_EQ(r.d().last.members, 8);
  EXPECT_EQ(r.d().last.bands, 29);
  for (int64_t x = 0; x < 2880; x++) ASSERT_EQ(At(r.Image, x, 0), (Px{0, 0, 128, 128})) << x;
  for (int64_t y = 1; y < 1800; y++)
    ASSERT_EQ(std::memcmp(r.Image.Pix.data(), r.Image.Pix.data() + y * r.Image.Stride, 2880 * 4), 0) << y;
}

TEST(Team, EveryPartOnceWithoutAllocating) {
  team t;
  std::array<std::atomic<int>, 40> done{};
  std::array<std::atomic<int>, kMaxMembers> byMember{};
  t.do_ = [&](int member, int part) {
    done[static_cast<size_t>(part)].fetch_add(1);
    byMember[static_cast<size_t>(member)].fetch_add(1);
  };
  t.run(8, 40);  // hires the pool threads
  for (auto& d : done) EXPECT_EQ(d.exchange(0), 1);
  EXPECT_LE(hired(), kMaxMembers - 1);
  // Handing out shares again and again allocates nothing, however many pass
  // through the pool's queue.
  const long before = gAllocs.load();
  for (int i = 0; i < 50; i++) t.run(8, 40);
  EXPECT_EQ(gAllocs.load() - before, 0);
  for (auto& d : done) EXPECT_EQ(d.load(), 50);
  int total = 0;
  for (auto& m : byMember) total += m.load();
  EXPECT_EQ(total, 51 * 40);
  // One part, or none: the caller alone.
  for (auto& m : byMember) m.store(0);
  t.run(8, 1);
  EXPECT_EQ(byMember[0].load(), 1);
  t.run(8, 0);
  EXPECT_EQ(done[0].load(), 51);
}

TEST(Renderer, MemoryGrowsAndReleases) {
  scene::Scene s;
  s.Reset(100, 80, {0, 0, 0, 255});
  Renderer r;
  r.Render(s);
  const uint8_t* big = r.Image.Pix.data();
  s.Reset(50, 40, {0, 0, 0, 255});
  r.Render(s);
  EXPECT_EQ(r.Image.Pix.data(), big);  // a smaller frame reuses the mapping
  EXPECT_EQ(r.Image.Stride, 200);
  r.Release();
  EXPECT_TRUE(r.Image.Pix.empty());
  const auto damage = r.Render(s);
  EXPECT_EQ(damage[0], (IRect{0, 0, 50, 40}));
  EXPECT_EQ(At(r.Image, 49, 39), (Px{0, 0, 0, 255}));
  Renderer dropped;  // destroyed without Release: its destructor unmaps
  dropped.Render(s);
}

TEST(Image, RGBAAndResize) {
  Image img = NewImage(1, 1);
  img.Pix[0] = 10, img.Pix[1] = 20, img.Pix[2] = 30, img.Pix[3] = 40;
  EXPECT_EQ(img.RGBA(), (std::vector<uint8_t>{30, 20, 10, 40}));
  img.Resize(2, 2);
  EXPECT_EQ(img.Pix.size(), 16u);
  EXPECT_EQ(img.Stride, 8);
  img.Pix[0] = 10;
  img.Resize(1, 1);  // smaller: the memory and its bytes stay
  EXPECT_EQ(img.Pix[0], 10);
  img.Resize(-5, 3);
  EXPECT_TRUE(img.Pix.empty());
}

TEST(Renderer, CanvasesAreDrawnWhenStale) {
  auto canvas = scene::NewCanvas(4, 2);
  canvas->Scene->Reset(4, 2, {});
  canvas->Scene->Ops.push_back(Fill({0, 0, 4, 2}, {255, 0, 0, 255}));
  scene::Scene s;
  s.Reset(8, 8, {});
  Op show;
  show.Kind = scene::KindImage;
  show.Rect = {0, 0, 4, 2};
  show.Image = canvas;
  s.Ops.push_back(show);
  Renderer r;
  r.Render(s);
  EXPECT_EQ(canvas->PixVersion, canvas->Version());
  ASSERT_EQ(canvas->Pix.size(), 32u);
  EXPECT_EQ((Px{canvas->Pix[0], canvas->Pix[1], canvas->Pix[2], canvas->Pix[3]}), (Px{255, 0, 0, 255}));
  canvas->Scene->Ops[0].Color = {0, 0, 255, 255};
  r.Render(s);  // version unchanged: not redrawn
  EXPECT_EQ(canvas->Pix[0], 255);
  canvas->Changed();
  const uint8_t* list = canvas->Pix.data();
  r.Render(s);
  EXPECT_EQ((Px{canvas->Pix[0], canvas->Pix[1], canvas->Pix[2], canvas->Pix[3]}), (Px{0, 0, 255, 255}));
  EXPECT_EQ(canvas->Pix.data(), list);  // a list of the right length is reused
  // A list of the wrong length is replaced by one of W × H × 4 bytes.
  canvas->Pix.assign(5, 7);
  r.Render(s);
  ASSERT_EQ(canvas->Pix.size(), 32u);
  EXPECT_EQ((Px{canvas->Pix[28], canvas->Pix[29], canvas->Pix[30], canvas->Pix[31]}), (Px{0, 0, 255, 255}));
}

// Makes frame mappings fail for the life of the object.
struct RefuseMappings {
  RefuseMappings() { setMappingRefused(true); }
  ~RefuseMappings() { setMappingRefused(false); }
};

TEST(Renderer, RefusedMappingDrawsIntoHeapMemory) {
  RefuseMappings refuse;
  const auto p = allocPixels(64);
  EXPECT_FALSE(p->mapped);
  ASSERT_EQ(p->b.size(), 64u);
  EXPECT_TRUE(std::all_of(p->b.begin(), p->b.end(), [](uint8_t v) { return v == 0; }));
  scene::Scene s;
  s.Reset(30, 20, {0, 0, 255, 255});
  s.Ops.push_back(Fill({10, 5, 10, 10}, {255, 0, 0, 255}));
  Renderer r;
  ASSERT_EQ(r.Render(s).size(), 1u);
  ASSERT_EQ(r.Image.Pix.size(), 30u * 20 * 4);
  EXPECT_EQ(At(r.Image, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(At(r.Image, 12, 8), (Px{0, 0, 255, 255}));
  s.Reset(40, 30, {0, 255, 0, 255});  // growing takes new heap memory
  r.Render(s);
  EXPECT_EQ(At(r.Image, 39, 29), (Px{0, 255, 0, 255}));
  r.Release();
  EXPECT_TRUE(r.Image.Pix.empty());
  Renderer dropped;  // destroyed without Release: its destructor frees the heap memory
  dropped.Render(s);
}

TEST(Render, CaptureMatchesTheRendererAndChecksTheBuffer) {
  scene::Scene s;
  s.Reset(20, 10, {10, 20, 30, 255});
  s.Ops.push_back(Fill({2.5f, 2.5f, 10, 5}, {200, 100, 0, 200}));
  Renderer r;
  r.Render(s);
  Image cap = NewImage(20, 10);
  Render(cap, s);
  EXPECT_TRUE(std::equal(cap.Pix.begin(), cap.Pix.end(), r.Image.Pix.begin()));
  Image bad = NewImage(20, 10);
  bad.H = 11;  // Pix too short for it
  Render(bad, s);
  EXPECT_EQ(At(bad, 0, 0), (Px{0, 0, 0, 0}));
}

// A busy scene: fills with every kind of corner and paint, borders, nested clips
// and holes, big enough to be drawn by several members.
scene::Scene Busy(int64_t w, int64_t h) {
  scene::Scene s;
  s.Reset(w, h, {240, 240, 240, 255});
  for (int i = 0; i < 60; i++) {
    const float x = static_cast<float>((i * 97) % (w - 120)), y = static_cast<float>((i * 61) % (h - 90));
    Op op = Fill({x + 0.3f, y + 0.6f, 110, 80}, {static_cast<uint8_t>(i * 4), 90, 200, 220});
    op.Radii = {12, 4, 20, 0};
    op.Continuous = i % 2 == 0;
    op.Paint = static_cast<scene::Paint>(i % 8);
    op.Color2 = {20, 200, 90, 255};
    op.Gradient = {x, y, x + 110, y + 80};
    if (op.Paint == scene::PaintStripes) op.Gradient = {0.7f, 0.7f, 5, 12};
    if (op.Paint >= scene::PaintConic) op.Gradient = {x + 55, y + 40, 0.5f, 0};
    op.Stops = {0, 3};
    op.Border = {2, 3, 2, 3};
    op.BorderColor = {0, 0, 0, static_cast<uint8_t>(i % 3 ? 255 : 0)};
    op.Dashed = i % 5 == 0;
    op.BorderPaint = i % 7 == 0;
    if (i % 10 == 3) s.Ops.push_back(Clip({x, y, 90, 70}, {16, 16, 16, 16}, i % 20 == 3));
    s.Ops.push_back(op);
    if (i % 10 == 3) s.Ops.push_back(Pop());
    if (i % 13 == 0) {
      Op hole = Fill({x + 20, y + 20, 30, 25}, {});
      hole.Kind = scene::KindHole;
      hole.Radii = {8, 8, 8, 8};
      hole.Opacity = i % 2 ? 0.5f : 0;
      s.Ops.push_back(hole);
    }
  }
  s.Stops = {{{255, 0, 0, 255}, 0}, {{0, 255, 0, 128}, 0.5f}, {{0, 0, 255, 255}, 1}};
  return s;
}

TEST(Renderer, OutputDoesNotDependOnTheWorkerCount) {
  const scene::Scene s = Busy(1600, 1000);
  std::vector<uint8_t> one;
  {
    CPUCount c(1);
    Renderer r;
    r.Render(s);
    EXPECT_EQ(r.d().last.members, 1);
    one.assign(r.Image.Pix.begin(), r.Image.Pix.end());
  }
  for (int procs : {2, 3, 8}) {
    CPUCount c(procs);
    Renderer r;
    r.Render(s);
    EXPECT_EQ(r.d().last.members, procs);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), r.Image.Pix.begin())) << procs;
  }
  // Whole frames drawn again in bands allocate nothing once the lists have grown. Which
  // bands a worker takes depends on scheduling, so a worker may first meet a larger band
  // some frames later: frames must settle into a run that allocates nothing.
  CPUCount c(8);
  Renderer r;
  r.Render(s);
  int quiet = 0;
  for (int i = 0; i < 50 && quiet < 3; i++) {
    const long before = gAllocs.load();
    r.Invalidate();
    r.Render(s);
    quiet = gAllocs.load() == before ? quiet + 1 : 0;
  }
  EXPECT_EQ(quiet, 3) << "frames keep allocating";
  EXPECT_TRUE(std::equal(one.begin(), one.end(), r.Image.Pix.begin()));
  // Two renderers drawing at once share the pool and still agree.
  Renderer a, b;
  std::thread other([&] { b.Render(s); });
  a.Render(s);
  other.join();
  EXPECT_TRUE(std::equal(one.begin(), one.end(), a.Image.Pix.begin()));
  EXPECT_TRUE(std::equal(one.begin(), one.end(), b.Image.Pix.begin()));
}

TEST(Renderer, SteadyFrameAllocatesNothing) {
  scene::Scene s = Busy(400, 300);
  CPUCount c(1);
  Renderer r;
  // The damage tracker's two bounds lists take turns: both have their memory
  // after two frames.
  r.Render(s);
  r.Render(s);
  long before = gAllocs.load();
  r.Render(s);
  EXPECT_EQ(gAllocs.load() - before, 0);
  // Nor do frames that redraw a small change.
  scene::Op& op = s.Ops[s.Ops.size() / 2];
  op.Color.G ^= 0x55;
  const auto damage = r.Render(s);
  ASSERT_EQ(damage.size(), 1u);
  ASSERT_NE(damage[0], (IRect{0, 0, 400, 300}));
  before = gAllocs.load();
  for (int i = 0; i < 2; i++) {
    op.Color.G ^= 0x55;
    EXPECT_EQ(r.Render(s).size(), 1u);
  }
  EXPECT_EQ(gAllocs.load() - before, 0);
}

TEST(Dispatch, OperationBounds) {
  scene::Scene s;
  s.Reset(40, 40, {});
  Op shadow;
  shadow.Kind = scene::KindShadow;
  shadow.Rect = {10, 10, 20, 20};
  shadow.Blur = 4;
  s.Ops.push_back(shadow);
  s.Ops.push_back(Pop());  // without a push
  s.Ops.push_back(Clip({5, 5, 10, 10}));
  s.Ops.push_back(Fill({0, 0, 40, 40}, {}));
  s.Ops.push_back(Pop());
  Op glyphs;
  glyphs.Kind = scene::KindGlyphs;
  glyphs.Start = 0;
  glyphs.End = 2;
  s.Ops.push_back(glyphs);
  glyphs.End = 3;  // past the glyph list
  s.Ops.push_back(glyphs);
  Op fx;
  fx.Kind = scene::KindEffect;
  fx.Start = 4;  // no such use
  fx.Rect = {0, 0, 5, 5};
  s.Ops.push_back(fx);
  Op odd = Fill({0, 0, 5, 5}, {});
  odd.Kind = static_cast<scene::Kind>(9);
  s.Ops.push_back(odd);
  s.Ops.push_back(Fill({kNaN, 0, 5, 5}, {}));
  s.Glyphs.resize(2);
  s.Glyphs[0] = {.X = 1, .Y = 2, .W = 3, .H = 4};
  s.Glyphs[1] = {.X = 20, .Y = 20, .W = 2, .H = 2};
  s.Glyphs[1].Transform = scene::Translation(5, 0);
  Renderer r;
  std::vector<IRect> b;
  r.opBounds(s, b);
  ASSERT_EQ(b.size(), s.Ops.size());
  EXPECT_EQ(b[0], (IRect{2, 2, 38, 38}));
  EXPECT_TRUE(b[1].Empty());
  EXPECT_EQ(b[2], (IRect{4, 4, 16, 16}));
  EXPECT_EQ(b[3], (IRect{4, 4, 16, 16}));  // never beyond the clip's outset
  EXPECT_TRUE(b[4].Empty());
  EXPECT_EQ(b[5], (IRect{0, 1, 28, 23}));
  for (size_t i = 6; i < b.size(); i++) EXPECT_TRUE(b[i].Empty()) << i;
}

// A worker that has drawn a scene of clips keeps its stack for inspection.
struct ClipWorker {
  Image img = NewImage(40, 20);
  scene::Scene s;
  renderer w;
  std::vector<IRect> bounds;

  void run() {
    s.Width = 40, s.Height = 20;
    Renderer r;
    r.opBounds(s, bounds);
    w.render(&img, &s, {0, 0, 40, 20}, 0, static_cast<int64_t>(s.Ops.size()), bounds, nullptr, nullptr);
  }
};

TEST(Dispatch, ClipCoverageAndSolidSpans) {
  ClipWorker none;
  none.run();
  EXPECT_EQ(none.w.clipCoverage(3, 3), 1);
  EXPECT_EQ(none.w.clipSolid(3), std::make_pair(int64_t{0}, int64_t{40}));
  ClipWorker strip;
  strip.s.Ops.push_back(Clip({10.25f, 0, 0.5f, 10}));
  strip.run();
  EXPECT_FLOAT_EQ(strip.w.clipCoverage(10, 2), 0.75f);  // nearest-edge rule
  ClipWorker cont;
  cont.s.Ops.push_back(Clip({0, 0, 30, 20}, {3, 3, 3, 3}, true));
  cont.run();
  const auto first = cont.w.clipSolid(0);
  EXPECT_EQ(cont.w.clipSolid(0), first);  // from the row cache
  EXPECT_GT(first.first, 0);
  EXPECT_EQ(cont.w.clipSolid(10), std::make_pair(int64_t{0}, int64_t{30}));
  ClipWorker turned;
  Op t = Clip({0, 0, 30, 20});
  t.Transform = scene::Rotation(10);
  turned.s.Ops.push_back(t);
  turned.run();
  const auto [lo, hi] = turned.w.clipSolid(5);
  EXPECT_LE(hi, lo);
}

TEST(Dispatch, NonInvertibleClipHidesUntilPopped) {
  scene::Scene s;
  s.Reset(10, 10, {});
  Op c = Clip({0, 0, 10, 10});
  c.Transform = scene::Scaling(0, 0);
  s.Ops.push_back(c);
  s.Ops.push_back(Fill({0, 0, 10, 10}, {255, 255, 255, 255}));
  s.Ops.push_back(Pop());
  s.Ops.push_back(Fill({0, 0, 5, 5}, {0, 0, 255, 255}));
  Renderer r;
  r.Render(s);
  EXPECT_EQ(At(r.Image, 8, 8), (Px{0, 0, 0, 0}));
  EXPECT_EQ(At(r.Image, 1, 1), (Px{255, 0, 0, 255}));
}

TEST(Fill, PlainFillsAndOpacity) {
  scene::Scene s;
  s.Reset(10, 4, {});
  s.Ops.push_back(Fill({1, 0, 3, 4}, {10, 20, 30, 255}));  // opacity 0 reads as 1
  Op half = Fill({5, 0, 2, 4}, {255, 255, 255, 255});
  half.Opacity = 0.5f;
  s.Ops.push_back(half);
  s.Ops.push_back(Fill({8, 0, 0, 4}, {255, 255, 255, 255}));  // zero width
  Renderer r;
  r.Render(s);
  for (int x = 1; x < 4; x++) EXPECT_EQ(At(r.Image, x, 2), (Px{30, 20, 10, 255}));
  EXPECT_EQ(At(r.Image, 0, 2), (Px{0, 0, 0, 0}));
  EXPECT_EQ(At(r.Image, 5, 1), (Px{128, 128, 128, 128}));
  EXPECT_EQ(At(r.Image, 8, 1), (Px{0, 0, 0, 0}));
}

// Shapes thinner than a pixel: where both edges cross one pixel, its coverage is
// the area of the shape's box inside it, for fills, holes and rounded clips alike.
TEST(Coverage, ThinShapesCoverTheirArea) {
  enum Use { kFill, kHole, kClip };
  struct Case {
    const char* name;
    Use use;
    Rect r;
    float radius;
    bool continuous;
    int want;  // alpha of pixel (30, 1), within 4
  };
  const Case cases[] = {
      {"pill 0.5 high", kFill, {0, 1.25f, 60, 0.5f}, 0.25f, false, 128},
      {"continuous pill 0.5 high", kFill, {0, 1.25f, 60, 0.5f}, 0.25f, true, 128},
      {"pill 0.25 high across a row", kFill, {0, 1.5f, 60, 0.25f}, 0.125f, false, 64},
      {"pill 1 high", kFill, {0, 1, 60, 1}, 0.5f, false, 255},
      {"pill 1 high, half a row down", kFill, {0, 1.5f, 60, 1}, 0.5f, false, 128},
      {"hole 0.5 high", kHole, {0, 1.25f, 60, 0.5f}, 0.25f, false, 128},
      {"rounded clip 0.5 high", kClip, {0, 1.25f, 60, 0.5f}, 0.25f, false, 128},
  };
  for (const Case& c : cases) {
    scene::Scene s;
    const bool hole = c.use == kHole;
    s.Reset(64, 4, hole ? Color{0, 0, 0, 255} : Color{});
    Op shape = Fill(c.r, {0, 0, 0, 255});
    shape.Radii = {c.radius, c.radius, c.radius, c.radius};
    shape.Continuous = c.continuous;
    if (c.use == kClip) {
      shape.Kind = scene::KindPushClip;
      s.Ops.push_back(shape);
      s.Ops.push_back(Fill({0, 0, 64, 4}, {0, 0, 0, 255}));
      s.Ops.push_back(Pop());
    } else {
      if (hole) shape.Kind = scene::KindHole;
      s.Ops.push_back(shape);
    }
    Renderer r;
    r.Render(s);
    const int alpha = At(r.Image, 30, 1)[3];
    EXPECT_NEAR(hole ? 255 - alpha : alpha, c.want, 4) << c.name;
  }
}

TEST(Fill, Borders) {
  scene::Scene s;
  s.Reset(20, 20, {0, 255, 0, 255});
  Op op = Fill({2, 2, 16, 16}, {0, 0, 0, 0});  // transparent inside
  op.Border = {2, 0, 2, 0};
  op.BorderColor = {255, 0, 0, 255};
  s.Ops.push_back(op);
  Renderer r;
  r.Render(s);
  EXPECT_EQ(At(r.Image, 10, 2), (Px{0, 0, 255, 255}));   // top band
  EXPECT_EQ(At(r.Image, 10, 17), (Px{0, 0, 255, 255}));  // bottom band
  EXPECT_EQ(At(r.Image, 2, 10), (Px{0, 255, 0, 255}));   // no left side
  EXPECT_EQ(At(r.Image, 10, 10), (Px{0, 255, 0, 255}));  // inside untouched
  // A border colour without alpha draws no border at all.
  s.Ops[0].BorderColor.A = 0;
  s.Ops[0].Color = {0, 0, 255, 255};
  r.Render(s);
  EXPECT_EQ(At(r.Image, 10, 2), (Px{255, 0, 0, 255}));
  // Borders wider than half the box: all border over the fill.
  s.Ops[0].BorderColor = {255, 0, 0, 255};
  s.Ops[0].Border = {9, 9, 9, 9};
  r.Render(s);
  EXPECT_EQ(At(r.Image, 10, 10), (Px{0, 0, 255, 255}));
}

// With an opacity the border is composed over the fill first and the opacity
// applied once: an opaque border hides the fill, as on the GPU.
TEST(Fill, OpacityAppliesOnceToBorderOverFill) {
  scene::Scene s;
  s.Reset(20, 20, {255, 255, 255, 255});
  Op op = Fill({2.5f, 2, 15, 16}, {255, 0, 0, 255});
  op.Border = {2, 2, 2, 2};
  op.BorderColor = {0, 0, 255, 255};
  op.Opacity = 0.5f;
  s.Ops.push_back(op);
  Renderer r;
  r.Render(s);
  EXPECT_EQ(At(r.Image, 3, 10), (Px{255, 128, 128, 255}));  // all border: half blue over white
  // Half covered: the border's half over the fill's half, then the opacity.
  EXPECT_EQ(At(r.Image, 2, 10), (Px{223, 159, 191, 255}));
  EXPECT_EQ(At(r.Image, 10, 10), (Px{127, 127, 255, 255}));  // inside: the fill at half (span rounding)
}

TEST(Fill, Dashes) {
  const Rect r{0, 0, 60, 20};
  const std::array<float, 4> w{2, 2, 2, 2};
  // Six dashes and five gaps of 60/11 along the top side, the first at the left.
  int dashes = 0;
  bool in = false;
  for (float x = 2.25f; x < 57.75f; x += 0.05f) {
    const bool on = dash(r, x, 1, w) > 0.5f;
    if (on && !in) dashes++;
    in = on;
  }
  EXPECT_EQ(dashes, 6);
  EXPECT_EQ(dash(r, 2.7f, 1, w), 1);
  EXPECT_EQ(dash(r, 60.0f / 11 * 1.5f, 1, w), 0);
  // A side shorter than six widths is one dash end to end.
  const Rect small{0, 0, 10, 10};
  for (float y = 0.5f; y < 10; y += 1) EXPECT_EQ(dash(small, 0.5f, y, {0, 0, 0, 2}), 1);
  // Equal distance in widths from the top and the left: the top side (s = x).
  EXPECT_EQ(dash({0, 0, 60, 60}, 1, 1, w), dash({0, 0, 60, 60}, 1, 1, {2, 0, 0, 0}));
  // Zero-width sides and NaN never reach an integer.
  EXPECT_FALSE(std::isnan(dash(r, kNaN, 1, w)));
  EXPECT_GE(dash(r, 3, 1, {0, 0, 0, 0}), 0);
}

TEST(Fill, BorderPaint) {
  scene::Op op = Fill({0, 0, 10, 10}, {0, 0, 255, 255});
  op.Paint = scene::PaintLinear;
  op.Color2 = {255, 255, 255, 255};
  op.Gradient = {0, 0, 10, 0};
  op.BorderPaint = true;
  op.BorderColor = {255, 0, 0, 255};
  const auto [fill, border] = borderPainter(op, {}, 1);
  const RGBA c = borderAt(border, op.BorderColor, premul(op.BorderColor, 1), 10, 0);
  EXPECT_EQ(c, (RGBA{1, 0, 0, 1}));  // white end tinted red
  EXPECT_EQ(borderAt(std::nullopt, op.BorderColor, {0.5f, 0, 0, 0.5f}, 3, 3), (RGBA{0.5f, 0, 0, 0.5f}));
  EXPECT_TRUE(fill.solid());
}

TEST(Fill, Holes) {
  scene::Scene s;
  s.Reset(10, 4, {255, 255, 255, 255});
  Op hole = Fill({1, 0, 3, 4}, {});
  hole.Kind = scene::KindHole;
  s.Ops.push_back(hole);
  hole.Rect = {5, 0, 2, 4};
  hole.Opacity = 0.5f;
  s.Ops.push_back(hole);
  hole.Rect = {8.5f, 0, 1, 4};  // half of pixels 8 and 9
  hole.Opacity = 0;
  s.Ops.push_back(hole);
  Renderer r;
  r.Render(s);
  EXPECT_EQ(At(r.Image, 2, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(At(r.Image, 6, 1), (Px{128, 128, 128, 128}));
  EXPECT_EQ(At(r.Image, 8, 1), (Px{128, 128, 128, 128}));
  EXPECT_EQ(At(r.Image, 0, 1), (Px{255, 255, 255, 255}));
}

TEST(Robustness, HostileScenesDrawWithoutHarm) {
  scene::Scene s;
  s.Reset(64, 48, {1, 2, 3, 255});
  const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0};
  for (float v : bad) {
    for (int p = 0; p < 8; p++) {
      Op op = Fill({v, 3, 40, 30}, {200, 0, 0, 255});
      op.Paint = static_cast<scene::Paint>(p);
      op.Gradient = {v, 0, 0, v};  // includes a stripes period of 0
      op.Stops = {0, 0};           // a stop paint without stops
      op.Radii = {v, 5, v, 5};
      op.Border = {v, 2, 1, v};
      op.BorderColor = {0, 0, 0, 255};
      op.Dashed = true;
      s.Ops.push_back(op);
      op.Rect = {2, 2, v, v};
      op.Continuous = true;
      s.Ops.push_back(op);
    }
    s.Ops.push_back(Clip({v, v, 30, 30}, {v, 1, 1, 1}, true));
    s.Ops.push_back(Fill({-1e9f, -1e9f, 2e9f, 2e9f}, {0, 255, 0, 128}));  // gigantic
    Op hole = Fill({10, 10, v, 5}, {});
    hole.Kind = scene::KindHole;
    s.Ops.push_back(hole);
    s.Ops.push_back(Pop());
    s.Ops.push_back(Pop());
  }
  Op odd;
  odd.Kind = static_cast<scene::Kind>(200);
  s.Ops.push_back(odd);
  Op fx;
  fx.Kind = scene::KindEffect;
  fx.Start = -3;
  s.Ops.push_back(fx);
  Op glyphs;
  glyphs.Kind = scene::KindGlyphs;
  glyphs.Start = 5;
  glyphs.End = 2;
  s.Ops.push_back(glyphs);
  Renderer r;
  r.Render(s);
  s.Width = -5;
  r.Render(s);
  EXPECT_EQ(r.Image.W, 0);
  EXPECT_TRUE(r.Image.Pix.empty());
  // A frame of 4 TiB cannot be mapped: nothing is drawn, and the next frame of a
  // sane size draws again.
  s.Width = s.Height = int64_t{1} << 20;
  r.Render(s);
  EXPECT_EQ(r.Image.W, 0);
  EXPECT_TRUE(r.Image.Pix.empty());
  s.Width = 64;
  s.Height = 48;
  r.Render(s);
  EXPECT_EQ(r.Image.W, 64);
  EXPECT_EQ(r.Image.Pix.size(), 64u * 48 * 4);
}

TEST(Robustness, FarImageSourcesAndHugeShadows) {
  // Each of these once pushed an integer bound saturated at the 64-bit limit one
  // step further.
  auto img = scene::NewImageRGBA(4, 4);
  auto image = [&](Rect src) {
    Op op;
    op.Kind = scene::KindImage;
    op.Image = img;
    op.Rect = {2, 2, 20, 20};
    op.Src = src;
    return op;
  };
  auto shadow = [](Rect r, float blur, bool inset) {
    Op op;
    op.Kind = scene::KindShadow;
    op.Rect = r;
    op.Blur = blur;
    op.Inset = inset;
    op.Color = {0, 0, 0, 200};
    return op;
  };
  const Op ops[] = {
      image({-1e30f, 0, 1, 4}),
      image({0, -1e30f, 4, 1}),
      image({1e30f, 1e30f, 4, 4}),
      image({0, 0, 1e30f, 1e30f}),
      shadow({4, 4, 1e20f, 8}, 3, false),
      shadow({4, 4, 1e20f, 8}, 3, true),
      shadow({-1e20f, 4, 1e20f, 8}, 3, false),
      shadow({4, 4, 8, 8}, 1e20f, false),
      shadow({4, 4, 8, 8}, 1e20f, true),
  };
  for (const Op& op : ops) {
    scene::Scene s;
    s.Reset(32, 24, {1, 2, 3, 255});
    s.Ops.push_back(op);
    Renderer r;
    r.Render(s);
    EXPECT_EQ(r.Image.W, 32);
  }
}

}  // namespace
}  // namespace ruvi::raster
