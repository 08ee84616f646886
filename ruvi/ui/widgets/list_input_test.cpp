// What the user does with a list, through surface events: selection by clicks and
// keys (single and multiple, type-ahead, select all, submit, disabled rows) and
// drag to reorder (the insertion index, the marker, the carried rows).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/core/value_inputs.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/widgets/list.hpp"
#include "ruvi/ui/widgets/listtest_test.hpp"
#include "ruvi/ui/drag/dragdrop.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using SK = platform::SurfaceEventKind;

platform::Key typedLetter(char ch) { return static_cast<platform::Key>(platform::KeyA + (ch - 'a')); }

// A 200 × 400 window holding one list of the same size with rows 20 points high
// (20 visible), counting the list's change notices and submits.
struct selectRig : testing::frameRig {
  ListState s;
  int64_t n = 100;
  int64_t selected = -1;
  std::shared_ptr<testing::keySet> keys;
  std::function<bool(int64_t)> disabledRow;
  bool listDisabled = false;
  int changes = 0, submits = 0;
  node* list = nullptr;
  float gap = 0;
  // A second list B beside it (the first then 100 wide), with its own state.
  bool second = false;
  ListState other;
  node* listB = nullptr;
  std::vector<std::pair<std::vector<int64_t>, int64_t>> moves, movesB;

  explicit selectRig(bool multiple) {
    h.sizeValue = {200, 400, 1};
    if (multiple) {
      keys = std::make_shared<testing::keySet>();
      s.Selection = keys;
    } else {
      s.Selected = &selected;
    }
    body = [this](context& c) {
      Context& ctx = *c.rt->public_;
      const Element l = List(ctx, &s, n, [this, cp = &c](int64_t i) {
        node* b = cp->newElement(kindBox);
        b->height = {20, unitPoints};
        if (disabledRow && disabledRow(i)) cp->parent->Disabled(true);
      });
      list = l.node();
      list->Size(second ? 100 : 200, 400);
      list->gapY = gap;
      if (second) {
        listB = List(ctx, &other, 10, [cp = &c](int64_t) { cp->newElement(kindBox)->height = {20, unitPoints}; })
                    .Absolute()
                    .Left(100)
                    .Top(0)
                    .Size(100, 400)
                    .node();
      }
      l.Disabled(listDisabled).OnChange([this] { changes++; }).OnSubmit([this] { submits++; });
    };
    frame();
  }
  double rowY(int64_t i) const { return i * (20.0 + std::max(gap, 0.0f)) + 10 - list->st->scrollY; }
  void reorders() {
    s.Reorder = [this](const std::vector<int64_t>& rows, int64_t to) { moves.emplace_back(rows, to); };
    other.Reorder = [this](const std::vector<int64_t>& rows, int64_t to) { movesB.emplace_back(rows, to); };
    frame();
  }
  void pointer(SK k, double x, double y) {
    e->event(testing::surfaceEvent(k, x, y));
    frame();
  }
  // Picks up row from and moves the pointer to (x, y), leaving it pressed.
  void dragTo(int64_t from, double x, double y) {
    pointer(SK::ButtonPress, 50, rowY(from));
    pointer(SK::PointerMove, 50, rowY(from) + 5);
    pointer(SK::PointerMove, x, y);
  }
  // The insertion marker's bar as painted into a scene: its centre line, or NaN.
  double markerY(node* l) {
    if (!l->paintAfterFn) return std::nan("");
    scene::Scene sc;
    Painter p{&sc};
    l->paintAfterFn(p, {l->x, l->y, l->w, l->h});
    if (sc.Ops.size() != 2) return std::nan("");
    return sc.Ops[0].Rect.Y + sc.Ops[0].Rect.H / 2;
  }
  void click(int64_t i, platform::Modifiers mods = 0, int clicks = 1) {
    const double y = rowY(i);
    e->event(testing::surfaceEvent(SK::ButtonPress, 50, y, 0, clicks, mods));
    frame();
    e->event(testing::surfaceEvent(SK::ButtonRelease, 50, y, 0, clicks, mods));
    frame();
  }
  void key(platform::Key k, platform::Modifiers mods = 0) {
    e->event(testing::keySurfaceEvent(SK::KeyPress, k, mods));
    frame();
  }
  void focus() {
    e->focused = list->id;
    frame();
  }
  std::set<int64_t> chosen() const {
    std::set<int64_t> v;
    for (int64_t i = 0; i < n; i++)
      if (keys->has(ui::Key(i))) v.insert(i);
    return v;
  }
};

