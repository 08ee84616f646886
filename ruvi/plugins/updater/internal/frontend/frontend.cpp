/*
 * Turns a session's view into the JSON its page draws, and holds what the window code shares: the
 * content size, bringing a window on screen and the slot for the plugin maker.
 */
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"

#include <nlohmann/json.hpp>

#include "ruvi/window.hpp"

namespace ruvi::updater::frontend {

void to_json(nlohmann::json& j, const Button& b) {
  j = nlohmann::json::object();
  j["action"] = b.Action;
  j["label"] = b.Label;
  if (b.Default) j["default"] = true;
  if (b.Cancel) j["cancel"] = true;
  if (b.Aside) j["aside"] = true;
  if (b.Disabled) j["disabled"] = true;
}

void to_json(nlohmann::json& j, const View& v) {
  j = nlohmann::json::object();
  j["prompt"] = v.Prompt;
  if (v.Release) j["release"] = true;
  j["title"] = v.Title;
  if (!v.Message.empty()) j["message"] = v.Message;
  if (!v.Detail.empty()) j["detail"] = v.Detail;
  if (v.Bar) j["bar"] = true;
  // An indeterminate bar (-1) is sent; a missing key means 0.
  if (v.Progress != 0) j["progress"] = v.Progress;
  if (v.Checkbox) j["checkbox"] = true;
  if (v.Checked) j["checked"] = true;
  j["buttons"] = v.Buttons;
}

std::pair<int, int> Size(bool release) { return release ? std::pair{620, 440} : std::pair{480, 148}; }

void Show(const std::shared_ptr<ruvi::Window>& w, bool activate) {
  if (!w) return;
  if (activate) {
    w->Show();
    w->Focus();
  } else {
    w->ShowInactive();
  }
}

PluginMaker& NewPlugin() {
  // Created on the first call, so another file's static initialiser can fill it through the
  // reference in whatever order files are initialised.
  static PluginMaker maker;
  return maker;
}

}  // namespace ruvi::updater::frontend
