/*
 * Builds one recognised line's record by sending the line, character and word boxes through the
 * same mapping, so all of them end up in the caller's coordinates.
 */
#include "internal/platform/ocrlines.hpp"

#include "base/utf8.hpp"
#include "internal/core/tokens.hpp"

namespace zindrel::platform {

OCRLine recognizedLine(std::string_view text, double x0, double y0, double x1, double y1,
                       std::span<const CharBox> chars, const BoxMapping& mapping) {
  OCRLine line;
  line.Text = std::string(text);
  line.Rect = mapping(x0, y0, x1, y1);
  const std::size_t n = base::utf8::RuneCount(text);
  line.Runes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < chars.size()) {
      line.Runes.push_back(mapping(chars[i].X0, y0, chars[i].X1, y1));
    } else {
      line.Runes.push_back(mapping(x1, y0, x1, y1));
    }
  }
  for (const core::Span& tok : core::Tokens(text)) {
    // With three extents for "ab cd", "ab" ends at 2 and stays, while "cd" ends at 5 and is
    // dropped, as chars[4] does not exist.
    if (tok.End > static_cast<int>(chars.size())) continue;
    line.Words.push_back(
        OCRWord{tok.Text, mapping(chars[tok.Start].X0, y0, chars[tok.End - 1].X1, y1)});
  }
  return line;
}

}  // namespace zindrel::platform
