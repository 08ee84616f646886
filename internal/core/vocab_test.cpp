#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/core/placetest.hpp"
#include "base/log.hpp"
#include "base/logtest.hpp"
#include "base/utf8.hpp"
#include "internal/core/storetest.hpp"
#include "internal/core/vocab.hpp"

namespace zindrel::core {
namespace {

using storetest::ReadFile;
using storetest::TempDir;
using storetest::WriteFile;

constexpr std::int32_t kCST = 8 * 3600;

class VocabTest : public ::testing::Test {
 protected:
  std::unique_ptr<Vocab> Open(const std::string& path) {
    auto v = OpenVocab(path);
    v->SetNow(clock_.AsClock());
    return v;
  }
  Lookup Sentence(std::string s) {
    Lookup l;
    l.Sentence = std::move(s);
    return l;
  }
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // Makes each step's change and saves it; the file read back must then be the
  // whole book (words and day counters), byte for byte as its encoding.
  void ExpectWholeBookAfterEach(Vocab& v, const std::string& path, std::span<const Step> steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.change();
      v.Flush();
      auto read = Open(path);
      EXPECT_EQ(read->All(), v.All());
      EXPECT_EQ(read->Stats().Days, v.Stats().Days);
      const std::string text = ReadFile(path).value_or("");
      EXPECT_EQ(ReencodeVocabForTest(text, true), text);
    }
  }

  storetest::ScopedTZ tz_{"CST-8"};
  storetest::FakeClock clock_{Time::Date(2026, 3, 1, 9, 30, 0, 0, kCST)};
  TempDir dir_;
};

// Waits (up to 5 s) until pred holds; the book's threads do the work.
template <typename Pred>
bool Eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(VocabTest, FileLayoutAndRoundTrip) {
  std::string path = dir_ / "data/vocab.json";
  {
    auto v = Open(path);
    Lookup first;
    first.Surface = "apples";
    first.Sentence = "I like <apples> & pears.";
    first.App = "Safari";
    v->Record("en", "Apple", "ˈæp.əl", "苹果", first);
    clock_.Advance(90 * kSecond + 500 * 1'000'000);
    v->Record("en", "apple", "", "", Sentence("An apple a day."));
    v->SetMeaning("en", "apple", "An apple a day.", "一种水果\n(fruit)");
    clock_.Set(Time::Date(2026, 3, 2, 8, 0, 0, 1, kCST));
    v->Review("en", "APPLE", GradeAgain);
    v->Review("en", "apple", GradeGood);
    v->Review("en", "apple", GradeHard);
    Lookup ja;
    ja.Surface = "食べた";
    v->Record("ja", "食べる", "たべる", "", ja);
    v->Record("en", "known", "", "", Lookup{});
    v->SetKnown("en", "known", true);
    v->Flush();
    EXPECT_EQ(v->writesForTest(), 1);
  }
  const auto golden = ReadFile(std::string(ZR_SOURCE_DIR) + "/testdata/vocab.json");
  ASSERT_TRUE(golden);
  EXPECT_EQ(ReadFile(path), golden);

  // Reading and writing again changes no byte.
  std::string copy = dir_ / "copy.json";
  WriteFile(copy, *golden);
  auto v = Open(copy);
  EXPECT_EQ(v->Len(), 3);
  EXPECT_EQ(v->Version(), 0);
  v->Delete("xx", "absent");  // schedules a save without changing anything
  v->Flush();
  EXPECT_EQ(ReadFile(copy), golden);
  auto all = v->All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].Word, "Apple");
  EXPECT_EQ(all[2].Due, Time::Date(2026, 3, 3, 12, 48, 0, 1, kCST));
  EXPECT_EQ(all[2].Due.Offset(), kCST);
}

