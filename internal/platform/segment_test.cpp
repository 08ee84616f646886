/*
 * Checks segmentWordAt, and wordAt on top of it, in two ways: with the words the simulated
 * tokenizer finds itself, and with ranges forced on it to reach the bounds checks. The fixture
 * loads the platform binding before each of its tests and drops the forced range afterwards. The
 * last test stands outside the fixture, because it needs a process in which the frameworks were
 * not loaded.
 */
#include "internal/platform/segment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "internal/platform/binding.hpp"
#include "internal/platform/speech.hpp"
#include "internal/platform/wordpick.hpp"
#include "standin/AVFoundation/AVFoundation.h"
#include "standin/NaturalLanguage/NaturalLanguage.h"
#include "standin/objc/runtime.hpp"

namespace zindrel::platform {
namespace {

core::Language lang(std::string code) { return core::Language{.Code = std::move(code)}; }

class Segment : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
  }
  // A range left in force would decide the answers of the next test.
  void TearDown() override { zrnl_clear_range(); }
};

// Wanted spans are half-open and count code points, so {2, 4} is runes 2 and 3. The cases also
// cover positions outside the text and runes that belong to no word, where the answer is nothing.
TEST_F(Segment, WordsOfUnspacedLanguages) {
  struct Case {
    const char* name;
    const char* code;
    std::string text;
    int pos;
    std::optional<core::Span> want;
  };
  const std::string chinese = "我们今天学习中文";
  const std::vector<Case> cases = {
      {"chinese", "zh-Hans", chinese, 3, core::Span{2, 4, "今天"}},
      {"first rune", "zh-Hans", chinese, 0, core::Span{0, 2, "我们"}},
      {"offset at the length asks for the last rune", "zh-Hans", chinese, 8, core::Span{6, 8, "中文"}},
      {"offset past the end", "zh-Hans", chinese, 100, core::Span{6, 8, "中文"}},
      {"negative offset", "zh-Hans", chinese, -1, std::nullopt},
      {"empty text", "zh-Hans", "", 0, std::nullopt},
      {"traditional", "zh-Hant", "我們今天學習中文", 5, core::Span{4, 6, "學習"}},
      {"japanese", "ja", "私は東京に住んでいます", 3, core::Span{2, 4, "東京"}},
      {"thai", "th", "สวัสดีครับ", 7, core::Span{6, 10, "ครับ"}},
      {"korean", "ko", "한국어 공부", 5, core::Span{4, 6, "공부"}},
      // Each emoji is two UTF-16 units; the answer is still in code points.
      {"emoji before the offset", "zh-Hans", "😀😀我们今天", 4, core::Span{4, 6, "今天"}},
      {"offset at the length after an emoji", "zh-Hans", "😀我们", 3, core::Span{1, 3, "我们"}},
      {"an emoji is no word", "zh-Hans", "我们😀", 2, std::nullopt},
      {"a space is no word", "zh-Hans", "我们 今天", 2, std::nullopt},
      {"punctuation is no word", "zh-Hans", "我们。今天", 2, std::nullopt},
      {"invalid UTF-8 gives no answer", "zh-Hans", "我们\xff今天", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segmentWordAt(c.text, c.pos, lang(c.code)), c.want);
  }
}

// Each case forces a location and length in UTF-16 units, whatever the text says. With location 2
// and length kMax the sum would wrap to 1 and look valid; comparing the length with the 6 units
// left after the location rejects it. The split pair starts at unit 1, inside the emoji, and the
// span then begins at the next rune, 1.
TEST_F(Segment, RangeFromThePlatformMustHoldTheRune) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::string text;
    int pos;
    std::uint64_t location, length;
    std::optional<core::Span> want;
  };
  const std::string chinese = "我们今天学习中文";
  const std::vector<Case> cases = {
      {"holds the rune", chinese, 3, 2, 3, core::Span{2, 5, "今天学"}},
      {"ends before the rune", chinese, 3, 0, 3, std::nullopt},
      {"starts after the rune", chinese, 3, 4, 2, std::nullopt},
      {"empty range", chinese, 3, 3, 0, std::nullopt},
      {"ends past the text", chinese, 3, 2, 7, std::nullopt},
      {"location past the text", chinese, 3, 9, 1, std::nullopt},
      {"end would wrap around", chinese, 3, 2, kMax, std::nullopt},
      {"not found", chinese, 3, static_cast<std::uint64_t>(std::numeric_limits<long>::max()), 0, std::nullopt},
      // Units 2 and 3 are the two runes after the emoji's pair.
      {"units converted back to runes", "😀我们", 1, 2, 2, core::Span{1, 3, "我们"}},
      {"range splitting a surrogate pair", "😀我们", 1, 1, 2, core::Span{1, 2, "我"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrnl_force_range(c.location, c.length);
    EXPECT_EQ(segmentWordAt(c.text, c.pos, lang("zh-Hans")), c.want);
  }
}

TEST_F(Segment, WordAtFallsBackToTheCoreWithoutAUsableAnswer) {
  const std::string text = "我们今天学习中文";
  const core::Language zh = core::LookupLang("zh-Hans").first;
  // With no forced range the platform's word comes through; the next range, units 0 and 1, ends
  // before rune 7, so wordAt must match the core's rule.
  EXPECT_EQ(wordAt(text, 7), (core::Span{6, 8, "中文"}));
  zrnl_force_range(0, 2);
  EXPECT_EQ(wordAt(text, 7), core::FallbackWordAt(text, 7, zh));
  // An answer without a rune of the language's script is not taken either (the full
  // stop takes its language from the letter before it).
  zrnl_force_range(1, 1);
  // The forced range holds rune 1, so segmentWordAt accepts the full stop as a span. Turning it
  // down is left to wordAt, which the next line checks.
  EXPECT_EQ(segmentWordAt("我。", 1, zh), (core::Span{1, 2, "。"}));
  EXPECT_EQ(wordAt("我。", 1), core::FallbackWordAt("我。", 1, zh));
}

TEST_F(Segment, ReleasesEverythingItMakes) {
  // The count is compared after a found word, a space, text that is not valid UTF-8 and a forced
  // range that misses the rune, so both the successful and the early ways out are covered.
  const std::int64_t before = objc::LiveObjects();
  EXPECT_TRUE(segmentWordAt("我们今天学习中文", 3, lang("zh-Hans")));
  EXPECT_FALSE(segmentWordAt("我们 今天", 2, lang("zh-Hans")));
  EXPECT_FALSE(segmentWordAt("我们\xff今天", 2, lang("zh-Hans")));
  zrnl_force_range(0, 1);
  EXPECT_FALSE(segmentWordAt("我们今天", 3, lang("zh-Hans")));
  EXPECT_EQ(objc::LiveObjects(), before);
}

TEST(WithoutFrameworksDeathTest, NoSegmentsAndNoSpeech) {
  // The threadsafe style runs the test binary again for the child, so the library state loaded by
  // other tests is not carried into it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The directory is set before the first ensureLoaded of the child, which must then fail. Each
  // check has its own exit code: 1 when loading succeeded, 2 when a segment came back, 3 when
  // speech reached the framework. Only 0 passes.
  EXPECT_EXIT(
      {
        setenv("ZR_STANDIN_DIR", "/nonexistent/zindrel-standins", 1);
        if (ensureLoaded()) _exit(1);
        if (segmentWordAt("我们今天", 1, lang("zh-Hans"))) _exit(2);
        Speak("hello", "en-US");
        if (zrav_utterance_count() != 0 || zrav_synthesizers() != 0) _exit(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zindrel::platform
