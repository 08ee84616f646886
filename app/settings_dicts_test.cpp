// The 词典 tab over a dictionary manager fetching from a loopback server, built in
// the Settings window as the window builds its tabs.
#include "app/settings_dicts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/settings_dicts_test.hpp"
#include "app/settings_view.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using dicttabtest::entry;
using testing::OnMain;

TEST(DictDesc, Parts) {
  struct testCase {
    std::string target;
    std::int64_t entries, size;
    std::string license, want;
  };
  const std::vector<testCase> cases = {
      {"zh", 25000, 1258291, "MIT", "释义：中文 · 2.5 万条 · 1.2 MB · MIT"},
      {"en", 10000, 0, "", "释义：英文 · 1.0 万条"},
      {"zh", 9999, 0, "", "释义：中文 · 9999 条"},
      {"zh", 1, 0, "", "释义：中文 · 1 条"},
      {"zh", 0, 0, "", "释义：中文"},
      {"zh-Hans", -5, 0, "", "释义："},  // only "zh" and "en" are named
      {"ja", 0, 1025, "CC BY-SA 4.0", "释义： · 2 KB · CC BY-SA 4.0"},
      {"en", 0, 1024 * 1024 - 1, "", "释义：英文 · 1024 KB"},
  };
  for (const testCase& c : cases) {
    core::DictInfo d{.Target = c.target, .Entries = c.entries, .License = c.license};
    EXPECT_EQ(dictDesc(d, c.size), c.want) << c.target << " " << c.entries << " " << c.size;
  }
}

TEST(DictDesc, ProgressIsCutNotRounded) {
  EXPECT_EQ(downloadFraction({.done = 5, .total = 0}), -1);
  EXPECT_EQ(downloadFraction({.done = 5, .total = -1}), -1);
  EXPECT_EQ(percentLabel(downloadFraction({.done = 999, .total = 1000})), "99%");
  EXPECT_EQ(percentLabel(downloadFraction({.done = 1000, .total = 1000})), "100%");
  EXPECT_EQ(percentLabel(downloadFraction({.done = 0, .total = 1000})), "0%");
}

// The tab in the Settings window (600 × 560, hidden title bar) on a record of its own.
class DictsTab : public dicttabtest::DictWindow {
 protected:
  std::shared_ptr<settingsView> sv;

  void openTab(viewtest::viewOptions o = {.width = 600, .height = 560, .titleBarStyle = "hidden"}) {
    OnMain([&] {
      sv = newSettingsView(app());
      sv->tab = 2;  // 词典
      app().settingsView = sv;
    });
    openView([this](ui::Context& ctx) { sv->view(ctx); }, o);
    OnMain([&] { app().settingsWin = w; });
  }
  void target(const std::string& code) {
    OnMain([&] { app().settings.TargetLang = code; });
  }
  float top(std::string_view text) {
    return onTree([&](ui::node*) {
      ui::node* n = findNodeIf([&](const ui::node& x) { return x.text == text; });
      return n ? n->Bounds().Y : -1.0f;
    });
  }
  bool fetched() {
    return OnMain([] { return !app().dicts->catalogStatus().first; }) && server->catalogRequests > 0;
  }
};

TEST_F(DictsTab, SectionsByTargetLanguage) {
  server->setCatalog({entry("ecdict", "简明英汉", "zh"), entry("hans", "英汉（简）", "zh-Hans"),
                      entry("enen", "英英", "en"), entry("xx", "未知", "xx")});
  makeManager();
  target("zh-Hans");
  openTab();
  ASSERT_TRUE(frameUntilShows("释义是简体中文的词典"));
  EXPECT_TRUE(shows("其他词典"));
  // "zh" only: a catalogue target "zh-Hans" counts with the others.
  EXPECT_LT(top("释义是简体中文的词典"), top("简明英汉"));
  EXPECT_LT(top("简明英汉"), top("其他词典"));
  EXPECT_LT(top("其他词典"), top("英汉（简）"));
  EXPECT_LT(top("英汉（简）"), top("英英"));
  EXPECT_TRUE(shows("查词时按原文的语言自动选词典：先用释义是简体中文的，查不到再用其他已下载的。"
                    "词典保存在本机，不联网也能查；没有词典的语言由语境解释给出意思。"));
  EXPECT_TRUE(shows(dictAttribution));

  // No Japanese-definition dictionary: no first section, no note.
  target("ja");
  frame();
  EXPECT_FALSE(shows("释义是日语的词典"));
  EXPECT_TRUE(shows("其他词典"));
  EXPECT_FALSE(onTree([&](ui::node*) {
    return findNodeIf([&](const ui::node& n) { return n.text.starts_with("查词时按原文"); }) != nullptr;
  }));
  EXPECT_TRUE(shows(dictAttribution));

  // A code missing from the language table reads as English.
  target("xx");
  frame();
  EXPECT_TRUE(shows("释义是英语的词典"));
  EXPECT_EQ(server->catalogRequests, 1);  // every pass asks; the manager fetched once
}

