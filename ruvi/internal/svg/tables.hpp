#pragma once
// The two constant tables of the SVG package, built before main and only read
// afterwards (so any thread may read them without locks).
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ruvi::svg {

// The 22 style properties the renderer understands, in their exact lower-case
// form. Only these reach the computed style, from CSS declarations and from
// presentation attributes alike.
extern const std::unordered_set<std::string_view> propertyNames;

// The CSS colour keywords (lower case) as 0xRRGGBB: 148 entries with both the
// "gray" and "grey" spellings. "transparent" and "currentColor" are not in it.
extern const std::unordered_map<std::string_view, uint32_t> namedColors;

}  // namespace ruvi::svg
