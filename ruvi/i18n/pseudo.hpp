#pragma once
// The two pseudo-locales: en-XA (accented, bracketed, lengthened) and ar-XB
// (every word shown right to left). They transform the source language's
// messages instead of translating them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ruvi::i18n {

// How a pseudo-locale transforms one message while it is formatted.
class pseudoMethod {
 public:
  virtual ~pseudoMethod() = default;
  // The text of one formatted argument value.
  virtual std::string placeholder(std::string_view value) = 0;
  // One piece of the message's literal text.
  virtual std::string text(std::string_view s) = 0;
  // The complete formatted message.
  virtual std::string wrap(std::string_view message) = 0;
};

// en-XA: accented letters, brackets and filler words for about 40 % more length.
class accents final : public pseudoMethod {
 public:
  std::string placeholder(std::string_view value) override;
  std::string text(std::string_view s) override;
  std::string wrap(std::string_view message) override;
  // Code points that text has transformed so far (one message).
  std::int64_t length = 0;
};

// ar-XB: every word between right-to-left override marks.
class bidi final : public pseudoMethod {
 public:
  std::string placeholder(std::string_view value) override;
  std::string text(std::string_view s) override;
  std::string wrap(std::string_view message) override;
};

// Which pseudo-locale a locale is, if any.
enum class pseudoKind : std::uint8_t { none, accented, bidi };
// The kind of the locale, normalised and without extensions.
pseudoKind pseudoKindOf(std::string_view locale);

// True when the locale, normalised and without extensions, is en-XA or ar-XB.
bool IsPseudo(std::string_view locale);
// The method for a pseudo-locale (a fresh one for en-XA, the shared one for
// ar-XB), or null for every other locale.
std::shared_ptr<pseudoMethod> pseudoFor(std::string_view locale);

}  // namespace ruvi::i18n
