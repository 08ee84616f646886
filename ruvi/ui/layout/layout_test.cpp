// The layout pass: flex layout, the box model, measuring and absolute and
// attached placement, on a text system with fixed advances (10 points a rune,
// lines as high as the font size).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/layoutwindow_test.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {
namespace {

// Runs a table of cases, each on a window of its own: the row's build makes one container, the
// layout runs, and the children's boxes are compared in child order. A new case needs only a row,
// with boxes relative to the container's border box, so its padding shows in them.
TEST(FlexTest, TheCasesOfOneContainer) {
  struct row {
    std::string name;
    std::function<node*(layoutWindow&)> build;  // returns the container
    std::vector<Rect> want;                      // its children's boxes, relative to it
  } rows[] = {
      {"grow shares the free space",
       [](layoutWindow& l) {
         // Row alone would centre on the cross axis, so AlignItems is what makes the children 20
         // high.
         node* r = l.box()->Row()->AlignItems(AlignStretch)->Width(300)->Height(20);
         r->Children([&] {
           // Grow replaces only an automatic basis, so this one starts at 100. The bases take 200
           // of 300 points and the 100 left over all go to the one child that grows: 100 + 100 =
           // 200.
           l.box()->Basis(100)->Grow(1);
           l.box()->Basis(100);
         });
         return r;
       },
       {{0, 0, 200, 20}, {200, 0, 100, 20}}},
      {"shrink by basis",
       [](layoutWindow& l) {
         // The bases exceed the row by 100 points. Equal bases and equal shrink factors give up 50
         // each.
         node* r = l.box()->Row()->AlignItems(AlignStretch)->Width(100)->Height(20);
         r->Children([&] {
           l.box()->Basis(100);
           l.box()->Basis(100);
         });
         return r;
       },
       {{0, 0, 50, 20}, {50, 0, 50, 20}}},
      {"a minimum is frozen and the rest redistributed",
       [](layoutWindow& l) {
         // An even shrink would leave 50 points each, below the first child's minimum. It is fixed
         // at 80 and the second takes the whole remaining loss, ending at 100 - 80 = 20.
         node* r = l.box()->Row()->AlignItems(AlignStretch)->Width(100)->Height(20);
         r->Children([&] {
           l.box()->Basis(100)->MinWidth(80);
           l.box()->Basis(100);
         });
         return r;
       },
       {{0, 0, 80, 20}, {80, 0, 20, 20}}},
      {"wrap on a strict overflow",
       [](layoutWindow& l) {
         // Two children need 60 + 10 + 60 = 130 of 150 points; a third would need 200 and starts a
         // new line. The gap also separates lines, so that line lies at 20 + 10 = 30.
         node* r = l.box()->Row()->Wrap()->Gap(10)->Width(150)->Height(100)->AlignItems(AlignStart);
         r->Children([&] {
           for (int i = 0; i < 3; i++) l.box()->Size(60, 20);
         });
         return r;
       },
       {{0, 0, 60, 20}, {70, 0, 60, 20}, {0, 30, 60, 20}}},
      {"an exactly full line does not wrap",
       [](layoutWindow& l) {
         // The sum is again 130, now equal to the width: a line breaks only when its items exceed
         // the space, not when they fill it.
         node* r = l.box()->Row()->Wrap()->Gap(10)->Width(130)->Height(100)->AlignItems(AlignStart);
         r->Children([&] {
           for (int i = 0; i < 2; i++) l.box()->Size(60, 20);
         });
         return r;
       },
       {{0, 0, 60, 20}, {70, 0, 60, 20}}},
      {"automatic margins take the free space, justify ignored",
       [](layoutWindow& l) {
         // Both horizontal margins are automatic and split the 100 free points, 50 on each side.
         // Nothing is left for Justify, which would otherwise put the child at 100.
         node* r = l.box()->Row()->Justify(AlignEnd)->Width(300)->Height(20);
         r->Children([&] { l.box()->Size(200, 20)->Margin(0, AutoMargin); });
         return r;
       },
       {{50, 0, 200, 20}}},
      {"a single line stretches to the container",
       [](layoutWindow& l) {
         // The child has only a minimum height, so its height is still automatic and can stretch
         // from 20 to the container's 40.
         node* r = l.box()->Row()->AlignItems(AlignStretch)->Width(100)->Height(40);
         r->Children([&] { l.box()->Width(10)->MinHeight(20); });
         return r;
       },
       {{0, 0, 10, 40}}},
      {"a wrapping line keeps its own thickness",
       [](layoutWindow& l) {
         // The same child as in the case before, but Wrap makes the line as thick as its tallest
         // item, here 20, and stretching fills the line rather than the container.
         node* r = l.box()->Row()->Wrap()->AlignItems(AlignStretch)->Width(100)->Height(40);
         r->Children([&] { l.box()->Width(10)->MinHeight(20); });
         return r;
       },
       {{0, 0, 10, 20}}},
      {"right-to-left row starts at the right edge",
       [](layoutWindow& l) {
         // Placement runs from the right edge: 300 - 50 = 250, then 250 - 60 = 190.
         node* r = l.box()->Row()->Direction(RTL)->Width(300)->Height(20);
         r->Children([&] {
           l.box()->Size(50, 20);
           l.box()->Size(60, 20);
         });
         return r;
       },
       {{250, 0, 50, 20}, {190, 0, 60, 20}}},
      {"reversed right-to-left row starts at the left edge",
       [](layoutWindow& l) {
         // Reverse and right-to-left cancel each other out, so the children run from the left in
         // build order.
         node* r = l.box()->Row()->Direction(RTL)->Reverse()->Width(300)->Height(20);
         r->Children([&] {
           l.box()->Size(50, 20);
           l.box()->Size(60, 20);
         });
         return r;
       },
       {{0, 0, 50, 20}, {50, 0, 60, 20}}},
      {"right-to-left column puts start-aligned items at the right",
       [](layoutWindow& l) {
         // In a column the direction acts on the cross axis: start is the right side, 100 - 30 =
         // 70.
         node* r = l.box()->Direction(RTL)->AlignItems(AlignStart)->Width(100)->Height(100);
         r->Children([&] { l.box()->Size(30, 20); });
         return r;
       },
       {{70, 0, 30, 20}}},
      {"a centred child larger than its line overflows both ways",
       [](layoutWindow& l) {
         node* r = l.box()->Row()->Justify(AlignCenter)->Width(100)->Height(20);
         // Shrink(0) keeps the 150 points. The cross axis centres even a negative space, (20 - 40)
         // / 2 = -10, while the main axis starts at 0 and not at -25.
         r->Children([&] { l.box()->Size(150, 40)->AlignSelf(AlignCenter)->Shrink(0); });
         return r;
       },
       {{0, -10, 150, 40}}},
      {"icons and fixed heights never stretch",
       [](layoutWindow& l) {
         node* r = l.box()->Row()->AlignItems(AlignStretch)->Width(100)->Height(40);
         r->Children([&] {
           l.c().newElement(kindIcon)->Width(10);  // square without an SVG: 10 high
           l.box()->Width(10)->Height(10);
         });
         return r;
       },
       {{0, 0, 10, 10}, {10, 0, 10, 10}}},
      {"a growing column child has no automatic minimum",
       [](layoutWindow& l) {
         node* col = l.box()->Width(100)->Height(100);
         col->Children([&] {
           // Grow sets the basis to 0%, and the 60 points of content do not act as a minimum, so
           // the child gets only what the fixed one leaves: 100 - 80 = 20.
           l.box()->Grow(1)->Children([&] { l.box()->Height(60); });
           l.box()->Height(80);
         });
         return col;
       },
       {{0, 0, 100, 20}, {0, 20, 100, 80}}},
      {"a column child that does not grow keeps its content height",
       [](layoutWindow& l) {
         node* col = l.box()->Width(100)->Height(100);
         col->Children([&] {
           // Without Grow the child starts from its content height of 60 and does not go below it.
           // The column overflows, 60 + 80 = 140 in 100 points, and the second child still follows
           // at 60.
           l.box()->Children([&] { l.box()->Height(60); });
           l.box()->Height(80);
         });
         return col;
       },
       {{0, 0, 100, 60}, {0, 60, 100, 80}}},
      {"space between and padding",
       [](layoutWindow& l) {
         // Padding leaves a content box of 100 × 20. The children use 40 points, and the other 60
         // lie between them: 5 + 20 + 60 = 85.
         node* r = l.box()->Row()->Justify(AlignSpaceBetween)->Padding(5)->Width(110)->Height(30);
         r->Children([&] {
           l.box()->Size(20, 20);
           l.box()->Size(20, 20);
         });
         return r;
       },
       {{5, 5, 20, 20}, {85, 5, 20, 20}}},
  };
  for (const row& r : rows) {
    layoutWindow l;
    node* n = nullptr;
    // The first function builds the tree and the second runs once it is laid out, so n is set by
    // then.
    l.run([&] { n = r.build(l); },
          [&] {
            std::vector<Rect> got;
            // After the pass the positions are window coordinates; subtracting the container's
            // makes them comparable with the table.
            for (node* ch = n->first; ch; ch = ch->next) got.push_back({ch->x - n->x, ch->y - n->y, ch->w, ch->h});
            // A fatal failure leaves only this lambda, so the loop below never indexes past want
            // and the remaining cases still run.
            ASSERT_EQ(got.size(), r.want.size()) << r.name;
            for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], r.want[i]) << r.name << ", child " << i;
          });
  }
}

