#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/core/placetest.hpp"
#include "internal/core/review.hpp"
#include "internal/core/storetest.hpp"

namespace zindrel::core {
namespace {

constexpr std::int64_t kDay = 24 * kHour;
const Time kNow = Time::Date(2026, 3, 1, 12, 0, 0, 0, 8 * 3600);

VocabEntry Fresh() {
  VocabEntry e;
  e.Word = "w";
  e.Lang = "en";
  e.Saved = true;
  e.Due = kNow;
  e.Ease = 2.5;
  return e;
}

TEST(Schedule, GoodFourTimes) {
  VocabEntry e = Fresh();
  const double want[] = {1, 3, 8, 20};  // 3 × 2.5 = 7.5 rounds up; 8 × 2.5 = 20
  for (int i = 0; i < 4; ++i) {
    e = e.Schedule(GradeGood, kNow);
    EXPECT_EQ(e.Interval, want[i]) << i;
    EXPECT_EQ(e.Reps, i + 1);
    EXPECT_EQ(e.Ease, 2.5);
    EXPECT_EQ(e.Due, kNow.Add(static_cast<std::int64_t>(want[i]) * kDay));
  }
  EXPECT_EQ(e.Reviews, 0);  // counted by Review, not by Schedule
}

TEST(Schedule, Table) {
  struct Case {
    const char* name;
    double ease, interval;
    std::int64_t reps, lapses;
    std::int64_t grade;
    double wantEase, wantInterval;
    std::int64_t wantReps, wantLapses;
    std::int64_t wantDue;  // after now
  } cases[] = {
      {"good rounds halves away from zero", 2.5, 5, 3, 0, GradeGood, 2.5, 13, 4, 0, 13 * kDay},
      {"again", 2.5, 8, 3, 0, GradeAgain, 2.3, 0, 0, 1, 10 * kMinute},
      {"again floors ease", 1.4, 1, 1, 2, GradeAgain, 1.3, 0, 0, 3, 10 * kMinute},
      {"hard at reps 0", 2.5, 0, 0, 0, GradeHard, 2.35, 0.5, 0, 0, 12 * kHour},
      {"hard at reps 2", 2.5, 3, 2, 0, GradeHard, 2.35, 1.2 * 3, 2, 0,
       static_cast<std::int64_t>(1.2 * 3 * static_cast<double>(kDay))},
      {"hard has a lower bound of one day", 2.5, 0.5, 2, 0, GradeHard, 2.35, 1, 2, 0, kDay},
      {"hard floors ease", 1.35, 2, 2, 0, GradeHard, 1.3, 2.4, 2, 0,
       static_cast<std::int64_t>(2.4 * static_cast<double>(kDay))},
      {"zero ease counts as 2.5", 0, 2, 2, 0, GradeGood, 2.5, 5, 3, 0, 5 * kDay},
  };
  for (const Case& c : cases) {
    VocabEntry e = Fresh();
    e.Ease = c.ease;
    e.Interval = c.interval;
    e.Reps = c.reps;
    e.Lapses = c.lapses;
    VocabEntry got = e.Schedule(static_cast<Grade>(c.grade), kNow);
    EXPECT_DOUBLE_EQ(got.Ease, c.wantEase) << c.name;
    EXPECT_DOUBLE_EQ(got.Interval, c.wantInterval) << c.name;
    EXPECT_EQ(got.Reps, c.wantReps) << c.name;
    EXPECT_EQ(got.Lapses, c.wantLapses) << c.name;
    EXPECT_EQ(got.Due, kNow.Add(c.wantDue)) << c.name;
    EXPECT_TRUE(got.Saved) << c.name;
    EXPECT_EQ(e.Ease, c.ease) << c.name;  // the argument is a copy
  }
}

TEST(Schedule, AfterAgainOrHardAtRepsZeroGoodStartsOver) {
  VocabEntry e = Fresh().Schedule(GradeGood, kNow).Schedule(GradeGood, kNow);
  e = e.Schedule(GradeAgain, kNow);
  EXPECT_EQ(e.Schedule(GradeGood, kNow).Interval, 1);
  e = Fresh().Schedule(GradeHard, kNow);
  EXPECT_EQ(e.Reps, 0);
  EXPECT_EQ(e.Schedule(GradeGood, kNow).Interval, 1);
}

TEST(Schedule, UnknownGradeOnlyFixesZeroEase) {
  VocabEntry e = Fresh();
  e.Ease = 0;
  e.Interval = 4;
  e.Reps = 2;
  VocabEntry got = e.Schedule(static_cast<Grade>(3), kNow);
  VocabEntry want = e;
  want.Ease = 2.5;
  EXPECT_EQ(got, want);
}

TEST(Schedule, HugeOrNaNIntervalsStayDefined) {
  VocabEntry e = Fresh();
  e.Reps = 2;
  e.Interval = 1e300;
  VocabEntry got = e.Schedule(GradeGood, kNow);
  EXPECT_EQ(got.Due, kNow.Add(std::numeric_limits<std::int64_t>::max()));  // saturated
  EXPECT_EQ(got.Interval, kMaxScheduleDays);  // finite, so the book can still be saved
  e.Interval = std::numeric_limits<double>::quiet_NaN();
  got = e.Schedule(GradeGood, kNow);
  EXPECT_EQ(got.Interval, 0);
  EXPECT_EQ(got.Due, kNow);
}

class ReviewTest : public ::testing::Test {
 protected:
  void SetUp() override { v_->SetNow(clock_.AsClock()); }
  void Look(const std::string& word, std::int64_t lang = 0) {
    v_->Record(lang ? "fr" : "en", word, "", "", Lookup{});
  }

