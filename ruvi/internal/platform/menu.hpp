#pragma once
// The menu description the framework hands to the backend: a deep copy the backend
// may keep. Items with a role perform the platform's standard action; others report
// clicks by ID.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ruvi::platform {

enum class MenuItemType : int { Normal = 0, Separator = 1, Submenu = 2, CheckBox = 3, Radio = 4 };

struct Menu;

struct MenuItem {
  std::int64_t ID = 0;
  MenuItemType Type = MenuItemType::Normal;
  std::string Label;
  std::string Role;         // a standard role name, or empty
  std::string Accelerator;  // unparsed accelerator text
  bool Enabled = false;
  bool Visible = false;
  bool Checked = false;
  std::string ToolTip;
  std::shared_ptr<Menu> Submenu;  // none for items without one
};

struct Menu {
  std::vector<std::shared_ptr<MenuItem>> Items;  // display order, hidden items included
  bool RightToLeft = false;                      // pop-up menus only
};

}  // namespace ruvi::platform
