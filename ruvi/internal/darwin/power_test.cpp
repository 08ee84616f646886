// The power service over the stand-ins: process activities kept in the desktop, the
// power source, the idle time and the system's notices.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"
#include "ruvi/internal/darwin/darwin_test.hpp"
#include "standin/desktop/desktop.h"

namespace ruvi::darwin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

platform::Power& power() { return contract::darwinWorld().backend().Power(); }

struct Activity {
  std::uint64_t options;
  std::string reason;
  bool operator==(const Activity&) const = default;
};
std::vector<Activity> activities() {
  const auto count = mustDlsymAs<std::size_t (*)()>(libAppKit(), "zrd_activity_count");
  const auto at = mustDlsymAs<int (*)(std::size_t, std::uint64_t*, const char**)>(libAppKit(), "zrd_activity");
  std::vector<Activity> out;
  for (std::size_t n = 0; n < count(); ++n) {
    std::uint64_t options = 0;
    const char* reason = nullptr;
    if (at(n, &options, &reason)) out.push_back({options, reason});
  }
  return out;
}

TEST(PowerTest, KeepAwakeHoldsAnActivityUntilItsEndRuns) {
  auto& p = power();
  // Counted before the first activity exists, so the comparison at the end covers all that both
  // calls created.
  const auto live = ::objc::LiveObjects();
  auto endSystem = p.KeepAwake(false, "syncing");
  auto endDisplay = p.KeepAwake(true, "presenting");
  // The comparison covers order as well as content. The second value has the first one's bit,
  // 0x100000, plus a higher one.
  EXPECT_EQ(activities(), (std::vector<Activity>{{0x100000, "syncing"}, {0x10000100000, "presenting"}}));
  endSystem();
  // The older activity is ended first, which shows that each function ends its own activity and
  // not simply the latest.
  EXPECT_EQ(activities(), (std::vector<Activity>{{0x10000100000, "presenting"}}));
  endDisplay();
  EXPECT_TRUE(activities().empty());
  EXPECT_EQ(::objc::LiveObjects(), live) << "the activities are released";
}

TEST(PowerTest, OnBatteryFollowsTheProvidingSource) {
  auto& p = power();
  const auto set = mustDlsymAs<void (*)(int)>(libAppKit(), "zrd_set_power_source");
  set(1);
  EXPECT_TRUE(p.OnBattery());
  set(0);
  EXPECT_FALSE(p.OnBattery());
  set(-1);
}

TEST(PowerTest, IdleTimeRestartsAtInputAndGrowsWithout) {
  auto& p = power();
  zrd_event key{};
  key.type = zrd_event_key_down;
  // Read before the injection, so the interval up to the check below covers all the time that can
  // have passed since the key. Read afterwards, a slow injection could make a correct idle time
  // look too long.
  const auto injected = std::chrono::steady_clock::now();
  mustDlsymAs<std::uint64_t (*)(const zrd_event*)>(libAppKit(), "zrd_inject")(&key);
  const auto fresh = p.IdleTime();
  // Idle time restarted at the key: no more than has passed since it was injected
  // (on a loaded machine that can be a while).
  EXPECT_GE(fresh.count(), 0);
  // If 3 s pass on a stalled machine, a fresh value of up to 3.005 s still passes.
  EXPECT_LE(fresh, std::chrono::steady_clock::now() - injected + 5ms);
  std::this_thread::sleep_for(200ms);
  const auto later = p.IdleTime();
  // The 200 ms sleep has 10 ms of tolerance: a fresh value of 3 ms needs a later one of at least
  // 193 ms.
  EXPECT_GE(later, fresh + 190ms);
  EXPECT_LT(later, 5s);
}

class PowerDeathTest : public ::testing::Test {
 protected:
  // In this style the child process runs the test again from its start instead of going on from a
  // fork of a process that may have threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Watch adds observers for good, so the notices are tried in a process of their own.
TEST_F(PowerDeathTest, WatchTurnsTheFourNoticesIntoEvents) {
  EXPECT_EXIT(
      {
        auto& w = contract::darwinWorld();
        const auto notice = mustDlsymAs<int (*)(int)>(libAppKit(), "zrd_post_notice");
        w.handler().take();
        for (int n = 0; n < 4; ++n) notice(n);  // not watched yet
        w.backend().Power().Watch();
        for (int n = 0; n < 4; ++n) notice(n);
        for (const auto& c : w.handler().take()) std::fprintf(stderr, "[%s]", c.c_str());
        std::fprintf(stderr, "\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[PowerEvent\\(suspend\\)\\]\\[PowerEvent\\(resume\\)\\]\\[PowerEvent\\(lock-screen\\)\\]\\[PowerEvent\\(unlock-"
      "screen\\)\\]\n");
}

TEST_F(PowerDeathTest, OnBatteryIsFalseWithoutIOKit) {
  // The child runs this line too before it reaches its own statement, so the directory exists on
  // both sides.
  const auto dir = testing::StandinsWithout("NOIOKIT", {"libIOKit.so"});
  // The variable is set before load(). The source is set to 1, the value that makes OnBattery true
  // in the test above, so the 0 printed here comes from the absent library.
  EXPECT_EXIT(
      {
        ::setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        load();
        mustDlsymAs<void (*)(int)>(libAppKit(), "zrd_set_power_source")(1);
        std::fprintf(stderr, "on battery: %d\n", contract::darwinWorld().backend().Power().OnBattery());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "on battery: 0");
  testing::DropStandins("NOIOKIT", dir);
}

}  // namespace
}  // namespace ruvi::darwin