// Guards the commit flag of boxLayout: a measuring call must return the same used size as a real
// one without writing to the children.
TEST(FlexTest, MeasuringMovesNothingAndAgreesWithLayout) {
  layoutWindow l;
  node* r = nullptr;
  l.run(
      [&] {
        r = l.box()->Row()->Wrap()->Gap(4)->Padding(3);
        r->Children([&] {
          l.label("one two three");
          // In 100 points this box and the label after it cannot share a line, since 70 + 4 + 40 =
          // 114.
          l.box()->Size(70, 12);
          l.label("four");
        });
      },
      [&] {
        // A value no layout would give as a size, so a write during measuring shows up.
        for (node* ch = r->first; ch; ch = ch->next) ch->x = ch->y = ch->w = ch->h = -7;
        const usedSize measured = boxLayout(r, 100, unbounded, false);
        for (node* ch = r->first; ch; ch = ch->next) EXPECT_EQ(box(ch), (Rect{-7, -7, -7, -7}));
        const usedSize laid = boxLayout(r, 100, unbounded, true);
        EXPECT_EQ(measured.w, laid.w);
        EXPECT_EQ(measured.h, laid.h);
        EXPECT_GT(laid.h, 12);  // wrapped into lines
        EXPECT_EQ(l.w.e->flex.items.size(), 0u);  // the scratch is back at its start
      });
}

