/*
 * Drives the status-bar menu from the user's side and checks what comes out at the other end. A
 * fixture fills the hook table with fakes that write to a shared log, and each test then builds
 * the tray, clicks entries through the test backend or changes settings, and compares the log, the
 * menu items and the backend's tray and shell records. Hooks, menu and settings belong to the main
 * thread, so work on them mostly goes through OnMain. Region starts arrive later from a worker, so
 * tests poll for those.
 */
#include "internal/core/placetest.hpp"
#include "app/tray.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "app/trayicon.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "internal/core/vocab.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/hotkeys.hpp"
#include "ruvi/app.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/tray.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel {
namespace {

using ::zindrel::testing::OnMain;
using ::zindrel::testing::WaitUntil;
using trayClock = std::chrono::steady_clock;

// What the tray's entries reached through the hook table.
struct trayCallLog {
  // Guards regions and opened: startRegion appends from the worker that trayAction starts, while
  // the test's own thread reads.
  std::mutex mu;
  // Pointer x and y, the mode, and the moment the hook ran, which lets a test measure the delay
  // after the click.
  std::vector<std::tuple<double, double, int, trayClock::time_point>> regions;
  std::vector<std::string> opened;
  bool liveVisible = false;  // main thread

  void add(std::string what) {
    std::lock_guard l(mu);
    opened.push_back(std::move(what));
  }
  // Hands out a copy, so the caller can compare it without holding the lock while later clicks
  // append.
  std::vector<std::string> openedNow() {
    std::lock_guard l(mu);
    return opened;
  }
  std::size_t regionCount() {
    std::lock_guard l(mu);
    return regions.size();
  }
};

// SetUp installs the fakes but builds no tray. Each test calls setup() itself, which leaves room
// to swap a hook or make the backend fail first.
class Tray : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The active flag lives outside the fixture, so its value is kept here and put back in
    // TearDown; otherwise one test's permission state would leak into the next.
    wasActive_ = platform::hook().active.load();
    platform::hook().active = true;
    OnMain([this] {
      auto& h = trayCalls();
      // The fakes hold the log by shared pointer, not through the fixture: a worker still sleeping
      // out its delay when the test ends keeps a log to write to.
      h.startRegion = [log = log_](double x, double y, int mode) {
        std::lock_guard l(log->mu);
        log->regions.emplace_back(x, y, mode, trayClock::now());
      };
      h.liveVisible = [log = log_] { return log->liveVisible; };
      h.stopLive = [log = log_] {
        log->add("stopLive");
        log->liveVisible = false;
        // Without this refresh the live entry's mark would not follow the flag, as the menu
        // handler only calls stopLive and returns.
        app().refreshTray();  // as stopping live translation does
      };
      h.openSettings = [log = log_] { log->add("openSettings"); };
      h.openSettingsTab = [log = log_](const std::string& tab) { log->add("openSettingsTab " + tab); };
      h.openVocab = [log = log_] { log->add("openVocab"); };
      h.openOnboarding = [log = log_] { log->add("openOnboarding"); };
      h.openOCRDebug = [log = log_] { log->add("openOCRDebug"); };
      h.openLicenses = [log = log_] { log->add("openLicenses"); };
      // Opens the home folder anew at each call. It captures the fixture itself, so the table must
      // be emptied before the fixture goes.
      h.reportsDir = [this] { return base::OpenTop(home_.path.string()).value()->Below("Zindrel/reports"); };
      h.quit = [log = log_] { log->add("quit"); };
      app().vocab = std::make_shared<core::Vocab>(core::Place{});
    });
  }
  void TearDown() override {
    OnMain([] {
      // The tray is null when a test never built one or its creation failed. After the will-quit
      // test this is a second Destroy on the same tray, which therefore has to tolerate it.
      if (app().tray) app().tray->Destroy();
      // Drops every fake at once, including the one that points into this fixture.
      trayCalls() = {};
    });
    platform::hook().active = wasActive_;
    ControllerTest::TearDown();
  }

  // Sets the tray up; the backend's tray behind it.
  std::shared_ptr<ruvi::platformtest::Tray> setup() {
    OnMain([] { app().setupTray(); });
    // The newest tray is the one just made; null when the backend has none, which callers assert
    // on before using it.
    auto trays = ruvi::testing::Be()->Trays();
    return trays.empty() ? nullptr : trays.back();
  }
  ruvi::MenuItemRef itemOf(const std::string& id) {
    return OnMain([&] { return app().trayMenu->ItemByID(id); });
  }
  // The top-level entry with that label, or the help submenu's.
  ruvi::MenuItemRef itemLabelled(const std::string& label) {
    // Goes one submenu deep and returns the first match. Entries whose label the refresh rewrites,
    // such as status and vocab, are better found by ID.
    for (const auto& it : app().trayMenu->Items()) {
      if (it->Label == label) return it;
      if (it->Submenu)
        for (const auto& sub : *it->Submenu)
          if (sub->Label == label) return sub;
    }
    // A non-fatal failure, because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    ADD_FAILURE() << "no entry " << label;
    return nullptr;
  }
  // Clicks the item as the user does: through the backend, on a later loop turn.
  void click(const ruvi::MenuItemRef& it) {
    ruvi::testing::Be()->ClickMenuItem(it->uid);
    // Waits for the loop, so a handler that calls its hook directly has done so when click
    // returns. A region start has not: its worker is still in the delay.
    ruvi::testing::AfterBackendLoop();
  }
  void addDue(int n) {
    // Records words without refreshing the tray; the new count shows only after the next
    // refreshTray.
    OnMain([n] {
      for (int i = 0; i < n; ++i) {
        const std::string w = "word" + std::to_string(i);
        app().vocab->Record("en", w, "", "", {});
        app().vocab->SetSaved("en", w, true);
      }
    });
    ASSERT_EQ(app().vocab->DueCount(), n);
  }

  std::shared_ptr<trayCallLog> log_ = std::make_shared<trayCallLog>();
  bool wasActive_ = false;
};

