#include "ruvi/modules.hpp"

#include "ruvi/backend.hpp"
#include "ruvi/menu.hpp"

namespace ruvi {

std::shared_ptr<Menu> defaultMenu() { return nullptr; }
std::shared_ptr<Window> FocusedWindow() { return nullptr; }

// Until the standard roles exist a role fills nothing and does nothing.
std::pair<std::string, std::string> roleDefaults(const MenuRole&) { return {}; }
std::optional<MenuItems> roleSubmenu(const MenuRole&) { return std::nullopt; }
void performRole(const MenuRole&, const std::shared_ptr<Window>&) {}

void cleanUpdateLeftovers() {}
base::Status writeClient(const std::string&) { return {}; }

void startLocale() {}
void refreshSystemLocale() {}

}  // namespace ruvi
