#pragma once
// The web-page update window: a window whose content is the page "page.html"
// filled with the session's texts and first view, the page's JSON form of a view,
// and the bridge service through which the page watches the session, asks for a
// size and answers.
//
// Only the page of the current session's own window may use the service; any other
// caller gets "only the update window may call the updater".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"
#include "ruvi/service.hpp"

namespace ruvi::updater {

class updater;
class session;

// A view as the page receives it: the release notes rendered as HTML.
struct pageView {
  std::int64_t Prompt = 0;
  bool Release = false;
  std::string Title;
  std::string Message;
  std::string Detail;
  bool Bar = false;
  double Progress = 0;
  bool Checkbox = false;
  bool Checked = false;
  std::vector<frontend::Button> Buttons;
  std::string Notes;  // an HTML fragment; empty when there are none

  // One object, keys in a fixed order, false, 0 and empty values left out except
  // "prompt", "title" and "buttons"; strings with "<", ">", "&", U+2028 and U+2029
  // escaped, so the text can stand inside a script element.
  base::Result<std::string> MarshalJSON() const;
  static void Describe(ruvi::tsgen::Record<pageView>& r);
};

pageView newPageView(const frontend::View& v);

// The files built into the program ("page.html"), by name.
std::optional<std::string_view> embeddedFile(std::string_view name);

// The page template filled in one pass: text inserted for one placeholder is never
// searched again. Every call draws a new script nonce.
std::string page(const frontend::Texts& t, const std::string& icon, const frontend::View& v);

// The icon bytes as a data address ("data:image/png;base64,…"); empty for none.
std::string iconURL(const std::vector<std::uint8_t>& icon);

// The web page's opener: creates the session's window with a page, keeps the page
// on the template (user-clicked safe links open in the browser), shows the window
// once the page is ready and loads the filled template.
void openWindow(std::shared_ptr<frontend::Session> s);

// The plugin's bridge service, bound as "plugin:updater".
struct service {
  std::shared_ptr<updater> u;

  // The current session when the caller is its window.
  base::Result<std::shared_ptr<::ruvi::updater::session>> session(const ruvi::CallContext& ctx) const;
  // Streams the current view at once and then every change, until the page goes away
  // or stops reading.
  base::Status Watch(const ruvi::CallContext& ctx, ruvi::Channel<pageView>* ch);
  base::Status Fit(const ruvi::CallContext& ctx, int width, int height);
  base::Status Respond(const ruvi::CallContext& ctx, std::int64_t prompt, const frontend::Action& action,
                       bool automaticDownloads);

  static void Describe(ruvi::tsgen::Record<service>& r) { r.Name("updater.service"); }
  static void Methods(ruvi::MethodTable<service>& m) {
    m.Add<&service::Watch>("Watch");
    m.Add<&service::Fit>("Fit");
    m.Add<&service::Respond>("Respond");
  }
};

}  // namespace ruvi::updater
