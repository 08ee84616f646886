/*
 * Stateless helpers for surface input: hit tests on a placed web view, key codes for characters
 * and shortcuts, and UTF-16 positions in UTF-8 text.
 */
#include "ruvi/internal/platform/surface.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace ruvi::platform {

bool WebViewPlacement::At(double x, double y) const {
  if (!Clip.Contains(x, y)) return false;
  return std::none_of(Covers.begin(), Covers.end(), [&](const RectF& c) { return c.Contains(x, y); });
}

Key KeyForRune(char32_t r) {
  // Relies on letter codes being consecutive: 'c' and 'C' both give 50 + 2 = 52.
  if (r >= 'a' && r <= 'z') return Key(KeyA + (r - 'a'));
  if (r >= 'A' && r <= 'Z') return Key(KeyA + (r - 'A'));
  if (r >= '0' && r <= '9') return Key(Key0 + (r - '0'));
  switch (r) {
    case ' ': return KeySpace;
    case '\'': return KeyQuote;
    case ',': return KeyComma;
    case '-': return KeyMinus;
    case '.': return KeyPeriod;
    case '/': return KeySlash;
    case ';': return KeySemicolon;
    case '=': return KeyEqual;
    case '[': return KeyBracketLeft;
    case '\\': return KeyBackslash;
    case ']': return KeyBracketRight;
    case '`': return KeyBackquote;
    default: return KeyNone;
  }
}

Key KeyByPosition(Key key, Key physical, Modifiers mods) {
  // Shift alone is not in the mask, so such a press stays KeyNone.
  if (key == KeyNone && physical != KeyNone && (mods & (ModControl | ModOption | ModCommand)) != 0) return physical;
  return key;
}

std::size_t UTF16Len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto d = base::utf8::DecodeRune(s, i);
    n += base::utf8::UTF16Len(d.rune);
    i += d.width;
  }
  return n;
}

std::size_t UTF16ByteOffset(std::string_view s, std::size_t n) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = base::utf8::DecodeRune(s, i);
    std::size_t units = base::utf8::UTF16Len(d.rune);
    // n holds the units still to skip: in "a😀b" with n = 2, 'a' leaves 1, the emoji needs 2, so
    // its start, byte 1, is returned.
    if (units > n) return i;
    n -= units;
    i += d.width;
  }
  return s.size();
}

TextRange NormalizeTextRange(TextRange r) {
  // Ordered and clamped together: {5, -3} becomes {0, 5}, a wholly negative range {0, 0}.
  const std::int64_t a = std::max<std::int64_t>(0, std::min(r.Start, r.End));
  const std::int64_t b = std::max<std::int64_t>(0, std::max(r.Start, r.End));
  return {a, b};
}

}  // namespace ruvi::platform
