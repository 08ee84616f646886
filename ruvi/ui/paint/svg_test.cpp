// SVG icons and pictures: rotation steps and canvas sizes, where the mask is drawn,
// which draws share a mask, the picture cache's keys, recycling and eviction, and
// parsing failures.
#include <gtest/gtest.h>

#include "ruvi/ui/paint/imagetest_test.hpp"
#include "ruvi/ui/testing/painttest.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui {
namespace {

using testing::lucide;
using testing::paintWindow;

// Angles snap to steps of 0.0625 degrees within one turn. 0.03 lies below half a step (0.03125)
// and falls to 0, while 0.04 lies above it and rises to 0.0625. 359.99 rounds up to 360, which
// wraps to 0, and -90, 270 and 630 meet at 270. NaN counts as no rotation.
TEST(Icons, Rotation) {
  struct {
    float deg, q;
  } cases[] = {{0.03f, 0},     {0.04f, 0.0625f}, {-90, 270},     {270, 270}, {630, 270},
               {359.99f, 0},  {360, 0},         {-0.01f, 0},    {45, 45},   {std::nanf(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(quantiseRotation(c.deg), c.q) << c.deg;

  // An unrotated icon keeps its own size. A rotated one gets a canvas that holds the turned box
  // with room to spare: a 20 square at 45 degrees spans about 28.3 and gets 32, and 16x24 at 90
  // swaps to 24x16 plus 2 each way. Each canvas differs from the turned or unturned box by an even
  // amount, so it can be centred on whole pixels.
  struct {
    int64_t w, h;
    float q;
    int64_t cw, ch;
  } canvases[] = {{20, 20, 0, 20, 20}, {20, 20, 45, 32, 32}, {20, 20, 0.0625f, 24, 24}, {16, 24, 90, 26, 18}};
  for (const auto& c : canvases)
    EXPECT_EQ(iconCanvas(c.w, c.h, c.q), std::make_pair(c.cw, c.ch)) << c.w << "x" << c.h << " at " << c.q;
}

// The one glyph each icon draw appended, in order.
std::vector<scene::Glyph> iconGlyphs(paintWindow& w, const std::function<void(Painter&)>& draw) {
  std::vector<scene::Glyph> out;
  w.run([] {}, [&] {
    // Only glyphs added after this point are returned, so whatever the scene already held does not
    // shift the indices the tests use.
    const size_t from = w.e().scene.Glyphs.size();
    draw(w.e().painter);
    out.assign(w.e().scene.Glyphs.begin() + static_cast<std::ptrdiff_t>(from), w.e().scene.Glyphs.end());
  });
  return out;
}

TEST(Icons, Placement) {
  paintWindow w(200, 100, 1);
  auto s = lucide("settings");
  const auto g = iconGlyphs(w, [&](Painter& p) {
    p.drawIcon(s, {10, 10, 20, 20}, RGB(0, 0, 0), 45);
    p.drawIcon(s, {50, 10, 16, 24}, RGB(0, 0, 0), 90);
    p.drawIcon(s, {80, 10, 20, 20}, RGB(0, 0, 0), 0.0625f);
    p.drawIcon(s, {110, 10, 20, 20}, RGB(0, 0, 0), 0.03f);
  });
  // A fatal check, because the loop below indexes g up to 3.
  ASSERT_EQ(g.size(), 4u);
  // The canvas is centred on the icon's box. The first box has its centre at (20, 20), and half of
  // 32 is 16, which gives (4, 4). The second has its centre at (58, 22), less 13 and 9, which
  // gives (45, 13). The last angle snaps to 0, so that box is used unchanged.
  struct {
    float x, y, w, h;
  } want[] = {{4, 4, 32, 32}, {45, 13, 26, 18}, {78, 8, 24, 24}, {110, 10, 20, 20}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(g[i].X, want[i].x) << i;
    EXPECT_EQ(g[i].Y, want[i].y) << i;
    EXPECT_EQ(g[i].W, want[i].w) << i;
    EXPECT_EQ(g[i].H, want[i].h) << i;
  }
  // One glyph-run op per icon.
  size_t runs = 0;
  // The comparison adds 1 for an op that spans exactly one glyph and 0 otherwise, so icons merged
  // into one run would lower the count.
  for (const auto& op : w.ops()) runs += op.Kind == scene::KindGlyphs && op.End == op.Start + 1;
  EXPECT_EQ(runs, 4u);
}

TEST(Icons, SharedMasks) {
  paintWindow w(200, 100, 1);
  auto s = lucide("clock");
  const auto g = iconGlyphs(w, [&](Painter& p) {
    p.drawIcon(s, {0, 0, 16, 16}, RGB(200, 0, 0), 0);     // 0
    p.drawIcon(s, {20, 0, 16, 16}, RGB(0, 0, 200), 0);    // 1: another colour, same mask
    p.drawIcon(s, {40, 0, 32, 32}, RGB(200, 0, 0), 0);    // 2: another size
    p.drawIcon(s, {80, 0, 16, 16}, RGB(0, 0, 0), -90);    // 3
    p.drawIcon(s, {100, 0, 16, 16}, RGB(0, 0, 0), 270);   // 4
    p.drawIcon(s, {120, 0, 16, 16}, RGB(0, 0, 0), 630);   // 5
    p.drawIcon(s, {140, 0, 16, 16}, RGB(0, 0, 0), 10);    // 6: another rotation
    // From here on no call may add a glyph, so the count below stays at the seven numbered draws.
    p.drawIcon(s, {160, 0, 16, 16}, RGBA(0, 0, 0, 0), 0);  // transparent: nothing
    p.drawIcon(nullptr, {160, 0, 16, 16}, RGB(0, 0, 0), 0);
    p.drawIcon(s, {160, 0, 5000, 16}, RGB(0, 0, 0), 0);   // too wide: nothing
    p.drawIcon(s, {160, 0, std::nanf(""), 16}, RGB(0, 0, 0), 0);
    p.drawIcon(s, {400, 0, 16, 16}, RGB(0, 0, 0), 0);     // out of the clip
  });
  ASSERT_EQ(g.size(), 7u);
  // Draws are compared by their U and V together: equal pairs mean that the mask was shared,
  // different pairs that a separate one was made.
  auto at = [&](size_t i) { return std::make_pair(g[i].U, g[i].V); };
  EXPECT_EQ(at(0), at(1));
  EXPECT_NE(at(0), at(2));
  // -90, 270 and 630 snap to the same step and so need one mask between them.
  EXPECT_EQ(at(3), at(4));
  EXPECT_EQ(at(3), at(5));
  EXPECT_NE(at(3), at(0));
  EXPECT_NE(at(6), at(0));
  EXPECT_NE(at(6), at(3));
  // The colour travels with the glyph and not with the mask, so the second draw keeps its blue
  // although it shares the first one's mask.
  EXPECT_EQ(g[1].Color.B, 200);
}

TEST(Icons, OpacityAndTransform) {
  paintWindow w(100, 100, 2);
  auto s = lucide("x");
  const auto g = iconGlyphs(w, [&](Painter& p) {
    p.opacity = 0.5f;
    p.Icon(s, {5, 5, 10, 10}, RGBA(10, 20, 30, 200));
    // p is the window's own painter, so the opacity would otherwise stay at one half for later
    // drawing.
    p.opacity = 1;
  });
  ASSERT_EQ(g.size(), 1u);
  // Alpha 200 at half opacity gives 100. At scale 2 the position 5 becomes 10 and the width 10
  // becomes 20.
  EXPECT_EQ(g[0].Color.A, 100);
  EXPECT_EQ(g[0].X, 10);
  EXPECT_EQ(g[0].W, 20);
}

TEST(Pictures, CacheKeys) {
  paintWindow w(200, 100, 1);
  auto plain = testing::twoRects(40, 20, false);
  auto tinted = testing::twoRects(40, 20, true);
  w.run([] {}, [&] {
    Painter& p = w.e().painter;
    // The tint is no part of the key for a picture that doesn't use it, so red and green share one
    // entry here. The tinted picture needs one entry per colour, which takes the count from 1 to
    // 3.
    p.drawSVG(plain, {0, 0, 40, 20}, 0, false, {}, RGB(255, 0, 0));
    p.drawSVG(plain, {0, 30, 40, 20}, 0, false, {}, RGB(0, 255, 0));
    EXPECT_EQ(w.e().svgs.pictures.size(), 1u);
    p.drawSVG(tinted, {50, 0, 40, 20}, 0, false, {}, RGB(255, 0, 0));
    p.drawSVG(tinted, {50, 30, 40, 20}, 0, false, {}, RGB(0, 255, 0));
    EXPECT_EQ(w.e().svgs.pictures.size(), 3u);
    p.drawSVG(plain, {100, 0, 80, 40}, 0, false, {}, {});  // another size
    // The size equals that of the first draw, yet the other fit value still makes a new entry.
    p.drawSVG(plain, {100, 0, 40, 20}, 2, false, {}, {});  // stretched
    EXPECT_EQ(w.e().svgs.pictures.size(), 5u);
    // The tinted picture's right half takes the tint.
    const auto& ops = w.ops();
    // Six draws gave one op each, so the fourth from the end is the third draw, the red one. The
    // pixel read is x 30, y 5 of an image 40 wide with 4 bytes per pixel; x 30 lies in the right
    // half.
    const scene::Image& red = *ops[ops.size() - 4].Image;
    EXPECT_EQ(red.Pix[(5 * 40 + 30) * 4 + 0], 255);
    EXPECT_EQ(red.Pix[(5 * 40 + 30) * 4 + 1], 0);
  });
}

TEST(Pictures, RecycleAndEvict) {
  paintWindow w(100, 100, 1);
  auto s = testing::twoRects(40, 20, true);
  std::shared_ptr<scene::Image> first;
  uint64_t version = 0;
  w.run([] {}, [&] {
    w.e().painter.drawSVG(s, {0, 0, 40, 20}, 0, false, {}, RGB(255, 0, 0));
    // Holding the image keeps it alive, so the comparison in the next frame can't be fooled by a
    // new image at a reused address.
    first = w.ops().back().Image;
    version = first->Version();
  });
  // A new tint in a later frame takes the old entry's image.
  w.run([] {}, [&] {
    w.e().painter.drawSVG(s, {0, 0, 40, 20}, 0, false, {}, RGB(0, 0, 255));
    EXPECT_EQ(w.ops().back().Image, first);
    // The image object stays the same while its pixels change, so the version is what tells the
    // two contents apart.
    EXPECT_GT(first->Version(), version);
    EXPECT_EQ(first->Pix[(5 * 40 + 30) * 4 + 2], 255);
  });
  // The recycled entry moved to the new key instead of standing beside the old one.
  EXPECT_EQ(w.e().svgs.pictures.size(), 1u);

  svgs& sc = w.e().svgs;
  const pictureKey k = sc.pictures.begin()->first;
  const uint64_t used = sc.pictures.begin()->second.used;
  sc.evict(used + 30);
  EXPECT_EQ(sc.pictures.size(), 1u);  // drawn every 30 frames: stays
  // Looking the picture up marks it as used in that frame, so the count of idle frames starts
  // again: used + 60 is 30 frames later and keeps it, used + 61 is one too many.
  sc.picture(k, used + 30);
  sc.evict(used + 60);
  EXPECT_EQ(sc.pictures.size(), 1u);
  sc.evict(used + 61);  // unused for 31 frames
  EXPECT_TRUE(sc.pictures.empty());
}

TEST(Pictures, Fits) {
  paintWindow w(200, 200, 1);
  auto s = testing::twoRects(100, 50, false);
  w.run([] {}, [&] {
    Painter& p = w.e().painter;
    // The picture is 100x50 and the box 50x50. Contain halves it to 50x25 and centres it: (50 -
    // 25) / 2 is 12.5, which lands on 13.
    p.drawSVG(s, {0, 0, 50, 50}, 0, true, {4, 4, 4, 4}, {});  // contain
    // Cover needs the larger of the scales 0.5 and 1, so the image stays 100 wide and 25 is cut
    // off on each side. Natural size gives the same crop here because its scale is 1 as well.
    p.drawSVG(s, {0, 0, 50, 50}, 1, false, {}, {});           // cover: cropped
    p.drawSVG(s, {0, 0, 50, 50}, 4, false, {}, {});           // natural size: cropped
    p.drawSVG(s, {0, 0, 50, 50}, 2, false, {}, {});           // fill
    const auto& ops = w.ops();
    ASSERT_GE(ops.size(), 4u);
    const auto& contain = ops[ops.size() - 4];
    EXPECT_EQ(contain.Rect, (scene::Rect{0, 13, 50, 25}));
    EXPECT_EQ(contain.Src, (scene::Rect{0, 0, 50, 25}));
    EXPECT_TRUE(contain.Grayscale);
    EXPECT_TRUE(contain.Continuous);
    EXPECT_EQ(contain.Radii[0], 4);
    const auto& cover = ops[ops.size() - 3];
    EXPECT_EQ(cover.Rect, (scene::Rect{0, 0, 50, 50}));
    EXPECT_EQ(cover.Src, (scene::Rect{25, 0, 50, 50}));
    EXPECT_EQ(cover.Image->W, 100);
    const auto& natural = ops[ops.size() - 2];
    EXPECT_EQ(natural.Rect, (scene::Rect{0, 0, 50, 50}));
    EXPECT_EQ(natural.Src, (scene::Rect{25, 0, 50, 50}));
    const auto& fill = ops[ops.size() - 1];
    EXPECT_EQ(fill.Rect, (scene::Rect{0, 0, 50, 50}));
    // Fill squeezes the picture to the box, so the image itself is 50 wide and nothing is cropped.
    EXPECT_EQ(fill.Image->W, 50);
  });
}

TEST(SVGParse, IdsSizesAndFailures) {
  auto a = testing::twoRects(24, 12, false);
  auto b = testing::twoRects(24, 12, false);
  // Ids are handed out in sequence, one per parse, even when the content is identical.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->Size(), std::make_pair(24.0f, 12.0f));
  EXPECT_EQ(a->imageSize(), std::make_pair(24.0f, 12.0f));
  auto bad = ParseSVG("<html/>");
  // Fatal, so that error() is not read from a result that holds a value.
  ASSERT_FALSE(bad.has_value());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(bad.error().Message().rfind("svg: ", 0), 0u) << bad.error().Message();
  // The statement runs in a child process, so stopping the program there does not end the test
  // run.
  EXPECT_DEATH(MustParseSVG("<html/>"), "ui: svg: ");
}

}  // namespace
}  // namespace ruvi::ui
