// Drag tracking: the tracker's drag threshold and velocity window, and the
// pointer and drag queries over pointer events under the rig's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using testing::frameRig;
using testing::surfaceEvent;
using K = platform::SurfaceEventKind;
using std::chrono::milliseconds;

const timePoint t0 = timePoint{} + std::chrono::seconds(5);

// Moves the tracker to window travel (x, y), 10 ms after its newest sample.
void travelTo(dragTrack& d, float x, float y) {
  const timePoint t = d.samples[static_cast<size_t>(d.last)].at + milliseconds(10);
  d.move(t, x - d.wx, y - d.wy, x - d.wx, y - d.wy);
}

TEST(DragTrack, FarIsAStraightDistanceOfFourPoints) {
  dragTrack d;
  d.reset(t0, 50, 50);
  travelTo(d, 3, 0);
  travelTo(d, 0, 0);
  travelTo(d, -3, 0);
  travelTo(d, 0, 2.9f);
  EXPECT_FALSE(d.far);
  travelTo(d, 0, 4);  // squared distance exactly 16
  EXPECT_TRUE(d.far);
  travelTo(d, 0, 0);
  EXPECT_TRUE(d.far);
  EXPECT_EQ(d.ox, 50);
  d.reset(t0, 0, 0);
  EXPECT_FALSE(d.far);
  EXPECT_EQ(d.n, 1);
}

TEST(DragTrack, AMoveOfNothingIsNoSample) {
  dragTrack d;
  d.reset(t0, 0, 0);
  d.move(t0 + milliseconds(5), 1, 1, 0, 0);
  EXPECT_EQ(d.n, 1);
  EXPECT_EQ(d.x, 0);
}

TEST(DragTrack, VelocityStopsAfterARestOfMoreThanFiftyMilliseconds) {
  dragTrack d;
  d.reset(t0, 0, 0);
  d.move(t0 + milliseconds(10), 2, 0, 1, 0);  // local travel twice the window's
  const timePoint newest = t0 + milliseconds(10);
  const auto v = d.velocities(newest + milliseconds(50));
  EXPECT_FLOAT_EQ(v[0], 200);
  EXPECT_FLOAT_EQ(v[2], 100);
  EXPECT_EQ(d.velocities(newest + milliseconds(51)), (std::array<float, 4>{}));
}

TEST(DragTrack, SlowDragEndingInAFlickReportsTheFlick) {
  dragTrack d;
  d.reset(t0, 0, 0);
  timePoint t = t0;
  for (int i = 0; i < 10; i++) {  // 1 point every 100 ms
    t += milliseconds(100);
    d.move(t, 1, 0, 1, 0);
  }
  for (int i = 0; i < 5; i++) {  // then 10 points every 10 ms
    t += milliseconds(10);
    d.move(t, 10, 0, 10, 0);
  }
  // The window reaches back to the last slow sample 50 ms before the newest:
  // 50 points in 50 ms.
  EXPECT_NEAR(d.velocity(t).first, 1000, 1);
  // The ring keeps 8 samples: at most 7 intervals count.
  for (int i = 0; i < 8; i++) {
    t += milliseconds(2);
    d.move(t, 1, 0, 1, 0);
  }
  EXPECT_NEAR(d.velocity(t).first, 500, 1);
}

void pointerAt(frameRig& rig, K k, float x, float y) { rig.e->event(surfaceEvent(k, x, y)); }

struct dragView {
  bool disabled = false;
  std::tuple<float, float, bool> dragged{}, ended{}, position{};
  std::pair<float, float> velocity{};
  int endedPasses = 0;
  float sumX = 0, sumY = 0;  // travel over every pass
  void build(frameRig& rig, context& c) {
    node* n = frameRig::box(c, 40, 40)->Absolute()->Left(10)->Top(10)->Disabled(disabled);
    n->Clicked();
    dragged = n->Dragged();
    sumX += std::get<0>(dragged), sumY += std::get<1>(dragged);
    velocity = n->DragVelocity();
    ended = n->DragEnded();
    if (std::get<2>(ended)) endedPasses++;
    position = n->PointerPosition();
    (void)rig;
  }
};

TEST(DragQueries, PressAndReleaseWithoutMoving) {
  frameRig rig;
  dragView v;
  rig.body = [&](context& c) { v.build(rig, c); };
  rig.frame();
  pointerAt(rig, K::ButtonPress, 20, 20);
  rig.frame();
  EXPECT_EQ(v.dragged, std::make_tuple(0.0f, 0.0f, true));
  pointerAt(rig, K::ButtonRelease, 20, 20);
  rig.frame();
  EXPECT_FALSE(std::get<2>(v.ended));
  const state* st = rig.e->states.at(rig.e->hover.front()).get();
  EXPECT_EQ(st->releaseVX, 0);
  EXPECT_EQ(st->releaseWY, 0);
  EXPECT_FALSE(std::get<2>(v.dragged));
}

TEST(DragQueries, MovedPressReportsTravelVelocityAndEnd) {
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    frameRig rig;
    dragView v;
    rig.body = [&](context& c) { v.build(rig, c); };
    rig.frame();
    pointerAt(rig, K::ButtonPress, 20, 20);
    v.disabled = disabled;  // disabled while held: travel still reported
    rig.frame();
    rig.t += milliseconds(10);
    pointerAt(rig, K::PointerMove, 25, 22);
    rig.frame();
    // Reported in one pass, then cleared: the frame's last pass sees none.
    EXPECT_EQ(v.sumX, 5);
    EXPECT_EQ(v.sumY, 2);
    EXPECT_EQ(v.dragged, std::make_tuple(0.0f, 0.0f, true));
    EXPECT_NEAR(v.velocity.first, 500, 0.5);
    rig.t += milliseconds(10);
    pointerAt(rig, K::ButtonRelease, 30, 20);
    rig.frame();
    rig.frame();
    EXPECT_EQ(v.endedPasses, 1);
    const state* st = rig.e->states.at(rig.e->hover.front()).get();
    EXPECT_NEAR(st->releaseVX, 500, 0.5);
    EXPECT_NEAR(st->releaseWX, 500, 0.5);
  }
}

TEST(DragQueries, PointerPositionOffTheElementAndAfterLeaving) {
  frameRig rig;
  dragView v;
  rig.body = [&](context& c) { v.build(rig, c); };
  rig.frame();
  pointerAt(rig, K::PointerMove, 30, 25);
  rig.frame();
  EXPECT_EQ(v.position, std::make_tuple(20.0f, 15.0f, true));
  pointerAt(rig, K::PointerMove, 100, 60);
  rig.frame();
  EXPECT_EQ(v.position, std::make_tuple(90.0f, 50.0f, false));
  pointerAt(rig, K::PointerMove, 30, 25);
  rig.e->event(surfaceEvent(K::PointerLeave));
  rig.frame();
  EXPECT_EQ(v.position, std::make_tuple(20.0f, 15.0f, false));
}

// Through a real window: a drag's travel and end reach the view.
class DragWindow : public testing::InputWindow {};

TEST_F(DragWindow, TravelAndEndReachTheView) {
  float x = 0;
  bool ended = false;
  open([&](Context& ctx) {
    Element el = testing::placed(ctx, 10, 10, 50, 50);
    const auto [dx, dy, ok] = el.Dragged();
    if (ok) x += dx;
    ended |= std::get<2>(el.DragEnded());
  });
  press(20, 20);
  advance(milliseconds(8));
  move(30, 20);
  advance(milliseconds(8));
  move(45, 20);
  release(45, 20);
  frame();
  EXPECT_FLOAT_EQ(x, 25);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace ruvi::ui
