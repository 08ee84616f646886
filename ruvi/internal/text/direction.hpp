#pragma once
// What a character decides of a text's direction, shared by the paragraph layout
// and by callers that pick a direction for a whole document.
#include <optional>

namespace ruvi::text {

// true for a character of a right-to-left script, false for a letter of any other
// script, none for the rest (passed over).
std::optional<bool> runeDirection(char32_t r);

}  // namespace ruvi::text
