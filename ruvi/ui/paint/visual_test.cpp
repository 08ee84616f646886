// The looks setters of an element as they land on its record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/settertest.hpp"

namespace ruvi::ui {
// Named, so its colours do not meet those of other tests compiled in one unit.
namespace visualtest {

using testing::onBox;
using testing::testWindow;
using step = std::function<void(node*)>;

// Two colours that differ in red and blue, so a setter that swaps or drops one of them shows in
// the comparisons.
const Color looksRed = RGB(255, 0, 0), looksBlue = RGB(0, 0, 255);

// Paints nothing, because the test checks which fill kind the record holds and never paints it. It
// exists so that the material setter gets a real object.
struct fillMaterial : Material {
  void PaintMaterial(Painter&, Rect, std::array<float, 4>) override {}
};


// Each row runs its setters in order, then checks the fill kind and the stored colour. A
// background colour set later cancels either kind of gradient (fill 0), but stripes (2) and a
// material (3) stay, with the colour kept under them. Of a linear (1) and a conic (4) gradient the
// later one wins.
TEST(VisualTest, WhichFillIsPainted) {
  const ConicGradient conic{{{looksRed, 0}, {looksBlue, 1}}, {}, 0, false};
  // The stops run from 0.8 down to 0.2 on purpose: a setter that sorted or normalised them would
  // fail the check of Stops[0] below.
  const LinearGradient stops{looksRed, looksBlue, 90, 0, 0, false, {{looksRed, 0.8f}, {looksBlue, 0.2f}}};
  struct row {
    std::string name;
    std::vector<step> steps;
    uint8_t fill;
    // The two rows that set nothing but gradients expect the default colour here, since a gradient
    // setter must not write bg.
    Color bg;
  } rows[] = {
      {"colour after gradient", {[](node* n) { n->Gradient(looksRed, looksBlue, 90); }, [](node* n) { n->Background(looksRed); }}, 0,
       looksRed},
      {"colour after conic", {[&](node* n) { n->ConicGradient(conic); }, [](node* n) { n->Background(looksRed); }}, 0, looksRed},
      {"colour after linear", {[&](node* n) { n->LinearGradient(stops); }, [](node* n) { n->Background(looksRed); }}, 0,
       looksRed},
      {"colour under stripes", {[](node* n) { n->Stripes(looksBlue, 2, 3, 45); }, [](node* n) { n->Background(looksRed); }}, 2,
       looksRed},
      {"stripes over colour", {[](node* n) { n->Background(looksRed); }, [](node* n) { n->Stripes(looksBlue, 2, 3, 45); }}, 2,
       looksRed},
      {"colour under material",
       {[](node* n) { n->Material(std::make_shared<fillMaterial>()); }, [](node* n) { n->Background(looksRed); }}, 3, looksRed},
      {"linear after conic", {[&](node* n) { n->ConicGradient(conic); }, [](node* n) { n->Gradient(looksRed, looksBlue, 0); }},
       1, {}},
      {"conic after linear", {[](node* n) { n->Gradient(looksRed, looksBlue, 0); }, [&](node* n) { n->ConicGradient(conic); }},
       4, {}},
  };
  for (const row& r : rows) {
    onBox([&](node* n) {
      for (const step& s : r.steps) s(n);
      EXPECT_EQ(n->fill, r.fill) << r.name;
      EXPECT_EQ(n->bg, r.bg) << r.name;
    });
  }
  onBox([&](node* n) {
    n->LinearGradient(stops);
    ASSERT_NE(n->grads, nullptr);
    // A reference, not a copy: the later Gradient call must write into this same record for the
    // checks through g to see its result.
    const LinearGradient& g = n->grads->linear;
    ASSERT_EQ(g.Stops.size(), 2u);  // stored unchanged, stops out of order included
    EXPECT_EQ(g.Stops[0].At, 0.8f);
    // Stops take precedence over From and To when the list is not empty, so the two-colour setter
    // has to empty it. Otherwise the 0.8 and 0.2 stops would go on deciding the picture.
    n->Gradient(looksRed, looksBlue, 30);
    EXPECT_TRUE(g.Stops.empty());
    EXPECT_EQ(g.Angle, 30);
    n->Stripes(looksBlue, 2, 3, 45);
    EXPECT_EQ(n->stripes.c, looksBlue);
    EXPECT_EQ(n->stripes.gap, 3);
  });
}

// Widths expand by count: one value goes to all four sides, two repeat as a pair, and with three
// the fourth side copies the second, so 1, 2, 3 gives 1, 2, 3, 2. No values or more than four give
// zero widths. Radii are stricter: one or four values are taken, and the other counts tried here
// leave the old radii alone.
TEST(VisualTest, BorderWidthsAndRadii) {
  const std::array<float, 4> none{};
  struct row {
    std::vector<float> in;
    std::array<float, 4> border;
  } rows[] = {
      {{}, none},
      {{1, 2, 3, 4, 5}, none},
      {{7}, {7, 7, 7, 7}},
      {{1, 2}, {1, 2, 1, 2}},
      {{1, 2, 3}, {1, 2, 3, 2}},
      {{1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const row& r : rows) {
    onBox([&](node* n) {
      // Starting from 9 on every side proves that the rows expecting zeros really overwrite the
      // old widths instead of leaving them.
      n->border = {9, 9, 9, 9};
      // Plain widths replace the ones given by start and end, so both of those bits must be
      // cleared, while the unrelated bit 0x1 has to survive.
      n->logical = logicalBorderStart | logicalBorderEnd | 0x1;
      n->borderWidths(r.in);
      EXPECT_EQ(n->border, r.border) << r.in.size() << " values";
      EXPECT_EQ(n->logical, 0x1);
    });
  }
  onBox([](node* n) {
    n->BorderWidth(1, 2);
    EXPECT_EQ(n->border, (std::array<float, 4>{1, 2, 1, 2}));
    // A call without arguments acts like the empty list above and removes the widths just set.
    n->BorderWidth();
    EXPECT_EQ(n->border, (std::array<float, 4>{}));
    // Border must drop a pending logical bit just as borderWidths does, although it goes through
    // another setter.
    n->logical = logicalBorderEnd;
    n->Border(2, looksRed);
    EXPECT_EQ(n->border, (std::array<float, 4>{2, 2, 2, 2}));
    EXPECT_EQ(n->borderC, looksRed);
    EXPECT_EQ(n->logical, 0);
  });

  // Four different values, so that a rejected list which still wrote one corner, or reordered
  // them, would be noticed. The -12 row shows that a negative radius is stored as given, not
  // clamped to zero.
  const std::array<float, 4> before{1, 2, 3, 4};
  struct radii {
    std::vector<float> in;
    std::array<float, 4> out;
  } corners[] = {
      {{-12}, {-12, -12, -12, -12}}, {{0, 8, 0, 8}, {0, 8, 0, 8}}, {{5, 6}, before},
      {{5, 6, 7}, before},           {{}, before},                 {{1, 1, 1, 1, 1}, before},
  };
  for (const radii& r : corners) {
    onBox([&](node* n) {
      n->radius = before;
      n->radii(r.in);
      EXPECT_EQ(n->radius, r.out) << r.in.size() << " values";
    });
  }
}

// Setters clamp on the way in: opacity to 0..1 and blur to no less than 0, so 1.5 is stored as 1
// and -3 as 0. opacitySet is a separate field, because an opacity of 1 alone does not show that it
// was set.
TEST(VisualTest, StoredValues) {
  onBox([](node* n) {
    n->Opacity(1.5f);
    EXPECT_EQ(n->opacity, 1);
    EXPECT_TRUE(n->opacitySet);
    n->Opacity(-1);
    EXPECT_EQ(n->opacity, 0);
    n->Blur(-3);
    EXPECT_EQ(n->blur, 0);
    n->Blur(2);
    EXPECT_EQ(n->blur, 2);
    n->Cursor(Cursor::Default);
    EXPECT_EQ(n->cursor, 1);
    n->Cursor(Cursor::None);
    EXPECT_EQ(n->cursor, 23);
    // The flag has the opposite sense to the argument: it is set when the ring is turned off and
    // cleared when it is turned on.
    n->FocusRing(false);
    EXPECT_TRUE(n->flags & flagFocusRing);
    n->FocusRing(true);
    EXPECT_FALSE(n->flags & flagFocusRing);
    n->Debug()->Grayscale()->BackfaceHidden()->BorderStyle(BorderDashed)->BorderColor(looksBlue);
    EXPECT_TRUE(n->flags & flagDebug);
    EXPECT_TRUE(n->gray && n->backface);
    EXPECT_EQ(n->borderStyle, BorderDashed);
    EXPECT_EQ(n->borderC, looksBlue);
    // Outer and inset shadows share one list in call order. The second Shadow call appends a third
    // entry and does not replace the first.
    n->Shadow(1, 2, 3, 4, looksRed)->InsetShadow(5, 6, 7, 8, looksBlue)->Shadow(0, 1, 0, 0, looksBlue);
    ASSERT_EQ(n->shadows.size(), 3u);
    EXPECT_FALSE(n->shadows[0].inset);
    EXPECT_EQ(n->shadows[0].spread, 4);
    EXPECT_TRUE(n->shadows[1].inset);
    EXPECT_EQ(n->shadows[2].y, 1);
    // The callbacks add 1 and 10, so a sum of 11 after the two calls shows that each ran once and
    // that neither took the other's place.
    int drawn = 0;
    n->Draw([&](Painter&, Rect) { drawn += 1; })->DrawOver([&](Painter&, Rect) { drawn += 10; });
    Painter p;
    n->paintFn(p, {});
    n->paintAfterFn(p, {});
    EXPECT_EQ(drawn, 11);
  });
  // The gradient fills and the two border gradients share one side record.
  onBox([](node* n) {
    EXPECT_EQ(n->grads, nullptr);
    n->ConicGradient({{{looksRed, 0}}, {0.25f, 0}, 90, true});
    gradients* g = n->grads;
    ASSERT_NE(g, nullptr);
    // The border setters must find the record that the conic fill made. A fresh one here would
    // lose the fill's angle of 90, checked below.
    n->BorderLinearGradient({looksRed, looksBlue, 0, 0, 0, false, {}});
    EXPECT_EQ(g->border, borderLinear);
    n->BorderConicGradient({{{looksBlue, 1}}, {}, 0, false});
    EXPECT_EQ(n->grads, g);
    // The border field alone says which border gradient counts. Switching to conic leaves the
    // linear data in place, as the check of borderLinear.To shows.
    EXPECT_EQ(g->border, borderConic);
    EXPECT_EQ(g->conic.Angle, 90);
    EXPECT_EQ(g->borderLinear.To, looksBlue);
    EXPECT_EQ(g->borderConic.Stops[0].Color, looksBlue);
  });
}

// The gradients record of an arena slot comes back empty in the next pass that uses
// it, with the storage of its stop lists.
TEST(VisualTest, GradientRecordRefilledEmpty) {
  // One window runs two passes, and the node pointer kept from the first proves that the second
  // pass got the same arena slot. Without that check the test could pass on an unrelated, new
  // record.
  testWindow w;
  node* first = nullptr;
  w.frame([&](Context&) {
    node* n = first = w.c().newElement(kindBox);
    // Five stops are enough to make the kept capacity visible in the next pass.
    n->LinearGradient({looksRed, looksBlue, 0, 0, 0, false, std::vector<GradientStop>(5)});
    n->BorderConicGradient({{{looksRed, 0}, {looksBlue, 1}}, {}, 0, false});
  });
  w.frame([&](Context&) {
    node* n = w.c().newElement(kindBox);
    ASSERT_EQ(n, first);
    // At the start of a pass the element has no gradients, even though its slot still owns the old
    // record in gradsKept. makeGrads hands that record out again, emptied.
    EXPECT_EQ(n->grads, nullptr);
    gradients* g = n->makeGrads();
    EXPECT_EQ(g, n->gradsKept.get());
    EXPECT_TRUE(g->linear.Stops.empty());
    EXPECT_GE(g->linear.Stops.capacity(), 5u);
    EXPECT_EQ(g->linear.From, Color{});
    EXPECT_TRUE(g->borderConic.Stops.empty());
    EXPECT_EQ(g->border, borderPlain);
  });
}

// Every setter in the list is called through handles that no longer name a usable element, and
// must neither crash nor write. A new looks setter belongs in this list too.
TEST(VisualTest, ZeroAndStaleElementsChangeNothing) {
  using testing::setter;
  const std::vector<setter> setters = {
      [](const Element& e) { return e.Background(looksRed); },
      [](const Element& e) { return e.Gradient(looksRed, looksBlue, 0); },
      [](const Element& e) { return e.LinearGradient({}); },
      [](const Element& e) { return e.ConicGradient({}); },
      [](const Element& e) { return e.Stripes(looksRed, 1, 1, 0); },
      [](const Element& e) { return e.Border(1, looksRed); },
      [](const Element& e) { return e.BorderWidth(1, 2); },
      [](const Element& e) { return e.BorderColor(looksRed); },
      [](const Element& e) { return e.BorderStyle(BorderDashed); },
      [](const Element& e) { return e.BorderLinearGradient({}); },
      [](const Element& e) { return e.BorderConicGradient({}); },
      [](const Element& e) { return e.Radius(4); },
      [](const Element& e) { return e.Shadow(1, 1, 1, 1, looksRed); },
      [](const Element& e) { return e.InsetShadow(1, 1, 1, 1, looksRed); },
      [](const Element& e) { return e.Blur(1); },
      [](const Element& e) { return e.Opacity(0.5f); },
      [](const Element& e) { return e.Effect(nullptr); },
      [](const Element& e) { return e.Transform(Scaling(2, 2)); },
      [](const Element& e) { return e.Translate(1, 2); },
      [](const Element& e) { return e.Scale(2, 2); },
      [](const Element& e) { return e.Skew(10, 0); },
      [](const Element& e) { return e.Rotate(10); },
      [](const Element& e) { return e.RotateX(10); },
      [](const Element& e) { return e.RotateY(10); },
      [](const Element& e) { return e.Perspective(100); },
      [](const Element& e) { return e.TransformOrigin(0, 0); },
      [](const Element& e) { return e.BackfaceHidden(); },
      [](const Element& e) { return e.Draw(nullptr); },
      [](const Element& e) { return e.DrawOver(nullptr); },
      [](const Element& e) { return e.Grayscale(); },
      [](const Element& e) { return e.Cursor(Cursor::Pointer); },
      [](const Element& e) { return e.FocusRing(false); },
      [](const Element& e) { return e.Debug(); },
  };
  testing::expectDeadHandlesIgnored(setters, [](testWindow& w, node* n) {
    // The record the stale handle named now belongs to this pass and was left alone.
    EXPECT_EQ(n->fill, 0);
    EXPECT_EQ(n->bg, Color{});
    EXPECT_FALSE(n->transform.set());
    EXPECT_TRUE(n->shadows.empty());
    EXPECT_EQ(n->flags, 0u);
    // A live handle writes its record and comes back for chaining.
    Element e = w.e->wrapElement(n);
    // The chain also passes through clamping, so an opacity of 2 arrives as 1, and four radii
    // arrive in the order given.
    Element same = e.Background(looksRed).Radius(0, 8, 0, 8).Opacity(2).Cursor(Cursor::Text);
    EXPECT_EQ(same.owner, e.owner);
    EXPECT_EQ(same.slot, e.slot);
    EXPECT_EQ(n->bg, looksRed);
    EXPECT_EQ(n->radius, (std::array<float, 4>{0, 8, 0, 8}));
    EXPECT_EQ(n->opacity, 1);
    EXPECT_EQ(n->cursor, 3);
  });
}

}  // namespace visualtest
}  // namespace ruvi::ui
