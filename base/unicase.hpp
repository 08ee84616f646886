#pragma once
// Unicode lower-casing the way Go's strings.ToLower does it for the framework's
// parsers: each code point on its own (simple case mapping); comparison under simple
// case folding.
#include <string>
#include <string_view>

namespace base {

// Invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);

// Whether the texts are equal under Unicode simple case folding, code point by code
// point (invalid bytes compare as U+FFFD).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace base