TEST_F(VocabTest, RepeatedSentenceWithinAMinuteCountsOnce) {
  auto v = Open("");
  const Time t0 = clock_.Now();
  VocabEntry e = v->Record("en", "run", "", "", Sentence("I run."));
  EXPECT_EQ(e.Count, 1);
  EXPECT_EQ(e.Added, t0);
  clock_.Advance(30 * kSecond);
  e = v->Record("en", "run", "", "", Sentence("I run."));
  EXPECT_EQ(e.Count, 1);
  EXPECT_EQ(e.Lookups.size(), 1u);
  EXPECT_FALSE(e.Saved);
  clock_.Set(t0.Add(61 * kSecond));
  e = v->Record("en", "run", "", "", Sentence("I run."));
  EXPECT_EQ(e.Count, 2);
  EXPECT_TRUE(e.Saved);
  EXPECT_EQ(e.Ease, 2.5);
  EXPECT_EQ(e.Interval, 0);
  EXPECT_EQ(e.Reps, 0);
  EXPECT_EQ(e.Due, clock_.Now());

  // Exactly 60 s later is still the same reading, and so is a clock that went back.
  clock_.Advance(60 * kSecond);
  EXPECT_EQ(v->Record("en", "run", "", "", Sentence("I run.")).Count, 2);
  clock_.Advance(-3600 * kSecond);
  EXPECT_EQ(v->Record("en", "run", "", "", Sentence("I run.")).Count, 2);
  // Another sentence counts at once.
  EXPECT_EQ(v->Record("en", "run", "", "", Sentence("They run.")).Count, 3);
  EXPECT_EQ(v->Version(), 6);  // every call is a change, counted or not
}

TEST_F(VocabTest, OneEntryPerCaseFoldedWordKeepsNewestFive) {
  auto v = Open("");
  v->Record("en", "Apple", "", "m1", Sentence("s0"));
  for (int i = 1; i <= 5; ++i) {
    clock_.Advance(kSecond);
    v->Record("en", "APPLE", i == 3 ? "ph" : "", "", Sentence("s" + std::to_string(i)));
  }
  v->Record("fr", "apple", "", "", Lookup{});  // another language, another entry
  EXPECT_EQ(v->Len(), 2);
  auto all = v->All();
  const VocabEntry& e = all[1].Lang == "en" ? all[1] : all[0];
  EXPECT_EQ(e.Word, "Apple");
  EXPECT_EQ(e.Count, 6);
  EXPECT_EQ(e.Phonetic, "ph");
  EXPECT_EQ(e.Meaning, "m1");  // empty arguments keep the last value
  ASSERT_EQ(e.Lookups.size(), 5u);
  EXPECT_EQ(e.Lookups.front().Sentence, "s1");
  EXPECT_EQ(e.Lookups.back().Sentence, "s5");
  EXPECT_EQ(VocabKey("en", "ÀÉ Straße"), std::string("en\0àé straße", 15));
}

// A file may hold more lookups than the book keeps (written by hand or by an
// older version): the next lookup leaves the newest five, the new one last.
TEST_F(VocabTest, LookupBeyondAFileWithMoreThanFiveKeepsNewestFive) {
  std::string path = dir_ / "vocab.json";
  WriteFile(path, R"({"words":[{"word":"w","lang":"en","count":7,"lookups":[
    {"sentence":"f1"},{"sentence":"f2"},{"sentence":"f3"},{"sentence":"f4"},
    {"sentence":"f5"},{"sentence":"f6"},{"sentence":"f7"}]}]})");
  auto v = Open(path);
  const VocabEntry e = v->Record("en", "w", "", "", Sentence("new"));
  std::vector<std::string> sentences;
  for (const Lookup& l : e.Lookups) sentences.push_back(l.Sentence);
  EXPECT_EQ(sentences, (std::vector<std::string>{"f4", "f5", "f6", "f7", "new"}));
  EXPECT_EQ(v->All()[0].Lookups, e.Lookups);
}

