#pragma once
// The macOS window record as the services outside the window half read it: its
// NSWindow, web view, drawing surface and whether it has closed. The window half
// completes the record (creation, the platform::Window operations); a backend window is
// a platform::Window that is also a darwin::window.
#include <memory>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/window.hpp"

namespace ruvi::darwin {

struct surface {
  objc::ID view;  // the drawing-surface view
};

class window {
 public:
  virtual ~window() = default;
  objc::ID win;                // the NSWindow
  objc::ID web;                // its web view (nil for native content)
  bool closed = false;         // true once the window has closed
  std::shared_ptr<surface> surf;  // its drawing surface, none for a page window
  // The NSWindow's "isVisible".
  bool IsVisible() const;
};

// The backend window behind a framework window; null for none or another kind.
window* asWindow(const std::shared_ptr<platform::Window>& w);

}  // namespace ruvi::darwin