TEST(ListSelection, ASingleClickChoosesOnceAndRevealsTheRow) {
  selectRig r(false);
  r.click(7);
  EXPECT_EQ(r.selected, 7);
  EXPECT_EQ(r.changes, 1);
  EXPECT_EQ(r.s.req.set, false);  // taken by the layout
  EXPECT_EQ(r.e->focused, r.list->id);
  r.click(7);
  EXPECT_EQ(r.selected, 7);
  EXPECT_EQ(r.changes, 1);
  // A row far below is brought into view.
  r.key(platform::KeyEnd);
  EXPECT_EQ(r.selected, 99);
  EXPECT_EQ(r.s.Visible().second, 99);
  EXPECT_EQ(r.changes, 2);
}

TEST(ListSelection, ClicksWithShiftAndCommandExtendFromThePivotAndToggle) {
  selectRig r(true);
  const struct {
    int64_t row;
    platform::Modifiers mods;
    std::set<int64_t> want;
    int changes;
  } steps[] = {
      {3, 0, {3}, 1},
      {6, platform::ModShift, {3, 4, 5, 6}, 2},
      {4, platform::ModShift, {3, 4}, 3},
      {10, commandMod, {3, 4, 10}, 4},
      {12, platform::ModShift, {3, 4, 10, 11, 12}, 5},
      {12, platform::ModShift | commandMod, {3, 4, 10, 11, 12}, 5},  // the same range: nothing changes
      {10, commandMod, {3, 4, 11, 12}, 6},
      {11, 0, {11}, 7},
      {11, 0, {11}, 7},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(::testing::Message() << "row " << st.row << " mods " << int(st.mods));
    r.click(st.row, st.mods);
    EXPECT_EQ(r.chosen(), st.want);
    EXPECT_EQ(r.changes, st.changes);
    EXPECT_EQ(r.s.lead, st.row);
  }
}

