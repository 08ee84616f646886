// Exit ghosts of element transitions as frames under the test clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/motion/scroll_state.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A 200 × 100 holder (a column, or a row) whose children are the subject, 100 ×
// 20 with transition `tr` and one 30 × 10 child (when `show`), and a 100 × 20
// sibling after it.
struct exitRig : testing::frameRig {
  // The body reads these switches afresh in each frame, so a test changes the tree by setting them
  // between two frames.
  bool show = true, rowParent = false, disable = false, holderShown = true, holderExits = false;
  float scroll = 0;
  bool scrolls = false, absolute = false, keyed = true, focusable = false;
  // A plain Motion{} as the exit fades to opacity 0 and moves nothing; with 100 ms and a linear
  // ease the opacity is simply 1 minus the elapsed share, 0.5 after 50 ms.
  ElementTransition tr{.Duration = 100ms, .Ease = Linear, .Exit = Motion{}};
  node* holder = nullptr;
  // Assigned only in passes that show the subject. After a removal it still points to a node of an
  // earlier pass, so tests save its y and id before the next frame.
  node* sub = nullptr;
  node* sibling = nullptr;
  exitRig() {
    body = [this](context& c) {
      box(c, 10, 10);
      if (!holderShown) return;
      holder = box(c, 200, 100);
      if (rowParent) holder->Row();
      else holder->Column();
      if (holderExits) holder->Transition(tr);
      if (scrolls) {
        holder->flags |= flagScrollY;
        // The offset is written straight into the holder's state, if it has one, before its
        // children are declared; no scroll input is simulated.
        if (holder->st) holder->st->scrollY = scroll;
      }
      c.children(holder, [&] {
        if (show) {
          // Keyed: the sibling would otherwise take over its id.
          sub = box(c, 100, 20);
          if (keyed) sub->Key("subject");
          sub->Background(RGB(200, 0, 0))->Transition(tr);
          if (focusable) sub->Focusable();
          // Top and Left place the subject here, so it takes no space in the holder and its
          // removal frees none.
          if (absolute) sub->Absolute()->Top(40)->Left(10);
          c.children(sub, [&] { box(c, 30, 10); });
        }
        sibling = box(c, 100, 20);
        if (focusable) sibling->Focusable();
        // Another 300 in a holder 100 high gives the content room to scroll by the 30 used below,
        // also after the subject has gone.
        if (scrolls) box(c, 100, 300);
      });
      // Called while the frame is being built, so it applies to the frame in which `disable` is
      // set.
      if (disable) e->public_->DisableAnimations();
    };
  }
  // Moves the clock first, then builds and paints. tick(0ms) therefore applies a change at the
  // same instant, before any motion has progressed.
  void tick(motionDuration d) {
    t += d;
    frame();
  }
  // The ghost under the holder of the latest pass, if any.
  node* ghost() const {
    // A test that hides the holder sets this pointer to null, as the body then returns before
    // assigning it. A child with a non-zero `leaving` is a ghost; the first one is returned.
    if (!holder) return nullptr;
    for (node* n = holder->first; n; n = n->next)
      if (n->leaving != 0) return n;
    return nullptr;
  }
  // Found by id, not by node, so it works across passes; the subject must still have a record in
  // the engine.
  transitionRecord& rec() { return *e->trans.at(sub->id); }
  // Shows the subject, then removes it 10 ms later.
  void removeSub() {
    // The element has to be shown in one frame before its absence from the next can count as a
    // removal.
    frame();
    show = false;
    tick(10ms);
  }
};

TEST(TransitionExitTest, AnExitFadesInPlaceWhileTheSiblingsTakeTheSpace) {
  exitRig r;
  r.frame();
  // Saved before the removal, as the frame without the subject does not assign `sub` again.
  const float subY = r.sub->y;
  const uint64_t id = r.sub->id;
  r.show = false;
  r.tick(10ms);
  node* g = r.ghost();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->leaving, 1);
  EXPECT_EQ(g->id, id);
  EXPECT_TRUE(r.holder->ghosts);
  // Being out of flow is what lets the layout give the ghost's space away while the ghost is still
  // painted.
  EXPECT_EQ(g->flags & (flagGhost | flagOutOfFlow), flagGhost | flagOutOfFlow);
  EXPECT_FLOAT_EQ(r.sibling->y, subY) << "the sibling takes the freed space at once";
  EXPECT_FLOAT_EQ(g->y, subY);
  // The exit starts in the frame that finds the element missing, so the 10 ms since the last frame
  // do not count towards the fade.
  EXPECT_FLOAT_EQ(g->opacity, 1);
  ASSERT_NE(g->first, nullptr) << "the ghost keeps the element's content";
  EXPECT_FLOAT_EQ(g->first->w, 30);
  EXPECT_EQ(g->bg, RGB(200, 0, 0));
  EXPECT_TRUE(r.e->animating);

  r.tick(50ms);
  // Looked up again after each frame, since the holder is a new node in every pass and the ghost
  // hangs under the latest one.
  g = r.ghost();
  ASSERT_NE(g, nullptr);
  EXPECT_FLOAT_EQ(g->y, subY) << "an exit without an offset stays in place";
  EXPECT_NEAR(g->opacity, 0.5f, 1e-4);
  EXPECT_FLOAT_EQ(g->first->y, subY) << "the copied content is laid out and placed with the ghost";

  // Now 100 ms have passed since the removal frame, the full duration. The ghost and the record
  // that kept it go together.
  r.tick(50ms);
  EXPECT_EQ(r.ghost(), nullptr) << "the ghost goes when its motion ends";
  EXPECT_FALSE(r.e->trans.contains(id));
}