TEST_F(VocabTest, ReviewMarks) {
  auto v = Open("");
  v->Record("en", "w", "", "", Sentence("a"));
  v->Record("en", "w", "", "", Sentence("b"));
  v->SetSaved("en", "w", false);
  VocabEntry e = v->Record("en", "w", "", "", Sentence("b"));  // not counted, still marked
  EXPECT_EQ(e.Count, 2);
  EXPECT_TRUE(e.Saved);

  v->SetKnown("en", "w", true);
  e = v->Record("en", "w", "", "", Sentence("c"));
  EXPECT_TRUE(e.Known);
  EXPECT_FALSE(e.Saved);  // a known word is never marked by a lookup
  v->SetKnown("en", "w", false);
  EXPECT_FALSE(v->All()[0].Saved);  // unknown again, still not saved

  v->SetSaved("en", "w", true);
  v->Review("en", "w", GradeAgain);
  v->SetKnown("en", "w", true);
  clock_.Advance(kHour);
  v->SetSaved("en", "w", true);  // clears Known and restarts the schedule
  e = v->All()[0];
  EXPECT_TRUE(e.Saved);
  EXPECT_FALSE(e.Known);
  EXPECT_EQ(e.Due, clock_.Now());
  EXPECT_EQ(e.Ease, 2.5);
  EXPECT_EQ(e.Lapses, 1);
  EXPECT_EQ(e.Reviews, 1);

  v->SetKnown("en", "w", false);
  EXPECT_TRUE(v->All()[0].Saved);  // false leaves Saved alone

  std::int64_t before = v->Version();
  v->SetSaved("en", "w", true);  // unchanged: nothing happens
  v->SetSaved("en", "absent", true);
  v->Amend("en", "absent", "x");
  EXPECT_EQ(v->Version(), before);
  v->SetKnown("en", "w", false);  // always a change, even when nothing differs
  v->Delete("en", "absent");      // so is deleting what is not there
  EXPECT_EQ(v->Version(), before + 2);
}

TEST_F(VocabTest, AmendAndSetMeaning) {
  auto v = Open("");
  v->Record("en", "w", "", "", Sentence("same"));
  clock_.Advance(2 * kMinute);
  v->Record("en", "w", "", "", Sentence("same"));
  std::int64_t before = v->Version();
  v->SetMeaning("en", "w", "other", "m");
  v->SetMeaning("en", "w", "same", "");
  EXPECT_EQ(v->Version(), before);
  v->SetMeaning("en", "w", "same", "m");
  auto e = v->All()[0];
  EXPECT_EQ(e.Lookups[0].Meaning, "");
  EXPECT_EQ(e.Lookups[1].Meaning, "m");

  v->Amend("en", "w", "");
  v->Amend("en", "w", "the same, fuller");
  e = v->All()[0];
  EXPECT_EQ(e.Lookups[1].Sentence, "the same, fuller");
  EXPECT_EQ(e.Lookups[0].Sentence, "same");

  // Entries handed out are copies.
  e.Lookups.clear();
  e.Count = 99;
  EXPECT_EQ(v->All()[0].Count, 2);
  EXPECT_EQ(v->All()[0].Lookups.size(), 2u);
}

