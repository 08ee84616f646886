#pragma once
// The builders a view function calls: each appends an element (a small subtree for
// the composite controls) under the current parent and returns its Element.
//
// Every builder follows one protocol (buildElement): outside a frame, after the
// window closed or without an engine it builds nothing and returns the zero
// Element; otherwise it raises the engine's builder depth, builds, ends the build
// step (the value inputs that became ready are written back there) and wraps the
// top element. The builders of text fields (text/textfield.cpp), the split view
// and the sidebar with its badge (widgets/) are defined beside their element code
// under the same protocol; the stock controls' element code is in controls.hpp.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/printf.h>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

// The builder protocol around make, which builds under the build context and
// returns the top element (none: nothing was built).
template <class F>
Element buildElement(Context& ctx, F&& make) {
  context* c = ctx.build();
  if (!c) return {};
  engine& e = *c->rt;
  struct depth {
    engine& e;
    ~depth() { e.endBuild(); }
  };
  node* n;
  {
    e.building++;
    depth d{e};
    n = make(*c);
  }
  return n ? e.wrapElement(n) : Element{};
}

// Row defaults: a row, not a grid, items centred across unless aligned already.
node* rowDefaults(node* n);

// Containers.
Element Box(Context& ctx);
Element Column(Context& ctx);
Element Row(Context& ctx);
Element Scroll(Context& ctx);
Element ScrollHorizontal(Context& ctx);
Element Spacer(Context& ctx);
Element Divider(Context& ctx);

// Texts.
Element Text(Context& ctx, std::string_view text);
// A text element under the current parent (widgets.cpp).
node* coreText(context& c, std::string_view text);
// The text of a printf-style format; a format that does not fit its arguments
// stops the program.
std::string textf(std::string_view format, fmt::printf_args args);
// printf-style verbs (%d, %s, %%).
template <class... A>
Element Textf(Context& ctx, std::string_view format, const A&... args) {
  return buildElement(ctx, [&](context& c) {
    return coreText(c, textf(format, fmt::make_printf_args(args...)));
  });
}
// The runs are copied into storage the element's arena slot keeps, so a view that
// keeps its runs builds a steady rich text without allocating.
Element RichText(Context& ctx, const std::vector<Span>& spans);
Element Link(Context& ctx, std::string_view label, std::string_view target);
Element Badge(Context& ctx, std::string_view text);
// An icon (svg.cpp): the SVG's shape in the text colour, as high as the font size.
Element Icon(Context& ctx, std::shared_ptr<SVG> icon);
// A bitmap or SVG picture at its natural aspect ratio; none: an empty image.
Element Image(Context& ctx, std::shared_ptr<ImageSource> src);

// Controls.
Element ButtonBase(Context& ctx);
Element Button(Context& ctx, std::string_view label);
Element PrimaryButton(Context& ctx, std::string_view label);
Element Checkbox(Context& ctx, std::string_view label, bool* value);
Element Switch(Context& ctx, bool* value);
Element Progress(Context& ctx, double fraction);
Element Spinner(Context& ctx);
Element TextInputBase(Context& ctx, std::string* value);
Element TextInput(Context& ctx, std::string* value);
Element Split(Context& ctx, float* position, const std::function<void()>& first,
              const std::function<void()>& second);
Element Sidebar(Context& ctx, std::string* selected, const std::function<void()>& items);
Element SidebarSection(Context& ctx, std::string_view title, bool* open, const std::function<void()>& items);
Element SidebarItem(Context& ctx, std::string_view id, std::shared_ptr<SVG> icon, std::string_view label);

}  // namespace ruvi::ui
