#include "ruvi/timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace ruvi {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, FiresOnceAfterTheLastResetAndStopCancels) {
  std::atomic<int> fired{0};
  std::promise<std::chrono::steady_clock::time_point> first;
  auto firstAt = first.get_future();
  Timer t([&] {
    if (fired.fetch_add(1) == 0) first.set_value(std::chrono::steady_clock::now());
  });
  t.Reset(10s);
  auto lastReset = std::chrono::steady_clock::now();
  t.Reset(60ms);  // replaces the pending moment
  ASSERT_EQ(firstAt.wait_for(5s), std::future_status::ready);
  EXPECT_GE(firstAt.get() - lastReset, 60ms);
  EXPECT_FALSE(t.Stop());  // nothing pending after it fired

  // A stopped timer does not fire: a later timer does, and the thread takes its
  // moments in order.
  t.Reset(300ms);
  EXPECT_TRUE(t.Stop());
  std::promise<void> other;
  Timer u([&] { other.set_value(); });
  u.Reset(400ms);
  ASSERT_EQ(other.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace ruvi
