#pragma once
// The records of a laid-out text and the caret, hit-test and selection queries
// that the toolkit asks of them.
//
// A layout is a shared value (hand it out as std::shared_ptr<const Layout>): it is
// never changed once built, except for the caret tables that the queries fill in
// lazily. Those caches make the queries non-reentrant: one thread at a time may
// query a layout.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/internal/text/style.hpp"

namespace ruvi::text {

// A font of the shaping engine; opaque to the caret and selection queries.
struct Font;

// Horizontal alignment of lines. Any other value places lines at the left.
enum class Align : std::uint8_t { Start = 0, Center = 1, End = 2, Left = 3, Right = 4 };

// A layout request; compared field by field as the layout cache's key.
struct Params {
  std::string Text;  // UTF-8; U+000A separates paragraphs
  text::Style Style;
  float Width = 0;  // wrap and alignment width; not above 0: unlimited
  int MaxLines = 0;
  std::string Ellipsis;  // empty: U+2026
  bool NoWrap = false;
  text::Align Align = text::Align::Start;
  bool RTL = false;  // direction of paragraphs in which no letter decides
  bool KeepSpaces = false;
  bool NoBreakWords = false;
  std::string Spans;  // EncodeSpans of the style runs

  bool operator==(const Params&) const = default;
};

// A glyph's font is borrowed: the layout that holds the glyph keeps its fonts alive
// (Layout::Fonts), so a glyph is valid only as long as a layout holding it. Code that
// keeps glyphs apart from their layout takes an owning reference (Layout::FontOf).
struct Glyph {
  const text::Font* Font = nullptr;  // none when the engine gave the run no font
  std::uint32_t ID = 0;              // 0 for inline objects
  float Size = 0;
  float X = 0;  // left of the pen position
  float Y = 0;  // baseline
  float Advance = 0;
  int Cluster = 0;  // rune index of the cluster's first rune
  int Runes = 0;    // runes of the cluster; 0 for the glyphs of an ellipsis mark
  bool RTL = false;
  bool Object = false;
};

using Affinity = std::uint8_t;
// The caret belongs to the rune after the index (the later line at a soft wrap).
inline constexpr Affinity Downstream = 0;
// The caret belongs to the rune before the index (the earlier line at a soft wrap).
// Any value other than these two behaves as Downstream.
inline constexpr Affinity Upstream = 1;

struct CaretPosition {
  int Index = 0;
  text::Affinity Affinity = Downstream;
  bool operator==(const CaretPosition&) const = default;
};

struct caretStop {
  CaretPosition position;
  float x = 0;
  int arrival = 0;  // direction of travel that ends on this stop; 0 inside a cluster
  bool operator==(const caretStop&) const = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const Rect&) const = default;
};

struct Range {
  int Start = 0, End = 0;
  bool operator==(const Range&) const = default;
};

struct Line {
  float X = 0;  // left offset from alignment
  float Y = 0;  // top
  float Width = 0;
  float Height = 0;
  float Baseline = 0;
  float Ascent = 0, Descent = 0;
  int Start = 0, End = 0;  // the runes [Start, End)
  bool RTL = false;
  std::vector<Glyph> Glyphs;

  // The downstream caret x of every index from Start to End; built once.
  const std::vector<float>& lineCarets() const;

  // Caret tables, empty until a query needs them.
  mutable std::vector<float> carets;
  mutable std::vector<caretStop> stops;
  mutable std::vector<float> upstream;
  mutable bool caretsSet = false;
  mutable bool stopsSet = false;
};

// The fonts of a layout's glyphs, each once. The first, all that most layouts have, is
// held in the list itself: a one-font layout allocates nothing for it.
class fontList {
 public:
  std::size_t size() const { return first_ ? 1 + more_.size() : 0; }
  bool empty() const { return !first_; }
  const std::shared_ptr<const text::Font>& operator[](std::size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
  // f must not be empty.
  void push_back(const std::shared_ptr<const text::Font>& f) {
    if (!first_) first_ = f;
    else more_.push_back(f);
  }

 private:
  std::shared_ptr<const text::Font> first_;
  std::vector<std::shared_ptr<const text::Font>> more_;
};

struct Layout {
  text::Params Params;
  std::u32string Runes;
  std::vector<Line> Lines;
  // The fonts of the glyphs of Lines, once each: they live as long as the layout.
  fontList Fonts;
  float Width = 0;
  float Height = 0;
  bool Truncated = false;
  // Grapheme boundaries of Runes, filled by the first query that needs them.
  mutable std::vector<int> boundaries;

  struct CaretBox {
    float x = 0, top = 0, height = 0;
    bool operator==(const CaretBox&) const = default;
  };

  // The owning reference of a glyph's font (from Fonts); empty when the glyph has none.
  const std::shared_ptr<const text::Font>& FontOf(const Glyph& g) const;
  // Keeps f among Fonts (once); f may be empty.
  void keepFont(const std::shared_ptr<const text::Font>& f);

  int LineAt(int index) const;
  CaretBox Caret(int index) const;
  CaretBox CaretAt(CaretPosition p) const;
  CaretPosition PositionAt(float x, float y) const;
  int IndexAt(float x, float y) const;
  // One visual caret stop right (dir > 0) or left (dir < 0).
  CaretPosition MoveCaret(CaretPosition p, int dir) const;

  std::vector<Rect> AppendSelection(std::vector<Rect> dst, int start, int end, bool toEnd) const;
  std::vector<Rect> Selection(int start, int end) const { return AppendSelection({}, start, end, false); }
  std::vector<Rect> SelectionOn(int start, int end, bool toEnd) const {
    return AppendSelection({}, start, end, toEnd);
  }
  std::vector<Rect> SelectionVisual(int start, int end, bool toEnd) const {
    return AppendSelection({}, start, end, toEnd);
  }
  // The logical ranges of everything visually between two caret positions.
  std::vector<Range> SelectionRanges(CaretPosition a, CaretPosition b) const;

  const std::vector<caretStop>& visualStops(int line) const;
  int caretLine(CaretPosition p) const;

 private:
  int lineOfPoint(float y) const;
};

// A maximal run of glyphs with equal Cluster and Runes.
struct cluster {
  float x0 = 0, x1 = 0;
  int start = 0;
  int runes = 0;
  bool rtl = false;
};
std::vector<cluster> clustersOf(const Line& line);

// The stop chosen among those at one visual place when arriving there moving d.
CaretPosition arriving(const std::vector<caretStop>& stops, float x, int d);

}  // namespace ruvi::text