TEST_F(DictsTab, EmptyCatalogueStates) {
  server->holdCatalog = true;
  makeManager();
  openTab();
  // The first pass started the fetch, which the server holds.
  EXPECT_TRUE(shows("正在获取词典列表…"));
  server->catalogStatus = 500;
  server->holdCatalog = false;
  ASSERT_TRUE(frameUntilShows("获取词典列表失败：HTTP 500"));
  EXPECT_GT(bounds("dict-retry").W, 0);
  // Within ten minutes of the failure only 重试 asks again.
  frame();
  EXPECT_EQ(server->catalogRequests, 1);
  server->catalogStatus = 200;
  clickKey("dict-retry");
  ASSERT_TRUE(frameUntilShows("暂时没有可下载的词典。"));
  EXPECT_EQ(server->catalogRequests, 2);

  // A failure while a catalogue is known takes the place of the note.
  server->setCatalog({entry("ecdict", "简明英汉", "zh")});
  skipMinutes = 11;
  ASSERT_TRUE(frameUntilShows("简明英汉"));
  server->catalogStatus = 404;
  skipMinutes = 22;
  ASSERT_TRUE(frameUntilShows("获取词典列表失败：HTTP 404"));
  EXPECT_TRUE(shows("简明英汉"));
  EXPECT_FALSE(bounds("dict-retry").W > 0);
}

TEST_F(DictsTab, RowsFollowTheirDownloads) {
  const std::string gz = base::test::Gzip(core::zrdtest::Build({.ID = "held", .Source = "en", .Target = "zh"},
                                                               {{.word = "idempotent", .senses = "幂等的"}}));
  server->put("held.zrd.gz", gz, true);
  server->setCatalog({entry("same", "已装", "zh", "2"), entry("older", "旧版", "zh", "1"),
                      entry("newer", "新版", "zh", "3"), entry("held", "慢慢下", "zh", "1", 10, 0),
                      entry("gone", "没有文件", "zh")});
  install({.ID = "same", .Source = "en", .Target = "zh", .Version = "2"});
  install({.ID = "older", .Source = "en", .Target = "zh", .Version = "2"});
  install({.ID = "newer", .Source = "en", .Target = "zh", .Version = "2"});
  install({.ID = "orphan", .Name = "不在列表", .Source = "en", .Target = "zh", .Version = "1"});
  makeManager();
  openTab();
  ASSERT_TRUE(frameUntilShows("已装"));
  EXPECT_TRUE(shows("已下载"));
  EXPECT_GT(bounds("dict-del-same").W, 0);
  EXPECT_FALSE(bounds("dict-update-same").W > 0);
  for (const char* id : {"older", "newer"}) {
    EXPECT_GT(bounds(std::string("dict-del-") + id).W, 0) << id;
    EXPECT_GT(bounds(std::string("dict-update-") + id).W, 0) << id;
  }
  EXPECT_FALSE(shows("不在列表"));

  // 下载 starts the download; the bar and the cut percentage show. A second click
  // landing before the row changed (the same call again) starts nothing more.
  clickKey("dict-get-held");
  OnMain([] { app().dicts->startDownload(app().dicts->byTarget("zh").first[3]); });
  ASSERT_TRUE(frameUntil([] {
    auto d = app().dicts->download("held");
    return d && d->err.empty();
  }));
  ASSERT_TRUE(testing::WaitUntil([&] { return server->fileRequests >= 1; }));
  frame();
  EXPECT_GT(bounds("dict-cancel-held").W, 0);
  EXPECT_GT(bounds("dict-cancel-held").W, 0);
  EXPECT_EQ(server->fileRequests, 1);
  // The transfer may still move between a pass and the read: the row catches up.
  EXPECT_TRUE(testing::WaitUntil([&] {
    const auto rec = OnMain([] { return *app().dicts->download("held"); });
    frame();
    return shows(percentLabel(downloadFraction(rec)));
  }));
  // Cancelling brings 下载 back.
  clickKey("dict-cancel-held");
  ASSERT_TRUE(frameUntil([] { return !app().dicts->download("held"); }));
  frame();
  EXPECT_GT(bounds("dict-get-held").W, 0);

  // A refused file: the failure and only 重试.
  clickKey("dict-get-gone");
  ASSERT_TRUE(frameUntil([] {
    auto d = app().dicts->download("gone");
    return d && !d->err.empty();
  }));
  frame();
  const std::string err = OnMain([] { return app().dicts->download("gone")->err; });
  EXPECT_TRUE(shows("下载失败：" + err));
  EXPECT_GT(bounds("dict-retry-gone").W, 0);
  EXPECT_FALSE(bounds("dict-get-gone").W > 0);

  // 删除 returns the row to 下载.
  clickKey("dict-del-same");
  ASSERT_TRUE(frameUntil([] { return !app().dicts->installedInfo("same"); }));
  frame();
  EXPECT_GT(bounds("dict-get-same").W, 0);
}

