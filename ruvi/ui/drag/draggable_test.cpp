// Draggable elements under the rig's clock: options checks, following with the
// threshold, the rubber band, flings and snapping, settling, catching, outside
// changes of the offset, and the offset reaching the painted pose.
#include "ruvi/ui/drag/draggable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;

// A 20 × 20 draggable box at the top left of a 200 × 100 parent that fills the
// window; the box's node of the latest pass is el.
struct draggableRig : testing::frameRig {
  // The caller's side of the offset. Draggable gets its address, so a test both sets it to move
  // the box from outside and reads what the element wrote back.
  Point off;
  bool ownOffset = false;  // the record keeps the offset
  // A linear 100 ms glide keeps the expected positions simple: t ms into a glide from 0 to 100,
  // the box shows at t.
  DraggableOptions opts{.Animation = {.Duration = 100ms, .Ease = Linear}};
  Rect bounds;
  bool bounded = false;
  bool declare = true;
  bool disabled = false;
  bool readOffset = true;  // DragOffset asks for full frames while moving
  node* el = nullptr;
  int clicks = 0;
  Point shown;
  // The body runs again in each full frame, so a test changes the rig's fields and the next such
  // frame declares the box with them. The frame run here gives el its node before a test uses it.
  draggableRig() {
    body = [this](context& c) {
      node* parent = box(c, 200, 100);
      parent->Children([&] {
        el = box(c, 20, 20)->Disabled(disabled);
        if (el->Clicked()) clicks++;
        // The options are copied in each pass, so the Bounds pointer never sticks in opts and
        // clearing bounded drops it again.
        DraggableOptions o = opts;
        if (bounded) o.Bounds = &bounds;
        if (declare) el->Draggable(ownOffset ? nullptr : &off, o);
        if (readOffset) shown = el->DragOffset();
      });
    };
    frame();
  }
  void pointer(K k, float x, float y) { e->event(testing::surfaceEvent(k, x, y)); }
  // Moves the clock on by d, then the pointer (pressed or not) and runs a frame.
  void moveTo(float x, float y, motionDuration d = 10ms) {
    t += d;
    pointer(K::PointerMove, x, y);
    frame();
  }
  // The default point is the middle of the box at rest, so inside the bounds a held box has an
  // offset of the pointer position minus 10.
  void press(float x = 10, float y = 10) {
    pointer(K::ButtonPress, x, y);
    frame();
  }
  // The clock stands still here, so the speed of the last move still counts. A test that wants a
  // release at rest adds to t first.
  void release(float x, float y) {
    pointer(K::ButtonRelease, x, y);
    frame();
  }
  void tick(motionDuration d = 10ms) {
    t += d;
    frame();
  }
  dragRecord& rec() { return *el->st->dragRec; }
  // Where the element's box origin is painted.
  Point painted() {
    // The layout position does not include the drag, so it is mapped through the world transform,
    // which does.
    const auto [x, y] = el->st->world.Point(el->st->x, el->st->y);
    return {x, y};
  }
};

TEST(DraggableDeathTest, BadOptionsAndOffsetsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char* name;
    std::function<void(draggableRig&)> setup;
    bool release;  // the message comes at the release
    const char* message;
  } cases[] = {
      {"Axis 4", [](draggableRig& r) { r.opts.Axis = 4; }, false,
       "ui: Draggable's Axis must be Horizontal, Vertical or both"},
      {"negative width", [](draggableRig& r) { r.bounded = true, r.bounds = {0, 0, -1, 10}; }, false,
       "ui: Draggable's Bounds must not have a negative size"},
      {"NaN bounds", [](draggableRig& r) { r.bounded = true, r.bounds = {0, NAN, 10, 10}; }, false,
       "ui: drag bounds values must be finite"},
      {"NaN offset", [](draggableRig& r) { r.off.Y = NAN; }, false, "ui: drag offset values must be finite"},
      {"NaN snap", [](draggableRig& r) { r.opts.Snap = [](Point) { return Point{NAN, 0}; }; }, true,
       "ui: drag offset values must be finite"},
      {"negative delay", [](draggableRig& r) { r.opts.Animation.Delay = -1ms; }, false,
       "ui: animation durations must not be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig's first frame runs with good options and setup changes them afterwards, so the frame
    // inside press() is the first that can see the bad value. Snap's answer is the exception, as
    // it is used at the release.
    EXPECT_DEATH(
        {
          draggableRig r;
          c.setup(r);
          r.press();
          r.moveTo(30, 10);
          if (c.release) r.release(30, 10);
        },
        c.message);
  }
}

