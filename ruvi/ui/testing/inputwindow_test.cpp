// The test window's own rules: runToRest runs the frames a moving view asks for,
// on the clock it moves, and no more.
#include "ruvi/ui/testing/inputwindow_test.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ruvi::ui::testing {
namespace {

using namespace std::chrono_literals;

class RunToRest : public InputWindow {
 protected:
  float target = 0, width = 0;
  bool spin = false;
  void openAnimated() {
    open([&](Context& ctx) {
      Element b = Box(ctx).Size(10, 10);
      width = b.Animate("w", target, 100ms);
      if (spin) b.Loop("spin", 1s, [](float t) { return t; });
    });
  }
  int64_t clockMS() const { return clockNS.load() / 1000000; }
};

TEST_F(RunToRest, RunsNoFrameForAViewAtRest) {
  openAnimated();
  ASSERT_TRUE(atRest());
  const int before = passes;
  const int64_t at = clockMS();
  EXPECT_TRUE(runToRest());
  EXPECT_EQ(passes, before);
  EXPECT_EQ(clockMS(), at);
}

TEST_F(RunToRest, RunsTheFramesOfAnAnimationToItsEnd) {
  openAnimated();
  target = 50;
  frame();  // the animation starts at this frame's time
  EXPECT_FALSE(atRest());
  const int64_t start = clockMS();
  EXPECT_TRUE(runToRest());
  EXPECT_EQ(width, 50);
  // 100 ms in steps of 16: the seventh frame is the first past the end, and the
  // last the view asks for.
  EXPECT_EQ(clockMS() - start, 7 * 16);

  // The same in steps of a second: one frame.
  target = 0;
  frame();
  const int before = passes;
  EXPECT_TRUE(runToRest(1000ms));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(passes - before, 1);
}

TEST_F(RunToRest, GivesUpOnAViewThatNeverRests) {
  spin = true;
  openAnimated();
  EXPECT_FALSE(runToRest(16ms, 20));
  EXPECT_FALSE(atRest());
  EXPECT_EQ(clockMS() - 100000, 20 * 16);
}

}  // namespace
}  // namespace ruvi::ui::testing
