#pragma once
// The base style of a text, its style runs, and the compact byte encoding that
// carries a run list inside a layout request (so that requests compare as values).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvi::text {

struct Style {
  std::string Family;  // family name or comma-separated list; empty: system UI font
  float Size = 0;      // layout units; 14 when not above 0
  int Weight = 0;      // 1..999; 400 when not above 0
  bool Italic = false;
  float LineHeight = 0;  // multiple of the size; the font's own when not above 0
  float LetterSpacing = 0;
  std::string Features;
  std::string Lang;

  float FontSize() const { return Size > 0 ? Size : 14; }
  int weight() const { return Weight <= 0 ? 400 : Weight > 999 ? 999 : Weight; }
  bool operator==(const Style&) const = default;
};

// One style run: it covers the runes from the previous run's End up to its own End.
struct Span {
  std::int64_t End = 0;
  std::string Family;
  float Size = 0;
  std::int64_t Weight = 0;
  bool Italic = false;
  float LetterSpacing = 0;
  std::string Features;
  std::string Lang;
  float ObjectWidth = 0;  // above 0: the run's runes are inline objects this wide
  float ObjectHeight = 0;

  // The run's style: base with every set field of the span put over it.
  Style style(const Style& base) const;
  bool operator==(const Span&) const = default;
};

// The runs that reach into [a, b), clipped to it, with ends relative to a.
std::vector<Span> spansIn(const std::vector<Span>& spans, std::int64_t a, std::int64_t b);

std::string EncodeSpans(const std::vector<Span>& spans);
// Malformed data gives the runs before the first bad record.
std::vector<Span> DecodeSpans(std::string_view data);

}  // namespace ruvi::text
