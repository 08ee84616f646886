// The 隐私, 权限 and 关于 tabs in the Settings window on the in-memory backend, over
// a fresh controller in the test's HOME; permissions come from the desktop stand-in,
// the message box answers from the backend's script, the update state from the
// updater plugin the test program registers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "internal/core/placetest.hpp"
#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "app/settings_view.hpp"
#include "app/tray.hpp"
#include "app/views_test.hpp"
#include "internal/core/cache.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/harness/harness.hpp"
#include "ruvi/plugins/updater/updater.hpp"
#include "ruvi/window.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using testing::OnMain;
using viewtest::ViewWindow;

// Opens a tab over the process-wide app(): openTab puts the view and its window into app(), so a
// click that changes settings and the redraw after it reach the same objects the test then reads.
// The tests change app() inside OnMain, because the window draws from it on the main thread.
class PrivacyTabs : public ViewWindow {
 protected:
  std::shared_ptr<settingsView> sv;
  std::string shown;  // the title of the tab openTab opened

  // The order matters: the app is reset first, then settingsFile is pointed below this test's
  // home, and then the settings are loaded through it. A fresh home holds no such file, so the
  // tests start from defaultSettings().
  void SetUp() override {
    ViewWindow::SetUp();
    ASSERT_TRUE(platform::ensureLoaded());
    zrd_reset();
    OnMain([this] {
      resetAppForTest();
      app().settingsFile = core::In((home_.path / "Zindrel" / "settings.json").string());
      app().settings = core::LoadSettings(app().settingsFile, defaultSettings());
      app().screenRecordingAtLaunch = false;
      // Tests compare the whole list of shell calls and count the message boxes from one, so
      // leftovers of an earlier test would fail them.
      ruvi::testing::Be()->shell().ClearCalls();
      ruvi::testing::Be()->dialogs().messageBoxes.clear();
      trayCalls() = {};
      // The updater's state is the process's: each test starts from a fresh install's.
      ruvi::updater::SetAutomaticChecks(false);
      ruvi::updater::SetAutomaticDownloads(false);
      ruvi::updater::active()->update([](ruvi::updater::state& s) { s.LastCheck = {}; });
    });
    platform::hook().active = false;
    init();
  }
  void TearDown() override {
    ViewWindow::TearDown();
    OnMain([] {
      resetAppForTest();
      trayCalls() = {};
    });
    platform::hook().active = false;
    // SetUp leaves updaterReady alone, so this line is what gives
    // AboutWithoutTheUpdaterDisablesItsControls a false flag when a test that set it ran before.
    updaterReady = false;
    zrd_reset();
  }

  // Opens the Settings window on the tab titled title.
  // A window tall enough for every row of the three tabs.
  void openTab(std::string_view title, viewtest::viewOptions o = {.width = 600, .height = 900,
                                                                  .titleBarStyle = "hidden"}) {
    shown = title;
    OnMain([&] {
      sv = newSettingsView(app());
      app().settingsView = sv;
      // The index is looked up in the list the view itself builds, since 权限 is there only when the
      // platform needs a permission and moves 关于 from index 5 to 6. A title that matches nothing
      // leaves sv->tab as it was.
      const auto list = settingsView::tabs(platform::CheckPermissions());
      for (size_t i = 0; i < list.size(); i++)
        if (list[i].title == title) sv->tab = int(i);
    });
    openView([this](ui::Context& ctx) { sv->view(ctx); }, o);
    // w belongs to this tab only once openView has run. Until settingsWin is set, redraw() does
    // nothing and ⌘W closes nothing.
    OnMain([&] { app().settingsWin = w; });
  }

