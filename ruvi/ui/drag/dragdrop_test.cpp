// In-window value drag and drop under the rig's clock: the threshold, the press
// handed to a source around a plain element, targets, Escape, the drop, edge
// auto-scroll, and the ghost with its count badge as goldens.
#include "ruvi/ui/drag/dragdrop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <functional>
#include <string>
#include <tuple>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;

// A 200 × 100 window: a 60 × 40 source card at (0, 0) holding a 20 × 20 child at
// its top left, and a 100 × 100 target at (100, 0) holding an inner target
// 40 × 40 at its top left.
struct valueDragRig : testing::frameRig {
  // An int passes the outer target's type check; an empty any leaves the card with nothing to
  // drag.
  std::any value = 7;
  uint32_t childFlags = flagClickable;  // what the child inside the card is
  bool innerAccepts = true, innerDisabled = false;
  int cardClicks = 0, childClicks = 0;
  bool dragging = false;
  std::optional<ValueDrop> outer, inner;
  node *card = nullptr, *child = nullptr, *innerNode = nullptr;
  valueDragRig() {
    h.sizeValue = {200, 100, 1};
    // The body reads the rig's fields in every build, so a changed field takes effect only after
    // the next frame().
    body = [this](context& c) {
      card = box(c, 60, 40);
      card->Drag(value);
      if (card->Clicked()) cardClicks++;
      dragging = card->Dragging();
      card->Children([&] {
        child = box(c, 20, 20);
        child->flags |= childFlags;
        // Clicked is called for the clickable child alone, so the other child flags are tested
        // without it.
        if (childFlags & flagClickable && child->Clicked()) childClicks++;
      });
      node* t = box(c, 100, 100)->Absolute()->Left(100)->Top(0);
      t->AcceptDrop([](const std::any& v) { return v.type() == typeid(int); });
      // Stored only when a drop arrives, so outer and inner keep the last drop until a test resets
      // them.
      if (auto d = t->Dropped()) outer = d;
      t->Children([&] {
        node* in = innerNode = box(c, 40, 40)->Disabled(innerDisabled);
        in->AcceptDrop([this](const std::any&) { return innerAccepts; });
        if (auto d = in->Dropped()) inner = d;
      });
    };
    // The first build creates the states that the events are aimed at.
    frame();
  }
  // Runs a build after each event, so the flags and drops read by a test already reflect it.
  void pointer(K k, float x, float y, int button = 0) {
    e->event(testing::surfaceEvent(k, x, y, button));
    frame();
  }
  // Returns whether the engine took the key, which tells an Escape used by the drag from one left
  // for others.
  bool escape() {
    const bool took = e->event(testing::keySurfaceEvent(K::KeyPress, platform::KeyEscape));
    frame();
    return took;
  }
  // 0 stands both for no drag and for no target, so tests that need the difference also check drag
  // itself.
  uint64_t over() const { return e->drag ? e->drag->over : 0; }
};

