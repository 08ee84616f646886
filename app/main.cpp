#include "app/main.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/settings_view.hpp"
#include "app/dicts.hpp"
#include "app/inline.hpp"
#include "app/onboarding.hpp"
#include "app/popup.hpp"
#include "app/region.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/waittest.hpp"
#include "base/queue.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/vocab.hpp"
#include "internal/core/redact.hpp"
#include "internal/platform/capture.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/mainloop.hpp"
#include "internal/platform/native.hpp"
#include "ruvi/secrets.hpp"
#include "ruvi/ui/core/window_content.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

const std::map<std::string, apiProvider, std::less<>> apiProviders = {
    {"anthropic", {"anthropic-api-key", "ANTHROPIC_API_KEY"}},
    {"openai", {"openai-api-key", "OPENAI_API_KEY"}},
};

const std::vector<modelFormat> modelFormats = {
    {"anthropic", "Claude"},
    {"openai", "OpenAI 兼容"},
    {"system", "Apple 本机模型"},
};

std::atomic<bool> updaterReady{false};
std::atomic<bool> quitting{false};

namespace {

// Built-in patterns: one that fails to compile is a programming error.
const re2::RE2& mustCompile(const re2::RE2& re) {
  if (!re.ok()) base::Fatalf("zindrel: pattern {}: {}", re.pattern(), re.error());
  return re;
}

// Made on first use rather than by a global's constructor, so it never runs
// before the core's own load-time values exist.
std::mutex appMu;
std::unique_ptr<zindrel> appOwned;
std::atomic<zindrel*> appNow{nullptr};

std::unique_ptr<zindrel>& appSlot() {
  if (!appNow.load(std::memory_order_acquire)) {
    std::lock_guard lock(appMu);
    if (!appOwned) {
      appOwned = std::make_unique<zindrel>();
      appNow.store(appOwned.get(), std::memory_order_release);
    }
  }
  return appOwned;
}

}  // namespace

const re2::RE2& blankLineRE() {
  static const re2::RE2 re(R"(\n\s*\n)");
  return mustCompile(re);
}

const re2::RE2& posLabelRE() {
  static const re2::RE2 re(R"(^([a-z]+\.)\s*)");
  return mustCompile(re);
}

const re2::RE2& bracketLabelRE() {
  static const re2::RE2 re(R"(^\[([^\]]+)\]\s*)");
  return mustCompile(re);
}

const core::Settings& defaultSettings() {
  static const core::Settings s = [] {
    core::Settings d = core::DefaultSettings();
    d.Hotkey = {"modifier_tap", 61, false, 0};  // right Option
    d.RegionHotkey = {"combo", 1, false, core::kModOption | core::kModShift};  // S
    d.WriteHotkey = {"combo", 13, false, core::kModOption | core::kModShift};  // W
    return d;
  }();
  return s;
}

std::string fmtErr(std::string_view what, const base::Error& err) {
  return fmt::format("{}：{}", what, err.Message());
}

std::string providerOf(const core::Settings& s) {
  if (s.APIFormat == "openai" || s.APIFormat == "system") return s.APIFormat;
  return "anthropic";
}

zindrel::zindrel()
    // Until start-up opens the files, results and the book live in memory only.
    : aiCache(core::OpenCache({}, 0)), trCache(core::OpenCache({}, 0)), vocab(core::OpenVocab({})) {}

zindrel::~zindrel() {
  // Reverse order of start-up: the tray, the views (their windows closed at the
  // quit), the dictionaries, then the book and the caches.
  trayMenu.reset();
  tray.reset();
  live.reset();
  inline_.reset();
  region.reset();
  popup.reset();
  shownDict.reset();
  dicts.reset();
  vocab.reset();
  trCache.reset();
  aiCache.reset();
}

zindrel& app() {
  if (auto* z = appNow.load(std::memory_order_acquire)) return *z;
  return *appSlot();
}

void destroyApp() {
  std::unique_ptr<zindrel> gone;
  {
    std::lock_guard lock(appMu);
    appNow.store(nullptr, std::memory_order_release);
    gone = std::move(appOwned);
  }
}