TEST(TransitionExitTest, ReducedMotionDisabledAnimationsAndResizesDecideTheExit) {
  struct removal {
    const char* name;
    Motion exit;
    // All three take effect in the frame of the removal: the host's preference, the rig's switch
    // and a new window size.
    bool reduce, disable, resize;
    bool exits;
    float dy50, alpha50;  // offset from the old place and opacity 50 ms in
  };
  // The offset of 8 is half done after 50 ms, hence 4. Reduced motion drops the offset and keeps
  // the fade; with Opacity 1 there is no fade left, so the exit ends at once. A collapsing exit
  // ends too, although its default opacity would fade. Rows that do not exit leave dy50 and
  // alpha50 unread.
  const removal cases[] = {
      {"an offset exit moves and fades", {.Y = 8}, false, false, false, true, 4, 0.5f},
      {"reduced motion fades without moving", {.Y = 8}, true, false, false, true, 0, 0.5f},
      {"reduced motion ends an exit that does not fade", {.Y = 8, .Opacity = 1}, true, false, false, false, 0, 0},
      {"reduced motion ends a collapsing exit", {.Collapse = true}, true, false, false, false, 0, 0},
      {"a frame with animations disabled ends it", {}, false, true, false, false, 0, 0},
      {"a window resize still exits", {}, false, false, true, true, 0, 0.5f},
  };
  for (const removal& c : cases) {
    exitRig r;
    r.tr.Exit = c.exit;
    r.h.prefs.ReduceMotion = c.reduce;
    r.frame();
    const float subY = r.sub->y;
    const uint64_t id = r.sub->id;
    r.show = false;
    r.disable = c.disable;
    // The holder has a fixed size, so a wider window marks the frame as a resize without moving
    // the subject's old place.
    if (c.resize) r.h.sizeValue = {220, 100, 1};
    r.tick(10ms);
    EXPECT_EQ(r.ghost() != nullptr, c.exits) << c.name;
    EXPECT_EQ(r.e->trans.contains(id), c.exits) << c.name;
    // An exit that was refused leaves neither ghost nor record, so there is nothing to follow
    // further.
    if (!c.exits) continue;
    r.disable = false;
    r.tick(50ms);
    ASSERT_NE(r.ghost(), nullptr) << c.name;
    EXPECT_NEAR(r.ghost()->y - subY, c.dy50, 1e-4) << c.name;
    EXPECT_NEAR(r.ghost()->opacity, c.alpha50, 1e-4) << c.name;
  }
  exitRig r;
  // An empty Exit differs from Motion{}: the first means no exit at all, the second a fade.
  r.tr.Exit.reset();
  r.removeSub();
  EXPECT_EQ(r.ghost(), nullptr) << "without an Exit the element vanishes";
  EXPECT_TRUE(r.e->trans.empty());
}

TEST(TransitionExitTest, AnElementRemovedWithItsParentGoesWithTheParentsGhost) {
  exitRig r;
  r.holderExits = true;
  r.frame();
  const uint64_t holderID = r.holder->id, subID = r.sub->id;
  r.holderShown = false;
  // The body returns before it assigns the holder, so the old pointer is cleared by hand; the
  // ghost is reached through the engine's record instead.
  r.holder = nullptr;
  r.tick(10ms);
  // The subject has an Exit as well, but no ghost of its own is made: it is seen only as content
  // of the holder's ghost.
  EXPECT_FALSE(r.e->trans.contains(subID)) << "its parent is gone";
  ASSERT_TRUE(r.e->trans.contains(holderID));
  const node* g = r.e->trans.at(holderID)->ghost;
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->first, nullptr);
  EXPECT_EQ(g->first->id, subID) << "the parent's ghost holds the child";
  // `leaving` marks just the top node of a ghost, while flagGhost is set on the copied content
  // too.
  EXPECT_EQ(g->first->leaving, 0);
  EXPECT_TRUE(g->first->flags & flagGhost);
  EXPECT_FLOAT_EQ(g->first->w, 100);
}

