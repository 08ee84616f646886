// Steady frames allocate nothing: the benchmarks' settings view.
#include "ruvi/ui/testing/steadyframes_test.hpp"

#include <gtest/gtest.h>

#include "ruvi/ui/testing/settingsview.hpp"

namespace ruvi::ui {
namespace {

using testing::steadyFramesCounted;
using testing::steadyWindow;

// The count means something only if the view really draws, since an empty view would allocate
// nothing either. That is why the number of scene operations is checked as well.
TEST(SteadyFrames, TheSettingsViewAllocatesNothing) {
  if (!steadyFramesCounted) GTEST_SKIP() << "allocations are counted in the plain build";
  steadyWindow w([](Context& ctx) { bench::settingsView(ctx); }, 480, 640);
  EXPECT_EQ(w.allocsOver(3, 20), 0);
  EXPECT_GT(w.e->scene.Ops.size(), 20u) << "the view was drawn";
}

}  // namespace
}  // namespace ruvi::ui