  // The texts of the settings row titled title in the open tab's pane: title,
  // caption, then what the trailing control shows.
  std::vector<std::string> rowTexts(std::string_view title) {
    // Climbs from the title's text node to the row and lists the texts below it in tree order. A
    // missing pane or row gives an empty vector, so back() may be called on the result only when
    // the row is known to be there.
    return onTree([&](ui::node*) {
      std::vector<std::string> out;
      // The search starts inside the pane because the toolbar repeats the tab titles: 快捷键 is both
      // a tab and a row of 隐私, and a search from the root could stop at the toolbar's.
      ui::node* pane = findNode(shown);
      ui::node* t =
          pane && pane->first ? findNodeIf([&](const ui::node& n) { return n.text == title; }, pane->first) : nullptr;
      // text → the column of title and caption → the row
      if (!t || !t->parent || !t->parent->parent) return out;
      std::function<void(ui::node*)> walk = [&](ui::node* n) {
        for (; n; n = n->next) {
          if (!n->text.empty()) out.push_back(n->text);
          walk(n->first);
        }
      };
      walk(t->parent->parent->first);
      return out;
    });
  }
  void settleTab() {
    for (int i = 0; i < 2; i++) {
      advance(1000ms);
      frame();
    }
  }
  // Frames until cond holds on the main thread, with a deadline.
  bool frameUntil(const std::function<bool()>& cond) {
    // A poll moves the test's clock by 100 ms and draws before it asks cond, so eleven polls make
    // 1.1 s, enough for view() to read the permissions again. cond sees the state the frame left
    // behind, which may be newer than what that frame drew.
    return testing::WaitUntil([&] {
      advance(100ms);
      frame();
      return OnMain(cond);
    });
  }

  void goldensOf(const std::string& prefix, std::string_view tab) {
    goldenSet(
        prefix, {.width = 600, .height = 560, .titleBarStyle = "hidden"},
        [&](const viewtest::viewOptions& o) { openTab(tab, o); }, [&] { runToRest(1000ms); });
  }

  // Writes the in-memory settings and the key directly, without updateSettings, so nothing is
  // saved. Without a key the model counts as unusable, as the "no key" case of WhereTextGoes
  // shows.
  void useRemoteModel(std::string baseURL) {
    OnMain([&] {
      app().settings.APIFormat = "anthropic";
      app().settings.Model = "claude-test";
      app().settings.BaseURL = std::move(baseURL);
      app().keys["anthropic"] = {"sk-test", keyEnv};
    });
  }
};

