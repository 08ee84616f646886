#include "base/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace base {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Log lines caught while it lives.
class caughtLog {
 public:
  caughtLog() {
    old_ = SetLogSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~caughtLog() { SetLogSink(old_); }
  std::string all() const {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  LogSink old_;
};

// Workers that honour the context are all joined at once, whatever they wait in.
TEST(Workers, StopCancelsTheContextAndJoinsWorkersThatHonourIt) {
  Workers w;
  std::atomic<int> ended{0};
  const Context ctx = w.context();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.Go("sleeper", [&ended, ctx] {
      ctx.WaitFor(1h);
      ended++;
    }));
  }
  auto [req, cancelReq] = ctx.WithTimeout(1h);
  ASSERT_TRUE(w.Go("request", [&ended, req] {
    req.WaitFor(1h);
    ended++;
  }));
  const auto start = Clock::now();
  EXPECT_TRUE(w.Stop(10s).empty());
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(ended.load(), 5) << "every worker returned before Stop did";
  EXPECT_TRUE(req.Done()) << "a request made under the group's context is cancelled";
  EXPECT_EQ(w.Running(), 0u);
}

// A worker that does not return within the bound is named, let go, and waited for
// again by a later stop; the group refuses new work from the first stop on.
TEST(Workers, AWorkerPastTheBoundIsNamedAndLetGo) {
  caughtLog log;
  Workers w;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(w.Go("stuck in a call", [released, &ended] {
    released.wait();
    ended = true;
  }));
  const auto start = Clock::now();
  EXPECT_EQ(w.Stop(100ms), std::vector<std::string>{"stuck in a call"});
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_NE(log.all().find("workers: stuck in a call still runs after the stop"), std::string::npos) << log.all();
  std::atomic<bool> ran{false};
  EXPECT_FALSE(w.Go("late", [&ran] { ran = true; }));
  release.set_value();
  EXPECT_TRUE(w.Stop(10s).empty());
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(ran.load());
}

// A worker may stop its own group (a quit started from a worker): it is not waited
// for, and its thread is not left unjoinable behind the group.
TEST(Workers, AWorkerMayStopItsOwnGroup) {
  auto w = std::make_unique<Workers>();
  std::promise<std::vector<std::string>> left;
  auto got = left.get_future();
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  ASSERT_TRUE(w->Go("quitter", [&w, &left, started] {
    started.wait();
    left.set_value(w->Stop(10s));
  }));
  go.set_value();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << "the worker's own stop waited for itself";
  EXPECT_TRUE(got.get().empty());
  w.reset();
}

// Finished workers are joined as others start: a group that runs many short jobs
// holds only those still running.
TEST(Workers, FinishedWorkersAreReaped) {
  Workers w;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(w.Go("short", [] {}));
  const auto until = Clock::now() + 10s;
  while (w.Running() > 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(w.Running(), 0u);
  EXPECT_TRUE(w.Stop(1s).empty());
}

}  // namespace
}  // namespace base
