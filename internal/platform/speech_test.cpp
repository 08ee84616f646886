#include "internal/platform/speech.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/platform/binding.hpp"
#include "standin/AVFoundation/AVFoundation.h"

namespace zindrel::platform {
namespace {

class Speech : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_TRUE(zrav_wait_idle(10));
    zrav_reset();
    zrav_set_rate(0);  // synthesise without waiting as a speaker would
  }
  void TearDown() override {
    EXPECT_TRUE(zrav_wait_idle(10));
    zrav_set_rate(1);
  }

  static std::vector<zrav_utterance> spoken() {
    std::vector<zrav_utterance> out(zrav_utterance_count());
    for (std::size_t i = 0; i < out.size(); ++i) zrav_utterance_at(i, &out[i]);
    return out;
  }
};

TEST_F(Speech, VoiceOfTheLanguageTag) {
  struct Case {
    const char* tag;
    std::string voice;  // "": the default voice
  };
  const std::vector<Case> cases = {
      {"en-US", "gmw/en-US"}, {"ja-JP", "jpx/ja"}, {"zh-CN", "sit/cmn"}, {"zh-TW", "sit/cmn"},
      {"fr-FR", "roa/fr"},    {"ko-KR", "ko"},     {"xx-YY", ""},        {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Starts the case from an empty record, so that the size of 1 below counts this case alone.
    zrav_reset();
    Speak("hello 你好", c.tag);
    ASSERT_TRUE(zrav_wait_idle(10));
    const auto got = spoken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, std::string("hello 你好"));
    EXPECT_EQ(got[0].voice, c.voice);
    // Spoken whole, also in the default voice.
    EXPECT_GT(got[0].samples, 0u);
    EXPECT_TRUE(got[0].finished);
    EXPECT_FALSE(got[0].cut_off);
  }
}

TEST_F(Speech, NothingToSay) {
  Speak("", "en-US");
  // The bytes 0xFF and 0xFE never occur in valid UTF-8: the text is not empty, yet nothing can be
  // spoken from it.
  Speak("\xff\xfe", "en-US");
  ASSERT_TRUE(zrav_wait_idle(10));
  EXPECT_EQ(zrav_utterance_count(), 0u);
}

TEST_F(Speech, NewTextCutsOffTheOneBeingSpoken) {
  // Several seconds of speech even at five times real time.
  std::string first;
  for (int i = 0; i < 20; ++i) first += "This sentence is long enough to keep the speaker busy for a while. ";
  // At the rate of 0 from SetUp the first text could be over before the second call, with nothing
  // left to cut off.
  zrav_set_rate(5);
  Speak(first, "en-US");
  Speak("second", "en-US");
  ASSERT_TRUE(zrav_wait_idle(10));
  const auto got = spoken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, first);
  EXPECT_TRUE(got[0].finished);
  EXPECT_TRUE(got[0].cut_off);
  EXPECT_EQ(got[1].text, std::string("second"));
  EXPECT_TRUE(got[1].finished);
  EXPECT_FALSE(got[1].cut_off);
  EXPECT_GT(got[1].samples, 0u);
}

TEST_F(Speech, ConcurrentCallsShareOneSynthesizer) {
  std::vector<std::thread> threads;
  // The four calls race for the function-local static behind Speak, which the language initialises
  // once while the other threads wait.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { Speak("word", "en-US"); });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(zrav_wait_idle(10));
  EXPECT_EQ(zrav_synthesizers(), 1u);
  const auto got = spoken();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& u : got) EXPECT_TRUE(u.finished);
  // Nothing came after the last one to cut it off.
  EXPECT_FALSE(got.back().cut_off);
}

}  // namespace
}  // namespace zindrel::platform
