// Element transforms, the painter's op emission, coordinate conversion and the hit
// test through clipping ancestors.
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/paint/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

using testing::testWindow;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Maps a point through the reduced plane form, the same reduction that transformAt uses.
Point map(const Transform& t, float x, float y) {
  const auto [mx, my] = t.flat().Point(x, y);
  return {mx, my};
}

TEST(TransformTest, IdentitiesAndExactRotations) {
  // Whole turns and neutral values must give the unset transform, so an element with them counts
  // as not transformed.
  for (const Transform& t : {Translation(0, 0), Scaling(1, 1), Rotation(360), Rotation(-720), Skewing(0, 0)})
    EXPECT_FALSE(t.set());
  const scene::Affine quarter = Rotation(90).m;
  // Compared exactly: a sine and cosine computed in floating point would leave a tiny remainder
  // where the zeros stand.
  EXPECT_EQ(quarter, (scene::Affine{0, 1, -1, 0, 0, 0, 0, 0, true}));  // [0 −1; 1 0]
  EXPECT_EQ(Rotation(-180).m, (scene::Affine{-1, 0, 0, -1, 0, 0, 0, 0, true}));
  // The tangent of 90 degrees in floating point is huge but finite, so this angle is accepted
  // instead of stopping the program.
  EXPECT_TRUE(std::isfinite(Skewing(90, 0).m.C));

  const Transform flatY = RotationY(0);
  // A matrix counts as set even when it does nothing, because only its reduction shows that it is
  // the identity.
  EXPECT_TRUE(flatY.set());
  EXPECT_NE(flatY.d3, nullptr);
  EXPECT_FALSE(flatY.flat().Set);  // reduces to the unset identity
  // One matrix in a composition is enough to keep the result a matrix, whichever side it stands
  // on.
  EXPECT_NE(Translation(3, 0).Then(flatY).d3, nullptr);
  EXPECT_NE(flatY.Then(Translation(3, 0)).d3, nullptr);
  // Values share their matrix; plane transforms hold none.
  Transform copy = flatY;
  EXPECT_EQ(copy.d3, flatY.d3);
  EXPECT_EQ(Translation(1, 2).Then(Scaling(2, 2)).d3, nullptr);
}

// Past 90 degrees the back shows: the cosine of 120 is -0.5, that of 60 is 0.5. The mirrored plane
// holds no matrix and so never faces away. In the last row, RotationY(0) only serves to bring the
// zero scale into matrix form, where the determinant is 0.
TEST(TransformTest, BackFaces) {
  struct row {
    std::string name;
    Transform t;
    bool away;
  } rows[] = {
      {"RotationY 180", RotationY(180), true},
      {"RotationX 120", RotationX(120), true},
      {"RotationY 60", RotationY(60), false},
      {"mirrored plane", Scaling(-1, 1), false},
      {"singular block", RotationY(0).Then(Scaling(0, 1)), false},
  };
  for (const row& r : rows) EXPECT_EQ(r.t.facesAway(), r.away) << r.name;
}

TEST(TransformTest, CompositionOrder) {
  // Doubling first gives 1 * 2 + 10 = 12, moving first gives (1 + 10) * 2 = 22.
  EXPECT_EQ(map(Scaling(2, 2).Then(Translation(10, 0)), 1, 0), (Point{12, 0}));
  EXPECT_EQ(map(Translation(10, 0).Then(Scaling(2, 2)), 1, 0), (Point{22, 0}));

  const float a = 40, d = 500;
  const double r = a * std::acos(-1.0) / 180;
  // Rotation first gives the plane depth for the perspective to act on, so G becomes sin 40° /
  // 500, about 0.0013. In the other order the perspective meets a flat plane at z = 0 and changes
  // nothing; only the narrowing by cos 40° remains.
  const scene::Affine tilted = RotationY(a).Then(Perspective(d)).flat();
  EXPECT_NEAR(tilted.G, std::sin(r) / d, 1e-7);
  EXPECT_NEAR(tilted.A, std::cos(r), 1e-6);
  const scene::Affine flat = Perspective(d).Then(RotationY(a)).flat();
  EXPECT_EQ(flat.G, 0);
  EXPECT_NEAR(flat.A, std::cos(r), 1e-6);
  EXPECT_EQ(flat.D, 1);

  // A 4 × 4 matrix whose last entry is 0 collapses everything.
  Transform degenerate{{}, std::make_shared<const mat4>(mat4{})};
  // The result must be set: an unset one would draw the element unchanged instead of not at all.
  EXPECT_EQ(degenerate.flat(), (scene::Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));
}

