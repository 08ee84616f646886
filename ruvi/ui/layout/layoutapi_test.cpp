// The layout setters and the writing direction as they land on element records.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/settertest.hpp"

namespace ruvi::ui {
namespace {

using testing::onBox;
using testing::testWindow;
using step = std::function<void(node*)>;
using sides = std::array<float, 4>;


// Each table row gets its own onBox call, runs its steps in order and then compares both the
// physical sides and the bits that remember a start or end write. The second half repeats this for
// margins, borders and insets on single boxes, where earlier calls shape the later results.
TEST(LayoutSetTest, ShorthandAndSides) {
  struct row {
    std::string name;
    bool rtl;  // the element's direction when the steps start
    std::vector<step> steps;
    // Order is top, right, bottom, left, as the first row shows: Padding(4, 8, 2) gives 4, 8, 2
    // and the left side copies the right, 8. No value, or more than four, gives zeros and also
    // wipes an earlier Padding(3).
    sides pad;
    // A set bit makes a later direction change swap left and right. Padding(0, 5, 0, 0),
    // PaddingStart(8), Direction(RTL) goes from {0, 5, 0, 8} to {0, 8, 0, 5}: the whole pair is
    // exchanged, including the 5 that was written physically. With the bit cleared by Padding or
    // PaddingX, the sides stay where they are.
    uint8_t logical;
  } rows[] = {
      {"three values", false, {[](node* n) { n->Padding(4, 8, 2); }}, {4, 8, 2, 8}, 0},
      {"no value", false, {[](node* n) { n->Padding(3)->Padding(); }}, {}, 0},
      {"five values", false, {[](node* n) { n->Padding(3)->Padding(1, 2, 3, 4, 5); }}, {}, 0},
      {"start ltr", false, {[](node* n) { n->PaddingStart(8); }}, {0, 0, 0, 8}, logicalPaddingStart},
      {"start rtl", true, {[](node* n) { n->PaddingStart(8); }}, {0, 8, 0, 0}, logicalPaddingStart},
      {"end rtl", true, {[](node* n) { n->PaddingEnd(6); }}, {0, 0, 0, 6}, logicalPaddingEnd},
      {"start then rtl swaps",
       false,
       {[](node* n) { n->Padding(0, 5, 0, 0)->PaddingStart(8)->Direction(RTL); }},
       {0, 8, 0, 5},
       logicalPaddingStart},
      {"start then ltr on rtl", true, {[](node* n) { n->PaddingStart(8)->Direction(LTR); }}, {0, 0, 0, 8},
       logicalPaddingStart},
      {"padding clears the bits",
       false,
       {[](node* n) { n->PaddingStart(8)->Padding(0)->Padding(0, 1, 0, 2)->Direction(RTL); }},
       {0, 1, 0, 2},
       0},
      {"horizontal padding clears them",
       false,
       {[](node* n) { n->PaddingStart(8)->PaddingX(4)->Direction(RTL); }},
       {0, 4, 0, 4},
       0},
      {"vertical padding keeps them",
       false,
       {[](node* n) { n->PaddingStart(8)->PaddingY(2)->Direction(RTL); }},
       {2, 8, 2, 0},
       logicalPaddingStart},
  };
  for (const row& r : rows) {
    onBox([&](node* n) {
      // The direction has to be in place before the steps, because PaddingStart picks its side
      // when it is called: PaddingStart(8) lands on index 1 here and on index 3 in a left-to-right
      // box.
      if (r.rtl) n->setDir(true, false);
      for (const step& s : r.steps) s(n);
      EXPECT_EQ(n->pad, r.pad) << r.name;
      EXPECT_EQ(n->logical, r.logical) << r.name;
    });
  }

  // Margins, borders and insets follow the same rules, each group on its own bits.
  onBox([](node* n) {
    // Margin(1, 2) gives {1, 2, 1, 2}, MarginStart(9) replaces the left side, and MarginY(7)
    // replaces top and bottom without touching the start bit.
    n->Margin(1, 2)->MarginStart(9)->MarginY(7);
    EXPECT_EQ(n->margin, (sides{7, 2, 7, 9}));
    // Both calls write index 3 in a left-to-right box. The later Left(5) wins and takes the inset
    // start bit away, which is why only the margin bit is left in the check below.
    n->Start(10)->Left(5);
    EXPECT_EQ(n->inset[3], (length{5, unitPoints}));
    EXPECT_EQ(n->logical, logicalMarginStart);
    // Points and percentages share one field per side, so the unit is stored with the value. This
    // call also sets the inset end bit that the direction change below depends on.
    n->EndPercent(30);
    EXPECT_EQ(n->inset[1], (length{30, unitPercent}));
    n->BorderStartWidth(2);
    EXPECT_EQ(n->border, (sides{0, 0, 0, 2}));
    n->Direction(RTL);
    // Margin and border swapped (their bits are set); the inset end swapped too.
    EXPECT_EQ(n->margin, (sides{7, 9, 7, 2}));
    EXPECT_EQ(n->border, (sides{0, 2, 0, 0}));
    // One bit is enough to swap the pair: only the end was written logically, yet the 5 points set
    // through Left move to the right side as well.
    EXPECT_EQ(n->inset[3], (length{30, unitPercent}));
    EXPECT_EQ(n->inset[1], (length{5, unitPoints}));
    // Right is now the start side: writing it clears the start bit only.
    n->Start(4)->Right(3);
    EXPECT_EQ(n->logical & (logicalInsetStart | logicalInsetEnd), logicalInsetEnd);
    // The horizontal margin and the full border setter each clear the bits of their own group, so
    // the inset end bit is the only one to survive.
    n->MarginX(0)->BorderWidth(1);
    EXPECT_EQ(n->logical, logicalInsetEnd);
  });
  onBox([](node* n) {
    n->setDir(true, false);
    n->BorderStartWidth(2);
    EXPECT_EQ(n->border, (sides{0, 2, 0, 0}));
    // The swap works in both directions: the start border written on the right moves to the left
    // when the box turns left-to-right.
    n->Direction(LTR);
    EXPECT_EQ(n->border, (sides{0, 0, 0, 2}));
    // Scrollbar insets use the same shorthand as padding, so with three values the left side takes
    // the right one, 2.
    n->ScrollbarInsets(1, 2, 3);
    EXPECT_EQ(n->barInset, (sides{1, 2, 3, 2}));
  });
}

TEST(LayoutSetTest, ModesAndFactors) {
  struct row {
    std::string name;
    std::vector<step> steps;
    // Row() turns an automatic alignment into centre and leaves another value such as AlignEnd
    // alone. Grid() turns centre back into automatic only when the box was a row, even if the
    // centre was set explicitly before Row(); on a column the centre stays.
    Align align;
    // Grid() also ends row mode, so the two are not both true in these rows. Column() ends row
    // mode too, but keeps the centre that Row() brought in.
    bool isRow, isGrid;
  } modes[] = {
      {"fresh", {}, AlignAuto, false, false},
      {"row", {[](node* n) { n->Row(); }}, AlignCenter, true, false},
      {"row keeps end", {[](node* n) { n->AlignItems(AlignEnd)->Row(); }}, AlignEnd, true, false},
      {"row then end", {[](node* n) { n->Row()->AlignItems(AlignEnd); }}, AlignEnd, true, false},
      {"row then grid", {[](node* n) { n->Row()->Grid(); }}, AlignAuto, false, true},
      {"explicit centre, row, grid", {[](node* n) { n->AlignItems(AlignCenter)->Row()->Grid(); }}, AlignAuto, false,
       true},
      {"column after row", {[](node* n) { n->Row()->Column(); }}, AlignCenter, false, false},
      {"grid of a column keeps centre", {[](node* n) { n->AlignItems(AlignCenter)->Grid(); }}, AlignCenter, false,
       true},
  };
  for (const row& r : modes) {
    onBox([&](node* n) {
      for (const step& s : r.steps) s(n);
      EXPECT_EQ(n->align, r.align) << r.name;
      EXPECT_EQ(n->row, r.isRow) << r.name;
      EXPECT_EQ(n->grid, r.isGrid) << r.name;
    });
  }
  onBox([](node* n) {
    EXPECT_EQ(n->shrink, 1);
    // Growing without a basis of its own sets the basis to zero percent, so the box's share does
    // not start from its content size.
    n->Grow(1);
    EXPECT_EQ(n->basis, (length{0, unitPercent}));
    // An explicit basis survives a later Grow: the 50 points stay and only the factor changes.
    n->Basis(50)->Grow(2);
    EXPECT_EQ(n->basis, (length{50, unitPoints}));
    EXPECT_EQ(n->grow, 2);
    // Gap(3) writes both axes and GapY(4) then replaces one, so their order matters. WrapReverse
    // turns on wrapping itself as well as its reversal.
    n->Center()->WrapReverse()->Reverse()->Gap(3)->GapY(4);
    EXPECT_EQ(n->justify, AlignCenter);
    EXPECT_TRUE(n->wrap && n->wrapReverse && n->reverse);
    EXPECT_EQ(n->gapX, 3);
    EXPECT_EQ(n->gapY, 4);
    // Fill replaces the width and height that Size wrote, while the minimum and maximum are
    // separate fields and stay.
    n->Size(10, 20)->MinWidthPercent(5)->MaxHeight(-1)->Fill();
    EXPECT_EQ(n->width, (length{100, unitPercent}));
    EXPECT_EQ(n->height, (length{100, unitPercent}));
    EXPECT_EQ(n->minW, (length{5, unitPercent}));
    EXPECT_EQ(n->maxH, (length{-1, unitPoints}));  // stored unchanged
  });
  // Grid cells and tracks.
  onBox([](node* n) {
    // Start positions below 1 are raised to 1, but spans are stored as given, so code that reads a
    // span must cope with zero and negative numbers.
    n->ColumnStart(0)->RowStart(-3)->ColumnSpan(0)->RowSpan(-1);
    EXPECT_EQ(n->cell.col, 1);
    EXPECT_EQ(n->cell.row, 1);
    EXPECT_EQ(n->cell.colSpan, 0);
    EXPECT_EQ(n->cell.rowSpan, -1);
    // A count is shorthand for that many tracks of one fraction each; a count of zero empties the
    // list again.
    n->Columns(3);
    EXPECT_EQ(n->cols, (std::vector<Track>(3, Track{trackFraction, 1})));
    EXPECT_FALSE(n->grid);  // tracks alone do not make a grid
    n->Columns(0);
    EXPECT_TRUE(n->cols.empty());
    // Fr(-2) becomes a fraction of 0, and a default Track is an automatic one with value 0.
    const Track tracks[] = {Track{trackFixed, 80}, Fr(-2), Track{}};
    n->ColumnTracks(tracks)->Rows(2);
    EXPECT_EQ(n->cols, (std::vector<Track>{{trackFixed, 80}, {trackFraction, 0}, {trackAuto, 0}}));
    EXPECT_EQ(n->rows.size(), 2u);
  });
}

TEST(LayoutSetTest, AttachmentAndLists) {
  // Start and end anchors become left or right according to the direction, and the vertical part
  // is kept: the top end becomes top left in a right-to-left box.
  EXPECT_EQ(physicalAnchor(AnchorStart, false), AnchorLeft);
  EXPECT_EQ(physicalAnchor(AnchorStart, true), AnchorRight);
  EXPECT_EQ(physicalAnchor(AnchorBottomEnd, false), AnchorBottomRight);
  EXPECT_EQ(physicalAnchor(AnchorTopEnd, true), AnchorTopLeft);
  // A number outside the enumeration still gives a usable anchor, the bottom right one.
  EXPECT_EQ(physicalAnchor(40, false), AnchorBottomRight);
  // The point is a fraction of the box, with x running to the right and y downwards, so the bottom
  // anchor is halfway across and all the way down.
  EXPECT_EQ(anchorPoint(AnchorBottom), (Point{0.5f, 1}));

  testWindow w, other;
  Element foreign, stale;
  // This frame stays open until the end of the test, so the handle made in it is refused for
  // belonging to another window and not for being out of date.
  other.beginFrame();
  other.pass([&](Context&) { foreign = other.e->wrapElement(other.c().newElement(kindBox)); });
  // The handle comes from a frame that is over before the next one starts, which is what makes it
  // stale there.
  w.frame([&](Context&) { stale = w.e->wrapElement(w.c().newElement(kindBox)); });
  w.frame([&](Context&) {
    node* target = w.c().newElement(kindBox);
    node* n = w.c().newElement(kindBox);
    Element e = w.e->wrapElement(n);
    n->Attach(static_cast<Anchor>(20), AnchorLeft);
    EXPECT_EQ(n->attach, 214);
    EXPECT_TRUE(n->flags & flagOutOfFlow);
    // Attach has just written both fields. They are cleared so that the zeros checked in the loop
    // prove that a refused AttachTo wrote nothing.
    n->flags = 0;
    n->attach = 0;
    for (const Element& t : {foreign, stale, Element()}) {
      // A refused target still returns the element's own handle, so a chain of calls goes on with
      // the same element.
      EXPECT_EQ(e.AttachTo(t, AnchorBottom, AnchorTop).slot, e.slot);
      EXPECT_EQ(n->flags, 0u);
      EXPECT_EQ(n->attach, 0);
      EXPECT_EQ(n->placeOn, nullptr);
    }
    // A right-to-left target lends its direction unless the element has its own.
    target->Direction(RTL);
    // The box is still left-to-right, so the 6 goes to the left with its start bit set. Taking
    // over the target's direction then swaps it to index 1.
    n->MarginStart(6);
    e.AttachTo(w.e->wrapElement(target), AnchorBottomStart, AnchorTopStart);
    EXPECT_EQ(n->placeOn, target);
    EXPECT_EQ(n->popover, target);
    EXPECT_EQ(n->attach, attachCode(AnchorBottomStart, AnchorTopStart));
    // The explicit bit is missing because the direction is borrowed from the target. The box
    // below, with its own LTR, has only that bit and is not turned.
    EXPECT_EQ(n->dir, dirRTL);
    EXPECT_EQ(n->margin[1], 6);
    node* own = w.c().newElement(kindBox);
    own->Direction(LTR)->AttachTo(target, AnchorBottom, AnchorTop);
    EXPECT_EQ(own->dir, dirExplicit);

    // Dividers: refused requests leave no trace; accepted ones pile up in order.
    n->Dividers(0, RGB(0, 0, 0))->Dividers(1, RGB(0, 0, 0).Alpha(0))->Dividers(NAN, RGB(0, 0, 0));
    // The three refusals are a zero width, a fully transparent colour and a width that is not a
    // number.
    EXPECT_FALSE(n->flags & flagDividers);
    EXPECT_TRUE(w.c().dividers.empty());
    n->Dividers(1, RGB(1, 1, 1))->Dividers(2, RGB(2, 2, 2));
    EXPECT_TRUE(n->flags & flagDividers);
    // The lines below index the list, so a wrong size has to stop here. ASSERT_EQ returns from
    // this lambda only, and the code after the frame call still runs.
    ASSERT_EQ(w.c().dividers.size(), 2u);
    EXPECT_EQ(w.c().dividers[0].e, n);
    EXPECT_EQ(w.c().dividers[0].width, 1);
    EXPECT_EQ(w.c().dividers[1].color, RGB(2, 2, 2));

    n->RowWidth(120);
    EXPECT_TRUE(n->flags & flagScrollX);
    EXPECT_EQ(n->rowMinW, 120);
    // A negative width is stored as 0 and also switches horizontal scrolling off again, so the
    // flag and the width stay in step.
    n->RowWidth(-5);
    EXPECT_EQ(n->rowMinW, 0);
    EXPECT_FALSE(n->flags & flagScrollX);

    n->Clip()->Invisible()->Fit(4);
    // The masked flags are compared with the whole mask, since a plain test of the mask would pass
    // with just one of the three bits set.
    EXPECT_TRUE((n->flags & (flagClipX | flagClipY | flagInvisible)) == (flagClipX | flagClipY | flagInvisible));
    EXPECT_EQ(n->fit, 4);
  });
  other.endFrame();
}

TEST(LayoutSetTest, VerticalOnlyOnTheSliderBase) {
  testWindow w;
  const ui::Key key{sliderKey{}};
  // The first round starts without kept state, and the second finds the settings that the first
  // one left behind.
  for (int frame = 0; frame < 2; frame++) {
    w.frame([&](Context&) {
      node* box = w.c().newElement(kindBox);
      box->Vertical();
      EXPECT_FALSE(box->vertical);
      // A refused call must not create local state on the box either.
      EXPECT_EQ(box->st->locals, nullptr);
      node* slider = w.c().newElement(kindBox);
      // The widget name is what lets Vertical take effect, so it has to be set before the call.
      slider->widget = "SliderBase";
      if (frame == 1) {
        // The option stays in the state from the frame before.
        auto& kept = coreLocal<sliderSettings>(slider, key, [] { return sliderSettings{}; });
        EXPECT_TRUE(kept.now.vertical);
        // Without this reset the kept value would already be true, and the check below would pass
        // even if Vertical wrote nothing in this frame.
        kept.now.vertical = false;
      }
      slider->Vertical();
      EXPECT_TRUE(slider->vertical);
      EXPECT_TRUE(coreLocal<sliderSettings>(slider, key, [] { return sliderSettings{}; }).now.vertical);
    });
  }
}

TEST(DirectionTest, PassesDownToChildrenWithoutTheirOwn) {
  testWindow w;
  w.frame([&](Context& ctx) {
    EXPECT_EQ(ctx.Direction(), LTR);
    node* outer = w.c().newElement(kindBox);
    node *follows = nullptr, *own = nullptr, *deep = nullptr;
    // The children are built while the container is still left-to-right, so the later
    // Direction(RTL) has to reach records that already exist, including the grandchild.
    outer->Children([&] {
      follows = w.c().newElement(kindBox);
      follows->PaddingStart(3);
      follows->Children([&] { deep = w.c().newElement(kindBox); });
      own = w.c().newElement(kindBox);
      own->Direction(LTR)->PaddingStart(3);
    });
    outer->Direction(RTL);
    // The container carries the explicit bit because the direction was set on it directly;
    // children that only follow it get the direction without that bit.
    EXPECT_EQ(outer->dir, dirRTL | dirExplicit);
    EXPECT_EQ(follows->dir, dirRTL);
    EXPECT_EQ(deep->dir, dirRTL);
    EXPECT_EQ(own->dir, dirExplicit);
    // The inherited change swaps sides just like a direct one: the 3 moves from left to right
    // here, and stays on the left in the child with its own direction.
    EXPECT_EQ(follows->pad, (sides{0, 3, 0, 0}));
    EXPECT_EQ(own->pad, (sides{0, 0, 0, 3}));
    // Built inside a right-to-left container: right-to-left from the start.
    outer->Children([&] {
      EXPECT_EQ(ctx.Direction(), RTL);
      node* late = w.c().newElement(kindBox);
      EXPECT_EQ(late->dir, dirRTL);
      late->PaddingStart(5)->Start(2);
      EXPECT_EQ(late->pad[1], 5);
      EXPECT_EQ(late->inset[1], (length{2, unitPoints}));
    });
    // The context reports the direction of the container being filled, and goes back to the outer
    // one when Children returns.
    EXPECT_EQ(ctx.Direction(), LTR);
    // Setting the same direction again swaps nothing.
    follows->setDir(true, false);
    EXPECT_EQ(follows->pad, (sides{0, 3, 0, 0}));
  });
  EXPECT_EQ(w.ctx().Direction(), LTR);  // outside a frame
  // The window's host supplies the starting direction of a frame, so elements made at the top
  // level are right-to-left without any call on them.
  w.h.rtl = true;
  w.frame([&](Context& ctx) {
    EXPECT_EQ(ctx.Direction(), RTL);
    EXPECT_EQ(w.c().newElement(kindBox)->dir, dirRTL);
  });
  EXPECT_EQ(String(RTL), "rtl");
  EXPECT_EQ(String(LTR), "ltr");
  // A value that is neither direction is printed as left-to-right.
  EXPECT_EQ(String(static_cast<Direction>(7)), "ltr");
}

TEST(LayoutSetTest, ZeroAndStaleElementsChangeNothing) {
  using testing::setter;
  // The two track setters capture this array by reference, so it has to outlive the list and the
  // call that runs it.
  const Track tracks[] = {Fr(1)};
  const std::vector<setter> setters = {
      [](const Element& e) { return e.BorderStartWidth(1); },
      [](const Element& e) { return e.BorderEndWidth(1); },
      [](const Element& e) { return e.Row(); },
      [](const Element& e) { return e.Column(); },
      [](const Element& e) { return e.Grid(); },
      [](const Element& e) { return e.Wrap(); },
      [](const Element& e) { return e.WrapReverse(); },
      [](const Element& e) { return e.Reverse(); },
      [](const Element& e) { return e.Direction(RTL); },
      [](const Element& e) { return e.Vertical(); },
      [](const Element& e) { return e.Justify(AlignEnd); },
      [](const Element& e) { return e.AlignItems(AlignEnd); },
      [](const Element& e) { return e.AlignSelf(AlignEnd); },
      [](const Element& e) { return e.AlignContent(AlignEnd); },
      [](const Element& e) { return e.Center(); },
      [](const Element& e) { return e.JustifyItems(AlignEnd); },
      [](const Element& e) { return e.JustifySelf(AlignEnd); },
      [](const Element& e) { return e.Gap(1); },
      [](const Element& e) { return e.GapX(1); },
      [](const Element& e) { return e.GapY(1); },
      [](const Element& e) { return e.Padding(1, 2); },
      [](const Element& e) { return e.PaddingX(1); },
      [](const Element& e) { return e.PaddingY(1); },
      [](const Element& e) { return e.PaddingStart(1); },
      [](const Element& e) { return e.PaddingEnd(1); },
      [](const Element& e) { return e.Margin(1); },
      [](const Element& e) { return e.MarginX(1); },
      [](const Element& e) { return e.MarginY(1); },
      [](const Element& e) { return e.MarginStart(1); },
      [](const Element& e) { return e.MarginEnd(1); },
      [](const Element& e) { return e.ScrollbarInsets(1); },
      [](const Element& e) { return e.Width(1); },
      [](const Element& e) { return e.WidthPercent(1); },
      [](const Element& e) { return e.Height(1); },
      [](const Element& e) { return e.HeightPercent(1); },
      [](const Element& e) { return e.Size(1, 1); },
      [](const Element& e) { return e.FillWidth(); },
      [](const Element& e) { return e.FillHeight(); },
      [](const Element& e) { return e.Fill(); },
      [](const Element& e) { return e.MinWidth(1); },
      [](const Element& e) { return e.MinWidthPercent(1); },
      [](const Element& e) { return e.MinHeight(1); },
      [](const Element& e) { return e.MinHeightPercent(1); },
      [](const Element& e) { return e.MaxWidth(1); },
      [](const Element& e) { return e.MaxWidthPercent(1); },
      [](const Element& e) { return e.MaxHeight(1); },
      [](const Element& e) { return e.MaxHeightPercent(1); },
      [](const Element& e) { return e.AspectRatio(1); },
      [](const Element& e) { return e.Grow(1); },
      [](const Element& e) { return e.Shrink(0); },
      [](const Element& e) { return e.Basis(1); },
      [](const Element& e) { return e.BasisPercent(1); },
      [](const Element& e) { return e.Columns(2); },
      [](const Element& e) { return e.GridRows(2); },
      [&](const Element& e) { return e.ColumnTracks(tracks); },
      [&](const Element& e) { return e.RowTracks(tracks); },
      [](const Element& e) { return e.ColumnStart(2); },
      [](const Element& e) { return e.RowStart(2); },
      [](const Element& e) { return e.ColumnSpan(2); },
      [](const Element& e) { return e.RowSpan(2); },
      [](const Element& e) { return e.Absolute(); },
      [](const Element& e) { return e.Top(1); },
      [](const Element& e) { return e.TopPercent(1); },
      [](const Element& e) { return e.Bottom(1); },
      [](const Element& e) { return e.BottomPercent(1); },
      [](const Element& e) { return e.Left(1); },
      [](const Element& e) { return e.LeftPercent(1); },
      [](const Element& e) { return e.Right(1); },
      [](const Element& e) { return e.RightPercent(1); },
      [](const Element& e) { return e.Start(1); },
      [](const Element& e) { return e.StartPercent(1); },
      [](const Element& e) { return e.End(1); },
      [](const Element& e) { return e.EndPercent(1); },
      [](const Element& e) { return e.Attach(AnchorTop, AnchorBottom); },
      [](const Element& e) { return e.AttachTo(e, AnchorTop, AnchorBottom); },
      [](const Element& e) { return e.Clip(); },
      [](const Element& e) { return e.ClipX(); },
      [](const Element& e) { return e.ClipY(); },
      [](const Element& e) { return e.Invisible(); },
      [](const Element& e) { return e.Fit(2); },
      [](const Element& e) { return e.RowWidth(10); },
      [](const Element& e) { return e.Dividers(1, RGB(0, 0, 0)); },
  };
  // The list runs each setter through handles that no longer name a live element; the callback
  // then looks at the record itself, sampling fields from several groups of setters.
  testing::expectDeadHandlesIgnored(setters, [](testWindow& w, node* n) {
    // The record the stale handle named was left as the context made it.
    EXPECT_EQ(n->flags, 0u);
    EXPECT_EQ(n->align, AlignAuto);
    EXPECT_EQ(n->pad, sides{});
    EXPECT_EQ(n->width, length{});
    EXPECT_TRUE(n->cols.empty());
    EXPECT_EQ(n->dir, 0);
    EXPECT_EQ(n->attach, 0);
    EXPECT_TRUE(w.c().dividers.empty());
    // A live handle writes its record and comes back for chaining.
    Element e = w.e->wrapElement(n);
    // Padding(4, 8) gives {4, 8, 4, 8}. The direction is set before PaddingStart(2), so the 2 goes
    // straight to the right side and the left keeps its 8.
    Element same = e.Row().Padding(4, 8).Grow(1).Width(30).Direction(RTL).PaddingStart(2);
    EXPECT_EQ(same.slot, e.slot);
    EXPECT_EQ(same.owner, e.owner);
    EXPECT_TRUE(n->row);
    EXPECT_EQ(n->pad, (sides{4, 2, 4, 8}));
    EXPECT_EQ(n->width, (length{30, unitPoints}));
  });
}

}  // namespace
}  // namespace ruvi::ui