namespace {

// The group the controller's workers run in: one for the life of the program. A
// test reset stops and joins it and puts a fresh one in its place, so it is reached
// through an atomic by the next test's workers.
struct workerGroup {
  std::unique_ptr<base::Workers> owned = std::make_unique<base::Workers>();
  std::atomic<base::Workers*> now{owned.get()};
};

workerGroup& group() {
  static workerGroup g;
  return g;
}

// The input loop ends when its queue is closed; everything else the group's
// context reaches, or it returns on its own.
void closeInput() {
  if (auto* z = appNow.load(std::memory_order_acquire); z && z->events) z->events->Close();
}

}  // namespace

base::Workers& workers() { return *group().now.load(std::memory_order_acquire); }

void goWorker(std::string name, std::function<void()> fn) { workers().Go(std::move(name), std::move(fn)); }

void resetAppForTest() {
  // As at quit: the old controller's workers are cancelled and joined before it
  // goes. They may wait for the main thread meanwhile, so the wait runs off it while
  // the main thread keeps serving the queue. The bound is far beyond what a
  // cancelled worker needs; one still running then is a fault of the test that
  // started it, and freeing the controller under it would hide that.
  closeInput();
  const auto left =
      ruvi::offMain([] { return workers().Stop(std::chrono::seconds(10) * base::waittest::slowdown); });
  if (!left.empty()) base::Fatalf("resetAppForTest: workers still running: {}", fmt::join(left, ", "));
  std::unique_ptr<zindrel> gone;
  {
    std::lock_guard lock(appMu);
    gone = std::move(appOwned);
    auto fresh = std::make_unique<base::Workers>();
    group().now.store(fresh.get(), std::memory_order_release);
    group().owned = std::move(fresh);
    appOwned = std::make_unique<zindrel>();
    appNow.store(appOwned.get(), std::memory_order_release);
  }
  // The input hook's view of the old controller's windows goes with them: a card it
  // left showing would keep Escape from reaching applications in later tests.
  platform::SetPopupVisible(false);
  platform::SetSelecting(false);
}

std::vector<std::string> stopWorkers(std::chrono::steady_clock::duration bound) {
  closeInput();
  // As much longer as the build runs slower: a cancelled recognition returns at its
  // next step, which under ThreadSanitizer takes seconds.
  return workers().Stop(bound * base::waittest::slowdown);
}

std::pair<core::Settings, std::string> zindrel::snapshot() const {
  std::lock_guard lock(mu);
  const std::string provider = providerOf(settings);
  // The model on the device takes no key, whatever the map holds.
  auto it = provider == "system" ? keys.end() : keys.find(provider);
  return {settings, it == keys.end() ? std::string() : it->second.value};
}

apiKey zindrel::keyFor(std::string_view provider) const {
  std::lock_guard lock(mu);
  auto it = keys.find(provider);
  return it == keys.end() ? apiKey{} : it->second;
}

void zindrel::updateSettings(const std::function<void(core::Settings&)>& edit) {
  core::Settings s;
  {
    std::lock_guard lock(mu);
    edit(settings);
    s = settings;
  }
  // A failed save keeps the edit in memory; the next successful save writes it.
  // Without a user-data folder (said once at start-up) nothing is saved.
  if (settingsFile) {
    if (auto st = s.Save(settingsFile); !st) base::LogLine(fmtErr("保存设置失败", st.error()));
  }
  applyInput(s);
  refreshTray();
}

void zindrel::loadAPIKey() {
  std::map<std::string, apiKey, std::less<>> loaded;
  bool keychainDown = false;
  for (const auto& [provider, src] : apiProviders) {
    // Any keychain failure, or an empty entry, falls back to the variable. A keychain
    // that fails otherwise than by a missing entry (another process holds it, say)
    // is said once and not asked again this time: each read may wait for it.
    if (!keychainDown) {
      auto secret = ruvi::Secrets.Get("", std::string(src.account));
      if (secret && !secret->empty()) {
        loaded[provider] = {std::string(secret->begin(), secret->end()), keyKeychain};
        continue;
      }
      if (!secret && !secret.error().Is(ruvi::ErrSecretNotFound)) {
        keychainDown = true;
        base::LogLine(fmtErr("读取钥匙串失败，暂按未保存 API key 处理", secret.error()));
      }
    }
    const char* env = std::getenv(std::string(src.env).c_str());
    if (env && *env) loaded[provider] = {env, keyEnv};
  }
  std::lock_guard lock(mu);
  keys = std::move(loaded);
}

