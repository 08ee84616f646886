#pragma once
// The eleven languages the application works with, and language detection by script,
// stop words and special letters (no model involved).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/tokens.hpp"

namespace zindrel::core {

// Which code points belong to a language. Any value outside these behaves as
// ScriptLatin.
enum Script : int {
  ScriptLatin = 0,     // Unicode script Latin
  ScriptCyrillic = 1,  // Cyrillic
  ScriptHan = 2,       // Han
  ScriptJapanese = 3,  // Han or kana (isKana)
  ScriptHangul = 4,    // Hangul
};

struct Language {
  std::string Code;         // "en", "zh-Hans"...: the key used everywhere else
  std::string Name;         // Chinese display name
  std::string EnglishName;  // name used in English-language prompts
  bool Spaced = false;      // words separated by spaces
  std::string Locale;       // speech locale
  core::Script Script = ScriptLatin;

  // r belongs to the language's script.
  bool matchesRune(char32_t r) const;
  // At least one code point of word belongs to the language's script.
  bool Matches(std::string_view word) const;

  bool operator==(const Language&) const = default;
};

// All languages in table order; the first (English) is the fallback.
const std::vector<Language>& Languages();

// The language with this code (exact, case-sensitive); English and false when none.
std::pair<Language, bool> LookupLang(std::string_view code);
// The language whose display name is name.
std::optional<Language> LangByName(std::string_view name);
// Display names of codes, in order (unknown codes give English's name).
std::vector<std::string> LangNames(const std::vector<std::string>& codes);
// Speech locale: "zh-CN" / "zh-TW" for the Chinese variants, else the table's locale
// (English's for unknown codes).
std::string SpeechLocale(std::string_view code);
// "zh" for every code starting with "zh", else the code: both Chinese variants share
// one key for dictionaries and targets.
std::string DictLangKey(std::string_view code);

// Hiragana or Katakana script, or U+30FC (prolonged sound mark).
bool isKana(char32_t r);
bool hasKana(std::string_view text);

// The run of the language's script around pos (code points), at most six code
// points, starting three before pos where the run allows. pos may be the text's
// length (just behind the last code point). Nothing when pos is not on such a run.
std::optional<Span> FallbackWordAt(std::string_view text, int pos, const Language& lang);

// The language of the letter at or near pos (pos, pos-1, pos+1, pos-2, pos+2) by its
// script; English for Latin letters and when none of them is a letter.
Language ScriptLang(std::string_view text, int pos);
// The language of a picked word in its context: by the script of its first letter,
// else the Latin vote over word and context.
std::string DetectLang(std::string_view word, std::string_view context);
// The language of a whole text.
std::string DetectTextLang(std::string_view text);
// (source, target) for translating text into target; a pair that would translate a
// language into itself turns to "zh-Hans" (from English) or "en".
std::pair<std::string, std::string> TranslateLangs(std::string_view text, std::string_view target);

// Internal pieces of the detection.
std::string scriptLangOf(char32_t r, std::string_view context);
std::string hanLang(std::string_view context);
bool looksTraditional(std::string_view text);
std::string latinLang(std::string_view text);
Language mustLang(std::string_view code);

}  // namespace zindrel::core
