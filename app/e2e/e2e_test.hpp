#pragma once
#include <cstdint>

// What the end-to-end cases share: the application's world on the macOS backend for
// one case.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/waittest.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/contract/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/windowstate.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::e2etest {

// How many times longer a wait for the program may take in this build (above all
// the software GPU drawing its windows' first frames on the main thread).
using base::waittest::slowdown;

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

// A right Option tap at (x, y), the key going down and up in the desktop's event
// stream; returns once the desktop has delivered both to the tap.
inline void tapRightOption(double x, double y) {
  for (std::uint64_t flags : {std::uint64_t(0x80040), std::uint64_t(0)}) {
    zrd_event e{};
    e.type = zrd_event_flags_changed;
    e.keycode = 61;
    e.flags = flags;
    e.x = x;
    e.y = y;
    zrd_inject(&e);
  }
  zrd_wait_idle(5);
}

// A file's whole text (empty when it cannot be read).
inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zindrel::e2etest