TEST(TransitionExitTest, AGhostMovesWithItsParentsScrollUnlessItWasAbsolute) {
  for (bool absolute : {false, true}) {
    exitRig r;
    r.scrolls = true;
    r.absolute = absolute;
    r.frame();
    const float subY = r.sub->y;
    r.show = false;
    // The scroll changes in the same frame as the removal, so the ghost's first position already
    // has to account for it.
    r.scroll = 30;
    r.tick(10ms);
    ASSERT_NE(r.ghost(), nullptr);
    // `leaving` also records how the element was placed: 1 for one in flow, which scrolls up by 30
    // with its parent, 2 for an absolute one, which keeps its old y.
    EXPECT_EQ(r.ghost()->leaving, absolute ? 2 : 1);
    EXPECT_FLOAT_EQ(r.ghost()->y, absolute ? subY : subY - 30) << (absolute ? "absolute" : "in flow");
  }
}

TEST(TransitionExitTest, ACollapsingExitInARowShrinksTheWidthAndClipsTheContent) {
  exitRig r;
  r.rowParent = true;
  // Opacity 1 switches the default fade off, so the shrinking width is the only thing that
  // changes.
  r.tr.Exit = Motion{.Opacity = 1, .Collapse = true};
  r.removeSub();
  r.tick(50ms);
  node* g = r.ghost();
  ASSERT_NE(g, nullptr);
  // Half of the way from 100 to 0. A row collapses along x, so the height of 20 is untouched.
  EXPECT_FLOAT_EQ(g->w, 50);
  EXPECT_FLOAT_EQ(g->h, 20);
  EXPECT_EQ(g->flags & (flagClipX | flagClipY), flagClipX | flagClipY);
  EXPECT_FLOAT_EQ(g->first->w, 30) << "the content keeps its size";
  EXPECT_FLOAT_EQ(g->opacity, 1);
}

TEST(TransitionExitTest, ExitsStartFromWhereTheElementWasAndTurnBackWhenItReturns) {
  // Removed half faded in: the exit starts at half opacity.
  exitRig r;
  r.tr.Enter = Motion{};
  r.tr.Exit = Motion{};
  r.show = false;
  // The first frame goes without the subject, so that its appearance in the second one plays the
  // enter.
  r.frame();
  r.show = true;
  r.tick(10ms);
  r.tick(50ms);
  EXPECT_NEAR(r.sub->opacity, 0.5f, 1e-4);
  r.show = false;
  // Removed at the same instant as the last reading, so the ghost must show the same 0.5 and not
  // jump to full opacity.
  r.tick(0ms);
  ASSERT_NE(r.ghost(), nullptr);
  EXPECT_NEAR(r.ghost()->opacity, 0.5f, 1e-4);
  r.tick(25ms);
  // The exit takes its full 100 ms even from half opacity: after 25 ms it is at 0.5 × 0.75 =
  // 0.375.
  EXPECT_NEAR(r.ghost()->opacity, 0.375f, 1e-4) << "a quarter of the way from 0.5 to 0";

  // Declared again during its exit: it turns back from there without an enter.
  r.show = true;
  r.tick(0ms);
  EXPECT_EQ(r.ghost(), nullptr);
  EXPECT_NEAR(r.rec().shown.alpha, 0.375f, 1e-4);
  // A record that is not fresh does not play its enter from the beginning, which would jump back
  // to opacity 0.
  EXPECT_FALSE(r.rec().fresh);
  r.tick(50ms);
  // 0.375 + 0.5 × (1 − 0.375) = 0.6875; the way back again takes the whole duration.
  EXPECT_NEAR(r.sub->opacity, 0.6875f, 1e-4) << "half way from 0.375 to 1";
}

TEST(TransitionExitTest, AGhostTakesNoInputAndKeepsNoFocus) {
  exitRig r;
  r.frame();
  const uint64_t id = r.sub->id;
  r.show = false;
  r.tick(10ms);
  const node* g = r.ghost();
  ASSERT_NE(g, nullptr);
  // The ghost carries a state of its own, which is why the element's entry in the engine can be
  // dropped while the ghost is still painted.
  ASSERT_NE(g->st, nullptr);
  EXPECT_FALSE(r.e->states.contains(id)) << "the element's own state is pruned";
  EXPECT_EQ(g->st->vw, 0) << "committed as hidden";
  // The id check covers the subject and its ghost, which share one id; the pointer check covers
  // the ghost's content.
  for (const auto& hit : r.e->hits) {
    EXPECT_NE(hit.st->id, id) << "no hit target";
    EXPECT_NE(hit.st, g->first->st);
  }
}

