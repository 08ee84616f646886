// Effects: when the effect road is taken, the layer's size, reuse and version, the
// blurred image op, rotated and nested recordings, the subtree put back exactly,
// the effect's own painting, and the identity tolerance.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/paint/effect.hpp"
#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::ui {
namespace {

using testing::paintWindow;

// Copies the ops of kind k in paint order; the nested test relies on that order when it picks the
// leaf's fill by index.
std::vector<scene::Op> fxOpsOf(const std::vector<scene::Op>& ops, scene::Kind k) {
  std::vector<scene::Op> out;
  for (const scene::Op& op : ops)
    if (op.Kind == k) out.push_back(op);
  return out;
}

// A blurred card with one filled child, both with their committed world set.
node* fxCard(paintWindow& w, float x, float y, float bw, float bh, float blur) {
  node* n = w.box(x, y, bw, bh);
  n->bg = RGB(200, 0, 0);
  n->Blur(blur);
  w.c().children(n, [&] {
    node* c = w.box(x + 1, y + 1, 2, 2);
    c->bg = RGB(0, 0, 200);
  });
  return n;
}

// Each row is painted twice: by the whole frame, then by a direct call of paintEffect whose answer
// is checked. True means nothing is left for the ordinary painting to do, even when no op was
// added, as for an empty or clipped box. In the last row the layer would be (5000 + 2 × 6) × 2 =
// 10024 pixels wide, over the limit, so the call declines and the card is filled as usual.
TEST(Effects, WhenTheEffectRoadIsTaken) {
  struct row {
    const char* name;
    float x, w, blur;
    bool effecting;
    bool answer;
    size_t images, fills;
  } rows[] = {
      {"blur 0", 10, 10, 0, false, false, 0, 2},
      {"being recorded", 10, 10, 2, true, false, 0, 2},
      {"0 × 0", 10, 0, 2, false, true, 0, 0},
      // Margin 3 × 2 = 6, plus 4: a box starting 10.5 beyond the right edge is out.
      {"outside the clip", 210.5f, 10, 2, false, true, 0, 0},
      {"just inside the margin", 209.5f, 10, 2, false, true, 1, 0},
      {"over 8192 pixels", 10, 5000, 2, false, false, 0, 2},
  };
  for (const row& r : rows) {
    paintWindow w(200, 100, 2);
    node* n = nullptr;
    bool answer = false;
    w.run(
        [&] {
          n = fxCard(w, r.x, 10, r.w, r.w == 0 ? 0 : 10, r.blur);
          // Set while building, so that the frame's own painting declines the effect as well as
          // the direct call.
          n->effecting = r.effecting;
        },
        [&] {
            // Marks where the frame's ops end: images are counted only in what the direct call
            // adds, fills over the whole list.
            const size_t before = w.ops().size();
            answer = w.e().painter.paintEffect(n);
            std::vector<scene::Op> after(w.ops().begin() + static_cast<std::ptrdiff_t>(before), w.ops().end());
            EXPECT_EQ(answer, r.answer) << r.name;
            EXPECT_EQ(fxOpsOf(after, scene::KindImage).size(), r.images) << r.name;
            // Painted the ordinary way by the whole frame: the card and its child.
            EXPECT_EQ(fxOpsOf(w.ops(), scene::KindFill).size(), r.fills) << r.name;
          });
  }
}

TEST(Effects, LayerSizeReuseAndBlurOp) {
  paintWindow w(200, 100, 2);
  std::shared_ptr<Canvas> first;
  uint64_t version = 0;
  float size = 10;
  node* n = nullptr;
  // Each frame builds the card anew, so n is assigned again while the layer carries over in the
  // element's state. The size is captured by reference, so changing it between frames resizes the
  // next card.
  const auto frame = [&](const std::function<void()>& check) {
    w.run([&] { n = fxCard(w, 20, 20, size, 10, 1); }, check);
  };
  frame([&] {
    ASSERT_TRUE(n->st->effectLayer);
    // Holding the first layer keeps it alive after it is replaced, so a new canvas cannot reuse
    // its address and pass for the old one.
    first = n->st->effectLayer;
    // Blur 1 gives a margin of 3 points: at scale 2 the layer runs from (20 - 3) × 2 = 34 to (30 +
    // 3) × 2 = 66, which is 32 pixels each way.
    EXPECT_EQ(first->Size(), (std::pair<int64_t, int64_t>{32, 32}));
    version = first->img->Version();
    const auto imgs = fxOpsOf(w.ops(), scene::KindImage);
    ASSERT_EQ(imgs.size(), 1u);
    EXPECT_EQ(imgs[0].Rect, (scene::Rect{34, 34, 32, 32}));
    EXPECT_EQ(imgs[0].Src, (scene::Rect{0, 0, 32, 32}));
    // The op's blur is in device pixels: 1 point × scale 2.
    EXPECT_EQ(imgs[0].Blur, 2);
    EXPECT_EQ(imgs[0].Image, first->img);
    EXPECT_TRUE(fxOpsOf(w.ops(), scene::KindFill).empty()) << "the card paints only into its layer";
    EXPECT_EQ(fxOpsOf(first->img->Scene->Ops, scene::KindFill).size(), 2u);
    ASSERT_EQ(w.e().scene.Canvases.size(), 1u);
  });
  frame([&] {
    EXPECT_EQ(n->st->effectLayer, first) << "the same size reuses the layer";
    // The canvas is kept but drawn again, which raises the version of its image.
    EXPECT_GT(first->img->Version(), version);
  });
  size = 12;
  frame([&] {
    EXPECT_NE(n->st->effectLayer, first);
    // The right edge moves to (32 + 3) × 2 = 70, and 70 - 34 = 36.
    EXPECT_EQ(n->st->effectLayer->Size().first, 36);
  });
}

TEST(Effects, RotatedNestedAndPutBack) {
  paintWindow w(200, 100, 1);
  node *outer = nullptr, *inner = nullptr, *leaf = nullptr;
  // Turns by 30 about (40, 40), the centre of the outer card.
  const scene::Affine rot = scene::Translation(40, 40).Mul(scene::Rotation(30)).Mul(scene::Translation(-40, -40));
  const scene::Affine leafWorld = rot.Mul(scene::Translation(3, 0));
  w.run(
      [&] {
        outer = fxCard(w, 20, 20, 40, 40, 1);
        // The live and the committed transform must agree, because the recording rewrites the live
        // one and restores it from the state's copy.
        outer->world = outer->st->world = rot;
        w.c().children(outer, [&] {
          inner = fxCard(w, 30, 30, 10, 10, 1);
          // The same world as the outer card's, so relative to it the inner card has no transform
          // at all.
          inner->world = inner->st->world = rot;
          w.c().children(inner, [&] {
            leaf = w.box(31, 31, 4, 4);
            leaf->bg = RGB(0, 200, 0);
            // A fragment of its own shows that the shift moves fragments along with the position,
            // and back.
            leaf->frags = {{31, 31, 4, 1}};
            leaf->world = leaf->st->world = leafWorld;
          });
        });
      },
      [&] {
        const auto imgs = fxOpsOf(w.ops(), scene::KindImage);
        // Just the outer card's image reaches the window; the inner one was added to the outer
        // layer.
        ASSERT_EQ(imgs.size(), 1u);
        EXPECT_EQ(imgs[0].Transform, rot) << "the image op carries the rotation";
        // The outer layer holds the inner one's blurred image, unrotated...
        const scene::Scene& sub = *outer->st->effectLayer->img->Scene;
        const auto innerImgs = fxOpsOf(sub.Ops, scene::KindImage);
        ASSERT_EQ(innerImgs.size(), 1u);
        EXPECT_FALSE(innerImgs[0].Transform.Set);
        // ...and the inner layer the leaf moved by 3 points only.
        const scene::Scene& deepest = *inner->st->effectLayer->img->Scene;
        const auto leafFill = fxOpsOf(deepest.Ops, scene::KindFill);
        // The inner card, the child fxCard gave it, and the leaf last.
        ASSERT_EQ(leafFill.size(), 3u);
        EXPECT_EQ(leafFill[2].Transform, scene::Translation(3, 0));
        const auto& canv = w.e().scene.Canvases;
        // Both canvases are listed in the window's scene, although the inner one is drawn only
        // inside the outer layer.
        ASSERT_EQ(canv.size(), 2u);
        EXPECT_EQ(canv[0], inner->st->effectLayer->img) << "the inner canvas first";
        EXPECT_EQ(canv[1], outer->st->effectLayer->img);
        // Everything as it was.
        EXPECT_EQ(outer->x, 20);
        EXPECT_EQ(inner->y, 30);
        // The outer recording shifts by -17 and the inner by -10, whole numbers at scale 1, so
        // adding them back restores the position exactly.
        EXPECT_EQ(leaf->x, 31);
        EXPECT_EQ(leaf->frags[0].X, 31);
        EXPECT_EQ(outer->world, rot);
        EXPECT_EQ(inner->world, rot);
        EXPECT_EQ(leaf->world, leafWorld);
        EXPECT_FALSE(outer->effecting || inner->effecting || leaf->effecting);
      });
}

// An effect with a fixed margin that records how it was asked to paint.
struct fxProbe : Effect {
  // The two margins differ, so a mix-up of the axes would show in the layer's size.
  Point margin{2, 5};
  int calls = 0;
  Rect box;
  std::shared_ptr<Bitmap> layer;
  Point offset;
  Point EffectMargin() override { return margin; }
  void PaintEffect(Painter&, Rect b, const std::shared_ptr<Bitmap>& img, Point off) override {
    calls++, box = b, layer = img, offset = off;
  }
};

TEST(Effects, EffectPaintsTheLayer) {
  paintWindow w(200, 100, 2);
  auto fx = std::make_shared<fxProbe>();
  node* n = nullptr;
  w.run(
      [&] {
        n = w.box(10.25f, 20, 10, 10);
        n->bg = RGB(1, 2, 3);
        n->Blur(30);  // with an effect the blur adds nothing to the margin
        n->Effect(fx);
      },
      [&] {
        ASSERT_EQ(fx->calls, 1);
        EXPECT_EQ(fx->box, (Rect{10.25f, 20, 10, 10}));
        // x0 = floor(8.25 × 2) = 16, y0 = 30; x1 = ceil(22.25 × 2) = 45, y1 = 70.
        EXPECT_EQ(fx->layer->Size(), (std::pair<int64_t, int64_t>{29, 40}));
        EXPECT_EQ(fx->layer, n->st->effectLayer->Bitmap());
        // The offset is where the box's corner falls in the layer, in device pixels: 2 × 10.25 -
        // 16 = 4.5 across and 2 × 20 - 30 = 10 down.
        EXPECT_EQ(fx->offset.X, 4.5f);
        EXPECT_EQ(fx->offset.Y, 10);
        // With an effect set, paintEffect adds no image op of its own, and the probe draws
        // nothing.
        EXPECT_TRUE(fxOpsOf(w.ops(), scene::KindImage).empty());
      });
}

TEST(Effects, NearIdentity) {
  EXPECT_TRUE(nearIdentity(scene::Translation(0.00005f, 0)));
  // The comparison is strict, so a difference equal to the tolerance already fails.
  EXPECT_FALSE(nearIdentity(scene::Translation(0.0001f, 0)));
  EXPECT_FALSE(nearIdentity(scene::Affine{})) << "the unset zero transform is not near the identity";
  scene::Affine p = scene::Translation(0, 0);
  // The other entries are those of the identity, so H alone, at twice the tolerance, decides the
  // result.
  p.Set = true, p.A = p.D = 1, p.H = 0.0002f;
  EXPECT_FALSE(nearIdentity(p));
}

}  // namespace
}  // namespace ruvi::ui
