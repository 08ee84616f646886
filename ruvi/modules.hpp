#pragma once
// What the runtime calls in the framework's modules at fixed points of the start,
// the handler callbacks and the shutdown. Each has its least behaviour here until
// its module fills it in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "ruvi/internal/platform/backend.hpp"

namespace ruvi {

class Menu;
class Window;

// Menus: the default application menu, the snapshot handed to the backend (none
// for none) and a click reported by the backend.
std::shared_ptr<Menu> defaultMenu();
std::shared_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>& m);
void menuItemClicked(std::int64_t id, const std::shared_ptr<Window>& focused);
std::shared_ptr<Window> FocusedWindow();

// Clipboard: keeps lazily promised data alive past the process; then closed.
base::Status clipboardFlush();
void clipboardClose();

// Stops every file watch.
void stopFileWatches();

// Starts the new copy of the program asked for by a relaunch.
void relaunchNow();

// Started as its own task by Run (the updater module): finishes or undoes an
// update's swap that did not end, and clears what installations left beside the
// bundle.
void cleanUpdateLeftovers();

// The client-code generator hook: success when no generator is installed.
base::Status writeClient(const std::string& path);

// Theme source, UI locale and the system-locale refresh.
void themeApply();
void startLocale();
void refreshSystemLocale();
// Gives role-labelled menu items the labels of the shown locale.
void relabelMenus();

// The application package (valid only when running from one).
std::optional<platform::PackageInfo> packageInfo();

// Delivers the launch arguments to the open listeners.
void launchArgs();

// Handler callbacks that belong to modules.
void displaysChanged();
void themeChanged();
void hotkeyPressed(std::int64_t id);
void networkChanged(platform::NetworkStatus status);
void notificationClicked(const std::string& id);
void powerEvent(const std::string& name);

}  // namespace ruvi