TEST(TransformTest, AboutTheLaidOutBox) {
  testWindow w;
  w.frame([&](Context&) {
    node* n = w.c().newElement(kindBox);
    n->w = 100, n->h = 50;
    EXPECT_FALSE(n->transformAt(10, 20).Set);
    n->Scale(2, 2);
    auto [x, y] = n->transformAt(10, 20).Point(10, 20);
    // The corner lies (-50, -25) from the centre. Doubled, that is (-100, -50), which added to
    // (60, 45) gives (-40, -5).
    EXPECT_EQ((Point{x, y}), (Point{-40, -5}));  // about the centre (60, 45)
    n->TransformOrigin(0, 0);
    // With the pivot on the box's top-left corner, scaling leaves that corner where it is.
    std::tie(x, y) = n->transformAt(10, 20).Point(10, 20);
    EXPECT_EQ((Point{x, y}), (Point{10, 20}));
    // The pose applies after the own transform.
    n->poseM = scene::Translation(5, 0);
    std::tie(x, y) = n->transformAt(10, 20).Point(10, 20);
    // The pose's 5 is added unscaled. Applied before the scaling it would be doubled, and x would
    // be 20.
    EXPECT_EQ((Point{x, y}), (Point{15, 20}));

    node* icon = w.c().newElement(kindIcon);
    icon->Rotate(90);
    // An icon keeps its angle as a number apart from its transform, while any other element turns
    // through the transform.
    EXPECT_EQ(icon->rotate, 90);
    EXPECT_FALSE(icon->transform.set());
    node* b = w.c().newElement(kindBox);
    b->Rotate(90);
    EXPECT_EQ(b->rotate, 0);
    EXPECT_EQ(b->transform.m, Rotation(90).m);
    // Transform replaces the rotation set before; RotateY then adds to the new value and turns it
    // into a matrix.
    b->Transform(Translation(1, 0))->RotateY(10);
    EXPECT_NE(b->transform.d3, nullptr);
  });
}

TEST(TransformDeathTest, ProgrammingErrors) {
  const char* finite = "ui: transform values must be finite";
  const char* positive = "ui: Perspective's distance must be positive";
  EXPECT_DEATH(Perspective(0), positive);
  EXPECT_DEATH(Perspective(-5), positive);
  // NaN is not <= 0, so the finite check has to come before the one for a positive distance.
  EXPECT_DEATH(Perspective(nan), finite);
  EXPECT_DEATH(Translation(nan, 0), finite);
  EXPECT_DEATH(Rotation(std::numeric_limits<float>::infinity()), finite);
  EXPECT_DEATH(RotationX(nan), finite);
  // Both arguments are finite, but 3e38 times 10 exceeds the largest float, so it is the
  // composition that stops. The next case takes the same product through the matrix path.
  EXPECT_DEATH(Scaling(3e38f, 1).Then(Scaling(10, 1)), finite);
  EXPECT_DEATH(RotationY(0).Then(Scaling(3e38f, 1)).Then(Scaling(10, 1)), finite);
  // The window is made inside the statement, so it lives and dies in the child process.
  EXPECT_DEATH(
      {
        testWindow w;
        w.frame([&](Context&) { w.c().newElement(kindBox)->TransformOrigin(nan, 0); });
      },
      finite);
  EXPECT_DEATH(
      {
        testWindow w;
        w.frame([&](Context&) { w.c().newElement(kindIcon)->Rotate(nan); });
      },
      finite);
}

