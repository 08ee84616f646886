#pragma once
// ui::Handle, the view's persistent reference to an element: bound to an element
// in every pass (Element::Bind), it moves keyboard focus there, answers whether
// the element has focus, reads its last box and resolves it again in a later pass.
// One handle keeps one binding per window; the bindings hang off a shared state,
// so copies of a handle are the same handle.
#include <concepts>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

// The element bound to a handle in one window.
struct handleBinding {
  std::shared_ptr<Context> window;  // its rt is cleared when the window closes
  Element element;                  // bound in the current or last pass
  uint64_t id = 0;                  // the element id seen last in a pass; 0 before
  bool requested = false;           // focus asked for and not yet given
  bool closed = false;              // the window has closed
};

struct handleState {
  std::vector<std::shared_ptr<handleBinding>> bindings;
  bool pending = false;  // focus asked for while no binding could take it
};

class Handle {
 public:
  // Asks for keyboard focus on the bound element, applied at the end of the pass
  // that builds it. Without a Context the handle must be bound in at most one open
  // window; bound in none, the next binding made takes the request.
  template <std::same_as<Context>... C>
  void Focus(const C&... window) {
    const Context* w[] = {&window..., nullptr};
    focus(std::span<const Context* const>(w, sizeof...(C)));
  }
  template <std::same_as<Context>... C>
  void RequestFocus(const C&... window) {
    Focus(window...);
  }
  // Withdraws focus requests: all of them without a Context, else that window's.
  template <std::same_as<Context>... C>
  void CancelFocus(const C&... window) {
    const Context* w[] = {&window..., nullptr};
    cancelFocus(std::span<const Context* const>(w, sizeof...(C)));
  }
  // Whether the bound element has keyboard focus in a focused window.
  bool Focused(const Context& window) const;
  // Whether focus is on the bound element or inside it.
  bool FocusWithin(const Context& window) const;
  // The bound element's laid-out box of the last commit, in window coordinates.
  Rect Bounds(const Context& window) const;
  // Runs fn when the shortcut is pressed for the bound element (queued for the
  // current pass; give it again in every pass).
  void OnShortcut(const Context& window, platform::Modifiers mods, platform::Key key, std::function<void()> fn);

  // The binding for window, made when missing and create is set; none for a
  // closed window.
  handleBinding* binding(const Context& window, bool create);
  // The open binding for window, never made.
  handleBinding* find(const Context& window) const;

  std::shared_ptr<handleState> state;

 private:
  void focus(std::span<const Context* const> windows);
  void cancelFocus(std::span<const Context* const> windows);
};

}  // namespace ruvi::ui
