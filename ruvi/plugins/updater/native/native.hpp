#pragma once
// The update window the application uses: each session's views drawn with the UI
// toolkit, answered with buttons, Enter and Escape, and sized to its content.
//
//   ruvi::Use({native::New({.Language = "zh-Hans"})});
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/internal/frontend/frontend.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/theme.hpp"

namespace ruvi::updater::native {

// The updater plugin whose sessions show in the native window.
ruvi::Plugin New(Options o);
// New with the default options, made when the package is initialised.
extern const ruvi::Plugin Plugin;

// Opens the window of one session: called by the plugin for each session it shows.
void open(std::shared_ptr<frontend::Session> s);

// What decides whether the content must be measured again.
struct layout {
  std::int64_t prompt = 0;
  std::string title, message, detail;
  bool bar = false, checkbox = false, release = false;
  float windowWidth = 0, windowHeight = 0;
  bool operator==(const layout&) const = default;
};

// The context's theme with the update window's colours.
ui::Theme theme(const ui::Theme& base);
// The background of the release-notes panel.
ui::Color panel(const ui::Theme& t);

// The state of one open window; touched only on the UI thread.
class window {
 public:
  window(std::shared_ptr<frontend::Session> s, frontend::Texts texts, std::shared_ptr<ui::Bitmap> icon)
      : s(std::move(s)), texts(std::move(texts)), icon(std::move(icon)) {}

  // One frame of the content.
  void view(ui::Context& ctx);

  const std::shared_ptr<frontend::Session> s;
  const frontend::Texts texts;
  const std::shared_ptr<ui::Bitmap> icon;
  std::int64_t prompt = -1;
  std::int64_t answered = -1;
  bool checked = false;
  layout built;
  std::pair<std::int64_t, std::int64_t> fitted{0, 0};

 private:
  ui::Element row(ui::Element e) const;
  ui::Element body(ui::Context& ctx, const frontend::View& v);
  ui::Element buttons(ui::Context& ctx, const frontend::View& v, bool aside);
  void keys(ui::Context& ctx, const frontend::View& v);
  bool off(const frontend::View& v, const frontend::Button& b) const;
  void respond(const frontend::View& v, const frontend::Button& b);
  void fit(ui::Context& ctx, const frontend::View& v, ui::Element body, ui::Element aside, ui::Element main);

  ui::Theme theme_;
};

// Makes the window state of a session: its texts, and its icon when the bytes decode.
std::shared_ptr<window> newWindow(const std::shared_ptr<frontend::Session>& s);

}  // namespace ruvi::updater::native
