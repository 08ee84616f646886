/*
 * Creates flyout windows and keeps them beside their anchor. SetAnchor, setFlyoutSize and
 * placeFlyouts change or reuse the stored placement and size, and placeFlyout sends both to the
 * native window while there is one.
 */
#include <algorithm>

#include "base/log.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

std::shared_ptr<Window> NewFlyout(WindowOptions options, platform::Flyout placement, std::shared_ptr<Tray> tray) {
  auto bg = backgroundOption(options.BackgroundColor);
  if (!bg) base::Fatal(bg.error().Message());
  flyoutOptions fo{std::move(placement), std::move(tray)};
  return createWindow("NewFlyout", *bg, &fo, options);
}

namespace {

// Places a flyout again beside its anchor at its content size; nothing once its
// native window is gone. Main thread.
void placeFlyout(Window& w) {
  if (w.flyout && w.native) w.native->PlaceFlyout(*w.flyout, w.flyoutSize);
}

}  // namespace

void Window::SetAnchor(Rectangle r) {
  onMain([&] {
    if (!flyout || !native) return;
    flyout->Anchor = platform::Rect{r.X, r.Y, r.Width, r.Height};
    placeFlyout(*this);
  });
}

void Window::placeFlyouts() {
  for (const auto& w : Windows()) {
    if (w->parent.get() == this) placeFlyout(*w);
  }
}

bool Window::setFlyoutSize(int width, int height) {
  if (!flyout) return false;
  // A size of (0, -5) is stored as 1 by 1.
  flyoutSize = platform::Size{std::max(width, 1), std::max(height, 1)};
  placeFlyout(*this);
  return true;
}

void Window::escape() {
  if (!flyout && !panel) return;
  // The close is posted to the main loop, and the captured shared pointer keeps the window alive
  // until it runs.
  postMain([w = shared_from_this()] { w->close(); });
}

}  // namespace ruvi
