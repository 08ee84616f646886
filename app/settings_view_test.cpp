// The Settings window in a real window on the in-memory backend, opened as the
// controller opens it (600 × 560 points, hidden title bar), over a fresh controller
// whose settings file lives in the test's HOME; permissions come from the desktop
// stand-in through the platform binding.
#include "app/settings_view.hpp"
#include "app/vocab_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "app/views_test.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/binding.hpp"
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
      app().settingsPath = (home_.path / "Zindrel" / "settings.json").string();
      app().settings = core::LoadSettings(app().settingsPath, defaultSettings());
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
    return OnMain([] { return core::LoadSettings(app().settingsPath, defaultSettings()); });
  }

  // A text element of the last pass showing exactly text.
  bool shows(std::string_view text) {
    return onTree([&](ui::node* root) { return findWhere(root, [&](ui::node* n) { return n->text == text; }); }) !=
           nullptr;
  }
  // The element of the last pass labelled label for assistive technology.
  ui::node* labelled(std::string_view label) {
    return onTree([&](ui::node* root) { return findWhere(root, [&](ui::node* n) { return n->label == label; }); });
  }
  void clickLabelled(std::string_view label) {
    const ui::Rect r = ruvi::onMainValue([&] {
      ui::node* n = labelled(label);
      return n ? n->Bounds() : ui::Rect{};
    });
    ASSERT_GT(r.W, 0) << "nothing labelled " << label;
    click(r.X + r.W / 2, r.Y + r.H / 2);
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

  // Frames until the pane's entrance and the tab highlight have come to rest
  // (few frames: each is drawn again on the software GPU).
  void settle() {
    for (int i = 0; i < 2; i++) {
      advance(1000ms);
      frame();
    }
  }

  // Each appearance and scale drawn on the CPU renderer, against
  // app/testdata/<prefix>-<light|dark>-<scale>x.png, and again through the software
  // GPU, which must draw the same within 2 of 255.
  void goldens(const std::string& prefix, viewtest::viewOptions o,
               const std::function<void(const viewtest::viewOptions&)>& open) {
    goldenSet(prefix, o, open, [&] { settle(); });
  }

  static ui::node* findWhere(ui::node* n, const std::function<bool(ui::node*)>& want) {
    for (; n; n = n->next) {
      if (want(n)) return n;
      if (ui::node* f = findWhere(n->first, want)) return f;
    }
    return nullptr;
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
  ASSERT_TRUE(OnMain([] { return bool(app().settings.Save(app().settingsPath)); }));
  OnMain([&] { app().settings = core::LoadSettings(app().settingsPath, defaultSettings()); });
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

}  // namespace
}  // namespace zindrel