// With 2 device pixels per unit, a painter's move doubles, its scale stays the same and its
// perspective terms halve, since a pixel is half a unit. In the last row the op doubles first and
// then moves by 1 unit, which is 2 pixels.
TEST(PainterTest, OpsTakeThePaintersTransformInDevicePixels) {
  scene::Scene s;
  struct row {
    std::string name;
    scene::Affine painter, own, want;
  } rows[] = {
      {"translation", scene::Translation(10, 5), {}, scene::Translation(20, 10)},
      {"scaling", scene::Scaling(1.5f, 1.5f), {}, scene::Scaling(1.5f, 1.5f)},
      {"perspective", scene::Projective(1, 0, 0, 1, 0, 0, 0.5f, 0.25f), {},
       scene::Projective(1, 0, 0, 1, 0, 0, 0.25f, 0.125f)},
      {"own transform kept", {}, {1.1f, 0.3f, -0.7f, 0.9f, 3.3f, 1e-3f, 0, 0, true},
       {1.1f, 0.3f, -0.7f, 0.9f, 3.3f, 1e-3f, 0, 0, true}},
      {"unset stays unset", {}, {}, {}},
      {"own first, then the painter's", scene::Translation(1, 0), scene::Scaling(2, 2),
       scene::Translation(2, 0).Mul(scene::Scaling(2, 2))},
  };
  for (const row& r : rows) {
    Painter p;
    p.s = &s;
    p.scale = 2;
    p.transform = r.painter;
    scene::Op op;
    op.Transform = r.own;
    p.add(op);
    EXPECT_EQ(s.Ops.back().Transform, r.want) << r.name;
    // add works out the product for the op and must leave the painter's transform as it was for
    // the next one.
    EXPECT_EQ(p.transform, r.painter) << r.name;
  }
  // The scene is shared by all rows, so the count shows that each add appended exactly one op.
  EXPECT_EQ(s.Ops.size(), std::size(rows));
}

// States placed as commit would place them, for the hit test.
struct placed {
  testWindow w;
  // Parent 0 marks a root, and the default world is unset, which means the identity.
  state* put(uint64_t id, uint64_t parent, Rect box, scene::Affine world = {}) {
    state* s = w.e->lookState(id).first;
    s->parent = parent;
    s->x = box.X, s->y = box.Y, s->w = box.W, s->h = box.H;
    s->world = world;
    return s;
  }
  // Tests the point against the state's whole layout box.
  bool hits(const state* s, Point p) { return w.e->contains(s, Rect{s->x, s->y, s->w, s->h}, p); }
};

