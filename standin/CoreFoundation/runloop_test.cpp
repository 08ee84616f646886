// Run loops: sources signalled from other threads run on the loop's thread; stop ends
// the run; mach-port messages reach the port's callout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace {

struct Counter {
  std::atomic<int> runs{0};
  std::atomic<std::thread::id> on{};
  std::atomic<int> released{0};
};

CFRunLoopSourceContext ContextFor(Counter& c) {
  CFRunLoopSourceContext ctx{};
  ctx.info = &c;
  ctx.release = [](const void* info) { static_cast<Counter*>(const_cast<void*>(info))->released++; };
  ctx.perform = [](void* info) {
    auto* c = static_cast<Counter*>(info);
    c->on = std::this_thread::get_id();
    if (++c->runs == 3) CFRunLoopStop(CFRunLoopGetCurrent());
  };
  return ctx;
}

TEST(RunLoop, SourceSignalledFromAnotherThreadRunsOnTheLoopThread) {
  std::int64_t live = objc::LiveObjects();
  Counter counter;
  std::promise<CFRunLoopRef> loopReady;
  std::promise<CFRunLoopSourceRef> sourceReady;
  std::thread::id loopThread;
  std::thread loop([&] {
    loopThread = std::this_thread::get_id();
    CFRunLoopSourceContext ctx = ContextFor(counter);
    CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopCommonModes);
    sourceReady.set_value(src);
    // Held by the test: the last perform can stop the loop and end its thread (which
    // releases the thread's loop) before the test's last wake-up reaches it.
    loopReady.set_value(static_cast<CFRunLoopRef>(const_cast<void*>(CFRetain(CFRunLoopGetCurrent()))));
    CFRunLoopRun();  // until the third perform stops it
    CFRelease(src);
  });
  CFRunLoopRef rl = loopReady.get_future().get();
  CFRunLoopSourceRef src = sourceReady.get_future().get();
  for (int i = 0; i < 3; ++i) {
    int before = counter.runs;
    CFRunLoopSourceSignal(src);
    CFRunLoopWakeUp(rl);
    while (counter.runs == before) std::this_thread::yield();
  }
  loop.join();
  CFRelease(rl);
  EXPECT_EQ(counter.runs, 3);
  EXPECT_EQ(counter.on.load(), loopThread);
  EXPECT_EQ(counter.released, 1) << "the loop's end released the source";
  EXPECT_EQ(objc::LiveObjects(), live);
}

TEST(RunLoop, StopFromAnotherThreadEndsRun) {
  std::promise<CFRunLoopRef> ready;
  std::atomic<bool> returned{false};
  Counter idle;
  std::thread loop([&] {
    CFRunLoopSourceContext ctx = ContextFor(idle);
    CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &ctx);  // keeps the loop waiting
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopDefaultMode);
    CFRelease(src);
    ready.set_value(CFRunLoopGetCurrent());
    CFRunLoopRun();
    returned = true;
  });
  CFRunLoopRef rl = ready.get_future().get();
  CFRunLoopStop(rl);  // whether or not the loop is waiting yet
  loop.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(idle.runs, 0);
}

TEST(RunLoop, RunWithoutSourcesReturns) {
  std::thread([] { CFRunLoopRun(); }).join();
}

TEST(RunLoop, MainLoopIsTheMainThreadsCurrent) {
  EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
  CFRunLoopRef other = nullptr;
  std::thread([&] { other = CFRunLoopGetCurrent(); }).join();
  EXPECT_NE(other, CFRunLoopGetMain());
}

