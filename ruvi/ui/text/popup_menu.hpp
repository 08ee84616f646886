#pragma once
// Pop-up menus of elements: context menus, menu buttons and the built-in edit menu.
// The view declares a builder in every pass; the engine runs it only when a menu
// was asked for (collect: it describes the menu as a platform menu the window host
// pops up) or an item of it was picked (deliver: the same code sees the choice).
// Items are known by their position in the whole menu together with their label.
// A pick reaches only the first pass after it; an edit command picked from a
// field's menu is queued on its editor (or taken by the static selection) instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/internal/platform/menu.hpp"
#include "ruvi/internal/platform/surface.hpp"

namespace ruvi::ui {

struct engine;
struct state;

// One builder call: its mode, the positions handed out, and in deliver mode the
// pick.
struct menuRun {
  bool collect = false;
  int seq = 0;
  std::vector<std::string> labels;    // of position i at i-1 (separators: empty)
  std::vector<std::string> commands;  // the edit command of position i at i-1, or empty
  int choice = 0;
  std::string label;
  bool chosen = false;  // some item reported itself chosen
};

class MenuItem {
 public:
  MenuItem() = default;
  MenuItem(menuRun* r, int seq, std::string label, bool sub, std::shared_ptr<platform::MenuItem> p)
      : run(r), seq(seq), label(std::move(label)), sub(sub), p(std::move(p)) {}
  // The item's position in the whole menu, counted from 1.
  int ID() const { return seq; }
  MenuItem& Disabled(bool on);
  MenuItem& Checked(bool on);
  MenuItem& Shortcut(platform::Modifiers mods, platform::Key key);
  // Whether this item was picked (deliver mode only; never a disabled item or a
  // submenu).
  bool Chosen();

 private:
  menuRun* run = nullptr;
  int seq = 0;
  std::string label;
  bool disabled = false, sub = false;
  std::shared_ptr<platform::MenuItem> p;  // collect mode only
};

class Menu {
 public:
  Menu(menuRun* run, std::shared_ptr<platform::Menu> menu, engine* rt, state* text)
      : run(run), menu(std::move(menu)), rt(rt), text(text) {}
  MenuItem Item(std::string_view label);
  void Separator();
  MenuItem Submenu(std::string_view label, const std::function<void(Menu&)>& build);
  // The built-in edit commands of the menu's text element; executed by the engine
  // when picked, never delivered.
  void EditItems();

 private:
  menuRun* run;
  std::shared_ptr<platform::Menu> menu;  // absent in deliver mode
  engine* rt;                            // absent in a submenu
  state* text;                           // absent when none and in a submenu
  // The next position, its platform item (collect mode) and its label.
  int add(std::string_view label, std::shared_ptr<platform::MenuItem> p);
};

// A menu waiting to be handed to the host.
struct shownMenu {
  uint64_t id = 0;
  bool button = false;
  std::shared_ptr<platform::Menu> menu;
  std::vector<std::string> labels, commands;  // commands empty unless one is set
  float x = 0, y = 0;
  uint64_t text = 0;
};

// The engine's menu requests and choices.
struct menuState {
  uint64_t asked = 0;
  float x = 0, y = 0;
  uint64_t text = 0;
  bool button = false;
  uint64_t chosenText = 0;
  bool chosenButton = false;
  uint64_t release = 0, releaseText = 0;  // a request deferred to the secondary release
  std::shared_ptr<shownMenu> pending;
  uint64_t chosen = 0;
  int choice = 0;
  std::string label;
};

// One built-in edit command: its localised label, name (empty: separator) and
// whether it is enabled.
struct editItem {
  std::string label, name;
  bool on = false;
};

// The shortcut text of a menu item ("Super+Shift+z"); empty for keys without a name.
std::string accelerator(platform::Modifiers mods, platform::Key key);
std::string keyName(platform::Key key);

}  // namespace ruvi::ui