// Builds the same tree in two frames: the first checks sizes and leaves a scroll offset behind,
// the second checks what the layout made of that offset.
TEST(BoxTest, SizesInsetsAndScrolling) {
  layoutWindow l;
  node *pct = nullptr, *clamp = nullptr, *scroll = nullptr, *inner = nullptr, *hscroll = nullptr, *narrow = nullptr;
  node *ltr = nullptr, *rtl = nullptr;
  auto build = [&] {
    pct = l.box()->WidthPercent(50)->Padding(5);
    // The minimum is above the maximum on purpose: the minimum wins, so clampW gives 200 for 50.
    clamp = l.box()->MinWidth(200)->MaxWidth(100);
    // Taller than its 300 points of content: contentH is then the box's own 500, which leaves a
    // largest offset of 0.
    scroll = l.box()->Height(500)->Width(100);
    scroll->flags |= flagScrollY;
    scroll->Children([&] { inner = l.box()->Height(300); });
    hscroll = l.box()->Row()->Direction(RTL)->Width(200)->Height(10);
    hscroll->flags |= flagScrollX;
    hscroll->Children([&] { narrow = l.box()->Size(50, 10); });
    // Both horizontal insets are set on an element in the flow, where only one can move it: the
    // left one in left-to-right, +10, the right one in right-to-left, -20.
    ltr = l.box()->Left(10)->Right(20);
    rtl = l.box()->Left(10)->Right(20)->Direction(RTL);
  };
  l.run(build, [&] {
    // Only the padding remains, 5 on each side, as the box has no content.
    EXPECT_EQ(fitWidth(pct, unbounded, unbounded), 10);  // percent of an unknown width is unset
    EXPECT_EQ(fitWidth(pct, 300, 300), 150);
    EXPECT_EQ(clamp->clampW(50, 300), 200);
    EXPECT_EQ(scroll->contentH, 500);
    EXPECT_EQ(narrow->x - hscroll->x, 150);  // short content hugs the right edge
    EXPECT_EQ(ltr->relative(100, 100), (Point{10, 0}));
    EXPECT_EQ(rtl->relative(100, 100), (Point{-20, 0}));
    node m;
    // The sides run top, right, bottom, left. The automatic right margin counts as 0 in the sum,
    // leaving the left 5.
    m.margin = {0, AutoMargin, 0, 5};
    EXPECT_EQ(m.marginX(), 5);
    // Set after this frame's layout, so the next run is the first to see it. It lives in st, which
    // carries it over to the next frame.
    scroll->st->scrollY = 100;
  });
  l.run(build, [&] {
    EXPECT_EQ(scroll->st->scrollY, 0);  // clamped: the content fits
    EXPECT_EQ(inner->y, scroll->y);
  });
}