TEST(DraggableTest, FollowsOnItsAxesPastTheThresholdOnly) {
  struct {
    uint8_t axis;
    float dx, dy;  // pointer travel
    Point want;    // offset while held
    int clicks;    // after the release
  } cases[] = {
      {0, 3, 0, {0, 0}, 1},  // below the threshold: a click
      {0, 0, 4, {0, 4}, 0},  // at it: following, no click
      {0, 30, 20, {30, 20}, 0},
      {Horizontal, 30, 20, {30, 0}, 0},
      {Vertical, 30, 20, {0, 20}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.axis) << " " << c.dx << "," << c.dy);
    draggableRig r;
    r.opts.Axis = c.axis;
    // Whatever Snap says, a fixed axis keeps its value.
    if (c.axis == Horizontal) r.opts.Snap = [](Point p) { return Point{p.X, 99}; };
    r.press();
    // The travel is made in two halves to show both sides of the threshold. With dy 4 the first
    // move ends at 2 and is not followed; the second reaches 4, and the offset takes the whole
    // travel, not just the part past the threshold.
    r.moveTo(10 + c.dx / 2, 10 + c.dy / 2, 100ms);
    r.moveTo(10 + c.dx, 10 + c.dy, 100ms);
    EXPECT_EQ(r.off, c.want);
    EXPECT_EQ(r.shown, c.want);
    EXPECT_EQ(r.painted(), c.want) << "the offset is painted as a translation";
    // Velocity reads zero once more than 50 ms have passed since the newest sample.
    r.t += 100ms;  // at rest: no fling
    r.release(10 + c.dx, 10 + c.dy);
    r.tick();
    EXPECT_EQ(r.clicks, c.clicks);
    EXPECT_EQ(r.off, c.want) << "released where it was, at rest";
    EXPECT_EQ(r.painted(), c.want);
  }
}

TEST(DraggableTest, BoundsResistWithARubberBandOrStopWhenRigid) {
  for (const bool rigid : {false, true}) {
    SCOPED_TRACE(rigid);
    draggableRig r;
    r.bounded = true;
    r.bounds = {0, 0, 100, 0};
    r.opts.Rigid = rigid;
    r.press();
    r.moveTo(160, 10, 200ms);  // 50 points past the right end
    // The pointer asks for 150 where the range ends at 100, so 50 points are damped: 0.55 * 50 /
    // 200 + 1 is 1.1375, and 200 * (1 - 1 / 1.1375) is about 24.2. The box shows near 124.2.
    const float over = rigid ? 0 : 200 * (1 - 1 / (0.55f * 50 / 200 + 1));
    EXPECT_NEAR(r.off.X, 100 + over, 1e-3);
    EXPECT_NEAR(over, rigid ? 0 : 24.2, 0.05);
    EXPECT_EQ(r.off.Y, 0) << "a zero-height range holds the vertical offset";
    r.t += 100ms;
    r.release(160, 10);
    EXPECT_EQ(r.off.X, 100) << "the variable holds the rest at once";
    // Twelve ticks make 120 ms, enough for the 100 ms glide back to finish.
    for (int i = 0; i < 12; i++) r.tick();
    EXPECT_EQ(r.shown.X, 100);
  }
}