TEST(ListSelection, KeysMoveSkipHeadersAndStopAtTheEnds) {
  const auto header = [](int64_t i) { return i == 0 || i == 10 || i == 99; };
  const struct {
    const char* name;
    int64_t from;  // -1: nothing selected
    platform::Key key;
    int64_t want;
  } cases[] = {
      {"down with nothing selected", -1, platform::KeyDown, 1},
      {"up with nothing selected", -1, platform::KeyUp, 1},
      {"down over a header", 9, platform::KeyDown, 11},
      {"up over a header", 11, platform::KeyUp, 9},
      {"up on the first row", 1, platform::KeyUp, 1},
      {"down on the last row", 98, platform::KeyDown, 98},
      {"home skips the header", 50, platform::KeyHome, 1},
      {"end skips the header", 5, platform::KeyEnd, 98},
      {"page down from the first visible row", 1, platform::KeyPageDown, 19},
      {"page down again", 19, platform::KeyPageDown, 39},
      {"page up from the last visible row", 19, platform::KeyPageUp, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selectRig r(false);
    r.s.Header = header;
    r.frame();
    r.focus();
    if (c.from >= 0) {
      r.selected = c.from;
      r.s.ScrollIntoView(c.from);
      r.frame();
      r.frame();
    }
    const int before = r.changes;
    r.key(c.key);
    EXPECT_EQ(r.selected, c.want);
    EXPECT_EQ(r.changes, before + (c.want != c.from ? 1 : 0));
    const auto [first, last] = r.s.Visible();
    EXPECT_LE(first, c.want);
    EXPECT_GE(last, c.want);
  }
}

TEST(ListSelection, ShiftKeysExtendAndCommandASelectsEveryRowOnce) {
  selectRig r(true);
  r.n = 6;
  r.s.Header = [](int64_t i) { return i == 2; };
  r.frame();
  r.click(0);
  r.key(platform::KeyDown, platform::ModShift);
  r.key(platform::KeyDown, platform::ModShift);
  EXPECT_EQ(r.chosen(), (std::set<int64_t>{0, 1, 3}));
  EXPECT_EQ(r.s.pivot, 0);
  const int before = r.changes;
  r.key(platform::KeyA, commandMod);
  EXPECT_EQ(r.chosen(), (std::set<int64_t>{0, 1, 3, 4, 5}));
  EXPECT_EQ(r.changes, before + 1);
  r.key(platform::KeyA, commandMod);
  EXPECT_EQ(r.changes, before + 1);
}

TEST(ListSelection, TypingJumpsToTheNextRowWhoseLabelStartsWithTheText) {
  selectRig r(false);
  const std::vector<std::string> labels = {"apple", "Banana", "bread", "Brick", "blue", "cherry", "BRown"};
  r.n = static_cast<int64_t>(labels.size());
  r.s.Label = [&](int64_t i) { return labels[static_cast<size_t>(i)]; };
  r.frame();
  r.click(1);
  r.key(typedLetter('b'));
  EXPECT_EQ(r.selected, 2);  // the next row after the current one starting with b or B
  r.t += 100ms;
  r.key(typedLetter('r'));
  EXPECT_EQ(r.selected, 2);  // "br" from the current one on: bread
  r.t += 2s;                 // the interval passed: typing starts again
  r.key(typedLetter('b'));
  EXPECT_EQ(r.selected, 3);
  r.key(typedLetter('b'));
  EXPECT_EQ(r.selected, 4);
  r.t += 2s;
  r.key(typedLetter('c'));
  EXPECT_EQ(r.selected, 5);
  r.t += 2s;
  r.key(typedLetter('z'));
  EXPECT_EQ(r.selected, 5);
}

TEST(ListSelection, SubmitsAndDisabledListsAndRows) {
  {
    selectRig r(false);
    r.focus();
    r.key(platform::KeyEnter);
    EXPECT_EQ(r.submits, 0);  // nothing valid selected
    r.click(4, 0, 1);
    r.click(4, 0, 2);
    EXPECT_EQ(r.submits, 1);
    r.key(platform::KeyEnter);
    EXPECT_EQ(r.submits, 2);
  }
  {
    selectRig r(false);
    r.listDisabled = true;
    r.frame();
    r.click(4);
    EXPECT_EQ(r.selected, -1);
  }
  {
    selectRig r(true);
    r.disabledRow = [](int64_t i) { return i == 4; };
    r.frame();
    r.click(4);
    EXPECT_TRUE(r.chosen().empty());
    r.click(5);
    EXPECT_EQ(r.chosen(), (std::set<int64_t>{5}));
    EXPECT_EQ(r.changes, 1);
  }
}

TEST(ListSelection, TheAccessibilityExportReadsTheCursorAndScrollsRowsIntoView) {
  selectRig r(true);
  EXPECT_TRUE(listMultiple(&r.s.frame));
  EXPECT_EQ(listCursor(&r.s.frame), -1);
  r.click(3);
  EXPECT_EQ(listCursor(&r.s.frame), 3);
  // Row 21 is built below the view (overscan): asking for it by its element scrolls.
  uint64_t id = 0;
  for (const listRow& row : r.s.frame.rows)
    if (row.i == 21) id = row.e->id;
  ASSERT_NE(id, 0u);
  listScrollRow(r.list->st, id + 1);  // no row of this list: nothing
  r.frame();
  EXPECT_EQ(r.s.Visible().second, 19);
  listScrollRow(r.list->st, id);
  r.frame();
  EXPECT_EQ(r.s.Visible().second, 21);
}

TEST(ListReorder, DropsGiveTheInsertionIndexAndMoveOnlyWhenTheOrderChanges) {
  const struct {
    const char* name;
    std::vector<int64_t> selected;
    int64_t from;
    double at;  // the pointer, in rows from the top (row i's middle is i + 0.5)
    std::vector<std::pair<std::vector<int64_t>, int64_t>> want;
  } cases[] = {
      {"over its own upper half", {}, 3, 3.3, {}},
      {"over its own lower half", {}, 3, 3.7, {}},
      {"row 2 onto the lower half of row 5", {}, 2, 5.7, {{{2}, 6}}},
      {"a selected row carries the selection", {1, 4, 7}, 4, 0.3, {{{1, 4, 7}, 0}}},
      {"an unselected row carries itself", {1, 4, 7}, 3, 0.3, {{{3}, 0}}},
      {"below the middle of the last row", {}, 3, 9.8, {{{3}, 10}}},
      {"a header takes no part", {}, 1, 5.2, {{{1}, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    selectRig r(true);
    r.n = 10;
    r.s.Header = [](int64_t i) { return i == 5; };
    for (int64_t i : c.selected) r.keys->set(ui::Key(i), true);
    r.reorders();
    r.dragTo(c.from, 50, c.at * 20);
    ASSERT_TRUE(r.e->drag.has_value());
    EXPECT_EQ(r.e->drag->over, r.list->id);
    r.pointer(SK::ButtonRelease, 50, c.at * 20);
    EXPECT_EQ(r.moves, c.want);
    r.frame();
    EXPECT_EQ(r.moves, c.want);  // a drop is applied once
  }
}

TEST(ListReorder, TheMarkerLiesInTheGapAndOnlyOverItsOwnList) {
  const struct {
    float gap;
    double at;
    double want;  // the marker's centre line, from the list's top
  } cases[] = {
      {0, 5.7, 120},              // between rows 5 and 6
      {4, 5.7 * 24 / 20, 142},    // half the gap above row 6 (at 144)
      {-3, 5.7, 120},             // a negative gap counts as 0
      {4, 9.8 * 24 / 20, 238},    // after the last row: half a gap below row 9 (ends at 236)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    selectRig r(false);
    r.n = 10;
    r.gap = c.gap;
    r.reorders();
    r.dragTo(2, 50, c.at * 20);
    EXPECT_DOUBLE_EQ(r.markerY(r.list) - r.list->y, c.want);
    // The dragged row stays in its place, faded.
    for (const listRow& row : r.s.frame.rows) EXPECT_EQ(row.e->opacitySet && row.e->opacity == 0.4f, row.i == 2) << row.i;
    r.pointer(SK::ButtonRelease, 500, 500);
    EXPECT_TRUE(std::isnan(r.markerY(r.list)));
    EXPECT_TRUE(r.moves.empty());
  }
}

TEST(ListReorder, ListsTakeOnlyTheirOwnRowsAndHeadersStayPut) {
  selectRig r(true);
  r.n = 10;
  r.second = true;
  r.s.Header = [](int64_t i) { return i == 0; };
  r.keys->set(ui::Key(int64_t{3}), true);
  r.keys->set(ui::Key(int64_t{4}), true);
  r.reorders();
  // Two rows carry a count for the ghost's badge; one row none.
  r.dragTo(3, 150, 100);
  ASSERT_TRUE(r.e->drag.has_value());
  EXPECT_EQ(dragCount(r.e->drag->value), 2);
  EXPECT_EQ(r.e->drag->over, 0u);
  EXPECT_TRUE(std::isnan(r.markerY(r.listB)));
  r.pointer(SK::ButtonRelease, 150, 100);
  EXPECT_TRUE(r.moves.empty());
  EXPECT_TRUE(r.movesB.empty());
  r.dragTo(6, 50, 25);
  ASSERT_TRUE(r.e->drag.has_value());
  EXPECT_EQ(dragCount(r.e->drag->value), 1);  // one row: no badge
  r.pointer(SK::ButtonRelease, 50, 25);
  EXPECT_EQ(r.moves, (std::vector<std::pair<std::vector<int64_t>, int64_t>>{{{6}, 1}}));
  // A header row cannot be picked up.
  r.dragTo(0, 50, 150);
  EXPECT_FALSE(r.e->drag.has_value());
  r.pointer(SK::ButtonRelease, 50, 150);
}

}  // namespace
}  // namespace ruvi::ui