TEST_F(PrivacyTabs, WhereTextGoes) {
  const struct {
    const char* name;
    const char* baseURL;  // empty: no key, so no usable model
    bool localOnly;
    std::vector<std::string> model, translation;
  } cases[] = {
      {"no key", "", false,
       {"语境解释、追问、润色", "没有可用的大模型（还没有填写 API key）", "本机"},
       {"免费翻译", "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译", "部分联网"}},
      {"local only, remote", "https://api.example.com/v1", true,
       {"语境解释、追问、润色", "没有可用的大模型（纯本地模式下不使用在线大模型）", "本机"},
       {"免费翻译", "纯本地模式：只用系统翻译", "本机"}},
      {"remote", "https://api.example.com/v1/messages", false,
       {"语境解释、追问、润色", "词所在的句子和段落发给 claude-test（api.example.com）", "联网"},
       {"免费翻译", "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译", "部分联网"}},
      {"remote with port", "https://llm.example.com:8443/v1", false,
       {"语境解释、追问、润色", "词所在的句子和段落发给 claude-test（llm.example.com:8443）", "联网"},
       {"免费翻译", "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译", "部分联网"}},
      {"unparsable", "api example", false,
       {"语境解释、追问、润色", "词所在的句子和段落发给 claude-test（api example）", "联网"},
       {"免费翻译", "系统翻译在本机；没有这对语言的语言包时发给 Google 翻译或腾讯交互翻译", "部分联网"}},
      {"loopback ollama", "http://127.0.0.1:11434/v1", true,
       {"语境解释、追问、润色", "claude-test，本机上的接口", "本机"},
       {"免费翻译", "纯本地模式：只用系统翻译", "本机"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.baseURL) useRemoteModel(c.baseURL);
    else OnMain([] { app().keys.clear(); });
    OnMain([&] { app().settings.LocalOnly = c.localOnly; });
    openTab("隐私");
    EXPECT_EQ(rowTexts("语境解释、追问、润色"), c.model);
    EXPECT_EQ(rowTexts("免费翻译"), c.translation);
    EXPECT_EQ(rowTexts("快捷键"),
              (std::vector<std::string>{"快捷键", "只在按下快捷键时读取光标附近的文字，不记录你输入的内容", "本机"}));
    OnMain([&] { w->destroy(); });
  }
}

TEST_F(PrivacyTabs, LocalOnlySwitchStoresAndTheFlowsFollow) {
  useRemoteModel("https://api.example.com");
  openTab("隐私");
  EXPECT_EQ(rowTexts("免费翻译").back(), "部分联网");
  clickLabelled("纯本地模式");
  ASSERT_TRUE(frameUntil([] { return app().settings.LocalOnly; }));
  EXPECT_TRUE(core::LoadSettings(OnMain([] { return app().settingsFile.path(); }), defaultSettings()).LocalOnly);
  // The pass that took the click may have drawn the rows from the snapshot it began with; one more
  // pass draws them from the new settings.
  frame();
  EXPECT_EQ(rowTexts("免费翻译").back(), "本机");
  EXPECT_EQ(rowTexts("语境解释、追问、润色").back(), "本机");
}

TEST_F(PrivacyTabs, ClearingTheBookAsksFirst) {
  openTab("隐私");
  // Empty book and caches: nothing to clear.
  EXPECT_TRUE(shows("0 个词和它们的复习记录"));
  EXPECT_TRUE(shows("0 条，同一句话再查时立刻出结果"));
  EXPECT_TRUE(disabled("clear-vocab"));
  EXPECT_TRUE(disabled("clear-cache"));

  OnMain([] {
    for (int i = 0; i < 12; i++) app().vocab->Record("en", fmt::format("word{}", i), "", "", {});
  });
  frame();
  EXPECT_TRUE(shows("12 个词和它们的复习记录"));
  ASSERT_FALSE(disabled("clear-vocab"));

  auto& dialogs = ruvi::testing::Be()->dialogs();
  // The clearing case must stay last, since the two before it expect the 12 words to be there
  // still. In the error case the response is 0, the 清空 button, which shows that an error counts
  // before the button.
  const struct {
    const char* name;
    int button;
    bool fails;
    int64_t left;
  } answers[] = {{"cancel", 1, false, 12}, {"error", 0, true, 12}, {"clear", 0, false, 0}};
  for (size_t i = 0; i < std::size(answers); i++) {
    const auto& c = answers[i];
    SCOPED_TRACE(c.name);
    OnMain([&] {
      std::optional<base::Error> err;
      if (c.fails) err = base::Error("the sheet could not be shown");
      dialogs.messageAnswers.push_back({{.Response = c.button}, err});
    });
    clickKey("clear-vocab");
    // messageBoxes grows over the loop: in round i the new box is number i + 1. The empty answer
    // queue shows that the scripted answer was taken as well.
    ASSERT_TRUE(frameUntil([&] { return dialogs.messageBoxes.size() == i + 1 && dialogs.messageAnswers.empty(); }));
    const auto [opts, parent] = OnMain([&] { return dialogs.messageBoxes.back(); });
    EXPECT_EQ(opts.Type, "warning");
    EXPECT_EQ(opts.Message, "清空生词本？");
    EXPECT_EQ(opts.Detail, "会删除 12 个词和它们的复习记录，不能恢复。");
    EXPECT_EQ(opts.Buttons, (std::vector<std::string>{"清空", "取消"}));
    EXPECT_EQ(opts.DefaultID, 0);
    EXPECT_EQ(opts.CancelID, 1);
    // A sheet of the Settings window.
    EXPECT_EQ(parent, OnMain([&] { return ruvi::nativeWindow(w); }));
    // Two missing windows would also compare equal above.
    EXPECT_TRUE(parent);
    // For cancel and error this holds at once, 12 being the count already; the second look after
    // 200 ms is what tests those two.
    EXPECT_TRUE(frameUntil([&] { return app().vocab->Len() == c.left; }));
    // Long enough for a wrongly cleared book to show.
    run(200ms);
    EXPECT_EQ(OnMain([] { return app().vocab->Len(); }), c.left);
  }
  // Without reopening the window.
  ASSERT_TRUE(frameUntil([&] { return findNode("clear-vocab") && findNode("clear-vocab")->IsDisabled(); }));
  EXPECT_TRUE(shows("0 个词和它们的复习记录"));
}

TEST_F(PrivacyTabs, ClearingTheCachesEmptiesMemoryAndFiles) {
  const auto aiFile = home_.path / "ai.json", trFile = home_.path / "tr.json";
  OnMain([&] {
    app().aiCache = core::OpenCache(aiFile.string(), 100);
    app().trCache = core::OpenCache(trFile.string(), 100);
    app().aiCache->Put({.Text = "an explanation"}, {"a", "b"});
    app().aiCache->Put({.Text = "another"}, {"c"});
    app().trCache->Put({.Text = "译文"}, {"d"});
  });
  openTab("隐私");
  EXPECT_TRUE(shows("3 条，同一句话再查时立刻出结果"));
  clickKey("clear-cache");
  // At once, no question asked.
  EXPECT_EQ(OnMain([] { return app().aiCache->Len() + app().trCache->Len(); }), 0);
  EXPECT_TRUE(OnMain([] { return ruvi::testing::Be()->dialogs().messageBoxes.empty(); }));
  frame();
  EXPECT_TRUE(shows("0 条，同一句话再查时立刻出结果"));
  EXPECT_TRUE(disabled("clear-cache"));
  // Reopened from their files, the caches are still empty.
  EXPECT_EQ(core::OpenCache(aiFile.string(), 100)->Len(), 0);
  EXPECT_EQ(core::OpenCache(trFile.string(), 100)->Len(), 0);
}

TEST_F(PrivacyTabs, ReportsFolderIsMadeThenShown) {
  const auto dir = home_.path / "Zindrel" / "reports";
  OnMain([&] { trayCalls().reportsDir = [this] { return base::OpenTop(home_.path.string()).value()->Below("Zindrel/reports"); }; });
  // Not even the parent is there, so the click has to make two levels, Zindrel and reports.
  // Loading the settings in SetUp has written nothing either.
  ASSERT_FALSE(std::filesystem::exists(dir.parent_path()));
  openTab("隐私");
  clickKey("open-reports");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and then put back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The expected mode takes the process's umask into account: 022 leaves 0755, 077 leaves 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  EXPECT_EQ(OnMain([] { return ruvi::testing::Be()->shell().Calls(); }),
            std::vector<std::string>{"ShowItemInFolder " + dir.string()});
}

