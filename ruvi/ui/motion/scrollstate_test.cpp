/*
 * Runs scroll containers on a hand-driven clock and checks how a ScrollState and its container
 * keep each other up to date. Offsets written into the state are taken by the next frame, whose
 * placement publishes the clamped values back; a ScrollTo request is first taken by one frame and
 * moves from the following one. Frame requests and view passes are counted around a step to show
 * when work is asked for and when it stops. The reveal tests lay a tree out first, then ask for an
 * element and compare the offsets of its containers.
 */
#include "ruvi/ui/motion/scroll_state.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A window of 200 × 100 points holding one vertical scroll container of the same
// size with ten rows 50 high (so 400 points to scroll), tracked by `s`.
struct scrollRig : testing::frameRig {
  // Destroyed before the frameRig base, so its destructor runs while the rig's engine is still
  // there.
  ScrollState s;
  bool track = true, trackLast = false;  // TrackScroll before or after the rows
  node* view = nullptr;
  std::function<void(context&)> before, extra;  // more view work around the container

  scrollRig() {
    body = [this](context& c) {
      if (before) before(c);
      view = box(c, 200, 100);
      view->flags |= flagScrollY;
      if (track && !trackLast) view->TrackScroll(&s);
      c.children(view, [&] {
        for (int i = 0; i < 10; i++) box(c, 200, 50);
      });
      if (track && trackLast) view->TrackScroll(&s);
      if (extra) extra(c);
    };
  }
  // The container's own offset, read apart from s.Y so that tests can compare the two.
  double offset() const { return view->st->scrollY; }
  int frames() const { return h.count(testing::recordingHost::opRequestFrame); }
  // A frame 16 ms after the last.
  void tick() {
    t += 16ms;
    frame();
  }
};

TEST(ScrollStateTest, PlacementPublishesOffsetsAndTakesWrittenOnesAsJumps) {
  scrollRig r;
  r.frame();
  EXPECT_EQ(r.s.MaxY, 400);
  EXPECT_EQ(r.s.Y, 0);
  r.s.Y = 100;
  r.tick();
  EXPECT_EQ(r.offset(), 100);
  EXPECT_EQ(r.s.Y, 100);
  r.s.Y = 1000;  // beyond the content: clamped and published back
  r.tick();
  EXPECT_EQ(r.offset(), 400);
  EXPECT_EQ(r.s.Y, 400);
  EXPECT_FALSE(r.s.Scrolling());
}

TEST(ScrollStateTest, AdoptingAfterTheContentWasBuiltRunsAnotherPass) {
  for (const bool last : {false, true}) {
    scrollRig r;
    r.trackLast = last;
    r.frame();
    r.s.Y = 100;
    const int views = r.views;
    r.tick();
    // Rows built before tracking used the old offset, so adopting the written one needs a second
    // pass; tracked first, the offset is in place before the rows are built.
    EXPECT_EQ(r.views - views, last ? 2 : 1) << (last ? "tracked after the rows" : "tracked before them");
    EXPECT_EQ(r.offset(), 100);
    const int steady = r.views;
    r.tick();
    EXPECT_EQ(r.views - steady, 1);
  }
}

TEST(ScrollStateTest, ADestroyedStateIsUnboundFromItsContainer) {
  testing::frameRig r;
  auto s = std::make_unique<ScrollState>();
  node* view = nullptr;
  r.body = [&](context& c) {
    view = testing::frameRig::box(c, 200, 100);
    view->flags |= flagScrollY;
    if (s) view->TrackScroll(s.get());
    c.children(view, [&] { testing::frameRig::box(c, 200, 500); });
  };
  r.frame();
  ASSERT_EQ(view->st->track, s.get());
  {
    // The copy's destructor unbinds only what points at the copy itself, and the container does
    // not.
    const ScrollState copy = *s;  // shares the handle's bindings, not the container
  }
  EXPECT_EQ(view->st->track, s.get());
  s.reset();
  EXPECT_EQ(view->st->track, nullptr);
  view->st->scrollTo(0, 50);  // input between frames writes nowhere else
  r.frame();
  EXPECT_EQ(view->st->scrollY, 50);
}

