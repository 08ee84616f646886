#pragma once
// Candidate base forms of an inflected word, for dictionary lookups that miss.
// Only strings are produced here; the dictionary tries them in order and the
// first one it holds wins, so the order of the candidates matters.
#include <string>
#include <string_view>
#include <vector>

namespace zindrel::core {

// Candidates for a word of the dictionary's source language: "en", "ja" and "ko"
// have rules, every other code gives none. No candidate equals the word.
std::vector<std::string> deinflect(std::string_view lang, std::string_view word);

// English: suffix stripping on the lower-cased word.
std::vector<std::string> stemCandidates(std::string_view word);
// Japanese: conjugation endings undone up to three times in a row, depth first.
std::vector<std::string> deinflectJapanese(std::string_view word);
// Korean: particles, then verb endings.
std::vector<std::string> deinflectKorean(std::string_view word);

// The word with every code point lower-cased by the Unicode simple mapping
// (invalid bytes become U+FFFD).
std::string lowerSimple(std::string_view word);

}  // namespace zindrel::core
