// The menu and tray cases of the contract suite through ruvi::Menu and ruvi::NewTray
// over a running ruvi::App (those through the backend are in contract.cpp).
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/tray.hpp"

namespace ruvi::contract {
namespace {

// A menu item whose clicks are recorded with its label (the calls live as long as it).
MenuItemRef clickable(const std::shared_ptr<Calls>& calls, const std::string& label) {
  auto it = std::make_shared<MenuItem>();
  it->Label = label;
  it->Click = [calls, label](const MenuItemRef&, const std::shared_ptr<Window>&) { calls->add("click " + label); };
  return it;
}

}  // namespace

void AppMenuBarChoiceRunsTheClick(World& w) {
  auto menu = App.Menu();
  ASSERT_NE(menu, nullptr) << "the application has a menu bar once ready";
  auto calls = std::make_shared<Calls>();
  auto close = clickable(calls, "Close");
  auto file = std::make_shared<MenuItem>();
  file->Label = "Contract";
  file->Submenu = MenuItems{clickable(calls, "Open"), close};
  menu->Append({file});  // sends the menu bar again, on the main thread
  onMain([&] { w.chooseMenuBarItem(close->uid); });
  EXPECT_EQ(calls->wait(1), (std::vector<std::string>{"click Close"}));
}

void AppTrayClicksReachTheListeners(World& w) {
  auto tray = NewTray({.Title = "Contract"});
  ASSERT_TRUE(tray.has_value()) << tray.error().Message();
  Calls calls;
  (*tray)->OnClick([&] { calls.add("click"); });
  (*tray)->OnRightClick([&] { calls.add("right click"); });
  onMain([&] { w.clickTray(false); });
  onMain([&] { w.clickTray(true); });
  EXPECT_EQ(calls.wait(2), (std::vector<std::string>{"click", "right click"}));
  (*tray)->Destroy();
}

void AppTrayMenuChoiceRunsTheClick(World& w) {
  auto calls = std::make_shared<Calls>();
  auto quit = clickable(calls, "Quit");
  auto tray = NewTray({.Title = "Contract", .Menu = NewMenu({clickable(calls, "Show"), quit})});
  ASSERT_TRUE(tray.has_value()) << tray.error().Message();
  onMain([&] { w.chooseTrayMenuItem(quit->uid); });
  EXPECT_EQ(calls->wait(1), (std::vector<std::string>{"click Quit"}));
  (*tray)->Destroy();
}

void AppPopupChoiceRunsTheClick(World& w) {
  auto calls = std::make_shared<Calls>();
  auto paste = clickable(calls, "Paste");
  auto menu = NewMenu({clickable(calls, "Copy"), paste});
  onMain([&] { w.chooseInNextPopup(paste->uid); });
  menu->Popup(nullptr);  // at the pointer; returns once the menu has closed
  EXPECT_EQ(calls->wait(1), (std::vector<std::string>{"click Paste"}));
}

}  // namespace ruvi::contract
