#include "app/settings_view.hpp"

#include <algorithm>
#include <chrono>

#include "app/main.hpp"
#include "base/queue.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/vocab.hpp"
#include "ruvi/app.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/shell.hpp"
#include "ruvi/ui/builders.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

namespace {

using namespace std::chrono_literals;

// Where translation language packs are downloaded (Language & Region).
constexpr std::string_view kLanguagePane = "x-apple.systempreferences:com.apple.Localization-Settings.extension";

// The pane of a newly selected tab rises this far while it fades in.
constexpr float kEnterRise = 8;

// A row with a switch labelled like the row, showing value; a change stores the
// new value into field.
void switchRow(settingsView& v, ui::Context& ctx, const palette& p, std::string_view title,
               std::string_view subtitle, bool value, bool core::Settings::* field) {
  row(ctx, title, subtitle,
      [&] {
        bool on = value;
        if (ui::Switch(ctx, &on).Label(title).Changed())
          v.a->updateSettings([field, on](core::Settings& s) { s.*field = on; });
      },
      p);
}

}  // namespace

const std::vector<translateEngine> translateEngines = {
    {"auto", "自动"},
    {"free", "免费翻译"},
};

const std::vector<std::string>& targetLangNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::string_view code : core::TargetLangs) out.push_back(core::LookupLang(code).first.Name);
    return out;
  }();
  return names;
}

std::string formatName(std::string_view code) {
  for (const modelFormat& f : modelFormats)
    if (f.format == code) return std::string(f.name);
  return formatName("anthropic");
}

std::shared_ptr<settingsView> newSettingsView(zindrel& a) {
  auto v = std::make_shared<settingsView>();
  const core::Settings s = a.snapshot().first;
  v->a = &a;
  v->openAtLogin = ruvi::App.OpenAtLogin();
  v->loadFormat(s, providerOf(s));
  return v;
}

std::vector<settingsTab> settingsView::tabs(const platform::Permissions& perms) {
  std::vector<settingsTab> list = {
      {"通用", icon("settings"), &settingsView::general},
      {"快捷键", icon("keyboard"), &settingsView::shortcuts},
      {"词典", icon("book-open-text"), &settingsView::dictionaries},
      {"模型", icon("sparkles"), &settingsView::ai},
      {"隐私", icon("lock"), &settingsView::privacy},
  };
  if (perms.NeedsAccessibility || perms.NeedsScreenRecording)
    list.push_back({"权限", icon("shield-check"), &settingsView::permissions});
  list.push_back({"关于", icon("info"), &settingsView::about});
  return list;
}

void settingsView::redraw() {
  if (a && a->settingsWin) a->settingsWin->Invalidate();
}

void settingsView::loadFormat(const core::Settings& s, std::string_view code) {
  formatName = ::zindrel::formatName(code);
  apiKeyDraft.clear();
  if (code == "openai") {
    model = s.OpenAIModel;
    baseURL = s.OpenAIBaseURL;
  } else if (code == "system") {
    // The on-device model has no endpoint: the field keeps what it held.
    model.clear();
  } else {
    model = s.Model;
    baseURL = s.BaseURL;
  }
}

void settingsView::view(ui::Context& ctx) {
  if (ctx.Shortcut(ruvi::platform::ModCommand, ruvi::platform::KeyA + ('W' - 'A')) && a->settingsWin)
    // Not inside the pass that is building the window's content.
    ruvi::postMain([win = a->settingsWin] { win->Close(); });

  // Granting a permission happens in the system's settings, with no event here:
  // read again about once a second while the window is open, never more often.
  const ui::timePoint now = ctx.Now();
  if (permsAt == ui::timePoint{} || now - permsAt > 1s) {
    perms = platform::CheckPermissions();
    permsAt = now;
  }
  ctx.After(1s);

  const ui::Theme* theme = ctx.Theme();
  const palette p = paletteFor(theme ? *theme : ui::Theme{});
  const core::Settings s = a->snapshot().first;
  const std::vector<settingsTab> list = tabs(perms);
  tab = std::clamp(tab, 0, int(list.size()) - 1);

  ui::Column(ctx).Fill().Background(p.window).Children([&] {
    toolbar(ctx, p, list);
    // A click in the toolbar has already moved tab: the pane is the new tab's.
    const settingsTab& t = list[size_t(tab)];
    ctx.Key(t.title);
    ui::Scroll(ctx)
        .Grow(1)
        .Padding(20, 24, 24, 24)
        .Gap(22)
        .Transition({.Duration = 220ms, .Colors = true, .Enter = ui::Motion{.Y = kEnterRise, .Opacity = 0}})
        .Children([&] { (this->*t.build)(ctx, p, s); });
  });
}

