/*
 * Checks what commit writes into the states, hit list, focus order and groups, and what prune then
 * keeps or drops. The commit tests place boxes by hand and call commit without a layout, so the
 * numbers they compare are the ones they set. The prune tests run whole frames of a rig and change
 * what its body builds between them, so that elements disappear. Bodies hand nodes and ids to the
 * checks through captured variables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ruvi/ui/core/defaults.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using testing::frameRig;
using testing::testWindow;

// Has to match the role constant in commit.cpp, which is private to that file.
constexpr uint8_t radioRole = static_cast<uint8_t>(platform::AccessRole::RadioButton) + 2;

// A box placed by hand under the current parent.
node* placed(context& c, float x, float y, float w, float h, uint32_t flags = 0) {
  // The position is the one before transforms and is measured from the window, not from the
  // parent. The flags are added to those newElement set.
  node* n = c.newElement(kindBox);
  n->x = x, n->y = y, n->w = w, n->h = h;
  n->flags |= flags;
  return n;
}

// Builds a tree in one frame of a test window, commits it and checks.
template <class B, class C>
void committed(B&& build, C&& check) {
  // The check runs inside the frame callback, while the nodes it looks at are still those just
  // built.
  testWindow w;
  w.frame([&](Context&) {
    context& c = w.c();
    c.root->w = 400, c.root->h = 300;
    build(c);
    if (node* o = c.overlay) {  // the frame loop appends the overlay layer
      // Commit reaches nodes only through first and next, so overlay content left unlinked would
      // get no world transform and no hits.
      o->parent = c.root;
      if (c.root->last)
        c.root->last->next = o;
      else
        c.root->first = o;
      c.root->last = o;
      o->w = 400, o->h = 300;
    }
    w.e->commit(c.root, 400, 300);
    check(*w.e);
  });
}

// Keeps the order in which commit pushed the hits, a parent before its children, which the order
// test relies on.
std::vector<uint64_t> hitIDs(const engine& e) {
  std::vector<uint64_t> ids;
  for (const hit& h : e.hits) ids.push_back(h.st->id);
  return ids;
}

TEST(CommitTest, WorldTransformsComposeParentAfterChild) {
  node *parent = nullptr, *child = nullptr, *over = nullptr;
  committed(
      [&](context& c) {
        c.root->Translate(100, 0);
        parent = placed(c, 10, 10, 50, 50);
        // With the origin at the box's own corner, the scale leaves the point (10, 10) where it
        // is.
        parent->Scale(2, 2)->TransformOrigin(0, 0);
        parent->Children([&] { child = placed(c, 10, 10, 10, 10)->Translate(5, 0); });
        // Elements go under the context's current parent, so it is switched to the overlay layer
        // for one box and then put back.
        c.parent = c.overlayRoot();
        over = placed(c, 0, 0, 10, 10);
        c.parent = c.root;
      },
      [&](engine&) {
        struct row {
          const char* name;
          node* n;
          Point at, want;
        };
        // Traced for the child: (10, 10) moves by 5 to (15, 10), doubles its distance from (10,
        // 10) to reach (20, 10), then moves by 100 to (120, 10). The overlay layer skips the
        // root's transform, so (3, 4) stays.
        const row rows[] = {
            // child: own translate (5), then the parent's scale about (10, 10), then the root's translate.
            {"child", child, {10, 10}, {100 + 10 + 2 * (10 + 5 - 10), 10 + 2 * (10 - 10)}},
            {"parent", parent, {20, 20}, {100 + 10 + 2 * 10, 10 + 2 * 10}},
            {"overlay content keeps its own", over, {3, 4}, {3, 4}},
        };
        for (const row& r : rows) {
          SCOPED_TRACE(r.name);
          const auto [x, y] = r.n->st->world.Point(r.at.X, r.at.Y);
          EXPECT_FLOAT_EQ(x, r.want.X);
          EXPECT_FLOAT_EQ(y, r.want.Y);
        }
      });
}

TEST(CommitTest, OutOfFlowChildrenComeAfterTheirSiblings) {
  node *abs = nullptr, *a = nullptr, *b = nullptr, *parent = nullptr;
  committed(
      [&](context& c) {
        parent = placed(c, 0, 0, 100, 100);
        parent->Children([&] {
          // Built first yet expected last: commit visits the children in flow before those out of
          // flow.
          abs = placed(c, 0, 0, 100, 100, flagFocusable | flagOutOfFlow);
          a = placed(c, 0, 0, 50, 50, flagFocusable);
          b = placed(c, 50, 0, 50, 50, flagFocusable);
        });
      },
      [&](engine& e) {
        // The leading 1 is the root's id. The root is not focusable, so the focus order below
        // lacks it.
        EXPECT_EQ(hitIDs(e), (std::vector<uint64_t>{1, parent->id, a->id, b->id, abs->id}));
        EXPECT_EQ(e.focusOrder, (std::vector<uint64_t>{a->id, b->id, abs->id}));
      });
}

TEST(CommitTest, DisabledContainersAndHiddenFocus) {
  node *box = nullptr, *field = nullptr, *inner = nullptr;
  struct row {
    const char* name;
    uint32_t containerFlag;
    bool focusKept, disabled, inOrder;
  };
  // A disabled container takes the field out of the focus order but leaves it focused; an
  // invisible one does both and does not mark it disabled.
  const row rows[] = {
      {"plain", 0, true, false, true},
      {"disabled container", flagDisabled, true, true, false},
      {"invisible container", flagInvisible, false, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    committed(
        [&](context& c) {
          box = placed(c, 0, 0, 100, 100, r.containerFlag);
          box->Children([&] {
            // A plain box in between shows that both conditions pass down through more than one
            // level.
            node* mid = placed(c, 0, 0, 100, 100);
            mid->Children([&] { field = placed(c, 0, 0, 50, 20, flagFocusable | flagTakesText); });
            inner = mid;
          });
          c.rt->focused = field->id;
        },
        [&](engine& e) {
          EXPECT_EQ(e.focused == field->id, r.focusKept);
          EXPECT_TRUE(e.states.contains(field->id));
          EXPECT_EQ((field->st->flags & flagDisabled) != 0, r.disabled);
          EXPECT_EQ((inner->st->flags & flagDisabled) != 0, r.disabled);
          EXPECT_EQ(std::count(e.focusOrder.begin(), e.focusOrder.end(), field->id), r.inOrder ? 1 : 0);
          EXPECT_EQ(field->st->cursor, 3);  // the I-beam of a text field
        });
  }
}

TEST(CommitTest, FirstCheckedRadioOfAGroup) {
  node *group = nullptr, *first = nullptr;
  committed(
      [&](context& c) {
        group = placed(c, 0, 0, 100, 100);
        group->focusGroup = 1;
        group->Children([&] {
          for (int i = 0; i < 3; i++) {
            node* r = placed(c, 0, 20.0f * i, 100, 20, flagFocusable);
            r->role = radioRole;
            // The first radio is off and the other two are on. Commit records a checked member
            // only while the group has none, so the second must win over the third.
            r->checked = i == 0 ? 1 : 2;
            if (i == 1) first = r;
          }
        });
      },
      [&](engine& e) {
        ASSERT_TRUE(e.groups.contains(group->id));
        EXPECT_EQ(e.groups[group->id].checked, first->id);
      });
}

// ---- prune, over real frames ----

TEST(PruneTest, StateOfAnElementBuiltOnlyInTheFirstPassIsDropped) {
  // Prune compares the pass as well as the frame, so a state from the first pass is stale even
  // within the same frame.
  frameRig rig;
  uint64_t early = 0, always = 0;
  rig.body = [&](context& c) {
    always = frameRig::box(c)->id;
    if (rig.e->pass == 0) {
      early = frameRig::box(c)->Key(ui::Key("early"))->id;
      // Makes the rig run the view again in this frame, which the count of 2 below confirms.
      rig.e->consumed = true;
    }
  };
  rig.frame();
  EXPECT_EQ(rig.views, 2);
  EXPECT_TRUE(rig.e->states.contains(always));
  EXPECT_FALSE(rig.e->states.contains(early));
}

TEST(PruneTest, DroppedStatesAreRecycledUpTo256) {
  frameRig rig;
  // More than the 256 records kept for reuse, so the limit is reached when all the boxes go.
  int count = 300;
  rig.body = [&](context& c) {
    for (int i = 0; i < count; i++) frameRig::box(c, 1, 1);
  };
  rig.frame();
  const size_t before = rig.e->free.size();
  count = 0;
  rig.frame();
  EXPECT_EQ(rig.e->free.size(), std::max<size_t>(before, 256));
  EXPECT_EQ(rig.e->states.size(), 1u);  // the root
}

// The second frame does not build the page. Its entry in kept must save the page's state and,
// through the page id stored in it, the state of the box inside.
TEST(PruneTest, KeptPagesKeepTheirStatesWithoutHits) {
  frameRig rig;
  bool show = true;
  uint64_t page = 0, inside = 0;
  rig.body = [&](context& c) {
    if (show) {
      node* p = frameRig::box(c, 100, 100);
      p->flags |= flagPage;
      page = p->id;
      p->Children([&] { inside = frameRig::box(c)->id; });
    }
    rig.e->kept[page] = true;
  };
  rig.frame();
  rig.e->focused = inside;
  show = false;
  rig.frame();
  ASSERT_TRUE(rig.e->states.contains(inside));
  EXPECT_EQ(rig.e->states[inside]->page, page);
  for (const hit& h : rig.e->hits) EXPECT_NE(h.st->id, inside);
  // Surviving is not enough to hold focus: prune also wants the focused state to have been built
  // in the final pass.
  EXPECT_EQ(rig.e->focused, 0u);  // focus in a page that is not shown is cleared
}

TEST(PruneTest, PageChainsLongerThan64CountAsNotKept) {
  frameRig rig;
  engine& e = *rig.e;
  // States 1000 (the kept page) ← 1001 ← ... each naming the one before as its page.
  for (uint64_t id = 1000; id < 1000 + 70; id++) e.lookState(id).first->page = id == 1000 ? 0 : id - 1;
  e.kept[1000] = true;
  // The walk looks at 64 states. From 1063 the 64th is 1000, which is kept; from 1064 it stops at
  // 1001.
  EXPECT_TRUE(e.keptAlive(e.states[1000 + 63].get()));
  EXPECT_FALSE(e.keptAlive(e.states[1000 + 64].get()));
  // Now 1000 leads back to 1069, and the only kept id, 5, is not on the ring, so the step limit
  // alone ends the walk.
  e.states[1000]->page = 1000 + 69;  // a cycle ends too
  e.kept.clear();
  e.kept[5] = true;
  EXPECT_FALSE(e.keptAlive(e.states[1010].get()));
}

TEST(PruneTest, LostPressAndFocusBackToTheOpener) {
  frameRig rig;
  bool open = true;
  uint64_t opener = 0, overlay = 0, field = 0;
  rig.body = [&](context& c) {
    node* b = frameRig::box(c);
    b->flags |= flagFocusable;
    opener = b->id;
    if (open) {
      c.parent = c.overlayRoot();
      node* o = frameRig::box(c, 100, 100);
      overlay = o->id;
      o->Children([&] {
        node* f = frameRig::box(c);
        f->flags |= flagFocusable;
        field = f->id;
      });
      c.parent = c.root;
    }
  };
  rig.frame();
  ASSERT_TRUE(rig.e->states.contains(field));
  rig.e->focused = field;
  // Entered by hand, as no overlay control is involved here.
  rig.e->openers[overlay] = opener;
  // Points at a record that prune is about to clear, so prune must drop the pointer first.
  rig.e->pressed = rig.e->states[field].get();
  rig.e->pressed->pressed = true;
  open = false;
  rig.frame();
  EXPECT_EQ(rig.e->pressed, nullptr);
  // The focused field's state is gone while the opener's is still there, the condition under which
  // restoreFocus hands focus back. The opener was built in this frame, so the check that follows
  // in prune leaves it focused.
  EXPECT_EQ(rig.e->focused, opener);
  EXPECT_TRUE(rig.e->openers.empty());
}

}  // namespace
}  // namespace ruvi::ui