TEST(ScrollStateTest, ScrollToOffsetsIsPublished) {
  scrollRig r;
  r.frame();
  // scrollTo stores what it is given: X becomes 30 although this container scrolls only
  // vertically, since clamping is left to the placement.
  r.view->st->scrollTo(30, 70);
  EXPECT_EQ(r.view->st->scrollY, 70);
  EXPECT_EQ(r.s.X, 30);
  EXPECT_EQ(r.s.Y, 70);
}

TEST(ScrollStateTest, RevealQueuesAnIdOnceAndAsksForAFrame) {
  testing::frameRig r;
  const int before = r.h.count(testing::recordingHost::opRequestFrame);
  r.e->reveal(7);
  r.e->reveal(7);
  r.e->reveal(9);
  EXPECT_EQ(r.e->revealIDs, (std::vector<uint64_t>{7, 9}));
  EXPECT_GT(r.h.count(testing::recordingHost::opRequestFrame), before);
  r.frame();  // the layout takes the requests, found or not
  EXPECT_TRUE(r.e->revealIDs.empty());
}

TEST(ScrollStateTest, ScrollToGlidesToTheClampedEnd) {
  scrollRig r;
  r.frame();
  r.s.ScrollTo(0, 1e6);
  EXPECT_TRUE(r.s.Scrolling());
  r.tick();  // the glide starts from where the container is
  float last = r.s.Y;
  int frames = 0;
  // The cap of 300 frames keeps a glide that never rests from hanging the test.
  while (r.s.Scrolling() && frames < 300) {
    const int asked = r.frames();
    r.tick();
    frames++;
    EXPECT_GT(r.s.Y, last) << "frame " << frames;
    EXPECT_EQ(r.offset(), r.s.Y);
    EXPECT_EQ(r.frames(), asked + 1) << "a gliding container asks for the next frame";
    last = r.s.Y;
  }
  // Shows that the end was reached by gliding and not by a jump.
  EXPECT_GT(frames, 10);
  EXPECT_EQ(r.s.Y, 400);
  EXPECT_EQ(r.offset(), 400);
  const int asked = r.frames();
  r.tick();
  EXPECT_EQ(r.frames(), asked);
}

TEST(ScrollStateTest, DroppingTheGlideStopsItWhereItIs) {
  scrollRig r;
  r.frame();
  r.s.ScrollTo(0, 400);
  // The first tick takes the request and four more carry it 64 ms on, short of the end.
  for (int i = 0; i < 5; i++) r.tick();
  const double at = r.offset();
  ASSERT_GT(at, 0);
  ASSERT_LT(at, 400);
  r.view->st->dropGlide();  // as user scrolling does
  EXPECT_FALSE(r.s.Scrolling());
  const int asked = r.frames();
  r.tick();
  EXPECT_EQ(r.offset(), at);
  EXPECT_EQ(r.frames(), asked);
}

TEST(ScrollStateTest, ReducedMotionAndInstantFramesJump) {
  for (const bool reduce : {true, false}) {
    SCOPED_TRACE(reduce ? "reduce motion" : "instant frame");
    scrollRig r;
    r.h.prefs.ReduceMotion = reduce;
    r.frame();
    // Animations are turned off ahead of the container, because TrackScroll runs the glide during
    // the pass and must already see an instant frame.
    if (!reduce) r.before = [&](context&) { r.e->public_->DisableAnimations(); };
    r.s.ScrollTo(0, 250, {.Duration = 300ms});
    r.tick();
    EXPECT_EQ(r.offset(), 250);
    EXPECT_EQ(r.s.Y, 250);
    EXPECT_FALSE(r.s.Scrolling());
  }
}

TEST(ScrollStateTest, ScrollToWaitsForATrackingContainer) {
  scrollRig r;
  // The container is built, yet nothing adopts s, so the request cannot advance.
  r.track = false;
  r.frame();
  r.s.ScrollTo(0, 100, {.Duration = 100ms});
  const int asked = r.frames();
  r.tick();
  r.tick();
  EXPECT_TRUE(r.s.Scrolling());
  EXPECT_EQ(r.offset(), 0);
  EXPECT_EQ(r.frames(), asked) << "an untracked request asks for no frames";
  // The first container to track it has published no extent yet: the glide waits
  // for that rather than aiming at an offset clamped to nothing.
  r.track = true;
  // About one frame to publish the extent, one to start and seven of 16 ms to cover 100 ms fit
  // well within the cap of 20.
  for (int i = 0; i < 20 && r.s.Scrolling(); i++) r.tick();
  EXPECT_FALSE(r.s.Scrolling());
  EXPECT_EQ(r.offset(), 100);
  EXPECT_EQ(r.s.Y, 100);
}

