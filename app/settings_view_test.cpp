// The Settings window in a real window on the in-memory backend, opened as the
// controller opens it (600 × 560 points, hidden title bar), over a fresh controller
// whose settings file lives in the test's HOME; permissions come from the desktop
// stand-in through the platform binding.
#include "internal/core/placetest.hpp"
#include "app/settings_view.hpp"
#include "app/vocab_view.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "app/views_test.hpp"
#include "base/httptest.hpp"
#include "internal/core/llm.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/native.hpp"
#include "ruvi/secrets.hpp"
#include "standin/ondevice/script.hpp"
#include "ruvi/window.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using testing::OnMain;
using viewtest::ViewWindow;

// The Settings window's tests: a fresh controller and desktop for each.
class SettingsWindow : public ViewWindow {
 protected:
  std::shared_ptr<settingsView> sv;
  palette seen;  // the palette of the last pass

  void SetUp() override {
    ViewWindow::SetUp();
    ASSERT_TRUE(platform::ensureLoaded());
    zrd_reset();
    OnMain([this] {
      resetAppForTest();
      app().settingsFile = core::In((home_.path / "Zindrel" / "settings.json").string());
      app().settings = core::LoadSettings(app().settingsFile, defaultSettings());
      ruvi::testing::Be()->app().openAtLogin = false;
      ruvi::testing::Be()->app().ClearError("SetOpenAtLogin");
      ruvi::testing::Be()->shell().ClearCalls();
    });
    init();
  }
  void TearDown() override {
    // The window goes first: no pass of the view may run on a replaced controller.
    ViewWindow::TearDown();
    OnMain([] { resetAppForTest(); });
    zrd_reset();
  }

  // Opens the window on a new record, as the controller does.
  void openSettings(viewtest::viewOptions o = {.width = 600, .height = 560, .titleBarStyle = "hidden"}) {
    OnMain([&] {
      sv = newSettingsView(app());
      app().settingsView = sv;
    });
    openView(
        [this](ui::Context& ctx) {
          seen = paletteFor(*ctx.Theme());
          sv->view(ctx);
        },
        o);
    OnMain([&] { app().settingsWin = w; });
  }

  // A copy of the record, taken on the main thread.
  settingsView rec() {
    return OnMain([&] { return *sv; });
  }
  void edit(const std::function<void(core::Settings&)>& fn) {
    OnMain([&] { fn(app().settings); });
  }
  core::Settings stored() {
    return OnMain([] { return core::LoadSettings(app().settingsFile, defaultSettings()); });
  }

  // The value a select button shows.
  std::string selectValue(const ui::Key& k) {
    return onTree([&](ui::node*) {
      ui::node* b = findNode(k);
      return b && b->first && b->first->first ? b->first->first->text : std::string("(none)");
    });
  }
  // The toolbar's title row (window column → toolbar → first row).
  ui::node* titleRow(ui::node* root) { return root->first->first->first; }
  std::vector<std::string> tabButtons() {
    return onTree([&](ui::node*) {
      std::vector<std::string> out;
      for (ui::node* b = findNode("tabs")->first; b; b = b->next) out.push_back(b->label);
      return out;
    });
  }

  // Each appearance and scale drawn on the CPU renderer, against
  // app/testdata/<prefix>-<light|dark>-<scale>x.png, and again through the software
  // GPU, which must draw the same within 2 of 255, once the pane's entrance and the
  // tab highlight have come to rest (frames a second apart, so few: each is drawn
  // again on the software GPU).
  void goldens(const std::string& prefix, viewtest::viewOptions o,
               const std::function<void(const viewtest::viewOptions&)>& open) {
    goldenSet(prefix, o, open, [&] { runToRest(1000ms); });
  }
};

TEST_F(SettingsWindow, SevenTabsAndTheSelectionClamped) {
  zrd_set_permission(zrd_permission_accessibility, 1);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  openSettings();
  // The platform always needs both permissions, granted or not.
  const std::vector<std::string> all = {"通用", "快捷键", "词典", "模型", "隐私", "权限", "关于"};
  EXPECT_EQ(tabButtons(), all);
  EXPECT_TRUE(rec().perms.Accessibility && rec().perms.ScreenRecording);
  for (size_t i = 1; i < all.size(); i++) EXPECT_LT(bounds("tab-" + all[i - 1]).X, bounds("tab-" + all[i]).X);

  // A reading that needs neither leaves 权限 out.
  std::vector<std::string> titles;
  for (const settingsTab& t : settingsView::tabs({.NeedsAccessibility = false, .NeedsScreenRecording = false}))
    titles.emplace_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"通用", "快捷键", "词典", "模型", "隐私", "关于"}));

  OnMain([&] { sv->tab = 42; });
  frame();
  EXPECT_EQ(rec().tab, 6);
  EXPECT_EQ(onTree([&](ui::node* root) { return titleRow(root)->first->text; }), "关于");
  EXPECT_GT(bounds("关于").W, 0);  // the pane
  // Nor does a negative index reach outside the list.
  OnMain([&] { sv->tab = -3; });
  frame();
  EXPECT_EQ(rec().tab, 0);
  EXPECT_GT(bounds("通用").W, 0);
}

TEST_F(SettingsWindow, CommandWClosesTheWindow) {
  openSettings();
  sendKey(ruvi::platform::KeyA + ('W' - 'A'), ruvi::platform::ModCommand);
  EXPECT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return w->IsDestroyed(); }); }));
}

TEST_F(SettingsWindow, PermissionsReadAtMostOnceASecond) {
  openSettings();
  EXPECT_FALSE(rec().perms.Accessibility);
  zrd_set_permission(zrd_permission_accessibility, 1);
  // However often the window draws within the second, the reading stays.
  run(900ms);
  EXPECT_FALSE(rec().perms.Accessibility);
  advance(200ms);
  frame();
  EXPECT_TRUE(rec().perms.Accessibility);
  EXPECT_FALSE(rec().perms.ScreenRecording);
}

TEST_F(SettingsWindow, TitleRowIsAtLeast28PointsHigh) {
  const struct {
    int titleBar;
    float row;
  } cases[] = {{16, 28}, {28, 28}, {40, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.titleBar);
    openSettings({.width = 600, .height = 560, .titleBarStyle = "hidden", .titleBarHeight = c.titleBar});
    EXPECT_EQ(onTree([&](ui::node* root) { return titleRow(root)->Bounds().H; }), c.row);
    EXPECT_EQ(onTree([&](ui::node* root) { return titleRow(root)->first->text; }), "通用");
    OnMain([&] { w->destroy(); });
  }
}

TEST_F(SettingsWindow, TheHighlightIsAFillFirstThenGlides) {
  // Per pass: the selected tab button's own background, and whether the tab bar
  // draws the highlight.
  std::vector<std::pair<ui::Color, bool>> looks;
  OnMain([&] { sv = newSettingsView(app()); });
  openView(
      [&](ui::Context& ctx) {
        sv->view(ctx);
        looks.emplace_back(findNode("tab-通用")->bg, bool(findNode("tabs")->paintFn));
      },
      {.width = 600, .height = 560, .titleBarStyle = "hidden"});
  frame();
  const ui::Color fill = paletteFor(ui::Theme{}).fill;
  ASSERT_GE(looks.size(), 2u);
  EXPECT_EQ(looks.front(), (std::pair{fill, false}));
  EXPECT_EQ(looks.back(), (std::pair{ui::Color{}, true}));
}

