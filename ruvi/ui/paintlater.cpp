// The painting steps that belong to code still to come (web-view
// holes, text inputs, in-window drags, colour
// transitions, virtual lists). The element painter calls them where they belong;
// here they paint nothing.
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {

void Painter::hole(node*) {}

void node::paintInput(Painter&) {}

void engine::paintDrag(Painter&, float, float) {}
// Called for an element whose state holds a transition record; the record's own
// checks (built in this frame, for this element) come with the transitions.
void engine::animateColors(node*) {}

int64_t listRowCount(const node*) { return 0; }

}  // namespace ruvi::ui