// A catalogue far longer than the window: the rows near the window are built and
// the others only hold their place, yet scrolling reaches every row, the last rows'
// buttons work, and Tab walks the buttons row after row past what was first built.
TEST_F(DictsTab, LongCatalogueBuildsTheRowsNearTheWindow) {
  constexpr int n = 300;
  std::vector<core::CatalogDict> list;
  for (int i = 0; i < n; i++) list.push_back(entry(fmt::format("d{:03}", i), fmt::format("词典 {:03}", i), "zh"));
  server->setCatalog(list);
  install({.ID = "d298", .Source = "en", .Target = "zh", .Version = "1"});
  makeManager();
  target("zh-Hans");
  openTab();
  ASSERT_TRUE(frameUntilShows("词典 000"));
  runToRest(100ms);
  const auto built = [&] {
    return onTree([&](ui::node*) {
      int count = 0;
      findNodeIf([&](const ui::node& x) {
        count += x.text.starts_with("词典 ");
        return false;
      });
      return count;
    });
  };
  const int first = built();
  EXPECT_GT(first, 10);      // more than the window shows: the next Tab's row is ready
  EXPECT_LT(first, n / 4);   // far fewer than the catalogue holds
  EXPECT_FALSE(shows("词典 299"));
  EXPECT_TRUE(shows(dictAttribution));

  // Tab from the first row's button walks the rows in order; each one it reaches
  // is scrolled into the window.
  const auto focusedKey = [&] {
    return ruvi::onMainValue([&]() -> std::string {
      ui::node* f = findNodeIf([&](const ui::node& x) { return x.id == eng().focused; });
      return f && f->key.kind() == ui::Key::Kind::String ? f->key.literal() : "";
    });
  };
  const std::string start = ui::Key("dict-get-d000").literal();
  for (int i = 0; i < 30 && focusedKey() != start; i++) {
    key(ruvi::platform::KeyTab);
    runToRest(16ms);
  }
  ASSERT_EQ(focusedKey(), start);
  for (int i = 1; i < 60; i++) {
    key(ruvi::platform::KeyTab);
    runToRest(16ms);
    const std::string want = fmt::format("dict-get-d{:03}", i);
    ASSERT_EQ(focusedKey(), ui::Key(want).literal()) << "after " << i << " Tabs";
    const ui::Rect b = bounds(want);
    EXPECT_GE(b.Y, -0.5) << want;
    EXPECT_LE(b.Y + b.H, 560.5) << want;
  }
  key(ruvi::platform::KeyTab, ruvi::platform::ModShift);
  runToRest(16ms);
  EXPECT_EQ(focusedKey(), ui::Key("dict-get-d058").literal());
  EXPECT_LT(built(), n / 2);

  // A scroll to the end shows the last row, whose button starts its download (the
  // server has no file, so it fails with 重试).
  const auto scrollY = [&] {
    return ruvi::onMainValue([&] {
      ui::node* s = findNode("词典");
      return s && s->st ? s->st->scrollY : -1.0;
    });
  };
  move(300, 300);
  for (int i = 0; i < 40 && !shows("词典 299"); i++) {
    auto ev = ui::testing::surfaceEvent(viewtest::K::Scroll, 300, 300, 0, 0, 0);
    ev.DY = 4000;
    send(ev);
    runToRest(16ms);
  }
  runToRest(16ms);
  ASSERT_TRUE(shows("词典 299"));
  EXPECT_GT(scrollY(), (n - 10) * 44.0);  // the rows above hold their place
  EXPECT_LT(built(), n / 4);
  clickKey("dict-get-d299");
  ASSERT_TRUE(frameUntil([] {
    auto d = app().dicts->download("d299");
    return d && !d->err.empty();
  }));
  frame();
  EXPECT_GT(bounds("dict-retry-d299").W, 0);
  // The installed one beside it: 删除 returns it to 下载.
  clickKey("dict-del-d298");
  ASSERT_TRUE(frameUntil([] { return !app().dicts->installedInfo("d298"); }));
  frame();
  EXPECT_GT(bounds("dict-get-d298").W, 0);
}

