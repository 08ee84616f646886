// Relabelling: items that still show their role's default label follow the shown
// locale (and the application's name); labels the program gave are never touched.
#include <memory>
#include <vector>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/modules.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

void relabelMenus() {
  std::vector<std::shared_ptr<platform::MenuItem>> changed;
  {
    std::lock_guard lock(menuMu);
    internal::eachRegisteredItemLocked([&changed](MenuItem& item) {
      if (item.Role.empty() || item.roleLabel.empty() || item.Label != item.roleLabel) return;
      auto label = roleDefaults(item.Role).first;  // accelerators never change here
      if (label == item.Label) return;
      item.Label = item.roleLabel = label;
      changed.push_back(item.snapshotLocked());
    });
  }
  // Before readiness the menus are installed later with the labels they have now.
  if (changed.empty() || !App.IsReady()) return;
  auto& be = backend();
  if (auto m = App.Menu()) be.SetApplicationMenu(m->snapshot());
  installWindowMenus();
  for (const auto& s : changed) be.UpdateMenuItem(*s);
}

}  // namespace ruvi