void settingsView::toolbar(ui::Context& ctx, const palette& p, const std::vector<settingsTab>& list) {
  ui::Column(ctx).Background(p.toolbar).BorderWidth(0, 0, 1, 0).BorderColor(p.separator).DragWindow().Children([&] {
    // The window's title bar is hidden: this row stands in for it.
    ui::Row(ctx)
        .Height(std::max(ctx.TitleBar().Height, 28.0f))
        .Justify(ui::AlignCenter)
        .AlignItems(ui::AlignCenter)
        .Children([&] {
          ui::Text(ctx, list[size_t(tab)].title).FontSize(13).FontWeight(600).TextColor(p.text);
        });

    ctx.Key("tabs");
    ui::Element bar = ui::Row(ctx).Justify(ui::AlignCenter).Gap(2).Padding(2, 0, 8, 0);
    ui::Element chosen;
    bar.Children([&] {
      for (size_t i = 0; i < list.size(); i++) {
        const settingsTab& t = list[i];
        const bool selected = int(i) == tab;
        ctx.Key(fmt::format("tab-{}", t.title));
        ui::Element b = ui::ButtonBase(ctx);
        b.Width(76).PaddingY(5).Radius(8).Label(t.title);
        pressable(b, 0.96f);
        const ui::Color tint = b.AnimateColor("icon", selected ? p.accent : p.secondary, hoverAnimation());
        if (selected) chosen = b;
        else hoverFill(b, ui::Color{}, p.fill.Alpha(0.6f));
        b.Children([&] {
          ui::Column(ctx).AlignItems(ui::AlignCenter).Gap(3).Children([&] {
            ui::Icon(ctx, t.icon).FontSize(20).TextColor(tint);
            ui::Text(ctx, t.title).FontSize(11).TextColor(p.text).SingleLine();
          });
        });
        if (b.Clicked()) tab = int(i);
      }
    });
    slider(bar, chosen, p.fill, 8);
  });
}

void settingsView::general(ui::Context& ctx, const palette& p, const core::Settings& s) {
  if (tgtCode != s.TargetLang) {
    tgtName = core::LookupLang(s.TargetLang).first.Name;  // English's for an unknown code
    tgtCode = s.TargetLang;
  }

  section(ctx, "语言", "",
          {[&] {
            row(ctx, "翻译成", "原文的语言自动识别；指着的就是这种语言时翻成英语",
                [&] {
                  menuSelect(ctx, "target-lang", "目标语言", tgtName, 130,
                             [this](const std::string& name) {
                               auto lang = core::LangByName(name);
                               if (!lang) return;
                               tgtName = name;
                               a->updateSettings([code = lang->Code](core::Settings& s) { s.TargetLang = code; });
                             },
                             p, targetLangNames());
                },
                p);
          }},
          p);

  section(ctx, "取词", "",
          {
              [&] {
                switchRow(*this, ctx, p, "截图识别", "辅助功能读不到文字时（GPU 终端、图片、视频字幕）在本机识别，截图不保存",
                          s.OCREnabled, &core::Settings::OCREnabled);
              },
              [&] { switchRow(*this, ctx, p, "暂停取词", "快捷键暂时不起作用", s.Paused, &core::Settings::Paused); },
          },
          p);

  section(ctx, "生词本", "",
          {
              [&] {
                switchRow(*this, ctx, p, "记录查过的词", "连同当时的句子，同一个词查到第二次进复习", s.Vocab,
                          &core::Settings::Vocab);
              },
              [&] {
                // Counted afresh every frame: the book changes behind the window.
                const std::string counts = fmt::format("{} 个词，{} 个待复习", a->vocab->Len(), a->vocab->DueCount());
                row(ctx, "生词本", counts,
                    [&] {
                      ctx.Key("open-vocab");
                      if (ui::Button(ctx, "打开").Clicked()) app().openVocab();
                    },
                    p);
              },
          },
          p);

  section(ctx, "启动", loginErr,
          {[&] {
            row(ctx, "登录时启动", "",
                [&] {
                  if (!ui::Switch(ctx, &openAtLogin).Label("登录时启动").Changed()) return;
                  if (auto st = ruvi::App.SetOpenAtLogin(openAtLogin); st) {
                    loginErr.clear();
                  } else {
                    loginErr = fmtErr("设置失败", st.error());
                    // Show what the system actually did, not what was asked.
                    openAtLogin = ruvi::App.OpenAtLogin();
                  }
                },
                p);
          }},
          p);
}

