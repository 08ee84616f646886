/*
 * Drives real frames of a list through a recording host and checks what was built, where it was
 * placed and what state survived. The rigs install a view body; a test changes the rig's fields or
 * the ListState, runs a frame and then reads the row nodes and the state. Most expected numbers
 * follow from a 400-point view and 20-point rows, so 20 rows fill it. Scroll requests take effect
 * in the frame after them, and some tests run a further frame so that the plan can use what the
 * previous layout measured.
 */
#include "ruvi/ui/widgets/list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <bit>
#include <set>
#include <string>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/widgets/listtest_test.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A window of 200 × 400 points holding one list of the same size whose rows are
// rowH points high (heightOf, when set, per row).
struct listRig : testing::frameRig {
  ListState s;
  int64_t n = 1000;
  float rowH = 20;
  std::function<float(int64_t)> heightOf;
  // Runs ahead of the List call, so in this hook the list does not yet belong to the current pass.
  std::function<void(Context&)> before;   // view work before the list
  // Runs right after List returns and its size is set, but before layout: the rows planned for the
  // frame exist, their positions do not.
  std::function<void(node*)> setup;       // more settings of the list element
  std::function<void(node*, int64_t)> row;  // more work in a row
  node* e = nullptr;
  // When false, List gets a null state and keeps one of its own.
  bool useState = true;

  listRig() {
    h.sizeValue = {200, 400, 1};
    // The callbacks and fields are read again in each pass, so a change made between frames shows
    // in the next one.
    body = [this](context& c) {
      Context& ctx = *c.rt->public_;
      if (before) before(ctx);
      const Element l = List(ctx, useState ? &s : nullptr, n, [this, cp = &c](int64_t i) {
        context& cx = *cp;
        node* b = cx.newElement(kindBox);
        b->height = {heightOf ? heightOf(i) : rowH, unitPoints};
        if (row) row(cx.parent, i);
      });
      e = l.node();
      e->Size(200, 400);
      if (setup) setup(e);
    };
  }
  // Goes through the element rather than the member s, so it also works for a list that keeps its
  // own state. It needs a frame to have run.
  listFrame& f() { return e->list->s->frame; }
  // Advances the clock by one 16 ms step before the frame, which animations need; frame() alone
  // leaves the time as it was.
  void tick() {
    t += 16ms;
    frame();
  }
  // The built rows' indices, ascending.
  std::vector<int64_t> built() {
    std::vector<int64_t> v;
    for (const listRow& r : f().rows) v.push_back(r.i);
    std::sort(v.begin(), v.end());
    return v;
  }
  // The on-screen top of row i relative to the list's top, or NaN when not built.
  double top(int64_t i) {
    for (const listRow& r : f().rows)
      if (r.i == i) return r.e->y - e->y;
    // NaN equals nothing, so an EXPECT_EQ on a row that was not built fails instead of passing by
    // chance.
    return std::nan("");
  }
  double bottom(int64_t i) {
    for (const listRow& r : f().rows)
      if (r.i == i) return r.e->y + r.e->h - e->y;
    return std::nan("");
  }
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
};

TEST(ListBuilder, EmptyListsBuildTheElementAndReportNothingVisible) {
  // A negative count has to behave like zero.
  for (const int64_t n : {0, -3}) {
    listRig r;
    r.n = n;
    // An empty list has no row whose key could be asked for.
    r.s.Key = [](int64_t i) {
      ADD_FAILURE() << "Key(" << i << ") of an empty list";
      return ui::Key(i);
    };
    // The range is inclusive, so a last index below the first one means that no row is visible.
    EXPECT_EQ(r.s.Visible(), (std::pair<int64_t, int64_t>{0, -1}));
    EXPECT_FALSE(r.s.AtEnd());  // before the first layout
    r.frame();
    ASSERT_NE(r.e, nullptr);
    EXPECT_EQ(r.e->widget, "List");
    EXPECT_EQ(r.e->first, nullptr);
    EXPECT_EQ(r.s.Visible(), (std::pair<int64_t, int64_t>{0, -1}));
    EXPECT_TRUE(r.s.AtEnd());
  }
}

// The rig never runs a frame here, so List is called with no pass open and must leave the state
// untouched.
TEST(ListBuilder, OutsideAFrameNothingIsBuilt) {
  testing::frameRig r;
  ListState s;
  EXPECT_FALSE(List(*r.e->public_, &s, 10, [](int64_t) {}).Valid());
  EXPECT_EQ(s.frame.e, nullptr);
}

TEST(ListBuilderDeathTest, MisuseStopsTheProgram) {
  // The rigs are made inside the lambdas because EXPECT_DEATH runs its statement in a child
  // process; nothing done there reaches the parent.
  const auto twoRowFunctions = [] {
    listRig r;
    r.body = [](context& c) { List(*c.rt->public_, nullptr, 3, [](int64_t) {}, [](int64_t) {}); };
    r.frame();
  };
  EXPECT_DEATH(twoRowFunctions(), "ui: List accepts one row builder");
  const auto rowsTwice = [] {
    listRig r;
    r.body = [](context& c) { List(*c.rt->public_, nullptr, 3).Rows(nullptr).Rows(nullptr); };
    r.frame();
  };
  EXPECT_DEATH(rowsTwice(), "ui: List.Rows called twice in one pass");
  const auto sharedState = [] {
    listRig r;
    r.body = [&r](context& c) {
      List(*c.rt->public_, &r.s, 3, [](int64_t) {});
      List(*c.rt->public_, &r.s, 3, [](int64_t) {});
    };
    r.frame();
  };
  EXPECT_DEATH(sharedState(), "ui: a ListState shown by two Lists");
}