TEST(HitTest, BoxesClipsAndTheWindow) {
  placed t;
  // The window is 200 by 100, so the wide box reaches past its right edge and shows the window
  // limit at work apart from the box limit.
  t.w.h.sizeValue = {200, 100, 2};
  state* plain = t.put(10, 0, {0, 0, 100, 50});
  state* wide = t.put(11, 0, {0, 0, 300, 50});
  state* clipper = t.put(12, 0, {0, 0, 100, 50});
  clipper->clips = true;
  clipper->clipRect = {0, 0, 100, 50};
  clipper->clipRadii = {20, 20, 20, 20};
  // The clipper is the grandparent of the tested child, so the walk has to go on past a parent
  // that does not clip.
  t.put(13, 12, {0, 0, 100, 50});  // between the clipper and the child, not clipping
  state* clipped = t.put(14, 13, {0, 0, 100, 50});
  state* orphan = t.put(15, 99, {0, 0, 100, 50});  // its parent has no state
  state* flattened = t.put(16, 0, {0, 0, 100, 50}, scene::Scaling(0, 1));
  state* brokenClip = t.put(17, 0, {0, 0, 100, 50}, scene::Scaling(0, 1));
  // The child below has an invertible world of its own; it is the clip's missing inverse alone
  // that makes the hit fail.
  brokenClip->clips = true;
  state* underBroken = t.put(18, 17, {0, 0, 10, 10});
  // Boxes and the window include their left and top edges and exclude the right and bottom ones.
  // The point (1, 1) lies in the clip's rectangle but is cut off by its corner radius of 20. The
  // orphan is hit because a missing ancestor does not clip.
  struct row {
    std::string name;
    const state* s;
    Point p;
    bool hit;
  } rows[] = {
      {"top-left corner", plain, {0, 0}, true},
      {"inside the far corner", plain, {99.9f, 49.9f}, true},
      {"right edge", plain, {100, 10}, false},
      {"bottom edge", plain, {10, 50}, false},
      {"left of the window", wide, {-0.5f, 10}, false},
      {"window's right edge", wide, {200, 10}, false},
      {"inside the window", wide, {199.9f, 10}, true},
      {"cut-off corner of the clip", clipped, {1, 1}, false},
      {"middle of the clip", clipped, {50, 25}, true},
      {"ancestor without state ends the walk", orphan, {1, 1}, true},
      {"zero width", flattened, {0, 10}, false},
      {"clip that cannot be inverted", underBroken, {1, 1}, false},
  };
  for (const row& r : rows) EXPECT_EQ(t.hits(r.s, r.p), r.hit) << r.name;

  EXPECT_TRUE(roundedContains({0, 0, 100, 50}, {20, 20, 20, 20}, {50, 1}));
  EXPECT_FALSE(roundedContains({0, 0, 100, 50}, {20, 20, 20, 20}, {1, 1}));
  // A NaN coordinate lies in no rectangle, so it is refused even without rounded corners.
  EXPECT_FALSE(roundedContains({0, 0, 100, 50}, {}, {nan, 1}));
}

TEST(HitTest, LocalAndWindowCoordinates) {
  testWindow w;
  state* st = nullptr;
  w.frame([&](Context&) {
    node* n = w.c().newElement(kindBox);
    st = n->st;
    // State and node get the same placement by hand: the conversions read the state, while
    // accessBounds reads the node.
    st->x = st->y = 10, st->w = st->h = 20;
    st->world = scene::Scaling(2, 2);
    n->x = n->y = 10, n->w = n->h = 20;
    n->world = st->world;
    // The box's corner is added before the scaling: (1 + 10) * 2 = 22. The way back is 22 / 2 - 10
    // = 1.
    EXPECT_EQ(n->LocalToWindow(1, 1), (Point{22, 22}));
    EXPECT_EQ(n->WindowToLocal(22, 22), (std::pair<Point, bool>{{1, 1}, true}));
    EXPECT_EQ(st->local(22, 22), (Point{1, 1}));
    // A displacement is halved by the inverse but takes no offset, unlike a point.
    EXPECT_EQ(st->vector(22, 22, 4, -2), (Point{2, -1}));
    EXPECT_EQ(n->LayoutBounds(), (Rect{10, 10, 20, 20}));
    EXPECT_EQ(n->Bounds(), (Rect{20, 20, 40, 40}));
    EXPECT_EQ(accessBounds(n), (platform::RectF{20, 20, 40, 40}));
    // The handle's forms must give the same answers as the node's.
    Element e = w.e->wrapElement(n);
    EXPECT_EQ(e.LocalToWindow(1, 1), (Point{22, 22}));
    EXPECT_EQ(e.WindowToLocal(22, 22).first, (Point{1, 1}));
    EXPECT_EQ(e.LayoutBounds(), (Rect{10, 10, 20, 20}));

    st->world = scene::Scaling(0, 1);
    // Scaling x to 0 has no inverse, so the flag is false and the two calls below fall back to
    // zero.
    EXPECT_FALSE(n->WindowToLocal(5, 5).second);
    EXPECT_EQ(st->local(5, 5), (Point{}));
    EXPECT_EQ(st->vector(5, 5, 1, 1), (Point{}));
    // Back to an invertible world, so the zeros after close come from the closed window and not
    // from the missing inverse.
    st->world = scene::Scaling(2, 2);
  });
  w.e->close();
  w.e->inFrame = true;  // a closed window answers zero values even inside a frame
  node* n = w.e->nodeAt(1);
  EXPECT_EQ(n->LocalToWindow(1, 1), (Point{}));
  EXPECT_FALSE(n->WindowToLocal(22, 22).second);
  EXPECT_EQ(n->LayoutBounds(), (Rect{}));
  // A default Element stands for no node and still answers zero.
  EXPECT_EQ(Element().LocalToWindow(1, 1), (Point{}));
}