TEST(DraggableTest, FlingsAreCappedAndProjectedBeforeSnapping) {
  struct {
    float travel;  // in the last 10 ms before the release
    float want;    // the position Snap is asked about
  } cases[] = {
      {10, 10 + 1000.0f / 1000 * 0.998f / 0.002f},
      {200, 200 + 8000.0f / 1000 * 0.998f / 0.002f},  // 20000 points per second counts as 8000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.travel);
    draggableRig r;
    // A value no case expects, so a Snap that was not called fails the checks below.
    Point asked{-1, -1};
    r.opts.Snap = [&](Point p) {
      asked = p;
      return Point{0, 0};
    };
    r.press();
    // The move takes 10 ms, so 10 points are 1000 points per second. The projection adds 1 point
    // per ms * 0.998 / 0.002 = 499, which gives 509. Travel 200 is capped at 8 points per ms and
    // gives 200 + 3992 = 4192.
    r.moveTo(10 + c.travel, 10);
    r.release(10 + c.travel, 10);
    EXPECT_NEAR(asked.X, c.want, 0.01);
    EXPECT_EQ(asked.Y, 0);
    EXPECT_EQ(r.off, (Point{0, 0}));
    EXPECT_TRUE(r.rec().moving()) << "it glides to the snapped rest";
  }
}

TEST(DraggableTest, ReleasedPastABoundSpringsBackWithTheReleaseVelocity) {
  draggableRig r;
  r.opts.Animation = {};  // a spring
  r.bounded = true;
  r.bounds = {0, 0, 100, 100};
  EXPECT_FALSE(r.el->Transitioning()) << "at rest";
  r.press();
  r.moveTo(150, 10, 100ms);
  // Only this last step sets the speed: 10 points in 10 ms. Counting the slower first move as
  // well, 150 points in 110 ms, would give about 1364.
  r.moveTo(160, 10);  // 1000 points per second
  const float shown = r.off.X;
  EXPECT_GT(shown, 100);
  r.release(160, 10);
  EXPECT_EQ(r.off.X, 100);
  EXPECT_EQ(r.rec().ch[0].target, 100);
  EXPECT_FLOAT_EQ(r.rec().ch[0].velocity, 1000) << "the spring starts with the flick";
  EXPECT_FLOAT_EQ(r.rec().ch[0].value, shown);
  // It keeps going out first, then returns.
  r.tick(16ms);
  EXPECT_GT(r.shown.X, shown);
  EXPECT_TRUE(r.el->Transitioning()) << "the settle is a running motion";
  // The count limits the wait to 3.2 seconds of rig time, so a spring that does not settle fails
  // the next check instead of looping on.
  for (int i = 0; i < 200 && r.rec().moving(); i++) r.tick(16ms);
  EXPECT_FALSE(r.rec().moving());
  EXPECT_EQ(r.shown.X, 100);
  EXPECT_FALSE(r.el->Transitioning());
}

TEST(DraggableTest, APressEndedByDisablingSettlesWithoutVelocity) {
  draggableRig r;
  r.opts.Animation = {};
  r.bounded = true;
  r.bounds = {0, 0, 100, 0};
  r.press();
  r.moveTo(150, 10, 100ms);
  r.moveTo(160, 10);  // moving fast when it ends
  const float shown = r.off.X;
  // No release event is sent. The next frame declares the held element disabled, and that alone
  // ends the press. The pointer moves are those of the spring test above, so the velocity is what
  // differs.
  r.disabled = true;
  r.frame();
  EXPECT_EQ(r.off.X, 100);
  EXPECT_EQ(r.rec().ch[0].target, 100);
  EXPECT_FLOAT_EQ(r.rec().ch[0].value, shown);
  EXPECT_EQ(r.rec().ch[0].velocity, 0) << "no release velocity: it settles from where it was";
}

TEST(DraggableTest, APressCatchesAMovingElementWhereItShows) {
  draggableRig r;
  r.off = {100, 0};  // an outside change: a 100 ms linear glide
  r.frame();
  r.tick(50ms);
  EXPECT_NEAR(r.shown.X, 50, 1e-3);
  EXPECT_EQ(r.off.X, 100);
  // Halfway through the glide the box is painted from 50 to 70, so the press at 60 hits it there,
  // not at its start (0 to 20) or its target (100 to 120).
  r.press(60, 10);
  EXPECT_NEAR(r.off.X, 50, 1e-3) << "the shown position is written back";
  r.tick(50ms);
  EXPECT_NEAR(r.shown.X, 50, 1e-3) << "held still";
  r.release(60, 10);
  // Longer than what was left of the glide, so a motion that had survived the catch would show 100
  // by now.
  r.tick(200ms);
  EXPECT_NEAR(r.shown.X, 50, 1e-3);
  EXPECT_EQ(r.clicks, 1) << "a press without travel still clicks";
}