  storetest::ScopedTZ tz_{"CST-8"};
  storetest::FakeClock clock_{kNow};
  std::unique_ptr<Vocab> v_ = OpenVocab("");
};

TEST_F(ReviewTest, ReviewCountsAndReschedules) {
  EXPECT_TRUE(v_->Review("en", "absent", GradeGood).IsZero());
  EXPECT_EQ(v_->Version(), 0);
  EXPECT_EQ(v_->Stats().Days[13], DayStat{});

  Look("w");
  v_->SetSaved("en", "w", true);
  EXPECT_EQ(v_->Review("en", "W", GradeGood), kNow.Add(kDay));
  EXPECT_EQ(v_->Review("en", "w", static_cast<Grade>(3)), kNow.Add(kDay));  // still a review
  VocabEntry e = v_->All()[0];
  EXPECT_EQ(e.Reviews, 2);
  EXPECT_EQ(e.Reps, 1);
  EXPECT_EQ(v_->Stats().Days[13], (DayStat{1, 2}));
}

TEST_F(ReviewTest, DueIsInclusiveAndOrdered) {
  for (const char* w : {"a", "b", "c", "d"}) {
    Look(w);
    v_->SetSaved("en", w, true);  // due now
  }
  v_->Review("en", "b", GradeAgain);  // due in 10 minutes
  clock_.Advance(kSecond);
  v_->SetSaved("en", "c", false);
  v_->SetSaved("en", "c", true);  // due at now + 1 s
  clock_.Set(kNow);
  EXPECT_EQ(v_->DueCount(), 2);  // a and d; c is due a second later
  clock_.Set(kNow.Add(kSecond - 1));
  EXPECT_EQ(v_->DueCount(), 2);
  clock_.Set(kNow.Add(kSecond));
  auto due = v_->Due();
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[2].Word, "c");
  clock_.Set(kNow.Add(kHour));
  due = v_->Due();
  ASSERT_EQ(due.size(), 4u);
  EXPECT_EQ(due[2].Word, "c");
  EXPECT_EQ(due[3].Word, "b");
  v_->SetKnown("en", "a", true);
  EXPECT_EQ(v_->DueCount(), 3);
}

// Values the book never produces itself but a file may hold: both marks set, and
// counters at their largest.
TEST_F(ReviewTest, EntriesFromAFileWithOddValues) {
  storetest::TempDir dir;
  std::string path = dir / "vocab.json";
  storetest::WriteFile(path, R"({"words":[
    {"word":"both","lang":"en","count":9223372036854775807,"saved":true,"known":true,
     "due":"2026-03-01T11:00:00+08:00","lapses":9223372036854775807,
     "reps":9223372036854775807,"reviews":9223372036854775807}],
    "days":{"2026-03-01":{"lookups":9223372036854775807,"reviews":9223372036854775807}}})");
  auto v = OpenVocab(path);
  v->SetNow(clock_.AsClock());
  // Due for review is "marked and due by now", whatever Known says; its state is known.
  EXPECT_EQ(v->DueCount(), 1);
  ASSERT_EQ(v->Due().size(), 1u);
  VocabStats st = v->Stats();
  EXPECT_EQ(st.Known, 1);
  EXPECT_EQ(st.Due, 0);
  EXPECT_EQ(st.Streak, 1);

  // Counters stay at their largest value instead of overflowing.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  v->Review("en", "both", GradeGood);
  v->Review("en", "both", GradeAgain);
  clock_.Advance(kHour);
  VocabEntry e = v->Record("en", "both", "", "", Lookup{});
  EXPECT_EQ(e.Count, kMax);
  EXPECT_EQ(e.Lapses, kMax);
  EXPECT_EQ(e.Reviews, kMax);
  EXPECT_EQ(v->Stats().Days[13], (DayStat{kMax, kMax}));
  v->Review("en", "both", GradeGood);
  v->Review("en", "both", GradeGood);
  v->Review("en", "both", GradeGood);
  EXPECT_EQ(v->All()[0].Reps, 3);
}

