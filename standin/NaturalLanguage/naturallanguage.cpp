// Natural-language stand-in (libNaturalLanguage.so): the word tokenizer NLTokenizer,
// over ICU's word break iteration, which works in UTF-16 like the platform and cuts
// Chinese, Japanese, Thai and other unspaced scripts with its dictionaries.
#include "standin/NaturalLanguage/NaturalLanguage.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "standin/CoreFoundation/cf.hpp"

namespace {

// Location of the range answered where there is no token (the platform's NSNotFound).
constexpr std::uint64_t kNotFound = LONG_MAX;
constexpr long kWordUnit = 0;

struct Range {
  std::uint64_t location = kNotFound, length = 0;
};

struct TokenizerState {
  icu::UnicodeString text;
  std::string language;  // BCP 47 tag, empty for none
  // Made on the first question after the text or language changed; it reads text in
  // place, so it is declared after it and goes first.
  std::unique_ptr<icu::BreakIterator> words;
};
objc::Slot<TokenizerState> tokenizer;

std::mutex forcedMu;
std::optional<Range> forced;

icu::Locale LocaleOf(const std::string& tag) {
  if (tag.empty()) return icu::Locale::getRoot();
  UErrorCode err = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(tag, err);
  return U_FAILURE(err) || loc.isBogus() ? icu::Locale::getRoot() : loc;
}

Range TokenRangeAt(TokenizerState& t, std::uint64_t index) {
  {
    std::lock_guard lock(forcedMu);
    if (forced) return *forced;
  }
  if (index >= static_cast<std::uint64_t>(t.text.length())) return {};
  if (!t.words) {
    UErrorCode err = U_ZERO_ERROR;
    t.words.reset(icu::BreakIterator::createWordInstance(LocaleOf(t.language), err));
    if (U_FAILURE(err) || !t.words) {
      t.words.reset();
      return {};
    }
    t.words->setText(t.text);
  }
  const std::int32_t end = t.words->following(static_cast<std::int32_t>(index));
  if (end == icu::BreakIterator::DONE) return {};
  // The status of a boundary tells what the text before it is: spaces and punctuation
  // are no token.
  const std::int32_t status = t.words->getRuleStatus();
  if (status >= UBRK_WORD_NONE && status < UBRK_WORD_NONE_LIMIT) return {};
  std::int32_t start = t.words->previous();
  if (start == icu::BreakIterator::DONE) start = 0;
  return {static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - start)};
}

__attribute__((constructor)) void RegisterNaturallanguage() {
  objc::ClassDef("NLTokenizer")
      .State(tokenizer)
      .Method("initWithUnit:",
              +[](id self, SEL, long unit) -> id {
                if (unit == kWordUnit) return self;
                // Sentences and larger units are not offered.
                objc::Send<void>(self, "release");
                return nullptr;
              })
      .Method("setString:",
              +[](id self, SEL, id str) {
                TokenizerState& t = tokenizer(self);
                t.words.reset();
                t.text = icu::UnicodeString::fromUTF8(cf::Text(reinterpret_cast<CFTypeRef>(str)));
              })
      .Method("setLanguage:",
              +[](id self, SEL, id lang) {
                TokenizerState& t = tokenizer(self);
                t.words.reset();
                t.language = cf::Text(reinterpret_cast<CFTypeRef>(lang));
              })
      .Method("tokenRangeAtIndex:",
              +[](id self, SEL, std::uint64_t index) { return TokenRangeAt(tokenizer(self), index); })
      .Register();
}

}  // namespace

extern "C" {

void zrnl_force_range(std::uint64_t location, std::uint64_t length) {
  std::lock_guard lock(forcedMu);
  forced = Range{location, length};
}

void zrnl_clear_range(void) {
  std::lock_guard lock(forcedMu);
  forced.reset();
}

}  // extern "C"
