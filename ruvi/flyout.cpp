#include "ruvi/window.hpp"

#include "base/log.hpp"

namespace ruvi {

std::shared_ptr<Window> NewFlyout(WindowOptions options, platform::Flyout placement, std::shared_ptr<Tray> tray) {
  auto bg = backgroundOption(options.BackgroundColor);
  if (!bg) base::Fatal(bg.error().Message());
  flyoutOptions fo{std::move(placement), std::move(tray)};
  return createWindow("NewFlyout", *bg, &fo, options);
}

void Window::SetAnchor(Rectangle) {}
void Window::placeFlyouts() {}
bool Window::setFlyoutSize(int, int) { return false; }
void Window::escape() {}

}  // namespace ruvi
