// The frame steps that belong to code still to come (key routing and shortcuts,
// value inputs, notices and actions, text selection and text input, menus, drag
// and drop, hover, toasts, poses, web views, accessibility and the picture
// cache). The frame loop, commit and prune call them where they
// belong; here they do nothing.
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {

void textInputAdapter::release() {}

void engine::routeKeys() {}
void engine::dragScroll() {}
void engine::scrollTextSelection() {}
void engine::finalizeInputs(bool) {}
void engine::runNoticeActions() {}
void engine::applyFocusRequests() {}
void engine::runActions() {}
void engine::prepareSelectable(node*) {}
void engine::resolveMenu() {}
void engine::collectSelectable(node*, bool) {}
void engine::syncTextSelection() {}
void engine::syncDropFormats() {}
void engine::settleKeys() {}
void engine::updateTextInput() {}
void engine::showMenu() {}
void engine::noteGroups() {}
void engine::appendHitChain(float, float) {}
void engine::setHover(const std::vector<uint64_t>& ids) {
  if (&ids != &hover) hover.assign(ids.begin(), ids.end());
}
void engine::buildToasts(context&) {}
void engine::repose() {}
void engine::samplePose(node*) {}
void engine::noteWebView(node*, Rect) {}
void engine::placeWebViews() {}
void engine::accessibilityOn() {}
void engine::accessAction(const platform::SurfaceEvent&) {}
void engine::accessExport() {}
void engine::webViewPress(const platform::SurfaceEvent&) {}
void engine::webViewTabOut(const std::shared_ptr<surface::WebView>&, bool) {}
void engine::evictPictures() {}

}  // namespace ruvi::ui
