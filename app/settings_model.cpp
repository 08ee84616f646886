// The Settings window's 模型 tab: which model explains words, its API key in the
// keychain (stored a moment after the last keystroke), the model and endpoint
// fields, the on-device model's state, finding a local Ollama and a test request.
// Workers and the key timer touch the view record only on the main thread, and
// only while the window's record still exists.
#include <chrono>
#include <memory>
#include <thread>

#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "app/translate.hpp"
#include "base/context.hpp"
#include "internal/core/llm.hpp"
#include "internal/platform/native.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/secrets.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/timer.hpp"
#include "ruvi/ui/core/builders.hpp"

namespace zindrel {

using namespace std::chrono_literals;

std::chrono::milliseconds keySaveDelay = 800ms;
std::chrono::milliseconds connectionTestLimit = 30s;
std::chrono::milliseconds ollamaSearchLimit = 3s;

namespace {

constexpr std::string_view kSiriPane = "x-apple.systempreferences:com.apple.Siri-Settings.extension";
constexpr std::string_view kOllamaAddress = "http://localhost:11434";
constexpr std::string_view kBullets = "••••••••";

// The last four characters of a key (the whole key when shorter): the only part of
// it ever shown.
std::string lastFour(std::string_view key) {
  size_t start = key.size();
  for (int n = 0; n < 4 && start > 0;) {
    start--;
    // Count only the first byte of each UTF-8 character.
    if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) n++;
  }
  return std::string(key.substr(start));
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The open window's record, when it is this one; workers keep it only weakly so
// that a result arriving after the window closed goes nowhere.
std::weak_ptr<settingsView> selfOf(settingsView* v) {
  if (v->a && v->a->settingsView.get() == v) return v->a->settingsView;
  return {};
}

// A text field of the tab: keyed, bound to value, 250 wide.
ui::Element modelField(ui::Context& ctx, const ui::Key& key, std::string* value, std::string_view placeholder,
                       bool password) {
  ctx.Key(key);
  ui::Element e = ui::TextInput(ctx, value).Placeholder(placeholder).Width(250);
  if (password) e.Password();
  return e;
}

// The caption and trailing control of the on-device model's state.
void systemStatusRow(ui::Context& ctx, const palette& p) {
  const platform::ModelStatus st = platform::SystemModelStatus();
  const std::string caption = st == platform::kModelAvailable ? std::string("可以使用") : std::string(st.Text());
  row(ctx, "状态", caption,
      [&] {
        if (st == platform::kModelAvailable) {
          statusLabel(ctx, icon("circle-check"), "可用", p.success);
        } else if (st.Value() == 2) {
          ctx.Key("open-ai-settings");
          if (ui::Button(ctx, "打开系统设置").Clicked()) (void)ruvi::Shell.OpenExternal(std::string(kSiriPane));
        } else {
          statusLabel(ctx, icon("triangle-alert"), "不可用", p.warning);
        }
      },
      p);
}

}  // namespace

std::string keyPlaceholder(std::string_view code, std::string_view key) {
  if (!key.empty()) return fmt::format("{}{}", kBullets, lastFour(key));
  // Anthropic's keys all begin with this prefix.
  return code == "openai" ? "粘贴 API key" : "sk-ant-…";
}

std::string settingsView::formatCode() const {
  for (const modelFormat& f : modelFormats)
    if (f.name == formatName) return std::string(f.format);
  return "anthropic";
}

void settingsView::selectFormat(std::string_view code) {
  a->updateSettings([c = std::string(code)](core::Settings& s) { s.APIFormat = c; });
  // loadFormat also drops a typed key: it must never be stored under another
  // provider's account, and the pending timer then finds nothing to store.
  loadFormat(a->snapshot().first, code);
  notice.clear();
  noticeKind = noticeNone;
}

void settingsView::saveFields() {
  const std::string code = formatCode();
  const std::string m(trimmed(model)), base(trimmed(baseURL));
  if (code == "openai") {
    a->updateSettings([&](core::Settings& s) {
      s.OpenAIModel = m;
      if (!base.empty()) s.OpenAIBaseURL = base;
    });
  } else if (code == "anthropic") {
    a->updateSettings([&](core::Settings& s) {
      if (!m.empty()) s.Model = m;
      if (!base.empty()) s.BaseURL = base;
    });
  }
  notice.clear();
  noticeKind = noticeNone;
}

void settingsView::keyChanged() {
  const int seq = ++keySeq;
  std::function<void()> fire = [weak = selfOf(this), seq] {
    // On the timer's thread: nothing but the hand-over.
    ruvi::onMain([&] {
      auto v = weak.lock();
      if (!v || v->keySeq != seq) return;  // a later keystroke has its own timer
      v->saveKey();
      v->redraw();
    });
  };
  if (startKeyTimer) {
    keyTimer = startKeyTimer(keySaveDelay, std::move(fire));
    return;
  }
  auto t = std::make_shared<ruvi::Timer>(std::move(fire));
  t->Reset(keySaveDelay);
  keyTimer = t;  // replacing the older timer stops it: it would save nothing anyway
}

bool settingsView::saveKey() {
  const std::string key(trimmed(apiKeyDraft));
  if (key.empty()) return true;
  const auto it = apiProviders.find(formatCode());
  if (it == apiProviders.end()) return true;  // the on-device model has no key
  if (auto st = ruvi::Secrets.Set("", std::string(it->second.account), ruvi::platform::Bytes(key.begin(), key.end())); !st) {
    notice = fmtErr("存进钥匙串失败", st.error());
    noticeKind = noticeError;
    return false;
  }
  apiKeyDraft.clear();
  a->loadAPIKey();
  notice = "API key 已保存";
  noticeKind = noticeSuccess;
  return true;
}

void settingsView::deleteKey() {
  const auto it = apiProviders.find(formatCode());
  if (it == apiProviders.end()) return;
  if (auto st = ruvi::Secrets.Delete("", std::string(it->second.account)); !st) {
    notice = fmtErr("移除失败", st.error());
    noticeKind = noticeError;
    return;
  }
  a->loadAPIKey();
  notice = "API key 已移除";
  noticeKind = noticeSuccess;
}

std::pair<std::string, bool> settingsView::keyStatus() const {
  const std::string code = formatCode();
  const apiKey k = a->keyFor(code);
  switch (k.source) {
    case keyKeychain:
      return {fmt::format("已保存在钥匙串（…{}），输入新的会替换", lastFour(k.value)), true};
    case keyEnv: {
      const auto it = apiProviders.find(code);
      const std::string_view env = it == apiProviders.end() ? std::string_view() : it->second.env;
      return {fmt::format("正在用环境变量 {}（…{}）", env, lastFour(k.value)), false};
    }
    default:
      return {"存在钥匙串里，不写进设置文件", false};
  }
}

void settingsView::testConnection() {
  if (!saveKey()) return;  // the store's error stays on the line
  auto [cfg, reason] = a->llm();
  if (!reason.empty()) {
    notice = reason;
    noticeKind = noticeError;
    return;
  }
  notice = fmt::format("正在用 {} 测试…", cfg.OnDevice() ? std::string("Apple 本机模型") : cfg.Model);
  noticeKind = noticeBusy;
  goWorker("model test", [weak = selfOf(this), cfg = std::move(cfg), limit = connectionTestLimit] {
    auto [ctx, release] = workers().context().WithTimeout(limit);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> first;
    core::ExplainRequest req;
    req.Word = "stale";
    req.Line = "The cache is stale, please refresh it.";
    const base::Status st = core::ExplainStream(ctx, cfg, req, [&](std::string_view) {
      if (!first) first = std::chrono::steady_clock::now() - start;
    });
    const auto total = std::chrono::steady_clock::now() - start;
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    ruvi::onMain([&] {
      auto v = weak.lock();
      if (!v) return;
      // A model whose answer ran to its budget still answered: the line says both.
      const bool cut = !st && st.error().Is(core::ErrCut);
      if (!st && !cut) {
        v->notice = st.error().Message();
        v->noticeKind = noticeError;
      } else {
        v->notice = fmt::format("连接正常：首字 {} ms，共 {} ms{}", first ? ms(*first) : 0, ms(total),
                                cut ? cutNote : std::string_view());
        v->noticeKind = noticeSuccess;
      }
      v->redraw();
    });
    release();
  });
}

void settingsView::detectOllama() {
  notice = "正在查找本机的 Ollama…";
  noticeKind = noticeBusy;
  goWorker("ollama search", [weak = selfOf(this), limit = ollamaSearchLimit] {
    auto [ctx, release] = workers().context().WithTimeout(limit);
    auto models = core::OllamaModels(ctx);
    ruvi::onMain([&] {
      auto v = weak.lock();
      if (!v) return;
      if (!models) {
        v->notice = fmt::format("没有找到正在运行的 Ollama（{}）", kOllamaAddress);
        v->noticeKind = noticeError;
      } else if (models->empty()) {
        v->notice = "Ollama 里还没有模型，先用 ollama pull 下载一个";
        v->noticeKind = noticeError;
      } else {
        v->baseURL = fmt::format("{}/v1", kOllamaAddress);
        v->model = models->front();
        v->saveFields();
        v->notice = fmt::format("已连接本机 Ollama 的 {}（共 {} 个模型，可以改成别的）", models->front(), models->size());
        v->noticeKind = noticeSuccess;
      }
      v->redraw();
    });
    release();
  });
}

void settingsView::ai(ui::Context& ctx, const palette& p, const core::Settings& s) {
  section(ctx, "", "",
          {[&] {
            row(ctx, "语境解释", "解释这个词在这句话里的意思；追问、润色也用这里的模型",
                [&] {
                  bool on = s.AIEnabled;
                  if (ui::Switch(ctx, &on).Label("语境解释").Changed())
                    a->updateSettings([on](core::Settings& st) { st.AIEnabled = on; });
                },
                p);
          }},
          p);

  const std::string code = formatCode();
  std::string_view note;
  if (code == "openai") note = "也能接 DeepSeek、OpenRouter、Ollama、LM Studio 等，接口地址填到 /v1；本机上的接口不需要 API key。";
  else if (code == "system")
    note = "Apple 智能自带的本机模型：不联网、不要 API key、免费。需要 Apple 芯片的 Mac、macOS 26 以上，并开启 Apple 智能。";
  if (s.LocalOnly && code != "system" && !core::IsLocalURL(baseURL))
    note = "现在开着纯本地模式（设置 → 隐私），在线的接口不会被使用。";

  std::vector<rowBuilder> rows;
  rows.push_back([&] {
    const std::string_view sub = code == "system"   ? "在这台电脑上运行"
                                 : code == "openai" ? "OpenAI 格式（Chat Completions）的接口"
                                                    : "Anthropic 的 Claude 接口";
    row(ctx, "模型来源", sub,
        [&] {
          std::vector<std::string> names;
          for (const modelFormat& f : modelFormats) names.emplace_back(f.name);
          menuSelect(ctx, "api-format", "模型来源", formatName, 170,
                     [this](const std::string& name) {
                       formatName = name;
                       selectFormat(formatCode());
                     },
                     p, names);
        },
        p);
  });
  if (code == "system") {
    rows.push_back([&] { systemStatusRow(ctx, p); });
  } else {
    const bool openai = code == "openai";
    rows.push_back([&] {
      const auto [status, stored] = keyStatus();
      row(ctx, "API Key", status,
          [&] {
            ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
              ui::Element f =
                  modelField(ctx, "api-key", &apiKeyDraft, keyPlaceholder(code, a->keyFor(code).value), true);
              if (f.Changed()) keyChanged();
              if (f.Submitted()) saveKey();
              if (stored && iconButton(ctx, "delete-key", icon("x"), "移除保存的 API key", 22, 13, p, p.tertiary).Clicked())
                deleteKey();
            });
          },
          p);
    });
    rows.push_back([&, openai] {
      row(ctx, "模型", "",
          [&] {
            if (modelField(ctx, "model", &model, openai ? "例如 gpt-4.1-mini" : "claude-haiku-5-5", false).Changed())
              saveFields();
          },
          p);
    });
    rows.push_back([&, openai] {
      row(ctx, "接口地址", "",
          [&] {
            const std::string_view ph = openai ? "https://api.openai.com/v1" : "https://api.anthropic.com";
            if (modelField(ctx, "base-url", &baseURL, ph, false).Changed()) saveFields();
          },
          p);
    });
  }
  if (code == "openai")
    rows.push_back([&] {
      row(ctx, "本机的 Ollama", "找到正在运行的 Ollama，自动填好接口地址和模型",
          [&] {
            ctx.Key("ollama");
            if (ui::Button(ctx, "连接").Clicked()) detectOllama();
          },
          p);
    });
  rows.push_back([&] {
    rowWith(
        ctx, "连接",
        [&] {
          switch (noticeKind) {
            case noticeSuccess:
              ui::Text(ctx, notice).FontSize(11).TextColor(p.success);
              break;
            case noticeError:
              ui::Text(ctx, notice).FontSize(11).TextColor(p.danger).LineHeight(1.35f);
              break;
            case noticeBusy:
              ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Children([&] {
                ui::Spinner(ctx).Size(10, 10);
                ui::Text(ctx, notice).FontSize(11).TextColor(p.secondary);
              });
              break;
            default:
              ui::Text(ctx, "用一个示例词实际请求一次").FontSize(11).TextColor(p.secondary);
          }
        },
        [&] {
          ctx.Key("test");
          if (ui::Button(ctx, "测试").Disabled(noticeKind == noticeBusy).Clicked()) testConnection();
        },
        p);
  });
  section(ctx, "大模型", note, rows, p);

  translationSection(ctx, p, s);
}

}  // namespace zindrel