TEST_F(SettingsWindow, TabTintsAndHoverFills) {
  openSettings();
  auto look = [&](const char* k) {
    return onTree([&](ui::node*) {
      ui::node* b = findNode(k);
      return std::pair{b->first->first->ts.color, b->bg};  // the icon's tint, the button's fill
    });
  };
  EXPECT_EQ(look("tab-通用").first, seen.accent);
  EXPECT_EQ(look("tab-快捷键").first, seen.secondary);
  hoverKey("tab-快捷键");
  run(200ms);
  EXPECT_EQ(look("tab-快捷键").second, seen.fill.Alpha(0.6f));
  hoverKey("tab-通用");
  run(200ms);
  EXPECT_EQ(look("tab-通用").second, ui::Color{}) << "the highlight, not a hover fill";
  EXPECT_EQ(look("tab-快捷键").second.A, 0);

  clickKey("tab-快捷键");
  advance(60ms);
  frame();
  const ui::Color midway = look("tab-快捷键").first;
  EXPECT_NE(midway, seen.accent);
  EXPECT_NE(midway, seen.secondary);
  run(200ms);
  EXPECT_EQ(look("tab-快捷键").first, seen.accent);
  EXPECT_EQ(look("tab-通用").first, seen.secondary);
}

TEST_F(SettingsWindow, SwitchingTabsPlaysTheEnterTransitionOnce) {
  openSettings();
  run(500ms);
  // How the pane keyed title is shown (at rest: as laid out, opaque).
  auto pane = [&](const char* title) {
    return onTree([&](ui::node*) {
      ui::node* n = findNode(title);
      auto it = n ? eng().trans.find(n->id) : eng().trans.end();
      return it == eng().trans.end() ? ui::tbox{} : it->second->shown;
    });
  };
  // Re-selecting the selected tab changes nothing.
  const uint64_t before = onTree([&](ui::node*) { return findNode("通用")->id; });
  clickKey("tab-通用");
  advance(10ms);
  frame();
  EXPECT_EQ(rec().tab, 0);
  EXPECT_EQ(onTree([&](ui::node*) { return findNode("通用")->id; }), before);
  EXPECT_EQ(pane("通用").alpha, 1);

  clickKey("tab-词典");
  EXPECT_EQ(rec().tab, 2);
  EXPECT_EQ(onTree([&](ui::node* root) { return titleRow(root)->first->text; }), "词典");
  advance(10ms);
  frame();
  const ui::tbox entering = pane("词典");
  run(300ms);
  const ui::tbox rest = pane("词典");
  EXPECT_LT(entering.alpha, 0.5f);
  EXPECT_GT(entering.y, rest.y + 4);  // on its way up from 8 points lower
  EXPECT_EQ(rest.alpha, 1);
  EXPECT_FALSE(onTree([&](ui::node*) { return findNode("通用"); }));
}

TEST_F(SettingsWindow, ATabComesBackScrolledToTheTop) {
  openSettings({.width = 600, .height = 300, .titleBarStyle = "hidden"});
  auto scrollY = [&] {
    return onTree([&](ui::node*) { return eng().states.at(findNode("通用")->id)->scrollY; });
  };
  OnMain([&] { eng().states.at(findNode("通用")->id)->scrollTo(0, 120); });
  frame();
  ASSERT_GT(scrollY(), 0);
  clickKey("tab-关于");
  clickKey("tab-通用");
  EXPECT_EQ(scrollY(), 0);
}

TEST_F(SettingsWindow, ModelFormatOfTheNewRecord) {
  const struct {
    const char* format;
    const char* name;
    const char* model;
  } cases[] = {
      {"openai", "OpenAI 兼容", "gpt-x"},
      {"system", "Apple 本机模型", ""},
      {"anthropic", "Claude", "claude-y"},
      {"", "Claude", "claude-y"},
      {"OpenAI", "Claude", "claude-y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    core::Settings s = defaultSettings();
    s.APIFormat = c.format;
    s.OpenAIModel = "gpt-x";
    s.Model = "claude-y";
    // Written by hand: loading would not repair the format before the record sees it.
    OnMain([&] { app().settings = s; });
    auto v = OnMain([] { return newSettingsView(app()); });
    EXPECT_EQ(v->formatName, c.name);
    EXPECT_EQ(v->model, c.model);
    EXPECT_EQ(v->tab, 0);
  }
  // From the file too.
  edit([](core::Settings& s) { s.APIFormat = "openai"; });
  ASSERT_TRUE(OnMain([] { return bool(app().settings.Save(app().settingsFile)); }));
  OnMain([&] { app().settings = core::LoadSettings(app().settingsFile, defaultSettings()); });
  EXPECT_EQ(OnMain([] { return newSettingsView(app())->formatName; }), "OpenAI 兼容");
}

TEST(SettingsFormats, NamesAndLoadingEmptiesTheKeyDraft) {
  EXPECT_EQ(formatName("anthropic"), "Claude");
  EXPECT_EQ(formatName("openai"), "OpenAI 兼容");
  EXPECT_EQ(formatName("system"), "Apple 本机模型");
  EXPECT_EQ(formatName("gemini"), "Claude");
  settingsView v;
  core::Settings s;
  s.Model = "m";
  s.BaseURL = "https://a.example";
  s.OpenAIModel = "om";
  s.OpenAIBaseURL = "https://o.example/v1";
  const struct {
    const char* code;
    const char* model;
    const char* base;
  } cases[] = {{"openai", "om", "https://o.example/v1"}, {"system", "", "https://o.example/v1"}, {"x", "m", "https://a.example"}};
  for (const auto& c : cases) {
    v.apiKeyDraft = "sk-typed";
    v.loadFormat(s, c.code);
    EXPECT_EQ(v.model, c.model) << c.code;
    EXPECT_EQ(v.baseURL, c.base) << c.code;
    EXPECT_EQ(v.apiKeyDraft, "") << c.code;
  }
}

TEST_F(SettingsWindow, TargetLanguage) {
  edit([](core::Settings& s) { s.TargetLang = "ja"; });
  openSettings();
  EXPECT_EQ(selectValue("target-lang"), "日语");
  clickKey("target-lang");
  const auto items = menuItems();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].Label, "简体中文");
  EXPECT_EQ(items[7].Label, "西班牙语");
  ASSERT_TRUE(chooseMenuItem("简体中文"));
  EXPECT_EQ(selectValue("target-lang"), "简体中文");
  EXPECT_EQ(stored().TargetLang, "zh-Hans");

  // An unknown code shows English, checked, and stays until a choice.
  edit([](core::Settings& s) { s.TargetLang = "xx"; });
  frame();
  EXPECT_EQ(selectValue("target-lang"), "英语");
  clickKey("target-lang");
  for (const auto& item : menuItems()) EXPECT_EQ(item.Checked, item.Label == "英语") << item.Label;
  ASSERT_TRUE(chooseMenuItem("英语"));  // the value shown: no change
  EXPECT_EQ(OnMain([] { return app().settings.TargetLang; }), "xx");
  clickKey("target-lang");
  ASSERT_TRUE(chooseMenuItem("德语"));
  EXPECT_EQ(OnMain([] { return app().settings.TargetLang; }), "de");
}

TEST_F(SettingsWindow, EachSwitchStoresItsOwnField) {
  const struct {
    const char* label;
    bool core::Settings::* field;
  } cases[] = {
      {"截图识别", &core::Settings::OCREnabled},
      {"暂停取词", &core::Settings::Paused},
      {"记录查过的词", &core::Settings::Vocab},
  };
  openSettings();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const core::Settings before = OnMain([] { return app().settings; });
    clickLabelled(c.label);
    core::Settings want = before;
    want.*c.field = !(before.*c.field);
    EXPECT_EQ(OnMain([] { return app().settings; }), want);
    EXPECT_EQ(stored(), want);
  }
}

