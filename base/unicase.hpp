#pragma once
// Unicode lower-casing the way Go's strings.ToLower does it for the framework's
// parsers: each code point on its own (simple case mapping).
#include <string>
#include <string_view>

namespace base {

// Invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);

}  // namespace base
