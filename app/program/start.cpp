// The program's entry and start-up: configures the framework application (name,
// single instance, listeners, updater plugin, accessory policy) and, once the backend
// is ready, opens the files, loads settings and keys and makes the controller's parts.
#include "app/program/start.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/dicts.hpp"
#include "app/main.hpp"
#include "app/card_seam.hpp"
#include "app/inline.hpp"
#include "app/licenses.hpp"
#include "app/tray.hpp"
#include "app/live.hpp"
#include "app/onboarding.hpp"
#include "app/ownfolders.hpp"
#include "app/popup.hpp"
#include "app/region.hpp"
#include "app/report.hpp"
#include "app/settings_view.hpp"
#include "base/files/folder.hpp"
#include "base/files/leftovers.hpp"
#include "base/log.hpp"
#include "base/poll.hpp"
#include "base/queue.hpp"
#include "base/workers.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/fileio.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/hotkeys.hpp"
#include "internal/platform/native.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/tap.hpp"
#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/plugin.hpp"
#include "ruvi/plugins/updater/native/native.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

namespace {

// The folders the program writes, held for the run from start-up on.
ownFolders& startFolders() {
  static auto* held = new ownFolders;  // writers may still save at exit
  return *held;
}

std::string permsText(const platform::Permissions& p) {
  return fmt::format("{{Accessibility:{} ScreenRecording:{} NeedsAccessibility:{} NeedsScreenRecording:{}}}",
                     p.Accessibility, p.ScreenRecording, p.NeedsAccessibility, p.NeedsScreenRecording);
}

std::string boundsText(const ruvi::Rectangle& r) {
  return fmt::format("{{X:{} Y:{} W:{} H:{}}}", r.X, r.Y, r.Width, r.Height);
}

// The card window's outer bounds; main thread.
ruvi::Rectangle cardBounds() {
  auto& p = app().popup;
  return p && p->win ? p->win->Bounds() : ruvi::Rectangle{};
}

std::string statusText(const base::Status& st) { return st ? std::string() : st.error().Message(); }

// The rectangle around the card that a screenshot takes, in points.
base::Status saveAround(const ruvi::Rectangle& r, const std::filesystem::path& file) {
  return platform::SaveScreenshot(r.X - 24, r.Y - 24, r.Width + 48, r.Height + 48, file.string());
}

// Polls cond on the main thread until it holds or bound has passed; whether it held.
bool awaitOnMain(const std::function<bool()>& cond, std::chrono::seconds bound) {
  return base::PollUntil([&] { return ruvi::onMainValue(cond); }, bound);
}

// Waits until the frame built from what the card shows now has been presented (on
// the GPU: its command buffer completed, then the layers committed), not for a time:
// on a busy machine that frame comes long after any fixed pause. A card that is not
// presented within the bound is taken as it is, and the log says so.
void awaitCard(const std::string& what) {
  constexpr std::chrono::seconds bound(20);
  const bool presented = awaitOnMain(
      [] {
        auto& p = app().popup;
        return !p || !p->win || p->win->Presented();
      },
      bound);
  if (!presented) base::Logf("[自检] {}：卡片的画面 {} 秒内没有显示出来，照现在的样子继续", what, bound.count());
}

// Waits until the card's request in state (its translation, its explanation) has
// ended, done or failed, within a bound that the log names when it passes: a card
// hidden before would cancel it, and what it keeps (the cached answer, the book's
// meaning) would be lost with it.
void awaitEnded(aiState popup::*state, const std::string& what) {
  constexpr std::chrono::seconds bound(30);
  const bool ended = awaitOnMain(
      [state] {
        auto& p = app().popup;
        return !p || !inProgress((*p).*state);
      },
      bound);
  if (!ended) base::Logf("[自检] {} {} 秒内没有结束，照现在的样子继续", what, bound.count());
}

void shot(const std::filesystem::path& folder, const std::string& name) {
  awaitCard(name);
  const auto r = ruvi::onMainValue([] { return cardBounds(); });
  const auto st = saveAround(r, folder / name);
  base::Logf("[自检] 截图 {}：窗口 {} {}", name, boundsText(r), statusText(st));
}

void hideCard() {
  if (auto& p = app().popup) p->hide();
}

// The in-place overlay's side of a region translation.
regionOverlay regionOverlayOf() {
  return {
      .open = [](const platform::Shot& shot, const core::Rect& rect,
                 bool ocrOnly) -> std::int64_t { return app().inline_->open(shot, rect, ocrOnly); },
      .generation = []() -> std::int64_t { return app().inline_->gen; },
      .fail =
          [](const std::string& message) {
            auto& v = *app().inline_;
            v.phase = inlinePhase::failed;
            v.errText = message;
            v.changed();
          },
      .showText = [](std::int64_t gen, const std::vector<platform::Block>& blocks,
                     const std::string& text) { app().inline_->showText(static_cast<int>(gen), blocks, text); },
      .startTranslation = [](std::int64_t gen, const std::vector<platform::Block>& blocks,
                             const std::string& text) { app().startInlineTranslation(static_cast<int>(gen), blocks, text); },
  };
}

// The region road from a screen point, for the region hotkey (on the loop's thread) and
// the tray's entries (on a worker after their delay).
void startRegionAt(double x, double y, int mode) {
  startRegion({.selector = app().region,
               .prepareCapture = [] { app().prepareCapture(); },
               .captureErrorText = [](std::string_view what,
                                      const base::Error& err) { return app().captureErrorText(what, err); },
               .showMessage = [](const std::string& text, double x, double y) { app().showMessage(text, x, y); },
               .grab = nullptr},
              x, y, static_cast<regionMode>(mode));
}

// What the tray's entries open.
void fillTrayCalls() {
  auto& t = trayCalls();
  t.startRegion = startRegionAt;
  t.liveVisible = [] { return app().live && app().live->visible; };
  t.stopLive = [] {
    if (app().live) app().live->stop();
  };
  t.openSettings = [] { app().openSettings(); };
  t.openSettingsTab = [](const std::string& tab) { app().openSettingsTab(tab); };
  t.openVocab = [] { app().openVocab(); };
  t.openOnboarding = [] { app().openOnboarding(); };
  t.openOCRDebug = [] { app().openOCRDebug(); };
  t.openLicenses = [] { openLicenses(); };
  t.reportsDir = [] {
    auto dir = reportsDir();
    return dir ? *dir : nullptr;
  };
}

}  // namespace

