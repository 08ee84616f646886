// The frame steps that belong to code still to come (the editor's editing and the
// list code, tooltips, text selection and text input, drag and drop, hover,
// toasts, poses, scroll state). The frame loop, commit
// and prune call them where they belong; here they do nothing.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/ui/controls.hpp"
#include "ruvi/ui/editor.hpp"
#include "ruvi/ui/inputs.hpp"

namespace ruvi::ui {

// The list selection and reordering code's part of the list inputs.
void listClick(listFrame*, int, platform::Modifiers) {}
void listNavigate(listFrame*) {}
void listReorder(listFrame*) {}
void listFocus(listFrame*) {}
int64_t listCursor(listFrame*) { return -1; }
bool listMultiple(listFrame*) { return false; }
void listScrollRow(state*, uint64_t) {}


// Scroll offsets (state::scrollTo), the glide's cancel (state::dropGlide) and
// scrolling into view (engine::reveal) are defined with the scroll state, scroll.cpp.

}  // namespace ruvi::ui
