// The network and power cases of the contract suite: through the backend, and
// through ruvi::Network and ruvi::Power over a running ruvi::App.
#include <chrono>
#include <thread>

#include "ruvi/backend.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/power.hpp"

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

void AppNetworkChangesReachTheListeners(World& w) {
  // The world's fakes are main-thread state, so the backend is asked there.
  auto& net = backend().Network();
  onMain([&] {
    w.switchNetwork({true, false});
    net.Watch();
  });
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!(onMainValue([&] { return net.Status(); }) == platform::NetworkStatus{true, false}) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  // Lets reports of the switch above pass before listening.
  std::this_thread::sleep_for(200ms);
  onMain([] {});
  auto calls = std::make_shared<Calls>();
  auto remove = Network.onChange.add([calls](NetworkStatus s) {
    calls->add(std::string(s.Online ? "online" : "offline") + (s.Metered ? ",metered" : ""));
  });
  for (platform::NetworkStatus s : {platform::NetworkStatus{true, true}, {false, false}, {true, false}}) {
    onMain([&] { w.switchNetwork(s); });
  }
  auto got = calls->wait(3);
  if (!got.empty() && got.front() == "online") {  // a late report of the first switch
    got = calls->wait(4);
    got.erase(got.begin());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"online,metered", "offline", "online"}));
  remove();
}

void AppSleepAndWakeReachThePowerListeners(World& w) {
  auto calls = std::make_shared<Calls>();
  // The first subscription has the backend watch, on the main thread, before what
  // follows runs there.
  auto suspend = Power.OnSuspend([calls] { calls->add("suspend"); });
  auto resume = Power.OnResume([calls] { calls->add("resume"); });
  onMain([&] {
    w.sleepMachine();
    w.wakeMachine();
  });
  EXPECT_EQ(calls->wait(2), (std::vector<std::string>{"suspend", "resume"}));
  suspend();
  resume();
}

}  // namespace ruvi::contract