TEST_F(VocabTest, BurstOfChangesIsOneWriteAfterHalfASecond) {
  std::string path = dir_ / "vocab.json";
  auto v = Open(path);
  std::atomic<int> calls{0};
  v->SetOnChange([&] { ++calls; });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) v->Record("en", "w" + std::to_string(i), "", "", Lookup{});
  EXPECT_EQ(v->Version(), 20);
  ASSERT_TRUE(Eventually([&] { return v->writesForTest() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_TRUE(Eventually([&] { return calls == 20; }));
  v->Flush();
  EXPECT_EQ(v->writesForTest(), 1);
  EXPECT_EQ(OpenVocab(path)->Len(), 20);
}

TEST_F(VocabTest, MemoryOnlyBookNeverWrites) {
  auto v = Open("");
  std::atomic<int> calls{0};
  v->SetOnChange([&] { ++calls; });
  v->Record("en", "a", "", "", Lookup{});
  v->Delete("en", "a");
  v->Clear();
  v->Flush();
  EXPECT_EQ(v->Version(), 3);
  EXPECT_TRUE(Eventually([&] { return calls == 3; }));
  EXPECT_EQ(v->writesForTest(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

// Each change is one call, also for the changes whose calls are still queued when
// the book is destroyed.
TEST_F(VocabTest, EveryChangeCallsBackOnceEvenAtDestruction) {
  auto v = Open("");
  std::atomic<int> calls{0};
  v->SetOnChange([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // calls queue up behind this one
    ++calls;
  });
  v->Record("en", "a", "", "", Sentence("one"));
  v->Record("en", "a", "", "", Sentence("one"));  // not counted, still a change
  v->Amend("en", "a", "fuller");
  v->SetMeaning("en", "a", "fuller", "m");
  v->SetSaved("en", "a", true);
  v->SetKnown("en", "a", true);
  v->SetSaved("en", "a", true);
  v->Review("en", "a", GradeGood);
  v->Delete("en", "absent");
  v->Clear();
  const std::int64_t changes = v->Version();
  EXPECT_EQ(changes, 10);
  v.reset();
  EXPECT_EQ(calls, changes);
}

TEST_F(VocabTest, ClearWhileSavePendingWritesEmptyBook) {
  std::string path = dir_ / "vocab.json";
  auto v = Open(path);
  v->Record("en", "a", "", "", Lookup{});
  v->Clear();
  v->Flush();
  EXPECT_EQ(ReadFile(path), "{\n \"words\": []\n}");
  EXPECT_EQ(v->Len(), 0);

  v->Record("en", "b", "", "", Lookup{});
  v->Flush();
  v->Clear();  // deletes the file and schedules nothing
  v->Flush();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Each save encodes only what changed since the one before: after every save, the
// file read back must be the whole book, words and day counters of earlier saves
// included, laid out as the whole book's encoding is.
TEST_F(VocabTest, EverySaveWritesTheWholeBook) {
  std::string path = dir_ / "vocab.json";
  auto v = Open(path);
  const Step steps[] = {
      {"a lookup on the first day", [&] { v->Record("en", "a", "", "", Sentence("one a")); }},
      {"a second word a day later",
       [&] {
         clock_.Advance(24 * kHour);
         v->Record("en", "b", "", "", Sentence("one b"));
       }},
      {"a review on the third day",
       [&] {
         clock_.Advance(24 * kHour);
         v->Review("en", "a", GradeGood);
       }},
      {"a word deleted, another looked up again the same day",
       [&] {
         v->Delete("en", "a");
         v->Record("en", "b", "", "", Sentence("two b"));
       }},
      {"the book emptied, then a new word",
       [&] {
         v->Flush();  // a save whose file the emptying deletes
         v->Clear();
         clock_.Advance(24 * kHour);
         v->Record("zh", "c", "", "", Sentence("one c"));
       }},
  };
  ExpectWholeBookAfterEach(*v, path, steps);
}

// The first save after opening a large book encodes every entry at once; the saves
// after it keep those texts beside the few entries encoded again. Each file must be
// the whole book, byte for byte as its encoding.
TEST_F(VocabTest, SavesAfterOpeningALargeBookWriteTheWholeBook) {
  const std::string path = dir_ / "vocab.json";
  {
    auto v = Open(path);
    for (int i = 0; i < 600; ++i) v->Record("en", "w" + std::to_string(i), "", "", Sentence("s " + std::to_string(i)));
  }
  auto v = Open(path);
  ASSERT_EQ(v->Len(), 600);
  const Step steps[] = {
      {"one word looked up again", [&] { v->Record("en", "w7", "", "", Sentence("again")); }},
      {"another word and a new one", [&] {
         v->Record("en", "w300", "", "", Sentence("again"));
         v->Record("en", "new", "", "", Sentence("first"));
       }},
      {"words deleted", [&] {
         v->Delete("en", "w0");
         v->Delete("en", "w599");
       }},
  };
  ExpectWholeBookAfterEach(*v, path, steps);
}

TEST_F(VocabTest, ReadingToleratesDuplicatesNullsAndUnknownKeys) {
  std::string path = dir_ / "vocab.json";
  WriteFile(path, R"({"version":3,"words":[
    {"word":"Apple","lang":"en","count":1,"extra":true},
    null,
    {"word":"APPLE","lang":"en","count":4,"lookups":null,"due":null},
    {"word":"b","lang":"en"}],
    "days":{"2026-03-01":{"lookups":2},"2026-02-28":null}})");
  auto v = Open(path);
  EXPECT_EQ(v->Len(), 2);
  auto all = v->All();
  EXPECT_EQ(all[0].Word, "APPLE");
  EXPECT_EQ(all[0].Count, 4);
  EXPECT_TRUE(all[0].Due.IsZero());
  EXPECT_EQ(v->Stats().Days[13].Lookups, 2);  // the clock's today is 2026-03-01
  EXPECT_TRUE(storetest::FilesStartingWith(dir_.Path(), "vocab.json.damaged").empty());
}

// The book is read without a document tree; wherever that reader accepts a file
// it must give what the tree gives, and it must refuse what the tree refuses.
// Where it gives up (keys given twice), the tree decides.
TEST(VocabReading, StreamingReaderAgreesWithTheTree) {
  struct Case {
    const char* name;
    std::string text;
    bool streamed;  // the streaming reader takes it on its own
    bool valid;     // the file decodes at all
  } cases[] = {
      {"empty object", "{}", true, true},
      {"null document", "null", true, true},
      {"every field",
       R"({"words":[{"word":"Ab","lang":"en","phonetic":"/a/","meaning":"m","lookups":[{"time":"2026-03-01T09:00:00.5+08:00",
          "surface":"ab","sentence":"s","app":"A","meaning":"x"},null],"count":3,"saved":true,"known":false,
          "due":"2026-03-02T09:00:00Z","interval":2.5,"ease":1e300,"reps":1,"lapses":2,"reviews":3,
          "added":"2026-01-01T00:00:00Z"}],"days":{"2026-03-01":{"lookups":2,"reviews":1},"2026-02-28":null}})",
       true, true},
      {"unknown keys with nested values",
       R"({"v":[1,{"words":2}],"words":[{"x":{"lookups":"no"},"word":"a","lang":"en","y":[[]]}],"z":{"days":[]}})", true,
       true},
      {"nulls everywhere", R"({"words":[null,{"word":null,"lang":"en","lookups":null,"count":null}],"days":null})",
       true, true},
      {"unsorted words, a later duplicate wins",
       R"({"words":[{"word":"b","lang":"en","count":1},{"word":"a","lang":"en"},{"word":"B","lang":"en","count":2}]})",
       true, true},
      {"unsigned and negative integers", R"({"words":[{"word":"a","lang":"en","count":9223372036854775807,"reps":-4}]})",
       true, true},
      {"integer too large", R"({"words":[{"word":"a","lang":"en","count":9223372036854775808}]})", false, false},
      {"fraction for an integer", R"({"words":[{"word":"a","lang":"en","count":1.5}]})", false, false},
      {"string for a number", R"({"words":[{"word":"a","lang":"en","interval":"2"}]})", false, false},
      {"number for a flag", R"({"words":[{"word":"a","lang":"en","saved":1}]})", false, false},
      {"object for a string", R"({"words":[{"word":{},"lang":"en"}]})", false, false},
      {"lookups not a list", R"({"words":[{"word":"a","lang":"en","lookups":{}}]})", false, false},
      {"a lookup not an object", R"({"words":[{"word":"a","lang":"en","lookups":[3]}]})", false, false},
      {"words not a list", R"({"words":{"a":1}})", false, false},
      {"a word not an object", R"({"words":[[]]})", false, false},
      {"days not an object", R"({"days":[1]})", false, false},
      {"a day's count not a number", R"({"days":{"2026-03-01":{"lookups":[1]}}})", false, false},
      {"document a list", "[]", false, false},
      {"document a number", "3", false, false},
      {"bad time", R"({"words":[{"word":"a","lang":"en","due":"soon"}]})", false, false},
      {"trailing text", R"({"words":[]} x)", false, false},
      {"cut short", R"({"words":[{"word":"a")", false, false},
      {"key given twice: the last wins", R"({"words":[{"word":"a","lang":"en","count":"bad","count":2}]})", false, true},
      {"words given twice", R"({"words":[{"word":"a","lang":"en"}],"words":[{"word":"b","lang":"en"}]})", false, true},
      {"a day given twice", R"({"days":{"2026-03-01":{"lookups":2},"2026-03-01":null}})", false, true},
      {"a lookup field given twice", R"({"words":[{"word":"a","lang":"en","lookups":[{"app":1,"app":"A"}]}]})", false,
       true},
      {"integer beyond 64 bits under an unknown key", R"({"x":123456789012345678901234567890,"words":[]})", false, true},
      {"integer for a fraction", R"({"words":[{"word":"a","lang":"en","ease":18446744073709551615}]})", true, true},
      {"minus zero", R"({"words":[{"word":"a","lang":"en","count":-0,"ease":-0}]})", true, true},
      {"escapes", R"({"words":[{"word":"\u00e9\ud83d\ude00\n\/","lang":"en"}]})", true, true},
      {"a lone surrogate", R"({"words":[{"word":"\ud800","lang":"en"}]})", false, false},
      {"a lone surrogate under an unknown key", R"({"x":"\udc00"})", false, false},
      {"invalid UTF-8", "{\"words\":[{\"word\":\"\xff\",\"lang\":\"en\"}]}", false, false},
      {"a number too large", R"({"x":1e400})", false, false},
      {"a control character in a string", "{\"x\":\"a\tb\"}", false, false},
      {"byte order mark", "\xef\xbb\xbf{}", false, true},
  };
  for (const Case& c : cases) {
    const auto streamed = ReencodeVocabForTest(c.text, false);
    const auto tree = ReencodeVocabForTest(c.text, true);
    EXPECT_EQ(streamed.has_value(), c.streamed) << c.name;
    EXPECT_EQ(tree.has_value(), c.valid) << c.name;
    if (streamed && tree) {
      EXPECT_EQ(*streamed, *tree) << c.name;
    }
  }
}

