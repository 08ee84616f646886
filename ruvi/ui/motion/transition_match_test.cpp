// Shared-element flights of element transitions as frames under the test clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

const Color flightRed = RGB(255, 0, 0), flightBlue = RGB(0, 0, 255);

// A 300 × 200 column at the window's origin holding a red 20 × 20 thumbnail
// (phase thumb), a spacer of height `gap`, then a blue 100 × 60 detail picture
// with one 30 × 10 child (phase detail); both carry the match key "pic".
struct flightRig : testing::frameRig {
  // One phase is shown per frame; a change of phase between two frames replaces one element with
  // the other under the same match key.
  enum { none, thumb, detail, both } phase = thumb;
  float gap = 40;
  ElementTransition tr{.Duration = 100ms, .Ease = Linear, .Match = "pic"};
  // A copy taken when the rig is built: later changes to `tr` do not reach the thumbnail, so a
  // test that wants both changed sets both.
  ElementTransition thumbTr = tr;
  node* holder = nullptr;
  node* pic = nullptr;    // the detail picture of the latest pass
  node* small = nullptr;  // the thumbnail of the latest pass
  flightRig() {
    h.sizeValue = {300, 200, 1};
    body = [this](context& c) {
      holder = box(c, 300, 200)->Column();
      c.children(holder, [&] {
        // Cleared in each pass, so an element that is not shown reads as null instead of as a node
        // of an earlier pass.
        small = pic = nullptr;
        if (phase == thumb || phase == both)
          small = box(c, 20, 20)->Key("thumb")->Background(flightRed)->Transition(thumbTr);
        box(c, 10, gap);
        if (phase == detail || phase == both) {
          pic = box(c, 100, 60)->Key("detail")->Background(flightBlue)->Transition(tr);
          c.children(pic, [&] { box(c, 30, 10); });
        }
      });
    };
  }
  void tick(motionDuration d) {
    t += d;
    frame();
  }
  Rect picBox() const { return {pic->x, pic->y, pic->w, pic->h}; }
};

TEST(TransitionMatchTest, ANewElementFliesFromWhereItsKeyWasShownInThePreviousFrame) {
  struct flight {
    const char* name;
    bool between, reduce;
    bool flies;
  };
  const flight cases[] = {
      {"replaced in the same frame: it flies", false, false, true},
      {"a frame without either came between", true, false, false},
      {"reduced motion shows it in place", false, true, false},
  };
  // The detail's place in the layout: below the spacer of 40, as the thumbnail no longer takes
  // space above it.
  const Rect own{0, 40, 100, 60};
  for (const flight& c : cases) {
    flightRig r;
    r.h.prefs.ReduceMotion = c.reduce;
    r.frame();
    // Only what was shown in the frame directly before can be flown from, so a single empty frame
    // breaks the link.
    if (c.between) {
      r.phase = flightRig::none;
      r.tick(10ms);
    }
    r.phase = flightRig::detail;
    r.tick(10ms);
    ASSERT_NE(r.pic, nullptr);
    EXPECT_EQ(r.picBox(), c.flies ? (Rect{0, 0, 20, 20}) : own) << c.name;
    EXPECT_EQ(r.pic->Transitioning(), c.flies) << c.name;
    r.tick(50ms);
    // Half way from (0, 0, 20, 20) to (0, 40, 100, 60): y 20, width 60, height 40.
    EXPECT_EQ(r.picBox(), c.flies ? (Rect{0, 20, 60, 40}) : own) << c.name;
    if (c.flies) {
      EXPECT_FLOAT_EQ(r.pic->first->x, 0) << "the content is laid out at the shown size";
      EXPECT_FLOAT_EQ(r.pic->first->y, 20);
      EXPECT_TRUE(r.e->animating);
    }
    r.tick(50ms);
    EXPECT_EQ(r.picBox(), own) << c.name;
    EXPECT_FALSE(r.pic->Transitioning()) << c.name;
    // The key now belongs to the detail picture, so that a later replacement would start from it.
    EXPECT_EQ(r.e->matched.at(Key("pic")).id, r.pic->id) << c.name;
  }
}

TEST(TransitionMatchTest, AKeyedElementThatMovesDoesNotFly) {
  flightRig r;
  r.phase = flightRig::detail;
  r.tr.Position = r.tr.Size = false;
  r.frame();
  // The same element keeps the key in both frames, so there is no old element to fly from. With no
  // flags set, the layout transition moves y from 40 to 80, which is 60 half way.
  r.gap = 80;
  r.tick(10ms);
  EXPECT_FALSE(r.e->trans.at(r.pic->id)->matching);
  r.tick(50ms);
  EXPECT_FLOAT_EQ(r.pic->y, 60) << "its layout transition alone moves it";
}

