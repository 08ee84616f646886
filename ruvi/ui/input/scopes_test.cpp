/*
 * Runs whole frames on a frameRig, whose body builds the tree, and then reads the engine's scope
 * state directly. The cases cover which modal receives focus, where pop-over contents land in the
 * Tab order, how groups nest, and when overlays notice outside presses and shortcuts. Bodies hand
 * ids out through captured variables, so a frame must run before a test can use them. Focus,
 * presses and delivered shortcuts are planted in the engine rather than sent as events.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using testing::frameRig;

node* focusable(context& c) {
  node* n = frameRig::box(c);
  n->flags |= flagFocusable;
  return n;
}

// When the later modal has no field, focus stays outside; it does not fall back to the field of
// the earlier modal.
TEST(ScopesTest, TheLaterModalTakesFocus) {
  struct row {
    const char* name;
    bool secondHasField;
    bool focusMoves;
  };
  for (const row& r : {row{"two modals", true, true}, row{"modal without fields", false, false}}) {
    SCOPED_TRACE(r.name);
    frameRig rig;
    uint64_t outside = 0, second = 0, inner = 0;
    rig.body = [&](context& c) {
      outside = focusable(c)->id;
      frameRig::box(c, 50, 50)->Modal()->Children([&] { focusable(c); });
      node* m = frameRig::box(c, 50, 50)->Modal();
      second = m->id;
      m->Children([&] {
        if (r.secondHasField) inner = focusable(c)->id;
      });
    };
    // The first frame only serves to learn the ids; the second starts with focus outside and lets
    // arrangeFocus act on it.
    rig.e->focused = 0;
    rig.frame();
    rig.e->focused = outside;
    rig.frame();
    EXPECT_EQ(rig.e->modal, second);
    EXPECT_EQ(rig.e->focused, r.focusMoves ? inner : outside);
  }
}

TEST(ScopesTest, PopoverContentsFollowAFocusableAnchor) {
  struct row {
    const char* name;
    bool anchorFocusable;
  };
  for (const row& r : {row{"focusable anchor", true}, row{"plain anchor", false}}) {
    SCOPED_TRACE(r.name);
    frameRig rig;
    std::vector<uint64_t> row, pop;
    uint64_t anchorID = 0;
    rig.body = [&](context& c) {
      row.clear(), pop.clear();
      node* anchor = nullptr;
      frameRig::box(c, 200, 20)->Row()->Children([&] {
        row.push_back(focusable(c)->id);
        anchor = frameRig::box(c);
        if (r.anchorFocusable) anchor->flags |= flagFocusable;
        anchorID = anchor->id;
        row.push_back(focusable(c)->id);
      });
      // Building under the overlay root puts the pop-over's fields behind the whole row, so only
      // placePopovers can bring them next to the anchor.
      c.parent = c.overlayRoot();
      node* p = frameRig::box(c, 80, 80);
      p->popover = anchor;
      p->Children([&] {
        pop.push_back(focusable(c)->id);
        pop.push_back(focusable(c)->id);
      });
      c.parent = c.root;
    };
    rig.frame();
    // With a focusable anchor the built order row0, anchor, row1, pop0, pop1 becomes row0, anchor,
    // pop0, pop1, row1. A plain anchor has no place in the order, so nothing moves.
    std::vector<uint64_t> want = {row[0]};
    if (r.anchorFocusable) want.insert(want.end(), {anchorID, pop[0], pop[1], row[1]});
    else want.insert(want.end(), {row[1], pop[0], pop[1]});
    EXPECT_EQ(rig.e->focusOrder, want);
  }
}

// enterScope starts a group only where none is in force, so the inner element adds no entry to
// `groups`.
TEST(ScopesTest, AGroupInsideAGroupBelongsToTheOuter) {
  frameRig rig;
  uint64_t outer = 0;
  rig.body = [&](context& c) {
    node* o = frameRig::box(c, 100, 100);
    o->focusGroup = 1;
    outer = o->id;
    o->Children([&] {
      focusable(c);
      node* i = frameRig::box(c, 100, 50);
      i->focusGroup = 2;
      i->Children([&] { focusable(c); });
    });
  };
  rig.frame();
  ASSERT_EQ(rig.e->focusScopes.size(), 2u);
  for (const focusScope& s : rig.e->focusScopes) EXPECT_EQ(s.group, outer);
  EXPECT_EQ(rig.e->groups.size(), 1u);
}

TEST(ScopesTest, PressedOutside) {
  frameRig rig;
  uint64_t anchor = 0, nestedField = 0;
  std::vector<bool> answers;
  rig.body = [&](context& c) {
    node* a = focusable(c);
    anchor = a->id;
    c.parent = c.overlayRoot();
    node* pop = frameRig::box(c, 80, 80);
    pop->popover = a;
    node* inner = nullptr;
    pop->Children([&] { inner = focusable(c); });
    node* nested = frameRig::box(c, 40, 40);
    // Anchored to a field inside the first pop-over, so the climb from nestedField reaches `pop`
    // through two anchors, although the two boxes are siblings in the tree.
    nested->popover = inner;
    nested->Children([&] { nestedField = focusable(c)->id; });
    c.parent = c.root;
    answers.push_back(pop->PressedOutside());
  };
  rig.frame();
  struct row {
    const char* name;
    uint64_t* pressed;
    std::vector<bool> want;  // per pass
  };
  uint64_t background = 1;
  const row rows[] = {
      {"on the anchor", &anchor, {false}},
      {"in a nested pop-over", &nestedField, {false}},
      {"on the background", &background, {true, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    answers.clear();
    // The answer for the background marks the press as consumed, and the frame's second pass then
    // no longer sees it: {true, false}.
    rig.e->downs = {*r.pressed};
    rig.frame();
    EXPECT_EQ(answers, r.want);
  }
}

TEST(ScopesTest, OverlayShortcut) {
  frameRig rig;
  const platform::Key k = platform::KeyEscape;
  struct row {
    const char* name;
    bool inert, delivered, want;
    size_t regs;
  };
  const row rows[] = {
      {"registered", false, false, false, 1},
      {"pressed", false, true, true, 1},
      {"inert content", true, true, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bool got = false;
    size_t regs = 0;
    rig.body = [&](context& c) {
      // Later passes build nothing, so `got` and `regs` keep the values of the first.
      if (rig.e->pass > 0) return;
      c.inert = r.inert;
      node* n = frameRig::box(c);
      // Planted during the build because the element's id is known only once its box exists.
      if (r.delivered) rig.e->delivered = {{n->id, platform::ModCommand, k}};
      got = n->OverlayShortcut(platform::ModCommand, k);
      // Read right after the call: a live element registers whether or not it was pressed, an
      // inert one does not.
      regs = rig.e->nextRegs.size();
    };
    rig.frame();
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(regs, r.regs);
  }
}

}  // namespace
}  // namespace ruvi::ui
