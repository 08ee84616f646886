#pragma once
// Grapheme-cluster, word and line-break boundaries of a text held as runes.
// Grapheme clusters (UAX #29) and line-break opportunities (UAX #14) come from
// ICU's break iterators; word boundaries follow a simple letter-digit rule.
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ruvi::text {

// A reusable pair of ICU break iterators over a rune list. Not safe for two threads.
class Segmenter {
 public:
  Segmenter();
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // The rune offset of every grapheme-cluster start of runes, in order.
  void Graphemes(std::span<const char32_t> runes, std::vector<int>& starts);
  // Sets flags[k] for every line-break opportunity k (0 < k <= runes.size()).
  void LineBreaks(std::span<const char32_t> runes, std::vector<bool>& flags);

 private:
  struct State;
  void load(std::span<const char32_t> runes);
  std::unique_ptr<State> s_;
};

// A word rune is a letter of any script, a decimal digit, or "_". Combining marks
// after a word rune belong to its word (Boundaries' word queries).
bool isWordRune(char32_t r);

class Boundaries {
 public:
  // Takes the runes by reference: the caller keeps them unchanged while it uses
  // the finder.
  void Reset(std::span<const char32_t> runes);
  // Start of every grapheme cluster, then the number of runes; empty when never reset.
  std::vector<int> GraphemeOffsets() const { return graphemes_; }
  int NextGrapheme(int i) const;
  int PrevGrapheme(int i) const;
  int NextWord(int i) const;
  int PrevWord(int i) const;
  std::pair<int, int> WordAt(int i) const;

 private:
  // Whether rune i (0 <= i < size) is part of a word: a word rune, or a combining mark
  // after one.
  bool inWord(int i) const;

  Segmenter seg_;
  std::span<const char32_t> runes_;
  std::vector<int> graphemes_;
};

// The line-break opportunities of runes: runes.size() + 1 flags, flag k true when a
// line may break before rune k. Built in dst's storage when it is large enough.
std::vector<bool> lineBreaks(Segmenter& seg, std::vector<bool> dst, std::span<const char32_t> runes);

}  // namespace ruvi::text
