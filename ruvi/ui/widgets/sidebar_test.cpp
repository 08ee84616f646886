// The sidebar: selection by keys, type-ahead and clicks on the previous pass's
// items, collapsible sections with their arrow, outline levels, paddings and the
// selected look.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {
namespace sidebar_test {

using namespace std::chrono_literals;

// A window with a sidebar of the given item titles (ids are the titles in lower case).
struct sidebarRig : testing::frameRig {
  std::string selected;
  std::vector<std::string> titles{"Apple", "Banana", "Cherry", "Brown", "Date"};
  node* bar = nullptr;
  // Counts the passes in which the sidebar reported a change; the tests reset it before the step
  // they measure.
  int changes = 0;
  Context& ctx() { return *e->public_; }
  static std::string idOf(const std::string& t) {
    std::string s = t;
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  // body captures this, so a rig has to stay where it was constructed. bar is taken anew in each
  // pass, and the first frame has to run before its id can be given the focus.
  sidebarRig() {
    body = [this](context&) {
      Element s = Sidebar(ctx(), &selected, [this] {
        for (const std::string& t : titles) SidebarItem(ctx(), idOf(t), nullptr, t);
      });
      if (s.Changed()) changes++;
      bar = s.node();
    };
    frame();
    e->focused = bar->id;
  }
  // The event is routed in the next frame, so the effect is visible once this returns.
  void press(platform::Key k) {
    e->event(testing::keySurfaceEvent(platform::SurfaceEventKind::KeyPress, k));
    frame();
  }
};

TEST(Sidebar, ArrowHomeAndEndStepThroughTheItemsAndStopAtTheEnds) {
  const struct {
    const char* from;
    platform::Key key;
    const char* want;
  } cases[] = {
      {"", platform::KeyDown, "apple"},  {"", platform::KeyUp, "apple"},         {"", platform::KeyEnd, "date"},
      {"cherry", platform::KeyHome, "apple"}, {"banana", platform::KeyDown, "cherry"},
      {"banana", platform::KeyUp, "apple"}, {"date", platform::KeyDown, "date"}, {"apple", platform::KeyUp, "apple"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.from << " key " << k.key);
    sidebarRig r;
    r.selected = k.from;
    // Shows the sidebar the starting selection before the count is reset, so that what is counted
    // comes from the key alone.
    r.frame();
    r.changes = 0;
    r.press(k.key);
    EXPECT_EQ(r.selected, k.want);
    // At the ends, such as Down from "date", the target is the item already selected and nothing
    // may be reported.
    EXPECT_EQ(r.changes, std::string(k.from) == k.want ? 0 : 1);
  }
}

TEST(Sidebar, TypeAheadStepsThroughTitlesWithTheLetterAndMoreLettersKeepTheItem) {
  // next() reads nothing but last, so the matching can be tested without a window.
  sidebarBuild b;
  for (const char* t : {"Apple", "Banana", "Cherry", "Brown", "Date"}) b.last.push_back({sidebarRig::idOf(t), t});
  const struct {
    int64_t cur;
    const char* typed;
    int64_t want;
  } cases[] = {
      {-1, "b", 1},  // from nothing: the first b
      {1, "b", 3},   // the next b after Banana
      {3, "b", 1},   // wrapping around
      {3, "br", 3},  // more letters keep Brown
      {0, "B", 1},   // upper case typed
      {0, "x", -1},  // nothing matches
      {2, "ch", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.cur << " " << k.typed);
    // With KeyNone the result comes from the typing alone. From 1 with "b" the search tries 2,
    // then 3, and stops at Brown; "x" matches none of the five and leaves -1.
    EXPECT_EQ(b.next(k.cur, platform::KeyNone, k.typed, true), k.want);
  }
  EXPECT_EQ(b.next(0, platform::KeyNone, "b", false), -1) << "stale typing selects nothing";

  // Through the window: b, b again, then r within a second.
  sidebarRig r;
  // Letter keys are taken as consecutive from KeyA, so B is 1 and R is 17 places after it.
  const platform::Key B = static_cast<platform::Key>(platform::KeyA + 1);
  const platform::Key R = static_cast<platform::Key>(platform::KeyA + ('R' - 'A'));
  r.press(B);
  EXPECT_EQ(r.selected, "banana");
  // Long enough to end the first run of typing, so the second b is a single letter again and moves
  // on from Banana. The 100 ms further down let r extend it to "br", which keeps Brown.
  r.t += 2s;
  r.press(B);
  EXPECT_EQ(r.selected, "brown");
  r.t += 100ms;
  r.press(R);
  EXPECT_EQ(r.selected, "brown");
}

TEST(Sidebar, KeysActOnThePreviousPassesItems) {
  sidebarRig r;
  r.selected = "date";
  r.frame();
  // An item added in this pass is not yet reachable with the keys.
  r.titles.push_back("Elder");
  // The handler still sees five items, so Down from index 4 is clamped to 4. This frame also
  // stores the list with Elder, which lets the next press reach index 5.
  r.press(platform::KeyDown);
  EXPECT_EQ(r.selected, "date");
  r.press(platform::KeyDown);
  EXPECT_EQ(r.selected, "elder");
}

TEST(Sidebar, AClickSelectsAndAClickOnTheSelectedItemReportsNothing) {
  sidebarRig r;
  r.frame();
  // The third row in the order of titles; its id finds the state again after the tree is rebuilt.
  const uint64_t cherry = r.bar->first->next->next->id;
  r.changes = 0;
  // Sets the click count on the state directly, so the test needs no pointer position or layout.
  r.e->states.at(cherry)->clicks = 1;
  r.frame();
  EXPECT_EQ(r.selected, "cherry");
  EXPECT_EQ(r.changes, 1);
  r.changes = 0;
  r.e->states.at(cherry)->clicks = 1;
  r.frame();
  EXPECT_EQ(r.changes, 0);
}

TEST(Sidebar, SectionsLevelsMarginsAndTheArrow) {
  testing::frameRig r;
  std::string selected;
  bool open = true;
  node *fixed = nullptr, *toggled = nullptr, *direct = nullptr, *inner = nullptr;
  std::vector<float> angles;
  r.body = [&](context&) {
    Context& ctx = *r.e->public_;
    Sidebar(ctx, &selected, [&] {
      // The null binding makes this section fixed, and the item inside it checks the level one
      // step down.
      fixed = SidebarSection(ctx, "Fixed", nullptr, [&] { inner = SidebarItem(ctx, "a", nullptr, "A").node(); }).node();
      toggled = SidebarSection(ctx, "Open", &open, [&] { SidebarItem(ctx, "b", nullptr, "B"); }).node();
      direct = SidebarItem(ctx, "c", nullptr, "C").node();
    });
  };
  r.frame();
  EXPECT_EQ(fixed->margin[0], 0) << "the first child has no top margin";
  // Space(3) at 4 points a unit.
  EXPECT_EQ(toggled->margin[0], 12);
  EXPECT_EQ(inner->level, 2);
  EXPECT_EQ(direct->level, 1);
  // Without a binding: one child in the header (no arrow), not clickable, items shown.
  EXPECT_EQ(fixed->first->nchild, 1);
  EXPECT_FALSE(fixed->first->flags & flagClickable);
  // The header and the one item.
  EXPECT_EQ(fixed->nchild, 2);
  node* header = toggled->first;
  ASSERT_EQ(header->nchild, 2);
  EXPECT_TRUE(header->expandable && header->expanded);

  // The arrow draws only while the header is hovered.
  const auto strokes = [&] { return r.e->scene.Ops.size(); };
  // The number of paint operations without hover; the arrow's stroke has to add to it.
  const size_t rest = strokes();
  // Hovering is set by hand, from the header out to its section.
  r.e->hover = {header->id, toggled->id};
  r.frame();
  EXPECT_GT(strokes(), rest);

  // A click collapses: the arrow turns from 90 to 0 over 150 ms.
  r.e->states.at(header->id)->clicks = 1;
  r.frame();
  EXPECT_FALSE(open);
  EXPECT_EQ(toggled->nchild, 1) << "a collapsed section builds no items";
  node* a = toggled->first->last;
  // Asking with the arrow's own key, target and timing returns the current angle without starting
  // another turn. No time has passed since the click, so it is still 90.
  EXPECT_FLOAT_EQ(a->AnimateTo(ui::Key{"open"}, 0, Animation{.Duration = 150ms, .Ease = EaseOut}), 90);
  r.t += 75ms;
  r.frame();
  // The frame built the tree again, so the arrow has to be looked up anew.
  a = toggled->first->last;
  const float mid = a->AnimateTo(ui::Key{"open"}, 0, Animation{.Duration = 150ms, .Ease = EaseOut});
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 90);
  // Together 155 ms, just past the end of the turn.
  r.t += 80ms;
  r.frame();
  a = toggled->first->last;
  EXPECT_FLOAT_EQ(a->AnimateTo(ui::Key{"open"}, 0, Animation{.Duration = 150ms, .Ease = EaseOut}), 0);
}

TEST(Sidebar, PaddingsAndTheSelectedLookFollowFocus) {
  testing::frameRig r;
  std::string selected = "a";
  node *bar = nullptr, *item = nullptr, *badge = nullptr;
  r.body = [&](context&) {
    Context& ctx = *r.e->public_;
    bar = Sidebar(ctx, &selected, [&] {
      Element it = SidebarItem(ctx, "a", nullptr, "A");
      item = it.node();
      // Opens the finished row again to place the badge inside it, behind its label.
      r.e->c.children(item, [&] { badge = Badge(ctx, "3").node(); });
    }).node();
  };
  r.frame();
  const Theme& t = *r.e->c.theme;
  // At 4 points a unit, Space(1.5) is 6 and Space(2) is 8. The badge has no vertical padding.
  EXPECT_EQ(badge->pad, (std::array<float, 4>{0, 6, 0, 6}));
  EXPECT_EQ(item->pad, (std::array<float, 4>{6, 8, 6, 8}));
  EXPECT_EQ(badge->bg, t.Text.Alpha(0.1f));
  if (t.Text.A == 255) {
    EXPECT_EQ(badge->bg.A, 26) << "25.5 rounded half up";
  }
  EXPECT_EQ(item->bg, t.SurfacePressed) << "without focus";
  EXPECT_EQ(item->checked, 2);
  EXPECT_EQ(bar->activeDescendant, item);
  r.e->focused = bar->id;
  r.frame();
  EXPECT_EQ(item->bg, t.Accent);
  // The sidebar keeps the focused id, but an inactive window must not show the accent colour.
  r.e->windowFocused = false;
  r.frame();
  EXPECT_EQ(item->bg, t.SurfacePressed) << "in an unfocused window";
}

TEST(Sidebar, ExpandAndCollapseRequestsToggleOnlyWhenTheyChangeSomething) {
  testing::frameRig r;
  std::string selected;
  bool open = true;
  node* header = nullptr;
  r.body = [&](context&) {
    Context& ctx = *r.e->public_;
    Sidebar(ctx, &selected, [&] { header = SidebarSection(ctx, "S", &open, [] {}).node()->first; });
  };
  r.frame();
  // The first and third steps ask for the state the section already has, so open must stay as it
  // is while the request is still cleared.
  const struct {
    int8_t request;
    bool want;
  } steps[] = {{1, true}, {-1, false}, {-1, false}, {1, true}};
  for (const auto& k : steps) {
    // The state is found through the header's id in each step, because the pass replaces the
    // header node.
    r.e->states.at(header->id)->expand = k.request;
    r.frame();
    EXPECT_EQ(open, k.want) << int{k.request};
    EXPECT_EQ(header->expanded, k.want);
    EXPECT_EQ(r.e->states.at(header->id)->expand, 0) << "the request is cleared";
  }
}

TEST(FurnitureDeathTest, ANullBindingStopsTheProgram) {
  // The rig is created inside the statement, so the whole window lives in the death test's child
  // process. The pattern needs to match just a part of the message.
  EXPECT_DEATH(
      {
        testing::frameRig r;
        r.body = [&](context&) { Sidebar(*r.e->public_, nullptr, [] {}); };
        r.frame();
      },
      "ui: Sidebar needs a string to bind");
  EXPECT_DEATH(
      {
        testing::frameRig r;
        r.body = [&](context&) { Split(*r.e->public_, nullptr, [] {}, [] {}); };
        r.frame();
      },
      "ui: Split needs a float to bind");
}

}  // namespace sidebar_test
}  // namespace ruvi::ui
