// The builders: the containers and texts that make their element here, and the
// composite controls as the builder protocol around the control code.
#include "ruvi/ui/core/builders.hpp"

namespace ruvi::ui {

namespace {

node* box(context& c) { return c.newElement(kindBox); }

}  // namespace

node* rowDefaults(node* n) {
  n->row = true;
  n->grid = false;
  if (n->align == AlignAuto) n->align = AlignCenter;
  return n;
}

Element Box(Context& ctx) { return buildElement(ctx, box); }
Element Column(Context& ctx) { return buildElement(ctx, box); }
Element Row(Context& ctx) {
  return buildElement(ctx, [](context& c) { return rowDefaults(box(c)); });
}
Element Scroll(Context& ctx) {
  return buildElement(ctx, [](context& c) {
    node* n = box(c);
    n->flags |= flagHover | flagScrollY;
    return n;
  });
}

Element Text(Context& ctx, std::string_view text) {
  return buildElement(ctx, [&](context& c) { return coreText(c, text); });
}

Element RichText(Context& ctx, const std::vector<Span>& spans) {
  return buildElement(ctx, [&](context& c) { return coreRichText(c, spans); });
}


}  // namespace ruvi::ui
