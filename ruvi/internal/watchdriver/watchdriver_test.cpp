/*
 * Runs a real watch thread against a scripted driver and checks the order of driver calls, the
 * errors an add gets back and the notices the callback sees. The driver's log and the fixture's
 * notices are written on the watch's thread and read by the test, so each has its own mutex. Tests
 * keep in step with that thread through awaitWaiting, awaitWakes, awaitNotices and the gate
 * instead of guessing at delays. A test must close the watch before its fixture goes, because the
 * callback holds a pointer to the fixture.
 */
#include "ruvi/internal/watchdriver/watchdriver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>

namespace ruvi::watchdriver {
namespace {

using namespace std::chrono_literals;
using platform::FileWatchNotice;

// A driver whose Wait returns what the test scripts, or blocks until woken.
class scripted : public Driver {
 public:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::deque<WaitResult> results;  // handed out by Wait, one per call
  std::optional<base::Error> addError;
  bool woken = false;
  bool gated = false;  // while set, Wait ignores Wake
  int wakes = 0;
  int waiting = 0;  // Waits in progress

  base::Status Add(const platform::FileWatchTarget& t) override {
    std::lock_guard lock(mu);
    calls.push_back("Add " + std::to_string(t.ID));
    if (addError) return base::Fail(*addError);
    return {};
  }
  void Close() override {
    std::lock_guard lock(mu);
    calls.push_back("Close");
  }
  void Remove(std::uint64_t id) override {
    std::lock_guard lock(mu);
    calls.push_back("Remove " + std::to_string(id));
  }
  WaitResult Wait() override {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    // The gate holds back wakes only; a scripted result still gets through. A Wake that came
    // before this Wait is remembered in woken, so the Wait returns at once.
    cv.wait(lock, [&] { return (woken && !gated) || !results.empty(); });
    --waiting;
    // Several wakes merge into one return. None is lost by that, since the loop takes the whole
    // queue before it waits again.
    woken = false;
    WaitResult r;
    if (results.empty()) return r;
    r.Notices.swap(results.front().Notices);
    r.Err.swap(results.front().Err);
    results.pop_front();
    return r;
  }
  void Wake() override {
    std::lock_guard lock(mu);
    woken = true;
    // Counts wakes even while the gate keeps Wait from acting on them.
    ++wakes;
    cv.notify_all();
  }
  void setGate(bool on) {
    std::lock_guard lock(mu);
    gated = on;
    cv.notify_all();
  }
  // The watch queues a command or sets its closed flag before it calls Wake, so a counted wake
  // proves that the change is in place.
  void awaitWakes(int n) {
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (wakes >= n) return;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  void script(WaitResult r) {
    std::lock_guard lock(mu);
    results.push_back(std::move(r));
    cv.notify_all();
  }
  void awaitWaiting() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting > 0; });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu);
    return calls;
  }
};

struct fixture {
  // Owned by w, which keeps the driver after Close, so the log can still be read then.
  scripted* d = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FileWatchNotice> seen;
  std::shared_ptr<Watch> w;

  fixture() {
    auto owned = std::make_unique<scripted>();
    d = owned.get();
    w = New(std::move(owned), [this](const FileWatchNotice& n) {
      std::lock_guard lock(mu);
      seen.push_back(n);
      cv.notify_all();
    });
  }
  void awaitNotices(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return seen.size() >= n; });
  }
};

TEST(WatchDriverTest, AddAndRemoveReachTheDriverInCallOrder) {
  fixture f;
  f.d->awaitWaiting();
  ASSERT_TRUE(f.w->Add({.ID = 7, .Path = "/a"}));
  f.w->Remove(7);
  // Remove does not wait, but this add does. Commands are applied in order, so Remove 7 is in the
  // log before Close could drop it.
  ASSERT_TRUE(f.w->Add({.ID = 8, .Path = "/b"}));
  f.w->Close();
  EXPECT_EQ(f.d->log(), (std::vector<std::string>{"Add 7", "Remove 7", "Add 8", "Close"}));
}

TEST(WatchDriverTest, DriverAddErrorIsReturnedUnchanged) {
  fixture f;
  base::Error e("add refused");
  // Written without the driver's mutex: the loop reads it only after taking the add from the
  // queue, which orders the two.
  f.d->addError = e;
  auto st = f.w->Add({.ID = 1});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(e));
  f.w->Close();
}

TEST(WatchDriverTest, CloseDuringWaitClosesTheDriverOnceAndLaterAddsAreRefused) {
  fixture f;
  f.d->awaitWaiting();
  f.w->Close();
  EXPECT_EQ(f.d->log(), (std::vector<std::string>{"Close"}));
  auto st = f.w->Add({.ID = 3});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "file watch closed");
  EXPECT_TRUE(st.error().Is(ErrClosed));
  f.w->Remove(3);
  f.w->Close();  // again: returns at once
  EXPECT_EQ(f.d->log(), (std::vector<std::string>{"Close"}));
}

TEST(WatchDriverTest, AddQueuedJustBeforeCloseIsDroppedAndReportsClosed) {
  fixture f;
  f.d->setGate(true);  // the loop stays in Wait until both are queued
  f.d->awaitWaiting();
  std::optional<base::Status> added;
  std::thread adder([&] { added = f.w->Add({.ID = 5}); });
  // The first wake means the add is queued, the second that the watch is marked closed. Opening
  // the gate then lets the loop see both at once and drop the add.
  f.d->awaitWakes(1);
  std::thread closer([&] { f.w->Close(); });
  f.d->awaitWakes(2);
  f.d->setGate(false);
  closer.join();
  adder.join();
  ASSERT_TRUE(added.has_value());
  ASSERT_FALSE(*added);
  EXPECT_EQ(added->error().Message(), "file watch closed");
  EXPECT_EQ(f.d->log(), (std::vector<std::string>{"Close"}));
}

TEST(WatchDriverTest, NoticesThenErrorGiveThreeNoticesAndCloseTheWatch) {
  fixture f;
  base::Error boom("driver failed");
  // One Wait result carries two notices and an error; the loop delivers both, then a final notice
  // for target 0 with the error, which makes three.
  f.d->script({{FileWatchNotice{1, platform::FileWatchKind::Modified, "a", std::nullopt},
                FileWatchNotice{2, platform::FileWatchKind::Changed, "b", std::nullopt}},
               boom});
  f.awaitNotices(3);
  f.w->Close();  // already ended: returns at once
  // Close has waited for the loop to end, so no callback can still be writing and seen is read
  // without its mutex.
  ASSERT_EQ(f.seen.size(), 3u);
  EXPECT_EQ(f.seen[0].Name, "a");
  EXPECT_EQ(f.seen[1].Name, "b");
  EXPECT_EQ(f.seen[2].Target, 0u);
  EXPECT_EQ(f.seen[2].Kind, platform::FileWatchKind::Changed);
  EXPECT_EQ(f.seen[2].Name, "");
  ASSERT_TRUE(f.seen[2].Err.has_value());
  EXPECT_TRUE(f.seen[2].Err->SameAs(boom));
  auto st = f.w->Add({.ID = 9});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "file watch closed");
  EXPECT_EQ(f.d->log(), (std::vector<std::string>{"Close"}));
}

}  // namespace
}  // namespace ruvi::watchdriver