// Both permissions have a state between missing and working. Accessibility that is granted says
// 正在启动… until the hook is active; screen recording granted after launch offers a restart,
// srAtLaunch being what held when the app started. In the "none" case the hook is active, yet the
// row says 未授权: a missing permission counts before the hook.
TEST_F(PrivacyTabs, PermissionRowsByState) {
  const struct {
    const char* name;
    bool ax, sr, tap, srAtLaunch;
    std::vector<std::string> axRow, srRow;
  } cases[] = {
      {"all granted", true, true, true, true,
       {"辅助功能", "读取光标下的文字、响应快捷键（必需）", "已授权"},
       {"屏幕录制", "终端、图片、视频字幕里的文字要截图识别（推荐）", "已授权"}},
      {"tap starting, late grant", true, true, false, false,
       {"辅助功能", "读取光标下的文字、响应快捷键（必需）", "正在启动…"},
       {"屏幕录制", "已授权，重启 Zindrel 后生效", "重启"}},
      {"none", false, false, true, false,
       {"辅助功能", "读取光标下的文字、响应快捷键（必需）", "未授权", "授权…"},
       {"屏幕录制", "终端、图片、视频字幕里的文字要截图识别（推荐）", "未授权", "授权…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zrd_set_permission(zrd_permission_accessibility, c.ax);
    zrd_set_permission(zrd_permission_screen_recording, c.sr);
    platform::hook().active = c.tap;
    OnMain([&] { app().screenRecordingAtLaunch = c.srAtLaunch; });
    openTab("权限");
    EXPECT_EQ(rowTexts("辅助功能"), c.axRow);
    EXPECT_EQ(rowTexts("屏幕录制"), c.srRow);
    EXPECT_EQ(findNode("grant-ax") != nullptr, !c.ax);
    EXPECT_EQ(findNode("restart") != nullptr, c.sr && !c.srAtLaunch);
    OnMain([&] { w->destroy(); });
  }
}

TEST_F(PrivacyTabs, PermissionRowsFollowTheSystemWithinASecond) {
  zrd_set_permission(zrd_permission_accessibility, 1);
  openTab("权限");
  EXPECT_EQ(rowTexts("辅助功能").back(), "正在启动…");
  platform::hook().active = true;
  EXPECT_TRUE(frameUntil([&] { return rowTexts("辅助功能").back() == "已授权"; }));
  zrd_set_permission(zrd_permission_accessibility, 0);
  // 1100 ms is past the one second view() keeps its permissions, so this single frame has to read
  // them again.
  advance(1100ms);
  frame();
  EXPECT_EQ(rowTexts("辅助功能").back(), "授权…");
  EXPECT_TRUE(shows("未授权"));
}

TEST_F(PrivacyTabs, GrantAsksTheSystemAndOpensThePane) {
  openTab("权限");
  const struct {
    const char* key;
    int which;
    const char* anchor;
  } cases[] = {{"grant-ax", zrd_permission_accessibility, "Privacy_Accessibility"},
               {"grant-sr", zrd_permission_screen_recording, "Privacy_ScreenCapture"}};
  size_t opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const int before = zrd_prompts(c.which) + zrd_requests(c.which);
    // The second click must ask and open the pane again: the first one, with nothing granted yet,
    // leaves the button in place.
    for (int i = 1; i <= 2; i++) {
      clickKey(c.key);
      EXPECT_EQ(zrd_prompts(c.which) + zrd_requests(c.which), before + i);
      opened++;
      // opened runs on over both permissions, so opened - 1 is the newest request. It is waited
      // for, as it may arrive after the click has returned.
      ASSERT_TRUE(testing::WaitUntil([&] { return zrd_open_request(opened - 1) != nullptr; }));
      EXPECT_EQ(std::string(zrd_open_request(opened - 1)),
                std::string("x-apple.systempreferences:com.apple.preference.security?") + c.anchor);
    }
  }
  // Four clicks fill requests 0 to 3; nothing may follow at index 4.
  EXPECT_EQ(zrd_open_request(opened), nullptr);
}

TEST_F(PrivacyTabs, RestartRequestsTheRelaunch) {
  zrd_set_permission(zrd_permission_screen_recording, 1);
  openTab("权限");
  // The quit the relaunch starts with is turned down here, so the test program goes on.
  std::atomic<int> asked = 0;
  auto remove = OnMain([&] {
    return ruvi::App.OnBeforeQuit([&](ruvi::QuitEvent& e) {
      asked++;
      e.PreventDefault();
    });
  });
  clickKey("restart");
  EXPECT_TRUE(frameUntil([&] { return asked.load() == 1; }));
  // The handler holds asked by reference and has to go before asked does.
  OnMain([&] { remove(); });
  EXPECT_GT(bounds("restart").W, 0);
}

TEST_F(PrivacyTabs, AboutShowsVersionAndUpdateState) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  updaterReady = true;
  openTab("关于");
  EXPECT_TRUE(shows("版本 0.8.1"));
  EXPECT_TRUE(shows("还没有检查过"));
  // A check that succeeds.
  OnMain([] {
    // The 59 seconds tell cutting from rounding: the tab must show 05:06, not 05:07.
    ruvi::updater::active()->update([](ruvi::updater::state& s) {
      s.LastCheck = std::chrono::sys_days{std::chrono::March / 4 / 2026} + 5h + 6min + 59s;
    });
  });
  frame();
  EXPECT_TRUE(shows("上次检查：2026-03-04 05:06"));

  const std::string file = ruvi::updater::active()->file();
  // The plugin's folder was fixed under the first test's home, which may be gone.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  auto stored = [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The test program starts with automatic checks off.
  ASSERT_FALSE(ruvi::updater::AutomaticChecks());
  // Downloads are on while checks are off: the switch must be disabled even so, and become
  // available once checks are on.
  OnMain([] { ruvi::updater::SetAutomaticDownloads(true); });
  frame();
  EXPECT_TRUE(labelled("自动下载并安装")->IsDisabled());
  clickLabelled("自动检查更新");
  EXPECT_TRUE(frameUntil([] { return ruvi::updater::AutomaticChecks(); }));
  EXPECT_FALSE(labelled("自动下载并安装")->IsDisabled());
  EXPECT_TRUE(ruvi::updater::AutomaticDownloads());
  clickLabelled("自动检查更新");
  EXPECT_TRUE(frameUntil([] { return !ruvi::updater::AutomaticChecks(); }));
  EXPECT_NE(stored().find("\"automaticChecks\":false"), std::string::npos) << stored();
  // Passes without a change call nothing: the file is not written again.
  std::filesystem::remove(file);
  // The file was just removed, so a write during these passes would bring it back.
  settleTab();
  EXPECT_FALSE(std::filesystem::exists(file));
  // Off checks keep the downloads choice, shown but not available.
  EXPECT_TRUE(ruvi::updater::AutomaticDownloads());
  EXPECT_TRUE(labelled("自动下载并安装")->IsDisabled());
  EXPECT_TRUE(labelled("自动下载并安装")->checked == 2);
}

