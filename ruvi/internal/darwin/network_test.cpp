// The network service over the Network stand-in and the desktop's path. The monitor is
// one per process, so the cases about its start (the first update, a monitor that
// cannot be created) run in child processes of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Works before a monitor exists: the child cases set the path first, and the first update then
// carries it. With a monitor running, the update arrives on its queue, so a check right after the
// call has to poll or step.
void setPath(int status, int expensive, int constrained) {
  load();
  mustDlsymAs<void (*)(int, int, int)>(libAppKit(), "zrd_set_network_path")(status, expensive, constrained);
}
// Has to come before the first Status or Watch, since the monitor is created once per process.
// With failMonitors 1 no monitor can be created; with holdFirst 1 the first update is kept back
// until a later setScript(0, 0).
void setScript(int failMonitors, int holdFirst) {
  load();
  mustDlsymAs<void (*)(int, int)>(libAppKit(), "zrd_set_network_script")(failMonitors, holdFirst);
}

// In a child process: a failed check prints what failed and ends the child with 1.
#define CHILD_CHECK(cond)                                        \
  do {                                                           \
    if (!(cond)) {                                               \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::_Exit(1);                                             \
    }                                                            \
  } while (0)

std::string text(platform::NetworkStatus s) {
  return std::string(s.Online ? "online" : "offline") + (s.Metered ? ",metered" : "");
}

// The handler's network reports while the main thread steps, until n arrived or the
// time is up.
std::vector<std::string> collectReports(std::size_t n, Clock::duration d) {
  // Steps the loop because reports are posted to the main thread. A batch taken from the handler
  // is added whole, so the result can be longer than n, or shorter once the time is up; callers
  // compare the full list and so notice both.
  auto& w = contract::darwinWorld();
  std::vector<std::string> got;
  for (const auto end = Clock::now() + d; got.size() < n && Clock::now() < end;) {
    w.backend().Step();
    for (auto& c : w.handler().take()) {
      if (c.starts_with("NetworkChanged")) got.push_back(c);
    }
  }
  return got;
}
// The count SIZE_MAX is out of reach, so this steps for the whole of d, as a check for silence
// needs.
std::vector<std::string> reportsWithin(Clock::duration d) { return collectReports(SIZE_MAX, d); }
std::vector<std::string> reports(std::size_t n) { return collectReports(n, 10s); }

// Waits until Status answers want (updates arrive on the monitor's queue).
bool statusBecomes(platform::Network& net, platform::NetworkStatus want) {
  for (const auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(2ms)) {
    if (net.Status() == want) return true;
  }
  return false;
}

class NetworkTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the child as a fresh run of the test program. A plain fork would
  // inherit the once flag already used up by an earlier case, and the child would see no first
  // update.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs in the test process itself, where the monitor may already be going, so it first brings the
// path to a known online, unmetered state.
TEST_F(NetworkTest, ExpensiveOrConstrainedIsMeteredAndOnlySatisfiedIsOnline) {
  auto& net = contract::darwinWorld().backend().Network();
  setPath(1, 0, 0);
  ASSERT_TRUE(statusBecomes(net, {true, false}));
  const struct {
    int status, expensive, constrained;
    platform::NetworkStatus want;
  } cases[] = {
      {1, 1, 0, {true, true}},   {1, 0, 0, {true, false}}, {1, 0, 1, {true, true}},
      {3, 0, 0, {false, false}}, {1, 1, 1, {true, true}},  {2, 0, 0, {false, false}},
      {2, 0, 1, {false, true}},  {0, 0, 0, {false, false}}, {1, 0, 0, {true, false}},
  };
  // Each row's answer differs from the one before, so a status left over from the last row cannot
  // pass: {2, 0, 1} has to turn {false, false} into {false, true}.
  for (const auto& c : cases) {
    setPath(c.status, c.expensive, c.constrained);
    EXPECT_TRUE(statusBecomes(net, c.want)) << c.status << c.expensive << c.constrained << " → " << text(net.Status());
  }
}

