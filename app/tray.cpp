#include "app/tray.hpp"

#include <thread>

#include <fmt/format.h>

#include "app/main.hpp"
#include "app/trayicon.hpp"
#include "base/log.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/hotkeys.hpp"
#include "internal/platform/tap.hpp"
#include "ruvi/app.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/tray.hpp"
#include "ruvi/ui/text/popup_menu.hpp"

namespace zindrel {

const char* const kWebsite = "https://zindrel.app";

std::string makeReportsDir() {
  auto& dirOf = trayCalls().reportsDir;
  if (!dirOf) return {};
  const auto dir = dirOf();
  if (!dir) return {};
  // 0755 (under the umask) whatever the caller's defaults. A folder that cannot be
  // made is still named: revealing it then says what is wrong.
  (void)dir->Use(0755);
  return dir->path();
}

trayHooks& trayCalls() {
  static trayHooks hooks;
  return hooks;
}

namespace {

using Click = std::function<void(const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&)>;

// A click handler that calls the hook picked from the table, when it is set.
template <typename F>
Click callHook(F pick) {
  return [pick](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) {
    // A copy: the hook may change the table while it runs.
    if (auto fn = pick(trayCalls())) fn();
  };
}

ruvi::MenuItemRef item(ruvi::MenuItem m) { return std::make_shared<ruvi::MenuItem>(std::move(m)); }
ruvi::MenuItemRef separator() { return item({.Type = "separator"}); }

// A region entry's click: the region road in mode, taken from the table at the
// click (on the main thread, which alone touches the table) and run after the delay.
void startRegionLater(int mode, const ruvi::MenuItemRef& it, const std::shared_ptr<ruvi::Window>& w) {
  auto start = trayCalls().startRegion;
  if (!start) return;
  trayAction([start = std::move(start), mode](double x, double y) { start(x, y, mode); })(it, w);
}

Click regionEntry(int mode) {
  return [mode](const ruvi::MenuItemRef& it, const std::shared_ptr<ruvi::Window>& w) { startRegionLater(mode, it, w); };
}

// Opens the reports folder, made first when missing.
void openReports() {
  const std::string dir = makeReportsDir();
  if (!dir.empty()) (void)ruvi::Shell.OpenPath(dir);
}

}  // namespace

Click trayAction(std::function<void(double x, double y)> fn) {
  return [fn = std::move(fn)](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) {
    const auto at = platform::MouseLocation().value_or(platform::cgPoint{});
    goWorker("tray action", [fn, at] {
      std::this_thread::sleep_for(kTrayActionDelay);
      fn(at.X, at.Y);
    });
  };
}

void zindrel::setupTray() {
  auto live = item({.ID = "live", .Label = "持续翻译区域", .Type = "checkbox"});
  live->Click = [](const ruvi::MenuItemRef& it, const std::shared_ptr<ruvi::Window>& w) {
    auto& hooks = trayCalls();
    if (hooks.liveVisible && hooks.liveVisible()) {
      if (hooks.stopLive) hooks.stopLive();
      return;
    }
    // The check mark waits for live translation to really run (the next refresh).
    it->SetChecked(false);
    startRegionLater(2, it, w);
  };

  ruvi::MenuItems help{
      item({.Label = "使用引导", .Click = callHook([](trayHooks& h) -> auto& { return h.openOnboarding; })}),
      item({.Label = "访问官网",
            .Click = [](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) {
              (void)ruvi::Shell.OpenExternal(kWebsite);
            }}),
      separator(),
      item({.Label = "截图识别调试", .Click = callHook([](trayHooks& h) -> auto& { return h.openOCRDebug; })}),
      item({.Label = "打开反馈材料文件夹",
            .Click = [](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) { openReports(); }}),
      separator(),
      item({.Label = "开源许可", .Click = callHook([](trayHooks& h) -> auto& { return h.openLicenses; })}),
  };

  ruvi::MenuItems entries{
      item({.ID = "status",
            .Label = "Zindrel",
            .Disabled = true,
            .Click =
                [](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) {
                  if (auto& fn = trayCalls().openSettingsTab) fn("权限");
                }}),
      separator(),
      item({.ID = "region", .Label = "框选翻译", .Click = regionEntry(0)}),
      item({.ID = "ocr", .Label = "框选复制文字", .Click = regionEntry(1)}),
      live,
      separator(),
      item({.ID = "vocab", .Label = "生词本", .Click = callHook([](trayHooks& h) -> auto& { return h.openVocab; })}),
      separator(),
      item({.ID = "pause",
            .Label = "暂停取词",
            .Type = "checkbox",
            .Click =
                [](const ruvi::MenuItemRef& it, const std::shared_ptr<ruvi::Window>&) {
                  // The framework flipped the mark before this runs.
                  const bool paused = it->IsChecked();
                  app().updateSettings([paused](core::Settings& s) { s.Paused = paused; });
                }}),
      item({.Label = "设置…",
            .Accelerator = "CmdOrCtrl+,",
            .Click = callHook([](trayHooks& h) -> auto& { return h.openSettings; })}),
      item({.Label = "帮助", .Submenu = help}),
      ruvi::updater::MenuItem(),
      separator(),
      item({.Label = "退出 Zindrel",
            .Accelerator = "CmdOrCtrl+Q",
            .Click =
                [](const ruvi::MenuItemRef&, const std::shared_ptr<ruvi::Window>&) {
                  if (auto& fn = trayCalls().quit) fn();
                  else ruvi::App.Quit();
                }}),
  };
  trayMenu = ruvi::NewMenu(entries);

  auto created = ruvi::NewTray(
      {.Icon = trayIcon(false), .IconIsTemplate = true, .Title = "", .ToolTip = "Zindrel", .Menu = trayMenu});
  if (!created) {
    base::Logf("⚠️  创建托盘图标失败：{}", created.error());
    return;
  }
  tray = *created;
  ruvi::App.OnWillQuit([t = std::weak_ptr<ruvi::Tray>(tray)](ruvi::QuitEvent&) {
    if (auto held = t.lock()) held->Destroy();
  });
  refreshTray();
}

void zindrel::refreshTray() {
  // Nothing to bring in line until the tray and its menu exist.
  if (!trayMenu) return;
  const auto s = snapshot().first;
  const bool active = platform::InputActive();

  std::string tip = "Zindrel";
  std::string status = platform::HotkeyLabel(s.Hotkey) + " 查词";
  if (!active) {
    tip = "Zindrel：需要辅助功能权限";
    status = "⚠️ 需要辅助功能权限，点这里授权…";
  } else if (s.Paused) {
    tip = "Zindrel（已暂停）";
    status = "已暂停取词";
  }
  const std::int64_t due = vocab ? vocab->DueCount() : 0;
  std::string vocabLabel = "生词本";
  if (due > 0) {
    if (active) status += fmt::format(" · {} 个生词待复习", due);
    vocabLabel = fmt::format("生词本（{} 个待复习）", due);
  }

  ::zindrel::trayState next{.status = status,
                            .needsPermission = !active,
                            .region = platform::HotkeyAccelerator(s.RegionHotkey),
                            .vocab = vocabLabel};
  if (next != trayState) {
    trayState = next;
    if (auto it = trayMenu->ItemByID("status")) {
      it->SetLabel(next.status);
      it->SetEnabled(next.needsPermission);
    }
    if (auto it = trayMenu->ItemByID("region")) it->SetAccelerator(next.region);
    if (auto it = trayMenu->ItemByID("vocab")) it->SetLabel(next.vocab);
  }

  // The marks are compared with the items themselves: a click flips them behind
  // the stored texts' back.
  const bool liveOn = trayCalls().liveVisible && trayCalls().liveVisible();
  if (auto it = trayMenu->ItemByID("live"); it && it->IsChecked() != liveOn) it->SetChecked(liveOn);
  if (auto it = trayMenu->ItemByID("pause"); it && it->IsChecked() != s.Paused) it->SetChecked(s.Paused);

  if (tray && (s.Paused != trayPaused || tip != trayTip)) {
    if (s.Paused != trayPaused) (void)tray->SetIcon(trayIcon(s.Paused), true);
    tray->SetToolTip(tip);
    trayPaused = s.Paused;
    trayTip = tip;
  }
}

}  // namespace zindrel