TEST(ListBuilder, TheBuilderlessFormTakesKeysAndRowsAndIgnoresOtherElements) {
  testing::frameRig r;
  r.h.sizeValue = {200, 400, 1};
  ListState s;
  std::vector<ListRow> seen;
  int64_t selected = 2;
  s.Selected = &selected;
  Element col;
  r.body = [&](context& c) {
    Context& ctx = *c.rt->public_;
    seen.clear();
    // Rows on an element that is not a list must be ignored, so this builder fails the test if it
    // runs.
    col = Column(ctx).Rows([&](const ListRow&) { ADD_FAILURE() << "rows of a column"; });
    List(ctx, &s, 5)
        .ItemKey([](int64_t i) { return ui::Key(100 + i); })
        .Rows([&](const ListRow& row) {
          seen.push_back(row);
          EXPECT_EQ(row.Selected(), row.Index == 2);
        });
  };
  r.frame();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(s.rows.size(), 5u);
  // The anchor is row 0, whose key from ItemKey is 100 + 0.
  EXPECT_EQ(s.anchorKey, ui::Key(100));
  // The same row answered true during the pass; a ListRow kept beyond it no longer reports the
  // selection.
  EXPECT_FALSE(seen[2].Selected());  // called after the pass
  EXPECT_FALSE(s.Focus(*r.e->public_));  // outside a pass
}

TEST(ListBuilder, WithoutAStateThePositionSurvivesARebuild) {
  listRig r;
  r.useState = false;
  r.frame();
  ListState* local = r.e->list->s;
  scrollBy(r.e->st, 0, 300);
  r.tick();
  EXPECT_EQ(r.e->st->scrollY, 300);
  // 300 points of 20-point rows put row 15 at the top of the view.
  EXPECT_EQ(local->anchor, 15);
  r.n = 1200;  // rebuilt with other data
  r.tick();
  // The same state object must come back although the row count changed; otherwise the offset
  // would start again from zero.
  EXPECT_EQ(r.e->list->s, local);
  EXPECT_EQ(r.e->st->scrollY, 300);
  EXPECT_EQ(r.top(15), 0);
}

TEST(ListBuilder, FocusActsOnlyOnTheListOfTheCurrentPass) {
  listRig r;
  bool focus = false, focused = false;
  ListState other;
  r.setup = [&](node* e) {
    Context& ctx = *e->c->rt->public_;
    if (focus) {
      EXPECT_TRUE(r.s.Focus(ctx));
    }
    EXPECT_FALSE(other.Focus(ctx));  // never built
    focused = r.s.Focused(ctx);
  };
  // The state was shown in the previous frame, yet Focus is refused until List has run again in
  // this pass.
  r.before = [&](Context& ctx) { EXPECT_FALSE(r.s.Focus(ctx)) << "built in an earlier pass only"; };
  r.frame();
  EXPECT_EQ(r.e->c->rt->focused, 0u);
  r.tick();
  EXPECT_EQ(r.e->c->rt->focused, 0u);
  r.before = nullptr;
  focus = true;
  r.tick();
  focus = false;
  // A pass without a new request shows that the focus has settled, and lets Focused report it.
  r.tick();
  EXPECT_EQ(r.e->c->rt->focused, r.e->id);
  EXPECT_TRUE(focused);
}

