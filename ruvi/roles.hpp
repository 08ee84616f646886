#pragma once
// Menu roles: the standard actions an item can carry ("copy", "quit", "zoomIn"...),
// with their localised default labels, default accelerators, standard submenus and
// the actions the framework performs on a click.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ruvi/internal/platform/surface.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi {

class Window;

// roleDefaults gives the default label (in the shown locale, with the application's
// name where the text takes it) and accelerator ("" for none) of a role; a role
// outside the vocabulary is labelled with its own name. roleSubmenu gives new items
// for the menu roles (a File menu with documents only when a document kind exists;
// Open Recent from the recent documents). performRole runs on the main thread.
// Declared in menu.hpp; the default application menu (appMenu, fileMenu, editMenu,
// viewMenu, windowMenu) is defaultMenu in modules.hpp.

namespace internal {

// The 51 roles of the vocabulary, in table order.
const std::vector<std::string>& roleNames();

// The zoom level after one step in or out from a page zoom factor.
double zoomInFrom(double zoom);
double zoomOutFrom(double zoom);

// What a role acts on: a window's native window and what the window layer knows
// of it.
struct roleTarget {
  platform::Window* native = nullptr;
  bool nativeContent = false;  // the window shows native content, not a page
  // The content connection's developer-tools hook: none without a connection, an
  // empty function when the connection has no hook.
  std::optional<std::function<void()>> devTools;
  std::function<void(platform::SurfaceEvent&)> surfaceEvent;  // the window's handler
  std::function<void()> close;                                // as the user would
};
// The window part of performRole.
void performOn(const std::string& role, const roleTarget& t);

}  // namespace internal

}  // namespace ruvi