TEST_F(VocabTest, DamagedFileSurvivesBesideTheNewOne) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"words\": [ {\"word\": \"a\""},
      {"wrong type", R"({"words":[{"word":"a","lang":"en","count":"2"}]})"},
      {"bad time", R"({"words":[{"word":"a","lang":"en","added":"yesterday"}]})"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "vocab.json";
    WriteFile(path, c.text);
    auto v = Open(path);
    EXPECT_EQ(v->Len(), 0) << c.name;
    v->Record("en", "new", "", "", Lookup{});
    v->Flush();
    auto kept = storetest::FilesStartingWith(dir.Path(), "vocab.json.damaged-");
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(ReadFile(dir / kept[0]), c.text) << c.name;
    EXPECT_EQ(OpenVocab(path)->Len(), 1) << c.name;
  }
}

TEST_F(VocabTest, HugeScheduleNumbersStaySavable) {
  struct Case {
    const char* numbers;
    Grade grade;
  } cases[] = {
      {R"("interval": 1e308, "ease": 2.5, "reps": 3)", GradeGood},
      {R"("interval": 4, "ease": 1e308, "reps": 3)", GradeGood},
      {R"("interval": 1e308, "ease": 1e308, "reps": 3)", GradeHard},
      {R"("interval": -1e308, "ease": 1e308, "reps": 3)", GradeGood},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "vocab.json";
    WriteFile(path, std::string(R"({"words": [{"word": "w", "lang": "en", "saved": true, )") +
                        c.numbers + R"(, "due": "2026-03-01T00:00:00Z"}]})");
    {
      auto v = Open(path);
      ASSERT_EQ(v->Len(), 1) << c.numbers;
      v->Review("en", "w", c.grade);
      v->Record("en", "later", "", "", Lookup{});  // a change after the review still saves
    }
    auto v = OpenVocab(path);
    EXPECT_EQ(v->Len(), 2) << c.numbers;
    for (const VocabEntry& e : v->All()) {
      EXPECT_TRUE(std::isfinite(e.Interval) && std::isfinite(e.Ease)) << c.numbers;
      EXPECT_LE(std::abs(e.Interval), kMaxScheduleDays) << c.numbers;
      EXPECT_LE(std::abs(e.Ease), kMaxScheduleDays) << c.numbers;
    }
  }
}

