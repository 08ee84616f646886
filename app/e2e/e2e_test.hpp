#pragma once
// What the end-to-end cases share: the application's world on the macOS backend for
// one case.
#include "ruvi/app.hpp"
#include "ruvi/internal/contract/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/windowstate.hpp"

namespace zindrel::e2etest {

// Keeps the application running without windows (until the returned remover runs),
// forgets saved window states and places one 1440 x 900 display.
inline ruvi::Remover openWorld() {
  ruvi::Remover keep = ruvi::App.OnWindowAllClosed([] {});
  ruvi::onMain([] {
    ruvi::internal::setWindowStateStore(nullptr);
    ruvi::internal::resetWindowStates();
    ruvi::contract::appWorld().placeDisplays({{1, {0, 0, 1440, 900}, 1, "Main", true}});
  });
  return keep;
}

}  // namespace zindrel::e2etest