TEST_F(SettingsWindow, VocabularyCountsAndOpen) {
  openSettings();
  EXPECT_TRUE(shows("0 个词，0 个待复习"));
  OnMain([] {
    for (int i = 0; i < 12; i++) app().vocab->Record("en", fmt::format("word{}", i), "", "", {});
    for (int i = 0; i < 3; i++) app().vocab->SetSaved("en", fmt::format("word{}", i), true);
  });
  frame();
  EXPECT_TRUE(shows("12 个词，3 个待复习"));

  clickKey("open-vocab");
  const auto book = OnMain([] { return app().review; });
  ASSERT_TRUE(book && book->win);
  OnMain([&] { book->win->Close(); });
}

TEST_F(SettingsWindow, ARefusedLoginItemShowsTheErrorAndTheRealState) {
  openSettings();
  // The start-up section is the last: scroll down to it.
  OnMain([&] { eng().states.at(findNode("通用")->id)->scrollTo(0, 10000); });
  frame();
  EXPECT_FALSE(rec().openAtLogin);
  clickLabelled("登录时启动");
  EXPECT_TRUE(OnMain([] { return ruvi::testing::Be()->app().openAtLogin; }));
  EXPECT_TRUE(rec().openAtLogin);
  EXPECT_EQ(rec().loginErr, "");

  OnMain([] { ruvi::testing::Be()->app().SetError("SetOpenAtLogin", base::Errorf("Operation not permitted")); });
  clickLabelled("登录时启动");
  EXPECT_EQ(rec().loginErr, "设置失败：Operation not permitted");
  EXPECT_TRUE(rec().openAtLogin) << "what the framework reports";
  frame();
  EXPECT_TRUE(shows("设置失败：Operation not permitted"));

  OnMain([] { ruvi::testing::Be()->app().ClearError("SetOpenAtLogin"); });
  clickLabelled("登录时启动");
  EXPECT_FALSE(rec().openAtLogin);
  EXPECT_EQ(rec().loginErr, "");
  EXPECT_FALSE(shows("设置失败：Operation not permitted"));
}

// The translation section on its own, as the Model tab places it.
class TranslationSection : public SettingsWindow {
 protected:
  void openSection(viewtest::viewOptions o = {.width = 600, .height = 310}) {
    OnMain([&] { sv = newSettingsView(app()); });
    openView(
        [this](ui::Context& ctx) {
          const palette p = paletteFor(*ctx.Theme());
          const core::Settings s = app().snapshot().first;
          ui::Column(ctx).Fill().Padding(20, 24).Background(p.window).Children(
              [&] { sv->translationSection(ctx, p, s); });
        },
        o);
  }
};

TEST_F(TranslationSection, EngineHint) {
  const std::string sys = "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译";
  const struct {
    const char* engine;
    bool localOnly, key;
    std::string hint;
  } cases[] = {
      {"free", true, true, "纯本地模式：只用系统翻译"},
      {"free", false, true, sys},
      {"auto", false, false, "现在没有可用的大模型，会用免费翻译：" + sys},
      {"auto", true, true, "现在没有可用的大模型，会用免费翻译：纯本地模式：只用系统翻译"},
      {"auto", false, true, "用上面的大模型翻译；没有可用的大模型时用免费翻译"},
  };
  openSection();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} local-only {} key {}", c.engine, c.localOnly, c.key));
    edit([&](core::Settings& s) {
      s.TranslateEngine = c.engine;
      s.LocalOnly = c.localOnly;
      s.APIFormat = "anthropic";
    });
    OnMain([&] {
      app().keys.clear();
      if (c.key) app().keys["anthropic"] = {"sk-ant-test", keyKeychain};
    });
    frame();
    EXPECT_TRUE(shows(c.hint));
    EXPECT_EQ(selectValue("translate-engine"), std::string(c.engine) == "free" ? "免费翻译" : "自动");
  }
}

TEST_F(TranslationSection, EngineChoiceSwitchAndPane) {
  openSection();
  clickKey("translate-engine");
  ASSERT_TRUE(chooseMenuItem("免费翻译"));
  EXPECT_EQ(selectValue("translate-engine"), "免费翻译");
  EXPECT_EQ(stored().TranslateEngine, "free");

  // An unknown code keeps the name shown last, and the stored value.
  edit([](core::Settings& s) { s.TranslateEngine = "deepl"; });
  frame();
  EXPECT_EQ(selectValue("translate-engine"), "免费翻译");
  EXPECT_EQ(OnMain([] { return app().settings.TranslateEngine; }), "deepl");

  const bool before = OnMain([] { return app().settings.ContextTranslate; });
  clickLabelled("查词时翻译所在的句子");
  EXPECT_EQ(stored().ContextTranslate, !before);

  clickKey("open-translation-langs");
  // What was asked of the shell (the in-memory shell opens only URLs with an
  // authority, which the system's pane links lack).
  EXPECT_EQ(OnMain([] { return ruvi::testing::Be()->shell().Calls(); }),
            std::vector<std::string>{"OpenExternal x-apple.systempreferences:com.apple.Localization-Settings.extension"});
}

TEST_F(TranslationSection, DoubleTapNote) {
  const std::string note =
      "查词的快捷键是双击修饰键，没法再区分连按：换成单击、组合键或鼠标侧键后，连按两下翻译句子、三下翻译段落。";
  openSection();
  EXPECT_FALSE(shows(note));
  edit([](core::Settings& s) { s.Hotkey.Double = true; });
  frame();
  EXPECT_TRUE(shows(note));
  edit([](core::Settings& s) { s.Hotkey.Double = false; });
  frame();
  EXPECT_FALSE(shows(note));
}

// Goldens of the General tab in its window and of the translation section with
// the double-tap note.
TEST_F(SettingsWindow, GeneralTabGoldens) {
  goldens("settings-general", {.width = 600, .height = 560, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) { openSettings(o); });
}

TEST_F(TranslationSection, Goldens) {
  edit([](core::Settings& s) { s.Hotkey.Double = true; });
  goldens("settings-translation", {.width = 600, .height = 310},
          [&](const viewtest::viewOptions& o) { openSection(o); });
}

// The 模型 tab, opened in the Settings window with an empty keychain, no key in the
// environment, a fake key timer (the test fires its timers) and short limits.
class ModelTab : public SettingsWindow {
 protected:
  ruvi::testing::EnvVar anthropicVar_{"ANTHROPIC_API_KEY", nullptr};
  ruvi::testing::EnvVar openaiVar_{"OPENAI_API_KEY", nullptr};
  std::mutex timersMu_;
  std::vector<std::function<void()>> timers_;  // in the order they were armed

  void SetUp() override {
    SettingsWindow::SetUp();
    forgetKeys();
    OnMain([] {
      ruvi::testing::Be()->secrets().ClearCalls();
      app().loadAPIKey();
    });
    connectionTestLimit = 30s;
    ollamaSearchLimit = 3s;
    core::ollamaTagsURL = "http://127.0.0.1:1/api/tags";
  }
  void TearDown() override {
    forgetKeys();  // later tests of the process start with no key stored
    OnMain([] { app().loadAPIKey(); });
    SettingsWindow::TearDown();
    core::ollamaTagsURL = "http://localhost:11434/api/tags";
    connectionTestLimit = 30s;
    ollamaSearchLimit = 3s;
  }

