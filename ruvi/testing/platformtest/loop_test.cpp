/*
 * Drives the fake backend's event loop and checks what each way of feeding and turning it does.
 * Tests built on LoopTest start from an initialised Backend and queue work with Post, PostApp or
 * Signal, some of it from other threads. They turn the loop on the test thread with Run, Step or
 * Drain, then check the AppRecorder, whose onDispatch and onReady hooks let a test act from inside
 * the loop. Run blocks until the loop is told to quit, so tests that could hang there put a
 * Watchdog beside it.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::platformtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct LoopTest : ::testing::Test {
  Backend be;
  std::shared_ptr<AppRecorder> app = std::make_shared<AppRecorder>();
  void SetUp() override { ASSERT_TRUE(be.Init(app, {"Test", "accessory"})); }
};

// Ends the loop if a test would otherwise hang, and makes the test fail.
struct Watchdog {
  explicit Watchdog(Backend& be, std::chrono::milliseconds limit = 10s)
      : t([&be, limit, this] {
          auto end = Clock::now() + limit;
          while (!done && Clock::now() < end) std::this_thread::sleep_for(5ms);
          // The wait also ends once done is set, so only a timeout sets fired and quits the loop.
          if (!done) {
            fired = true;
            be.Quit();
          }
        }) {}
  // The thread uses this object and the backend, and destroying a joinable std::thread terminates
  // the process, so it is stopped and joined here. The poll may take about 5 ms to notice.
  ~Watchdog() {
    done = true;
    t.join();
  }
  // Declared before t so that both flags are initialised before the thread starts reading them.
  std::atomic<bool> done = false, fired = false;
  std::thread t;
};

TEST(LoopBeforeInitTest, SignalAndWakeDoNothing) {
  Backend be;
  be.Signal();
  be.Wake();
  EXPECT_EQ(be.loop().Pending(), 0);
  auto app = std::make_shared<AppRecorder>();
  ASSERT_TRUE(be.Init(app, {}));
  // A signal sent before Init is not kept for later, so there is nothing to dispatch.
  EXPECT_EQ(be.Drain(), 0);
  EXPECT_EQ(app->dispatches, 0);
}

TEST_F(LoopTest, SignalStormFromThreadsLosesNoDispatch) {
  // Workers append work and signal; Dispatch drains it. A lost signal would leave
  // work behind and the loop waiting until the watchdog ends it.
  constexpr int kThreads = 4, kPerThread = 2000, kTotal = kThreads * kPerThread;
  std::mutex mu;
  int queued = 0, drained = 0;
  app->onDispatch = [&] {
    std::lock_guard lock(mu);
    drained += queued;
    queued = 0;
    if (drained == kTotal) be.Quit();
  };
  Watchdog dog(be);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        {
          std::lock_guard lock(mu);
          ++queued;
        }
        be.Signal();
      }
    });
  }
  ASSERT_TRUE(be.Run());
  // Workers may still be in their last Signal when Run returns: an item is counted before its
  // signal, so an earlier dispatch can already have drained it.
  for (auto& w : workers) w.join();
  EXPECT_FALSE(dog.fired);
  EXPECT_EQ(drained, kTotal);
  EXPECT_GE(app->dispatches, 1);
  EXPECT_LE(app->dispatches, kTotal);
}

TEST_F(LoopTest, SignalsMergeUntilDispatched) {
  for (int i = 0; i < 100; ++i) be.Signal();
  EXPECT_EQ(be.loop().Pending(), 1);
  // A signal during Dispatch asks for another one.
  int n = 0;
  app->onDispatch = [&] {
    // The 100 merged signals give one dispatch; only that one signals again, which makes two.
    if (++n == 1) be.Signal();
  };
  be.Drain();
  EXPECT_EQ(app->dispatches, 2);
}

TEST_F(LoopTest, WakeEndsStepPromptly) {
  be.SetStepLimit(5s);
  std::thread waker([&] {
    std::this_thread::sleep_for(30ms);
    be.Wake();
  });
  auto start = Clock::now();
  be.Step();
  auto took = Clock::now() - start;
  waker.join();
  // Without the wake at about 30 ms, Step would have lasted the full 5 s.
  EXPECT_LT(took, 2s);
  // The wake was used up: an idle Step now waits for its limit.
  be.SetStepLimit(50ms);
  start = Clock::now();
  be.Step();
  took = Clock::now() - start;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 2s);
}

TEST_F(LoopTest, StepHandlesOneEvent) {
  be.SetStepLimit(2s);
  std::vector<int> ran;
  be.Post([&] { ran.push_back(1); });
  be.Post([&] { ran.push_back(2); });
  be.Step();
  EXPECT_EQ(ran, std::vector<int>{1});
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    be.Signal();
  });
  be.Step();  // the queued event
  be.Step();  // waits for the signal and dispatches
  poster.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(app->dispatches, 1);
}

TEST_F(LoopTest, RunReportsReadyOnceAndBlocksUntilQuit) {
  std::vector<std::string> order;
  be.Post([&] { order.push_back("posted"); });
  app->onReady = [&] { order.push_back("ready"); };
  std::thread quitter([&] {
    std::this_thread::sleep_for(20ms);
    be.Quit();
  });
  ASSERT_TRUE(be.Run());
  quitter.join();
  // Ready comes first although the closure was queued before Run.
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "posted"}));

  be.Post([&] { be.Quit(); });
  ASSERT_TRUE(be.Run());
  EXPECT_EQ(app->Count("Ready"), 1);
}

TEST_F(LoopTest, QuitRequestedCanRefuse) {
  app->quitAnswer = false;
  be.RequestQuit();
  // Runs only if the refused first request leaves the loop going; the second request is then
  // accepted and ends Run.
  be.Post([&] {
    app->quitAnswer = true;
    be.RequestQuit();
  });
  Watchdog dog(be, 5s);
  ASSERT_TRUE(be.Run());
  EXPECT_FALSE(dog.fired);
  EXPECT_EQ(app->Count("QuitRequested"), 2);
}

TEST_F(LoopTest, TestsQueueHandlerCallbacksOnTheMainThread) {
  std::thread worker([&] {
    be.PostApp([&](platform::AppHandler& h) {
      EXPECT_TRUE(be.IsMainThread());
      h.OpenURLs({"zr://a"});
    });
  });
  worker.join();
  EXPECT_FALSE(app->Called("OpenURLs"));
  be.Drain();
  EXPECT_EQ(app->Calls(), std::vector<std::string>{"OpenURLs zr://a"});
  bool offMain = true;
  std::thread([&] { offMain = be.IsMainThread(); }).join();
  EXPECT_FALSE(offMain);
}

TEST_F(LoopTest, ErrorsFromScript) {
  Backend other;
  other.initError = base::Error("no display");
  EXPECT_EQ(other.Init(app, {}).error().Message(), "no display");
  be.runError = base::Error("loop failed");
  EXPECT_EQ(be.Run().error().Message(), "loop failed");
}

TEST(LoopDeathTest, MisuseStops) {
  // EXPECT_DEATH runs the block in a child process and matches the text against its stderr, so the
  // stopped process is not the one running the other tests.
  EXPECT_DEATH(
      {
        Backend be;
        (void)be.Init(std::make_shared<AppRecorder>(), {});
        (void)be.Init(std::make_shared<AppRecorder>(), {});
      },
      "Init called twice");
  EXPECT_DEATH(
      {
        Backend be;
        std::thread([&] { be.Step(); }).join();
      },
      "Step called off the main thread");
}

}  // namespace
}  // namespace ruvi::platformtest