// The 900 ms limit lies below the one-second wait in Status, so meeting it means the update ended
// the wait, not the timeout.
TEST_F(NetworkTest, FirstStatusAnswersTheFirstUpdateWithinASecond) {
  EXPECT_EXIT(
      {
        setPath(1, 1, 0);
        auto& net = contract::darwinWorld().backend().Network();
        const auto t0 = Clock::now();
        CHILD_CHECK(net.Status() == (platform::NetworkStatus{true, true}));
        CHILD_CHECK(Clock::now() - t0 < 900ms);
        std::fprintf(stderr, "child done\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "child done");
}

// Watch comes first, so the watching flag cannot be what holds the report back; firstUpdate in
// pathUpdated does that.
TEST_F(NetworkTest, HeldFirstUpdateAnswersOfflineAfterASecondAndIsNeverReported) {
  EXPECT_EXIT(
      {
        setScript(0, 1);
        setPath(1, 0, 0);
        auto& net = contract::darwinWorld().backend().Network();
        net.Watch();  // before the first update
        for (int round = 0; round < 2; ++round) {  // every call waits again
          // A timed-out wait leaves firstArrived false, so the second round takes the full second
          // as well.
          const auto t0 = Clock::now();
          CHILD_CHECK(net.Status() == (platform::NetworkStatus{false, false}));
          const auto took = Clock::now() - t0;
          CHILD_CHECK(took >= 950ms && took < 1500ms);
        }
        setScript(0, 0);  // the first update arrives: no report
        CHILD_CHECK(statusBecomes(net, {true, false}));
        CHILD_CHECK(reportsWithin(300ms).empty());
        const auto t0 = Clock::now();
        CHILD_CHECK(net.Status() == (platform::NetworkStatus{true, false}));
        CHILD_CHECK(Clock::now() - t0 < 100ms);
        setPath(2, 0, 0);
        CHILD_CHECK(reports(1) == std::vector<std::string>{"NetworkChanged(offline)"});
        std::fprintf(stderr, "child done\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "child done");
}

// Without a monitor, startMonitor raises the first-update signal itself, so Status returns the
// default offline status without waiting.
TEST_F(NetworkTest, MonitorThatCannotBeCreatedAnswersOfflineAtOnceAndNeverReports) {
  EXPECT_EXIT(
      {
        setScript(1, 0);
        setPath(1, 0, 0);
        auto& net = contract::darwinWorld().backend().Network();
        const auto t0 = Clock::now();
        CHILD_CHECK(net.Status() == (platform::NetworkStatus{false, false}));
        CHILD_CHECK(Clock::now() - t0 < 200ms);
        net.Watch();
        setPath(2, 0, 0);
        setPath(1, 1, 0);
        CHILD_CHECK(reportsWithin(300ms).empty());
        CHILD_CHECK(net.Status() == (platform::NetworkStatus{false, false}));
        std::fprintf(stderr, "child done\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "child done");
}

// The watching flag is read when a posted report runs, not when the update arrives. The 300 ms of
// stepping before Watch therefore matter: a report still queued then would see the flag set and
// reach the handler. Equal paths give two reports because pathUpdated does not compare with the
// stored status.
TEST_F(NetworkTest, OnlyUpdatesAfterWatchAreReportedOnTheMainThreadInOrder) {
  EXPECT_EXIT(
      {
        setPath(1, 0, 0);
        auto& w = contract::darwinWorld();
        auto& net = w.backend().Network();
        CHILD_CHECK(net.Status() == (platform::NetworkStatus{true, false}));
        setPath(2, 0, 0);  // before Watch: only Status changes
        CHILD_CHECK(statusBecomes(net, {false, false}));
        CHILD_CHECK(reportsWithin(300ms).empty());
        net.Watch();
        // Each update is reported, one equal to the last too.
        w.handler().recordDispatch = false;
        setPath(1, 1, 0);
        setPath(1, 1, 0);
        setPath(3, 0, 0);
        setPath(1, 0, 1);
        const auto got = reports(4);
        for (const auto& g : got) std::fprintf(stderr, "%s\n", g.c_str());
        CHILD_CHECK(got == (std::vector<std::string>{"NetworkChanged(online,metered)", "NetworkChanged(online,metered)",
                                                     "NetworkChanged(offline)", "NetworkChanged(online,metered)"}));
        std::fprintf(stderr, "child done\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "child done");
}

}  // namespace
}  // namespace ruvi::darwin
