#include "app/main.hpp"

namespace zindrel {

void zindrel::refreshTray() {
  // Nothing to bring in line until the tray and its menu exist.
  if (!trayMenu) return;
}

}  // namespace zindrel
