#pragma once
// Reading text aloud with the platform's speech synthesizer.
#include <string_view>

namespace zindrel::platform {

// Speaks text in a voice for the language tag ("en-US", "ja-JP"; the default voice
// when the platform has none for it), cutting off whatever is being spoken. Returns at
// once; does nothing when speech is unavailable or the text is empty.
void Speak(std::string_view text, std::string_view tag);

}  // namespace zindrel::platform
