// The menu and tray cases of the contract suite: through the backend, and through
// ruvi::Menu and ruvi::NewTray over a running ruvi::App.
#include "ruvi/app.hpp"
#include "ruvi/internal/contract/app.hpp"
#include "ruvi/internal/contract/contract.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/tray.hpp"

namespace ruvi::contract {
namespace {

// Enabled and visible, so that it can be chosen; the ID is what the backend reports back.
std::shared_ptr<platform::MenuItem> menuItem(std::int64_t id, std::string label) {
  auto m = std::make_shared<platform::MenuItem>();
  m->ID = id;
  m->Label = std::move(label);
  m->Enabled = m->Visible = true;
  return m;
}

// Writes into the world's own recorder, so tray clicks and backend calls share one ordered log. It
// holds a plain reference, so the recorder has to outlive the tray.
class TrayCalls final : public platform::TrayHandler {
 public:
  explicit TrayCalls(Recorder& rec) : rec_(rec) {}
  void Clicked() override { rec_.add("Clicked"); }
  void RightClicked() override { rec_.add("RightClicked"); }

 private:
  Recorder& rec_;
};

}  // namespace

void MenuBarChoiceReportsTheItem(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  rec.enqueue(w.backend(), [&] {
    auto file = menuItem(101, "File");
    file->Type = platform::MenuItemType::Submenu;
    file->Submenu = std::make_shared<platform::Menu>();
    // The chosen item sits one level down, so the report has to name 103 and not its parent 101.
    file->Submenu->Items = {menuItem(102, "Open"), menuItem(103, "Close")};
    auto bar = std::make_shared<platform::Menu>();
    bar->Items = {file};
    w.backend().SetApplicationMenu(bar);
    w.chooseMenuBarItem(103);
  });
  // The choice may be reported after the queued function has returned, so the loop runs on until
  // it is logged.
  quitWhen(w, [&] { return rec.seen("MenuItemClicked(103)"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"MenuItemClicked(103)"}));
  // Takes the menu bar away again for the cases that follow in this world.
  w.backend().SetApplicationMenu(nullptr);
}

void TrayClicksReachTheirHandler(World& w) {
  Recorder& rec = w.handler();
  rec.take();
  // Kept outside the queued function, so the tray lives through the run and can be destroyed after
  // it.
  std::shared_ptr<platform::Tray> tray;
  rec.enqueue(w.backend(), [&] {
    auto t = w.backend().NewTray(std::make_shared<TrayCalls>(rec));
    ASSERT_TRUE(t.has_value());
    tray = *t;
    w.clickTray(false);
    w.clickTray(true);
  });
  // The right click is sent second, so once it is logged the left one should be too, and the
  // comparison below checks their order.
  quitWhen(w, [&] { return rec.seen("RightClicked"); });
  EXPECT_TRUE(w.backend().Run().has_value());
  EXPECT_EQ(rec.take(), (std::vector<std::string>{"Clicked", "RightClicked"}));
  if (tray) tray->Destroy();
}

}  // namespace ruvi::contract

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
  // Kept in a variable because its uid names the choice below; "Open" beside it shows that only
  // the chosen item's click runs.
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
  // The listeners hold this local by reference, so the tray is destroyed at the end, before the
  // log goes out of scope.
  Calls calls;
  (*tray)->OnClick([&] { calls.add("click"); });
  (*tray)->OnRightClick([&] { calls.add("right click"); });
  // The user's actions belong on the main thread, and the two clicks go there one after the other
  // to fix their order.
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
  // The item is chosen by uid straight from the tray's menu, with no tray click before it.
  onMain([&] { w.chooseTrayMenuItem(quit->uid); });
  EXPECT_EQ(calls->wait(1), (std::vector<std::string>{"click Quit"}));
  (*tray)->Destroy();
}

void AppPopupChoiceRunsTheClick(World& w) {
  auto calls = std::make_shared<Calls>();
  auto paste = clickable(calls, "Paste");
  auto menu = NewMenu({clickable(calls, "Copy"), paste});
  // The choice is prepared first because Popup returns only after the menu has closed; in the
  // other order nothing would be waiting to choose.
  onMain([&] { w.chooseInNextPopup(paste->uid); });
  menu->Popup(nullptr);  // at the pointer; returns once the menu has closed
  EXPECT_EQ(calls->wait(1), (std::vector<std::string>{"click Paste"}));
}

}  // namespace ruvi::contract