  // Both providers' keys out of the keychain.
  static void forgetKeys() {
    // A test's scripted keychain errors must not stop the clean-up.
    OnMain([] {
      ruvi::testing::Be()->secrets().ClearError("SetSecret");
      ruvi::testing::Be()->secrets().ClearError("DeleteSecret");
    });
    for (const char* account : {"anthropic-api-key", "openai-api-key"}) ASSERT_TRUE(ruvi::Secrets.Delete("", account));
  }

  void openModel(viewtest::viewOptions o = {.width = 600, .height = 560, .titleBarStyle = "hidden"}) {
    openSettings(o);
    OnMain([&] {
      sv->tab = 3;
      sv->startKeyTimer = [this](std::chrono::milliseconds d, std::function<void()> fire) -> std::shared_ptr<void> {
        EXPECT_EQ(d, 800ms);
        std::lock_guard lock(timersMu_);
        timers_.push_back(std::move(fire));
        return nullptr;
      };
    });
    frame();
  }
  // Fires the i-th armed key timer from this (non-main) thread, then draws.
  void fireTimer(size_t i) {
    std::function<void()> f;
    {
      std::lock_guard lock(timersMu_);
      ASSERT_LT(i, timers_.size());
      f = timers_[i];
    }
    f();
    frame();
  }
  size_t armed() {
    std::lock_guard lock(timersMu_);
    return timers_.size();
  }
  static std::string keychain(const char* account) {
    auto v = ruvi::Secrets.Get("", account);
    return v ? std::string(v->begin(), v->end()) : std::string("(none)");
  }
  static int keychainWrites() { return ruvi::testing::Be()->secrets().Count("SetSecret"); }
  void typeInto(const ui::Key& k, std::string_view text) {
    clickKey(k);
    type(text);
  }
  void choose(std::string_view format) {
    clickKey("api-format");
    ASSERT_TRUE(chooseMenuItem(format));
  }
  // Waits for the notice line to leave the busy state; its final text.
  std::string settled() {
    EXPECT_TRUE(testing::WaitUntil([&] { return rec().noticeKind != noticeBusy; }));
    frame();
    return rec().notice;
  }
};

TEST_F(ModelTab, TypedKeyStoredOnceAfterThePause) {
  openModel();
  EXPECT_TRUE(shows("存在钥匙串里，不写进设置文件"));
  typeInto("api-key", "sk-ant-");
  type("12ab");
  type("cd");
  ASSERT_EQ(armed(), 3u);
  // The timers of the earlier keystrokes store nothing.
  fireTimer(0);
  fireTimer(1);
  EXPECT_EQ(keychainWrites(), 0);
  EXPECT_EQ(rec().apiKeyDraft, "sk-ant-12abcd");
  fireTimer(2);
  EXPECT_EQ(keychain("anthropic-api-key"), "sk-ant-12abcd");
  EXPECT_EQ(keychainWrites(), 1);
  EXPECT_EQ(rec().apiKeyDraft, "");
  EXPECT_EQ(rec().notice, "API key 已保存");
  EXPECT_EQ(rec().noticeKind, noticeSuccess);
  EXPECT_TRUE(shows("已保存在钥匙串（…abcd），输入新的会替换"));
  EXPECT_GT(bounds("delete-key").W, 0);
  // Nothing but the last four characters is shown anywhere.
  EXPECT_FALSE(onTree([&](ui::node*) {
    return findNodeIf([](const ui::node& n) { return n.text.find("12ab") != std::string::npos; });
  }));

  // Return stores at once; the keystroke's timer then finds nothing to store.
  typeInto("api-key", "sk-ant-new9876");
  sendKey(ruvi::platform::KeyEnter);
  EXPECT_EQ(keychain("anthropic-api-key"), "sk-ant-new9876");
  EXPECT_EQ(keychainWrites(), 2);
  fireTimer(armed() - 1);
  EXPECT_EQ(keychainWrites(), 2);
  EXPECT_TRUE(shows("已保存在钥匙串（…9876），输入新的会替换"));

  // Spaces only: never stored, the line untouched.
  typeInto("api-key", "   ");
  fireTimer(armed() - 1);
  EXPECT_EQ(keychainWrites(), 2);
  EXPECT_EQ(rec().notice, "API key 已保存");
}

// Without the fake, the framework's timer stores the key after the pause.
TEST_F(ModelTab, RealTimerStoresTheKey) {
  openModel();
  OnMain([&] { sv->startKeyTimer = nullptr; });
  typeInto("api-key", "sk-ant-real1234");
  EXPECT_TRUE(testing::WaitUntil([] { return keychain("anthropic-api-key") == "sk-ant-real1234"; }));
  EXPECT_TRUE(testing::WaitUntil([&] { return rec().notice == "API key 已保存"; }));
  EXPECT_EQ(keychainWrites(), 1);
}

TEST_F(ModelTab, KeyPlaceholder) {
  const struct {
    const char *code, *key, *want;
  } cases[] = {
      {"anthropic", "sk-ant-abcd", "••••••••abcd"}, {"openai", "abc", "••••••••abc"},
      {"openai", "", "粘贴 API key"},               {"anthropic", "", "sk-ant-…"},
      {"openai", "kéy€€€€", "••••••••€€€€"},
  };
  for (const auto& c : cases) EXPECT_EQ(keyPlaceholder(c.code, c.key), c.want) << c.code << " " << c.key;
}

TEST_F(ModelTab, ShortKeyShownWholeAndKeychainFailureKeepsTheDraft) {
  openModel();
  typeInto("api-key", "abc");
  sendKey(ruvi::platform::KeyEnter);
  EXPECT_TRUE(shows("已保存在钥匙串（…abc），输入新的会替换"));

  OnMain([] { ruvi::testing::Be()->secrets().SetError("SetSecret", base::Error("钥匙串已锁定")); });
  typeInto("api-key", "sk-ant-fresh");
  sendKey(ruvi::platform::KeyEnter);
  // The framework's own error text follows the colon.
  const std::string failed = rec().notice;
  EXPECT_TRUE(failed.starts_with("存进钥匙串失败：") && failed.ends_with("钥匙串已锁定")) << failed;
  EXPECT_EQ(rec().noticeKind, noticeError);
  EXPECT_EQ(rec().apiKeyDraft, "sk-ant-fresh");
  EXPECT_EQ(keychain("anthropic-api-key"), "abc");
  // A test does not start over a key that could not be stored.
  clickKey("test");
  EXPECT_EQ(rec().notice, failed);
}

TEST_F(ModelTab, EnvironmentKeyAndDeletingTheKeychainOne) {
  ruvi::testing::EnvVar env("ANTHROPIC_API_KEY", "sk-ant-env-wxyz");
  OnMain([] { app().loadAPIKey(); });
  openModel();
  EXPECT_TRUE(shows("正在用环境变量 ANTHROPIC_API_KEY（…wxyz）"));
  EXPECT_FALSE(has("delete-key"));

  typeInto("api-key", "sk-ant-chain1234");
  sendKey(ruvi::platform::KeyEnter);
  EXPECT_TRUE(shows("已保存在钥匙串（…1234），输入新的会替换"));
  clickKey("delete-key");
  EXPECT_EQ(rec().notice, "API key 已移除");
  EXPECT_EQ(keychain("anthropic-api-key"), "(none)");
  EXPECT_TRUE(shows("正在用环境变量 ANTHROPIC_API_KEY（…wxyz）"));

  // A failed removal says so and keeps the key.
  typeInto("api-key", "sk-ant-chain5678");
  sendKey(ruvi::platform::KeyEnter);
  OnMain([] { ruvi::testing::Be()->secrets().SetError("DeleteSecret", base::Error("拒绝访问")); });
  clickKey("delete-key");
  EXPECT_TRUE(rec().notice.starts_with("移除失败：") && rec().notice.ends_with("拒绝访问")) << rec().notice;
  EXPECT_EQ(keychain("anthropic-api-key"), "sk-ant-chain5678");
}