void settingsView::translationSection(ui::Context& ctx, const palette& p, const core::Settings& s) {
  const bool usable = a->llm().second.empty();

  if (engineName.empty() || engineCode != s.TranslateEngine) {
    engineCode = s.TranslateEngine;
    // An unknown code keeps the name shown last.
    for (const translateEngine& e : translateEngines)
      if (e.code == engineCode) engineName = e.name;
  }

  const std::string_view local =
      s.LocalOnly ? "纯本地模式：只用系统翻译" : "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译";
  std::string hint;
  if (s.TranslateEngine == "free") hint = local;
  else if (usable) hint = "用上面的大模型翻译；没有可用的大模型时用免费翻译";
  else hint = fmt::format("现在没有可用的大模型，会用免费翻译：{}", local);

  const std::string_view note =
      s.Hotkey.Double ? "查词的快捷键是双击修饰键，没法再区分连按：换成单击、组合键或鼠标侧键后，连按两下翻译句子、三下翻译段落。"
                      : "";
  section(ctx, "句子、段落翻译", note,
          {
              [&] {
                row(ctx, "翻译服务", hint,
                    [&] {
                      std::vector<std::string> names;
                      for (const translateEngine& e : translateEngines) names.emplace_back(e.name);
                      menuSelect(ctx, "translate-engine", "翻译服务", engineName, 130,
                                 [this](const std::string& name) {
                                   for (const translateEngine& e : translateEngines)
                                     if (e.name == name) {
                                       engineName = name;
                                       a->updateSettings(
                                           [code = std::string(e.code)](core::Settings& s) { s.TranslateEngine = code; });
                                     }
                                 },
                                 p, names);
                    },
                    p);
              },
              [&] {
                switchRow(*this, ctx, p, "查词时翻译所在的句子", "在浮窗的原句下面给出整句翻译", s.ContextTranslate,
                          &core::Settings::ContextTranslate);
              },
              [&] {
                row(ctx, "系统翻译的语言包", "在 系统设置 → 通用 → 语言与地区 → 翻译语言 里下载",
                    [&] {
                      ctx.Key("open-translation-langs");
                      // Nothing to tell the user when the system does not open it.
                      if (ui::Button(ctx, "打开系统设置").Clicked()) (void)ruvi::Shell.OpenExternal(std::string(kLanguagePane));
                    },
                    p);
              },
          },
          p);
}

// The other tabs' content comes with their own features.

void settingsView::shortcuts(ui::Context&, const palette&, const core::Settings&) {}

// dictionaries: settings_dicts.cpp

void settingsView::ai(ui::Context&, const palette&, const core::Settings&) {}

void settingsView::privacy(ui::Context&, const palette&, const core::Settings&) {}

void settingsView::permissions(ui::Context&, const palette&, const core::Settings&) {}

void settingsView::about(ui::Context&, const palette&, const core::Settings&) {}

}  // namespace zindrel