TEST_F(ReviewTest, AllNewestLookupFirstThenKeyOrder) {
  Look("hour");
  clock_.Advance(59 * kMinute);
  Look("minute");
  Look("Beta", 1);  // same time as "minute": key order, "en" before "fr"
  Look("alpha", 1);
  v_->Record("en", "never", "", "", Lookup{});
  clock_.Advance(kMinute);
  auto all = v_->All();
  std::vector<std::string> words;
  for (const auto& e : all) words.push_back(e.Word);
  EXPECT_EQ(words, (std::vector<std::string>{"minute", "never", "alpha", "Beta", "hour"}));
}

TEST_F(ReviewTest, StatsCountStatesAndDays) {
  Look("new");
  Look("learning");
  v_->SetSaved("en", "learning", true);
  v_->Review("en", "learning", GradeGood);
  Look("due");
  v_->SetSaved("en", "due", true);
  Look("known");
  v_->SetKnown("en", "known", true);
  VocabStats st = v_->Stats();
  EXPECT_EQ(st.Total, 4);
  EXPECT_EQ(st.New, 1);
  EXPECT_EQ(st.Learning, 2);
  EXPECT_EQ(st.Due, 1);
  EXPECT_EQ(st.Known, 1);
  ASSERT_EQ(st.Days.size(), 14u);
  EXPECT_EQ(st.Days[13], (DayStat{4, 1}));
  EXPECT_EQ(st.Days[0], DayStat{});
  EXPECT_EQ(st.Streak, 1);
}

TEST_F(ReviewTest, Streak) {
  // Active days given as days before "today"; today is the last clock day.
  struct Case {
    std::vector<int> active;
    std::int64_t want;
  } cases[] = {
      {{0, 1}, 2},
      {{1, 2, 3}, 3},
      {{0}, 1},
      {{2, 3}, 0},
      {{}, 0},
      {{0, 1, 2, 4}, 3},
  };
  std::vector<int> longRun;
  for (int i = 0; i < 20; ++i) longRun.push_back(i);
  for (const Case& c : cases) {
    auto v = OpenVocab("");
    const Time today = Time::LocalDate(2026, 3, 31, 12, 0, 0);
    for (int back : c.active) {
      clock_.Set(today.Add(-back * kDay));
      v->SetNow(clock_.AsClock());
      v->Record("en", "w" + std::to_string(back), "", "", Lookup{});
    }
    clock_.Set(today);
    v->SetNow(clock_.AsClock());
    EXPECT_EQ(v->Stats().Streak, c.want) << ::testing::PrintToString(c.active);
  }
  // Not bounded by the 14 days shown, and reviews make a day active too.
  auto v = OpenVocab("");
  const Time today = Time::LocalDate(2026, 3, 31, 12, 0, 0);
  v->SetNow(clock_.AsClock());
  clock_.Set(today.Add(-30 * kDay));
  v->Record("en", "w", "", "", Lookup{});
  for (int back = 29; back >= 1; --back) {
    clock_.Set(today.Add(-back * kDay));
    v->Review("en", "w", GradeGood);
  }
  clock_.Set(today);
  VocabStats st = v->Stats();
  EXPECT_EQ(st.Streak, 30);
  EXPECT_EQ(st.Days[13], DayStat{});
  EXPECT_EQ(st.Days[12], (DayStat{0, 1}));
}

