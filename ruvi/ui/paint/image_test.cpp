// Images in elements: fit geometry, the level chosen by density, pixelated
// sampling, empty content boxes, ImageRegion, canvases, natural sizes, and the GPU
// renderer factory without a layer.
#include <gtest/gtest.h>

#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/ui/paint/imagetest_test.hpp"
#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::ui {
namespace {

using testing::paintWindow;
using testing::solidBitmap;

// The 100 × 50 rows show the crop and the letterbox, the 10 × 10 rows show which fits enlarge.
// Fits 4 and 9 expect the same result because unknown values keep the natural size. The negative
// box must come out with zero size and zero source fractions.
TEST(ImageFit, Table) {
  struct {
    const char* name;
    Rect box;
    float iw, ih;
    Fit fit;
    fitted want;
  } cases[] = {
      {"contain", {0, 0, 50, 50}, 100, 50, 0, {0, 12.5f, 50, 25, 0, 0, 1, 1}},
      {"cover", {0, 0, 50, 50}, 100, 50, 1, {0, 0, 50, 50, 0.25f, 0, 0.5f, 1}},
      {"fill", {3, 4, 50, 50}, 100, 50, 2, {3, 4, 50, 50, 0, 0, 1, 1}},
      {"scale down", {0, 0, 100, 100}, 10, 10, 3, {45, 45, 10, 10, 0, 0, 1, 1}},
      {"natural", {0, 0, 100, 100}, 10, 10, 4, {45, 45, 10, 10, 0, 0, 1, 1}},
      {"natural 9", {0, 0, 100, 100}, 10, 10, 9, {45, 45, 10, 10, 0, 0, 1, 1}},
      {"contain small", {0, 0, 100, 100}, 10, 10, 0, {0, 0, 100, 100, 0, 0, 1, 1}},
      {"negative box", {10, 10, -4, -4}, 10, 10, 0, {10, 10, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const fitted f = fitIn(c.box, c.iw, c.ih, c.fit);
    // Compared exactly, which works because the expected values are all representable as floats.
    EXPECT_EQ((std::array{f.x, f.y, f.w, f.h, f.u, f.v, f.uw, f.vh}),
              (std::array{c.want.x, c.want.y, c.want.w, c.want.h, c.want.u, c.want.v, c.want.uw, c.want.vh}))
        << c.name;
  }
}

// An image element as the Image builder makes it, placed at (x, y, w, h).
node* imageElement(paintWindow& w, std::shared_ptr<Bitmap> b, std::shared_ptr<SVG> s, Rect box) {
  node* n = w.box(box.X, box.Y, box.W, box.H);
  n->kind = kindImage;
  // The bitmap gives the aspect when both are set, although painting prefers the picture.
  const auto [iw, ih] = b ? b->imageSize() : s ? s->imageSize() : std::pair<float, float>{0, 0};
  // Without a height there is no ratio, and the aspect keeps its default.
  if (ih > 0) n->aspect = iw / ih;
  n->image = std::move(b);
  n->svg = std::move(s);
  return n;
}

// The image ops of one frame painting build's elements at scale.
std::vector<scene::Op> imageOps(float scale, const std::function<void(paintWindow&)>& build) {
  paintWindow w(300, 300, scale);
  std::vector<scene::Op> out;
  // The second callback reads the ops once the frame has been painted from what the first one
  // built.
  w.run([&] { build(w); }, [&] {
    for (const auto& op : w.ops())
      if (op.Kind == scene::KindImage) out.push_back(op);
  });
  return out;
}

// The ratios of bitmap to device pixels are 4, 2, about 1.99 and 1. A halved level is taken only
// when it still has a pixel for each device pixel, so 201 units already need the full 400.
TEST(ImageElement, LevelByDensity) {
  auto big = solidBitmap(400, 400);
  struct {
    float scale, size;
    int64_t levelW;
  } cases[] = {{1, 100, 100}, {2, 100, 200}, {1, 201, 400}, {1, 400, 400}};
  for (const auto& c : cases) {
    const auto ops = imageOps(c.scale, [&](paintWindow& w) { imageElement(w, big, nullptr, {0, 0, c.size, c.size}); });
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Image->W, c.levelW) << c.scale << " " << c.size;
    // The source covers the whole level, in the level's own pixels rather than those of the 400
    // pixel original.
    EXPECT_EQ(ops[0].Src, (scene::Rect{0, 0, static_cast<float>(c.levelW), static_cast<float>(c.levelW)}));
    EXPECT_TRUE(ops[0].Continuous);
  }
}

// A 20 pixel bitmap at sizes 80, 20 and 10 gives ratios 0.25, 1 and 2. The flag survives up to and
// including 1.
TEST(ImageElement, Pixelated) {
  auto b = solidBitmap(20, 20)->Pixelated();
  struct {
    float size;
    bool pixelated;
  } cases[] = {{80, true}, {20, true}, {10, false}};
  for (const auto& c : cases) {
    const auto ops = imageOps(1, [&](paintWindow& w) { imageElement(w, b, nullptr, {0, 0, c.size, c.size}); });
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].Pixelated, c.pixelated) << c.size;
  }
}

