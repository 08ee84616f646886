#pragma once
// Receivers of system events the backend reports through the application handler:
// power (sleep, wake, screen lock), network status, notification clicks and global
// shortcut presses. All fire on the main thread, with no lock held.
//
//   ruvi::Power.OnResume([] { checkForUpdates(); });  // starts the power watch once ready
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ruvi/listeners.hpp"

namespace ruvi {

class PowerModule {
 public:
  constexpr PowerModule() = default;
  PowerModule(const PowerModule&) = delete;
  PowerModule& operator=(const PowerModule&) = delete;

  // The first subscription to any of these asks the backend to watch power events
  // once the application is ready; removing listeners never stops the watch.
  Remover OnSuspend(std::function<void()> fn) { return add(onSuspend, std::move(fn)); }
  Remover OnResume(std::function<void()> fn) { return add(onResume, std::move(fn)); }
  Remover OnLockScreen(std::function<void()> fn) { return add(onLockScreen, std::move(fn)); }
  Remover OnUnlockScreen(std::function<void()> fn) { return add(onUnlockScreen, std::move(fn)); }

  // Internal.
  Remover add(listeners<void()>& list, std::function<void()> fn);
  // Fires the list of kind "suspend", "resume", "lock-screen" or "unlock-screen"
  // (exactly); any other kind is ignored.
  void event(const std::string& kind);

  std::mutex mu;
  bool watchRequested = false;  // guarded by mu
  listeners<void()> onSuspend, onResume, onLockScreen, onUnlockScreen;
};

struct NetworkStatus {
  bool Online = false;
  bool Metered = false;  // expensive or constrained
  bool operator==(const NetworkStatus&) const = default;
  // {"online":<bool>,"metered":<bool>}
  std::string MarshalJSON() const;
};

class NetworkModule {
 public:
  constexpr NetworkModule() = default;
  NetworkModule(const NetworkModule&) = delete;
  NetworkModule& operator=(const NetworkModule&) = delete;

  // Internal: a reported status; the list fires only when it differs from the last.
  void changed(NetworkStatus s);

  std::mutex mu;
  NetworkStatus last;  // guarded by mu; offline and not metered at start
  listeners<void(NetworkStatus)> onChange;
};

class GlobalShortcutModule {
 public:
  GlobalShortcutModule() = default;
  GlobalShortcutModule(const GlobalShortcutModule&) = delete;
  GlobalShortcutModule& operator=(const GlobalShortcutModule&) = delete;

  // Internal: a press of the shortcut registered under id; unknown ids are ignored.
  void pressed(std::int64_t id);

  std::mutex mu;
  std::map<std::int64_t, std::function<void()>> callbacks;  // guarded by mu
};

struct NotificationOptions {
  std::string ID, Title, Subtitle, Body;
  bool Silent = false;
  std::string Group;
};

struct Notification {
  std::string id;
  NotificationOptions opts;
  listeners<void()> onClick;
};

// The shown notifications by identifier, under their own lock.
struct notificationTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Notification>> byID;
};
notificationTable& notifications();

// Fires the notification's own click list when it is known, then always the
// application's notification-click list with the identifier.
void notificationClicked(const std::string& id);

extern constinit PowerModule Power;
extern constinit NetworkModule Network;
extern GlobalShortcutModule GlobalShortcut;

}  // namespace ruvi