TEST(MeasureTest, TextLeavesAndHeights) {
  layoutWindow l;
  l.run([] {},
        [&] {
          node* t = l.label("aa bbbb c");
          t->ts.size = 14;
          t->ts.set |= tsSize;
          // Nine runes at 10 points each, unwrapped.
          EXPECT_EQ(intrinsic(t, true), 90);
          EXPECT_EQ(intrinsic(t, false), 40);  // the widest word
          node* s = l.label("aa bbbb c");
          s->single = true;
          s->maxLines = 1;
          // A single-line label may shrink to nothing, so its smallest width is 0 instead of that
          // of its widest word.
          EXPECT_EQ(intrinsic(s, false), 0);
          EXPECT_EQ(heightAt(t, 50, unbounded), 14 * 3);  // "aa " / "bbbb " / "c"

          // The first four widths asked are cached, later ones measured anew.
          node* b = l.box();
          node* inside = nullptr;
          b->Children([&] { inside = l.box()->Height(10); });
          // The first four widths fill the measures; 50 comes fifth and finds no room.
          for (float w : {10, 20, 30, 40, 50}) EXPECT_EQ(heightAt(b, w, unbounded), 10);
          // Written straight into the field, so the kept measures stay as they were: 30 still
          // answers 10, while 50 is computed again and gives 25.
          inside->height.v = 25;
          EXPECT_EQ(heightAt(b, 30, unbounded), 10);
          EXPECT_EQ(heightAt(b, 50, unbounded), 25);
          EXPECT_EQ(b->nmeasure, 4);

          // Line height and alignment as the text engine takes them.
          node* p = l.box();
          p->ts.size = 20;
          p->ts.lineHeight = 30;
          p->ts.fixedLine = true;
          p->ts.set |= tsSize | tsLineHeight;
          node* child = nullptr;
          p->Children([&] { child = l.label("x"); });
          // The fixed line height of 30 points reaches the text engine as a multiple of the font
          // size, 30 / 20 = 1.5. The child sets neither itself and takes both from p.
          EXPECT_EQ(child->textParams(0).Style.LineHeight, 1.5f);
          EXPECT_EQ(child->textParams(0).Align, text::Align::Start);
          // Implicit right-to-left. The alignment changes from Start to Right here, and AlignEnd
          // below becomes Left, so logical alignments follow the direction.
          child->setDir(true, false);
          EXPECT_EQ(child->textParams(0).Align, text::Align::Right);
          child->ts.align = AlignEnd;
          child->ts.set |= tsAlign;
          EXPECT_EQ(child->textParams(0).Align, text::Align::Left);
          EXPECT_TRUE(child->textParams(0).RTL);
          EXPECT_EQ(child->textParams(0).Style.Size, 20);
        });
}

