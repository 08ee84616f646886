#pragma once
// Simplified-to-traditional conversion, character by character, over OpenCC's
// character tables embedded in the program. The tables also serve the detection of
// traditional script (see lang.hpp).
#include <string>
#include <string_view>
#include <unordered_map>

namespace zindrel::core {

using CharTable = std::unordered_map<char32_t, char32_t>;

// text with every code point that the simplified-to-traditional table knows replaced
// by its first traditional candidate; the length in code points never changes.
std::string ToTraditional(std::string_view text);

// The two tables, loaded once per process by the first caller (later and concurrent
// callers wait for it). A table that cannot be read stays empty for good.
struct ZhTables {
  CharTable s2t;  // simplified -> traditional
  CharTable t2s;  // traditional -> simplified
};
const ZhTables& loadZhconv();

// The table of an embedded resource ("zhconv/STCharacters.txt"); empty when there is
// no such resource.
CharTable readCharTable(std::string_view name);
// A table in OpenCC's text format: "key<TAB>value1 value2 ..." per line, "#" lines
// and lines without a tab or a value skipped, keys and first values of exactly one
// code point kept. Reading stops at a line longer than 64 KiB.
CharTable parseCharTable(std::string_view data);
// text with each code point replaced through table.
std::string convertChars(std::string_view text, const CharTable& table);

}  // namespace zindrel::core