TEST_F(VocabTest, SaveFailuresAreLoggedNotReported) {
  WriteFile(dir_ / "blocker", "x");
  std::vector<std::string> logged;
  std::mutex mu;
  base::LogSink old = base::SetLogSink([&](std::string_view l) {
    std::lock_guard lock(mu);
    logged.emplace_back(l);
  });
  auto v = Open(dir_ / "blocker/vocab.json");
  v->Record("en", "a", "", "", Lookup{});
  v->Flush();
  base::SetLogSink(std::move(old));
  EXPECT_EQ(v->Len(), 1);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("生词本保存失败"), std::string::npos);
}

// The words a book holds.
std::set<std::string> WordsOf(const Vocab& v) {
  std::set<std::string> out;
  for (const VocabEntry& e : v.All()) out.insert(e.Word);
  return out;
}

// A book at its bound: the save that would pass it is not written, so the file on
// disk stays the last book saved, within the bound, and loads again whole at the
// next start; the log says once that the book is full. The book in memory keeps
// the newest words, and once words are deleted the next save writes them all.
TEST_F(VocabTest, AFullBookKeepsItsFileAndSavesTheNewestOnceTrimmed) {
  constexpr std::size_t kBound = 4096;
  const std::string path = dir_ / "vocab.json";
  base::logtest::capture log;
  std::unique_ptr<Vocab> v = OpenVocab(path, kBound);
  v->SetNow(clock_.AsClock());
  int full = 0;  // the first word whose save was refused
  for (; full < 1000 && !log.has("生词本已满"); ++full) {
    v->Record("en", fmt::format("word{}", full), "", "", Sentence("a sentence of some length around the word"));
    v->Flush();
  }
  ASSERT_TRUE(log.has("生词本已满"));
  --full;
  ASSERT_GT(full, 2);
  const std::optional<std::string> kept = ReadFile(path);
  ASSERT_TRUE(kept);
  EXPECT_LE(kept->size(), kBound);
  std::set<std::string> saved;
  for (int i = 0; i < full; ++i) saved.insert(fmt::format("word{}", i));
  EXPECT_EQ(WordsOf(*OpenVocab(path, kBound)), saved) << "the file read back: all but the newest";

  // Still full: nothing written, said once.
  v->Record("en", "later", "", "", Lookup{});
  v->Flush();
  EXPECT_EQ(ReadFile(path), kept);
  EXPECT_EQ(log.with("生词本已满").size(), 1u);
  EXPECT_EQ(WordsOf(*v).size(), saved.size() + 2) << "the newest words kept in memory";

  // Trimmed: the next save writes the newest words too.
  for (int i = 0; i < 4; ++i) v->Delete("en", fmt::format("word{}", i));
  v->Flush();
  const std::set<std::string> now = WordsOf(*OpenVocab(path, kBound));
  EXPECT_EQ(now, WordsOf(*v));
  EXPECT_TRUE(now.contains("later"));
  EXPECT_TRUE(now.contains(fmt::format("word{}", full)));
  EXPECT_LE(ReadFile(path)->size(), kBound);
}