// Without keys the sibling takes over the removed element's id, focus included;
// the ghost, which carries that id too, leaves the focus alone.
TEST(TransitionExitTest, AGhostLeavesTheFocusOfAnElementWithItsIDAlone) {
  exitRig r;
  r.keyed = false;
  r.focusable = true;
  r.frame();
  const uint64_t id = r.sub->id;
  // Focus is stored as an id, and from the next frame on both the live sibling and the ghost
  // answer to this one.
  r.e->focused = id;
  r.show = false;
  r.tick(10ms);
  ASSERT_NE(r.ghost(), nullptr);
  // Confirms the clash of ids that the focus check depends on; with keys the two would differ.
  ASSERT_EQ(r.sibling->id, id);
  EXPECT_EQ(r.e->focused, id);
}

// The copy lives on after the pass's records are refilled: it owns what it
// holds, links to nothing of the pass and is inert.
TEST(TransitionGhostTest, AGhostIsADeepInertCopyOfTheLiveSubtree) {
  testing::testWindow w;
  w.frame([&](Context&) {
    context& c = w.c();
    node* target = c.newElement(kindBox);
    node* n = c.newElement(kindBox);
    // Two colour stops, counted again below after the original's list has been cleared.
    n->BorderConicGradient({{{RGB(1, 2, 3), 0}, {RGB(4, 5, 6), 1}}, {}, 0, false});
    // A modal attached to another node holds links into this pass, which the copy has to drop.
    n->Modal()->AttachTo(target, AnchorBottom, AnchorTop);
    n->Shadow(1, 2, 3, 0, RGB(0, 0, 0));
    n->AnimateTo("k", 1);
    n->st->trec = std::make_shared<transitionRecord>();
    ScrollState scrolled;  // the application's, which may go before the ghost
    // Both the node and its state link to the scroll state, so both links of the copy are checked.
    n->track = n->st->track = &scrolled;
    node *live = nullptr, *leaving = nullptr;
    c.children(n, [&] {
      live = c.newElement(kindText);
      live->text = "copied";
      leaving = c.newElement(kindBox);
      // Stands for a child that is already a ghost; copying it would nest one exit within another.
      leaving->leaving = 1;
    });

    ghostStore store;
    node* g = ghostOf(n, store);
    ASSERT_NE(g, n);
    // The two nodes are the copy of `n` and that of the text. The store owns them, so it has to
    // outlive each use of `g`.
    EXPECT_EQ(store.nodes.size(), 2u) << "the leaving child is left out";
    ASSERT_NE(g->grads, nullptr);
    EXPECT_EQ(g->grads, g->gradsKept.get()) << "the copy's own gradient store";
    EXPECT_NE(g->grads, n->grads);
    // Emptying the original's stops shows that the copy does not share them.
    n->grads->borderConic.Stops.clear();
    EXPECT_EQ(g->grads->borderConic.Stops.size(), 2u);
    EXPECT_EQ(g->shadows.size(), 1u);
    EXPECT_EQ(g->flags & (flagGhost | flagModal), flagGhost);
    EXPECT_EQ(g->popover, nullptr);
    EXPECT_EQ(g->placeOn, nullptr);
    EXPECT_EQ(g->parent, nullptr);
    EXPECT_EQ(g->next, nullptr);
    EXPECT_EQ(g->nchild, 1);
    ASSERT_NE(g->first, nullptr);
    EXPECT_EQ(g->first, g->last);
    EXPECT_NE(g->first, live);
    EXPECT_EQ(g->first->text, "copied");
    EXPECT_EQ(g->first->parent, g);
    EXPECT_EQ(g->first->depth, g->depth + 1);
    EXPECT_TRUE(g->first->flags & flagGhost);
    ASSERT_NE(g->st, nullptr);
    EXPECT_NE(g->st, n->st);
    // Same id but separate state objects: the ghost is still known as the element, yet writes to
    // one state do not reach the other.
    EXPECT_EQ(g->st->id, n->st->id);
    EXPECT_EQ(g->st->trec, nullptr) << "no transition record";
    EXPECT_EQ(g->track, nullptr);
    EXPECT_EQ(g->st->track, nullptr) << "no link to the application's scroll state";
    EXPECT_NE(n->st->trec, nullptr);
    ASSERT_NE(g->st->motions, nullptr);
    EXPECT_NE(g->st->motions.get(), n->st->motions.get()) << "keyed tables of its own";
    EXPECT_EQ(g->st->motions->size(), 1u);
    EXPECT_NE(g->first->st, live->st);
    // `scrolled` ends with this callback while the frame goes on with `n`, so the links to it must
    // be cut here.
    n->track = n->st->track = nullptr;
  });
}

}  // namespace
}  // namespace ruvi::ui