TEST_F(ModelTab, ProviderSwitchDropsTheTypedKeyAndChangesTheRows) {
  edit([](core::Settings& s) {
    s.OpenAIModel = "gpt-x";
    s.OpenAIBaseURL = "http://localhost:8080/v1";
  });
  openModel();
  EXPECT_FALSE(has("ollama"));
  typeInto("api-key", "sk-typed-for-claude");
  choose("Apple 本机模型");
  EXPECT_EQ(stored().APIFormat, "system");
  EXPECT_EQ(rec().apiKeyDraft, "");
  fireTimer(armed() - 1);
  EXPECT_EQ(keychainWrites(), 0);
  EXPECT_FALSE(has("api-key"));
  EXPECT_FALSE(has("model"));
  EXPECT_FALSE(has("base-url"));
  EXPECT_TRUE(shows("状态"));
  EXPECT_TRUE(shows("在这台电脑上运行"));

  choose("OpenAI 兼容");
  EXPECT_EQ(stored().APIFormat, "openai");
  EXPECT_EQ(rec().model, "gpt-x");
  EXPECT_EQ(rec().baseURL, "http://localhost:8080/v1");
  EXPECT_GT(bounds("ollama").W, 0);
  EXPECT_GT(bounds("api-key").W, 0);
  EXPECT_FALSE(shows("状态"));
}

// Keys live in the keychain only: settings.json, written again as each format is
// chosen and its key and fields are saved, never holds one.
TEST_F(ModelTab, TheSettingsFileNeverHoldsAKey) {
  const struct {
    const char* format;
    const char* key;  // empty: the format takes none
    const char* account;
  } cases[] = {
      {"anthropic", "sk-ant-api03-settingsfileA1b2", "anthropic-api-key"},
      {"openai", "sk-proj-settingsfileC3d4", "openai-api-key"},
      {"system", "", ""},
  };
  const auto file = [] {
    std::ifstream in(OnMain([] { return app().settingsFile.path(); }), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  openModel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    choose(formatName(c.format));
    ASSERT_EQ(stored().APIFormat, c.format);
    if (*c.key) {
      typeInto("api-key", c.key);
      sendKey(ruvi::platform::KeyEnter);
      ASSERT_EQ(keychain(c.account), c.key);
      typeInto("model", "-2");
      EXPECT_EQ(OnMain([] { return app().snapshot().second; }), c.key) << "the key is in use";
    }
    const std::string saved = file();
    ASSERT_NE(saved.find(std::string("\"") + c.format + "\""), std::string::npos) << saved;
    for (const auto& k : cases) {
      if (*k.key) {
        EXPECT_EQ(saved.find(k.key), std::string::npos) << saved;
      }
    }
  }
}

TEST_F(ModelTab, FieldSavesByFormat) {
  const struct {
    const char* format;
    const char *model, *base;
    std::string wantModel, wantBase;  // of that format's fields
  } cases[] = {
      {"openai", "", "", "", "https://api.openai.com/v1"},
      {"openai", " m2 ", " http://h/v1 ", "m2", "http://h/v1"},
      {"anthropic", "", "", "claude-haiku-5-5", "https://api.anthropic.com"},
      {"anthropic", "c2", "http://a", "c2", "http://a"},
  };
  openModel();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} '{}' '{}'", c.format, c.model, c.base));
    edit([](core::Settings& s) { s = defaultSettings(); });
    OnMain([&] {
      sv->formatName = formatName(c.format);
      sv->notice = "old";
      sv->noticeKind = noticeError;
      sv->model = c.model;
      sv->baseURL = c.base;
      sv->saveFields();
    });
    const core::Settings s = stored();
    const bool openai = std::string_view(c.format) == "openai";
    EXPECT_EQ(openai ? s.OpenAIModel : s.Model, c.wantModel);
    EXPECT_EQ(openai ? s.OpenAIBaseURL : s.BaseURL, c.wantBase);
    EXPECT_EQ(rec().noticeKind, noticeNone);
  }
  // Typing into the field saves and clears the line.
  OnMain([&] {
    sv->formatName = formatName("anthropic");
    sv->model = "claude-";
    sv->notice = "old";
    sv->noticeKind = noticeError;
  });
  frame();
  typeInto("model", "x");
  EXPECT_EQ(stored().Model, "claude-x");
  EXPECT_EQ(rec().notice, "");
}

TEST_F(ModelTab, LocalOnlyNoteOnlyForRemoteEndpoints) {
  const std::string warning = "现在开着纯本地模式（设置 → 隐私），在线的接口不会被使用。";
  const struct {
    const char* format;
    const char* base;
    bool warned;
  } cases[] = {{"openai", "http://localhost:11434/v1", false},
               {"openai", "https://api.deepseek.com/v1", true},
               {"anthropic", "https://api.anthropic.com", true},
               {"system", "https://api.anthropic.com", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    edit([&](core::Settings& s) {
      s.LocalOnly = true;
      s.APIFormat = c.format;
      s.BaseURL = s.OpenAIBaseURL = c.base;
    });
    openModel();
    EXPECT_EQ(shows(warning), c.warned);
    OnMain([&] { w->destroy(); });
  }
}

// The on-device model scripted through the native library's stand-ins.
class ModelTabDevice : public ModelTab {
 protected:
  void SetUp() override {
    ModelTab::SetUp();
    std::filesystem::create_directories(lib_ / "linux-amd64");
    std::filesystem::create_symlink(ZR_NATIVE_LIB, lib_ / "linux-amd64" / "libzrnative.so");
    std::filesystem::create_directories(noLib_);
  }
  void TearDown() override {
    ModelTab::TearDown();
    platform::SetResourceDir("");
    platform::resetNativeForTest();
  }
  // null: the library is missing.
  void device(const nlohmann::json* script) {
    if (script) standin::WriteScript(script_.string(), *script);
    platform::SetResourceDir((script ? lib_ : noLib_).string());
    platform::resetNativeForTest();
  }
  std::filesystem::path lib_ = home_.path / "resources", noLib_ = home_.path / "empty",
                        script_ = home_.path / "script.json";
  ruvi::testing::EnvVar scriptVar_{"ZR_ONDEVICE_SCRIPT", script_.c_str()};
};

TEST_F(ModelTabDevice, StatusRow) {
  using json = nlohmann::json;
  const auto avail = [](const char* a) { return json{{"model", {{"availability", a}}}}; };
  const json ok = json::object(), notEligible = avail("deviceNotEligible"), off = avail("appleIntelligenceNotEnabled"),
             downloading = avail("modelNotReady"), other = avail("someReasonAddedLater"),
             oldSystem = {{"os_version", "15.4"}};
  const struct {
    const json* script;
    std::string caption, label;  // label empty: the settings button
  } cases[] = {
      {&ok, "可以使用", "可用"},
      {&notEligible, "这台电脑用不了 Apple 智能（需要 Apple 芯片的 Mac；部分国家和地区暂不提供）", "不可用"},
      {&off, "需要在 系统设置 → Apple 智能与 Siri 里开启 Apple 智能", ""},
      {&downloading, "系统模型正在下载，稍后再试", "不可用"},
      {&other, "系统模型暂时不可用", "不可用"},
      {&oldSystem, "需要 macOS 26 或更新", "不可用"},
      {nullptr, "缺少原生组件，请重新安装 Zindrel", "不可用"},
  };
  edit([](core::Settings& s) { s.APIFormat = "system"; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    device(c.script);
    openModel();
    EXPECT_TRUE(shows(c.caption));
    if (c.label.empty()) {
      EXPECT_FALSE(shows("不可用"));
      OnMain([] { ruvi::testing::Be()->shell().ClearCalls(); });
      clickKey("open-ai-settings");
      const auto calls = ruvi::testing::Be()->shell().Calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_NE(calls[0].find("x-apple.systempreferences:com.apple.Siri-Settings.extension"), std::string::npos);
    } else {
      EXPECT_TRUE(shows(c.label));
      EXPECT_FALSE(has("open-ai-settings"));
    }
    OnMain([&] { w->destroy(); });
  }
}

// A loopback model service answering every request with a scripted stream.
class ModelTabServer : public ModelTab {
 protected:
  std::atomic<int> requests_ = 0;
  std::string body_;           // the stream sent back
  std::atomic<bool> hang_ = false;  // never answer (until the server stops)
  std::atomic<bool> release_ = false;
  base::httptest::Server srv_;

  void SetUp() override {
    ModelTab::SetUp();
    srv_.http.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      // Held until the test has seen the busy line.
      while (!release_ && !hang_) std::this_thread::sleep_for(1ms);
      while (hang_ && srv_.http.is_running()) std::this_thread::sleep_for(5ms);
      res.set_content(body_, "text/event-stream");
    });
    srv_.Start();
  }
  void TearDown() override {
    hang_ = false;
    release_ = true;
    srv_.Stop();
    ModelTab::TearDown();
  }
  void useServer(bool key = true) {
    edit([&](core::Settings& s) {
      s.BaseURL = srv_.URL("");
      s.Model = "claude-test";
    });
    if (key) {
      const std::string k = "sk-ant-srv-0000";
      ASSERT_TRUE(ruvi::Secrets.Set("", "anthropic-api-key", std::vector<std::uint8_t>(k.begin(), k.end())));
      OnMain([] { app().loadAPIKey(); });
    }
  }
};