// A meaning noted from a model's answer is bounded as a dictionary's is: however
// long (1 MiB, 8 MiB), the book keeps kMaxMeaning bytes of it, whole characters,
// so five of them leave a book scaled down to 1 MiB room for every later lookup.
TEST_F(VocabTest, AHugeMeaningKeepsItsBoundAndTheBookItsRoom) {
  constexpr std::size_t kBound = 1 << 20;
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    const std::string path = dir_ / fmt::format("vocab-{}.json", size);
    base::logtest::capture log;
    std::string huge = "x";  // one byte ahead, so the bound splits a character
    while (huge.size() < size) huge += "意";
    const std::string kept(BookMeaning(huge));
    ASSERT_LE(kept.size(), kMaxMeaning);
    ASSERT_GT(kept.size(), kMaxMeaning - 3);
    ASSERT_TRUE(base::utf8::Valid(kept));
    {
      std::unique_ptr<Vocab> v = OpenVocab(path, kBound);
      v->SetNow(clock_.AsClock());
      for (int i = 0; i < 5; ++i) {
        const std::string word = fmt::format("long{}", i);
        v->Record("en", word, "", i == 0 ? huge : "", Sentence("in context"));
        v->SetMeaning("en", word, "in context", huge);
      }
      v->Flush();
      EXPECT_LE(ReadFile(path)->size(), 6 * kMaxMeaning + 4096);
      for (int i = 0; i < 20; ++i) {
        clock_.Advance(2 * kMinute);
        v->Record("en", fmt::format("word{}", i), "", "", Sentence(fmt::format("sentence {}", i)));
        v->Flush();
      }
    }
    EXPECT_FALSE(log.has("生词本已满"));
    std::unique_ptr<Vocab> read = OpenVocab(path, kBound);
    EXPECT_EQ(read->Len(), 25);
    for (const VocabEntry& e : read->All()) {
      if (!e.Word.starts_with("long")) continue;
      ASSERT_EQ(e.Lookups.size(), 1u);
      EXPECT_EQ(e.Lookups[0].Meaning, kept) << e.Word;
      EXPECT_EQ(e.Meaning, e.Word == "long0" ? kept : "") << e.Word;
    }
  }
}