// Focus and Tab in a catalogue longer than the window, scrolled by the wheel: a
// focused button scrolled far away keeps focus, and Tab moves on from it to the
// next row's; Tab from the toolbar enters the rows at the first, Shift+Tab from it
// at the last, wherever the rows are scrolled.
class DictsTabLong : public DictsTab {
 protected:
  static constexpr int n = 300;
  void SetUp() override {
    DictsTab::SetUp();
    std::vector<core::CatalogDict> list;
    for (int i = 0; i < n; i++) list.push_back(entry(fmt::format("d{:03}", i), fmt::format("词典 {:03}", i), "zh"));
    server->setCatalog(list);
    makeManager();
    target("zh-Hans");
    openTab();
    ASSERT_TRUE(frameUntilShows("词典 000"));
    runToRest(100ms);
  }
  std::string focusedKey() {
    return ruvi::onMainValue([&]() -> std::string {
      ui::node* f = findNodeIf([&](const ui::node& x) { return x.id == eng().focused; });
      return f && f->key.kind() == ui::Key::Kind::String ? f->key.literal() : "";
    });
  }
  static std::string lit(const std::string& k) { return ui::Key(k).literal(); }
  // Whether the element keyed k lies in the window.
  bool inWindow(const std::string& k) {
    const ui::Rect b = bounds(k);
    return b.W > 0 && b.Y >= -0.5 && b.Y + b.H <= 560.5;
  }
  void tab(bool back = false) {
    key(ruvi::platform::KeyTab, back ? ruvi::platform::ModShift : ruvi::platform::Modifiers{});
    runToRest(16ms);
  }
  // Wheel steps down the pane until text shows.
  void wheelUntil(std::string_view text) {
    move(300, 300);
    for (int i = 0; i < 40 && !shows(text); i++) {
      auto ev = ui::testing::surfaceEvent(viewtest::K::Scroll, 300, 300, 0, 0, 0);
      ev.DY = 2000;
      send(ev);
      runToRest(16ms);
    }
    runToRest(16ms);
    ASSERT_TRUE(shows(text));
  }
};

