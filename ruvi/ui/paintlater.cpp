// The painting steps that belong to code still to come (web-view
// holes, text inputs, in-window drags, virtual lists). The element painter calls them where they belong;
// here they paint nothing.
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {

void Painter::hole(node*) {}

void node::paintInput(Painter&) {}

int64_t listRowCount(const node*) { return 0; }

}  // namespace ruvi::ui
