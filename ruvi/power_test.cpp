/*
 * Fires power, network, notification and shortcut events by calling their event functions
 * directly, and checks who hears them. The in-process tests register a callback, raise events
 * inside onMain, then undo the registration, because the modules are shared by the whole process
 * and a leftover callback would hold references to a dead test's locals. The case before readiness
 * needs a fresh process, so the parent starts it by name as a child scenario and compares its
 * output.
 */
#include "ruvi/power.hpp"

#include <gtest/gtest.h>

#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/runtime_test.hpp"

namespace ruvi {
namespace {

using testing::Be;
using Log = std::vector<std::string>;

TEST(PowerTest, EventsFireTheirListByExactKind) {
  Log log;
  Remover removes[] = {Power.OnSuspend([&] { log.push_back("suspend"); }),
                       Power.OnResume([&] { log.push_back("resume"); }),
                       Power.OnLockScreen([&] { log.push_back("lock"); }),
                       Power.OnUnlockScreen([&] { log.push_back("unlock"); })};
  onMain([] {
    // Kinds are matched exactly: "Resume", "sleep" and "" reach no list, so seven events leave
    // four log entries, in the order fired.
    for (auto kind : {"Resume", "resume", "sleep", "suspend", "lock-screen", "unlock-screen", ""}) powerEvent(kind);
  });
  for (auto& r : removes) r();
  EXPECT_EQ(log, (Log{"resume", "suspend", "lock", "unlock"}));
  int watches = 0;
  onMain([&] { watches = Be()->power().Count("Watch"); });
  EXPECT_EQ(watches, 1);  // requested once, however many subscriptions
}

TEST(PowerTest, SubscriptionsBeforeReadinessWatchOnceAtReadiness) {
  auto r = testing::RunChild("power-before-ready");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "watch calls at readiness: 1\n");
}

TEST(NetworkTest, OnlyChangesFire) {
  std::vector<NetworkStatus> seen;
  auto remove = Network.onChange.add([&](NetworkStatus s) { seen.push_back(s); });
  onMain([] {
    networkChanged({false, false});  // the starting status: nothing
    networkChanged({true, false});
    // A repeat of the current status is swallowed, so five calls yield three entries.
    networkChanged({true, false});
    networkChanged({false, false});
    networkChanged({false, true});
  });
  remove();
  EXPECT_EQ(seen, (std::vector<NetworkStatus>{{true, false}, {false, false}, {false, true}}));
  // Puts the shared status back to the starting one, after the subscription is gone.
  onMain([] { networkChanged({false, false}); });
  EXPECT_EQ((NetworkStatus{true, false}).MarshalJSON(), R"({"online":true,"metered":false})");
}

TEST(NotificationTest, ClicksReachTheNotificationAndTheApplication) {
  Log log;
  auto n = std::make_shared<Notification>();
  n->id = "known";
  n->onClick.add([&] { log.push_back("notification"); });
  {
    auto& t = notifications();
    std::lock_guard lock(t.mu);
    t.byID["known"] = n;
  }
  auto remove = App.onNotificationClick.add([&](const std::string& id) { log.push_back("app " + id); });
  onMain([] {
    // An id missing from the table still reaches the application's list; for a known id the
    // notification's own callback runs first.
    notificationClicked("unknown");
    notificationClicked("known");
  });
  remove();
  {
    auto& t = notifications();
    std::lock_guard lock(t.mu);
    t.byID.erase("known");
  }
  EXPECT_EQ(log, (Log{"app unknown", "notification", "app known"}));
}

TEST(GlobalShortcutTest, PressesCallTheRegisteredCallback) {
  int presses = 0;
  {
    std::lock_guard lock(GlobalShortcut.mu);
    GlobalShortcut.callbacks[7] = [&] { ++presses; };
  }
  onMain([] {
    hotkeyPressed(7);
    // No callback is stored under 8, so this press must be ignored.
    hotkeyPressed(8);
  });
  {
    std::lock_guard lock(GlobalShortcut.mu);
    GlobalShortcut.callbacks.erase(7);
  }
  EXPECT_EQ(presses, 1);
}

int childBeforeReady() {
  auto be = std::make_shared<testing::CountingBackend>();
  internal::UseBackend(be);
  Power.OnResume([] {});
  Power.OnResume([] {});
  App.WhenReady([be] {
    testing::Say("watch calls at readiness: " + std::to_string(be->power().Count("Watch")));
    App.Quit();
  });
  (void)App.Run();
  return 0;
}

// The name must equal the one passed to RunChild.
const testing::ChildScenario beforeReady("power-before-ready", childBeforeReady);

}  // namespace
}  // namespace ruvi