TEST_F(DictsTabLong, AFocusedButtonScrolledAwayKeepsFocus) {
  for (int i = 0; i < 30 && focusedKey() != lit("dict-get-d001"); i++) tab();
  ASSERT_EQ(focusedKey(), lit("dict-get-d001"));
  wheelUntil("词典 150");
  EXPECT_FALSE(inWindow("dict-get-d001"));
  EXPECT_EQ(focusedKey(), lit("dict-get-d001"));
  // Tab and Shift+Tab go on from it in the rows' order.
  tab();
  EXPECT_EQ(focusedKey(), lit("dict-get-d002"));
  wheelUntil("词典 150");
  tab(true);
  EXPECT_EQ(focusedKey(), lit("dict-get-d001"));
}

TEST_F(DictsTabLong, TabFromTheToolbarEntersTheRowsAtTheirEnds) {
  wheelUntil("词典 150");
  const auto inToolbar = [&] { return focusedKey().find("tab-") != std::string::npos; };
  for (int i = 0; i < 30 && !inToolbar(); i++) tab();
  ASSERT_TRUE(inToolbar());
  for (int i = 0; i < 10 && inToolbar(); i++) tab();
  EXPECT_EQ(focusedKey(), lit("dict-get-d000"));
  EXPECT_TRUE(inWindow("dict-get-d000"));  // and brought into the window

  wheelUntil("词典 150");
  tab(true);
  ASSERT_TRUE(inToolbar());
  for (int i = 0; i < 10 && inToolbar(); i++) tab(true);
  EXPECT_EQ(focusedKey(), lit("dict-get-d299"));
  EXPECT_TRUE(inWindow("dict-get-d299"));
}

// A row reads the installed header in place: every read shares the one copy the
// manager holds (a header may run to a megabyte), and a read kept across a removal
// still holds it.
TEST_F(DictsTab, RowsShareTheInstalledHeader) {
  install({.ID = "big", .Source = "en", .Target = "zh", .Version = "1", .Attribution = std::string(900000, 'a')});
  makeManager();
  OnMain([] {
    dictManager& m = *app().dicts;
    const std::shared_ptr<const core::DictInfo> a = m.installedHeader("big"), b = m.installedHeader("big");
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->Attribution.data(), b->Attribution.data());
    EXPECT_EQ(a->Version, "1");
    EXPECT_FALSE(m.installedHeader("none"));
    m.remove("big");
    EXPECT_FALSE(m.installedHeader("big"));
    EXPECT_EQ(a->Attribution.size(), 900000u);
  });
}

TEST_F(DictsTab, Goldens) {
  const std::string gz = base::test::Gzip(core::zrdtest::Build({.ID = "held", .Source = "en", .Target = "zh"},
                                                               {{.word = "idempotent", .senses = "幂等的"}}));
  server->put("held.zrd.gz", gz, true);
  const std::vector<core::CatalogDict> list = {
      entry("held", "下载中的词典", "zh", "1", 120000, std::int64_t(gz.size())), entry("gone", "下载失败的词典", "zh"),
      entry("older", "可以更新的词典", "zh", "1", 9999, 800000), entry("same", "已下载的词典", "zh", "2")};
  server->setCatalog(list);
  install({.ID = "same", .Source = "en", .Target = "zh", .Version = "2"});
  install({.ID = "older", .Source = "en", .Target = "zh", .Version = "2"});
  makeManager();
  OnMain([&] {
    app().dicts->refreshCatalog(false);
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return fetched(); }));
  OnMain([&] {
    app().dicts->startDownload(list[0]);
    app().dicts->startDownload(list[1]);
  });
  // The held file stops halfway; the other fails.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return OnMain([&] {
      auto held = app().dicts->download("held");
      auto gone = app().dicts->download("gone");
      return held && held->done == std::int64_t(gz.size() / 2) && gone && !gone->err.empty();
    });
  }));
  goldens("settings-dicts-rows", {.width = 600, .height = 560, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) { openTab(o); });
}

TEST_F(DictsTab, GoldenFetchFailed) {
  server->catalogStatus = 500;
  makeManager();
  OnMain([&] { app().dicts->refreshCatalog(false); });
  ASSERT_TRUE(testing::WaitUntil([&] { return fetched(); }));
  goldens("settings-dicts-failed", {.width = 600, .height = 560, .titleBarStyle = "hidden"},
          [&](const viewtest::viewOptions& o) { openTab(o); });
}

}  // namespace
}  // namespace zindrel
