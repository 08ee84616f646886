/*
 * Tests the event lists through small logs and counters that the listeners write. The cases fire a
 * list, change it from outside or from inside a listener and fire it again, which shows that a
 * firing works from the snapshot taken at its start. Others cover ids, once-listeners on two
 * threads and how arguments are passed.
 */
#include "ruvi/listeners.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ruvi {
namespace {

using Log = std::vector<std::string>;

TEST(ListenersTest, FiresInOrderAndRemoverIsIdempotent) {
  listeners<void()> l;
  Log log;
  fire(l);  // empty: calls nothing, changes nothing
  EXPECT_EQ(l.len(), 0u);
  l.add([&] { log.push_back("A"); });
  auto removeB = l.add([&] { log.push_back("B"); });
  l.add([&] { log.push_back("C"); });
  fire(l);
  EXPECT_EQ(log, (Log{"A", "B", "C"}));
  removeB();
  log.clear();
  fire(l);
  EXPECT_EQ(log, (Log{"A", "C"}));
  removeB();
  EXPECT_EQ(l.len(), 2u);
  log.clear();
  fire(l);
  EXPECT_EQ(log, (Log{"A", "C"}));
}

TEST(ListenersTest, ChangesDuringAFiringTakeEffectOnTheNext) {
  listeners<void()> l;
  Log log;
  // Declared before the listener so that the lambda can refer to it; it gets its value before the
  // first firing calls it.
  Remover self;
  self = l.add([&] {
    log.push_back("self");
    self();
  });
  l.add([&] {
    log.push_back("adder");
    // The first firing adds one listener here (the log holds 2 entries), too late for its own
    // snapshot. The second calls that one and adds another, again unseen, so "added" appears once.
    if (log.size() < 3) l.add([&] { log.push_back("added"); });
  });
  // A listener removed by an earlier one in the same firing is still called.
  Remover late;
  l.add([&] {
    log.push_back("remover");
    late();
  });
  late = l.add([&] { log.push_back("late"); });
  fire(l);
  EXPECT_EQ(log, (Log{"self", "adder", "remover", "late"}));
  log.clear();
  fire(l);
  EXPECT_EQ(log, (Log{"adder", "remover", "added"}));
}

TEST(ListenersTest, OnceListenerLeavesWhenTheSnapshotIsTaken) {
  listeners<void()> l;
  int once = 0, always = 0;
  auto removeOnce = l.add([&] { ++once; }, true);
  l.add([&] { ++always; });
  auto fns = l.snapshot();
  EXPECT_EQ(l.len(), 1u);  // gone before any listener runs
  for (auto& f : fns) f();
  fire(l);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(always, 2);
  removeOnce();  // already gone: changes nothing
  EXPECT_EQ(l.len(), 1u);
}

TEST(ListenersTest, OnceListenerRunsOnceUnderConcurrentFirings) {
  listeners<void()> l;
  // Atomic because the listener may run on either thread. Both firings of a round race for one
  // once-listener, and whichever takes the snapshot first gets it, so 100 rounds give 100 calls.
  std::atomic<int> calls{0};
  for (int round = 0; round < 100; ++round) {
    l.add([&] { calls.fetch_add(1); }, true);
    std::thread t([&] { fire(l); });
    fire(l);
    t.join();
  }
  EXPECT_EQ(calls.load(), 100);
}

TEST(ListenersTest, IdsAreNeverReused) {
  listeners<void()> l;
  auto r1 = l.add([] {});
  auto r2 = l.add([] {});
  auto r3 = l.add([] {});
  EXPECT_EQ(r1.ID(), 1u);
  EXPECT_EQ(r3.ID(), 3u);
  r2();
  // Id 2 is free again by now, but ids come from a counter that only goes up, so an old remover
  // can't hit a newer listener.
  EXPECT_EQ(l.add([] {}).ID(), 4u);
}

TEST(ListenersTest, ListenerMayUseItsOwnListWithoutDeadlock) {
  listeners<void()> l, other;
  int otherCalls = 0;
  other.add([&] { ++otherCalls; });
  std::size_t seenLen = 0;
  l.add([&] {
    auto r = l.add([] {});
    seenLen = l.len();
    r();
    fire(other);
    // Ends the recursion: the outer call raises otherCalls to 1 and fires again, the inner one
    // raises it to 2 and stops. Each call removes what it added, so the length seen is 2 both
    // times and 1 remains.
    if (otherCalls < 2) fire(l);  // firing its own list again
  });
  fire(l);
  EXPECT_EQ(seenLen, 2u);
  EXPECT_EQ(otherCalls, 2);
  EXPECT_EQ(l.len(), 1u);
}

struct testEvent : Preventable {
  std::string text;
};

TEST(ListenersTest, EveryListenerRunsAfterOnePrevented) {
  listeners<void(testEvent&)> l;
  std::vector<bool> seen;
  l.add([&](testEvent& e) {
    seen.push_back(e.DefaultPrevented());
    e.PreventDefault();
  });
  l.add([&](testEvent& e) { seen.push_back(e.DefaultPrevented()); });
  l.add([&](testEvent& e) { seen.push_back(e.DefaultPrevented()); });
  testEvent e;
  // The listeners share this one event by reference, so the second and third see the flag the
  // first one set.
  fire1(l, e);
  EXPECT_TRUE(e.DefaultPrevented());
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
}

TEST(ListenersTest, ValueArgumentReachesEveryListener) {
  listeners<void(std::string)> l;
  Log log;
  l.add([&](std::string s) { log.push_back(s + "1"); });
  l.add([&](std::string s) { log.push_back(s + "2"); });
  // Each listener receives its own copy of the text, so the first can't use it up for the second.
  fire1(l, std::string("x"));
  EXPECT_EQ(log, (Log{"x1", "x2"}));
}

}  // namespace
}  // namespace ruvi
