// The synthesizer's own life: speaking state, stop answers and disposal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "standin/AVFoundation/AVFoundation.h"
#include "standin/CoreFoundation/cf.hpp"

namespace {

// The utterance comes back autoreleased, so a pool must be in place; it keeps its own copy of the
// text, which lets str go here.
id Utterance(const std::string& text) {
  CFStringRef str = cf::MakeString(text);
  id u = objc::Send(objc_getClass("AVSpeechUtterance"), "speechUtteranceWithString:", objc::AsId(str));
  CFRelease(str);
  return u;
}

TEST(Synthesizer, SpeaksUntilStoppedAndLeavesNothingBehind) {
  ASSERT_GT(zrav_sample_rate(), 0);
  void* pool = objc_autoreleasePoolPush();
  // Counted before the synthesizer and utterances exist, and compared only after the pool has
  // drained, since the autoreleased ones live until then.
  const std::int64_t live = objc::LiveObjects();
  zrav_reset();
  // A rate above 0 makes the engine's callback wait out the playback time, so the first sentence
  // is still pending when the stop arrives.
  zrav_set_rate(2);
  id synth = objc::Send(objc::Send(objc_getClass("AVSpeechSynthesizer"), "alloc"), "init");
  EXPECT_FALSE(objc::Send<bool>(synth, "isSpeaking"));
  EXPECT_FALSE(objc::Send<bool>(synth, "stopSpeakingAtBoundary:", 0L));
  objc::Send<void>(synth, "speakUtterance:", Utterance("a long enough sentence to be still going after a moment"));
  objc::Send<void>(synth, "speakUtterance:", Utterance("and a second one behind it"));
  EXPECT_TRUE(objc::Send<bool>(synth, "isSpeaking"));
  EXPECT_TRUE(objc::Send<bool>(synth, "stopSpeakingAtBoundary:", 0L));
  ASSERT_TRUE(zrav_wait_idle(10));
  EXPECT_FALSE(objc::Send<bool>(synth, "isSpeaking"));
  ASSERT_EQ(zrav_utterance_count(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    zrav_utterance u{};
    ASSERT_TRUE(zrav_utterance_at(i, &u));
    // A job cut under way and one dropped from the queue both end as finished and cut off, so the
    // order of threads does not matter.
    EXPECT_TRUE(u.finished && u.cut_off) << i;
  }
  // Disposal ends the worker while it is speaking.
  objc::Send<void>(synth, "speakUtterance:", Utterance("spoken while the synthesizer goes away"));
  // Disposal drops or cuts the job, then joins the worker.
  objc::Send<void>(synth, "release");
  EXPECT_TRUE(zrav_wait_idle(10));
  objc_autoreleasePoolPop(pool);
  EXPECT_EQ(objc::LiveObjects(), live);
  // The rate is shared by the whole process, so the default is put back.
  zrav_set_rate(1);
}

TEST(Voices, ByLanguageTag) {
  void* pool = objc_autoreleasePoolPush();
  CFStringRef tag = cf::MakeString("ja-JP");
  id voice = objc::Send(objc_getClass("AVSpeechSynthesisVoice"), "voiceWithLanguage:", objc::AsId(tag));
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(cf::Text(reinterpret_cast<CFTypeRef>(objc::Send(voice, "identifier"))), "jpx/ja");
  // The voice answers with the tag as it was asked for, not the lowered "ja-jp" or "ja" used in
  // the search.
  EXPECT_EQ(cf::Text(reinterpret_cast<CFTypeRef>(objc::Send(voice, "language"))), "ja-JP");
  CFRelease(tag);
  objc_autoreleasePoolPop(pool);
}

}  // namespace
