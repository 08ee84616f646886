// Tooltips under the fake clock: the hover delay and its wake-up, the warm
// neighbour, focus, dismissal by a click or Escape, and what sets no tooltip.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace tooltip_test {

using namespace std::chrono_literals;

// Two boxes side by side with tooltips "left" and "right".
struct tipRig : testing::frameRig {
  node *a = nullptr, *b = nullptr;
  bool disabled = false;
  tipRig() {
    // Each run of the body assigns a and b again and reads disabled afresh, so a test that changes
    // the flag needs another frame() before it counts.
    body = [this](context& c) {
      Context& ctx = *e->public_;
      Element row = Row(ctx);
      row.Padding(40);
      c.children(row.node(), [&] {
        a = Box(ctx).Size(30, 20).Focusable().Disabled(disabled).Tooltip("left").node();
        b = Box(ctx).Size(30, 20).Focusable().Tooltip("right").node();
      });
    };
    // One frame up front gives a and b their nodes, so a test can use their ids right after
    // construction.
    frame();
  }
  // The visible bubble's text, "" when none.
  std::string shown() {
    node* o = e->c.overlay;
    // A bubble without content yields "?", which keeps it apart from "" for no bubble at all.
    for (node* n = o ? o->first : nullptr; n; n = n->next)
      if (n->role == storedRole(platform::AccessRole::Tooltip)) return n->first ? n->first->text : "?";
    return "";
  }
  node* bubble() { return e->c.overlay ? e->c.overlay->first : nullptr; }
  void point(node* n) {
    // The ids run from the inside out, because showTooltip takes the first one in hover that has a
    // tooltip.
    e->hover = n ? std::vector<uint64_t>{n->id, n->parent->id, 1} : std::vector<uint64_t>{};
    frame();
  }
};

TEST(Tooltips, ARestingPointerShowsTheBubbleAfter600msWithoutInput) {
  tipRig r;
  r.point(r.a);
  EXPECT_EQ(r.shown(), "");
  EXPECT_EQ(r.h.after, r.t + 600ms) << "a wake-up at the end of the delay";
  // At 599 ms showTooltip still has 1 ms to wait and returns 0; one more millisecond brings the
  // wait to zero, which is enough to show.
  r.t += 599ms;
  r.frame();
  EXPECT_EQ(r.shown(), "");
  r.t += 1ms;
  r.frame();
  ASSERT_EQ(r.shown(), "left");
  node* bb = r.bubble();
  EXPECT_FLOAT_EQ(bb->y + bb->h + 6, r.a->y) << "above the element, 6 points apart";
  EXPECT_FLOAT_EQ(bb->x + bb->w / 2, r.a->x + r.a->w / 2);

  // Straight on to the neighbour: at once.
  r.t += 50ms;
  // The pass that sees the new hover first sets lastShown to now, because "left" was still up. The
  // gap to hoverSince is therefore 0, within the 400 ms that skip the delay.
  r.point(r.b);
  EXPECT_EQ(r.shown(), "right");
  // Away for longer than 400 ms: the delay again.
  r.point(nullptr);
  r.t += 500ms;
  r.point(r.a);
  EXPECT_EQ(r.shown(), "");
}

TEST(Tooltips, KeyboardFocusShowsAtOnceAndTheNewerCauseWins) {
  tipRig r;
  r.e->focused = r.a->id;
  r.e->focusVisible = true;
  r.frame();
  EXPECT_EQ(r.shown(), "left");
  EXPECT_TRUE(r.e->tips.byFocus);
  // The 10 ms make the hover strictly newer than the focus; on a tie the focus would win. The
  // bubble shown for the focus also counts as warm, so "right" needs no delay.
  r.t += 10ms;
  r.point(r.b);
  EXPECT_EQ(r.shown(), "right");
  r.e->focusVisible = false;  // a pointer focus shows nothing
  r.point(nullptr);
  EXPECT_EQ(r.shown(), "");
}

TEST(Tooltips, AClickHidesItUntilThePointerLeavesAndReenters) {
  tipRig r;
  r.point(r.a);
  r.t += 600ms;
  r.frame();
  ASSERT_EQ(r.shown(), "left");
  // tooltipBase reads this count and marks the element as dismissed, and the mark lasts while the
  // hover still names it.
  r.e->states.at(r.a->id)->clicks = 1;
  r.frame();
  EXPECT_EQ(r.shown(), "");
  r.t += 2s;
  r.frame();
  EXPECT_EQ(r.shown(), "") << "not while the pointer stays";
  // A pass with neither hover nor focus on the element clears the dismissal. Over 2 s have passed
  // since a bubble was visible, so the return is not warm.
  r.point(nullptr);
  r.point(r.a);
  EXPECT_EQ(r.shown(), "") << "a new delay";
  r.t += 600ms;
  r.frame();
  EXPECT_EQ(r.shown(), "left");
}

TEST(Tooltips, EscapeHidesItUntilPointerAndFocusLeave) {
  tipRig r;
  r.e->focused = r.a->id;
  r.e->focusVisible = true;
  // Focus and hover start in the same pass, and the tie goes to focus, so the bubble is there
  // without advancing the clock.
  r.point(r.a);
  ASSERT_EQ(r.shown(), "left");
  r.e->event(testing::keySurfaceEvent(platform::SurfaceEventKind::KeyPress, platform::KeyEscape));
  r.frame();
  EXPECT_EQ(r.shown(), "");
  r.t += 2s;
  r.frame();
  EXPECT_EQ(r.shown(), "");
  // Both causes have to go: the dismissal stays as long as either the hover or the focus names the
  // element.
  r.e->focused = 0;
  r.point(nullptr);
  r.point(r.a);
  r.t += 600ms;
  r.frame();
  EXPECT_EQ(r.shown(), "left");
}

TEST(Tooltips, EmptyTextDisabledElementsAndTheDescription) {
  testing::frameRig r;
  node *none = nullptr, *described = nullptr, *plain = nullptr;
  r.body = [&](context&) {
    Context& ctx = *r.e->public_;
    none = Box(ctx).Size(10, 10).Tooltip("").node();
    plain = Box(ctx).Size(10, 10).Tooltip("tip").node();
    described = Box(ctx).Size(10, 10).node();
    // The description is set before Tooltip is called, to show that the tooltip's text does not
    // replace it.
    described->description = "own";
    described->Tooltip("tip");
  };
  r.frame();
  EXPECT_FALSE(none->tip);
  EXPECT_EQ(plain->description, "tip");
  EXPECT_EQ(described->description, "own");

  tipRig d;
  d.disabled = true;
  d.frame();
  d.e->focused = d.a->id;
  d.e->focusVisible = true;
  d.point(d.a);
  d.t += 1s;
  d.frame();
  EXPECT_EQ(d.shown(), "") << "neither on hover nor on focus";
}

}  // namespace tooltip_test
}  // namespace ruvi::ui