// A port made by another stand-in carries its handler: each posted message reaches the
// callout on the loop's thread, in order.
TEST(RunLoop, MachPortMessagesReachTheCallout) {
  std::int64_t live = objc::LiveObjects();
  struct Seen {
    std::vector<std::string> msgs;
    std::thread::id on;
    int released = 0;
  } seen;
  CFMachPortContext ctx{0, &seen, nullptr, [](const void* info) { static_cast<Seen*>(const_cast<void*>(info))->released++; },
                        nullptr};
  Boolean shouldFree = true;
  CFMachPortRef port = CFMachPortCreate(
      nullptr,
      [](CFMachPortRef, void* msg, CFIndex size, void* info) {
        auto* s = static_cast<Seen*>(info);
        s->msgs.emplace_back(static_cast<char*>(msg), static_cast<std::size_t>(size));
        s->on = std::this_thread::get_id();
        if (s->msgs.back() == "stop") CFRunLoopStop(CFRunLoopGetCurrent());
      },
      &ctx, &shouldFree);
  EXPECT_FALSE(shouldFree);
  std::promise<void> ready;
  std::thread::id loopThread;
  std::thread loop([&] {
    loopThread = std::this_thread::get_id();
    CFRunLoopSourceRef src = CFMachPortCreateRunLoopSource(nullptr, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopCommonModes);
    CFRelease(src);
    ready.set_value();
    CFRunLoopRun();
  });
  ready.get_future().wait();
  for (std::string m : {"flags", "keyDown", "stop"}) cf::PostToPort(port, m.data(), m.size());
  loop.join();
  EXPECT_EQ(seen.msgs, (std::vector<std::string>{"flags", "keyDown", "stop"}));
  EXPECT_EQ(seen.on, loopThread);
  EXPECT_EQ(seen.released, 0);
  CFRelease(port);
  EXPECT_EQ(seen.released, 1);
  EXPECT_EQ(objc::LiveObjects(), live);
}

}  // namespace

namespace {

struct TimerCount {
  std::atomic<int> fired{0};
  std::atomic<int> released{0};
};

TEST(RunLoop, TimersFireOnTheLoopThreadUntilInvalidated) {
  std::int64_t live = objc::LiveObjects();
  TimerCount count;
  CFRunLoopTimerContext ctx{};
  ctx.info = &count;
  ctx.release = [](const void* info) { static_cast<TimerCount*>(const_cast<void*>(info))->released++; };
  std::thread loop([&] {
    // Parked far away, then moved to now: the loop computes its wait again.
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + 1e9, 0.001, 0, 0,
        [](CFRunLoopTimerRef t, void* info) {
          auto* c = static_cast<TimerCount*>(info);
          if (++c->fired == 3) {
            CFRunLoopTimerInvalidate(t);
            CFRunLoopStop(CFRunLoopGetCurrent());
          }
        },
        &ctx);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    CFRunLoopTimerSetNextFireDate(timer, CFAbsoluteTimeGetCurrent());
    CFRunLoopRun();
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    CFRelease(timer);
  });
  loop.join();
  EXPECT_EQ(count.fired, 3);
  EXPECT_EQ(count.released, 1);
  EXPECT_EQ(objc::LiveObjects(), live);
}

