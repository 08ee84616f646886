/*
 * Passes system events from the backend on to the program's listeners. The free functions
 * powerEvent, networkChanged, hotkeyPressed and notificationClicked are the entry points and hand
 * each event to a module or table. State is read or changed under a mutex, and the callbacks run
 * after it is released.
 */
#include "ruvi/power.hpp"

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/modules.hpp"

namespace ruvi {

constinit PowerModule Power;
constinit NetworkModule Network;
GlobalShortcutModule GlobalShortcut;

Remover PowerModule::add(listeners<void()>& list, std::function<void()> fn) {
  auto remove = list.add(std::move(fn));
  bool requested;
  {
    std::lock_guard lock(mu);
    // The exchange lets one caller alone see false, so later subscriptions do not ask for the
    // watch again.
    requested = std::exchange(watchRequested, true);
  }
  if (!requested) App.WhenReady([] { backend().Power().Watch(); });
  return remove;
}

void PowerModule::event(const std::string& kind) {
  if (kind == "suspend") fire(onSuspend);
  else if (kind == "resume") fire(onResume);
  else if (kind == "lock-screen") fire(onLockScreen);
  else if (kind == "unlock-screen") fire(onUnlockScreen);
}

std::string NetworkStatus::MarshalJSON() const {
  return fmt::format(R"({{"online":{},"metered":{}}})", Online, Metered);
}

void NetworkModule::changed(NetworkStatus s) {
  bool differs;
  {
    std::lock_guard lock(mu);
    // A first report of offline and unmetered equals the starting value and fires nothing.
    differs = !(s == last);
    last = s;
  }
  if (differs) fire1(onChange, s);
}

void GlobalShortcutModule::pressed(std::int64_t id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu);
    // Copied, so the callback may change the map while it runs.
    if (auto it = callbacks.find(id); it != callbacks.end()) fn = it->second;
  }
  if (fn) fn();
}

notificationTable& notifications() {
  // Never deleted, so the table stays usable during program exit.
  static auto* t = new notificationTable;
  return *t;
}

void notificationClicked(const std::string& id) {
  std::shared_ptr<Notification> n;
  {
    auto& t = notifications();
    std::lock_guard lock(t.mu);
    if (auto it = t.byID.find(id); it != t.byID.end()) n = it->second;
  }
  if (n) fire(n->onClick);
  fire1(App.onNotificationClick, id);
}

void powerEvent(const std::string& name) { Power.event(name); }
void networkChanged(platform::NetworkStatus s) { Network.changed({s.Online, s.Metered}); }
void hotkeyPressed(std::int64_t id) { GlobalShortcut.pressed(id); }

}  // namespace ruvi
