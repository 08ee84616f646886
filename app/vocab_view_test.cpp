/*
 * Checks the vocabulary window's logic as plain values, without opening a window or painting. Page
 * tests fill a Book with lookups, take a view of one page, and compare the words that pageEntries
 * or load return as ordered lists, so the order of the Add calls is part of each expectation.
 * Snapshot tests move the book's clock by hand and watch when load replaces its data and when it
 * keeps it. The date texts, chart plan and sidebar sections are checked through the free functions
 * that the window builds on, with the time zone pinned where local dates matter.
 */
#include "app/vocab_view.hpp"

#include <gtest/gtest.h>

#include "app/vocab_view_test.hpp"

namespace zindrel {
namespace {

using vocabtest::Book;
using vocabtest::Words;
using Strings = std::vector<std::string>;

// One word in every state, and one in another language. Book order (most recent
// lookup first): ねこ, date, cherry, Banana, apple.
struct StatesBook : Book {
  // The Add calls run from the oldest lookup to the latest, so the expected lists read in reverse.
  // Moving or inserting a line here shifts the lists and counts in the tests that use this book.
  StatesBook() {
    Add("apple");                                // new
    Add("Banana", 2);                            // saved on its second lookup, due now
    Add("cherry", 2);                            // saved, then answered: due tomorrow
    vocab->Review("en", "cherry", core::GradeGood);
    Add("date", 2);                              // saved, then marked known
    vocab->SetKnown("en", "date", true);
    Add("ねこ", 1, "ja");                        // new, Japanese
  }
};

// The learning, new and known pages split the book between them: 2 + 2 + 1 words make the 5 of
// "all". The overview has no filter of its own and admits the same words as "all".
TEST(VocabPages, PageFiltersAdmitTheirStates) {
  StatesBook b;
  struct Case {
    std::string page;
    Strings words;
  };
  const Case cases[] = {
      {"all", {"ねこ", "date", "cherry", "Banana", "apple"}},
      {"overview", {"ねこ", "date", "cherry", "Banana", "apple"}},
      {"learning", {"cherry", "Banana"}},  // due words count as learning
      {"new", {"ねこ", "apple"}},
      {"known", {"date"}},
      {"lang:ja", {"ねこ"}},
      {"lang:en", {"date", "cherry", "Banana", "apple"}},
      {"lang:e", {}},  // the code must match exactly
  };
  for (const auto& c : cases) {
    // A fresh view for each case keeps the page, query and cached rows of one case out of the
    // next.
    auto v = b.View(c.page);
    EXPECT_EQ(Words(v->pageEntries(b.vocab->All())), c.words) << c.page;
  }
}

TEST(VocabPages, SearchLooksAtWordMeaningsAndTheLatestSentence) {
  Book b;
  b.Add("running");
  b.Add("sprint");
  b.vocab->Record("en", "sprint", "", "to run fast", core::Lookup{});
  b.Add("dash", 2, "en", "I RUN every day");
  b.Add("jog", 2, "en", "only the older sentence had it");
  b.vocab->Amend("en", "jog", "still not here");
  b.Add("hop", 1, "en", "a hop");
  b.vocab->SetMeaning("en", "hop", "a hop", "a short run");
  b.Add("walk", 1, "en", "a walk");
  b.vocab->SetMeaning("en", "walk", "a walk", "行走");

  // An older lookup's sentence and meaning do not count: only the latest lookup is searched.
  b.vocab->Record("en", "walk", "", "", [] {
    core::Lookup l;
    l.Sentence = "they run";
    return l;
  }());
  // This third lookup of walk becomes its latest, so "they run" and the meaning 行走 drop out of the
  // search. It also moves walk to the front of the book, which is why the blank query lists it
  // first.
  b.Add("walk", 1, "en", "we stroll");

  struct Case {
    std::string query;
    Strings words;
  };
  // "Run " is trimmed and lower-cased to "run", then found in the meaning of hop and sprint, the
  // sentence of dash and the word running. A query of blanks only counts as no query and admits
  // the whole book.
  const Case cases[] = {
      {"Run ", {"hop", "dash", "sprint", "running"}},
      {"  ", {"walk", "hop", "jog", "dash", "sprint", "running"}},
      {"行走", {}},  // the meaning of an older lookup of walk
      {"stroll", {"walk"}},
      {"xyz", {}},
  };
  for (const auto& c : cases) {
    auto v = b.View("all");
    v->query = c.query;
    // Each query goes down both paths: here over a list handed in from outside, below over the
    // snapshot with its cached search texts. Both must give the same words in the same order.
    EXPECT_EQ(Words(v->pageEntries(b.vocab->All())), c.words) << "query \"" << c.query << "\"";
    EXPECT_EQ(Words(v->load().rows), c.words) << "query \"" << c.query << "\" through the snapshot";
  }

  // The snapshot's search texts are made again with the snapshot.
  auto v = b.View("all");
  v->query = "stroll";
  EXPECT_EQ(Words(v->load().rows), Strings{"walk"});
  b.Add("saunter", 1, "en", "to stroll slowly");
  // The query is still "stroll", so the key of the rows has not changed. Only the new version of
  // the book can bring saunter in, and its search text must exist by then.
  EXPECT_EQ(Words(v->load().rows), (Strings{"saunter", "walk"}));
  v->query = "slowly";
  EXPECT_EQ(Words(v->load().rows), Strings{"saunter"});
  // Letters beyond ASCII are lower-cased on both sides.
  b.Add("Éclair", 1, "en", "ÜBER alles");
  // "ÉCL" needs the query lowered to match the word Éclair, and "über" needs the stored sentence
  // "ÜBER alles" lowered. Lowering one side only would fail one of the two.
  for (const char* q : {"ÉCL", "über"}) {
    v->query = q;
    EXPECT_EQ(Words(v->load().rows), Strings{"Éclair"}) << q;
  }
}

TEST(VocabPages, OrdersAreStableSorts) {
  struct Case {
    std::string name;
    std::function<void(Book&)> fill;
    std::string sortBy;
    Strings words;
  };
  // Every case but the first has to depart from book order. By plain byte order Banana and Zoo
  // would come before apple. With counts x 1, y 3, z 1, w 3 the book reads w, z, y, x, and sorting
  // by count gives w, y, z, x, each tie keeping the later lookup first.
  const Case cases[] = {
      {"recent keeps the book's order",
       [](Book& b) {
         b.Add("Zoo");
         b.Add("apple");
         b.Add("Banana");
       },
       std::string(kSortRecent), {"Banana", "apple", "Zoo"}},
      {"alphabetical compares lower-cased words",
       [](Book& b) {
         b.Add("Zoo");
         b.Add("apple");
         b.Add("Banana");
       },
       std::string(kSortAlpha), {"apple", "Banana", "Zoo"}},
      {"count: higher first, ties in the order of the last lookup",
       [](Book& b) {
         b.Add("x");
         b.Add("y", 3);
         b.Add("z");
         b.Add("w", 3);
       },
       std::string(kSortCount), {"w", "y", "z", "x"}},
      {"due: saved words by due time, then the others in book order",
       [](Book& b) {
         b.Add("new1");
         b.Add("tomorrow", 2);  // saved and due now ...
         b.vocab->Review("en", "tomorrow", core::GradeGood);  // ... then due in a day
         b.Add("known1");
         b.vocab->SetKnown("en", "known1", true);
         b.Add("dueNow", 2);
         b.Add("new2");
       },
       std::string(kSortDue), {"dueNow", "tomorrow", "new2", "known1", "new1"}},
  };
  for (const auto& c : cases) {
    Book b;
    c.fill(b);
    auto v = b.View("all");
    v->sortBy = c.sortBy;
    EXPECT_EQ(Words(v->pageEntries(b.vocab->All())), c.words) << c.name;
  }
}

TEST(VocabPages, TitlesOfThePages) {
  Book b;
  // An unknown language code takes the title 英语, and an unknown page takes that of "all", so a
  // title is never empty.
  const std::pair<std::string, std::string> cases[] = {
      {"new", "新词"},        {"known", "已掌握"},   {"learning", "学习中"}, {"lang:ja", "日语"},
      {"lang:zh-Hant", "繁体中文"}, {"lang:xx", "英语"}, {"all", "全部"},     {"whatever", "全部"},
  };
  for (const auto& [page, title] : cases) EXPECT_EQ(b.View(page)->pageTitle(), title) << page;
}

TEST(VocabSnapshot, TopHoldsTheEightHighestCountsInBookOrderOnTies) {
  Book b;
  // Names carry their counts; recorded oldest first.
  for (const auto& [w, n] : std::vector<std::pair<std::string, int>>{
           {"c3a", 3}, {"c1a", 1}, {"c5a", 5}, {"c2a", 2}, {"c5b", 5}, {"c4", 4},
           {"c1b", 1}, {"c6", 6}, {"c2b", 2}, {"c7", 7}, {"c3b", 3}})
    b.Add(w, n);
  // The eleven words were added oldest first, so in a tie the later one leads: c5b before c5a. The
  // cut at eight falls inside a tie as well: c2b gets the last place and c2a, with the same count,
  // is left out.
  auto v = b.View("overview");
  const vocabData& d = v->load();
  ASSERT_EQ(d.all.size(), 11u);
  EXPECT_EQ(Words(d.top), (Strings{"c7", "c6", "c5b", "c5a", "c4", "c3b", "c3a", "c2b"}));
  EXPECT_EQ(d.langs, (std::map<std::string, std::int64_t>{{"en", 11}}));
}

TEST(VocabSnapshot, ReloadsOnANewVersionOrAfterAMinuteAndRowsOnlyWhenTheirKeyChanges) {
  Book b;
  b.Add("apple", 2);  // due now ...
  // Review returns the time the card comes back. The test sets its clock relative to that value
  // and so does not depend on how long the interval is.
  const core::Time dueAt = b.vocab->Review("en", "apple", core::GradeAgain);  // ... and again soon
  b.Add("pear");
  b.clock.Set(dueAt.Add(-30 * core::kSecond));
  auto v = b.View("learning");
  // The reference stays on the view's own snapshot, so after each later load the checks on d see
  // the current state without fetching it again.
  const vocabData& d = v->load();
  EXPECT_EQ(d.stats.Due, 0);
  ASSERT_EQ(Words(d.rows), (Strings{"apple"}));
  // The address of the row buffer stands for its identity: the same address means the rows were
  // kept, another one that they were computed again.
  const auto* rows = d.rows.data();
  const core::Time at = d.at;

  // Nothing changed: the same snapshot and the same rows.
  b.clock.Advance(20 * core::kSecond);
  v->load();
  EXPECT_EQ(d.at, at);
  EXPECT_EQ(d.rows.data(), rows);

  // apple falls due by the clock alone; within the minute the snapshot stays.
  b.clock.Set(dueAt);
  // The book itself already counts apple as due, while the snapshot, now 30 seconds old, still
  // says 0. This check makes sure the stale count below comes from the cache and not from the
  // clock.
  ASSERT_EQ(b.vocab->DueCount(), 1);
  v->load();
  EXPECT_EQ(d.stats.Due, 0);
  EXPECT_EQ(d.rows.data(), rows);

  // A changed search, order or page recomputes the rows, not the snapshot.
  v->query = "app";
  v->load();
  EXPECT_NE(d.rows.data(), rows);
  rows = d.rows.data();
  v->sortBy = std::string(kSortAlpha);
  v->load();
  EXPECT_NE(d.rows.data(), rows);
  v->page = "new";
  v->load();
  // The query "app" still applies here: apple is no longer new and pear does not match, so the
  // page is empty until the query is cleared further down.
  EXPECT_EQ(Words(d.rows), Strings{});
  EXPECT_EQ(d.at, at);

  // Exactly a minute old it is kept; older, it is taken again.
  b.clock.Set(at.Add(kSnapshotAge));
  v->load();
  EXPECT_EQ(d.at, at);
  b.clock.Advance(core::kSecond);
  v->load();
  EXPECT_NE(d.at, at);
  EXPECT_EQ(d.stats.Due, 1);

  // A change of the book: taken again at once, rows too.
  v->query.clear();
  v->load();
  EXPECT_EQ(Words(d.rows), (Strings{"pear"}));
  b.Add("plum");
  v->load();
  // The order is still alphabetical from above; by latest lookup plum would come first.
  EXPECT_EQ(Words(d.rows), (Strings{"pear", "plum"}));
}

TEST(VocabPages, EnteringReviewStartsARoundOnlyFromAnotherPage) {
  Book b;
  b.Add("apple", 2);
  b.Add("pear", 2);
  auto v = b.View("overview");
  v->goTo("review");
  EXPECT_EQ(v->page, "review");
  // The round takes apple first, the reverse of the book's order, in which pear is the later
  // lookup.
  EXPECT_EQ(Words(v->due), (Strings{"apple", "pear"}));
  v->done = 1;
  v->revealed = true;
  // Selecting the page that is already open must leave the round alone, or a second click on it
  // would throw away the progress. Leaving for another page and coming back does start over, which
  // resets done and revealed.
  v->goTo("review");
  EXPECT_EQ(v->done, 1);
  EXPECT_TRUE(v->revealed);
  v->goTo("all");
  v->goTo("review");
  EXPECT_EQ(v->done, 0);
  EXPECT_FALSE(v->revealed);
}

TEST(VocabTexts, WeekdayMinutesAndDates) {
  // In a POSIX zone string the sign counts westward, so "CST-8" lies eight hours ahead of UTC. It
  // has to be set before the first LocalDate, which reads the zone.
  core::storetest::ScopedTZ tz("CST-8");
  // 2026-12-13 was a Sunday; at 01:00 in UTC+8 it is still Saturday in UTC.
  const core::Time sunday = core::Time::LocalDate(2026, 12, 13, 1, 0, 0);
  EXPECT_EQ(weekday(sunday), "星期日");
  EXPECT_EQ(monthDay(sunday), "12月13日");
  const std::pair<int, std::string> days[] = {{14, "星期一"}, {15, "星期二"}, {16, "星期三"},
                                              {17, "星期四"}, {18, "星期五"}, {19, "星期六"}};
  for (const auto& [d, name] : days)
    EXPECT_EQ(weekday(core::Time::LocalDate(2026, 12, d, 23, 59, 0)), name) << d;
  // This time lies before the Unix epoch, where the seconds are negative and a remainder that
  // keeps the sign would pick the wrong weekday.
  EXPECT_EQ(weekday(core::Time::LocalDate(1969, 12, 31, 12, 0, 0)), "星期三");
  EXPECT_EQ(monthDay(core::Time::LocalDate(2027, 3, 7, 0, 0, 0)), "3月7日");

  // Five words make a minute, rounded up, with one minute as the least: 26 / 5 = 5.2 gives 6, and
  // 0 words still give 1.
  const std::pair<std::int64_t, std::string> mins[] = {
      {0, "1 分钟"}, {1, "1 分钟"}, {5, "1 分钟"}, {6, "2 分钟"}, {10, "2 分钟"}, {26, "6 分钟"}};
  for (const auto& [n, text] : mins) EXPECT_EQ(minutes(n), text) << n;
}

}  // namespace
}  // namespace zindrel

