// Element queries and action callbacks over pointer events sent to an engine on
// the recording host: click actions, disabled elements, hover during a press,
// Pressed, change notices across passes, Submitted, shortcut registration and
// the pass limit.
#include <gtest/gtest.h>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using testing::frameRig;
using testing::surfaceEvent;
using K = platform::SurfaceEventKind;

// Absolute placement fixes the box in the window, so the tests can aim pointer coordinates at it:
// a box at (10, 10) sized 40 × 40 is hit by a press at (20, 20).
node* actionBox(context& c, float x, float y, float w, float h) {
  return frameRig::box(c, w, h)->Absolute()->Left(x)->Top(y);
}

// Feeds the event straight to the engine, which records it in states and hover; the view's queries
// and callbacks see it when the caller next runs rig.frame().
void pointer(frameRig& rig, K k, float x, float y, int button = 0) { rig.e->event(surfaceEvent(k, x, y, button)); }

// The click is counted on release, between frames. Pass 0 of the next frame finds it and runs the
// callback after the view code, which sets consumed and so brings a second pass.
TEST(Actions, OnClickCapturesWithoutAQueryAndRunsOnceAfterThePass) {
  frameRig rig;
  int runs = 0, runPass = -1;
  rig.body = [&](context& c) {
    node* n = actionBox(c, 10, 10, 40, 40);
    rig.e->wrapElement(n).OnClick([&] {
      runs++;
      runPass = rig.e->pass;
    });
  };
  rig.frame();
  pointer(rig, K::ButtonPress, 20, 20);
  EXPECT_NE(rig.e->pressed, nullptr);  // the registration made the element clickable
  pointer(rig, K::ButtonRelease, 20, 20);
  // Reset here so that views counts just the passes of the frame that delivers the click.
  rig.views = 0;
  rig.frame();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(runPass, 0);
  EXPECT_EQ(rig.views, 2);  // the callback's pass is followed by one without the click
  // A further frame shows that the click count did not outlive its delivery.
  rig.frame();
  EXPECT_EQ(runs, 1);
}

// The click is made while the box is enabled and the box is disabled before the frame that would
// deliver it, so a recorded click is waiting and must still be withheld.
TEST(Actions, DisabledElementsCallbacksDoNotRun) {
  frameRig rig;
  bool disabled = false, clicked = false;
  int runs = 0;
  rig.body = [&](context& c) {
    node* n = actionBox(c, 10, 10, 40, 40)->Disabled(disabled);
    Element el = rig.e->wrapElement(n);
    el.OnClick([&] { runs++; }).OnChange([&] { runs++; }).OnSubmit([&] { runs++; });
    // Marks both notices on the disabled element, so that runNoticeActions has something due and
    // skips it because of enabled(), not for lack of a notice.
    if (disabled && rig.e->pass == 0) {
      markChanged(n->st);
      markSubmitted(n->st);
    }
    // Accumulates over the passes: a true answer in one pass would not be overwritten by a later
    // false.
    clicked |= el.Clicked();
  };
  rig.frame();
  pointer(rig, K::ButtonPress, 20, 20);
  pointer(rig, K::ButtonRelease, 20, 20);
  // hover.front() is the innermost element under the pointer, here the box itself.
  ASSERT_EQ(rig.e->states.at(rig.e->hover.front())->clicks, 1);  // counted while enabled
  disabled = true;
  rig.frame();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(clicked);
}

// The child is never disabled itself; enabled() finds the mark by walking up the parents. The
// first frame commits the boxes for the hit test, the move sets the hover chain and the second
// frame asks.
TEST(Actions, HoveredIsFalseInsideADisabledAncestor) {
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    frameRig rig;
    bool hovered = false;
    rig.body = [&](context& c) {
      node* p = actionBox(c, 10, 10, 60, 60)->Disabled(disabled);
      c.children(p, [&] { hovered = frameRig::box(c, 30, 30)->Hovered(); });
    };
    rig.frame();
    pointer(rig, K::PointerMove, 20, 20);
    rig.frame();
    EXPECT_EQ(hovered, !disabled);
  }
}

