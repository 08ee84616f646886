#pragma once
// The menu model: what the program builds for the application menu, window menus,
// the Dock menu, tray menus and pop-ups. Backends never see these objects; they get
// snapshots (platform::Menu) whose items carry process-wide ids, and report clicks
// by id. Usable from any thread; native calls happen on the main thread.
//
//   auto quit = std::make_shared<ruvi::MenuItem>(ruvi::MenuItem{.Label = "Quit", .Accelerator = "Cmd+Q",
//       .Click = [](auto&, auto&) { ruvi::App.Quit(); }});
//   auto menu = ruvi::NewMenu({quit});
//   quit->SetEnabled(false);  // mirrored to every native item built from it
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/internal/platform/geometry.hpp"

namespace ruvi {

class Menu;
class MenuItem;
class Window;

// "normal", "separator", "submenu", "checkbox", "radio"; empty until prepared.
using MenuItemType = std::string;
// A standard action's name; empty for none.
using MenuRole = std::string;

using MenuItemRef = std::shared_ptr<MenuItem>;
using MenuItems = std::vector<MenuItemRef>;

// The one lock of the whole menu model. Taken before the application lock and the
// document layer's locks, never while holding one of them; never held while a
// backend call, a listener or a click callback runs. Not re-entrant.
extern constinit std::mutex menuMu;

class MenuItem {
 public:
  // Set by the program when it creates the item.
  std::string ID;  // the program's own key for Menu::ItemByID; need not be unique
  std::string Label;
  MenuItemType Type;
  MenuRole Role;
  std::string Accelerator;  // stored unparsed; the backend parses it
  bool Disabled = false;
  bool Hidden = false;
  bool Checked = false;
  std::string ToolTip;
  // Absent and present-but-empty differ: an empty list still makes a submenu.
  std::optional<MenuItems> Submenu;
  // Called on the main thread with the item and the window the click belongs to.
  std::function<void(const MenuItemRef&, const std::shared_ptr<Window>&)> Click;

  // Internal, guarded by menuMu.
  std::int64_t uid = 0;       // process-wide id, given at the first preparation
  std::weak_ptr<Menu> parent;  // the menu that last prepared the item
  std::shared_ptr<Menu> sub;   // built from Submenu at the last preparation
  std::string roleLabel;       // the label taken from the role default, if any

  // Item state, from any thread; a prepared item's change reaches native menus.
  void SetEnabled(bool b);
  void SetVisible(bool b);
  // Checking a radio item unchecks the rest of its run.
  void SetChecked(bool b);
  void SetLabel(std::string s);
  void SetAccelerator(std::string s);
  bool IsEnabled() const;
  bool IsVisible() const;
  bool IsChecked() const;

  // fn's result, evaluated under menuMu.
  bool get(const std::function<bool()>& fn) const;
  // Runs change under menuMu; a prepared item's snapshot (and those of its radio
  // siblings) then goes to the backend in one posted step.
  void update(const std::function<void()>& change);
  // With menuMu held: the run of consecutive radio items of the parent that holds
  // this one (this item alone when the parent does not list it).
  std::vector<MenuItem*> radioGroup();
  void uncheckRadioSiblings();
  std::shared_ptr<platform::MenuItem> snapshotLocked() const;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  // A copy of the item list (changing it does not change the menu).
  MenuItems Items() const;
  void Append(const MenuItems& items);
  void Append(std::initializer_list<MenuItemRef> items) { Append(MenuItems(items)); }
  // Inserts before index; below 0 counts as 0, past the end as the end.
  void Insert(long index, const MenuItemRef& item);
  // The first item whose ID equals id, depth first, an item before its submenu.
  MenuItemRef ItemByID(const std::string& id) const;
  // Shows the menu as a pop-up at the pointer, or at (x, y) in window coordinates;
  // returns when the pop-up has closed.
  void Popup(const std::shared_ptr<Window>& w);
  void PopupAt(const std::shared_ptr<Window>& w, int x, int y);

  // Internal.
  MenuItems items;  // guarded by menuMu
  std::shared_ptr<platform::Menu> snapshot() const;
  std::shared_ptr<platform::Menu> snapshotLocked() const;
  MenuItemRef itemByID(const std::string& id) const;  // menuMu held
  void popup(const std::shared_ptr<Window>& w, std::optional<platform::Point> at, bool rightToLeft);
};

// A new menu holding the items in order, each prepared for it. Sends nothing.
std::shared_ptr<Menu> NewMenu(const MenuItems& items = {});
inline std::shared_ptr<Menu> NewMenu(std::initializer_list<MenuItemRef> items) { return NewMenu(MenuItems(items)); }

// With menuMu held: gives the item its id on first use, fills role defaults, sets
// its type and rebuilds its submenu for parent.
const MenuItemRef& prepareItem(const MenuItemRef& item, Menu& parent);
// The registered item of a native id, or null (never issued, or gone).
MenuItemRef lookupMenuItem(std::int64_t id);
// Re-sends the application menu and the window menus once the application is ready.
void refreshMenus();

// Roles: the default label and accelerator, the standard submenu (absent for most
// roles) and the action of a click. The first two run with menuMu held.
std::pair<std::string, std::string> roleDefaults(const MenuRole& role);
std::optional<MenuItems> roleSubmenu(const MenuRole& role);
void performRole(const MenuRole& role, const std::shared_ptr<Window>& w);

namespace internal {
// How many entries the id registry holds (gone items included until a sweep).
std::size_t menuRegistrySize();
// With menuMu held: calls fn with every registered item that still exists, in no
// particular order.
void eachRegisteredItemLocked(const std::function<void(MenuItem&)>& fn);
}  // namespace internal

}  // namespace ruvi
