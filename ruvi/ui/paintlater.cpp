// The painting steps that belong to code still to come (in-window drags). The
// element painter calls them where they belong; here they paint nothing.
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {

void engine::paintDrag(Painter&, float, float) {}

}  // namespace ruvi::ui
