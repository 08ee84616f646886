#pragma once
// Sentences of English-like and CJK text, and the similarity of two texts.
#include <optional>
#include <string_view>
#include <vector>

#include "internal/core/tokens.hpp"

namespace zindrel::core {

// The sentences of text in order, each without the white space around it. Western
// terminators end a sentence before white space and an upper-case letter, a digit,
// a wide character or an opening quote or bracket, except behind abbreviations and
// initials; CJK terminators always end one. Text without a terminator is one sentence.
std::vector<Span> Sentences(std::string_view text);

// The first sentence ending after pos, else the last one; nothing for blank text.
std::optional<Span> SentenceAt(std::string_view text, int pos);

// 1 - (edit distance over code points, white space ignored) / the longer length;
// 1 when both are empty.
double Similarity(std::string_view a, std::string_view b);

struct SentenceEnd {
  int End = 0;
  bool Ok = false;
};
// Whether the code point at i ends a sentence, and where that sentence ends.
SentenceEnd sentenceEnd(std::u32string_view runes, int i);

}  // namespace zindrel::core