TEST(DraggableTest, OutsideChangesAnimateAfterTheDelayClampedAtOnce) {
  draggableRig r;
  r.opts.Animation.Delay = 50ms;
  r.bounded = true;
  r.bounds = {0, 0, 60, 0};
  r.off = {80, 5};
  r.frame();
  EXPECT_EQ(r.off, (Point{60, 0})) << "written back clamped in the same build";
  // The delay counts from the frame that saw the change: 40 ms is inside the 50 ms wait.
  r.tick(40ms);
  EXPECT_EQ(r.shown.X, 0) << "waiting for the delay";
  // Now 100 ms have passed, 50 of delay and 50 of glide, so half of the way to the clamped 60 is
  // done.
  r.tick(60ms);  // 50 ms into the 100 ms glide
  EXPECT_NEAR(r.shown.X, 30, 1e-3);
  EXPECT_NEAR(r.painted().X, 30, 1e-3);
}

TEST(DraggableTest, ReduceMotionJumps) {
  draggableRig r;
  r.h.prefs.ReduceMotion = true;
  // The rig has already run a frame with the old preference; clearing this makes the next one take
  // up the change.
  r.e->prefsKnown = false;
  r.off = {40, 0};
  r.frame();
  EXPECT_EQ(r.shown.X, 40);
  EXPECT_FALSE(r.rec().moving());
  r.press(50, 10);
  // The box is held at its offset of 40 and the pointer travels 40, hence 80. The release at speed
  // leaves it there.
  r.moveTo(90, 10);
  r.release(90, 10);
  EXPECT_EQ(r.shown.X, 80);
  EXPECT_FALSE(r.rec().moving());
}

TEST(DraggableTest, TheGlideIsPaintedWithoutTheViewAndEndsWithOneFullFrame) {
  draggableRig r;
  r.ownOffset = true;
  r.press();
  r.moveTo(70, 10, 100ms);
  EXPECT_EQ(r.shown.X, 60) << "the record keeps the offset when the caller has none";
  // Set only now, so the drag before it ran without Snap. The frame run by release() declares the
  // new options and settles with them.
  r.opts.Snap = [](Point) { return Point{0, 0}; };
  r.readOffset = false;
  r.t += 100ms;
  r.release(70, 10);
  EXPECT_TRUE(r.rec().moving());
  // Taken after the release's own full frame, so only frames of the glide itself could raise the
  // count.
  const int views = r.views;
  int repaints = 0;
  // The glide lasts 100 ms and each turn is 20 ms, hence five repaints. The limit of 20 only stops
  // a glide that would not end.
  for (int i = 0; i < 20 && r.e->redraw; i++) {
    r.t += 20ms;
    r.frame();
    repaints++;
  }
  EXPECT_EQ(r.views, views) << "the glide is painted by repaint-only frames";
  EXPECT_EQ(repaints, 5);
  EXPECT_EQ(r.painted().X, 0);
  EXPECT_FALSE(r.e->redraw) << "the end asks for a full frame";
  r.frame();
  EXPECT_GT(r.views, views);
}

TEST(DraggableTest, AnElementMissingFromAFrameForgetsItsMotion) {
  draggableRig r;
  r.off = {100, 0};
  r.frame();
  r.tick(50ms);
  EXPECT_TRUE(r.rec().moving());
  r.declare = false;
  r.tick();
  // The glide has run 60 ms by this frame, so the linear motion stands at 60.
  EXPECT_NEAR(r.shown.X, 60, 1e-3) << "last frame's record still answers";
  r.tick();
  EXPECT_EQ(r.shown, (Point{})) << "two frames without Draggable: zero";
  // The caller's offset is still 100. The new record starts from it and does not resume the old
  // glide or animate from zero.
  r.declare = true;
  r.tick();
  EXPECT_EQ(r.shown.X, 100) << "back at rest on its offset";
  EXPECT_FALSE(r.rec().moving());
}

}  // namespace
}  // namespace ruvi::ui