TEST(ScrollStateTest, AFollowerMovesWithTheScrollOffset) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    testing::frameRig r;
    node *body = nullptr, *label = nullptr;
    r.body = [&](context& c) {
      node* header = testing::frameRig::box(c, 200, 20);
      c.children(header, [&] { label = testing::frameRig::box(c, 40, 20); });
      body = testing::frameRig::box(c, 200, 50);
      body->flags |= flagScrollX;
      body->Row();
      if (rtl) body->Direction(RTL);
      c.children(body, [&] { testing::frameRig::box(c, 600, 50); });
      // Declared after the body, whose node has to exist before it can be followed.
      header->ScrollWith(body);
    };
    r.frame();
    const float at = label->x;
    body->st->scrollTo(50, 0);
    r.frame();
    // Left to right, content moves left as the offset grows; right to left it moves right, because
    // the offset counts from the right end.
    EXPECT_EQ(label->x, at + (rtl ? 50 : -50));
  }
}

TEST(ScrollStateDeathTest, ScrollToMisuseStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScrollState s;
  // The program stops in the child process, so s stays as it was for the next check.
  EXPECT_DEATH(s.ScrollTo(0, NAN), "ui: scroll values must be finite");
  EXPECT_DEATH(s.ScrollTo(INFINITY, 0), "ui: scroll values must be finite");
  EXPECT_DEATH(s.ScrollTo(0, 1, {.Delay = -1ms}), "ui: animation durations must not be negative");
}

// ---- scrolling into view ----

// A scroll container of w × h at the current parent with rows of the given
// heights (each as wide as the container); answers the container.
node* revealList(context& c, std::initializer_list<float> rows, float w = 200, float h = 100) {
  node* list = testing::frameRig::box(c, w, h);
  list->flags |= flagScrollY;
  c.children(list, [&] {
    for (float rh : rows) testing::frameRig::box(c, w, rh);
  });
  return list;
}

// The i-th child of n.
node* childAt(node* n, int i) {
  // Answers null when n has too few children; the callers use indexes that exist.
  node* k = n->first;
  while (k && i-- > 0) k = k->next;
  return k;
}

