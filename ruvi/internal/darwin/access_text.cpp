// Styled text of exported elements: a node's value over a UTF-16 range as an attributed
// string with the accessibility text attributes of its style runs (font, colours,
// underline, strikethrough, link). Main thread, inside AppKit's call; everything made is
// autoreleased.
#include <algorithm>

#include "base/utf8.hpp"
#include "ruvi/internal/darwin/access.hpp"
#include "ruvi/internal/darwin/geometry.hpp"

namespace ruvi::darwin {
namespace {

using ID = objc::ID;

constexpr float kDefaultSize = 14;
// Bits of NSFontManager's trait mask, or-ed together for a lookup by family.
constexpr std::uint64_t kItalicTrait = 1, kBoldTrait = 2;
// NSFontManager counts weights from 0 to 15 with 5 as regular. It stays fixed because boldness
// goes into the lookup as a trait.
constexpr std::int64_t kRegularManagerWeight = 5;

ID fontManager() { return send(class_("NSFontManager"), "sharedFontManager"); }

void addAttribute(ID str, std::string_view name, ID value, std::size_t location, std::size_t length) {
  send(str, "addAttribute:value:range:", nsString(name), value, std::uint64_t(location), std::uint64_t(length));
}

}  // namespace

// Turns a weight in hundreds into AppKit's scale, where 0 is regular. The division drops the rest:
// 650 gives index 6 and 0.3, 700 gives 0.4, and 900 or more gives 0.62. Zero or less counts as
// unset and gives 0, the same as 400.
double accessWeight(int weight) {
  if (weight <= 0) return 0;
  static constexpr double byHundreds[] = {-0.8, -0.8, -0.6, -0.4, 0, 0.23, 0.3, 0.4, 0.56, 0.62};
  return byHundreds[std::min(weight / 100, 9)];
}

ID accessColor(const platform::Color& c) {
  const ID color = nsColor(c);
  return color ? send(color, "CGColor") : ID{};
}

// Tries a named family first, with bold and italic as traits. Without a name, for "system-ui", or
// when the lookup finds nothing, it takes the system font at the run's weight and adds italics by
// conversion. The dictionary has a size even when no font was found.
ID accessFont(const platform::AccessTextRun& run) {
  const double size = run.Size > 0 ? run.Size : kDefaultSize;
  const double w = accessWeight(run.Weight);
  ID font;
  if (run.Family == "monospace") {
    font = msgSendIDWithFloats(class_("NSFont"), sel("monospacedSystemFontOfSize:weight:"), size, w);
  } else {
    if (!run.Family.empty() && run.Family != "system-ui") {
      // A family lookup knows just bold or not: 500 asks for the plain face, 600 for the bold one.
      const std::uint64_t traits = (run.Weight >= 600 ? kBoldTrait : 0) | (run.Italic ? kItalicTrait : 0);
      font = msgSendFontWithFamily(fontManager(), sel("fontWithFamily:traits:weight:size:"), nsString(run.Family),
                                   traits, kRegularManagerWeight, size);
    }
    if (!font) {
      font = msgSendIDWithFloats(class_("NSFont"), sel("systemFontOfSize:weight:"), size, w);
      if (run.Italic && font) font = send(fontManager(), "convertFont:toHaveTrait:", font, kItalicTrait);
    }
  }
  const ID dict = send(class_("NSMutableDictionary"), "dictionary");
  auto set = [&](std::string_view key, ID value) {
    // setObject:forKey: raises an exception on nil, so a name the font lacks is left out.
    if (value) send(dict, "setObject:forKey:", value, nsString(key));
  };
  if (font) {
    set("AXFontName", send(font, "fontName"));
    set("AXFontFamily", send(font, "familyName"));
    set("AXVisibleName", send(font, "displayName"));
  }
  set("AXFontSize", msgSendIDWithFloat(class_("NSNumber"), sel("numberWithDouble:"), size));
  return dict;
}

ID attributedAccessString(const platform::AccessNode& n, std::uint64_t location, std::uint64_t length) {
  const std::u32string runes = base::utf8::Decode(n.Value);
  std::vector<std::size_t> off(runes.size() + 1, 0);
  // off[k] is the UTF-16 offset of code point k, and the extra last entry is the total length. One
  // character of one unit, one of two and one of one give 0, 1, 3, 4.
  for (std::size_t k = 0; k < runes.size(); ++k) off[k + 1] = off[k] + base::utf8::UTF16Len(runes[k]);
  std::size_t start = 0, end = 0;
  clampRange(location, length, off.back(), start, end);
  const std::u16string u = base::utf8::ToUTF16(n.Value);
  const ID text = nsString(base::utf8::FromUTF16(std::u16string_view(u).substr(start, end - start)));
  if (!text) return {};
  ID str = send(send(class_("NSMutableAttributedString"), "alloc"), "initWithString:", text);
  if (!str) return {};
  str = autorelease(str);
  if (end == start) return str;
  // The default font covers the whole text first. A run's AXFont then replaces it over that run,
  // so text outside the runs still has a font.
  addAttribute(str, "AXFont", accessFont({}), 0, end - start);
  const auto count = static_cast<std::int64_t>(runes.size());
  for (const auto& run : n.TextRuns) {
    // Runs count code points while the request counts UTF-16 units. Clamping keeps the index
    // inside off for runs that reach past the text.
    const std::size_t a16 = off[static_cast<std::size_t>(std::clamp<std::int64_t>(run.Start, 0, count))];
    const std::size_t b16 = off[static_cast<std::size_t>(std::clamp<std::int64_t>(run.End, 0, count))];
    if (b16 <= start || a16 >= end) continue;
    const std::size_t lo = std::max(a16, start), hi = std::min(b16, end);
    // Catches empty and reversed runs inside the range: with Start and End both at offset 5 of
    // 0..10, the test above lets the run through, but lo equals hi.
    if (hi <= lo) continue;
    // Attribute positions count from the start of the cut text: for a range from 2, a run over
    // 1..3 becomes position 0, length 1.
    const std::size_t at = lo - start, len = hi - lo;
    addAttribute(str, "AXFont", accessFont(run), at, len);
    // An alpha of zero means no colour was given, so the attribute is left out.
    if (run.Color.A > 0) {
      if (const ID c = accessColor(run.Color)) addAttribute(str, "AXForegroundColor", c, at, len);
    }
    if (run.Background.A > 0) {
      if (const ID c = accessColor(run.Background)) addAttribute(str, "AXBackgroundColor", c, at, len);
    }
    if (run.Underline) addAttribute(str, "AXUnderline", nsNumberInt(1), at, len);
    if (run.Strikethrough) addAttribute(str, "AXStrikethrough", nsBool(true), at, len);
    if (!run.Link.empty()) {
      if (const ID url = nsURL(run.Link)) addAttribute(str, "AXLink", url, at, len);
    }
  }
  return str;
}

}  // namespace ruvi::darwin
