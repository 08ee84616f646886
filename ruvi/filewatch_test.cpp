/*
 * Tests that waiters are served in order and told of a stop, that the first stop's error is kept,
 * and that stopFileWatches waits for running loops. The loops used here produce no events; the
 * tests call addEvents themselves, so the order is fixed. The process-wide stop runs in a child
 * process, because startFileWatcher refuses new watchers after it and the other tests need them.
 */
#include "ruvi/filewatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ruvi/app.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using namespace std::chrono_literals;

// A loop that runs until its watcher is stopped.
void untilStopped(const base::Context& ctx, FileWatcher&) {
  while (!ctx.WaitFor(1s)) {
  }
}

std::string text(const fileResult& r) { return r.err ? r.err->Message() : "no error"; }

TEST(FileWatchTest, StopHandsEveryWaiterTheErrorOrEOFOnce) {
  auto w = startFileWatcher("/watched", {}, untilStopped);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Root(), "/watched");
  auto a = w->wait();
  auto b = w->wait();
  w->addEvents({{"create", "/watched/x", "", false}});
  auto first = a->take();  // the first waiter gets the batch
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.events[0].Path, "/watched/x");
  auto c = w->wait();
  w->stop(std::nullopt, false);
  EXPECT_EQ(text(b->take()), "EOF");
  EXPECT_EQ(text(c->take()), "EOF");
  EXPECT_EQ(text(w->wait()->take()), "EOF");  // a later waiter too
  // Done is raised on the loop's thread at some point after the cancel, so it is polled: 500 times
  // 2 ms, about a second.
  for (int i = 0; i < 500 && !w->Done(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(w->Done());

  auto v = startFileWatcher("/other", {}, untilStopped);
  auto d = v->wait();
  auto e = v->wait();
  v->stop(base::Error("watch failed"), false);
  EXPECT_EQ(text(d->take()), "watch failed");
  EXPECT_EQ(text(e->take()), "watch failed");
}

TEST(FileWatchTest, SecondStopOnlyDiscardsTheBatchWhenAsked) {
  auto w = startFileWatcher("/w", {}, untilStopped);
  w->stop(std::nullopt, false);
  w->addEvents({{"write", "/w/a", "", false}});  // ignored after the stop
  EXPECT_EQ(w->pending(), 0u);
  auto v = startFileWatcher("/v", {}, untilStopped);
  v->addEvents({{"write", "/v/a", "", false}});
  v->stop(base::Error("first"), false);
  // Without discard the event stays pending through the first two stops; the third finds the
  // watcher stopped already and still empties the batch.
  EXPECT_EQ(v->pending(), 1u);
  v->stop(base::Error("second"), false);
  EXPECT_EQ(v->pending(), 1u);
  v->stop(base::Error("third"), true);
  EXPECT_EQ(v->pending(), 0u);
  // With the batch empty, wait falls through to the stop error, which is still the first one
  // because later stops return before setting err_.
  auto r = v->wait()->take();
  EXPECT_EQ(text(r), "first");
}

TEST(FileWatchTest, StopFileWatchesWaitsForEveryLoop) {
  auto r = testing::RunChild("stop-file-watches");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "loops ended 3 of 3\nwaiters: EOF EOF\nnew watcher refused\nempty registry returned\n");
}

std::atomic<int> ended{0};

int childStopWatches() {
  std::vector<std::shared_ptr<FileWatcher>> ws;
  for (int i = 0; i < 3; ++i) {
    ws.push_back(startFileWatcher("/w" + std::to_string(i), {}, [](const base::Context& ctx, FileWatcher&) {
      while (!ctx.WaitFor(1s)) {
      }
      // The count goes up only 30 ms after the cancel is seen, so 3 of 3 shows that
      // stopFileWatches waited for the loops and did not merely cancel them.
      std::this_thread::sleep_for(30ms);  // a loop that takes a while to wind down
      ended.fetch_add(1);
    }));
  }
  auto a = ws[0]->wait();
  auto b = ws[1]->wait();
  stopFileWatches();
  testing::Say("loops ended " + std::to_string(ended.load()) + " of 3");
  testing::Say("waiters: " + text(a->take()) + " " + text(b->take()));
  auto late = startFileWatcher("/late", {}, untilStopped);
  testing::Say(late ? "new watcher started" : "new watcher refused");
  stopFileWatches();  // every loop has left the registry: returns at once
  testing::Say("empty registry returned");
  return 0;
}

int childStopAll() {
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  return childStopWatches();
}

const testing::ChildScenario stopAll("stop-file-watches", childStopAll);

}  // namespace
}  // namespace ruvi
