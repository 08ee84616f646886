#include "app/main.hpp"

#include <re2/re2.h>

#include <cstdlib>

#include "app/settings_view.hpp"
#include "base/log.hpp"
#include "base/queue.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/native.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/secrets.hpp"
#include "ruvi/ui/content.hpp"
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
std::unique_ptr<zindrel>& appSlot() {
  static std::unique_ptr<zindrel> one = std::make_unique<zindrel>();
  return one;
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
    : aiCache(core::OpenCache("", 0)), trCache(core::OpenCache("", 0)), vocab(core::OpenVocab("")) {}

zindrel::~zindrel() = default;

zindrel& app() { return *appSlot(); }

void resetAppForTest() { appSlot() = std::make_unique<zindrel>(); }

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
  if (auto st = s.Save(settingsPath); !st) base::LogLine(fmtErr("保存设置失败", st.error()));
  applyInput(s);
  refreshTray();
}

void zindrel::loadAPIKey() {
  std::map<std::string, apiKey, std::less<>> loaded;
  for (const auto& [provider, src] : apiProviders) {
    // Any keychain failure, or an empty entry, falls back to the variable.
    if (auto secret = ruvi::Secrets.Get("", std::string(src.account)); secret && !secret->empty()) {
      loaded[provider] = {std::string(secret->begin(), secret->end()), keyKeychain};
      continue;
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
