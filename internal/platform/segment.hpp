#pragma once
// The platform's word segmenter for languages written without spaces between words.
#include <optional>
#include <string_view>

#include "internal/core/lang.hpp"
#include "internal/core/tokens.hpp"

namespace zindrel::platform {

// The word span (code-point offsets) that holds the rune at pos, as the platform's
// word tokenizer cuts text of the language; nothing when the platform gives no usable
// answer, and the caller then uses the core's rule.
std::optional<core::Span> segmentWordAt(std::string_view text, int pos, const core::Language& lang);

}  // namespace zindrel::platform
