/*
 * Finds the word around a rune by asking the platform's tokenizer and then checking what comes
 * back. The rune position becomes a UTF-16 index, the query runs inside withPool, and the returned
 * range is bounds-checked in UTF-16 units before it is turned into runes and then into byte
 * offsets for the word's text. A range that fails a check gives nothing, so the caller can use its
 * own rule.
 */
#include "internal/platform/segment.hpp"

#include "base/utf8.hpp"
#include "internal/platform/binding.hpp"

namespace zindrel::platform {

namespace {

constexpr long kWordUnit = 0;

// The platform tokenizer's range of the UTF-16 index, or nothing. Every object made
// here is released on every way out.
std::optional<nsRange> tokenRange(std::string_view text, int index, std::string_view language) {
  id tokenizerClass = cls("NLTokenizer");
  if (!tokenizerClass) return std::nullopt;
  id tokenizer = send<id>(send<id>(tokenizerClass, sel("alloc")), sel("initWithUnit:"), kWordUnit);
  if (!tokenizer) return std::nullopt;
  id str = newNSString(text);
  id lang = newNSString(language);
  std::optional<nsRange> range;
  // When either string could not be made, range stays empty and control still reaches the releases
  // below.
  if (str && lang) {
    send<void>(tokenizer, sel("setString:"), str);
    send<void>(tokenizer, sel("setLanguage:"), lang);
    range = sendRangeAt(tokenizer, sel("tokenRangeAtIndex:"), static_cast<std::uint64_t>(index));
  }
  send<void>(tokenizer, sel("release"));
  release(str, lang);
  return range;
}

}  // namespace

std::optional<core::Span> segmentWordAt(std::string_view text, int pos, const core::Language& lang) {
  if (text.empty() || pos < 0 || !ensureLoaded()) return std::nullopt;
  const int n = static_cast<int>(base::utf8::RuneCount(text));
  // A position at or past the end asks for the last rune: with 8 runes, both 8 and 100 become 7.
  pos = std::min(pos, n - 1);
  // Each rune outside the basic plane takes two units: in "😀😀我们今天" rune 4 is unit 6.
  const int index = core::RuneToUTF16(text, pos);
  const auto range = withPool([&] { return tokenRange(text, index, lang.Code); });
  if (!range || range->Length == 0) return std::nullopt;
  const auto units = static_cast<std::uint64_t>(core::RuneToUTF16(text, n));
  // Location and length each within the text, so their sum cannot wrap.
  if (range->Location > units || range->Length > units - range->Location) return std::nullopt;
  const int start = core::UTF16ToRune(text, static_cast<int>(range->Location));
  const int end = core::UTF16ToRune(text, static_cast<int>(range->Location + range->Length));
  // The range must hold the rune asked for: for pos 3, runes 2 to 4 pass, while 0 to 3 and 4 to 6
  // do not.
  if (start > pos || pos >= end) return std::nullopt;
  const std::size_t from = base::utf8::ByteOffset(text, static_cast<std::size_t>(start));
  const std::size_t to = base::utf8::ByteOffset(text, static_cast<std::size_t>(end));
  return core::Span{start, end, std::string(text.substr(from, to - from))};
}

}  // namespace zindrel::platform
