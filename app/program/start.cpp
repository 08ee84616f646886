// The program's entry and start-up: configures the framework application (name,
// single instance, listeners, updater plugin, accessory policy) and, once the backend
// is ready, opens the files, loads settings and keys and makes the controller's parts.
#include "app/program/start.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/dicts.hpp"
#include "app/main.hpp"
#include "app/popup.hpp"
#include "base/log.hpp"
#include "base/queue.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/hotkeys.hpp"
#include "internal/platform/native.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/native/native.hpp"

namespace zindrel {

std::function<void(std::shared_ptr<platform::InputQueue>)>& startLoopHook() {
  static std::function<void(std::shared_ptr<platform::InputQueue>)> hook;
  return hook;
}

namespace {

std::string permsText(const platform::Permissions& p) {
  return fmt::format("{{Accessibility:{} ScreenRecording:{} NeedsAccessibility:{} NeedsScreenRecording:{}}}",
                     p.Accessibility, p.ScreenRecording, p.NeedsAccessibility, p.NeedsScreenRecording);
}

}  // namespace

void ready() {
  auto& z = app();
  auto dir = ruvi::App.Path("userData");
  std::string folder;
  if (!dir) {
    base::Logf("找不到用户数据目录：{}", dir.error());
  } else {
    folder = *dir;
  }
  const std::filesystem::path root(folder);
  z.settingsPath = (root / "settings.json").string();
  z.aiCache = core::OpenCache((root / "cache" / "explain.jsonl").string(), 5000);
  z.trCache = core::OpenCache((root / "cache" / "translate.jsonl").string(), 3000);
  z.vocab = core::OpenVocab((root / "vocab.json").string());

  // Only a missing file is a first run: a file that cannot be read or parsed is not.
  std::error_code ec;
  (void)std::filesystem::status(z.settingsPath, ec);
  const bool firstRun = ec == std::errc::no_such_file_or_directory;
  {
    std::lock_guard lock(z.mu);
    z.settings = core::LoadSettings(z.settingsPath, defaultSettings());
  }
  if (auto res = ruvi::App.Path("resources")) platform::SetResourceDir(*res);
  if (firstRun && platform::SystemModelStatus() == 0) {
    std::lock_guard lock(z.mu);
    z.settings.APIFormat = "system";
  }
  z.loadAPIKey();
  applyInput(z.snapshot().first);

  z.dicts = newDictManager((root / "dicts").string());

  std::thread([] {
    const auto start = std::chrono::steady_clock::now();
    if (auto st = platform::WarmUpOCR(); !st) {
      base::Logf("OCR 预热失败：{}", st.error());
    } else {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      base::Logf("OCR 预热完成（{}ms）", ms.count());
    }
  }).detach();

  const auto perms = platform::CheckPermissions();
  if (perms.NeedsAccessibility && !perms.Accessibility) platform::RequestAccessibility();
  z.screenRecordingAtLaunch = perms.ScreenRecording;
  base::Logf("Zindrel 已启动：{} 翻译鼠标下的词。权限：{}", platform::HotkeyLabel(z.snapshot().first.Hotkey),
             permsText(perms));

  z.popup = newPopup();

  z.events = std::make_shared<platform::InputQueue>(64);
  platform::StartInput(z.events);
  if (auto& loop = startLoopHook()) loop(z.events);

  z.setupTray();
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      ruvi::RunOnMain([] { app().refreshTray(); });
    }
  }).detach();

  if (firstRun) {
    z.openOnboarding();
    z.updateSettings([](core::Settings&) {});
    return;
  }
  if (perms.NeedsAccessibility && !perms.Accessibility) z.openSettings();
  std::thread([] { app().promptFirstDict(); }).detach();
}

int main() {
  ruvi::App.SetName("Zindrel");
  if (!ruvi::App.RequestSingleInstanceLock()) return 0;
  ruvi::App.OnSecondInstance(
      [](const std::vector<std::string>&, const std::string&) { ruvi::RunOnMain([] { app().openSettings(); }); });
  ruvi::App.OnActivate([](bool anyVisible) {
    if (!anyVisible) app().openSettings();
  });
  // An error registering the plugin stops the program before anything is shown.
  ruvi::Use({ruvi::updater::native::New({.Language = "zh-Hans"})});
  updaterReady = true;
  ruvi::App.SetActivationPolicy("accessory");
  ruvi::App.OnWindowAllClosed([] {});
  ruvi::App.OnBeforeQuit([](ruvi::QuitEvent&) {
    quitting = true;
    if (auto v = app().vocab) v->Flush();
  });
  ruvi::App.WhenReady(ready);
  if (auto st = ruvi::App.Run(); !st) {
    base::Logf("{}", st.error());
    return 1;
  }
  return 0;
}

}  // namespace zindrel