void popupSelfTest(const std::string& folder) {
  using namespace std::chrono_literals;
  const std::filesystem::path dir(folder);
  const auto [x, y] = ruvi::onMainValue([] {
    const auto d = ruvi::Screen.DisplayNearestPoint({0, 0});
    const auto& w = d.WorkArea;
    return std::pair<double, double>(w.X + w.Width / 2, w.Y + w.Height / 3);
  });
  core::Capture sample;
  sample.Token = "idempotent";
  sample.Line = "Make the migration idempotent so re-running it is safe.";
  sample.Method = "AX";
  sample.AppName = "Terminal";
  // The language the word is looked up in below: with none the card would find no
  // dictionary for the pair and leave the senses out.
  sample.Lang = "en";
  sample.WordRect = {x - 40, y - 9, 80, 18};
  const dictResult dr = app().dicts->lookup("en", "zh-Hans", "idempotent");
  // Each card comes the way the user's own lookup or tap brings it, a new capture
  // included, so every screenshot shows what the user would see at that moment.
  auto showSample = [&] { app().showCapturedResult(sample, dr, 42, x, y, nullptr); };

  ruvi::RunOnMain(showSample);
  shot(dir, "live-result.png");
  // The explanation streams while the card shows; the next card would cancel it.
  awaitEnded(&popup::ai, "语境解释");
  const std::string shortMsg = "没有取到词：光标处没有识别到英文词";
  ruvi::RunOnMain([&] {
    hideCard();
    app().showMessage(shortMsg, x, y);
  });
  shot(dir, "live-message.png");
  ruvi::RunOnMain([&] {
    hideCard();
    app().showMessage("没有取到词：AX：光标处没有可访问的元素（AXError -25211）；OCR：光标处没有识别到可以查的词", x, y);
  });
  shot(dir, "live-message-long.png");
  ruvi::RunOnMain([&] {
    hideCard();
    showSample();
  });
  awaitCard("连拍前的结果卡片");
  ruvi::Rectangle framed;
  ruvi::RunOnMain([&] {
    const ruvi::Rectangle before = cardBounds();
    hideCard();
    app().showMessage(shortMsg, x, y);
    // The message card sits where the pointer is, not beside the word: the shots take
    // both cards' rectangles, so each card shows whole, as the user sees it.
    const ruvi::Rectangle after = cardBounds();
    const int left = std::min(before.X, after.X), top = std::min(before.Y, after.Y);
    framed = {left, top, std::max(before.X + before.Width, after.X + after.Width) - left,
              std::max(before.Y + before.Height, after.Y + after.Height) - top};
  });
  const auto start = std::chrono::steady_clock::now();
  // Back to back, always of the same rectangle, to catch the change from the result
  // card to the message card.
  for (int i = 0; i < 6; ++i) {
    const auto name = fmt::format("burst-{}.png", i);
    const auto st = saveAround(framed, dir / name);
    const auto now = ruvi::onMainValue([] { return cardBounds(); });
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    base::Logf("[自检] 连拍 {}：{}ms 后，窗口 {} {}", name, ms.count(), boundsText(now), statusText(st));
  }
  // A double tap's capture holds the sentence it translates, as the card's sentence
  // tab needs: without it the tab would be shown active but disabled, faded.
  core::Capture sentence;
  sentence.Sentence = "The usual approach is to attach a unique key to every request.";
  sentence.Paragraph =
      "The usual approach is to attach a unique key to every request. The server stores the key with the result.";
  sentence.Method = "AX";
  sentence.AppName = "Terminal";
  sentence.WordRect = sample.WordRect;
  ruvi::RunOnMain([&] {
    hideCard();
    app().showCapturedTranslation(x, y, sentence, modeSentence, modeText(sentence, modeSentence), 30);
  });
  awaitEnded(&popup::tr, "句子翻译");
  shot(dir, "live-sentence.png");
  ruvi::RunOnMain([] {
    auto& p = app().popup;
    base::Logf("[自检] 句子翻译：{}（{}）", p->trText, p->trProvider);
  });
  ruvi::RunOnMain(hideCard);
}

