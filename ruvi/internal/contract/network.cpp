// The network and power cases of the contract suite.
#include <chrono>
#include <thread>

#include "ruvi/internal/contract/contract.hpp"

namespace ruvi::contract {

using namespace std::chrono_literals;

void NetworkChangesReachTheHandlerOnceWatched(World& w) {
  auto& net = w.backend().Network();
  w.switchNetwork({true, false});
  net.Watch();
  // The path at Watch is the starting point, not a change.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!(net.Status() == platform::NetworkStatus{true, false}) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(net.Status(), (platform::NetworkStatus{true, false}));
  // Lets reports of earlier switches pass.
  for (const auto until = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < until;) {
    w.backend().Step();
  }
  w.handler().take();

  w.switchNetwork({false, false});
  w.switchNetwork({true, true});
  EXPECT_EQ(stepUntilCalls(w, "NetworkChanged", 2),
            (std::vector<std::string>{"NetworkChanged(offline)", "NetworkChanged(online,metered)"}));
  EXPECT_EQ(net.Status(), (platform::NetworkStatus{true, true}));
}

void SleepAndWakeReachTheHandlerOnceWatched(World& w) {
  w.handler().take();
  w.backend().Power().Watch();
  w.sleepMachine();
  w.wakeMachine();
  EXPECT_EQ(stepUntilCalls(w, "PowerEvent", 2),
            (std::vector<std::string>{"PowerEvent(suspend)", "PowerEvent(resume)"}));
}

}  // namespace ruvi::contract