TEST(TransitionMatchTest, TheOldElementExitsWhileTheNewOneFlies) {
  flightRig r;
  // Only the thumbnail exits. The flight and the exit are separate motions over the same 100 ms.
  r.thumbTr.Exit = Motion{};
  r.frame();
  r.phase = flightRig::detail;
  r.tick(10ms);
  r.tick(50ms);
  EXPECT_EQ(r.picBox(), (Rect{0, 20, 60, 40}));
  const node* g = r.holder->first;
  while (g && g->leaving == 0) g = g->next;
  ASSERT_NE(g, nullptr) << "the thumbnail's ghost";
  EXPECT_NEAR(g->opacity, 0.5f, 1e-4);
  // The ghost fades where the thumbnail was and does not follow the flight.
  EXPECT_EQ((Rect{g->x, g->y, g->w, g->h}), (Rect{0, 0, 20, 20}));
}

TEST(TransitionMatchTest, AFlightFadesTheBackgroundFromTheOldElementsColour) {
  flightRig r;
  r.frame();
  r.phase = flightRig::detail;
  r.tick(10ms);
  // The flight begins on the old element's colour, although the detail itself declares blue.
  EXPECT_EQ(r.pic->bg, flightRed);
  r.tick(50ms);
  EXPECT_EQ(r.pic->bg, mixPremultiplied(flightRed, flightBlue, 0.5f));
  r.tick(50ms);
  EXPECT_EQ(r.pic->bg, flightBlue);
  EXPECT_EQ(r.e->matched.at(Key("pic")).colors[0], flightBlue) << "the colours shown are recorded";

  // Without colours in the transition nothing is handed over.
  flightRig plain;
  // Naming Position alone leaves colours out. Both elements need it: the old one then records no
  // colours, as the next check shows, and the new one paints its own.
  plain.tr.Position = plain.thumbTr.Position = true;
  plain.frame();
  EXPECT_EQ(plain.e->matched.at(Key("pic")).colors[0], Color{});
  plain.phase = flightRig::detail;
  plain.tick(10ms);
  EXPECT_EQ(plain.pic->bg, flightBlue);
}

// A box of 100 × 40 at (10, 10) in a 200 × 100 window, holding a 30 × 10 child
// and, after layout, a ghost child.
TEST(TransitionMatchTest, ShowAtMovesTheSubtreeOrLaysItOutAgain) {
  testing::testWindow w;
  w.h.sizeValue = {200, 100, 1};
  w.frame([&](Context&) {
    context& c = w.c();
    c.root->Padding(10);
    node* n = testing::frameRig::box(c, 100, 40);
    node* kid = nullptr;
    c.children(n, [&] { kid = testing::frameRig::box(c, 30, 10); });
    // Laid out before the ghost is added, so the box sits at (10, 10) because of the padding and
    // the ghost has just the position given by hand.
    layoutTree(c.root, c.w, c.h);
    node g;
    g.c = &c;
    g.leaving = 1;
    g.flags = flagOutOfFlow | flagGhost;
    g.x = 40, g.y = 12, g.w = 5, g.h = 5;
    appendChild(n, &g);

    kid->x += 3;  // a mark that only a new layout clears
    // The box moves by (20, 10): the child goes from its marked x of 13 to 33, the ghost from 40
    // to 60.
    n->showAt(30, 20, 100, 40);
    EXPECT_EQ((Rect{n->x, n->y, n->w, n->h}), (Rect{30, 20, 100, 40}));
    EXPECT_FLOAT_EQ(kid->x, 33) << "same size: the subtree moves along";
    EXPECT_FLOAT_EQ(kid->y, 20);
    EXPECT_FLOAT_EQ(g.x, 60);

    // The new size forces a fresh layout, which puts the child at the box's corner and drops the
    // mark. The ghost is left out of that layout and shifts by another (20, 10), from (60, 22) to
    // (80, 32).
    n->showAt(50, 30, 60, 20);
    EXPECT_EQ((Rect{n->x, n->y, n->w, n->h}), (Rect{50, 30, 60, 20}));
    EXPECT_FLOAT_EQ(kid->x, 50) << "another size: laid out and placed again";
    EXPECT_FLOAT_EQ(kid->y, 30);
    EXPECT_FLOAT_EQ(g.x, 80) << "the ghost only moves along";
    EXPECT_FLOAT_EQ(g.y, 32);
    // The ghost must still be the last child after the new layout, linked behind the live one.
    EXPECT_EQ(n->last, &g);
    EXPECT_EQ(kid->next, &g);
    // Unlinked before the callback returns, as the frame goes on to use this tree when `g` no
    // longer exists.
    n->first = n->last = kid;  // the ghost is a local
    kid->next = nullptr;
  });
}

}  // namespace
}  // namespace ruvi::ui