TEST(ImageElement, ContentBoxAndChoice) {
  auto b = solidBitmap(100, 50);
  // Padding and borders beyond the size: a negative content box draws nothing.
  auto none = imageOps(1, [&](paintWindow& w) { imageElement(w, b, nullptr, {0, 0, 10, 10})->Padding(8); });
  EXPECT_TRUE(none.empty());
  // Contain in a 50 × 50 content box inside padding and a border.
  auto contain = imageOps(1, [&](paintWindow& w) {
    // Padding 4 and border 1 inset the box by 5 on each side, leaving 50 × 50 at (15, 15). Contain
    // halves the bitmap to 50 × 25 and centres it 12.5 lower, at 27.5.
    node* n = imageElement(w, b, nullptr, {10, 10, 60, 60});
    n->Padding(4);
    n->Border(1, RGB(0, 0, 0));
    n->Radius(6);
    n->Grayscale();
  });
  ASSERT_EQ(contain.size(), 1u);
  EXPECT_EQ(contain[0].Rect, (scene::Rect{15, 28, 50, 25}));  // 27.5 .. 52.5 snapped
  EXPECT_EQ(contain[0].Radii[0], 6);
  EXPECT_TRUE(contain[0].Grayscale);
  // A picture wins over a bitmap.
  auto both = imageOps(1, [&](paintWindow& w) {
    imageElement(w, b, testing::twoRects(30, 30, false), {0, 0, 30, 30});
  });
  ASSERT_EQ(both.size(), 1u);
  // The op holds the picture rasterised at its 30 pixel size, so its image cannot be the bitmap's
  // own.
  EXPECT_EQ(both[0].Image->W, 30);
  EXPECT_NE(both[0].Image, b->img);
}

// Four calls give two ops, as the null source and the bitmap of width zero are dropped. The first
// covers 50 × 50 with 100 × 50 at natural scale, which cuts 25 pixels from each side.
TEST(ImageElement, PublicImage) {
  auto b = solidBitmap(100, 50);
  const auto ops = imageOps(1, [&](paintWindow& w) {
    // The images reach beyond the 10 × 10 box and are still expected, since Draw is used here
    // without a clip.
    w.box(0, 0, 10, 10)->Draw([&](Painter& p, Rect) {
      p.Image(b, {0, 0, 50, 50}, 1);
      p.Image(testing::twoRects(10, 10, true), {0, 60, 20, 20}, 0);
      p.Image(nullptr, {0, 0, 50, 50}, 0);
      p.Image(solidBitmap(0, 5), {0, 0, 50, 50}, 0);
    });
  });
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].Src, (scene::Rect{25, 0, 50, 50}));
  EXPECT_EQ(ops[1].Rect, (scene::Rect{0, 60, 20, 20}));
}

// Six calls give four ops: the one outside the window and the one with zero width add nothing, so
// the indices below skip them.
TEST(ImageElement, Region) {
  auto b = solidBitmap(40, 20);
  const Color tint = RGBA(10, 20, 30, 40);
  const auto ops = imageOps(1, [&](paintWindow& w) {
    w.box(0, 0, 10, 10)->Draw([&](Painter& p, Rect) {
      // The zero width makes the whole source rectangle count as empty, so the offset of 5 and the
      // height of 10 are dropped too.
      p.ImageRegion(b, {5, 5, 0, 10}, {0, 0, 40, 20}, {});                       // whole bitmap
      p.ImageRegion(b, {4, 2, 10, 6}, {0, 0, 20, 12}, {true, true, tint});        // flipped, tinted
      p.ImageRegion(b, {0, 0, 40, 20}, {0, 0, 10, 5}, {});                        // reduced: a level
      p.ImageRegion(b, {0, 0, 40, 20}, {500, 500, 10, 5}, {});                    // culled
      p.ImageRegion(b, {0, 0, 40, 20}, {0, 0, 0, 5}, {});                         // empty
      // The source is empty again, and the quarter unit in the target shows whether snapping took
      // place.
      p.Transform(Translation(0.5f, 0), 0, 0, [&] { p.ImageRegion(b, {}, {0.25f, 0, 10, 5}, {}); });
    });
  });
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].Src, (scene::Rect{0, 0, 40, 20}));
  EXPECT_EQ(ops[0].Color, scene::Color{});
  EXPECT_FALSE(ops[0].Continuous);
  // Both axes start at their far edge: 4 + 10 = 14 and 2 + 6 = 8, with negative extents.
  EXPECT_EQ(ops[1].Src, (scene::Rect{14, 8, -10, -6}));
  EXPECT_EQ(ops[1].Color, (scene::Color{10, 20, 30, 40}));
  EXPECT_EQ(ops[2].Image->W, 10);  // two halvings at density 4
  EXPECT_EQ(ops[2].Src, (scene::Rect{0, 0, 10, 5}));
  EXPECT_EQ(ops[3].Rect, (scene::Rect{0.25f, 0, 10, 5}));  // unsnapped under a transform
}

