#pragma once
// The card's word context after the dictionary: the one request slot shared by the
// card's model and translation requests, the plan that decides whether the model
// explains the word (with its cache and the notes shown instead), the streaming
// explanation, the context sentence's translation when no model can be used, and
// follow-up questions. The operations are the controller's (main.hpp).
#include <array>
#include <chrono>
#include <string>

#include "internal/core/capture.hpp"
#include "internal/core/settings.hpp"

namespace zindrel {

// How long one card request or follow-up question may run.
inline constexpr std::chrono::seconds requestLimit{60};

// The explanation cache key: source, target, word, sentence, paragraph, line.
std::array<std::string, 6> explainKey(const core::Capture& c, const core::Settings& s);

}  // namespace zindrel
