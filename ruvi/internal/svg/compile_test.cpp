/*
 * Tests the compiler by parsing small documents and inspecting the node tree that comes out:
 * sizes, which elements survive, viewports, boxes and flags, paints, gradients, clips and masks.
 * The helpers compile and fillOf parse a text, while firstShape, leaves and height walk the
 * result. The last tests push depth and damaged input, and also draw some of the documents,
 * because a tree that compiles can still be too deep for the renderer's recursion.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sanitizers.hpp"
#include "ruvi/internal/svg/helpers_test.hpp"

#include "ruvi/internal/svg/doc.hpp"

namespace ruvi::svg {
namespace {

// Returns null after recording a failure, so callers that go on to dereference the result assert
// on it first. The message is streamed only when the check fails, which is the only time d holds
// an error.
std::shared_ptr<const Doc> compile(const std::string& text) {
  auto d = Parse(text);
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  return d ? *d : nullptr;
}

using testing::repeat;

// The shape of the first leaf, depth first.
const shape* firstShape(const node* n) {
  if (!n) return nullptr;
  if (n->shape) return n->shape.get();
  for (const auto& k : n->kids) {
    if (const shape* s = firstShape(k.get())) return s;
  }
  return nullptr;
}

// Counts shapes per instance, so a rectangle drawn directly and through a "use" counts twice. Clip
// paths and masks are not entered.
int leaves(const node* n) {
  if (!n) return 0;
  if (n->shape) return 1;
  int c = 0;
  for (const auto& k : n->kids) c += leaves(k.get());
  return c;
}

// Draws into a small image; deep trees must not exhaust the stack while drawing.
void drawSmall(const Doc& d) {
  // Four bytes per pixel, hence a row length of 16 * 4.
  std::vector<uint8_t> pix(16 * 16 * 4);
  d.Draw({0, 0, 16, 16, 16 * 4, pix}, {0, 0, 0, 255}, false);
}

// Measures depth the way the nesting limit sees it: the content of a mask lies below the masked
// node, and each clip path in a chain adds one level. n must not be null.
int height(const node* n) {
  int h = 0;
  for (const auto& k : n->kids) h = std::max(h, height(k.get()));
  if (n->mask) {
    for (const auto& k : n->mask->kids) h = std::max(h, height(k.get()));
  }
  for (const clipDef* c = n->clip.get(); c; c = c->clip.get()) h++;
  return h + 1;
}

// The cases pair absolute, relative and missing sides with good and unusable view boxes. One inch
// is 96 units; height 48 on a 24 × 12 box gives width 48 * 24 / 12 = 96. The view box of zero
// width is ignored, so its document falls back to 10 × 150.
TEST(Compile, Size) {
  struct Case {
    std::string attrs;
    double w, h;
    box view;
  } cases[] = {
      {"", 300, 150, {0, 0, 300, 150}},
      {R"(width="100%" viewBox="0 0 24 12")", 24, 12, {0, 0, 24, 12}},
      {R"(width="48" viewBox="0 0 24 12")", 48, 24, {0, 0, 24, 12}},
      {R"(height="48" viewBox="0 0 24 12")", 96, 48, {0, 0, 24, 12}},
      {R"(width="10" height="1in" viewBox="1 2 3 4")", 10, 96, {1, 2, 3, 4}},
      {R"(width="10" viewBox="0 0 0 12")", 10, 150, {0, 0, 10, 150}},
      {R"(width="-5" height="x")", 0, 150, {0, 0, -5, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    const auto d = compile("<svg " + c.attrs + "/>");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Size(), std::make_pair(c.w, c.h));
    EXPECT_EQ(d->view, c.view);
    // The root node stays, empty as it is.
    ASSERT_TRUE(d->root);
    EXPECT_TRUE(d->root->kids.empty());
  }
  // An undisplayed root gives no tree, but the document keeps its size.
  const auto hidden = compile(R"(<svg width="5" height="6" display="none"><rect width="1" height="1"/></svg>)");
  EXPECT_FALSE(hidden->root);
  EXPECT_EQ(hidden->Size(), std::make_pair(5.0, 6.0));
  const auto par = compile(R"(<svg preserveAspectRatio="xMinYMax slice"/>)");
  EXPECT_EQ(par->par, (aspect{false, 0, 1, true}));
}

// Each body is judged by the number of shapes left. In the case with groups a and b, a draws its
// rectangle and enters b, which enters a once more for a second rectangle before the loop is cut;
// b on its own reaches a for the third.
TEST(Compile, Selection) {
  struct Case {
    std::string body;
    int leaves;
  } cases[] = {
      {"<g/><g><g/></g><defs><rect width='1' height='1'/></defs><symbol><rect width='1' height='1'/></symbol>", 0},
      {"<switch><desc/><rect width='1' height='1' requiredExtensions='x'/><circle r='1'/><rect width='1' height='1'/></switch>", 1},
      {"<switch><foreignObject/><circle r='1'/></switch>", 0},
      {"<g visibility='hidden'><rect width='1' height='1'/><rect width='1' height='1' visibility='visible'/></g>", 1},
      {"<svg width='0'><rect width='1' height='1'/></svg><svg><rect width='1' height='1'/></svg>", 1},
      {"<rect id='a' width='1' height='1'/><use href='#a'/><use href='#missing'/><use href='other.svg#a'/>", 2},
      // Cycles: the looping instance goes, the rest draws.
      {"<use id='u' href='#u'/><rect width='1' height='1'/>", 1},
      {"<g id='g'><rect width='1' height='1'/><use href='#g'/></g>", 1},
      {"<use id='a' href='#b'/><use id='b' href='#a'/>", 0},
      {"<g id='a'><rect width='1' height='1'/><use href='#b'/></g><g id='b'><use href='#a'/></g>", 3},
      {"<g display='none'><rect width='1' height='1'/></g><line/><polyline points='1 2'/>", 2},
      {"<rect width='0' height='1'/><circle r='-1'/><ellipse rx='10' ry='0'/><path d='M'/><polygon points='1'/>", 0},
  };
  // A line without attributes and a polyline with one point still count as leaves, because their
  // paths are not empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto d = compile("<svg>" + c.body + "</svg>");
    ASSERT_TRUE(d);
    EXPECT_EQ(leaves(d->root.get()), c.leaves);
  }
}

TEST(Compile, Symbols) {
  // Without a size the symbol's viewport is the current one.
  const auto d = compile(
      "<svg viewBox='0 0 200 100'><symbol id='s'><rect width='50%' height='50%'/></symbol>"
      "<use href='#s' x='5' y='6'/></svg>");
  // The symbol itself makes no node, so the "use" is the root's first kid. Below it come the outer
  // node with position and clip, then the inner node with the content.
  const node& use = *d->root->kids.at(0);
  const node& outer = *use.kids.at(0);
  // For a symbol, x and y land on the outer node; for other targets they go into the matrix of the
  // "use" node itself.
  EXPECT_EQ(outer.m, (matrix{1, 0, 0, 1, 5, 6}));
  ASSERT_TRUE(outer.clip);
  EXPECT_EQ(outer.clip->kids.at(0)->shape->path.bounds().first, (box{0, 0, 200, 100}));
  EXPECT_TRUE(outer.flat);
  // Half of the 200 × 100 viewport, which the symbol takes over unchanged.
  EXPECT_EQ(firstShape(&outer)->path.bounds().first, (box{0, 0, 100, 50}));

  // A view box maps onto the use size and becomes the reference of percentages.
  const auto vb = compile(
      "<svg><symbol id='s' viewBox='0 0 10 10'><rect width='50%' height='10'/></symbol>"
      "<use href='#s' width='20' height='40' transform='translate(1 1)'/></svg>");
  const node& u = *vb->root->kids.at(0);
  EXPECT_EQ(u.m, (matrix{1, 0, 0, 1, 1, 1}));
  const node& inner = *u.kids.at(0)->kids.at(0);
  // A 10 × 10 box in 20 × 40 is scaled by the smaller factor, min(2, 4) = 2. The content is then
  // 20 high and is centred in 40, hence the offset of 10.
  EXPECT_EQ(inner.m, (matrix{2, 0, 0, 2, 0, 10}));
  // The width is 50% of the view box's 10, not of the 20 given on the "use".
  EXPECT_EQ(firstShape(&inner)->path.bounds().first, (box{0, 0, 5, 10}));
}

TEST(Compile, Budget) {
#if ZR_UNDER_ASAN
  // Counting a quarter of a million elements proves nothing more under the
  // sanitizers than the smaller documents do, and costs seconds there.
  GTEST_SKIP() << "runs in the optimised build";
#endif
  // 131073 shapes: the last one is left out.
  const auto d = compile("<svg>" + repeat("<line/>", kCompileBudget + 1) + "</svg>");
  // The root takes nothing from the budget, since doc() builds it without elemNode, so the whole
  // budget goes to the lines.
  EXPECT_EQ(d->root->kids.size(), size_t(kCompileBudget));
}

// A rectangle with only a fill is single, and so is the group around it. Adding a stroke or a
// second rectangle ends that, while a clip path makes the group flat without making it single.
TEST(Compile, SingleAndFlat) {
  struct Case {
    std::string body;
    bool single, flat;
  } cases[] = {
      {"<g opacity='0.5'><rect width='1' height='1' fill='red'/></g>", true, true},
      {"<g opacity='0.5'><rect width='1' height='1' fill='red' stroke='blue'/></g>", false, false},
      {"<g opacity='0.5'><rect width='1' height='1'/><rect width='1' height='1'/></g>", false, false},
      {"<clipPath id='c'><rect width='1' height='1'/></clipPath>"
       "<g clip-path='url(#c)'><rect width='1' height='1'/><rect width='1' height='1'/></g>",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto d = compile("<svg>" + c.body + "</svg>");
    const node& g = *d->root->kids.back();
    EXPECT_EQ(g.single, c.single);
    EXPECT_EQ(g.flat, c.flat);
  }
  const auto d = compile("<svg><g><rect x='1' y='2' width='3' height='4'/><circle cx='10' cy='10' r='1' transform='scale(2)'/></g></svg>");
  const node& g = *d->root->kids.at(0);
  ASSERT_TRUE(g.hasBox);
  // The circle's own box is (9, 9, 2, 2), which scale(2) turns into (18, 18, 4, 4). United with
  // (1, 2, 3, 4) it spans 1 to 22 across and 2 to 22 down.
  EXPECT_EQ(g.bbox, (box{1, 2, 21, 20}));
}

// The viewport is 100 × 100, so a percentage radius refers to exactly 100 and r="50%" is 50. An
// ellipse with only ry="10" is a circle, which with cx 1 starts at x = -9. The polygon's fifth
// number has no partner and is dropped, leaving a move, a line and a close.
TEST(Compile, Shapes) {
  struct Case {
    std::string elem;
    box bounds;
    size_t ops;
  } cases[] = {
      // Only rx 5 on 20 × 4: radii (5, 5), clamped to (5, 2): four corner cubics.
      {"<rect width='20' height='4' rx='5'/>", {0, 0, 20, 4}, 10},
      {"<rect width='20' height='10' rx='-1' ry='3'/>", {0, 0, 20, 10}, 10},
      {"<rect width='20' height='10'/>", {0, 0, 20, 10}, 5},
      {"<circle r='50%'/>", {-50, -50, 100, 100}, 6},
      {"<ellipse cx='1' ry='10'/>", {-9, -10, 20, 20}, 6},
      {"<polygon points='0,0 10,0 10'/>", {0, 0, 10, 0}, 3},
      {"<polyline points='1 2'/>", {0, 0, 0, 0}, 1},  // a lone move has no bounds
      {"<line/>", {0, 0, 0, 0}, 2},
      {"<path d='M1 1 L2 3'/>", {1, 1, 1, 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elem);
    const auto d = compile("<svg width='100' height='100'>" + c.elem + "</svg>");
    const shape* s = firstShape(d->root.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->path.ops.size(), c.ops);
    const box b = s->path.bounds().first;
    EXPECT_NEAR(b.x, c.bounds.x, 1e-9);
    EXPECT_NEAR(b.y, c.bounds.y, 1e-9);
    EXPECT_NEAR(b.w, c.bounds.w, 1e-9);
    EXPECT_NEAR(b.h, c.bounds.h, 1e-9);
  }
  // The corner radii themselves: (5, 2) and (3, 3).
  compiler probe(*parseXML("<svg/>").value());
  // Calls radii directly with 100 as both references, so the values are seen before shapePath
  // clamps them to the rectangle.
  auto radii = [&](const std::string& e) {
    auto root = parseXML("<svg>" + e + "</svg>");
    return probe.radii(*(*root)->kids.at(0), 100, 100);
  };
  EXPECT_EQ(radii("<rect rx='5'/>"), std::make_pair(5.0, 5.0));
  // A negative rx counts as missing and takes over ry.
  EXPECT_EQ(radii("<rect rx='-1' ry='3'/>"), std::make_pair(3.0, 3.0));
  EXPECT_EQ(radii("<rect rx='x'/>"), std::make_pair(0.0, 0.0));
  EXPECT_EQ(radii("<rect rx='1' ry='50%'/>"), std::make_pair(1.0, 50.0));
}

// The fill of the only shape of a document.
paint fillOf(const std::string& body, const Doc** out = nullptr) {
  // Keeps the last document alive, so a pointer handed out through out is valid only until the
  // next call.
  static std::shared_ptr<const Doc> keep;
  keep = compile("<svg width='200' height='100'>" + body + "</svg>");
  if (out) *out = keep.get();
  const shape* s = firstShape(keep->root.get());
  EXPECT_NE(s, nullptr);
  return s ? s->fill : paint{};
}

// The fallback colour applies when the id is missing or names something other than a gradient, as
// with the rectangle that refers to itself. A gradient without stops is found and paints nothing,
// so its red fallback stays unused. currentColor remains open unless a color is set on the shape's
// ancestors or, for a stop, on the gradient's own.
TEST(Paint, Kinds) {
  struct Case {
    std::string body;
    uint8_t kind;
    rgba color;
    bool current;
  } cases[] = {
      {"<rect width='1' height='1' fill='url(#none) red'/>", paintColor, {1, 0, 0, 1}, false},
      {"<rect width='1' height='1' fill='url(#none)'/>", paintNone, {}, false},
      {"<rect id='r' width='1' height='1' fill='url(#r) blue'/>", paintColor, {0, 0, 1, 1}, false},
      {"<linearGradient id='g'/><rect width='1' height='1' fill='url(#g) red'/>", paintNone, {}, false},
      {"<rect width='1' height='1' fill='currentColor'/>", paintCurrent, {}, true},
      {"<g color='lime'><rect width='1' height='1' fill='currentColor'/></g>", paintColor, {0, 1, 0, 1}, false},
      {"<rect width='1' height='1' fill='url(#x) currentColor'/>", paintCurrent, {}, true},
      {"<linearGradient id='g'><stop stop-color='currentColor'/></linearGradient>"
       "<rect width='1' height='1' fill='url(#g)'/>",
       paintGradient, {}, true},
      {"<linearGradient id='g' color='red'><stop stop-color='currentColor'/></linearGradient>"
       "<rect width='1' height='1' fill='url(#g)'/>",
       paintGradient, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Points into the document fillOf keeps, so it is read before the next round replaces it.
    const Doc* d = nullptr;
    const paint p = fillOf(c.body, &d);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.color, c.color);
    EXPECT_EQ(d->UsesCurrentColor(), c.current);
  }
}

// Builds n gradients that each refer to the next; the last one refers to an id that does not
// exist. Only number stopsAt has a stop, so a gradient paint on the rectangle proves that the
// chain was followed that far.
std::string chain(int n, int stopsAt) {
  std::string s;
  for (int i = 0; i < n; i++) {
    s += "<linearGradient id='g" + std::to_string(i) + "' href='#g" + std::to_string(i + 1) + "'>";
    if (i == stopsAt) s += "<stop offset='0.5'/>";
    s += "</linearGradient>";
  }
  return s + "<rect width='1' height='1' fill='url(#g0)'/>";
}

TEST(Paint, Gradients) {
  // A ↔ B: the chain is A, B, and B's stops and units are inherited.
  auto p = fillOf(
      "<linearGradient id='a' href='#b' x1='10%'/>"
      "<radialGradient id='b' href='#a' gradientUnits='userSpaceOnUse' x2='7'><stop/></radialGradient>"
      "<rect width='1' height='1' fill='url(#a)'/>");
  ASSERT_EQ(p.kind, paintGradient);
  EXPECT_FALSE(p.grad->bbox);
  EXPECT_EQ(p.grad->stops.size(), 1u);
  EXPECT_DOUBLE_EQ(p.grad->x1, 20);   // 10% of 200, in user space
  EXPECT_DOUBLE_EQ(p.grad->x2, 200);  // x2 of another kind is not inherited
  // The chain holds 32 gradients including the first, so stops on g31 are still found and those on
  // g32 are not.
  EXPECT_EQ(fillOf(chain(40, 31)).kind, paintGradient);
  EXPECT_EQ(fillOf(chain(40, 32)).kind, paintNone);

  struct Case {
    std::string offsets;
    // The offsets expected after clamping to 0 to 1 and raising each one to at least its
    // predecessor. In the last case an unreadable and a missing offset both settle on the 0.3
    // before them.
    std::vector<double> want;
  } cases[] = {
      {"<stop offset='0.5'/><stop offset='0.2'/><stop offset='0.8'/>", {0.5, 0.5, 0.8}},
      {"<stop offset='150%'/>", {1}},
      {"<stop offset='-0.2'/><stop offset=' 30% '/><stop offset='x'/><stop/>", {0, 0.3, 0.3, 0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offsets);
    // The stop inside "g" must not show up, since only direct children are read.
    p = fillOf("<linearGradient id='g'>" + c.offsets + "<g><stop offset='1'/></g></linearGradient>"
               "<rect width='1' height='1' fill='url(#g)'/>");
    ASSERT_EQ(p.kind, paintGradient);
    std::vector<double> got;
    for (const auto& s : p.grad->stops) got.push_back(s.offset);
    EXPECT_EQ(got, c.want);
  }

  // The focal point moves just inside the circle.
  p = fillOf("<radialGradient id='g' r='0.5' fx='1.1' spreadMethod=' reflect '><stop/></radialGradient>"
             "<rect width='1' height='1' fill='url(#g)'/>");
  ASSERT_EQ(p.kind, paintGradient);
  // The focal point starts 0.6 from the centre, outside the radius of 0.5, and is pulled in to
  // 0.999 * 0.5 = 0.4995.
  EXPECT_NEAR(p.grad->fx - p.grad->cx, 0.4995, 1e-12);
  EXPECT_DOUBLE_EQ(p.grad->fy, 0.5);
  EXPECT_EQ(p.grad->spread, 1);
  // Bounding-box units: 50% and 0.5 are one; user space: a percentage of the viewport.
  p = fillOf("<radialGradient id='g' cx='50%' cy='0.5' fx='bad'><stop/></radialGradient>"
             "<rect width='1' height='1' fill='url(#g)'/>");
  EXPECT_DOUBLE_EQ(p.grad->cx, 0.5);
  EXPECT_DOUBLE_EQ(p.grad->cy, 0.5);
  // The unreadable fx ends up at the 50% default.
  EXPECT_DOUBLE_EQ(p.grad->fx, 0.5);
  p = fillOf("<radialGradient id='g' gradientUnits='userSpaceOnUse' cx='50%'><stop stop-color='red' stop-opacity='.5'/></radialGradient>"
             "<rect width='1' height='1' fill='url(#g)'/>");
  // 50% of the 200 wide viewport.
  EXPECT_DOUBLE_EQ(p.grad->cx, 100);
  EXPECT_EQ(p.grad->stops.at(0).color, (rgba{1, 0, 0, 1}));
  EXPECT_EQ(p.grad->stops.at(0).opacity, 0.5);
}

// One document covers units, regions, references and cycles. The order of the drawn elements at
// its end matters, because the checks address them by position.
TEST(ClipMask, Compile) {
  auto d = compile(
      "<svg width='200' height='100'>"
      "<mask id='m0'/><mask id='m1' maskUnits='userSpaceOnUse' mask-type='alpha'/>"
      "<mask id='m2' x='50%' width='0.5'/>"
      "<clipPath id='c0'><g><rect width='1' height='1'/></g></clipPath>"
      "<clipPath id='c1' clip-path='url(#c1)' clip-rule='evenodd' transform='scale(2)' clipPathUnits=' objectBoundingBox'>"
      "<rect width='1' height='1'/><rect width='1' height='1' display='none'/>"
      "<rect width='1' height='1' visibility='hidden'/><use href='#r' x='3' transform='translate(1 0)'/>"
      "<use href='#grp'/></clipPath>"
      "<mask id='m3'><rect width='1' height='1' mask='url(#m3)'/></mask>"
      "<rect id='r' width='2' height='2' mask='url(#m0)'/>"
      "<g id='grp'><rect width='1' height='1' mask='url(#m1)'/></g>"
      "<rect width='1' height='1' mask='url(#m2)'/>"
      "<rect width='1' height='1' clip-path='url(#c0)'/>"
      "<rect width='1' height='1' clip-path='url(#c1)'/>"
      "<rect width='1' height='1' mask='url(#m3)'/>"
      "<rect width='1' height='1' clip-path='url(#m0)' mask='url(#c0)'/>"
      "</svg>");
  const auto& k = d->root->kids;
  // Masks and clip paths make no nodes, so only the seven drawn elements are counted.
  ASSERT_EQ(k.size(), 7u);
  // A mask without content still gives a definition with default units and region; it is not
  // treated as no mask.
  const maskDef& m0 = *k[0]->mask;
  EXPECT_TRUE(m0.units);
  EXPECT_FALSE(m0.content);
  EXPECT_FALSE(m0.alpha);
  EXPECT_EQ(m0.region, (box{-0.1, -0.1, 1.2, 1.2}));
  const maskDef& m1 = *k[1]->kids.at(0)->mask;
  EXPECT_FALSE(m1.units);
  EXPECT_TRUE(m1.alpha);
  // In user space the defaults scale with the viewport: -0.1 * 200 and 1.2 * 200.
  EXPECT_DOUBLE_EQ(m1.region.x, -20);
  EXPECT_DOUBLE_EQ(m1.region.w, 240);
  // x and width are given, as 50% and 0.5 of the bounding box; y and height keep their defaults of
  // -0.1 and 1.2.
  EXPECT_EQ(k[2]->mask->region, (box{0.5, -0.1, 0.5, 1.2}));
  // A group is not allowed in a clip path and is dropped. The clip path left empty must still be
  // there, since it hides the node, whereas a null clip would show it whole.
  ASSERT_TRUE(k[3]->clip);
  EXPECT_TRUE(k[3]->clip->kids.empty());
  const clipDef& c1 = *k[4]->clip;
  // The clip path refers to itself, and that inner reference resolves to none.
  EXPECT_EQ(c1.clip, nullptr);
  EXPECT_TRUE(c1.bbox);
  EXPECT_EQ(c1.m, (matrix{2, 0, 0, 2, 0, 0}));
  // Of the five children, the undisplayed one, the hidden one and the "use" of a group are gone.
  ASSERT_EQ(c1.kids.size(), 2u);
  EXPECT_TRUE(c1.kids[0]->shape->evenOdd);
  // translate(1 0) and x="3" add up to 4.
  EXPECT_EQ(c1.kids[1]->m, (matrix{1, 0, 0, 1, 4, 0}));
  EXPECT_EQ(c1.kids[1]->kids.at(0)->shape->path.bounds().first, (box{0, 0, 2, 2}));
  // A mask used inside its own content is none there.
  const maskDef& m3 = *k[5]->mask;
  ASSERT_EQ(m3.kids.size(), 1u);
  EXPECT_EQ(m3.kids[0]->mask, nullptr);
  // An id that names the wrong kind of element is ignored: the clip path here points at a mask and
  // the mask at a clip path.
  EXPECT_EQ(k[6]->clip, nullptr);
  EXPECT_EQ(k[6]->mask, nullptr);
}

// Chains that only the budget used to bound stay within the nesting limit, keep
// what lies inside it, and leave the stack alone.
TEST(Compile, DeepDocuments) {
  // 100,000 bare uses: the instance reaches the rectangle only past the limit, so
  // every level is empty and vanishes.
  const int n = 100000;
  // The definitions run upwards from the rectangle, each "use" pointing at the one before, so the
  // drawn one starts at the far end.
  std::string uses = "<svg><defs><rect id='u0' width='1' height='1'/>";
  for (int i = 1; i < n; i++) {
    uses += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i - 1) + "'/>";
  }
  uses += "</defs><use href='#u" + std::to_string(n - 1) + "'/><rect width='1' height='1'/></svg>";
  auto d = compile(uses);
  ASSERT_TRUE(d);
  // Only the plain rectangle is left; the chain went away level by level as each "use" found its
  // target empty.
  EXPECT_EQ(d->root->kids.size(), 1u);
  drawSmall(*d);

  // With a shape on every level, the levels within the limit stay.
  const int levels = 700;  // two nodes a level: past the limit
  std::string kept = "<svg><defs><rect id='u0' width='1' height='1'/>";
  for (int i = 1; i < levels; i++) {
    kept += "<g id='u" + std::to_string(i) + "'><rect width='1' height='1'/><use href='#u" +
            std::to_string(i - 1) + "'/></g>";
  }
  kept += "</defs><use href='#u" + std::to_string(levels - 1) + "'/></svg>";
  d = compile(kept);
  ASSERT_TRUE(d);
  // Each group has a rectangle next to its "use", so where the limit cuts the chain there is still
  // a shape, and the height reaches the limit exactly.
  EXPECT_EQ(height(d->root.get()), kMaxNesting);
  drawSmall(*d);

  // Two chains of 1100 links: a rectangle in each mask is masked by the next mask, and each clip
  // path is clipped by the next clip path. Both last links refer to an id that does not exist.
  std::string masks = "<svg>";
  std::string clips;
  for (int i = 0; i < 1100; i++) {
    const std::string next = std::to_string(i + 1);
    masks += "<mask id='m" + std::to_string(i) + "'><rect width='1' height='1' mask='url(#m" + next + ")'/></mask>";
    clips += "<clipPath id='c" + std::to_string(i) + "' clip-path='url(#c" + next + ")'><rect width='1' height='1'/></clipPath>";
  }
  d = compile(masks + clips + "<rect width='1' height='1' mask='url(#m0)'/><rect width='1' height='1' clip-path='url(#c0)'/></svg>");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->root->kids.size(), 2u);
  // The lower bound shows that a good part of the chain is kept and not thrown away as a whole;
  // the upper bound shows that it was cut.
  EXPECT_GT(height(d->root->kids[0].get()), 500);
  EXPECT_LE(height(d->root->kids[0].get()), kMaxNesting);
  EXPECT_GT(height(d->root->kids[1].get()), 500);
  EXPECT_LE(height(d->root->kids[1].get()), kMaxNesting);
  drawSmall(*d);
}

// Truncated and mutated documents never crash the parser or the compiler.
TEST(Compile, Mutations) {
  // The first seed touches many features at once, among them style rules, gradients that refer to
  // each other, clips, masks and nested viewports, so that small edits reach many branches. The
  // second consists of reference loops.
  const std::string seeds[] = {
      "<?xml version='1.0' encoding='latin1'?><!DOCTYPE svg><svg xmlns='http://www.w3.org/2000/svg' "
      "xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 24 24' width='48'><style>"
      ".a{fill:red;stroke:url(#g) blue} #b.c{stroke-dasharray:1 2} @media x{g{}} *{opacity:.5}</style>"
      "<defs><linearGradient id='g' href='#h'><stop offset='.2' stop-color='currentColor'/></linearGradient>"
      "<radialGradient id='h' fx='2' href='#g'/><clipPath id='c'><use xlink:href='#r'/><circle r='3'/></clipPath>"
      "<mask id='m'><use href='#s'/></mask><symbol id='s' viewBox='0 0 2 2'><path d='M0 0L2 2z'/></symbol></defs>"
      "<g class='a' clip-path='url(#c)' mask='url(#m)'><rect id='r' rx='2' width='10' height='5'/>"
      "<switch><polygon points='1 2 3 4 5'/></switch><use href='#s' width='5'/><svg x='1' width='3'>"
      "<ellipse rx='1' style='fill:url(#h)'/></svg></g></svg>",
      "<svg><use id='a' href='#b'/><use id='b' href='#a'/><g id='x'><use href='#x'/></g></svg>",
  };
  // The fixed seed makes each run produce the same documents, so a failure can be repeated.
  std::mt19937 rng(40);
  const std::string alphabet = "<>/=\"'&;#:! ?[]-{}().%abcgsuxy0123456789";
  for (const auto& seed : seeds) {
    // The result is thrown away: an error is as good as a document here, as long as the call
    // returns.
    for (size_t cut = 0; cut <= seed.size(); cut += 7) (void)Parse(seed.substr(0, cut));
    for (int round = 0; round < 400; round++) {
      std::string s = seed;
      const int edits = 1 + static_cast<int>(rng() % 6);
      // Erasing can empty the string, and the modulo by its size below would then divide by zero.
      for (int e = 0; e < edits && !s.empty(); e++) {
        const size_t at = rng() % s.size();
        switch (rng() % 3) {
          case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
          // at lies inside the string, and erase and substr cut a count that runs past the end, so
          // the lengths need no check.
          case 1: s.erase(at, 1 + rng() % 8); break;
          default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 16)); break;
        }
      }
      const auto d = Parse(s);
      // A quarter of them drawn too, which keeps the sanitizer build quick.
      if (d && round % 4 == 0) drawSmall(**d);
    }
  }
}

}  // namespace
}  // namespace ruvi::svg