// Under the fake clock only the due timers fire, when asked, each once; a repeating
// one moves on by whole intervals, a one-shot one leaves the loop.
TEST(RunLoop, DueTimersFireUnderTheFakeClock) {
  zrcf_fake_time(1000);
  EXPECT_TRUE(zrcf_fake_time_on());
  EXPECT_EQ(CFAbsoluteTimeGetCurrent(), 1000);
  std::thread loop([] {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    std::vector<std::pair<char, double>> fired;
    struct Tag {
      char which;
      std::vector<std::pair<char, double>>* out;
    } e{'e', &fired}, o{'o', &fired};
    CFRunLoopTimerContext ce{}, co{};
    ce.info = &e;
    co.info = &o;
    auto note = [](CFRunLoopTimerRef, void* info) {
      auto* t = static_cast<Tag*>(info);
      t->out->emplace_back(t->which, CFAbsoluteTimeGetCurrent());
    };
    CFRunLoopTimerRef every = CFRunLoopTimerCreate(nullptr, 1002, 2, 0, 0, note, &ce);
    CFRunLoopTimerRef once = CFRunLoopTimerCreate(nullptr, 1001, 0, 0, 0, note, &co);
    CFRunLoopAddTimer(rl, every, kCFRunLoopCommonModes);
    CFRunLoopAddTimer(rl, once, kCFRunLoopDefaultMode);
    EXPECT_EQ(zrcf_run_due_timers(rl), 0);
    EXPECT_EQ(zrcf_advance(1.5), 1001.5);
    EXPECT_EQ(zrcf_run_due_timers(rl), 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(once));
    zrcf_advance(5);  // 1006.5: the repeating one fires once and moves to 1008
    EXPECT_EQ(zrcf_run_due_timers(rl), 1);
    EXPECT_EQ(zrcf_run_due_timers(rl), 0);
    zrcf_advance(1.5);
    EXPECT_EQ(zrcf_run_due_timers(rl), 1);
    const std::vector<std::pair<char, double>> want = {{'o', 1001.5}, {'e', 1006.5}, {'e', 1008}};
    EXPECT_EQ(fired, want);
    CFRunLoopTimerInvalidate(every);
    EXPECT_EQ(zrcf_run_due_timers(rl), 0);
    CFRelease(every);
    CFRelease(once);
  });
  loop.join();
  zrcf_real_time();
  EXPECT_FALSE(zrcf_fake_time_on());
  EXPECT_GT(CFAbsoluteTimeGetCurrent(), 1e8);
}

}  // namespace

namespace {

// A bounded run: it times out when nothing comes, returns after a source when asked,
// and a mode without sources has nothing to run.
TEST(RunLoop, RunInModeTimesOutOrReturnsAfterASource) {
  // Outlives the thread: its run loop, and the source's last reference with it, go
  // when the thread ends.
  Counter counter;
  std::thread([&counter] {
    CFRunLoopSourceContext ctx = ContextFor(counter);
    CFRunLoopSourceRef src = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), src, kCFRunLoopCommonModes);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, true), kCFRunLoopRunTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    CFRunLoopSourceSignal(src);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.runs.load(), 1);
    CFStringRef other = cf::MakeString("OtherMode");
    EXPECT_EQ(CFRunLoopRunInMode(other, 10, true), kCFRunLoopRunFinished);
    CFRelease(other);
    CFRelease(src);
  }).join();
}

// A timer whose work takes longer than its interval is due on every pass (a display
// link behind its frames). The observers still hear "before waiting" between its
// firings, since that is where the views marked meanwhile are drawn, and a bounded run
// still ends at its time. The timer stops the loop after a while, so that a loop that
// never ends fails here instead of hanging.
TEST(RunLoop, AnAlwaysDueTimerLeavesRoomForTheWorkBeforeWaiting) {
  std::thread([] {
    TimerCount count;
    CFRunLoopTimerContext tctx{};
    tctx.info = &count;
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent(), 0.001, 0, 0,
        [](CFRunLoopTimerRef, void* info) {
          if (++static_cast<TimerCount*>(info)->fired % 300 == 0) CFRunLoopStop(CFRunLoopGetCurrent());
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        },
        &tctx);
    std::atomic<int> waits{0};
    CFRunLoopObserverContext octx{};
    octx.info = &waits;
    CFRunLoopObserverRef observer = CFRunLoopObserverCreate(
        nullptr, kCFRunLoopBeforeWaiting, true, 0,
        [](CFRunLoopObserverRef, CFOptionFlags, void* info) { ++*static_cast<std::atomic<int>*>(info); }, &octx);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    CFRunLoopAddObserver(rl, observer, kCFRunLoopCommonModes);
    CFRunLoopAddTimer(rl, timer, kCFRunLoopCommonModes);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false), kCFRunLoopRunTimedOut);
    EXPECT_GT(count.fired.load(), 1);
    EXPECT_GE(waits.load(), count.fired.load());
    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    CFRelease(observer);
  }).join();
}

}  // namespace