TEST_F(Tray, SetupBuildsTheMenuAndATemplateIcon) {
  auto native = setup();
  ASSERT_TRUE(native);
  ASSERT_TRUE(app().tray);
  struct entry {
    std::string id, label, type, accel;
    bool disabled, checked;
  };
  const std::vector<entry> want{
      {"status", "Zindrel", "normal", "", true, false},
      {"", "", "separator", "", false, false},
      {"region", "框选翻译", "normal", "", false, false},
      {"ocr", "框选复制文字", "normal", "", false, false},
      {"live", "持续翻译区域", "checkbox", "", false, false},
      {"", "", "separator", "", false, false},
      {"vocab", "生词本", "normal", "", false, false},
      {"", "", "separator", "", false, false},
      {"pause", "暂停取词", "checkbox", "", false, false},
      {"", "设置…", "normal", "CmdOrCtrl+,", false, false},
      {"", "帮助", "submenu", "", false, false},
      {"", "<updater>", "normal", "", false, false},
      {"", "", "separator", "", false, false},
      {"", "退出 Zindrel", "normal", "CmdOrCtrl+Q", false, false},
  };
  // The menu as built, before the refresh at the end of setup changed its texts.
  const auto items = OnMain([] { return app().trayMenu->Items(); });
  // Fatal, since the loop below indexes items by the positions in want.
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto& it = *items[i];
    EXPECT_EQ(it.ID, want[i].id);
    // The updater plugin supplies this entry, so its wording is not pinned; it only has to have a
    // label and a click handler.
    if (want[i].label == "<updater>") {
      EXPECT_FALSE(it.Label.empty());
      // The refresh that ends setupTray has already put the trigger key into the status label and
      // may add due words to the vocab label, so the built texts no longer apply.
      EXPECT_TRUE(it.Click);
    } else if (want[i].id != "status" && want[i].id != "region" && want[i].id != "vocab") {
      EXPECT_EQ(it.Label, want[i].label);
    }
    EXPECT_EQ(it.Type, want[i].type);
    // The refresh fills in this shortcut from the region hotkey setting; a test of its own covers
    // it.
    if (want[i].id != "region") {
      EXPECT_EQ(it.Accelerator, want[i].accel);
    }
    EXPECT_EQ(it.Disabled, want[i].disabled);
    EXPECT_EQ(it.Checked, want[i].checked);
  }
  // Index 10 is the help entry, counting from 0 with the separators included.
  ASSERT_TRUE(items[10]->Submenu);
  std::vector<std::pair<std::string, std::string>> help;
  for (const auto& sub : *items[10]->Submenu) {
    EXPECT_EQ(sub->ID, "");
    help.emplace_back(sub->Label, sub->Type);
  }
  EXPECT_EQ(help, (std::vector<std::pair<std::string, std::string>>{{"使用引导", "normal"},
                                                                    {"访问官网", "normal"},
                                                                    {"", "separator"},
                                                                    {"截图识别调试", "normal"},
                                                                    {"打开反馈材料文件夹", "normal"},
                                                                    {"", "separator"},
                                                                    {"开源许可", "normal"}}));

  OnMain([&] {
    EXPECT_EQ(native->toolTip, "Zindrel");
    EXPECT_EQ(native->title, "");
    EXPECT_TRUE(native->templateImage);
    EXPECT_EQ(native->image, trayIcon(false));
    // The 14 top-level entries, separators included and help counted as one. A missing menu counts
    // as 0, so it fails here instead of being dereferenced.
    EXPECT_EQ(native->menu ? native->menu->Items.size() : 0u, 14u);
  });
}