TEST(ListPlan, OnlyTheRowsNearTheViewAreBuilt) {
  listRig r;
  r.n = 100'000;
  r.frame();
  // The first frame plans with an estimated row height, so the count is checked one frame later.
  r.tick();  // the estimate is now the measured 20 points
  const std::vector<int64_t> first = r.built();
  EXPECT_EQ(first.front(), 0);
  EXPECT_GE(first.size(), 20u);
  EXPECT_LE(first.size(), 24u);
  r.s.ScrollTo(50'000, AlignStart);
  r.tick();
  const std::vector<int64_t> jump = r.built();
  // The plan reaches about one view (20 rows) and two more rows beyond the visible ones: 50,000 -
  // 22 = 49,978.
  EXPECT_NEAR(static_cast<double>(jump.front()), 49'978, 2);
  EXPECT_NEAR(static_cast<double>(jump.back()), 50'022, 2);
  EXPECT_EQ(r.top(50'000), 0);
  EXPECT_EQ(r.s.Visible(), (std::pair<int64_t, int64_t>{50'000, 50'019}));
}

TEST(ListPlan, AStateBuiltBeforeAnyLayoutPlansWithTheWindowHeight) {
  listRig r;
  r.h.sizeValue = {200, 640, 1};
  size_t planned = 0;
  r.setup = [&](node* e) {
    e->Size(200, 300);
    // Read before the first layout, so it counts the rows planned with the window's height rather
    // than those the 300-point list needed.
    if (!planned) planned = r.f().rows.size();
  };
  r.frame();
  // 640 / 32 (the theme's estimate) rows and two below, though the list is smaller.
  EXPECT_EQ(planned, 22u);
  // 300 / 20 = 15 rows, indices 0 to 14.
  EXPECT_EQ(r.s.last, 14);  // what layout then showed of the 20-point rows
}

// One scroll request after another, each checked in the frame that follows: the
// row's top (or bottom) relative to the list's top edge.
struct listPlacedStep {
  std::function<void(ListState&)> ask;
  int64_t row;
  bool bottom;
  double at;
  const char* why;
};
// Steps build on one another: each starts from the scroll position the previous one left, so
// reordering them changes the expected places.
void listExpectPlaced(listRig& r, std::initializer_list<listPlacedStep> steps) {
  for (const listPlacedStep& p : steps) {
    p.ask(r.s);
    r.tick();
    EXPECT_EQ(p.bottom ? r.bottom(p.row) : r.top(p.row), p.at) << p.why;
  }
}

// Centring leaves (400 - 20) / 2 = 190 points above the row. With row 300 at the top, row 310
// already sits at 10 * 20 = 200 and needs no scroll, while row 330 lies below the view and comes
// up until its bottom is at 400.
TEST(ListPlan, ScrollRequestsPlaceTheirRow) {
  listRig r;
  r.frame();
  listExpectPlaced(r, {
                      {[](ListState& s) { s.ScrollTo(500, AlignCenter); }, 500, false, 190, "centred"},
                      {[](ListState& s) { s.ScrollToEnd(); }, 999, true, 400, "the end"},
                      {[](ListState& s) {
                         s.ScrollTo(10, AlignStart);
                         s.ScrollIntoView(300);  // replaces the jump to row 10
                       },
                       300, false, 0, "a row above comes to the top"},
                      {[](ListState& s) { s.ScrollIntoView(310); }, 310, false, 200, "a visible row stays"},
                      {[](ListState& s) { s.ScrollIntoView(330); }, 330, true, 400, "a row below comes to the bottom"},
                      {[](ListState& s) { s.ScrollTo(600, AlignEnd); }, 600, true, 400, "bottom aligned"},
                  });
  // With row 600 ending at the bottom edge, the 20 visible rows are 581 to 600.
  EXPECT_EQ(r.s.anchor, 581);
}

TEST(ListPlan, KeyedRowsKeepTheirPlaceWhenRowsAreInsertedAbove) {
  for (const bool keepOffset : {false, true}) {
    listRig r;
    int64_t inserted = 0;
    // After the insertion the five new rows get keys -5 to -1 and the old ones keep theirs, so old
    // row 100 is found at index 105.
    r.s.Key = [&](int64_t i) { return ui::Key(i - inserted); };
    r.s.KeepOffset = keepOffset;
    // Heights go with the key rather than the index, and alternate, so a height cached under the
    // wrong row shows up.
    r.heightOf = [&](int64_t i) { return (i - inserted) % 2 ? 30.0f : 20.0f; };
    r.frame();
    r.s.ScrollTo(100, AlignStart);
    r.tick();
    r.tick();
    ASSERT_EQ(r.s.anchor, 100);
    inserted = 5;
    r.n += 5;
    r.tick();
    if (keepOffset) {
      EXPECT_EQ(r.s.anchor, 100) << "the index stays";
      EXPECT_EQ(r.top(100), 0);
    } else {
      EXPECT_EQ(r.s.anchor, 105) << "the key moved";
      EXPECT_EQ(r.top(105), 0);
      // Index 106 is old row 101, an odd one and so 30 high; heights left at their old indices
      // would give 20 here.
      EXPECT_EQ(r.s.heights.height(106), 30);  // the heights moved with their rows
    }
  }
}

TEST(ListPlan, TheSelectedKeyIsFollowedWithoutAChangeNotice) {
  listRig r;
  int64_t shift = 0;
  bool gone = false;
  int64_t selected = 10;
  r.s.Selected = &selected;
  // Key 10 sits at index 10 + shift. With gone set, that row answers "x" instead, so key 10 no
  // longer exists anywhere in the list.
  r.s.Key = [&](int64_t i) { return gone && i - shift == 10 ? ui::Key("x") : ui::Key(i - shift); };
  r.frame();
  shift = 2;
  r.tick();
  // The variable held index 10; its key moved down two rows, so the index follows to 12.
  EXPECT_EQ(selected, 12);
  EXPECT_FALSE(r.e->st->changed);
  gone = true;
  r.tick();
  // The key has disappeared, so there is no row left to point at.
  EXPECT_EQ(selected, -1);
  // A value the application set itself is never corrected.
  gone = false;
  // The keys shift back in the same step, so a list that still followed an old key would overwrite
  // this 4.
  selected = 4;
  shift = 0;
  r.tick();
  EXPECT_EQ(selected, 4);
}

TEST(ListPlan, SmallScrollsKeepTheAnchorAndJumpsFindItAgain) {
  listRig r;
  r.frame();
  r.tick();
  scrollBy(r.e->st, 0, 30);
  r.tick();
  EXPECT_EQ(r.s.anchor, 1);
  // Offset 30 falls 10 points into row 1, which spans 20 to 40.
  EXPECT_EQ(r.top(1), -10);
  EXPECT_EQ(r.e->st->scrollY, 30);
  scrollBy(r.e->st, 0, 2000);  // a scroll-bar drag of five views: found again from the offset
  r.tick();
  EXPECT_EQ(r.e->st->scrollY, 2030);
  // 2030 lies 10 points into row 101, whose top is at 2020.
  EXPECT_EQ(r.s.anchor, 101);
  EXPECT_EQ(r.top(101), -10);
}

TEST(ListPlan, AFocusedRowOutsideTheWindowIsStillBuilt) {
  listRig r;
  r.row = [](node* row, int64_t i) {
    if (i == 3) row->Focusable();
  };
  // Focus is requested in the first frame alone; later frames have to keep it without being asked
  // again.
  bool focus = true;
  r.setup = [&](node* e) {
    if (!focus) return;
    for (node* c = e->first; c; c = c->next)
      if (c->rowIndex == 3) {
        c->Focus();
      }
  };
  r.frame();
  focus = false;
  r.tick();
  r.s.ScrollTo(500, AlignStart);
  r.tick();
  r.tick();
  const std::vector<int64_t> b = r.built();
  EXPECT_TRUE(std::binary_search(b.begin(), b.end(), 3));
  // Row 3 comes first and the next built row already belongs to the window around 500, so the rows
  // between them were not built.
  EXPECT_GT(b[1], 400);
  for (const listRow& row : r.f().rows)
    if (row.i == 3) {
      EXPECT_EQ(row.e->id, r.e->c->rt->focused);
    }
}

// Looks among the rows of the last frame; null means that the row was not built. Call it again
// after each frame rather than keeping the node.
node* listRowNode(listRig& r, int64_t i) {
  for (const listRow& row : r.f().rows)
    if (row.i == i) return row.e;
  return nullptr;
}

TEST(ListLayout, AShortListIsPlacedByItsJustification) {
  struct {
    // Five rows take 100 of the 400 points; the free 300 go below the rows, half above them, or
    // wholly above them.
    Align justify;
    double top;
  } const cases[] = {{AlignStart, 0}, {AlignCenter, 150}, {AlignEnd, 300}};
  for (const auto& c : cases) {
    listRig r;
    r.n = 5;
    r.setup = [&](node* e) { e->Justify(c.justify); };
    r.frame();
    EXPECT_EQ(r.top(0), c.top) << int(c.justify);
    // The content still counts as the full view height, though the rows cover just 100 points of
    // it.
    EXPECT_EQ(r.e->contentH, 400);
  }
}

TEST(ListLayout, RowsMissedByTheEstimateAreBuiltLateUpToTheCap) {
  for (const float small : {2.0f, 0.01f}) {
    listRig r;
    r.n = 100'000;
    r.s.Label = [](int64_t i) { return "row " + std::to_string(i); };
    int64_t selected = -1;
    r.s.Selected = &selected;
    // Rows from 5000 on are far smaller than the 20 points measured so far, so the planned rows
    // cover too little and layout has to add more.
    r.heightOf = [small](int64_t i) { return i >= 5000 ? small : 20.0f; };
    r.frame();
    r.s.ScrollTo(5000, AlignStart);
    r.tick();
    std::vector<int64_t> b = r.built();
    if (small > 1) {
      // Rows of 2 points fill the view: no gap below the last one.
      double lowest = 0;
      for (const listRow& row : r.f().rows) lowest = std::max(lowest, r.bottom(row.i));
      EXPECT_GE(lowest, 400);
      // 400 / 2 = 200 rows fill the view, and the plan builds a few beyond it.
      EXPECT_GT(b.size(), 200u);
      // A late row is built like a planned one.
      node* late = listRowNode(r, 5150);
      node* planned = listRowNode(r, 5000);
      ASSERT_NE(late, nullptr);
      EXPECT_EQ(late->label, "row 5150");
      EXPECT_EQ(late->role, planned->role);
      EXPECT_EQ(late->flags, planned->flags);
      EXPECT_EQ(late->radius, planned->radius);
      EXPECT_TRUE(late->listRow);
      EXPECT_TRUE(static_cast<bool>(late->valueInput));
      EXPECT_EQ(late->parent, r.e);
    } else {
      // Filling 400 points with rows of 0.01 would take 40,000 of them; building stops at 4096.
      EXPECT_EQ(b.size(), 4096u);
    }
  }
}

TEST(ListLayout, TheEndClosesUpAfterRowsAreDeletedAndRevealKeepsInsideTheInsets) {
  listRig r;
  r.frame();
  r.s.ScrollToEnd();
  r.tick();
  // The old end offset, 1000 * 20 - 400 = 19,600, now lies beyond the new one at 19,400.
  r.n = 990;
  r.tick();
  EXPECT_EQ(r.bottom(989), 400) << "no empty space under the new end";
  EXPECT_TRUE(r.s.AtEnd());

  listRig p;
  // Border 5 and padding 10 leave the rows the space from 15 to 385, the edges expected below.
  p.setup = [](node* e) {
    e->Padding(10);
    e->Border(5, Color{0, 0, 0, 255});
  };
  // Row 50 is taller than the 370 points inside the insets, so it cannot be shown whole.
  p.heightOf = [](int64_t i) { return i == 50 ? 500.0f : 20.0f; };
  p.frame();
  listExpectPlaced(p, {
                      {[](ListState& s) { s.ScrollIntoView(30); }, 30, true, 385, "inside the border and padding"},
                      {[](ListState& s) { s.ScrollIntoView(50); }, 50, false, 15, "a taller row shows its top"},
                      {[](ListState& s) { s.ScrollTo(200, AlignEnd); }, 200, true, 385, "bottom aligned"},
                  });
}

TEST(ListLayout, OnlyRowsAndAbsoluteChildrenAreLaidOutAndAnEmptyListShowsItsPlaceholder) {
  for (const int64_t n : {0, 30}) {
    listRig r;
    r.n = n;
    node *plain = nullptr, *badge = nullptr;
    r.setup = [&](node* e) {
      e->Padding(6);
      // Adds two extra children after the rows: one in normal flow, which is the placeholder when
      // there are no rows, and one placed absolutely, which stays in both cases.
      e->Children([&] {
        plain = testing::frameRig::box(e->c->rt->c, 50, 50);
        badge = testing::frameRig::box(e->c->rt->c, 10, 10)->Absolute()->Top(4)->Right(4);
      });
    };
    r.frame();
    std::vector<node*> kids;
    for (node* c = r.e->first; c; c = c->next) kids.push_back(c);
    ASSERT_FALSE(kids.empty());
    EXPECT_EQ(kids.back(), badge) << n;
    EXPECT_EQ(badge->w, 10);
    if (n == 0) {
      EXPECT_EQ(kids.front(), plain) << "the placeholder of an empty list";
      EXPECT_EQ(plain->y - r.e->y, 6);
    } else {
      EXPECT_EQ(std::count(kids.begin(), kids.end(), plain), 0) << "neither a row nor absolute";
      // The built rows and the badge; the plain box is not among the children.
      EXPECT_EQ(kids.size(), r.f().rows.size() + 1);
    }
  }
}

TEST(ListLayout, AWidthChangeMeasuresAgainAndAHeightChangeKeepsTheCache) {
  listRig r;
  float w = 200, h = 400;
  r.setup = [&](node* e) { e->Size(w, h); };
  r.frame();
  r.s.ScrollTo(100, AlignStart);
  r.tick();
  // Counts the rows whose height has been measured, one bit of known for each.
  const auto measured = [&] {
    int64_t k = 0;
    for (const auto& b : r.s.heights.blocks) k += std::popcount(b.known);
    return k;
  };
  const int64_t before = measured();
  // Rows measured in the first frame near the top are still remembered besides those now built
  // around row 100.
  EXPECT_GT(before, static_cast<int64_t>(r.f().rows.size()));
  h = 300;
  r.tick();
  EXPECT_GE(measured(), before);
  w = 150;
  r.tick();
  EXPECT_EQ(r.s.width, 150);
  // Another width can change any row's height, so the cache is emptied and holds just the rows
  // measured in this frame.
  EXPECT_EQ(measured(), static_cast<int64_t>(r.f().rows.size()));
}

TEST(ListLayout, ReadingTheRangeAsksForAFrameWhenItChanges) {
  for (const bool read : {false, true}) {
    listRig r;
    r.frame();
    r.tick();
    // One read of the range is enough to make the list request another frame when the range
    // changes. Nobody who did not read it needs that frame.
    if (read) r.s.Visible();
    r.s.ScrollTo(500, AlignStart);
    // Counted after ScrollTo, so a request made by that call is not mistaken for the one under
    // test.
    const int before = r.frames();
    r.tick();
    EXPECT_EQ(r.frames() - before, read ? 1 : 0) << read;
  }
}

TEST(ListLayout, AWideRowWidthScrollsSidewaysAndRevealOnlyMovesVertically) {
  listRig r;
  int64_t reveal = -1;
  r.setup = [](node* e) { e->RowWidth(900); };
  r.row = [&](node* row, int64_t i) {
    if (i == reveal) row->ScrollIntoView();
  };
  r.frame();
  EXPECT_EQ(listRowNode(r, 0)->w, 900);
  EXPECT_EQ(r.e->contentW, 900);
  r.e->st->scrollX = 300;
  // Row 21 spans 420 to 440, so showing it whole takes a scroll of exactly 40.
  reveal = 21;  // built below the view
  r.tick();
  // The row is 900 wide and reaches past both sides of the view; revealing it must not disturb the
  // sideways position.
  EXPECT_EQ(r.e->st->scrollX, 300);
  EXPECT_EQ(r.bottom(21), 400);
  EXPECT_EQ(r.e->st->scrollY, 40);
}

TEST(ListRows, AKeyedRowKeepsItsStateWhenItMoves) {
  listRig r;
  int64_t at = 3;
  r.n = 10;
  // Keys have to stay unique: when "db-42" moves to index 7, index 3 takes over the key 7 that
  // became free.
  r.s.Key = [&](int64_t i) { return i == at ? ui::Key("db-42") : ui::Key(i == 3 ? 7 : i); };
  r.row = [&](node* row, int64_t i) {
    // Gives the keyed row an animation, so that there is stored state to lose if the move were
    // treated as a new row.
    if (i == at) row->AnimateTo("slide", static_cast<float>(i) * 10);
  };
  r.frame();
  ui::state* st = listRowNode(r, 3)->st;
  const uint64_t id = listRowNode(r, 3)->id;
  r.tick();
  at = 7;
  r.tick();
  node* after = listRowNode(r, 7);
  // The same state object and id at the new index show that identity follows the key.
  EXPECT_EQ(after->st, st);
  EXPECT_NE(after->st->motions, nullptr);
  EXPECT_EQ(after->id, id);
}

TEST(ListRows, SelectedRowsHeadersAndTheLeadRing) {
  listRig r;
  r.n = 12;
  auto sel = std::make_shared<testing::keySet>();
  // Row 9 is put into the set although it is a header, to show that a header is still not drawn or
  // reported as selected.
  for (int64_t i : {4, 5, 6, 9}) sel->set(ui::Key(i), true);
  int64_t selected = 8;
  r.s.Selected = &selected;
  r.s.Selection = sel;
  r.s.Header = [](int64_t i) { return i == 0 || i == 9; };
  float gap = 0;
  r.setup = [&](node* e) { e->Gap(gap); };
  r.frame();
  const Theme& th = *r.f().theme;
  const float R = th.Radius;
  ASSERT_GT(R, 0);
  // Touching selected rows 4 to 6 merge into one block: the first keeps its top corners, the last
  // its bottom ones and the middle none. Row 8 is the lead but not in the set, so it looks like
  // any unselected row here.
  struct {
    int64_t row;
    std::array<float, 4> radii;
    bool chosen;
  } const merged[] = {
      {3, {R, R, R, R}, false}, {4, {R, R, 0, 0}, true}, {5, {0, 0, 0, 0}, true},
      {6, {0, 0, R, R}, true},  {8, {R, R, R, R}, false},
  };
  for (const auto& c : merged) {
    node* row = listRowNode(r, c.row);
    EXPECT_EQ(row->radius, c.radii) << c.row;
    EXPECT_EQ(row->bg == th.Accent, c.chosen) << c.row;
    // 2 stands for selected and 1 for selectable but not selected; headers report 0.
    EXPECT_EQ(row->checked, c.chosen ? 2 : 1) << c.row;
    EXPECT_TRUE(row->flags & flagClickable);
  }
  for (const int64_t h : {0, 9}) {
    node* header = listRowNode(r, h);
    EXPECT_FALSE(header->flags & flagClickable) << h;
    EXPECT_EQ(header->radius, (std::array<float, 4>{})) << h;
    EXPECT_FALSE(header->bg == th.Accent) << h;
    EXPECT_EQ(header->checked, 0) << h;
  }
  // Only the lead row that is not selected draws a ring.
  for (const listRow& row : r.f().rows) EXPECT_EQ(static_cast<bool>(row.e->paintAfterFn), row.i == 8) << row.i;
  // With space between the rows the block falls apart, and each selected row is rounded by itself.
  gap = 2;
  r.tick();
  r.tick();  // the rows see the gap of the last layout
  for (const int64_t i : {4, 5, 6}) EXPECT_EQ(listRowNode(r, i)->radius, (std::array<float, 4>{R, R, R, R})) << i;
}

TEST(ListRows, TheLeadRingShowsOnlyWithVisibleKeyboardFocusOnTheList) {
  // Paint operations of a frame: with the lead row on 7 (not selected) or with no
  // lead, the list focused or not, focus rings shown or not.
  const auto ops = [](int64_t lead, bool focus, bool visible) {
    listRig r;
    r.n = 12;
    int64_t cursor = lead;
    r.s.Selected = &cursor;
    r.s.Selection = std::make_shared<testing::keySet>();
    r.frame();
    engine& e = *r.e->c->rt;
    e.focused = focus ? r.e->id : 0;
    e.focusVisible = visible;
    r.tick();
    // Set again so that the counted frame starts from the wanted focus, whatever the tick did to
    // it.
    e.focused = focus ? r.e->id : 0;
    e.focusVisible = visible;
    r.frame();
    return static_cast<int64_t>(e.scene.Ops.size());
  };
  // Both frames differ just in the lead row, so the difference is what the ring adds.
  const int64_t ring = ops(7, true, true) - ops(-1, true, true);
  EXPECT_GT(ring, 0);
  EXPECT_EQ(ops(7, true, false), ops(-1, true, false)) << "rings hidden";
  EXPECT_EQ(ops(7, false, true), ops(-1, false, true)) << "the list not focused";
}

TEST(ListHeaders, TheFirstRowsHeaderIsPinnedAndPushedOutByTheNext) {
  // At offset 190 the header at row 10 is 10 points below the top; the 20-point pinned header must
  // end there, so its top is at -10. At 200 row 10 is itself first and nothing is pinned. At 5000
  // row 250 is first and its header, row 0, is far outside the built window.
  const struct {
    const char* name;
    std::function<bool(int64_t)> header;
    double offset;
    int64_t pinned;  // the pinned row, -1 none
    double at;       // its top
  } cases[] = {
      {"row 5 first: header 0 at the top", [](int64_t i) { return i % 10 == 0 && i <= 20; }, 100, 0, 0},
      {"row 10 pushes it up to sit right above", [](int64_t i) { return i % 10 == 0 && i <= 20; }, 190, 0, -10},
      {"a header first at its place", [](int64_t i) { return i % 10 == 0 && i <= 20; }, 200, -1, 0},
      {"no header above the first row", [](int64_t i) { return i == 50; }, 0, -1, 0},
      {"a header far above is built", [](int64_t i) { return i == 0 || i == 900; }, 5000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listRig r;
    r.s.Header = c.header;
    r.frame();
    // Writes an offset request straight into the state, which places the view at an exact point
    // inside or between rows.
    r.s.req = {.set = true, .offset = true, .y = c.offset};
    r.frame();
    int64_t pinned = -1;
    for (const listRow& row : r.f().rows)
      if (row.e->flags & flagOutOfFlow) {
        EXPECT_EQ(pinned, -1) << "two pinned rows";
        pinned = row.i;
      }
    EXPECT_EQ(pinned, c.pinned);
    if (pinned >= 0) {
      EXPECT_EQ(r.top(pinned), c.at);
    }
  }
}

TEST(ListHeaders, ARowScrolledToComesToRestBelowItsHeader) {
  listRig r;
  r.s.Header = [](int64_t i) { return i % 10 == 0; };
  r.frame();
  r.s.ScrollTo(15, AlignStart);
  r.frame();
  // Row 10 is pinned over the top 20 points; at 0, row 15 would be hidden behind it.
  EXPECT_EQ(r.top(15), 20);
  EXPECT_EQ(r.top(10), 0);
}

TEST(ListHeaders, TheHeaderCacheKeepsTheCostOfAFrameIndependentOfTheLength) {
  // Few headers (every 100,000th row): an uncached search would look at up to
  // 100,000 rows for every header query.
  for (const int64_t n : {int64_t{1000}, int64_t{1000000}}) {
    SCOPED_TRACE(n);
    listRig r;
    r.n = n;
    int64_t asked = 0;
    r.s.Header = [&asked](int64_t i) {
      asked++;
      return i % 100000 == 0;
    };
    r.frame();
    r.s.req = {.set = true, .offset = true, .y = (n / 2) * 20.0};
    // The jump to the middle may search for headers; its cost is not checked, just that of the
    // short steps after it.
    r.frame();
    for (int k = 0; k < 5; k++) {
      asked = 0;
      // Each step moves three rows, 60 points, as in ordinary scrolling.
      r.s.req = {.set = true, .offset = true, .y = (n / 2 + k * 3) * 20.0};
      r.frame();
      // The same limit holds for 1,000 and 1,000,000 rows, so work that grows with the length
      // would exceed it in the long list.
      EXPECT_LT(asked, 400) << "step " << k;
    }
  }
}

// A chat: rows 20 points high, the appended ones taller, following its end with a
// spring glide.
struct chatRig : listRig {
  // Runs parallel to the rows: its size must equal n, since heightOf indexes it directly. Use
  // append to grow both.
  std::vector<float> heights = std::vector<float>(30, 20.0f);
  chatRig() {
    n = 30;
    s.FollowEnd = true;
    s.FollowAnimation = std::make_shared<Animation>();
    heightOf = [this](int64_t i) { return heights[static_cast<size_t>(i)]; };
    frame();
    // 30 rows make 600 points, more than the view, so after these two frames the list rests at its
    // end.
    tick();
  }
  void append(float height) {
    heights.push_back(height);
    n++;
  }
  // Where the last row's bottom stands in the view; 400 is at rest and anything more is the
  // distance still to glide.
  double end() { return bottom(n - 1); }
};

TEST(ListFollow, AppendedRowsGlideInFromTheirGrowth) {
  chatRig r;
  EXPECT_EQ(r.end(), 400);
  r.append(60);
  r.tick();
  EXPECT_NEAR(r.end(), 460, 0.5);  // first shifted by the growth
  r.tick();
  const double mid = r.end();
  EXPECT_LT(mid, 460);
  EXPECT_GT(mid, 400);
  // A second append during the glide adds to what remains.
  r.append(60);
  r.tick();
  // The new 60 points come on top of the rest of the first glide, less what this frame already
  // moved.
  EXPECT_GT(r.end(), mid + 30);
  // The limit of 200 ticks ends the loop if the glide does not settle; the check after it then
  // fails.
  for (int k = 0; k < 200 && r.end() > 400.01; k++) r.tick();
  EXPECT_NEAR(r.end(), 400, 0.01);
  EXPECT_TRUE(r.s.AtEnd());
  // Content taller than the list glides at most one list height.
  r.append(1000);
  r.tick();
  // The growth is 1000 but the shift is held to one view height: 400 + 400.
  EXPECT_NEAR(r.end(), 800, 0.5);
}

TEST(ListFollow, ReducedMotionShowsTheEndAtOnce) {
  chatRig r;
  r.h.prefs.ReduceMotion = true;
  // Makes the engine ask the host for its preferences again. The qualified name is needed because
  // listRig's own e, the list's node, hides the engine of the base.
  r.testing::frameRig::e->prefsKnown = false;
  r.append(60);
  r.tick();
  EXPECT_EQ(r.end(), 400);
}

TEST(ListFollow, RowsRemovedAboveDuringAGlideAreNotGrowth) {
  chatRig r;
  std::vector<int64_t> ids(30);
  for (int64_t i = 0; i < 30; i++) ids[static_cast<size_t>(i)] = i;
  // Stable keys let the list tell removed rows from grown content. ids has to change together with
  // heights and n.
  r.s.Key = [&ids](int64_t i) { return ui::Key(ids[static_cast<size_t>(i)]); };
  // A frame with the new keys comes first, so that the append is compared with keyed rows.
  r.tick();
  r.append(60);
  ids.push_back(30);
  r.tick();
  r.tick();
  const double before = r.end() - 400;
  ASSERT_GT(before, 1);
  // Five rows go from the top: the end did not grow.
  ids.erase(ids.begin(), ids.begin() + 5);
  r.heights.erase(r.heights.begin(), r.heights.begin() + 5);
  r.n -= 5;
  r.tick();
  // Taking five rows from the top must neither lengthen the glide nor cut it short.
  EXPECT_LE(r.end() - 400, before);
  EXPECT_GT(r.end() - 400, 0);
}

// A pane of 200 × 400 points that scrolls a 100-point box, a flowing list of n
// 20-point rows and a 50-point box.
struct flowRig : testing::frameRig {
  ListState s;
  int64_t n = 1000;
  node* pane = nullptr;
  node* list = nullptr;
  std::function<void(node*, int64_t)> row;  // more work in a row

  flowRig() {
    h.sizeValue = {200, 400, 1};
    // A flowing list takes its full height inside the pane and does not scroll; the pane's offset
    // decides which rows are near the window.
    s.Flow = true;
    body = [this](context& c) {
      Context& ctx = *c.rt->public_;
      pane = Scroll(ctx)
                 .Children([&] {
                   box(c, 200, 100);
                   list = List(ctx, &s, n, [this, cp = &c](int64_t i) {
                            box(*cp, 200, 20);
                            if (row) row(cp->parent, i);
                          }).node();
                   box(c, 200, 50);
                 })
                 .node();
      pane->Size(200, 400);
    };
  }
  void tick() {
    t += 16ms;
    frame();
  }
  std::vector<int64_t> built() {
    std::vector<int64_t> v;
    for (const listRow& r : s.frame.rows) v.push_back(r.i);
    std::sort(v.begin(), v.end());
    return v;
  }
  // Scrolls the pane, since the list has no offset of its own.
  void scrollTo(double y) { pane->st->scrollTo(0, y); }
};

TEST(ListFlow, TheListIsAsTallAsItsRowsAndBuildsThoseNearTheWindow) {
  flowRig r;
  r.frame();
  EXPECT_EQ(r.pane->contentH, 100 + 1000 * 20 + 50);
  EXPECT_EQ(r.list->h, 1000 * 20);
  EXPECT_FALSE(scrolls(r.list));
  // The window and one window height below it: 300 points of list, 400 more, two rows.
  r.tick();
  std::vector<int64_t> b = r.built();
  EXPECT_EQ(b.front(), 0);
  EXPECT_EQ(b.back(), 700 / 20 + 1);

  // A jump of the pane: the rows it shows are built late in the same frame, each
  // where the cache puts it; the next frame plans around them.
  r.scrollTo(10'000);
  r.tick();
  b = r.built();
  // The box takes the first 100 points, so the window starts at 9,900 in the list: row 495, with
  // 20 rows down to 514.
  for (int64_t i = 495; i < 515; i++) EXPECT_TRUE(std::binary_search(b.begin(), b.end(), i)) << i;
  for (const listRow& row : r.s.frame.rows) EXPECT_EQ(row.e->y - r.list->y, 20.0f * float(row.i)) << row.i;
  EXPECT_EQ(r.list->y, 100 - 10'000);
  r.tick();
  b = r.built();
  // The plan reaches one window height either way plus two rows: 9,500 / 20 - 2 = 473 here, and
  // 10,700 / 20 + 1 = 536 at the other end.
  EXPECT_EQ(b.front(), (10'000 - 400 - 100) / 20 - 2);
  EXPECT_EQ(b.back(), (10'000 + 800 - 100) / 20 + 1);
  EXPECT_EQ(r.s.Visible(), (std::pair<int64_t, int64_t>{495, 514}));
  EXPECT_EQ(r.pane->contentH, 100 + 1000 * 20 + 50);
}

// Tab follows the rows' order wherever the pane is: with focus on a row far from
// the window, its neighbours stay built; with focus elsewhere, the two ends.
TEST(ListFlow, TabStopsKeepTheRowsTabGoesToNextBuilt) {
  struct testCase {
    bool stops;
    int64_t focus;  // the row focused, or -1: the box above the list
    std::vector<int64_t> extra;  // the rows built besides the window's
  };
  const std::vector<testCase> cases = {
      {false, 3, {3}}, {true, 3, {2, 3, 4}}, {false, -1, {}}, {true, -1, {0, 999}}};
  for (const testCase& c : cases) {
    flowRig r;
    r.s.TabStops = c.stops;
    bool focus = true;
    node* above = nullptr;
    r.row = [&](node* row, int64_t i) {
      row->Focusable();
      if (focus && i == c.focus) row->Focus();
    };
    // Copied before r.body is replaced; calling r.body from the new function would recurse without
    // end.
    const auto body = r.body;
    r.body = [&](context& cx) {
      body(cx);
      above = r.pane->first;
      above->Focusable();
      if (focus && c.focus < 0) above->Focus();
    };
    r.frame();
    focus = false;
    r.tick();
    r.scrollTo(10'000);
    r.tick();
    // The first frame after the jump adds rows during layout; this one plans around the new
    // position, so the extra rows are those kept on purpose.
    r.tick();
    std::vector<int64_t> extra;
    for (int64_t i : r.built())
      if (i < 470 || i > 540) extra.push_back(i);
    EXPECT_EQ(extra, c.extra) << c.stops << " " << c.focus;
    std::vector<uint64_t> ids;  // the rows' ids by index, as Tab walks them
    // built() sorts by index, which gives the ids in row order whatever order the frame holds its
    // rows in.
    for (int64_t i : r.built())
      for (const listRow& row : r.s.frame.rows)
        if (row.i == i) ids.push_back(row.e->id);
    std::vector<uint64_t> order;
    // Drops focusable elements that are not rows, such as the box above, before comparing the
    // order.
    for (uint64_t id : r.e->focusOrder)
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) order.push_back(id);
    EXPECT_EQ(order, ids);
    // With tab stops row 2 is built ahead of focused row 3, so its id is the second; without them
    // row 3 is the first one built.
    EXPECT_EQ(r.e->focused, c.focus < 0 ? above->id : ids[c.stops ? 1 : 0]);
  }
}

}  // namespace
}  // namespace ruvi::ui