TEST_F(VocabTest, DayChangesAtLocalMidnight) {
  auto v = Open("");
  clock_.Set(Time::LocalDate(2026, 3, 1, 23, 59, 59));
  v->Record("en", "a", "", "", Lookup{});
  clock_.Set(Time::LocalDate(2026, 3, 2, 0, 0, 1));
  v->Record("en", "a", "", "", Lookup{});  // same empty sentence, 2 s later: not counted
  v->Record("en", "b", "", "", Lookup{});
  VocabStats st = v->Stats();
  EXPECT_EQ(st.Days[12].Lookups, 1);
  EXPECT_EQ(st.Days[13].Lookups, 1);
  // The same instants fall on one day in UTC.
  const Time before = Time::LocalDate(2026, 3, 1, 23, 59, 59);
  const Time after = Time::LocalDate(2026, 3, 2, 0, 0, 1);
  storetest::ScopedTZ utc("UTC0");
  auto u = Open("");
  clock_.Set(before);
  u->Record("en", "a", "", "", Lookup{});
  clock_.Set(after);
  u->Record("en", "b", "", "", Lookup{});
  EXPECT_EQ(u->Stats().Days[13].Lookups, 2);
  EXPECT_EQ(after.DayKey(), "2026-03-01");
}

TEST_F(VocabTest, DestroyingTheBookWritesAPendingSave) {
  std::string path = dir_ / "vocab.json";
  Open(path)->Record("en", "a", "", "", Lookup{});
  EXPECT_EQ(OpenVocab(path)->Len(), 1);
}

TEST_F(VocabTest, ConcurrentLookupsLoseNothing) {
  std::string path = dir_ / "vocab.json";
  auto v = Open(path);
  std::atomic<int> calls{0};
  v->SetOnChange([&] {
    ++calls;
    v->Len();  // the callback may call back into the book
  });
  constexpr int kThreads = 6, kEach = 100;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      v->All();
      v->Stats();
      v->DueCount();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string tag = std::to_string(t) + "-" + std::to_string(i);
        v->Record("en", "w" + tag, "", "", Lookup{});
        v->Record("en", "shared", "", "", Sentence(tag));
        if (i % 25 == 0) v->Flush();
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  v->Flush();
  EXPECT_EQ(v->Len(), kThreads * kEach + 1);
  EXPECT_EQ(v->Version(), 2 * kThreads * kEach);
  EXPECT_TRUE(Eventually([&] { return calls == 2 * kThreads * kEach; }));
  auto reopened = Open(path);
  EXPECT_EQ(reopened->Len(), kThreads * kEach + 1);
  std::int64_t shared = 0;
  for (const auto& e : reopened->All())
    if (e.Word == "shared") shared = e.Count;
  EXPECT_EQ(shared, kThreads * kEach);
  EXPECT_EQ(reopened->Stats().Days[13].Lookups, 2 * kThreads * kEach);
}

TEST(Time, FormatAndParse) {
  struct Case {
    Time t;
    std::string text;
  } cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {Time::Date(2026, 3, 1, 9, 30, 0, 500'000'000, kCST), "2026-03-01T09:30:00.5+08:00"},
      {Time::Date(2026, 12, 31, 23, 59, 59, 1, -5 * 3600 - 1800), "2026-12-31T23:59:59.000000001-05:30"},
      {Time::Date(2024, 2, 29, 0, 0, 0, 120'000, 0), "2024-02-29T00:00:00.00012Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.Format(), c.text);
    auto back = Time::Parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t);
    EXPECT_EQ(back->Format(), c.text);
  }
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  for (const char* bad : {"", "2026-03-01", "2026-03-01T09:30:00", "2026-02-30T00:00:00Z",
                          "2026-03-01T24:00:00Z", "2026-03-01T09:30:00.Z",
                          "2026-03-01T09:30:00.1234567890Z", "2026-03-01T09:30:00+0800",
                          "2026-03-01 09:30:00Z", "2026-03-01T09:30:00Zjunk"})
    EXPECT_FALSE(Time::Parse(bad)) << bad;
  EXPECT_EQ(Time{}.Add(kSecond).Sub(Time{}), kSecond);
  const Time mid = Time::Date(2026, 3, 1, 9, 30, 0, 1, 0);
  for (std::int64_t d : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                         -kSecond - 1, std::int64_t{-1}})
    EXPECT_EQ(mid.Add(d).Sub(mid), d) << d;  // the limits of a duration move exactly
  EXPECT_EQ(Time::Now().Sub(Time{}), std::numeric_limits<std::int64_t>::max());  // saturates
  EXPECT_EQ(Time::FromUnix(0, -1).Format(), "1969-12-31T23:59:59.999999999Z");
}

}  // namespace
}  // namespace zindrel::core