constexpr std::string_view kTwoPieces =
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"ok\"}}\n\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"!\"}}\n\n"
    "data: {\"type\":\"message_stop\"}\n\n";

TEST_F(ModelTabServer, RefusedBeforeAnyRequest) {
  useServer(false);
  edit([](core::Settings& s) { s.AIEnabled = false; });
  openModel();
  clickKey("test");
  EXPECT_EQ(rec().notice, "语境解释已关闭");
  EXPECT_EQ(rec().noticeKind, noticeError);
  // A remote endpoint without a key (a local one needs none).
  edit([](core::Settings& s) {
    s.AIEnabled = true;
    s.BaseURL = "https://api.anthropic.com";
  });
  clickKey("test");
  EXPECT_EQ(rec().notice, "还没有填写 API key");
  EXPECT_EQ(requests_, 0);
}

TEST_F(ModelTabServer, LocalEndpointNeedsNoKey) {
  useServer(false);
  body_ = std::string(kTwoPieces);
  release_ = true;
  openModel();
  clickKey("test");
  EXPECT_TRUE(settled().starts_with("连接正常")) << rec().notice;
  EXPECT_EQ(requests_, 1);
}

TEST_F(ModelTabServer, ConnectionTest) {
  useServer();
  body_ = std::string(kTwoPieces);
  openModel();
  clickKey("test");
  EXPECT_EQ(rec().notice, "正在用 claude-test 测试…");
  EXPECT_EQ(rec().noticeKind, noticeBusy);
  frame();
  EXPECT_TRUE(disabled("test"));
  release_ = true;
  EXPECT_TRUE(RE2::FullMatch(settled(), R"(连接正常：首字 \d+ ms，共 \d+ ms)")) << rec().notice;
  EXPECT_EQ(requests_, 1);

  // A stream without pieces reports 0 for the first.
  body_ = "data: {\"type\":\"message_stop\"}\n\n";
  clickKey("test");
  EXPECT_TRUE(RE2::FullMatch(settled(), R"(连接正常：首字 0 ms，共 \d+ ms)")) << rec().notice;

  // A failure, then a second click tests again.
  body_ = "garbage";
  clickKey("test");
  EXPECT_FALSE(settled().empty());
  EXPECT_EQ(rec().noticeKind, noticeError);
  body_ = std::string(kTwoPieces);
  clickKey("test");
  EXPECT_TRUE(RE2::FullMatch(settled(), R"(连接正常：.*)")) << rec().notice;
  EXPECT_EQ(requests_, 4);
}

TEST_F(ModelTabServer, HangingServerEndsAtTheLimit) {
  useServer();
  connectionTestLimit = 300ms;
  hang_ = true;
  openModel();
  clickKey("test");
  const std::string got = settled();
  EXPECT_EQ(rec().noticeKind, noticeError);
  EXPECT_FALSE(got.empty());
  EXPECT_FALSE(disabled("test"));
}

TEST_F(ModelTab, OllamaSearch) {
  edit([](core::Settings& s) { s.APIFormat = "openai"; });
  openModel();
  clickKey("ollama");
  EXPECT_EQ(settled(), "没有找到正在运行的 Ollama（http://localhost:11434）");
  EXPECT_EQ(rec().noticeKind, noticeError);

  base::httptest::Server srv;
  std::atomic<int> which = 0;
  srv.http.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(which == 0 ? R"({"models":[]})" : R"({"models":[{"name":"qwen3"},{"name":"llama3"}]})",
                    "application/json");
  });
  srv.Start();
  core::ollamaTagsURL = srv.URL("/api/tags");
  clickKey("ollama");
  EXPECT_EQ(settled(), "Ollama 里还没有模型，先用 ollama pull 下载一个");
  which = 1;
  clickKey("ollama");
  EXPECT_EQ(settled(), "已连接本机 Ollama 的 qwen3（共 2 个模型，可以改成别的）");
  EXPECT_EQ(rec().noticeKind, noticeSuccess);
  EXPECT_EQ(rec().baseURL, "http://localhost:11434/v1");
  EXPECT_EQ(rec().model, "qwen3");
  EXPECT_EQ(stored().OpenAIBaseURL, "http://localhost:11434/v1");
  EXPECT_EQ(stored().OpenAIModel, "qwen3");
  srv.Stop();
}

TEST_F(ModelTab, GoldenClaudeWithEnvironmentKey) {
  ruvi::testing::EnvVar env("ANTHROPIC_API_KEY", "sk-ant-env-wxyz");
  OnMain([] { app().loadAPIKey(); });
  goldens("settings-model-claude", {.width = 600, .height = 560, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) { openModel(o); });
}

TEST_F(ModelTab, GoldenOpenAIWithSuccessLine) {
  edit([](core::Settings& s) {
    s.APIFormat = "openai";
    s.OpenAIModel = "qwen3";
    s.OpenAIBaseURL = "http://localhost:11434/v1";
  });
  goldens("settings-model-openai", {.width = 600, .height = 560, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) {
            openModel(o);
            OnMain([&] {
              sv->notice = "连接正常：首字 412 ms，共 1380 ms";
              sv->noticeKind = noticeSuccess;
            });
          });
}