// The cases sit on both sides of the threshold: 3.9 squared is 15.21, below 16, while 4 squared is
// exactly 16 and starts. The press at (30, 30) lies outside the 20 × 20 child, so the card
// receives it directly.
TEST(ValueDragTest, StartsFourPointsFromThePressWithThePrimaryButtonOnly) {
  struct {
    const char* name;
    int button;
    std::any value;
    float travel;
    bool starts;
  } cases[] = {
      {"3.9 points", 0, 7, 3.9f, false},
      {"4 points", 0, 7, 4, true},
      {"secondary button", 1, 7, 30, false},
      {"no value", 0, std::any{}, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    valueDragRig r;
    r.value = c.value;
    // The constructor already built the card with 7, so the case's value needs a build of its own
    // before the press.
    r.frame();
    r.pointer(K::ButtonPress, 30, 30, c.button);
    r.pointer(K::PointerMove, 30, 30 + c.travel);
    EXPECT_EQ(r.e->drag.has_value(), c.starts);
    EXPECT_EQ(r.dragging, c.starts);
  }
}

// All cases make the same two moves from (10, 10) inside the child: the first has a squared travel
// of 8, the second 36. Only the child that does not track the press itself gives it to the card.
TEST(ValueDragTest, APlainElementInsideASourceHandsItsPressOver) {
  struct {
    const char* name;
    uint32_t flags;
    bool starts;
  } cases[] = {
      {"label", flagClickable, true},
      {"text field", flagTakesText, false},
      {"selectable text", flagSelectable, false},
      {"drag tracking", flagDraggable, false},
      {"pointer tracking", flagPointerPosition, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    valueDragRig r;
    r.childFlags = c.flags;
    r.frame();
    r.pointer(K::ButtonPress, 10, 10);
    r.pointer(K::PointerMove, 12, 12);
    EXPECT_FALSE(r.e->drag.has_value());
    r.pointer(K::PointerMove, 10, 16);
    EXPECT_EQ(r.e->drag.has_value(), c.starts);
    if (!c.starts) continue;
    EXPECT_EQ(r.e->pressed, r.card->st) << "the card holds the press";
    EXPECT_FALSE(r.child->st->pressed);
    EXPECT_EQ(r.e->drag->offX, 10) << "grabbed where the child was pressed";
    EXPECT_EQ(r.e->drag->offY, 10);
    // After the handover neither element may count the release as a click, although it happens
    // over the child.
    r.pointer(K::ButtonRelease, 10, 16);
    EXPECT_EQ(r.childClicks + r.cardClicks, 0);
  }
}

// The point (110, 10) lies in both targets, and the outer one takes any int. The inner target must
// win when it accepts, and must not block the outer one when it refuses or is disabled.
TEST(ValueDragTest, RejectingAndDisabledTargetsGiveWayToAnAcceptingAncestor) {
  for (const char* why : {"accepts", "rejects", "disabled"}) {
    SCOPED_TRACE(why);
    valueDragRig r;
    r.innerAccepts = std::string(why) != "rejects";
    r.innerDisabled = std::string(why) == "disabled";
    r.frame();
    r.pointer(K::ButtonPress, 30, 30);
    r.pointer(K::PointerMove, 110, 10);
    const uint64_t innerID = r.innerNode->id;
    const bool innerWins = std::string(why) == "accepts";
    ASSERT_NE(r.over(), 0u);
    EXPECT_EQ(r.over() == innerID, innerWins);
    r.pointer(K::ButtonRelease, 110, 10);
    EXPECT_FALSE(r.e->drag.has_value());
    EXPECT_EQ(r.inner.has_value(), innerWins);
    EXPECT_EQ(r.outer.has_value(), !innerWins);
    const ValueDrop& d = innerWins ? *r.inner : *r.outer;
    EXPECT_EQ(std::any_cast<int>(d.Value), 7);
    EXPECT_EQ(d.At, (Point{110, 10}));
    EXPECT_EQ(r.cardClicks, 0);
    // Clearing the stored drops and building once more shows whether the engine would deliver the
    // same drop twice.
    r.inner.reset(), r.outer.reset();
    r.frame();
    EXPECT_FALSE(r.inner || r.outer) << "seen by one build only";
  }
}

TEST(ValueDragTest, TheDropCarriesTheValueOfTheLastBuild) {
  valueDragRig r;
  r.pointer(K::ButtonPress, 30, 30);
  // (150, 50) is inside the outer target but beyond the inner one, which ends at (140, 40).
  r.pointer(K::PointerMove, 150, 50);
  // The value changes after the drag began; the card's next Drag call must carry it into the
  // running drag.
  r.value = 8;
  r.frame();
  r.pointer(K::ButtonRelease, 150, 50);
  ASSERT_TRUE(r.outer);
  EXPECT_EQ(std::any_cast<int>(r.outer->Value), 8);
}

TEST(ValueDragTest, ADropOutsideAnyTargetDeliversNothingAndNoClick) {
  valueDragRig r;
  r.pointer(K::ButtonPress, 30, 30);
  // (30, 60) is below the card, which ends at y 40, and left of the targets, which begin at x 100.
  r.pointer(K::PointerMove, 30, 60);
  r.pointer(K::ButtonRelease, 30, 60);
  // A second release without a press must be harmless too: no drop and no click.
  r.pointer(K::ButtonRelease, 30, 60);
  EXPECT_FALSE(r.outer || r.inner);
  EXPECT_EQ(r.cardClicks, 0);
}

TEST(ValueDragTest, EscapeCancelsOnceAndTheReleaseDropsNothing) {
  valueDragRig r;
  r.pointer(K::ButtonPress, 30, 30);
  r.pointer(K::PointerMove, 150, 50);
  EXPECT_NE(r.over(), 0u);
  EXPECT_TRUE(r.escape());
  EXPECT_EQ(r.over(), 0u);
  EXPECT_FALSE(r.dragging);
  EXPECT_FALSE(r.escape()) << "a second Escape is not the drag's";
  // The button is still down and the pointer far from the press, so this move would start a new
  // drag if the cancelled record had been dropped.
  r.pointer(K::PointerMove, 160, 50);
  EXPECT_EQ(r.over(), 0u) << "no target is tracked";
  r.pointer(K::ButtonRelease, 160, 50);
  EXPECT_FALSE(r.e->drag.has_value());
  EXPECT_FALSE(r.outer || r.inner);
  EXPECT_EQ(r.cardClicks, 0);
}

TEST(ValueDragTest, TheGhostIsTheSourceOfTheLastPassOrNothing) {
  testing::frameRig r;
  bool vanish = false;  // the source is left out of the frame's second pass
  // While vanish is set, the first pass builds the card and sets consumed to get a second pass.
  // That pass leaves the card out, so the blue box comes first and takes over its record.
  r.body = [&](context& c) {
    if (!vanish || r.e->pass == 0) testing::frameRig::box(c, 60, 40)->Key("card")->Background(RGB(200, 0, 0))->Drag(1);
    if (vanish && r.e->pass == 0) r.e->consumed = true;
    testing::frameRig::box(c, 60, 40)->Background(RGB(0, 0, 200));
  };
  // Ghost operations are recognised by their opacity; nothing else in this scene is drawn at 0.75.
  const auto ghostOps = [&] {
    return std::count_if(r.e->scene.Ops.begin(), r.e->scene.Ops.end(),
                         [](const scene::Op& op) { return op.Opacity == 0.75f; });
  };
  r.frame();
  r.e->event(testing::surfaceEvent(K::ButtonPress, 10, 10));
  r.e->event(testing::surfaceEvent(K::PointerMove, 10, 60));
  r.frame();
  ASSERT_TRUE(r.e->drag);
  EXPECT_EQ(ghostOps(), 1) << "the source's fill, at 75 %";
  vanish = true;
  r.frame();
  EXPECT_EQ(ghostOps(), 0) << "the record the source had in the first pass now holds another element";
  EXPECT_TRUE(r.e->drag) << "the drag runs on without a ghost";
}

// A 200 × 100 window whose scroll container (80 tall, content 400) holds the
// source; nested: an inner container inside it, 60 tall at y 10, holds the source.
struct scrollDragRig : testing::frameRig {
  bool nested = false;
  node *outer = nullptr, *inner = nullptr;
  scrollDragRig() {
    h.sizeValue = {200, 100, 1};
    body = [this](context& c) {
      outer = box(c, 200, 80);
      outer->flags |= flagHover | flagScrollY;
      outer->Children([&] {
        if (nested) {
          // Pushes the inner container down to y 10, so its bottom edge is at 70 while the outer
          // one ends at 80.
          box(c, 200, 10);
          inner = box(c, 200, 60);
          inner->flags |= flagHover | flagScrollY;
          inner->Children([&] {
            box(c, 200, 20)->Drag(1);
            box(c, 200, 400);
          });
          // Gives the outer container something to scroll as well, so its staying still in the
          // nested test means something.
          box(c, 200, 400);
        } else {
          box(c, 200, 20)->Drag(1);
          box(c, 200, 400);
        }
      });
    };
    frame();
  }
  void pointer(K k, float x, float y) {
    e->event(testing::surfaceEvent(k, x, y));
    frame();
  }
  bool escape() {
    const bool took = e->event(testing::keySurfaceEvent(K::KeyPress, platform::KeyEscape));
    frame();
    return took;
  }
};

// Each frame scrolls by half the depth into the 32-point band, and pointer() runs one frame. At y
// 70 that is 11 down per frame, so 22 after two; at y 10 it is 11 back up.
TEST(ValueDragTest, TheEdgeBandsScrollTheInnermostContainer) {
  scrollDragRig r;
  r.pointer(K::ButtonPress, 10, 10);
  r.pointer(K::PointerMove, 10, 70);  // 10 points above the bottom
  ASSERT_TRUE(r.e->drag.has_value());
  EXPECT_DOUBLE_EQ(r.outer->st->scrollY, 11) << "scrolled at the start of the frame";
  r.frame();
  EXPECT_DOUBLE_EQ(r.outer->st->scrollY, 22);
  r.pointer(K::PointerMove, 10, 10);  // 10 points below the top
  EXPECT_DOUBLE_EQ(r.outer->st->scrollY, 11);
  r.pointer(K::PointerMove, 10, 40);  // 40 points from both edges
  // An extra frame proves that the middle stays still over time, not just at the move.
  r.frame();
  EXPECT_DOUBLE_EQ(r.outer->st->scrollY, 11);
  EXPECT_TRUE(r.escape());
  // y 75 is 5 points from the bottom and would scroll a live drag by 13.5.
  r.pointer(K::PointerMove, 10, 75);
  EXPECT_DOUBLE_EQ(r.outer->st->scrollY, 11) << "a cancelled drag does not scroll";
}

TEST(ValueDragTest, ANestedContainerScrollsAlone) {
  scrollDragRig r;
  r.nested = true;
  // The constructor built the flat layout, so the nested one needs a build before the press.
  r.frame();
  r.pointer(K::ButtonPress, 10, 20);
  // The pointer is at 50 within the 60-point inner container, so it scrolls 11 per frame and 22
  // after two. The outer one would have moved 6 per frame had it been chosen.
  r.pointer(K::PointerMove, 10, 60);  // 10 above the inner's bottom, 20 above the outer's
  ASSERT_TRUE(r.e->drag.has_value());
  r.frame();
  EXPECT_DOUBLE_EQ(r.inner->st->scrollY, 22);
  EXPECT_DOUBLE_EQ(r.outer->st->scrollY, 0);
}

// Three items dragged as one value.
struct threeRows : dragItems {
  int64_t dragCount() const override { return 3; }
};

// A 160 × 100 window over stripes, dragged from (30, 45) to (120, 60) and painted
// at 1x and 2x; compared with testdata/dragdrop-<name>-<scale>x.png.
void dragGolden(const std::string& name, const std::function<void(context&)>& view) {
  testing::eachGoldenScale<testing::frameRig>(160, 100, [&](testing::frameRig& r, float scale) {
    r.body = [&](context& c) {
      c.root->Background(RGB(250, 250, 250))->Stripes(RGB(200, 210, 230), 4, 6, 45);
      view(c);
    };
    r.frame();
    // The first move already passes the threshold, and the second carries the ghost to its final
    // place; a build follows each event.
    for (const auto& [k, x, y] : {std::tuple{K::ButtonPress, 30, 45}, {K::PointerMove, 60, 50}, {K::PointerMove, 120, 60}}) {
      r.e->event(testing::surfaceEvent(k, x, y));
      r.frame();
    }
    // Stops before the comparison when no drag is running, as the picture would then lack its
    // ghost.
    ASSERT_TRUE(r.e->drag.has_value());
    testing::expectGoldenScene("dragdrop", name, scale, r.e->scene);
  });
}

TEST(ValueDragGolden, TheGhostLeavesItsClippedContainerAndShowsACount) {
  // A card half scrolled out of a clipping container: its ghost is whole, at 75 %,
  // grabbed at the press point; the card itself stays.
  dragGolden("ghost", [](context& c) {
    // The container shows y 30 to 55, so 15 of the card's 40 points are cut off. The press at (30,
    // 45) is (20, 15) within the card, which puts the ghost at (100, 45), whole inside the window.
    node* scroller = testing::frameRig::box(c, 80, 25)->Absolute()->Left(10)->Top(30)->Background(RGB(230, 230, 235));
    scroller->flags |= flagHover | flagScrollY;
    scroller->Children([&] {
      testing::frameRig::box(c, 60, 40)
          ->Background(RGB(240, 150, 40))
          ->Radius(6)
          ->Border(2, RGB(40, 40, 40))
          ->Drag(std::string("card"));
    });
  });
  // The value is converted to shared_ptr<const dragItems> on purpose, because dragCount matches
  // exactly that type. The ghost starts at (100, 50) and is 100 wide, so the window's right edge
  // cuts it at 160.
  dragGolden("count", [](context& c) {
    testing::frameRig::box(c, 100, 20)
        ->Absolute()
        ->Left(10)
        ->Top(35)
        ->Background(RGB(60, 120, 200))
        ->Drag(std::shared_ptr<const dragItems>(std::make_shared<threeRows>()));
  });
}

}  // namespace
}  // namespace ruvi::ui