TEST_F(PrivacyTabs, AboutWithoutTheUpdaterDisablesItsControls) {
  openTab("关于");
  EXPECT_TRUE(shows("还没有检查过"));
  EXPECT_TRUE(disabled("check-update"));
  EXPECT_TRUE(labelled("自动检查更新")->IsDisabled());
  EXPECT_TRUE(labelled("自动下载并安装")->IsDisabled());
}

TEST_F(PrivacyTabs, AboutLinks) {
  updaterReady = true;
  int licences = 0;
  OnMain([&] { trayCalls().openLicenses = [&] { licences++; }; });
  openTab("关于");
  clickKey("website");
  EXPECT_EQ(OnMain([] { return ruvi::testing::Be()->shell().Calls(); }),
            std::vector<std::string>{"OpenExternal " + std::string(kWebsite)});
  clickKey("licenses");
  EXPECT_EQ(OnMain([&] { return licences; }), 1);
  // The guide is not wired in: the click does nothing.
  clickKey("onboarding");
  EXPECT_FALSE(disabled("check-update"));
}

// The three tabs: 隐私 with a remote endpoint, 权限 with accessibility missing and
// the restart offer, 关于 with a last check.
TEST_F(PrivacyTabs, Goldens) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  useRemoteModel("https://api.example.com:8443/v1");
  goldensOf("settings-privacy", "隐私");
  // Granted now but not at launch, so the picture has the restart offer; accessibility stays
  // missing after zrd_reset.
  zrd_set_permission(zrd_permission_screen_recording, 1);
  goldensOf("settings-permissions", "权限");
  updaterReady = true;
  OnMain([] {
    ruvi::updater::active()->update([](ruvi::updater::state& s) {
      s.LastCheck = std::chrono::sys_days{std::chrono::March / 4 / 2026} + 5h + 6min;
    });
  });
  goldensOf("settings-about", "关于");
}

}  // namespace
}  // namespace zindrel