TEST_F(Tray, RefreshShowsPermissionPauseAndDueWords) {
  auto native = setup();
  ASSERT_TRUE(native);
  addDue(3);
  const std::string trigger = platform::HotkeyLabel(app().snapshot().first.Hotkey);
  // Pins the default trigger's label first, so a changed default fails here and not as a puzzling
  // mismatch in the literal status texts below.
  ASSERT_EQ(trigger, "单击「右 Option」");
  struct refreshCase {
    bool active, paused;
    std::string tip, status;
    bool enabled;
    std::string vocab;
  };
  // A missing permission outranks pause in both texts. With 3 words due, the paused status still
  // gets the due suffix, while the permission prompt goes without it; the vocab label shows the
  // count in all four cases.
  const std::vector<refreshCase> cases{
      {true, false, "Zindrel", "单击「右 Option」 查词 · 3 个生词待复习", false, "生词本（3 个待复习）"},
      {true, true, "Zindrel（已暂停）", "已暂停取词 · 3 个生词待复习", false, "生词本（3 个待复习）"},
      {false, false, "Zindrel：需要辅助功能权限", "⚠️ 需要辅助功能权限，点这里授权…", true, "生词本（3 个待复习）"},
      // The icon follows the pause switch alone, the texts the permission.
      {false, true, "Zindrel：需要辅助功能权限", "⚠️ 需要辅助功能权限，点这里授权…", true, "生词本（3 个待复习）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "active " << c.active << " paused " << c.paused);
    // Set before the settings update, because the refresh which that update leads to reads the
    // permission state.
    platform::hook().active = c.active;
    OnMain([&] { app().updateSettings([&](core::Settings& s) { s.Paused = c.paused; }); });
    OnMain([&] {
      EXPECT_EQ(native->toolTip, c.tip);
      EXPECT_EQ(native->image, trayIcon(c.paused));
      auto status = app().trayMenu->ItemByID("status");
      EXPECT_EQ(status->Label, c.status);
      EXPECT_EQ(status->IsEnabled(), c.enabled);
      EXPECT_EQ(app().trayMenu->ItemByID("vocab")->Label, c.vocab);
      EXPECT_EQ(app().trayMenu->ItemByID("pause")->IsChecked(), c.paused);
    });
  }

  // Without due words neither text mentions them.
  platform::hook().active = true;
  OnMain([] {
    // A fresh vocabulary brings the due count from 3 back to 0, so the earlier suffixes must
    // disappear and not linger.
    app().vocab = std::make_shared<core::Vocab>(core::Place{});
    app().updateSettings([](core::Settings& s) { s.Paused = false; });
    EXPECT_EQ(app().trayMenu->ItemByID("status")->Label, "单击「右 Option」 查词");
    EXPECT_EQ(app().trayMenu->ItemByID("vocab")->Label, "生词本");
  });
}

TEST_F(Tray, RegionItemShowsTheRegionHotkeysShortcutUnlessItIsATap) {
  setup();
  const core::Hotkey combo{.Type = "combo", .Keycode = 0, .Modifiers = 0x0c};
  const core::Hotkey tap{.Type = "modifier_tap", .Keycode = 58};
  const std::string comboAccel = platform::HotkeyAccelerator(combo);
  ASSERT_FALSE(comboAccel.empty());
  ASSERT_EQ(platform::HotkeyAccelerator(tap), "");
  // The combo goes first: the tap then has to clear a shortcut that is already shown, which an
  // entry that started out empty would not prove.
  for (const auto& [key, want] : {std::pair{combo, comboAccel}, std::pair{tap, std::string()}}) {
    OnMain([&] {
      app().updateSettings([&](core::Settings& s) { s.RegionHotkey = key; });
      EXPECT_EQ(app().trayMenu->ItemByID("region")->Accelerator, want);
    });
  }
}

TEST_F(Tray, RefreshWithNothingChangedOnlyMendsTheCheckMarks) {
  auto native = setup();
  ASSERT_TRUE(native);
  auto* be = ruvi::testing::Be();
  // Lets updates queued by setup reach the backend first, so they are not counted against the
  // refresh under test.
  ruvi::testing::AfterBackendLoop();
  native->ClearCalls();
  const int updates = be->Count("UpdateMenuItem");

  OnMain([] { app().refreshTray(); });
  ruvi::testing::AfterBackendLoop();
  // The freshly computed state equals the stored one, and marks, icon and tooltip already agree,
  // so nothing is sent.
  EXPECT_EQ(be->Count("UpdateMenuItem"), updates);
  EXPECT_TRUE(native->Calls().empty()) << native->Calls().front();

  // A mark that went astray is put back; the texts, icon and tooltip stay untouched.
  auto pause = itemOf("pause");
  pause->SetChecked(true);
  ruvi::testing::AfterBackendLoop();
  // Counted after the stray mark's own update has gone through, leaving exactly one more for the
  // refresh that unchecks it.
  const int afterStray = be->Count("UpdateMenuItem");
  OnMain([] { app().refreshTray(); });
  ruvi::testing::AfterBackendLoop();
  EXPECT_FALSE(pause->IsChecked());
  EXPECT_EQ(be->Count("UpdateMenuItem"), afterStray + 1);
  EXPECT_TRUE(native->Calls().empty());
}

TEST_F(Tray, RegionEntriesStartTheSelectorLaterAtTheClicksPointer) {
  setup();
  for (const auto& [label, mode] : {std::pair{"框选翻译", 0}, std::pair{"框选复制文字", 1}}) {
    SCOPED_TRACE(label);
    zrd_set_pointer(1500, 40);
    // Both passes share one log, so each waits for one start beyond the count it found.
    const auto before = log_->regionCount();
    const auto clicked = trayClock::now();
    click(itemLabelled(label));
    // The pointer moving on after the click does not move the selector.
    zrd_set_pointer(10, 10);
    ASSERT_TRUE(WaitUntil([&] { return log_->regionCount() == before + 1; }));
    std::lock_guard l(log_->mu);
    const auto& [x, y, m, at] = log_->regions.back();
    EXPECT_EQ(x, 1500);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(m, mode);
    // The clock was read before the click, so the worker's sleep lies wholly inside this span.
    // Only the lower bound is checked, as a busy machine may run the worker later.
    EXPECT_GE(at - clicked, kTrayActionDelay);
  }
}

TEST_F(Tray, LiveEntryStopsARunOrChecksOnlyOnceOneRuns) {
  setup();
  auto live = itemOf("live");

  // Nothing runs: the click's mark is taken back at once, and the selector opens in mode 2.
  zrd_set_pointer(200, 300);
  click(live);
  // The framework checks the item before the handler runs, and the handler unchecks it before it
  // schedules the selector.
  EXPECT_FALSE(live->IsChecked());
  ASSERT_TRUE(WaitUntil([&] { return log_->regionCount() == 1; }));
  {
    std::lock_guard l(log_->mu);
    EXPECT_EQ(std::get<2>(log_->regions.back()), 2);
    EXPECT_EQ(std::get<0>(log_->regions.back()), 200);
  }
  // A selector having opened is not enough to set the mark; only liveVisible at a refresh does
  // that.
  EXPECT_FALSE(live->IsChecked());
  // Live translation really started: its refresh sets the mark.
  OnMain([this] {
    log_->liveVisible = true;
    app().refreshTray();
  });
  EXPECT_TRUE(live->IsChecked());

  // While it runs, a click stops it and the mark goes; no selector opens.
  click(live);
  // With liveVisible true the handler calls stopLive and returns before it reaches the region
  // start.
  EXPECT_EQ(log_->openedNow(), std::vector<std::string>{"stopLive"});
  EXPECT_FALSE(live->IsChecked());
  EXPECT_EQ(log_->regionCount(), 1u);
}

TEST_F(Tray, PauseEntrySavesTheSwitchAndDimsTheIcon) {
  auto native = setup();
  ASSERT_TRUE(native);
  auto pause = itemOf("pause");
  // Two clicks on the same entry: the first pauses, the second resumes, each taking the value from
  // the mark the framework has just flipped.
  for (bool paused : {true, false}) {
    SCOPED_TRACE(paused);
    click(pause);
    ASSERT_TRUE(WaitUntil([&] { return app().snapshot().first.Paused == paused; }));
    // Reads the settings file back, to show that the switch was stored and not just changed in
    // memory.
    EXPECT_EQ(core::LoadSettings(app().settingsFile, defaultSettings()).Paused, paused);
    OnMain([&] {
      EXPECT_EQ(pause->IsChecked(), paused);
      EXPECT_EQ(native->image, trayIcon(paused));
      EXPECT_EQ(app().trayPaused, paused);
    });
  }
}

TEST_F(Tray, EntriesOpenTheirWindows) {
  setup();
  platform::hook().active = false;  // the status entry is clickable only then
  // Enables the status entry, which refreshTray keeps disabled while the permission is there.
  OnMain([] { app().refreshTray(); });
  const std::vector<std::pair<std::string, std::string>> cases{
      {"status", "openSettingsTab 权限"}, {"vocab", "openVocab"},         {"设置…", "openSettings"},
      {"使用引导", "openOnboarding"},     {"截图识别调试", "openOCRDebug"}, {"开源许可", "openLicenses"},
      {"退出 Zindrel", "quit"},
  };
  for (const auto& [entry, want] : cases) {
    SCOPED_TRACE(entry);
    auto it = OnMain([&, e = entry] { return app().trayMenu->ItemByID(e); });
    // Entries without an ID are found by label instead.
    if (!it) it = itemLabelled(entry);
    const auto before = log_->openedNow().size();
    click(it);
    const auto now = log_->openedNow();
    // Exactly one new record: the entry reached its own hook and no other.
    ASSERT_EQ(now.size(), before + 1);
    EXPECT_EQ(now.back(), want);
  }

  // The web site entry goes straight to the shell and not through the hook table, so the backend's
  // shell record is what shows it.
  auto& shell = ruvi::testing::Be()->shell();
  shell.ClearCalls();
  click(itemLabelled("访问官网"));
  EXPECT_EQ(shell.Calls(), std::vector<std::string>{"OpenExternal " + std::string(kWebsite)});
}

TEST_F(Tray, ReportsEntryMakesTheFolderAndOpensIt) {
  setup();
  auto& shell = ruvi::testing::Be()->shell();
  shell.ClearCalls();
  const auto dir = dataDir() / "reports";
  // Building the tray must not create the folder; only the click does.
  ASSERT_FALSE(std::filesystem::exists(dir));
  click(itemLabelled("打开反馈材料文件夹"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // umask can be read only by setting it, so it is zeroed for a moment and put back. A mask of 022
  // leaves the folder at 0755, one of 077 at 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  EXPECT_EQ(shell.Calls(), std::vector<std::string>{"OpenPath " + dir.string()});
}

// The folder the entry makes is made by name below the level held above it: once the
// folder holding it is swapped for a link to a folder outside, nothing is made there.
TEST_F(Tray, TheReportsEntryMakesNothingWhereALinkInTheDataFoldersPlaceLeads) {
  namespace fs = std::filesystem;
  const auto top = base::OpenTop(home_.path.string());
  ASSERT_TRUE(top);
  const auto data = (*top)->Child("Zindrel");
  // Makes the data folder for real, so that there is something to rename below.
  ASSERT_TRUE(data->Use());
  // The hook keeps the level obtained before the swap, which is the case under test: the level is
  // held while its path comes to lead elsewhere.
  OnMain([&] { trayCalls().reportsDir = [data] { return data->Child("reports"); }; });
  setup();
  const fs::path outside = home_.path / "outside";
  fs::create_directories(outside);
  fs::rename(dataDir(), home_.path / "aside");
  fs::create_directory_symlink(outside, dataDir());
  ruvi::testing::Be()->shell().ClearCalls();
  click(itemLabelled("打开反馈材料文件夹"));
  EXPECT_TRUE(fs::is_empty(outside));
  // The folder moved aside must stay empty too, so the reports folder is made neither through the
  // link nor in the old place.
  EXPECT_TRUE(fs::is_empty(home_.path / "aside"));
  // makeReportsDir ignores the failure and still returns the path, so the shell is asked to open
  // it all the same.
  EXPECT_EQ(ruvi::testing::Be()->shell().Calls(), std::vector<std::string>{"OpenPath " + (dataDir() / "reports").string()});
}

TEST_F(Tray, WillQuitDestroysTheTray) {
  auto native = setup();
  ASSERT_TRUE(native);
  OnMain([] {
    ruvi::QuitEvent e;
    // Fires the will-quit listeners directly, without ending the test process.
    ruvi::fire1<ruvi::QuitEvent&>(ruvi::App.onWillQuit, e);
  });
  ruvi::testing::AfterBackendLoop();
  OnMain([&] { EXPECT_TRUE(native->destroyed); });
}

TEST_F(Tray, ATrayThatCannotBeMadeLeavesTheMenuWorking) {
  auto* be = ruvi::testing::Be();
  const auto trays = be->Trays().size();
  // setupTray returns on failure before it registers its quit listener, so this count must not
  // grow.
  const auto quitListeners = ruvi::App.onWillQuit.len();
  std::vector<std::string> lines;
  {
    base::logtest::capture log;
    // Makes the backend refuse the tray; cleared again right after the call so that later tests
    // can build theirs.
    be->SetError("NewTray", base::Error("no status bar"));
    OnMain([] { app().setupTray(); });
    be->ClearError("NewTray");
    lines = log.with("");
  }

  EXPECT_EQ(be->Trays().size(), trays);
  EXPECT_EQ(ruvi::App.onWillQuit.len(), quitListeners);
  ASSERT_EQ(lines.size(), 1u);
  // Only the end is compared, as the logger puts its own text in front of the message.
  EXPECT_TRUE(lines[0].ends_with(" ⚠️  创建托盘图标失败：no status bar")) << lines[0];
  OnMain([] {
    EXPECT_FALSE(app().tray);
    ASSERT_TRUE(app().trayMenu);
    // Later refreshes still bring the menu in line.
    app().updateSettings([](core::Settings& s) { s.Paused = true; });
    // The menu is stored before the tray is tried, so refreshTray still has something to update.
    EXPECT_EQ(app().trayMenu->ItemByID("status")->Label, "已暂停取词");
    EXPECT_TRUE(app().trayMenu->ItemByID("pause")->IsChecked());
    // Tooltip and icon state are recorded only when a tray exists, so both keep their initial
    // values even though the setting is now paused.
    EXPECT_EQ(app().trayTip, "");
    EXPECT_FALSE(app().trayPaused);
  });
}

}  // namespace
}  // namespace zindrel