TEST(RevealTest, TheNearestEdgeComesIntoView) {
  struct {
    const char* name;
    int row;        // revealed row of 50-point rows, the fourth 300 high; a
                    // bottom border of 5
    double offset;  // the offset before
    double want;    // and after
  } cases[] = {
      {"already visible", 0, 0, 0},
      {"partly behind the bottom border", 1, 0, 5},
      {"below: the bottom edge at the inner bottom edge", 4, 0, 500 - 95},
      {"above: the top edge at the inner top edge", 1, 200, 50},
      {"taller than the view: its top shows", 3, 0, 150},
      {"partly visible at the bottom and taller: its top shows", 3, 100, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::frameRig r;
    node* list = nullptr;
    bool ask = false;
    r.body = [&](context& cx) {
      list = revealList(cx, {50, 50, 50, 300, 50, 50});
      // The bottom border ends the inner area at 95. Row 1 ends at 100 and needs 5; row 4 ends at
      // 500 and needs 405; row 3 spans 150 to 450, is taller than the view and stops with its top
      // showing at 150.
      list->borderWidths(std::array<float, 4>{0, 0, 5, 0});
      if (ask) childAt(list, c.row)->ScrollIntoView()->ScrollIntoView();  // twice: revealed once
    };
    r.frame();
    list->st->scrollTo(c.offset, c.offset);
    list->st->scrollX = 0;
    ask = true;
    r.frame();
    EXPECT_EQ(list->st->scrollY, c.want);
  }
}

TEST(RevealTest, RightToLeftWorksOnThePhysicalOffset) {
  testing::frameRig r;
  node *list = nullptr, *last = nullptr;
  bool ask = false;
  r.body = [&](context& c) {
    list = testing::frameRig::box(c, 200, 50);
    list->flags |= flagScrollX;
    list->Row()->Direction(RTL);
    c.children(list, [&] {
      for (int i = 0; i < 5; i++) last = testing::frameRig::box(c, 100, 50);
    });
    if (ask) last->ScrollIntoView();
  };
  r.frame();
  ASSERT_EQ(list->st->scrollX, 0);
  ASSERT_LE(last->x + last->w, list->x) << "the last item starts out of view on the left";
  ask = true;
  r.frame();
  // Five items of 100 in a view of 200 leave 300 to scroll, and the last item of a right-to-left
  // row lies at the far left.
  EXPECT_EQ(list->st->scrollX, 300);
  EXPECT_EQ(last->x, list->x);
}

TEST(RevealTest, NestedScrollersBothMoveTheOuterAfterTheInner) {
  testing::frameRig r;
  node *outer = nullptr, *inner = nullptr;
  bool ask = false;
  ScrollState tracked;
  r.body = [&](context& c) {
    outer = testing::frameRig::box(c, 200, 100);
    outer->flags |= flagScrollY;
    outer->TrackScroll(&tracked);
    c.children(outer, [&] {
      testing::frameRig::box(c, 200, 80);
      inner = revealList(c, {50, 50, 50, 50, 50, 50}, 200, 60);
      testing::frameRig::box(c, 200, 200);
    });
    if (ask) childAt(inner, 5)->ScrollIntoView();
  };
  r.frame();
  ask = true;
  r.frame();
  EXPECT_EQ(inner->st->scrollY, 300 - 60);
  // The inner box spans 80 to 140 in the outer content and shows the row along its bottom edge, so
  // 140 has to come up to 100.
  EXPECT_EQ(outer->st->scrollY, 80 + 60 - 100);
  EXPECT_EQ(tracked.Y, 40) << "published to the tracked state";
  const node* row = childAt(inner, 5);
  // 80 + 250 − 240 − 40 = 50, so the 50-high row ends at the outer view's bottom edge.
  EXPECT_EQ(row->y, 50);  // placed inside both views
}

TEST(RevealTest, AnAbsolutelyPlacedElementDoesNotScrollItsContainer) {
  testing::frameRig r;
  node *list = nullptr, *pinned = nullptr;
  bool ask = false;
  r.body = [&](context& c) {
    list = revealList(c, {50, 50, 50, 50, 50});
    c.children(list, [&] {
      pinned = testing::frameRig::box(c, 20, 20);
      // Were it part of the scrolled content, showing 150 to 170 in a view of 100 would take an
      // offset of 70.
      pinned->Absolute()->Top(150);
    });
    if (ask) pinned->ScrollIntoView();
  };
  r.frame();
  ask = true;
  r.frame();
  EXPECT_EQ(list->st->scrollY, 0);
}

TEST(RevealTest, EngineRequestsRevealFoundElementsAndDropTheRest) {
  testing::frameRig r;
  node* list = nullptr;
  int rows = 10;
  r.body = [&](context& c) {
    list = testing::frameRig::box(c, 200, 100);
    list->flags |= flagScrollY;
    c.children(list, [&] {
      for (int i = 0; i < rows; i++) testing::frameRig::box(c, 200, 50);
    });
  };
  r.frame();
  // The id is kept from a row that the next frame no longer builds, so the request for it finds
  // nothing.
  const uint64_t gone = childAt(list, 9)->id;
  rows = 5;
  r.frame();
  r.e->reveal(gone);
  r.frame();
  EXPECT_EQ(list->st->scrollY, 0);
  // A request that found nothing is dropped rather than kept for a later frame.
  EXPECT_TRUE(r.e->revealIDs.empty());
  r.e->reveal(childAt(list, 3)->id);
  r.frame();
  // Row 3 ends at 200, which is 100 beyond the view.
  EXPECT_EQ(list->st->scrollY, 100);
}

}  // namespace
}  // namespace ruvi::ui
