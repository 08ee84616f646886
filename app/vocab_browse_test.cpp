// The word pages in a real framework window on the in-memory backend: selection and
// search, rows, the detail's figures and toggles, deleting and exporting.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "internal/core/placetest.hpp"
#include "app/main.hpp"
#include "app/views_test.hpp"
#include "app/vocab_view.hpp"
#include "app/vocab_view_test.hpp"
#include "base/logtest.hpp"
#include "base/outsidetest.hpp"
#include "internal/core/review.hpp"
#include "ruvi/testing/harness/app.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using vocabtest::Book;

TEST(VocabBrowseTexts, IntervalAndLookupTime) {
  const struct {
    double days;
    const char* want;
  } cases[] = {{0, "—"}, {-1, "—"}, {0.5, "12 小时"}, {3, "3 天"}, {2.5, "2 天"}, {3.5, "4 天"}, {1, "1 天"}};
  for (const auto& c : cases) EXPECT_EQ(intervalText(c.days), c.want) << c.days;
  core::storetest::ScopedTZ tz{"CST-8"};
  EXPECT_EQ(lookupTime(core::Time::Date(2026, 3, 7, 9, 5, 0, 0, 8 * 3600)), "2026年3月7日 09:05");
}

class VocabBrowse : public vocabtest::bookWindow {
 protected:
  void openPage(Book& b, std::string page = "all") {
    openOver(b, {.width = 980, .height = 640}, [&](vocabView& x) { x.page = std::move(page); });
    run(300ms);
  }
  template <class F>
  auto onView(F&& f) {
    return ruvi::onMainValue([&] { return f(*v); });
  }
  bool frameUntil(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      advance(16ms);
      frame();
      if (ruvi::onMainValue([&] { return cond(); })) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Clicks the last element keyed k: the sidebar's items come first in the tree and
  // one of them is keyed "known" too.
  void clickLast(const ui::Key& k) {
    const ui::Rect r = ruvi::onMainValue([&] {
      ui::node* last = nullptr;
      findNodeIf([&](const ui::node& n) {
        if (n.key == k) last = const_cast<ui::node*>(&n);
        return false;
      });
      return last ? last->Bounds() : ui::Rect{};
    });
    ASSERT_GT(r.W, 0) << k.literal();
    click(r.X + r.W / 2, r.Y + r.H / 2);
  }
  // The value under the detail's figure labelled name ("" when there is none).
  std::string figure(std::string_view name) {
    return ruvi::onMainValue([&] {
      const ui::node* label = findNodeIf([&](const ui::node& n) { return n.text == name && n.next; });
      return label ? label->next->text : std::string();
    });
  }
  void setQuery(std::string q) {
    ruvi::onMain([&] {
      v->query = q;
      w->Invalidate();
    });
    run(50ms);
  }
};

TEST_F(VocabBrowse, EmptyPagesAndSearchWithoutMatches) {
  Book b;
  openPage(b);
  EXPECT_TRUE(shows("还没有词。查单词时会自动记下来。"));
  EXPECT_TRUE(shows("选一个词看看详情"));
  EXPECT_TRUE(disabled("export"));
  EXPECT_EQ(onView([](vocabView& v) { return v.row; }), -1);
  EXPECT_FALSE(ruvi::onMainValue([&] { return findNodeIf([](const ui::node& n) { return n.list != nullptr; }); }))
      << "no list";
  b.Add("run");
  setQuery(" abc ");
  EXPECT_TRUE(shows("没有找到「 abc 」"));  // as typed, spaces kept
  EXPECT_TRUE(shows("选一个词看看详情"));
  EXPECT_TRUE(disabled("export"));
  setQuery("   ");  // blank: every row
  EXPECT_TRUE(shows("run"));
  EXPECT_FALSE(disabled("export"));
}

TEST_F(VocabBrowse, CommandFTypesIntoTheSearch) {
  Book b;
  b.Add("walk");
  b.Add("run");
  openPage(b);
  sendKey(ruvi::platform::KeyA + ('F' - 'A'), ruvi::platform::ModCommand);
  type("wa");
  ASSERT_TRUE(frameUntil([&] { return v->query == "wa"; }));
  EXPECT_TRUE(frameUntil([&] { return shows("walk") && !shows("run") && shows("1 个"); }));
}

TEST_F(VocabBrowse, SelectionFollowsItsWordThroughSearchAndSort) {
  Book b;
  b.Add("banana");
  b.Add("apple", 3);
  b.Add("cherry");  // most recent first: cherry, apple, banana
  openPage(b);
  EXPECT_EQ(onView([](vocabView& v) { return v.sel; }), std::string("en") + '\0' + "cherry");
  ruvi::onMain([&] { v->sel = std::string("en") + '\0' + "banana"; });
  run(50ms);
  EXPECT_EQ(onView([](vocabView& v) { return v.row; }), 2);
  ruvi::onMain([&] { v->sortBy = kSortAlpha; });
  run(50ms);
  EXPECT_EQ(onView([](vocabView& v) { return v.row; }), 1);
  EXPECT_EQ(onView([](vocabView& v) { return v.sel; }), std::string("en") + '\0' + "banana");
  // A search that hides it selects the first row; clearing it keeps that.
  setQuery("pp");
  EXPECT_EQ(onView([](vocabView& v) { return v.sel; }), std::string("en") + '\0' + "apple");
  setQuery("");
  EXPECT_EQ(onView([](vocabView& v) { return v.sel; }), std::string("en") + '\0' + "apple");
  EXPECT_EQ(onView([](vocabView& v) { return v.row; }), 0);
  // Rows: ×N from two lookups on, "—" without a meaning.
  EXPECT_TRUE(shows("×3"));
  EXPECT_FALSE(shows("×1"));
  EXPECT_TRUE(shows("—"));

  // Letters typed in the list select by the rows' words: c from banana is cherry;
  // after a pause, b is banana again.
  const ui::Rect banana = ruvi::onMainValue([&] {
    const ui::node* n = findNodeIf([](const ui::node& x) { return x.text == "banana"; });
    return n ? n->Bounds() : ui::Rect{};
  });
  ASSERT_GT(banana.W, 0);
  click(banana.X + banana.W / 2, banana.Y + banana.H / 2);
  ASSERT_TRUE(frameUntil([&] { return v->row == 1; }));
  sendKey(ruvi::platform::KeyA + ('C' - 'A'));
  EXPECT_TRUE(frameUntil([&] { return v->sel == std::string("en") + '\0' + "cherry" && v->row == 2; }));
  EXPECT_TRUE(frameUntil([&] { return findNode(ui::Key(std::string("detail-en") + '\0' + "cherry")) != nullptr; }));
  run(1200ms);
  sendKey(ruvi::platform::KeyA + ('B' - 'A'));
  EXPECT_TRUE(frameUntil([&] { return v->sel == std::string("en") + '\0' + "banana" && v->row == 1; }));
}

TEST_F(VocabBrowse, DetailFiguresAndToggles) {
  Book b;
  b.Add("run");
  openPage(b);
  EXPECT_TRUE(shows("新词"));
  EXPECT_TRUE(shows("加入复习"));
  EXPECT_TRUE(shows("1 次"));
  clickKey("save");
  ASSERT_TRUE(frameUntil([&] { return b.vocab->All().front().Saved; }));
  ASSERT_TRUE(frameUntil([&] { return shows("移出复习") && shows("待复习") && shows("现在"); }));
  clickLast("known");
  ASSERT_TRUE(frameUntil([&] { return b.vocab->All().front().Known; }));
  ASSERT_TRUE(frameUntil([&] { return shows("取消已掌握"); }));
  ASSERT_TRUE(frameUntil([&] { return shows("已掌握"); }));
  EXPECT_FALSE(b.vocab->All().front().Saved);
  clickLast("known");
  ASSERT_TRUE(frameUntil([&] { return shows("标为已掌握") && shows("新词"); }));
  EXPECT_FALSE(b.vocab->All().front().Known);
  EXPECT_EQ(figure("下次复习"), "—");

  // A learning word counts down to its due time from the time of each pass.
  const struct {
    core::Grade grade;
    std::int64_t later;  // minutes the clock moves on after the review
  } reviews[] = {{core::GradeGood, 0}, {core::GradeGood, 150}, {core::GradeAgain, 3}, {core::GradeHard, 0}};
  for (const auto& c : reviews) {
    SCOPED_TRACE(c.grade);
    ruvi::onMain([&] { b.vocab->SetSaved("en", "run", true); });
    const core::Time due = ruvi::onMainValue([&] { return b.vocab->Review("en", "run", c.grade); });
    ruvi::onMain([&] { b.clock.Advance(c.later * core::kMinute); });
    const std::string want = untilText(due.Sub(ruvi::onMainValue([&] { return b.vocab->Now(); })));
    EXPECT_TRUE(frameUntil([&] { return figure("下次复习") == want; })) << figure("下次复习") << " want " << want;
    const double interval = b.vocab->All().front().Interval;
    EXPECT_EQ(figure("间隔"), intervalText(interval));
    EXPECT_EQ(figure("复习过"), fmt::format("{} 次", b.vocab->All().front().Reviews));
  }
  // Out of review: new again, without a next review.
  clickKey("save");
  ASSERT_TRUE(frameUntil([&] { return shows("加入复习") && shows("新词") && figure("下次复习") == "—"; }));
  EXPECT_FALSE(b.vocab->All().front().Saved);
}

TEST_F(VocabBrowse, AnEntryWithoutLookupsSaysSo) {
  Book b;
  // A book written before lookups were kept.
  core::storetest::WriteFile(b.dir / "old.json", R"({"words":[{"word":"quiet","lang":"en","count":1}]})");
  b.vocab = core::OpenVocab(b.dir / "old.json");
  b.vocab->SetNow(b.clock.AsClock());
  openPage(b);
  EXPECT_TRUE(shows("quiet"));
  EXPECT_TRUE(shows("在哪里见过"));
  EXPECT_TRUE(shows("没有记下句子"));
}

TEST_F(VocabBrowse, DeleteAsksFirst) {
  Book b;
  b.Add("walk");
  b.Add("run");
  openPage(b);
  auto& dialogs = ruvi::testing::Be()->dialogs();
  const struct {
    const char* name;
    int button;
    bool fails;
    std::size_t left;
  } answers[] = {{"cancel", 1, false, 2}, {"error", 0, true, 2}, {"delete", 0, false, 1}};
  for (std::size_t i = 0; i < std::size(answers); i++) {
    const auto& c = answers[i];
    SCOPED_TRACE(c.name);
    ruvi::onMain([&] {
      std::optional<base::Error> err;
      if (c.fails) err = base::Error("the sheet could not be shown");
      dialogs.messageAnswers.push_back({{.Response = c.button}, err});
    });
    clickKey("delete");
    ASSERT_TRUE(frameUntil([&] { return dialogs.messageBoxes.size() == i + 1 && dialogs.messageAnswers.empty(); }));
    const auto [opts, parent] = ruvi::onMainValue([&] { return dialogs.messageBoxes.back(); });
    EXPECT_EQ(opts.Type, "warning");
    EXPECT_EQ(opts.Message, "从生词本删除「run」？");
    EXPECT_EQ(opts.Detail, "它的查词记录和复习进度会一起删掉。");
    EXPECT_EQ(opts.Buttons, (std::vector<std::string>{"删除", "取消"}));
    EXPECT_EQ(opts.DefaultID, 0);
    EXPECT_EQ(opts.CancelID, 1);
    EXPECT_EQ(parent, ruvi::onMainValue([&] { return ruvi::nativeWindow(w); }));
    EXPECT_TRUE(frameUntil([&] { return b.vocab->Len() == static_cast<std::int64_t>(c.left); }));
  }
  EXPECT_TRUE(frameUntil([&] { return v->sel == std::string("en") + '\0' + "walk" && v->row == 0; }));
}

TEST_F(VocabBrowse, ExportWritesTheRowsAndRevealsThem) {
  Book b;
  for (int i = 0; i < 12; i++) b.Add(fmt::format("word{}", i));
  openPage(b);
  auto& dialogs = ruvi::testing::Be()->dialogs();
  const std::string path = (std::filesystem::path(b.dir.Path()) / "out.txt").string();
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";

  // Cancelled: nothing written, no notice.
  ruvi::onMain([&] { dialogs.saveAnswers.push_back({"", std::nullopt}); });
  clickKey("export");
  ASSERT_TRUE(frameUntil([&] { return dialogs.saveDialogs.size() == 1 && dialogs.saveAnswers.empty(); }));
  const auto [opts, parent] = ruvi::onMainValue([&] { return dialogs.saveDialogs.back(); });
  EXPECT_EQ(opts.Title, "导出生词本");
  EXPECT_EQ(opts.ButtonLabel, "导出");
  EXPECT_EQ(opts.DefaultPath, (std::filesystem::path(home) / "Downloads" / "Zindrel 生词本.txt").string());
  ASSERT_EQ(opts.Filters.size(), 1u);
  EXPECT_EQ(opts.Filters[0].Name, "文本");
  EXPECT_EQ(opts.Filters[0].Extensions, std::vector<std::string>{"txt"});
  EXPECT_EQ(parent, ruvi::onMainValue([&] { return ruvi::nativeWindow(w); }));
  run(50ms);
  EXPECT_EQ(onView([](vocabView& v) { return v.notice; }), "");

  ruvi::onMain([&] { dialogs.saveAnswers.push_back({.path = path, .err = std::nullopt}); });
  clickKey("export");
  ASSERT_TRUE(frameUntil([&] { return shows("已导出 12 个词：在 Anki 里用「文件 → 导入」选这个文件。"); }));
  std::ifstream in(path);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), core::ExportTSV(b.vocab->All()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(ruvi::testing::Be()->shell().Called("ShowItemInFolder " + path));

  // A folder that cannot be written: a log line, a notice and no file.
  base::logtest::capture logs;
  const std::string bad = (std::filesystem::path(b.dir.Path()) / "missing" / "out.txt").string();
  ruvi::onMain([&] { dialogs.saveAnswers.push_back({.path = bad, .err = std::nullopt}); });
  clickKey("export");
  ASSERT_TRUE(frameUntil([&] { return v->notice.starts_with("导出失败："); }));
  EXPECT_FALSE(std::filesystem::exists(bad));
  EXPECT_EQ(logs.with("导出生词本失败：").size(), 1u);
}

// The file the user picks is theirs: an export over one that is there keeps its mode
// (a new one gets 0644), one through a link they picked is written where the link
// leads and the link stays, and a write that fails (the file-size limit reached)
// leaves the file as it was, with no temporary file beside it.
TEST_F(VocabBrowse, ExportKeepsTheFileThatWasThere) {
  Book b;
  for (int i = 0; i < 3; i++) b.Add(fmt::format("word{}", i));
  openPage(b);
  auto& dialogs = ruvi::testing::Be()->dialogs();
  const std::string text = core::ExportTSV(b.vocab->All());
  const struct {
    const char* name;
    mode_t there;  // the file there before, 0: none
    bool link;     // the path picked is a link to that file
    bool fails;
    mode_t mode;   // afterwards
  } cases[] = {
      {"a new file", 0, false, false, 0644},
      {"over a 0600 file", 0600, false, false, 0600},
      {"over a 0640 file", 0640, false, false, 0640},
      {"through a link to a 0600 file", 0600, true, false, 0600},
      {"a failed write over a 0600 file", 0600, false, true, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = std::filesystem::path(b.dir.Path()) / fmt::format("case{}", n++);
    std::filesystem::create_directories(dir);
    const std::string picked = (dir / "out.txt").string(), file = c.link ? (dir / "mine.txt").string() : picked;
    std::optional<base::outsidetest::Outside> old;
    if (c.there) old.emplace(file, "my own notes\n", c.there);
    if (c.link) old->LinkFrom(picked);
    const std::string namesBefore = base::outsidetest::NamesIn(dir.string());
    ruvi::onMain([&] {
      v->notice.clear();
      dialogs.saveAnswers.push_back({.path = picked, .err = std::nullopt});
    });
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    void (*sigWas)(int) = SIG_DFL;
    if (c.fails) {
      sigWas = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = was;
      small.rlim_cur = 4;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    clickKey("export");
    const bool ended = frameUntil([&] { return !v->notice.empty(); });
    if (c.fails) {
      ::setrlimit(RLIMIT_FSIZE, &was);
      std::signal(SIGXFSZ, sigWas);
    }
    ASSERT_TRUE(ended);
    const std::string notice = onView([](vocabView& x) { return x.notice; });
    EXPECT_EQ(notice.starts_with("导出失败"), c.fails) << notice;
    EXPECT_EQ(base::outsidetest::IsLink(picked), c.link);
    EXPECT_EQ(base::outsidetest::ModeOf(file), c.mode);
    if (c.fails) {
      EXPECT_TRUE(old->Unchanged());
      EXPECT_EQ(base::outsidetest::NamesIn(dir.string()), namesBefore);
    } else {
      EXPECT_EQ(base::outsidetest::TextOf(file), text);
    }
  }
}

// An export to a name that holds no file (a FIFO, a socket, a folder, a link to a
// folder or a FIFO) is refused with a notice and leaves it as it is, with nothing
// beside it; a file, a link to one, a link that leads nowhere and a free name are
// written.
TEST_F(VocabBrowse, ExportLeavesANameThatHoldsNoFileAsItIs) {
  Book b;
  for (int i = 0; i < 3; i++) b.Add(fmt::format("word{}", i));
  openPage(b);
  auto& dialogs = ruvi::testing::Be()->dialogs();
  const std::string text = core::ExportTSV(b.vocab->All());
  int n = 0;
  for (const auto& c : base::outsidetest::kChosenShapes) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = std::filesystem::path(b.dir.Path()) / fmt::format("s{}", n++);
    std::filesystem::create_directories(dir / "aside");
    const std::string picked = (dir / "out.txt").string();
    base::outsidetest::MakeChosen(c.at, picked, (dir / "aside").string());
    const std::string before = base::outsidetest::KindAt(picked);
    const std::string namesBefore = base::outsidetest::NamesIn(dir.string());
    const std::string asideBefore = base::outsidetest::NamesIn((dir / "aside").string());
    ruvi::onMain([&] {
      v->notice.clear();
      dialogs.saveAnswers.push_back({.path = picked, .err = std::nullopt});
    });
    clickKey("export");
    ASSERT_TRUE(frameUntil([&] { return !v->notice.empty(); }));
    const std::string notice = onView([](vocabView& x) { return x.notice; });
    EXPECT_EQ(base::outsidetest::NamesIn(dir.string()),
              c.at == base::outsidetest::Chosen::Missing ? "aside out.txt" : namesBefore)
        << "nothing left beside it";
    EXPECT_EQ(base::outsidetest::NamesIn((dir / "aside").string()), asideBefore);
    if (!c.written) {
      EXPECT_TRUE(notice.starts_with("导出失败")) << notice;
      EXPECT_EQ(base::outsidetest::KindAt(picked), before);
      continue;
    }
    EXPECT_FALSE(notice.starts_with("导出失败")) << notice;
    EXPECT_EQ(base::outsidetest::TextOf(picked), text);
    EXPECT_EQ(base::outsidetest::IsLink(picked), c.at == base::outsidetest::Chosen::LinkToFile);
    EXPECT_EQ(base::outsidetest::ModeOf(c.at == base::outsidetest::Chosen::LinkToFile ? (dir / "aside/led").string()
                                                                                        : picked),
              c.at == base::outsidetest::Chosen::File || c.at == base::outsidetest::Chosen::LinkToFile ? 0640u
                                                                                                        : 0644u);
  }
}

// Six words, the second of them (lucid) met twice with the application and the meaning
// noted, one in review.
struct SixWords : Book {
  SixWords() {
    const struct {
      const char *word, *phonetic, *meaning;
    } words[] = {{"ephemeral", "ɪˈfem(ə)rəl", "adj. 短暂的"},
                 {"lucid", "ˈluːsɪd", "adj. 清晰的；明白易懂的"},
                 {"ubiquitous", "", "adj. 无处不在的"},
                 {"serendipity", "ˌserənˈdɪpəti", ""},
                 {"tenacious", "təˈneɪʃəs", "adj. 坚韧的"},
                 {"extraordinarilylongwordthatcannotfit", "ɪkˈstrɔːdnrəli lɒŋ wɜːd ðæt ˈkænɒt fɪt", "n. 很长的词"}};
    const auto add = [&](int i) {
      clock.Advance(core::kMinute);
      core::Lookup l;
      l.Sentence = fmt::format("The {} one was noted here.", words[i].word);
      l.App = "Safari";
      vocab->Record("en", words[i].word, words[i].phonetic, words[i].meaning, l);
    };
    for (int i = 5; i >= 1; --i) add(i);
    clock.Advance(core::kHour);
    core::Lookup l{.Surface = "Lucid", .Sentence = "Lucid dreams are rare but vivid.", .App = "Books", .Meaning = ""};
    vocab->Record("en", "lucid", "ˈluːsɪd", "adj. 清晰的；明白易懂的", l);
    vocab->SetMeaning("en", "lucid", l.Sentence, "清醒的");
    vocab->SetSaved("en", "tenacious", true);
    add(0);  // first, so lucid is the second row
  }
};

TEST_F(VocabBrowse, LookupCardsAndRowColours) {
  SixWords b;
  openOver(b, {.width = 980, .height = 640}, [](vocabView& x) {
    x.page = "all";
    x.sel = std::string("en") + '\0' + "lucid";
  });
  run(300ms);
  ruvi::onMain([&] {
    // The cards newest first, each with its application before the time.
    std::vector<std::string> sources;
    int selectable = 0;
    findNodeIf([&](const ui::node& n) {
      if (n.text.find("2026年3月2日") != std::string::npos) sources.push_back(n.text);
      selectable += (n.flags & ui::flagSelectable) != 0;
      return false;
    });
    EXPECT_EQ(sources, (std::vector<std::string>{"Books · 2026年3月2日 10:35", "Safari · 2026年3月2日 09:35"}));
    EXPECT_EQ(selectable, 2) << "the two sentences";

    // The list comes before the detail in the tree, so the first of each is the row's.
    const auto colour = [&](std::string_view text) {
      const ui::node* n = findNodeIf([&](const ui::node& x) { return x.text == text; });
      return n ? n->ts.color : ui::Color{};
    };
    const palette p = paletteFor(ui::Theme{});
    EXPECT_EQ(colour("lucid"), ui::RGBA(255, 255, 255, 255));
    EXPECT_EQ(colour("清醒的"), ui::RGBA(255, 255, 255, 199));
    EXPECT_EQ(colour("×2"), ui::RGBA(255, 255, 255, 199));
    EXPECT_EQ(colour("ephemeral"), p.text);
    EXPECT_EQ(colour("adj. 短暂的"), p.secondary);

    // A word too long for its row is cut, and its pill stays inside the row.
    const ui::node* word = findNodeIf([](const ui::node& x) { return x.text == "extraordinarilylongwordthatcannotfit"; });
    ASSERT_NE(word, nullptr);
    const ui::node* line = word->parent;
    const ui::node* pill = line->last;
    ASSERT_NE(pill, word);
    EXPECT_LE(pill->Bounds().X + pill->Bounds().W, line->Bounds().X + line->Bounds().W + 0.01f);
    EXPECT_GT(pill->Bounds().W, 0);
    EXPECT_LT(word->Bounds().H, 2 * 14) << "one line";
  });
}

class VocabBrowseGolden : public VocabBrowse {
 protected:
  void openAt(Book& b, const viewtest::viewOptions& o, std::string query) {
    v = std::make_shared<vocabView>();
    v->vocab = b.vocab;
    v->page = "all";
    v->query = std::move(query);
    v->sel = std::string("en") + '\0' + "lucid";  // the second row
    openView([this](ui::Context& ctx) { v->view(ctx); }, o);
    ruvi::onMain([&] { v->win = w; });
  }
};

TEST_F(VocabBrowseGolden, WordPage) {
  SixWords b;
  goldenSet("vocab-words", {.width = 980, .height = 640}, [&](const viewtest::viewOptions& o) { openAt(b, o, ""); },
            [] {});
}

TEST_F(VocabBrowseGolden, SearchWithoutMatches) {
  SixWords b;
  goldenSet("vocab-nomatch", {.width = 760, .height = 480}, [&](const viewtest::viewOptions& o) { openAt(b, o, "abc"); },
            [] {});
}

}  // namespace
}  // namespace zindrel