// While a press is held the hover chain stays as it was at the press. The pressed element keeps
// its hover wherever the pointer goes, and others in the chain are checked against their own box.
TEST(Actions, HoverAndPressedWhileAnotherElementHoldsThePress) {
  frameRig rig;
  bool outerHover = false, innerHover = false, otherHover = false, pressed = false;
  rig.body = [&](context& c) {
    node* outer = actionBox(c, 10, 10, 100, 60);
    c.children(outer, [&] {
      node* inner = frameRig::box(c, 20, 20);
      pressed = inner->Pressed();
      innerHover = inner->Hovered();
    });
    outerHover = outer->Hovered();
    otherHover = actionBox(c, 150, 10, 40, 40)->Hovered();
  };
  rig.frame();
  pointer(rig, K::ButtonPress, 15, 15);  // on inner, inside outer
  rig.frame();
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(innerHover && outerHover);
  const struct {
    const char* name;
    float x, y;
    bool pressed, inner, outer, other;
  } steps[] = {
      {"off inner, inside outer", 80, 40, false, true, true, false},
      {"outside both", 130, 90, false, true, false, false},
      {"over the element not hovered at the press", 160, 20, false, true, false, false},
      {"back on inner", 15, 15, true, true, true, false},
  };
  // At (80, 40) the pointer is still within outer, which spans 10 to 110 by 10 to 70, but off
  // inner, so Pressed turns false while inner stays hovered. At (160, 20) it is over the other
  // box, which is not in the frozen chain and so reports no hover.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    pointer(rig, K::PointerMove, s.x, s.y);
    rig.frame();
    EXPECT_EQ(pressed, s.pressed);
    EXPECT_EQ(innerHover, s.inner);
    EXPECT_EQ(outerHover, s.outer);
    EXPECT_EQ(otherHover, s.other);
  }
}

// The changeDelivered mark is set before either callback runs, so both see the change, and it
// keeps them from running again in the two passes that follow.
TEST(Actions, TwoChangeCallbacksRunOnceForOneChange) {
  frameRig rig;
  int first = 0, second = 0;
  bool raise = false;
  rig.body = [&](context& c) {
    node* n = actionBox(c, 10, 10, 40, 40);
    if (raise && rig.e->pass == 0) n->SetChanged();
    rig.e->wrapElement(n).OnChange([&] { first++; }).OnChange([&] { second++; });
    if (rig.e->pass == 1) rig.e->consumed = true;  // asks for a third pass
  };
  rig.frame();
  raise = true;
  rig.views = 0;
  rig.frame();
  EXPECT_EQ(rig.views, 3);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

// Unlike the click queries, Submitted leaves consumed alone, so the frame ends after one pass.
// Both locals start at the opposite of the expected answer, so a view that never ran would fail.
TEST(Actions, SubmittedNeverAsksForAnotherPass) {
  frameRig rig;
  bool submitted = false, consumed = true;
  rig.body = [&](context& c) {
    node* n = actionBox(c, 10, 10, 40, 40);
    if (rig.e->pass == 0 && n->st) n->st->submitted = true;
    submitted = n->Submitted();
    consumed = rig.e->consumed;
  };
  rig.views = 0;
  rig.frame();
  EXPECT_TRUE(submitted);
  EXPECT_FALSE(consumed);
  EXPECT_EQ(rig.views, 1);
}

// Context::OnShortcut looks at the parent being built: within children(n) it forwards to the
// element's OnShortcut, and at the top level it records a window shortcut.
TEST(Actions, ContextShortcutInsideAnElementIsTheElementsShortcut) {
  frameRig rig;
  uint64_t owner = 0, registered = 0;
  uint8_t inner = 255, top = 255;
  rig.body = [&](context& c) {
    Context& ctx = *rig.e->public_;
    node* n = actionBox(c, 10, 10, 40, 40);
    owner = n->id;
    c.children(n, [&] { ctx.OnShortcut(platform::ModCommand, platform::KeyA, [] {}); });
    // back() is the action just registered, so it has to be read before the next registration.
    inner = rig.e->actions.back().kind;
    registered = rig.e->actions.back().e.ID();
    ctx.OnShortcut(platform::ModCommand, platform::KeyZ, [] {});
    top = rig.e->actions.back().kind;
  };
  rig.frame();
  // These are the values of actShortcut (3) and actWindowShortcut (4), whose enum is private to
  // actions.cpp; renumbering it there means changing them here.
  EXPECT_EQ(inner, 3);
  EXPECT_EQ(registered, owner);
  EXPECT_EQ(top, 4);
}

// The view marks input consumed in each pass, so without a limit the frame would go on asking for
// another.
TEST(Actions, AFrameBuildsAtMostThreePasses) {
  frameRig rig;
  rig.body = [&](context&) { rig.e->consumed = true; };
  rig.views = 0;
  rig.frame();
  EXPECT_EQ(rig.views, 3);
}

// Through a real window: a click on a button-like element runs its action.
class ActionWindow : public testing::InputWindow {};

// The placed element covers (20, 20), so that click runs the action in the next frame, while (200,
// 150) lies beyond it.
TEST_F(ActionWindow, ClickRunsTheActionOnce) {
  int runs = 0;
  open([&](Context& ctx) { testing::placed(ctx, 10, 10, 50, 30).OnClick([&] { runs++; }); });
  click(20, 20);
  frame();
  EXPECT_EQ(runs, 1);
  click(200, 150);  // elsewhere
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace ruvi::ui