namespace zindrel {
namespace {

using Mark = chartMark;

std::vector<core::DayStat> chartDays(std::initializer_list<std::pair<int, core::DayStat>> set) {
  // Always 14 days, with index 13 as today; days not named in set stay at zero. The index is not
  // checked, so it must lie in 0 to 13.
  std::vector<core::DayStat> days(14);
  for (const auto& [i, d] : set) days[static_cast<std::size_t>(i)] = d;
  return days;
}

// The marks of bar i (its lookups and reviews, or its idle mark).
std::vector<Mark> barMarks(const chartPlan& p, float slot, int i, float x0 = 0) {
  std::vector<Mark> out;
  // A mark belongs to the slot its left edge falls in. The baseline is left out because it starts
  // at x0 and would count as part of bar 0. The plan's order is kept, so the lookups mark comes
  // before the reviews mark.
  for (const auto& m : p.marks)
    if (m.part != Mark::baseline && m.r.X >= x0 + slot * static_cast<float>(i) &&
        m.r.X < x0 + slot * static_cast<float>(i + 1))
      out.push_back(m);
  return out;
}

TEST(VocabChart, AnEmptyFortnightIsABaselineWithMarksAndThreeLabels) {
  core::storetest::ScopedTZ tz("CST-8");
  // Half past midnight here is still March 1 in UTC, so labels dated in UTC would be a day off.
  // Bar 0 lies 13 days back, on 2/17, and bar 7 lies 6 days back, on 2/24.
  const core::Time today = core::Time::LocalDate(2026, 3, 2, 0, 30, 0);
  const chartPlan p = planChart(chartDays({}), 1, {10, 20, 280, kChartHeight}, 1, today);
  EXPECT_FALSE(p.growing);
  // One baseline and one idle mark for each of the 14 days. The 280 points give slots of 20, and
  // the marks stand on the baseline: 122 + 2 = 124.
  ASSERT_EQ(p.marks.size(), 15u);
  EXPECT_EQ(p.marks[0].part, Mark::baseline);
  EXPECT_EQ(p.marks[0].r, (ruvi::ui::Rect{10, 124, 280, 1}));
  for (int i = 0; i < 14; ++i) {
    const Mark& m = p.marks[static_cast<std::size_t>(i) + 1];
    EXPECT_EQ(m.part, Mark::idle);
    EXPECT_FLOAT_EQ(m.r.Y, 122);
    EXPECT_FLOAT_EQ(m.r.H, 2);
    EXPECT_FLOAT_EQ(m.r.X, 10 + 20 * static_cast<float>(i) + 4.4f) << i;
  }
  ASSERT_EQ(p.labels.size(), 3u);
  EXPECT_EQ(p.labels[0].text, "2/17");
  EXPECT_EQ(p.labels[1].text, "2/24");
  EXPECT_EQ(p.labels[2].text, "今天");
  EXPECT_FLOAT_EQ(p.labels[1].centerX, 10 + 20 * 7 + 10);
  EXPECT_FLOAT_EQ(p.labels[2].top, 127);
}

TEST(VocabChart, BarsStackReviewsUnderLookupsScaledToTheBusiestDay) {
  // Each day is given as lookups, then reviews. Day 3 has 5 + 5 = 10, the maximum passed in, and
  // so gets the full height of 98; its reviews take the lower 49.
  const auto days = chartDays({{3, {5, 5}}, {4, {0, 2}}, {5, {4, 0}}});
  const chartPlan p = planChart(days, 10, {0, 0, 280, kChartHeight}, 1, core::Time::Now());
  const float base = 104;
  const auto busiest = barMarks(p, 20, 3);
  ASSERT_EQ(busiest.size(), 2u);
  EXPECT_EQ(busiest[0].part, Mark::lookups);
  // The lookups mark spans the day's total, not just its lookups, and the reviews mark lies over
  // its lower part. That is why a day with reviews only has two equal marks.
  EXPECT_EQ(busiest[0].r, (ruvi::ui::Rect{64.4f, base - 98, 11.2f, 98}));
  EXPECT_EQ(busiest[0].radius, 4);
  EXPECT_EQ(busiest[1].part, Mark::reviews);
  EXPECT_EQ(busiest[1].r, (ruvi::ui::Rect{64.4f, base - 49, 11.2f, 49}));
  // Only reviews: the accent covers the whole bar; only lookups: no accent at all.
  const auto reviewsOnly = barMarks(p, 20, 4);
  ASSERT_EQ(reviewsOnly.size(), 2u);
  EXPECT_EQ(reviewsOnly[1].r, reviewsOnly[0].r);
  EXPECT_FLOAT_EQ(reviewsOnly[1].r.H, 98 * 2 / 10.0f);
  const auto lookupsOnly = barMarks(p, 20, 5);
  ASSERT_EQ(lookupsOnly.size(), 1u);
  EXPECT_EQ(lookupsOnly[0].part, Mark::lookups);
}

TEST(VocabChart, GrowInAndWidths) {
  const auto [e, more] = chartProgress(kChartGrow / 2);
  // The easing is a cubic that slows towards the end: halfway through, 1 - 0.5³ = 0.875.
  EXPECT_DOUBLE_EQ(e, 0.875);
  EXPECT_TRUE(more);
  EXPECT_EQ(chartProgress(kChartGrow), (std::pair<double, bool>{1.0, false}));
  EXPECT_EQ(chartProgress(0).first, 0);

  std::vector<core::DayStat> busy(14, core::DayStat{1, 0});
  const chartPlan half = planChart(busy, 1, {0, 0, 280, kChartHeight}, e, core::Time::Now());
  EXPECT_FLOAT_EQ(barMarks(half, 20, 0)[0].r.H, 98);
  // Later bars lag behind earlier ones. At 0.875 bar 0 would reach 1.4 × 0.875 = 1.225 and is held
  // at full height, while bar 13 loses 0.4 × 13 / 14 and stands at about 0.854.
  EXPECT_NEAR(barMarks(half, 20, 13)[0].r.H / 98, 1.4 * 0.875 - 0.4 * 13 / 14, 1e-5);
  const chartPlan start = planChart(busy, 1, {0, 0, 280, kChartHeight}, 0, core::Time::Now());
  EXPECT_FLOAT_EQ(barMarks(start, 20, 0)[0].r.H, 0);

  struct Case {
    float w, bar, inset;
  };
  // A bar takes 0.56 of its slot, up to 22 points. A width of 280 gives 0.56 × 20 = 11.2; a width
  // of 600 would give 24 and is held at 22. The inset centres the bar in its slot.
  for (const Case c : {Case{600, 22, (600 / 14.0f - 22) / 2}, Case{280, 11.2f, 4.4f}}) {
    const chartPlan p = planChart(busy, 1, {0, 0, c.w, kChartHeight}, 1, core::Time::Now());
    const float slot = c.w / 14;
    for (int i : {0, 13}) {
      const Mark m = barMarks(p, slot, i)[0];
      EXPECT_FLOAT_EQ(m.r.W, c.bar) << c.w;
      EXPECT_NEAR(m.r.X, slot * static_cast<float>(i) + c.inset, 1e-4) << c.w;
    }
  }
}

}  // namespace
}  // namespace zindrel