TEST(Cloze, Sentences) {
  struct Case {
    std::string sentence, word, want;
    bool ok;
  } cases[] = {
      {"She runs fast.", "RUNS", "She ____ fast.", true},
      {"He was running fast", "run", "He was ____ fast", true},
      {"rerun the run", "run", "rerun the ____", true},
      {"我喜欢苹果", "苹果", "我喜欢____", true},
      {"nothing here", "word", "nothing here", false},
      {"anything", "", "anything", false},
      {"a well-known fact", "well", "a ____-known fact", true},  // not stretched over '-'
      {"it's John's car", "john", "it's ____'s car", true},
      {"Ünïcode ÜNÏCODE", "ünïcode", "____ ÜNÏCODE", true},
      {"Straße", "STRASSE", "Straße", false},  // simple folding only
      {"x\xff" "run", "run", "x\xff____", true},  // invalid bytes are kept
  };
  for (const Case& c : cases) {
    auto [got, ok] = Cloze(c.sentence, c.word);
    EXPECT_EQ(got, c.want) << c.sentence;
    EXPECT_EQ(ok, c.ok) << c.sentence;
  }
}

TEST(Cloze, EntryUsesLatestLookupSurfaceThenWord) {
  VocabEntry e;
  e.Word = "go";
  EXPECT_EQ(e.Cloze(), (std::pair<std::string, bool>{"", false}));
  e.Lookups = {{Time{}, "went", "We went home.", "", ""}};
  EXPECT_EQ(e.Cloze(), (std::pair<std::string, bool>{"We ____ home.", true}));
  e.Lookups.push_back({Time{}, "gone", "Let's go now.", "", ""});  // surface not in sentence
  EXPECT_EQ(e.Cloze(), (std::pair<std::string, bool>{"Let's ____ now.", true}));
  e.Lookups.push_back({Time{}, "", "Nothing matches.", "", ""});
  EXPECT_EQ(e.Cloze(), (std::pair<std::string, bool>{"Nothing matches.", false}));
}

TEST(ExportTSV, HeaderAndCards) {
  const std::string header = "#separator:tab\n#html:false\n#columns:正面\t背面\t标签\n";
  EXPECT_EQ(ExportTSV({}), header);

  VocabEntry full;
  full.Word = "run";
  full.Lang = "en";
  full.Phonetic = "rʌn";
  full.Meaning = "跑";
  full.Lookups = {{Time{}, "runs", "She runs\tdaily.", "", "经营\r\n(a shop)"}};
  VocabEntry bare;
  bare.Word = "食べる";
  bare.Lang = "ja";
  bare.Meaning = "吃\nto eat";
  VocabEntry noMatch;
  noMatch.Word = "x";
  noMatch.Lang = "zh-Hans";
  noMatch.Lookups = {{Time{}, "", "no such word", "", ""}};

  EXPECT_EQ(ExportTSV({full, bare, noMatch}),
            header +
                "She ____ daily.\trun /rʌn/ — 经营  (a shop) ｜ She runs daily.\tzindrel en\n"
                "食べる\t食べる — 吃 to eat\tzindrel ja\n"
                "x\tx ｜ no such word\tzindrel zh-Hans\n");
}

}  // namespace
}  // namespace zindrel::core
