#pragma once
// Locale tags: normalisation of locale names (BCP 47 or POSIX style) to one
// canonical BCP 47 form, matching against available languages, script
// direction, CLDR parents and fallback chains. ICU does the parsing,
// canonicalisation, likely-subtag inference and best match underneath.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/locid.h>

namespace ruvi::i18n {

// How sure an answer about a subtag or a match is, in increasing order.
enum class Confidence : std::uint8_t { No, Low, High, Exact };

// A subtag of a tag: written in the tag (Exact), inferred from likely
// subtags (High), or unknown (No, with the code "und", "Zzzz" or "ZZ").
struct Subtag {
  std::string code;
  Confidence confidence = Confidence::No;
};

// A parsed, canonicalised BCP 47 tag. The default value is the undetermined
// tag (language und and nothing else).
class Tag {
 public:
  Tag() = default;

  // Parses a BCP 47 tag with the default canonicalisation (deprecated and
  // legacy codes replaced, no macro-language mapping, no script removed).
  static std::optional<Tag> Parse(std::string_view bcp47);
  // A tag of language, script and region; empty script or region are left out.
  static std::optional<Tag> Compose(std::string_view language, std::string_view script,
                                    std::string_view region);

  // The canonical string form ("und" for the undetermined tag).
  const std::string& String() const { return text_; }
  bool IsUndetermined() const { return text_ == "und"; }

  Subtag Language() const;
  Subtag Script() const;
  Subtag Region() const;
  // The extension introduced by singleton (such as 'u'), as "u-nu-latn";
  // empty when the tag has none.
  std::string Extension(char singleton) const;

  const icu::Locale& Locale() const { return locale_; }

 private:
  icu::Locale Likely() const;
  icu::Locale locale_ = icu::Locale::getRoot();
  std::string text_ = "und";
};

// A one-byte script direction: 0 left-to-right, 1 right-to-left.
using Dir = std::uint8_t;
inline constexpr Dir kLeftToRight = 0;
inline constexpr Dir kRightToLeft = 1;

// The canonical BCP 47 form of a locale name, or "" when it names no language.
std::string Normalize(std::string_view locale);
// The locale name parsed (POSIX codeset and modifier understood); ok is false,
// with the undetermined tag, when the name names no language.
std::pair<Tag, bool> parse(std::string_view locale);

// The entry of available, exactly as written there, that best serves the
// preferred list (most wanted first); "" when none serves well.
std::string Match(const std::vector<std::string>& preferred,
                  const std::vector<std::string>& available);

// 1 when the locale is written right to left, else 0.
Dir Direction(std::string_view locale);

// The CLDR parent of a locale in canonical form; "" for the root.
std::string Parent(std::string_view locale);
// The locale, its parent, its parent's parent...: at most 8 entries, never
// the root; empty for a name that names no language.
std::vector<std::string> chain(std::string_view locale);
// A normalised tag without its extension and private-use parts.
std::string stripExtensions(std::string_view tag);

// Adds languages to the process-wide declared-language list (it only grows;
// empty strings and repeats are skipped).
void declare(std::string_view first, const std::vector<std::string>& more = {});
// A copy of the declared-language list.
std::vector<std::string> Languages();

}  // namespace ruvi::i18n