// Records into the same canvas twice, first at scale 2 and then at the default scale. The second
// recording replaces the first one's ops, while the version and the frame's canvas list count
// both.
TEST(Canvas, Recording) {
  paintWindow w(100, 100, 2);
  auto cv = NewCanvas(200, 100);
  Rect clip;
  float scale = 0;
  w.run([] {}, [&] {
    const uint64_t v = cv->img->Version();
    Painter& p = w.e().painter;
    cv->draw(p, 2, [&](Painter& q) {
      // Captured to check after the frame: 200 × 100 canvas pixels at scale 2 are 100 × 50 units.
      clip = q.clip;
      scale = q.scale;
      q.Fill({0, 0, 10, 10}, RGB(255, 0, 0), 0);
    });
    cv->Draw(p, [&](Painter& q) { q.Fill({0, 0, 10, 10}, RGB(0, 255, 0), 0); });
    // The version grows by one with each recording, so the two together add 2.
    EXPECT_EQ(cv->img->Version(), v + 2);
    ASSERT_EQ(w.e().scene.Canvases.size(), 2u);
    EXPECT_EQ(w.e().scene.Canvases[0], cv->img);
    const scene::Scene& sub = *cv->img->Scene;
    EXPECT_EQ(sub.Scale, 1);  // the last recording
    ASSERT_EQ(sub.Ops.size(), 1u);
    // Only the green fill of the second recording is left.
    EXPECT_EQ(sub.Ops[0].Color.G, 255);
    // The recording shares the frame's mask atlas instead of having its own.
    EXPECT_EQ(sub.MaskAtlas, w.e().scene.MaskAtlas);
    // Drawn like a bitmap, without levels.
    p.Image(cv->Bitmap(), {0, 0, 10, 10}, 2);
    EXPECT_EQ(w.ops().back().Image, cv->img);
  });
  EXPECT_EQ(clip.W, 100);
  EXPECT_EQ(clip.H, 50);
  EXPECT_EQ(scale, 2);
}

TEST(ImageElement, NaturalSize) {
  paintWindow w(300, 300, 1);
  w.run(
      [&] {
        node* col = w.c().newElement(kindBox);
        // Keeps the icon at its natural width instead of stretching it to the column.
        col->AlignItems(AlignStart);
        col->Children([&] {
          node* img = w.c().newElement(kindImage);
          img->image = solidBitmap(200, 100);
          // With width 50 and aspect 2 the layout gives height 25.
          img->aspect = 2;
          img->Width(50);
          node* icon = coreIcon(w.c(), testing::twoRects(24, 12, false));
          icon->FontSize(13);
          // Has the same bitmap but no aspect, so its height has to come from the natural size: 50
          // * 100 / 200 = 25.
          node* bare = w.c().newElement(kindImage);
          bare->image = solidBitmap(200, 100);
          bare->Width(50);
        });
      },
      [&] {
        const node* col = w.c().root->first;
        const node* img = col->first;
        const node* icon = img->next;
        EXPECT_EQ(img->h, 25);
        EXPECT_EQ(icon->w, 26);
        EXPECT_EQ(icon->h, 13);
        EXPECT_EQ(icon->next->h, 25);  // without an aspect, from the natural size
        EXPECT_EQ(intrinsicSize(icon), std::make_pair(26.0f, 13.0f));
        // A plain box has no natural size and reports zero.
        EXPECT_EQ(intrinsicSize(col), std::make_pair(0.0f, 0.0f));
      },
      true);
}

// A surface that has a view but no layer set must give an error value and no renderer.
TEST(GPUFactory, NoLayer) {
  platform::SurfaceNative n;
  n.View = 7;
  auto r = newGPURenderer(n);
  // Fatal, because error() may be read only when there is no value.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "the surface has no layer");
}

}  // namespace
}  // namespace ruvi::ui
