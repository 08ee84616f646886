// The painting steps that belong to code still to come (web-view
// holes, text inputs, in-window drags). The element painter calls them where they belong;
// here they paint nothing.
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {

void Painter::hole(node*) {}

void node::paintInput(Painter&) {}

void engine::paintDrag(Painter&, float, float) {}

}  // namespace ruvi::ui