namespace zindrel {
namespace {

// Flattens the sections to one line per title or item, so a single comparison covers the order,
// page, icon, title and count.
std::vector<std::string> sidebarLines(const std::vector<sidebarGroup>& gs) {
  std::vector<std::string> out;
  for (const auto& g : gs) {
    out.push_back("# " + g.title);
    for (const auto& it : g.items) out.push_back(fmt::format("{} {} {} {}", it.page, it.icon, it.title, it.count));
  }
  return out;
}

TEST(VocabSidebar, SectionsItemsAndCounts) {
  Book empty;
  EXPECT_EQ(sidebarLines(sidebarSections(empty.View("overview")->load().stats, {})),
            (Strings{"# 学习", "overview layout-dashboard 概览 0", "review repeat 复习 0", "# 生词",
                     "all list 全部 0", "learning clock 学习中 0", "new circle-plus 新词 0",
                     "known circle-check 已掌握 0"}));

  StatesBook b;
  b.Add("hallo", 1, "xx");  // a code the language table does not know
  auto v = b.View("overview");
  const vocabData& d = v->load();
  // New counts apple, ねこ and hallo; learning counts cherry and Banana, of which only Banana is
  // due. The overview item carries 0 even in a filled book. Languages follow the map's order by
  // code, and the unknown xx borrows the name 英语 but keeps its own page.
  EXPECT_EQ(sidebarLines(sidebarSections(d.stats, d.langs)),
            (Strings{"# 学习", "overview layout-dashboard 概览 0", "review repeat 复习 1", "# 生词",
                     "all list 全部 6", "learning clock 学习中 2", "new circle-plus 新词 3",
                     "known circle-check 已掌握 1", "# 语言", "lang:en globe 英语 4", "lang:ja globe 日语 1",
                     "lang:xx globe 英语 1"}));

  // One language only: no language section.
  Book one;
  one.Add("a");
  one.Add("b");
  auto w = one.View("overview");
  // The langs argument is a reference into the view's data, so it shows what load filled in,
  // whichever argument is evaluated first.
  EXPECT_EQ(sidebarSections(w->load().stats, w->data.langs).size(), 2u);
}

}  // namespace
}  // namespace zindrel
