// The global-shortcut and user-notification cases of the contract suite.
#include <chrono>
#include <optional>

#include "ruvi/testing/contract/contract.hpp"
#include "ruvi/internal/platform/errors.hpp"

namespace ruvi::contract {
namespace {

using namespace std::chrono_literals;

// Steps a little and answers the calls starting with prefix that came meanwhile.
std::vector<std::string> callsWithin(World& w, const std::string& prefix, std::chrono::milliseconds span) {
  // Runs for the whole span even after a match, since its callers use it to show that no call
  // comes. Calls without the prefix are taken from the handler too, and lost.
  std::vector<std::string> got;
  for (const auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
    w.backend().Step();
    for (auto& c : w.handler().take()) {
      if (c.starts_with(prefix)) got.push_back(std::move(c));
    }
  }
  return got;
}

}  // namespace

// Both registrations use id 41, so the reported call can't tell which combination was pressed; the
// case relies on the number of calls instead.
void GlobalShortcutPressesReachTheHandler(World& w) {
  auto& be = w.backend();
  w.handler().take();
  ASSERT_TRUE(be.RegisterHotkey(41, "Cmd+Shift+K"));
  w.pressKeys("Cmd+Shift+K");
  EXPECT_EQ(stepUntilCalls(w, "HotkeyPressed", 1), std::vector<std::string>{"HotkeyPressed(41)"});

  // The id moves to its new combination; the old one no longer reports it.
  ASSERT_TRUE(be.RegisterHotkey(41, "Ctrl+F13"));
  w.pressKeys("Cmd+Shift+K");
  // Both combinations are pressed before any wait. If the old one still reported, a second
  // HotkeyPressed(41) would turn up here or in the 300 ms that follow.
  w.pressKeys("Ctrl+F13");
  EXPECT_EQ(stepUntilCalls(w, "HotkeyPressed", 1), std::vector<std::string>{"HotkeyPressed(41)"});
  EXPECT_EQ(callsWithin(w, "HotkeyPressed", 300ms), std::vector<std::string>{});

  be.UnregisterHotkey(41);
  be.UnregisterHotkey(41);  // not registered any more: nothing happens
  w.pressKeys("Ctrl+F13");
  EXPECT_EQ(callsWithin(w, "HotkeyPressed", 300ms), std::vector<std::string>{});
}

// Takes one backend through three states: allowed, refused and outside a bundle. The outcomes list
// grows by one per notification, so its size tells when an answer came and its last entry which
// one.
void NotificationsPostClickAndRemove(World& w) {
  auto& be = w.backend();
  w.installedAs(platform::PackageInfo{"Contract", "1.0", "dev.ruvi.contract"});
  w.allowNotifications(true);
  ASSERT_TRUE(be.NotificationsSupported());
  w.handler().take();

  std::vector<std::string> outcomes;
  auto outcome = [&outcomes](std::string id) {
    // The id is captured by value because the callback outlives this call; outcomes is captured by
    // reference and must outlast each callback, so the case sees each answer before it goes on.
    return [&outcomes, id](std::optional<base::Error> err) { outcomes.push_back(id + ": " + (err ? err->Message() : "ok")); };
  };
  be.ShowNotification({"contract-1", "Title", "", "Body", false, ""}, outcome("contract-1"));
  ASSERT_TRUE(stepUntil(w, [&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes, std::vector<std::string>{"contract-1: ok"});
  EXPECT_EQ(w.shownNotifications(), std::vector<std::string>{"contract-1"});

  w.clickNotification("contract-1");
  EXPECT_EQ(stepUntilCalls(w, "NotificationClicked", 1), std::vector<std::string>{"NotificationClicked(contract-1)"});

  be.RemoveNotification("contract-1");
  EXPECT_EQ(w.shownNotifications(), std::vector<std::string>{});

  // A refusal comes back with each notification.
  w.allowNotifications(false);
  be.ShowNotification({"contract-2", "Title", "", "Body", true, ""}, outcome("contract-2"));
  ASSERT_TRUE(stepUntil(w, [&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes.back(), "contract-2: " + platform::ErrNotificationsDenied.Message());
  EXPECT_EQ(w.shownNotifications(), std::vector<std::string>{});
  // Allowed again, so the error below can come only from the missing bundle and not from the
  // refusal.
  w.allowNotifications(true);

  // Outside a bundle notifications answer at once.
  w.installedAs(std::nullopt);
  EXPECT_FALSE(be.NotificationsSupported());
  be.ShowNotification({"contract-3", "Title", "", "Body", false, ""}, outcome("contract-3"));
  // No step runs in between, so the callback must have been called inside ShowNotification.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes.back(), "contract-3: " + platform::ErrUnsupported.Message());
}

}  // namespace ruvi::contract
