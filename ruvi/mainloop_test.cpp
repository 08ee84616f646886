#include "ruvi/mainloop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ruvi/runtime_test.hpp"

// These tests run on a worker while the application's loop runs on the main thread.
namespace ruvi {
namespace {

using Log = std::vector<std::string>;
using testing::Be;
using testing::MainThread;

TEST(MainQueueTest, PostsFromTenWorkersRunOnceInAcceptedOrder) {
  constexpr int workers = 10, each = 50;
  std::mutex acceptMu;
  std::vector<int> accepted, ran;  // ran is touched only on the main thread
  std::atomic<int> offMainThread{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < workers; ++w) {
    ts.emplace_back([&, w] {
      for (int i = 0; i < each; ++i) {
        int id = w * each + i;
        std::lock_guard lock(acceptMu);  // makes the acceptance order observable
        postMain([&, id] {
          if (std::this_thread::get_id() != MainThread()) offMainThread.fetch_add(1);
          ran.push_back(id);
        });
        accepted.push_back(id);
      }
    });
  }
  for (auto& t : ts) t.join();
  onMain([] {});  // queued after every post above
  EXPECT_EQ(offMainThread.load(), 0);
  EXPECT_EQ(ran, accepted);
}

TEST(MainQueueTest, FunctionPostedWhileDrainingRunsInTheSameDrain) {
  Log log;
  onMain([&] {
    postMain([&] {
      log.push_back("A");
      postMain([&] { log.push_back("C"); });
    });
    postMain([&] { log.push_back("B"); });
    mainQueue().drain();  // one drain, entered here on the main thread
    log.push_back("drain returned");
  });
  EXPECT_EQ(log, (Log{"A", "B", "C", "drain returned"}));
}

TEST(MainQueueTest, AwaitOnTheMainThreadKeepsTheQueueRunning) {
  Log log;  // written on the main thread only
  auto done = newHandover<bool>();
  auto gate = newHandover<bool>();
  // Hold the native loop so both functions are queued before one Dispatch takes
  // the waiter: only the drain's own signal then lets the Step inside await reach
  // the producer.
  Be()->Post([gate] { gate->take(); });
  auto h = newHandover<int>();
  postMain([&log, h, done] {
    int v = await(h);
    log.push_back("awaited " + std::to_string(v));
    deliver(done, true);
  });
  postMain([&log, h] {
    log.push_back("producer");
    deliver(h, 42);
  });
  gate->put(true);
  EXPECT_TRUE(await(done));
  onMain([] {});
  EXPECT_EQ(log, (Log{"producer", "awaited 42"}));
}

TEST(MainQueueTest, AwaitOffTheMainThreadBlocksForTheValue) {
  auto h = newHandover<std::string>();
  std::thread producer([h] { deliver(h, std::string("value")); });
  EXPECT_EQ(await(h), "value");
  producer.join();
}

TEST(MainQueueTest, OnMainRunsInlineOnTheMainThread) {
  bool inlineRun = false;
  onMain([&] {
    bool ran = false;
    onMain([&] { ran = true; });
    inlineRun = ran;
  });
  EXPECT_TRUE(inlineRun);
  bool publicRan = false;
  RunOnMain([&] { publicRan = std::this_thread::get_id() == MainThread(); });
  EXPECT_TRUE(publicRan);
}

TEST(MainQueueTest, OnMainValueGivesTheMainThreadsValue) {
  auto tid = onMainValue([] { return std::this_thread::get_id(); });
  EXPECT_EQ(tid, MainThread());
  EXPECT_EQ(onMainValue([] { return std::string("text"); }), "text");
}

TEST(MainQueueTest, OffMainRunsOnAWorkerWhileTheMainThreadSteps) {
  struct seen {
    std::thread::id worker;
    bool mainStepped = false;
  };
  auto s = onMainValue([] {
    seen out;
    out.worker = offMain([&out] {
      // The main thread waits in offMain; this reaches it through the queue.
      onMain([&out] { out.mainStepped = true; });
      return std::this_thread::get_id();
    });
    return out;
  });
  EXPECT_NE(s.worker, MainThread());
  EXPECT_NE(s.worker, std::thread::id{});
  EXPECT_TRUE(s.mainStepped);
  // Off the main thread it runs on the caller.
  EXPECT_EQ(offMain([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
}

TEST(MainQueueTest, ABurstOfPostsCostsOneSignal) {
  int delta = onMainValue([] {
    mainQueue().drain();  // work the ready step queued after this step would keep the queue non-empty
    int before = Be()->signals.load();
    for (int i = 0; i < 100; ++i) postMain([] {});
    return Be()->signals.load() - before;
  });
  EXPECT_EQ(delta, 1);
}

}  // namespace
}  // namespace ruvi