std::pair<core::LLMConfig, std::string> llmFor(const core::Settings& s, const std::string& key) {
  core::LLMConfig cfg = s.LLM();
  if (!cfg.OnDevice()) cfg.APIKey = key;
  const auto refuse = [](std::string reason) { return std::pair{core::LLMConfig{}, std::move(reason)}; };
  if (!s.AIEnabled) return refuse("语境解释已关闭");
  if (cfg.OnDevice()) {
    // No key, model or local-only rule applies to the model on the device.
    platform::ModelStatus status = platform::SystemModelStatus();
    if (status == platform::kModelAvailable) return {cfg, ""};
    return refuse(fmt::format("Apple 本机模型不可用：{}", status.Text()));
  }
  const bool local = core::IsLocalURL(cfg.BaseURL);
  if (s.LocalOnly && !local) return refuse("纯本地模式下不使用在线大模型");
  // A local server (a local Ollama, say) needs no key.
  if (cfg.APIKey.empty() && !local) return refuse("还没有填写 API key");
  if (cfg.Model.empty()) return refuse("还没有填写模型");
  return {cfg, ""};
}

std::pair<core::LLMConfig, std::string> zindrel::llm() const {
  auto [s, key] = snapshot();
  return llmFor(s, key);
}

std::pair<core::LLMConfig, bool> zindrel::llmConfig() const {
  auto [cfg, reason] = llm();
  return {cfg, reason.empty()};
}

void applyInput(const core::Settings& s) {
  platform::SetHotkeys(s.Hotkey, s.RegionHotkey, s.WriteHotkey);
  platform::SetPaused(s.Paused);
}

// ---- the Settings window ----

void zindrel::openSettings() {
  if (settingsWin) {
    settingsWin->Show();
    settingsWin->Focus();
    return;
  }
  std::shared_ptr<::zindrel::settingsView> sv = newSettingsView(*this);
  // Read now, not on the first pass: a caller that asks for the permission tab
  // right after opening (the tray) finds it in the list.
  sv->perms = platform::CheckPermissions();
  ruvi::WindowOptions o;
  o.Title = "Zindrel 设置";
  o.Width = 600;
  o.Height = 560;
  o.TitleBarStyle = "hidden";
  o.DisableResize = true;
  o.DisableMaximize = true;
  o.DisableFullScreen = true;
  o.Content = ruvi::ui::View([weak = std::weak_ptr(sv)](ruvi::ui::Context& ctx) {
    if (auto v = weak.lock()) v->view(ctx);
  });
  settingsView = sv;
  settingsWin = ruvi::NewWindow(std::move(o));
  settingsWin->OnClosed([this, weak = std::weak_ptr(sv)] {
    // Only this window's own record is ended and forgotten.
    auto v = weak.lock();
    if (!v || v != settingsView) return;
    // A recording in progress ends without a key, so the old hotkey stays.
    if (v->recording) v->finishRecording(std::nullopt);
    settingsWin.reset();
    settingsView.reset();
  });
  settingsWin->Show();
  settingsWin->Focus();
}

void zindrel::openSettingsTab(std::string_view title) {
  openSettings();
  const std::vector<settingsTab> list = ::zindrel::settingsView::tabs(settingsView->perms);
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].title == title) settingsView->tab = static_cast<int>(i);
  settingsView->redraw();
}

}  // namespace zindrel

// ---- the lookup road ----