// Checks absolute boxes inside a 200 × 100 host, attached boxes near the window's edges, and the
// box of a label merged into its parent's text.
TEST(PlaceTest, AbsoluteAndAttached) {
  layoutWindow l;
  node *stretch = nullptr, *centred = nullptr, *wide = nullptr, *plain = nullptr, *plainRTL = nullptr,
       *ghost = nullptr;
  node *target = nullptr, *tip = nullptr, *edge = nullptr, *edgeTip = nullptr, *rtlTarget = nullptr,
       *popover = nullptr;
  node *para = nullptr, *link = nullptr;
  l.run(
      [&] {
        node* host = l.box()->Width(200)->Height(100);
        host->Children([&] {
          // Insets and margins together fix the width: 200 - 20 - 10 = 170, starting at 10 + 5 =
          // 15.
          stretch = l.box()->Absolute()->Left(10)->Right(10)->Margin(0, 5)->Height(10);
          // The insets leave 180 points for a width of 100; the automatic margins split the other
          // 80, so x is 10 + 40 = 50.
          centred = l.box()->Absolute()->Left(10)->Right(10)->Width(100)->Margin(0, AutoMargin)->Height(10);
          // 250 points do not fit in the 180 between the insets. The automatic margins then become
          // 0, not negative, and the box stays at its left inset.
          wide = l.box()->Absolute()->Left(10)->Right(10)->Width(250)->Margin(0, AutoMargin)->Height(10);
          // Without insets an absolute box goes to the start side of its host, moved in by the
          // margin there: 7 from the left here, 6 from the right for the right-to-left one below.
          plain = l.box()->Absolute()->Size(30, 10)->Margin(0, 0, 0, 7);
          plainRTL = l.box()->Absolute()->Size(30, 10)->Margin(0, 6, 0, 0)->Direction(RTL);
          ghost = l.box()->Absolute()->Size(30, 10);
          ghost->leaving = 2;
        });
        // Near the window's bottom (600) and left edge.
        target = l.box()->Absolute()->Top(570)->Left(300)->Size(40, 20);
        // Below the target it would end at 590 + 50 = 640, past the window's 600, so it flips to
        // 570 - 50 = 520.
        tip = l.box()->AttachTo(target, AnchorBottomLeft, AnchorTopLeft)->Size(100, 50);
        edge = l.box()->Absolute()->Top(100)->Left(2)->Size(10, 10);
        edgeTip = l.box()->AttachTo(edge, AnchorBottomLeft, AnchorTopLeft)->Size(100, 20);
        rtlTarget = l.box()->Absolute()->Top(200)->Left(400)->Size(100, 20)->Direction(RTL);
        // Takes the target's direction, as it sets none itself. Start is then the right side: the
        // right edges meet at 500, giving x = 500 - 150 = 350.
        popover = l.box()->AttachTo(rtlTarget, AnchorBottomStart, AnchorTopStart)->Size(150, 40);
        para = l.label("hello ")->Absolute()->Top(300)->Left(20)->Padding(2);
        para->ts.size = 10;
        para->ts.set |= tsSize;
        para->Children([&] { link = l.label("world"); });  // merged: "hello world", the link [6, 11)
      },
      [&] {
        const float hx = stretch->parent->x, hy = stretch->parent->y;
        EXPECT_EQ(box(stretch), (Rect{hx + 15, hy, 170, 10}));
        EXPECT_EQ(centred->x - hx, 50);
        EXPECT_EQ(wide->x - hx, 10);
        EXPECT_EQ(plain->x - hx, 7);
        EXPECT_EQ(plainRTL->x - hx, 200 - 30 - 6);
        EXPECT_EQ(ghost->w, 0);  // never placed here
        EXPECT_EQ(box(tip), (Rect{300, 520, 100, 50}));  // flipped above the target
        EXPECT_EQ(box(edgeTip), (Rect{4, 110, 100, 20}));  // kept 4 points inside the window
        EXPECT_EQ(popover->dir, dirRTL);
        EXPECT_EQ(box(popover), (Rect{350, 220, 150, 40}));  // opens to the left
        // The link's box is the union of its characters' rectangles.
        EXPECT_EQ(laidOutBox(link), (Rect{20 + 2 + 60, 300 + 2, 50, 10}));
      });
}

TEST(LayoutTest, ASteadyLayoutAllocatesNothing) {
  // Measured by the layout benchmark; here only that a layout of the same tree
  // twice leaves the scratch empty and the boxes unchanged.
  layoutWindow l;
  std::vector<Rect> first;
  // Both frames build the same tree; the first stores the boxes and the second must reproduce
  // them.
  for (int frame = 0; frame < 2; frame++) {
    l.run(
        [&] {
          node* col = l.box()->Padding(8)->Gap(4);
          col->Children([&] {
            for (int i = 0; i < 5; i++) {
              node* r = l.box()->Row()->Gap(6);
              r->Children([&] {
                l.label("name " + std::to_string(i))->Grow(1);
                l.box()->Size(40, 20);
              });
            }
          });
        },
        [&] {
          std::vector<Rect> got;
          // Collects the boxes parent first, so equal lists mean equal boxes at equal places in
          // the tree. The lambda needs std::function to call itself.
          std::function<void(node*)> walk = [&](node* n) {
            got.push_back(box(n));
            for (node* c = n->first; c; c = c->next) walk(c);
          };
          walk(l.c().root);
          if (frame == 0)
            first = got;
          else
            EXPECT_EQ(got, first);
          EXPECT_TRUE(l.w.e->flex.items.empty());
          EXPECT_TRUE(l.w.e->flex.lines.empty());
        });
  }
}

}  // namespace
}  // namespace ruvi::ui
