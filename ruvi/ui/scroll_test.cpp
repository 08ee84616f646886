#include "ruvi/ui/scroll.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "ruvi/ui/frametest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A window of 200 × 100 points holding one vertical scroll container of the same
// size with ten rows 50 high (so 400 points to scroll), tracked by `s`.
struct scrollRig : testing::frameRig {
  ScrollState s;
  bool track = true;
  node* view = nullptr;
  std::function<void(context&)> extra;  // more view work after the rows

  scrollRig() {
    body = [this](context& c) {
      view = box(c, 200, 100);
      view->flags |= flagScrollY;
      if (track) view->TrackScroll(&s);
      c.children(view, [&] {
        for (int i = 0; i < 10; i++) box(c, 200, 50);
      });
      if (extra) extra(c);
    };
  }
  double offset() const { return view->st->scrollY; }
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

TEST(ScrollStateTest, ScrollToOffsetsIsPublished) {
  scrollRig r;
  r.frame();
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

}  // namespace
}  // namespace ruvi::ui
