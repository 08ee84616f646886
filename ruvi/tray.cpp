/*
 * Creates a tray icon and passes later changes to it on the main loop. Each use of the native
 * object happens inside onMain or onMainValue, which is also where it is checked for having been
 * destroyed. Clicks come back through a handler that keeps the Tray alive.
 */
#include "ruvi/tray.hpp"

#include <optional>

#include "ruvi/app.hpp"
#include "ruvi/backend.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/menu.hpp"
#include "ruvi/modules.hpp"

namespace ruvi {
namespace {

// Held by the native status item: the tray lives as long as its icon does.
class trayHandler final : public platform::TrayHandler {
 public:
  explicit trayHandler(std::shared_ptr<Tray> t) : t_(std::move(t)) {}
  void Clicked() override { fire(t_->onClick); }
  void RightClicked() override { fire(t_->onRight); }

 private:
  std::shared_ptr<Tray> t_;
};

}  // namespace

base::Result<std::shared_ptr<Tray>> NewTray(TrayOptions opts) {
  waitReady("NewTray", "trays");
  auto t = std::make_shared<Tray>();
  t->menu = opts.Menu;
  std::optional<base::Error> err;
  onMain([&] {
    auto n = backend().NewTray(std::make_shared<trayHandler>(t));
    if (!n) {
      err = n.error();
      return;
    }
    t->native = *n;
    auto& native = *t->native;
    if (!opts.Icon.empty()) {
      if (auto st = native.SetImage(opts.Icon, opts.IconIsTemplate); !st) {
        err = st.error();
        // The caller gets no tray, so nothing could ever remove this icon.
        native.Destroy();
        t->native.reset();
        return;
      }
    }
    if (!opts.Title.empty()) native.SetTitle(opts.Title);
    if (!opts.ToolTip.empty()) native.SetToolTip(opts.ToolTip);
    if (opts.Menu) native.SetMenu(opts.Menu->snapshot());
  });
  if (err) return base::Fail(*err);
  // No error and no native object means the function given to onMain did not run.
  if (!t->native) return base::Fail(errLoopStopped);
  return t;
}

void Tray::do_(const std::function<void(platform::Tray&)>& fn) {
  onMain([&] {
    // Checked on the main loop, in order with Destroy, so a setter called after Destroy does
    // nothing.
    if (native) fn(*native);
  });
}

base::Status Tray::SetIcon(const platform::Bytes& image, bool isTemplate) {
  // Keeps its default value when the icon is already gone and no image is set.
  base::Status st;
  do_([&](platform::Tray& n) { st = n.SetImage(image, isTemplate); });
  return st;
}

void Tray::SetTitle(const std::string& title) {
  do_([&](platform::Tray& n) { n.SetTitle(title); });
}

void Tray::SetToolTip(const std::string& tip) {
  do_([&](platform::Tray& n) { n.SetToolTip(tip); });
}

void Tray::SetMenu(std::shared_ptr<ruvi::Menu> m) {
  // Stored even when the icon is gone. The native side gets a snapshot, taken on the calling
  // thread, not the menu itself.
  menu = std::move(m);
  auto snap = menuSnapshot(menu);
  do_([&](platform::Tray& n) { n.SetMenu(snap); });
}

void Tray::PopUpMenu() {
  auto snap = menuSnapshot(menu);
  do_([&](platform::Tray& n) { n.PopUpMenu(snap); });
}

Rectangle Tray::Bounds() {
  return onMainValue([this] {
    if (!native) return Rectangle{};
    auto r = native->Bounds();
    return Rectangle{r.X, r.Y, r.Width, r.Height};
  });
}

void Tray::Destroy() {
  onMain([this] {
    // Makes a second Destroy harmless. The reset afterwards is what turns the other methods into
    // no-ops and makes Bounds return an empty rectangle.
    if (!native) return;
    native->Destroy();
    native.reset();
  });
}

}  // namespace ruvi