TEST_F(ModelTabDevice, GoldenSwitchedOff) {
  const nlohmann::json off = {{"model", {{"availability", "appleIntelligenceNotEnabled"}}}};
  device(&off);
  edit([](core::Settings& s) { s.APIFormat = "system"; });
  goldens("settings-model-system", {.width = 600, .height = 560, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) { openModel(o); });
}


// The shortcuts tab: recordings arrive from the process's input hook, driven with
// raw events as the event tap would send them; the double-tap wait is a fake timer
// the test fires.
class ShortcutsTab : public SettingsWindow {
 protected:
  struct armedTimer {
    std::chrono::milliseconds d;
    std::function<void()> fire;
  };
  std::vector<armedTimer> timers;  // main thread

  void openShortcuts(viewtest::viewOptions o = {.width = 600, .height = 560, .titleBarStyle = "hidden"}) {
    openSettings(o);
    OnMain([&] {
      sv->tab = 1;
      sv->startTimer = [this](std::chrono::milliseconds d, std::function<void()> fire) {
        timers.push_back({d, std::move(fire)});
      };
    });
    frame();
  }
  void TearDown() override {
    // A recording left running would keep the hook in recording mode for the next test.
    if (sv) OnMain([&] {
        if (sv->recording) sv->finishRecording(std::nullopt);
      });
    platform::StopRecording();
    SettingsWindow::TearDown();
  }

  static void feed(const std::vector<platform::rawEvent>& events) {
    for (const platform::rawEvent& e : events) platform::hook().handle(e);
  }
  static std::vector<platform::rawEvent> tap(uint16_t key) {
    return {{platform::rawModifierDown, key}, {platform::rawModifierUp, key}};
  }
  static std::vector<platform::rawEvent> combo(uint16_t key, uint8_t mods) {
    return {{platform::rawKeyDown, key, mods}, {platform::rawKeyUp, key}};
  }
  static std::vector<platform::rawEvent> join(std::initializer_list<std::vector<platform::rawEvent>> parts) {
    std::vector<platform::rawEvent> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
  // Waits until cond holds of the record, then draws a frame.
  void waitFor(const std::function<bool(const settingsView&)>& cond) {
    ASSERT_TRUE(testing::WaitUntil([&] { return OnMain([&] { return cond(*sv); }); }));
    frame();
  }
  void record(hotkeyKind kind) {
    clickKey(fmt::format("recorder-{}", int(kind)));
    ASSERT_TRUE(rec().recording);
    ASSERT_EQ(rec().recordKind, kind);
    ASSERT_TRUE(platform::hook().recording());
  }
};

constexpr std::string_view kNeedsModifier = "组合键需要包含 ⌃、⌥ 或 ⌘（F1–F20 可以单独使用）";
constexpr std::string_view kRecordingNote =
    "单按一下修饰键 = 单击触发，快速按两下 = 双击触发；也可以按组合键，或按鼠标中键、侧键。按 Esc 取消。";
constexpr std::string_view kIdleNote =
    "点击右侧的框录制新的快捷键：单击或双击一个修饰键、组合键（如 ⌥ Space），或鼠标中键、侧键。"
    "通过远程桌面使用时，部分软件只会发送左侧的修饰键。";

TEST(HotkeyKind, SlotsDefaultsAndConflicts) {
  core::Settings s = defaultSettings();
  EXPECT_EQ(def(hotkeyTrigger), (core::Hotkey{"modifier_tap", 61, false, 0}));
  EXPECT_EQ(def(hotkeyRegion), (core::Hotkey{"combo", 1, false, 6}));
  EXPECT_EQ(def(hotkeyWrite), (core::Hotkey{"combo", 13, false, 6}));
  set(hotkeyWrite, s, {"mouse", 3, false, 0});
  EXPECT_EQ(s.WriteHotkey, (core::Hotkey{"mouse", 3, false, 0}));
  EXPECT_EQ(get(hotkeyWrite, s), s.WriteHotkey);
  struct {
    hotkeyKind kind;
    core::Hotkey k;
    std::string_view want;
  } cases[] = {
      {hotkeyWrite, {"modifier_tap", 61, true, 0}, "触发键"},  // a double tap clashes with the single tap
      {hotkeyWrite, {"combo", 1, false, 6}, "框选翻译的快捷键"},
      {hotkeyTrigger, {"mouse", 3, false, 0}, "写作的快捷键"},
      {hotkeyTrigger, {"modifier_tap", 61, false, 0}, ""},  // its own slot does not count
      {hotkeyRegion, {"combo", 1, false, 2}, ""},          // other modifiers: another hotkey
  };
  for (const auto& c : cases) EXPECT_EQ(conflict(c.kind, s, c.k), c.want) << name(c.kind) << " " << c.k.Keycode;
}

// Each input of the hook ends as a stored hotkey, a message, or nothing.
TEST_F(ShortcutsTab, RecordedInputs) {
  using platform::rawEvent;
  struct {
    const char* name;
    hotkeyKind kind;
    std::vector<rawEvent> events;
    core::Hotkey want;
  } cases[] = {
      {"Option+A", hotkeyRegion, combo(0, 2), {"combo", 0, false, 2}},
      {"F5 alone", hotkeyRegion, combo(96, 0), {"combo", 96, false, 0}},
      // Ignored without a message: the next key is the one stored.
      {"Caps Lock and a modifier as the key", hotkeyWrite, join({combo(57, 2), combo(56, 8), combo(63, 2), combo(0, 8)}),
       {"combo", 0, false, 8}},
      {"a double tap at once", hotkeyTrigger, join({tap(58), tap(58)}), {"modifier_tap", 58, true, 0}},
      {"middle button with Command", hotkeyWrite,
       {{platform::rawOtherButtonDown, 2, 8}, {platform::rawOtherButtonUp, 2}},
       {"mouse", 2, false, 8}},
  };
  openShortcuts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record(c.kind);
    EXPECT_TRUE(shows(kRecordingNote));
    feed(c.events);
    waitFor([](const settingsView& v) { return !v.recording; });
    EXPECT_EQ(get(c.kind, stored()), c.want);
    EXPECT_EQ(rec().recordErr, "");
    EXPECT_FALSE(platform::hook().recording());
    EXPECT_TRUE(shows(kIdleNote));
  }
}

TEST_F(ShortcutsTab, ShiftAloneIsRefusedAndRecordingGoesOn) {
  openShortcuts();
  record(hotkeyRegion);
  feed(combo(0, 4));
  waitFor([](const settingsView& v) { return !v.recordErr.empty(); });
  EXPECT_EQ(rec().recordErr, kNeedsModifier);
  EXPECT_TRUE(rec().recording);
  EXPECT_TRUE(shows(kNeedsModifier));
  feed(combo(0, 2));
  waitFor([](const settingsView& v) { return !v.recording; });
  EXPECT_EQ(stored().RegionHotkey, (core::Hotkey{"combo", 0, false, 2}));
  EXPECT_FALSE(shows(kNeedsModifier));
}

