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

void engine::dragScroll() {}
void engine::attachTooltip(node*, std::string_view, Color, Color) {}
void engine::syncDropFormats() {}
void engine::buildToasts(context&) {}
// Editing and drags: least behaviour.
bool engine::draggedAway(state*) { return false; }
uint64_t engine::pickDragger(const std::vector<uint64_t>&) { return 0; }
void engine::dragMove(float, float) {}
bool engine::dragEnd() { return false; }
bool engine::fileDrag(float, float) { return false; }
bool engine::fileDrop(const std::vector<std::string>&, float, float) { return false; }
bool engine::dataDragOver(platform::DataDragEvent*, float, float) { return false; }
void engine::clearDataOver() {}
bool engine::dataDrop(platform::DataDragEvent*, float, float) { return false; }

// Key consumers of the editor, static selection and value-drag code: none
// takes a key yet.
bool engine::dragCancel() { return false; }

// Scroll offsets (state::scrollTo), the glide's cancel (state::dropGlide) and
// scrolling into view (engine::reveal) are defined with the scroll state, scroll.cpp.

}  // namespace ruvi::ui