namespace zindrel {

namespace {

int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

lookupHooks& lookupCalls() {
  static lookupHooks hooks;
  return hooks;
}

void zindrel::loop() {
  const std::shared_ptr<base::Queue<platform::InputEvent>> q = events;
  if (!q) return;
  while (auto ev = q->Receive()) {
    const double x = ev->X, y = ev->Y;
    switch (ev->Kind) {
      case platform::EventTrigger:
        base::Logf("触发取词 ({:.0f}, {:.0f}) 第 {} 下", x, y, ev->Count);
        if (ev->Count >= 2) {
          translate(x, y, ev->Count);
        } else {
          trigger(x, y);
        }
        break;
      case platform::EventPointerMove:
        ruvi::onMain([&] { pointerMoved(x, y); });
        break;
      case platform::EventClick:
        ruvi::onMain([&] { clicked(x, y); });
        break;
      case platform::EventEscape:
        ruvi::onMain([&] { escape(); });
        break;
      case platform::EventRegion:
        base::Logf("框选翻译 ({:.0f}, {:.0f})", x, y);
        if (auto& f = lookupCalls().startRegion) f(x, y, 0);
        break;
      case platform::EventWrite:
        if (auto& f = lookupCalls().startWrite) f(x, y);
        break;
      default:
        break;
    }
  }
}

void zindrel::pointerMoved(double x, double y) {
  if (!popup) return;
  popup->updatePassThrough(x, y);
  if (!popup->pinned && popup->moved()) {
    popup->pinned = true;
    popup->changed();
  }
  const double d = std::hypot(x - anchorX, y - anchorY);
  if (popup->visible && !popup->pinned && d > 140 && !popupContains(x, y, 24)) popup->hide();
}

void zindrel::clicked(double x, double y) {
  if (popup && !popup->pinned && !popupContains(x, y, 0)) popup->hide();
  if (inline_) {
    const core::Rect& f = inline_->frame;
    const bool inside = inline_->visible && x >= f.X && x <= f.X + f.W && y >= f.Y && y <= f.Y + f.H;
    if (!inside) inline_->close();
  }
}

void zindrel::escape() {
  if (region) region->cancel();
  if (inline_) inline_->close();
  if (popup) popup->hide();
}

void zindrel::prepareCapture() {
  const bool wasVisible = ruvi::onMainValue([this] {
    const bool shown = (popup && popup->visible) || (inline_ && inline_->visible);
    if (popup) popup->hide();
    if (inline_) inline_->close();
    if (cancelAI) {
      auto cancel = std::move(cancelAI);
      cancelAI = nullptr;
      cancel();
    }
    return shown;
  });
  // The next screenshot must not show the application's own windows.
  if (wasVisible) std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

bool zindrel::superseded() const {
  // Pointer moves, clicks and Escape queued while the card showed say nothing about
  // a newer request: only another lookup, region or writing-aid event overtakes.
  return events && events->Any([](const platform::InputEvent& e) {
           return e.Kind == platform::EventTrigger || e.Kind == platform::EventRegion ||
                  e.Kind == platform::EventWrite;
         });
}

void zindrel::trigger(double x, double y) {
  const auto start = std::chrono::steady_clock::now();
  prepareCapture();
  auto [s, key] = snapshot();
  base::Result<platform::Captured> got = platform::Capture(x, y, s.OCREnabled, /*wide=*/false);
  core::Capture c = got ? got->Capture : core::Capture{};
  std::optional<base::Error> err;
  if (!got) err = got.error();
  noteCapture(c, err);
  if (superseded()) return;
  if (err) {
    base::LogLine(fmtErr("没有取到词", *err));
    ruvi::onMain([&] { showMessage(captureErrorText("词", *err), x, y); });
    return;
  }
  dictResult dr = dicts ? dicts->lookup(c.Lang, s.TargetLang, c.Token) : dictResult{};
  const int64_t elapsed = msSince(start);
  base::Logf("[{}] {} 个字符，{}（{}ms）", c.Method, base::utf8::RuneCount(c.Token), c.Lang, elapsed);
  refineFn refine = got->Refine;
  ruvi::onMain([&] {
    showCapturedResult(c, dr, elapsed, x, y, refine);
    if (onboarding) onboarding->noteTry(c.Token);
  });
}

void zindrel::showCapturedResult(const core::Capture& c, const dictResult& dr, int64_t elapsed, double x, double y,
                                 refineFn refine) {
  if (popup) popup->newCapture();
  showResult(c, dr, elapsed, x, y, std::move(refine));
}

bool zindrel::popupContains(double x, double y, double margin) {
  return popup && popup->visible && popup->cardContains(x, y, margin);
}

std::string zindrel::captureErrorText(std::string_view what, const base::Error& err) {
  if (err.Is(platform::ErrNoScreenRecording)) {
    const platform::Permissions p = platform::CheckPermissions();
    if (!p.ScreenRecording)
      return "这里的文字要截图识别，需要屏幕录制权限。请在 Zindrel 设置 → 权限 中授权，授权后重启 App。";
    if (!screenRecordingAtLaunch) return "屏幕录制已授权，重启 Zindrel 后就能识别这里的文字。";
  }
  return fmt::format("没有取到{}：{}", what, err.Message());
}

void zindrel::beginContent() {
  popup->gen++;
  for (auto* slot : {&cancelAI, &cancelAsk}) {
    if (*slot) {
      auto cancel = std::move(*slot);
      *slot = nullptr;
      cancel();
    }
  }
  popup->followUps.clear();
  popup->question.clear();
  popup->canAsk = false;
  popup->reportNote.clear();
}

void zindrel::showMessage(const std::string& text, double x, double y) {
  if (!popup) return;
  beginContent();
  popup->newCapture();
  popup->message = text;
  popup->mode = modeWord;
  anchorX = x;
  anchorY = y;
  popup->show(x, y, core::Rect{});
  popup->changed();
}

void zindrel::showResult(const core::Capture& c, const dictResult& dr, int64_t elapsed, double x, double y,
                         refineFn refine) {
  if (!popup) return;
  beginContent();
  popup->message.clear();
  popup->mode = modeWord;
  popup->capture = c;
  popup->dict = dr;
  shownDict = dr.owner;
  popup->elapsed = elapsed;
  popup->copied = false;
  anchorX = x;
  anchorY = y;
  auto [s, key] = snapshot();
  popup->trTgt = s.TargetLang;
  popup->dictUsed = dicts && !dicts->candidates(c.Lang, s.TargetLang).empty();
  popup->dictHint.clear();
  if (dicts && !popup->dictUsed)
    if (auto rec = dicts->recommended(c.Lang, s.TargetLang))
      popup->dictHint = "可以在 设置 → 词典 下载「" + rec->Name + "」，查词时显示离线释义";
  popup->ctxTrOn = s.ContextTranslate;
  recordLookup(dr, c, s);
  popup->show(x, y, c.WordRect);
  if (refine) {
    popup->ctxPending = true;
    refineContext(std::move(refine), popup->capID);
  }
  startWordContext();
}

void zindrel::refineContext(refineFn refine, int64_t capID) {
  goWorker("refinement", [this, refine = std::move(refine), capID] {
    // Not run at all when the card already shows a newer capture.
    if (!ruvi::onMainValue([&] { return popup && popup->capID == capID; })) return;
    const auto start = std::chrono::steady_clock::now();
    platform::Refined r = refine();
    const int64_t took = msSince(start);
    ruvi::onMain([&] {
      if (!popup || popup->capID != capID || !popup->visible) return;
      popup->ctxPending = false;
      if (!r.Error) {
        base::Logf("补全上下文：句子 {} 字、段落 {} 字（{}ms）", base::utf8::RuneCount(r.Capture.Sentence),
                   base::utf8::RuneCount(r.Capture.Paragraph), took);
        r.Capture.WordRect = popup->capture.WordRect;
        popup->capture = r.Capture;
        if (!popup->vocabWord.empty())
          vocab->Amend(r.Capture.Lang, popup->vocabWord, contextSentence(popup->capture));
      }
      if (popup->mode == modeWord) {
        startWordContext();
        return;
      }
      const std::string text = modeText(popup->capture, popup->mode);
      if (text == popup->source) return;
      showTranslation(anchorX, anchorY, popup->capture, popup->mode, text, popup->elapsed);
    });
  });
}

void zindrel::switchMode(int mode) {
  if (!popup) return;
  const core::Capture c = popup->capture;
  if (mode != modeWord) {
    showTranslation(anchorX, anchorY, c, mode, modeText(c, mode), popup->elapsed);
    return;
  }
  auto [s, key] = snapshot();
  dictResult dr = dicts ? dicts->lookup(c.Lang, s.TargetLang, c.Token) : dictResult{};
  showResult(c, dr, popup->elapsed, anchorX, anchorY, nullptr);
}

}  // namespace zindrel