TEST_F(ShortcutsTab, ASingleTapWaitsForASecondOne) {
  OnMain([] { app().updateSettings([](core::Settings& s) { s.Hotkey = {"modifier_tap", 58, true, 0}; }); });
  openShortcuts();
  record(hotkeyTrigger);
  feed(tap(61));
  waitFor([](const settingsView& v) { return v.hasPending; });
  EXPECT_TRUE(shows("再按一次 = 双击…"));
  ASSERT_EQ(OnMain([&] { return timers.size(); }), 1u);
  EXPECT_EQ(timers[0].d, 430ms);
  EXPECT_EQ(stored().Hotkey, (core::Hotkey{"modifier_tap", 58, true, 0})) << "nothing stored before the wait ends";
  timers[0].fire();  // as the timer thread does: it hands over to the main thread
  EXPECT_FALSE(rec().recording);
  EXPECT_EQ(stored().Hotkey, (core::Hotkey{"modifier_tap", 61, false, 0}));

  // A second tap within the wait stores the double tap; the wait then changes nothing.
  record(hotkeyTrigger);
  feed(join({tap(62), tap(62)}));
  waitFor([](const settingsView& v) { return !v.recording; });
  EXPECT_EQ(stored().Hotkey, (core::Hotkey{"modifier_tap", 62, true, 0}));
  ASSERT_EQ(OnMain([&] { return timers.size(); }), 2u);
  record(hotkeyRegion);  // even with a newer recording running
  timers[1].fire();
  EXPECT_TRUE(rec().recording);
  EXPECT_EQ(stored().Hotkey, (core::Hotkey{"modifier_tap", 62, true, 0}));
  EXPECT_EQ(stored().RegionHotkey, def(hotkeyRegion));
}

// Without the fake, the wait is a real timer.
TEST_F(ShortcutsTab, TheRealTimerStoresASingleTap) {
  OnMain([] { app().updateSettings([](core::Settings& s) { s.Hotkey = {"modifier_tap", 58, true, 0}; }); });
  openShortcuts();
  OnMain([&] { sv->startTimer = nullptr; });
  record(hotkeyTrigger);
  feed(tap(61));
  waitFor([](const settingsView& v) { return !v.recording; });
  EXPECT_EQ(stored().Hotkey, (core::Hotkey{"modifier_tap", 61, false, 0}));
}

TEST_F(ShortcutsTab, ConflictsKeepRecording) {
  openShortcuts();
  record(hotkeyWrite);
  feed(join({tap(61), tap(61)}));
  waitFor([](const settingsView& v) { return !v.recordErr.empty(); });
  EXPECT_EQ(rec().recordErr, "和触发键用的是同一个键，换一个");
  EXPECT_TRUE(rec().recording);
  EXPECT_FALSE(rec().hasPending);
  EXPECT_TRUE(shows("和触发键用的是同一个键，换一个"));
  EXPECT_TRUE(platform::hook().recording());

  feed(combo(1, 6));
  waitFor([](const settingsView& v) { return v.recordErr != "和触发键用的是同一个键，换一个"; });
  EXPECT_EQ(rec().recordErr, "和框选翻译的快捷键用的是同一个键，换一个");
  feed(combo(0, 2));
  waitFor([](const settingsView& v) { return !v.recording; });
  EXPECT_EQ(rec().recordErr, "");
  const core::Settings s = stored();
  EXPECT_EQ(s.WriteHotkey, (core::Hotkey{"combo", 0, false, 2}));
  EXPECT_EQ(s.Hotkey, def(hotkeyTrigger));
  EXPECT_EQ(s.RegionHotkey, def(hotkeyRegion));
}

TEST_F(ShortcutsTab, Cancelling) {
  openShortcuts();
  // Escape ends the recording, keeps the trigger and drops the message.
  record(hotkeyRegion);
  feed(combo(0, 4));
  waitFor([](const settingsView& v) { return !v.recordErr.empty(); });
  feed(combo(53, 0));
  waitFor([](const settingsView& v) { return !v.recording; });
  EXPECT_EQ(rec().recordErr, "");
  EXPECT_FALSE(shows(kNeedsModifier));
  EXPECT_FALSE(platform::hook().recording());
  EXPECT_EQ(stored().RegionHotkey, def(hotkeyRegion));

  // Clicking the active recorder cancels.
  record(hotkeyRegion);
  clickKey("recorder-1");
  EXPECT_FALSE(rec().recording);
  EXPECT_FALSE(platform::hook().recording());

  // Another slot's recorder cancels this one and records that slot.
  record(hotkeyRegion);
  const int first = rec().recordSeq;
  record(hotkeyWrite);
  EXPECT_EQ(rec().recordSeq, first + 1);
  EXPECT_TRUE(shows("请按下快捷键…"));

  // An input of the earlier recording changes nothing.
  OnMain([&] { sv->onRecorded(first, {platform::RecordCombo, 0, 2}); });
  EXPECT_TRUE(rec().recording);
  EXPECT_EQ(stored().WriteHotkey, def(hotkeyWrite));
  EXPECT_EQ(stored().RegionHotkey, def(hotkeyRegion));
}

TEST_F(ShortcutsTab, ResetButton) {
  openShortcuts();
  for (int i = 0; i < 3; i++) EXPECT_EQ(bounds(fmt::format("reset-recorder-{}", i)).W, 0) << "defaults: no reset";
  // Idle recorders show the key caps and the tap word.
  EXPECT_TRUE(shows("单击"));
  EXPECT_TRUE(shows(kIdleNote));

  OnMain([] { app().updateSettings([](core::Settings& s) { s.RegionHotkey = {"combo", 0, false, 2}; }); });
  frame();
  ASSERT_GT(bounds("reset-recorder-1").W, 0);
  EXPECT_NE(labelled("恢复默认"), nullptr);

  record(hotkeyTrigger);
  EXPECT_EQ(bounds("reset-recorder-1").W, 0) << "hidden while any slot records";
  clickKey("recorder-0");
  ASSERT_GT(bounds("reset-recorder-1").W, 0);

  clickKey("reset-recorder-1");
  frame();
  EXPECT_EQ(stored().RegionHotkey, def(hotkeyRegion));
  EXPECT_EQ(bounds("reset-recorder-1").W, 0);

  // Slot 1's default in use by slot 2: no reset for slot 1, but one for slot 2.
  OnMain([] {
    app().updateSettings([](core::Settings& s) {
      s.RegionHotkey = {"combo", 0, false, 2};
      s.WriteHotkey = {"combo", 1, false, 6};
    });
  });
  frame();
  EXPECT_EQ(bounds("reset-recorder-1").W, 0);
  EXPECT_GT(bounds("reset-recorder-2").W, 0);
}

// The tab idle with its defaults, recording slot 1 with a conflict, and a tap
// waiting for its second.
TEST_F(ShortcutsTab, Goldens) {
  struct {
    const char* prefix;
    std::function<void(settingsView&)> state;
  } cases[] = {
      {"settings-shortcuts", [](settingsView&) {}},
      {"settings-shortcuts-conflict",
       [](settingsView& v) {
         v.recording = true;
         v.recordKind = hotkeyRegion;
         v.recordErr = "和触发键用的是同一个键，换一个";
       }},
      {"settings-shortcuts-pending",
       [](settingsView& v) {
         v.recording = true;
         v.recordKind = hotkeyTrigger;
         v.hasPending = true;
         v.pending = 61;
       }},
  };
  for (const auto& c : cases)
    goldens(c.prefix, {.width = 600, .height = 560, .titleBarStyle = "hidden"}, [&](const viewtest::viewOptions& o) {
      openShortcuts(o);
      OnMain([&] { c.state(*sv); });
      frame();
    });
  // The states were set by hand: nothing to finish with the hook.
  OnMain([&] { sv->recording = false; });
}

}  // namespace
}  // namespace zindrel