void selfTest() {
  using namespace std::chrono_literals;
  while (!platform::InputActive()) std::this_thread::sleep_for(200ms);
  std::this_thread::sleep_for(500ms);
  const char* shotsEnv = std::getenv("ZINDREL_SHOTS");
  const char* modeEnv = std::getenv("ZINDREL_SELFTEST");
  const std::string shots = shotsEnv ? shotsEnv : "", mode = modeEnv ? modeEnv : "";
  if (mode == "popup" && !shots.empty()) {
    popupSelfTest(shots);
    return;
  }
  if (mode == "record") {
    ruvi::RunOnMain([] {
      app().openSettings();
      if (auto& v = app().settingsView) v->startRecording(hotkeyTrigger);
    });
    platform::SimulateModifierTap(58);
    // A single tap is taken only once the double-tap wait has passed without a
    // second one; under load that wait ends well after it is due.
    const auto recording = [] {
      return ruvi::onMainValue([] {
        auto& v = app().settingsView;
        return v && v->recording;
      });
    };
    for (auto until = std::chrono::steady_clock::now() + 30s; recording() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(20ms);
    ruvi::RunOnMain([] {
      auto& v = app().settingsView;
      base::Logf("[自检] 录制后的热键：{}，仍在录制：{}", platform::HotkeyLabel(app().snapshot().first.Hotkey),
                 v && v->recording);
    });
    return;
  }
  platform::SimulateModifierTap(61);
}

namespace {

// The newest damaged copy of name an earlier start kept aside in the folder, by its
// name; none when there is none.
std::optional<std::string> keptDamaged(const std::shared_ptr<base::Level>& data, const std::string& name) {
  if (!data) return std::nullopt;
  auto folder = data->Look();
  if (!folder) return std::nullopt;
  return base::NewestDamagedCopy(**folder, name);
}

}  // namespace

void ready() {
  auto& z = app();
  // The data folder and the folders in it, as main held them once it had the
  // single-instance lock (see app/ownfolders.hpp): every writer is handed the folder
  // it works in. Without the data folder every file stays in memory.
  std::shared_ptr<base::Level> data, cache;
  if (auto dir = ruvi::App.Folder("userData"); !dir) {
    base::Logf("找不到用户数据目录：{}（本次运行不保存设置、生词本和缓存）", dir.error());
  } else if (auto made = (*dir)->Use(); !made) {
    base::Logf("找不到用户数据目录：{}（本次运行不保存设置、生词本和缓存）", made.error().message);
  } else {
    data = *dir;
    cache = data->Child("cache");
  }
  // What saves cut short by an earlier run's end left behind, before anything here
  // writes; only by the one instance that holds the single-instance lock: beside a
  // running instance they are its saves' temporaries.
  if (ruvi::App.HoldsSingleInstanceLock()) core::ClearLeftovers(data);
  z.settingsFile = core::In(data, "settings.json");
  z.aiCache = core::OpenCache(core::In(cache, "explain.jsonl"), 5000);
  z.trCache = core::OpenCache(core::In(cache, "translate.jsonl"), 3000);
  z.vocab = core::OpenVocab(core::In(data, "vocab.json"));
  z.vocab->SetOnChange([] { app().vocabChanged(); });

  // Only a missing file is a first run: a file that cannot be read or parsed is not.
  // Without a folder nothing is ever kept, so every start is a first one. Nor is a
  // start that finds only a kept damaged copy: an earlier one put the file aside and
  // ended before it saved the settings in its place.
  std::error_code ec;
  if (z.settingsFile) (void)std::filesystem::status(z.settingsFile.path(), ec);
  const bool missing = z.settingsFile && ec == std::errc::no_such_file_or_directory;
  const auto kept = missing ? keptDamaged(data, "settings.json") : std::nullopt;
  const bool firstRun = !z.settingsFile || (missing && !kept);
  core::SettingsLoad load;
  {
    std::lock_guard lock(z.mu);
    z.settings = core::LoadSettings(z.settingsFile, defaultSettings(), &load);
    // The model the damaged file chose, when that much of it could be read: from the
    // copy kept aside when the start that kept it ended before saving.
    if (kept && !load.provider) {
      if (auto folder = data->Look())
        if (auto text = (*folder)->ReadRegular(*kept, {.max = core::kMaxSettingsFile}, O_NOFOLLOW | O_NONBLOCK))
          load.provider = core::ProviderOf(*text);
    }
    if (load.provider) z.settings.APIFormat = *load.provider;
  }
  // A damaged file was put aside: the settings go back in its place at once, or the
  // next start would find none and take itself for a first run.
  if (load.damaged || kept) {
    if (auto st = z.snapshot().first.Save(z.settingsFile); !st) base::LogLine(fmtErr("保存设置失败", st.error()));
  }
  // Requests of the "system" format stream from the on-device model.
  core::SystemModelStream = platform::SystemModelStream;
  if (auto res = ruvi::App.Path("resources")) platform::SetResourceDir(*res);
  // A recognition's picture, kept while debugging, in the program's own cache folder.
  platform::SetDebugFolder(cache);
  if (firstRun && platform::SystemModelStatus() == 0) {
    std::lock_guard lock(z.mu);
    z.settings.APIFormat = "system";
  }
  z.loadAPIKey();
  applyInput(z.snapshot().first);

  z.dicts = newDictManager(data ? data->Child("dicts") : nullptr);
  z.dicts->setOnChange([] {
    ruvi::RunOnMain([] {
      auto& c = app();
      if (c.settingsView) c.settingsView->redraw();
      if (c.onboarding && c.onboarding->win) c.onboarding->win->Invalidate();
    });
  });

  goWorker("ocr warm-up", [stop = workers().context()] {
    const auto start = std::chrono::steady_clock::now();
    // Ends with the application's workers at quit, quietly: nothing failed.
    if (auto st = platform::WarmUpOCR(stop); !st) {
      if (!stop.Done()) base::Logf("OCR 预热失败：{}", st.error());
    } else {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      base::Logf("OCR 预热完成（{}ms）", ms.count());
    }
  });

  const auto perms = platform::CheckPermissions();
  if (perms.NeedsAccessibility && !perms.Accessibility) platform::RequestAccessibility();
  z.screenRecordingAtLaunch = perms.ScreenRecording;
  base::Logf("Zindrel 已启动：{} 翻译鼠标下的词。权限：{}", platform::HotkeyLabel(z.snapshot().first.Hotkey),
             permsText(perms));

  z.popup = newPopup();
  z.popup->onMode = [](popupMode m) { app().switchMode(static_cast<int>(m)); };
  z.popup->onVocab = [] { app().toggleVocab(); };
  z.popup->onWriteKind = [](int kind) { app().switchWriteKind(kind); };
  z.popup->onReplace = [] { app().replaceWrite(); };
  lookupCalls().startWrite = [](double x, double y) { app().startWrite(x, y); };
  lookupCalls().startRegion = startRegionAt;
  z.popup->onAsk = [](const std::string& label, const std::string& question) { app().askFollowUp(label, question); };
  z.popup->onOpenVocab = [] { app().openVocab(); };
  z.popup->onSettings = [] { app().openSettings(); };
  z.popup->onReport = [] { app().reportProblem(); };

  // The first-run guide's permission step shows the Settings window's permission rows.
  permissionRowsHook = [](zindrel& a, ruvi::ui::Context& ctx, const palette& p, const platform::Permissions& perms) {
    return permissionRows(ctx, a, perms, p);
  };
  z.region = newRegionSelector();
  z.region->onDone = [](platform::Shot shot, core::Rect rect, regionMode mode) {
    if (mode == 2) {
      app().live->start(rect);
      return;
    }
    goWorker("region", [shot = std::move(shot), rect, mode] {
      translateRegion(regionOverlayOf(), shot, rect, mode == 1);
    });
  };
  z.inline_ = newInlineView();
  z.live = newLiveView({
      .translator = [](const std::string& text) { return app().liveRequestFor(text); },
      .refreshTray = [] { app().refreshTray(); },
  });
  z.inline_->onLive = [](core::Rect rect) { app().live->start(rect); };

  z.events = std::make_shared<platform::InputQueue>(64);
  platform::StartInput(z.events);
  goWorker("input loop", [] { app().loop(); });
  if (const char* v = std::getenv("ZINDREL_SELFTEST"); v && *v) goWorker("self-test", selfTest);

  fillTrayCalls();
  z.setupTray();
  goWorker("tray ticker", [stop = workers().context()] {
    while (stop.Sleep(std::chrono::seconds(2))) ruvi::RunOnMain([] { app().refreshTray(); });
  });

  if (firstRun) {
    z.openOnboarding();
    z.updateSettings([](core::Settings&) {});
    return;
  }
  if (perms.NeedsAccessibility && !perms.Accessibility) z.openSettings();
  goWorker("dictionary offer", [] { app().promptFirstDict(); });
}

void addListeners() {
  ruvi::App.OnSecondInstance(
      [](const std::vector<std::string>&, const std::string&) { ruvi::RunOnMain([] { app().openSettings(); }); });
  ruvi::App.OnActivate([](bool anyVisible) {
    if (!anyVisible) app().openSettings();
  });
  // Because a listener is there, closing the last window does not quit.
  ruvi::App.OnWindowAllClosed([] {});
  ruvi::App.OnBeforeQuit([](ruvi::QuitEvent&) {
    quitting = true;
    if (auto v = app().vocab) v->Flush();
  });
  // The quit is settled: every request ends now, before the main thread's queue is
  // drained for the last time, so no stream keeps posting into that drain while a
  // server sends on.
  ruvi::App.OnQuit([] { workers().Cancel(); });
}

void configure() {
  addListeners();
  // An error registering the plugin stops the program before anything is shown.
  ruvi::Use({ruvi::updater::native::New({.Language = "zh-Hans"})});
  updaterReady = true;
  ruvi::App.SetActivationPolicy("accessory");
  ruvi::App.WhenReady(ready);
}

void end() {
  // The run is over and the main-thread queue stopped, so no worker waits for the
  // main thread any more: what is cancelled returns within the bound. A worker
  // still running then is named in the log by the group. The single-instance lock
  // stays until the process ends, after this: a later instance (a relaunch too)
  // clears what it finds only once nothing here writes any more.
  stopWorkers(std::chrono::seconds(2));
  destroyApp();
}

int main() {
  // Output whose reader went (`Zindrel | head`, a closed terminal) is a write that
  // fails, not the end of the program: the log line is lost, the run goes on.
  ::signal(SIGPIPE, SIG_IGN);
  ruvi::App.SetName("Zindrel");
  if (!ruvi::App.RequestSingleInstanceLock()) return 0;
  // One root, now that this is the only instance: the home opened once and from it
  // every folder the program writes, one level at a time by name, held for the run,
  // so that one deleted later is found again from the level above it.
  startFolders() = holdOwnFolders();
  configure();
  auto st = ruvi::App.Run();
  end();
  if (!st) {
    base::Logf("{}", st.error());
    return 1;
  }
  return 0;
}

}  // namespace zindrel
