// The frame steps that belong to code still to come (the editor's editing and the
// list code, tooltips, text selection and text input, drag and drop, hover,
// toasts, poses, web views, accessibility, scroll state). The frame loop, commit
// and prune call them where they belong; here they do nothing.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/ui/editor.hpp"
#include "ruvi/ui/inputs.hpp"

namespace ruvi::ui {

// The text area's side of its editor: nothing is laid out yet.
std::shared_ptr<const text::Layout> areaParaLayout(area*, int) { return nullptr; }
text::CaretPosition areaHitPosition(area*, float, float) { return {}; }
float areaScrollY(const area*) { return 0; }
void areaReveal(area*) {}
void areaEdited(area*, const buffer::replaced&) {}

// The list code's part of the list inputs.
node* listOwner(listFrame*) { return nullptr; }
bool listHasCursor(listFrame*) { return false; }
void listClick(listFrame*, int, platform::Modifiers) {}
void listNavigate(listFrame*) {}
void listReorder(listFrame*) {}
void listFocus(listFrame*) {}

void engine::attachTooltip(node*, std::string_view, Color, Color) {}
void engine::buildToasts(context&) {}
void engine::noteWebView(node*, Rect) {}
void engine::placeWebViews() {}
void engine::accessibilityOn() {}
void engine::accessAction(const platform::SurfaceEvent&) {}
void engine::accessExport() {}
void engine::webViewPress(const platform::SurfaceEvent&) {}
// Editing: least behaviour.
void engine::editorPress(state*, int) {}
void engine::editorRelease(state*) {}
void engine::webViewTabOut(const std::shared_ptr<surface::WebView>&, bool) {}

// Scroll offsets (state::scrollTo), the glide's cancel (state::dropGlide) and
// scrolling into view (engine::reveal) are defined with the scroll state, scroll.cpp.

}  // namespace ruvi::ui
