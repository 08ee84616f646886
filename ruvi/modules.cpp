#include "ruvi/modules.hpp"

#include "ruvi/backend.hpp"

namespace ruvi {

std::shared_ptr<Menu> defaultMenu() { return nullptr; }
std::shared_ptr<platform::Menu> menuSnapshot(const std::shared_ptr<Menu>&) { return nullptr; }
void menuItemClicked(std::int64_t, const std::shared_ptr<Window>&) {}
std::shared_ptr<Window> FocusedWindow() { return nullptr; }

void cleanUpdateLeftovers() {}
base::Status writeClient(const std::string&) { return {}; }

void themeApply() {}
void relabelMenus() {}

void displaysChanged() {}
void themeChanged() {}
void hotkeyPressed(int) {}
void networkChanged(platform::NetworkStatus) {}
void notificationClicked(const std::string&) {}
void powerEvent(const std::string&) {}

}  // namespace ruvi
