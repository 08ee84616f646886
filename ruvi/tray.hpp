#pragma once
// Status-bar icons. A Tray stands for one native status item; every native call
// runs on the main thread (callers on other threads wait), and clicks arrive on
// the main thread.
//
//   ruvi::App.WhenReady([] {
//     auto tray = ruvi::NewTray({.Icon = png, .IconIsTemplate = true, .Menu = menu});
//     if (tray) (*tray)->OnClick([] { ... });
//   });
#include <memory>
#include <string>

#include "base/error.hpp"
#include "ruvi/geometry.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/listeners.hpp"

namespace ruvi {

class Menu;

struct TrayOptions {
  platform::Bytes Icon;  // an encoded image (PNG); empty for none
  bool IconIsTemplate = false;  // tinted by the system to match the menu bar
  std::string Title;
  std::string ToolTip;
  std::shared_ptr<ruvi::Menu> Menu;
};

class Tray {
 public:
  // The backend's error (for example for image bytes it cannot decode); no error
  // once the tray is destroyed or the loop has stopped.
  base::Status SetIcon(const platform::Bytes& image, bool isTemplate);
  void SetTitle(const std::string& title);
  void SetToolTip(const std::string& tip);
  // The menu shown when the icon is clicked; null detaches it.
  void SetMenu(std::shared_ptr<ruvi::Menu> m);
  // Shows the stored menu once from the icon.
  void PopUpMenu();
  // The icon's screen rectangle; zero when it has none (or the tray is gone).
  Rectangle Bounds();
  // Removes the status item; later calls change nothing.
  void Destroy();
  Remover OnClick(std::function<void()> fn) { return onClick.add(std::move(fn)); }
  Remover OnRightClick(std::function<void()> fn) { return onRight.add(std::move(fn)); }

  // Internal.
  std::shared_ptr<platform::Tray> native;  // main thread only
  std::shared_ptr<ruvi::Menu> menu;        // the caller serialises SetMenu and PopUpMenu
  listeners<void()> onClick, onRight;
  // Runs fn with the native tray on the main thread; nothing when there is none.
  void do_(const std::function<void(platform::Tray&)>& fn);
};

// A new status item. Off the main thread it first waits for readiness; on the main
// thread before readiness the program stops (create trays in App.WhenReady).
base::Result<std::shared_ptr<Tray>> NewTray(TrayOptions opts);

}  // namespace ruvi
