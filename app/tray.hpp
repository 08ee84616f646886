#pragma once
// The status-bar icon and its menu, the application's permanent face: the menu shows
// whether lookups work, the trigger key, the due words and the pause switch, and
// starts region work and opens the other windows. Built once at start-up
// (zindrel::setupTray) and brought up to date by zindrel::refreshTray.
//
// What the entries open belongs to other features; the start-up step wires them into
// trayCalls() once (tests put fakes there). An entry whose function is empty does
// nothing.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/files/root.hpp"
#include "ruvi/menu.hpp"

namespace zindrel {

struct trayHooks {
  // The region road from a screen point in a mode (0 translate in place, 1 recognise
  // and copy, 2 live translation); runs off the main thread and may wait for it.
  std::function<void(double x, double y, int mode)> startRegion;
  // Whether live translation's strip is showing, and stopping it (main thread).
  std::function<bool()> liveVisible;
  std::function<void()> stopLive;
  // The Settings window, opened or brought forward, optionally on a tab by title.
  std::function<void()> openSettings;
  std::function<void(const std::string& tab)> openSettingsTab;
  std::function<void()> openVocab;
  std::function<void()> openOnboarding;
  std::function<void()> openOCRDebug;
  std::function<void()> openLicenses;
  // The folder that holds the problem reports, held (none: no such folder).
  std::function<std::shared_ptr<base::Level>()> reportsDir;
  // Quits the application (ruvi::App.Quit when empty).
  std::function<void()> quit;
};

// The one hook table; read and written on the main thread only.
trayHooks& trayCalls();

// The product web site "访问官网" opens.
extern const char* const kWebsite;

// The problem-report folder's path (the reportsDir hook's level), made by name
// below the level above it (0755, the folders above it too) when missing, never
// through a link put in the place of one; a failure is ignored, as the folder is
// only shown to the user. Empty when the hook is not set or gives no folder.
std::string makeReportsDir();

// The pause between a menu click and the region start it leads to, so the menu has
// closed before the display is frozen.
inline constexpr auto kTrayActionDelay = std::chrono::milliseconds(150);

// A menu click handler that reads the pointer at the click and calls fn with it on
// a worker kTrayActionDelay later, so the selector opens on the display where the
// menu was used.
std::function<void(const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&)> trayAction(
    std::function<void(double x, double y)> fn);

}  // namespace zindrel
