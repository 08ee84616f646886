#include "internal/platform/speech.hpp"

#include "internal/platform/binding.hpp"

namespace zindrel::platform {

namespace {

constexpr long kStopImmediately = 0;

// The process-wide synthesizer, made on the first call that needs it; null for good
// when the speech framework cannot be opened or gives none.
id synthesizer() {
  static const id synth = []() -> id {
    if (!dlopen(kAVFoundation)) return nullptr;
    id synthClass = cls("AVSpeechSynthesizer");
    if (!synthClass) return nullptr;
    return send<id>(send<id>(synthClass, sel("alloc")), sel("init"));
  }();
  return synth;
}

}  // namespace

void Speak(std::string_view text, std::string_view tag) {
  if (text.empty() || !ensureLoaded()) return;
  id synth = synthesizer();
  if (!synth) return;
  withPool([&] {
    id str = newNSString(text);
    id lang = newNSString(tag);
    id utteranceClass = cls("AVSpeechUtterance");
    if (str && utteranceClass) {
      send<bool>(synth, sel("stopSpeakingAtBoundary:"), kStopImmediately);
      id utterance = send<id>(utteranceClass, sel("speechUtteranceWithString:"), str);
      id voiceClass = cls("AVSpeechSynthesisVoice");
      id voice = lang && voiceClass ? send<id>(voiceClass, sel("voiceWithLanguage:"), lang) : nullptr;
      // Without a voice for the tag the utterance keeps the default one.
      if (utterance && voice) send<void>(utterance, sel("setVoice:"), voice);
      if (utterance) send<void>(synth, sel("speakUtterance:"), utterance);
    }
    release(str, lang);
  });
}

}  // namespace zindrel::platform