TEST(PainterTest, InlineElementsOfTheTextBeingPainted) {
  testWindow w;
  w.frame([&](Context&) {
    context& c = w.c();
    node* text = c.newElement(kindText);
    node *outer = nullptr, *inner = nullptr;
    text->Children([&] {
      outer = c.newElement(kindText);
      outer->Children([&] { inner = c.newElement(kindText); });
    });
    // Ranges set by hand (merging the empty texts gave empty ones).
    outer->runes = {2, 10};
    // Counted from the outer element's start, so its code points are 2 + 1 up to but not including
    // 2 + 3.
    inner->runes = {1, 3};  // code points 3 to 5 of the text
    Painter p;
    // Without a text being painted there is nothing to look through, and the transform stays
    // unset.
    EXPECT_FALSE(p.inlineTransforms());
    EXPECT_FALSE(p.inlineTransform(4).Set);
    p.inline_ = text;
    EXPECT_FALSE(p.inlineTransforms());
    // Translate sets the element's own transform, which inlineTransforms looks for. world, which
    // inlineTransform uses, is set by hand to match.
    inner->Translate(5, 0);
    inner->world = scene::Translation(5, 0);
    EXPECT_TRUE(p.inlineTransforms());
    // Indices 2 and 5 to 9 belong to the outer element alone, and 0, 1, 10 and 12 to the text
    // itself; neither is transformed, so the result is unset.
    struct row {
      int64_t i;
      scene::Affine want;
    } rows[] = {{0, {}}, {1, {}}, {2, {}}, {3, scene::Translation(5, 0)}, {4, scene::Translation(5, 0)},
                {5, {}}, {9, {}}, {10, {}}, {12, {}}};
    for (const row& r : rows) EXPECT_EQ(p.inlineTransform(r.i), r.want) << r.i;
    // Relative to a moved text.
    text->world = outer->world = scene::Translation(0, 7);
    inner->world = scene::Translation(5, 7);
    // The text's own move by 7 is taken out again, which leaves just the inner element's 5.
    EXPECT_EQ(p.inlineTransform(3), scene::Translation(5, 0));
    text->world = scene::Scaling(0, 0);
    // A text without an inverse gives the set all-zero transform, not the unset one that would
    // mean no change.
    EXPECT_EQ(p.inlineTransform(3), (scene::Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));

    // Fragments moved into the clip by a transform keep the text painted.
    p.clip = {0, 0, 100, 100};
    // The fragment starts at x = 200, outside the clip that ends at 100. The later move by -150
    // brings it to 50, inside the clip.
    inner->frags = {{200, 0, 10, 10}};
    inner->world = {};
    EXPECT_FALSE(p.inlineVisible(text));
    inner->world = scene::Translation(-150, 0);
    EXPECT_TRUE(p.inlineVisible(text));
  });
}

}  // namespace
}  // namespace ruvi::ui
