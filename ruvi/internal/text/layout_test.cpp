#include "ruvi/internal/text/layout.hpp"

#include <gtest/gtest.h>

namespace ruvi::text {
namespace {

struct G {
  float x, adv;
  int cluster, runes;
  bool rtl = false;
};

Line makeLine(int start, int end, float y, std::vector<G> glyphs, bool rtl = false, float x = 0) {
  Line l;
  l.Start = start;
  l.End = end;
  l.Y = y;
  l.Height = 20;
  l.Baseline = y + 15;
  l.RTL = rtl;
  l.X = x;
  float w = 0;
  for (const G& g : glyphs) {
    l.Glyphs.push_back(Glyph{.X = g.x, .Y = l.Baseline, .Advance = g.adv, .Cluster = g.cluster,
                             .Runes = g.runes, .RTL = g.rtl});
    w += g.adv;
  }
  l.Width = w;
  return l;
}

// One glyph 10 wide per rune from start to end, left to right from x0.
Line plainLine(int start, int end, float y, float x0 = 0) {
  std::vector<G> g;
  for (int i = start; i < end; ++i) g.push_back({x0 + 10.0f * (i - start), 10, i, 1});
  return makeLine(start, end, y, g, false, x0);
}

Layout makeLayout(std::u32string runes, std::vector<Line> lines) {
  Layout l;
  l.Runes = std::move(runes);
  l.Lines = std::move(lines);
  return l;
}

constexpr CaretPosition D(int i) { return {i, Downstream}; }
constexpr CaretPosition U(int i) { return {i, Upstream}; }

TEST(Caret, TwoGlyphsStopsHitsAndMoves) {
  Layout l = makeLayout(U"ab", {plainLine(0, 2, 0)});
  EXPECT_EQ(l.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20}));
  EXPECT_EQ(l.visualStops(0), (std::vector<caretStop>{
                                  {D(0), 0, -1}, {U(1), 10, 1}, {D(1), 10, -1}, {U(2), 20, 1}}));
  EXPECT_EQ(l.PositionAt(12, 5), D(1));
  EXPECT_EQ(l.PositionAt(14.9f, 5), D(1));
  EXPECT_EQ(l.PositionAt(15.1f, 5), U(2));
  struct Move {
    CaretPosition from;
    int dir;
    CaretPosition want;
  } moves[] = {
      {D(0), 1, U(1)}, {U(2), -1, D(1)}, {D(0), 5, U(1)}, {U(1), 1, U(2)},
      {D(0), -1, D(0)},  // leaving the first line to the left keeps the input
      {U(2), 1, U(2)}, {D(1), 0, D(1)},
  };
  for (auto m : moves) EXPECT_EQ(l.MoveCaret(m.from, m.dir), m.want) << m.from.Index << " dir " << m.dir;
  // Any affinity value other than upstream is downstream.
  EXPECT_EQ(l.CaretAt({1, 7}), (Layout::CaretBox{10, 0, 20}));
}

TEST(Caret, Ligatures) {
  // Three runes under one glyph, each its own grapheme.
  Layout lig = makeLayout(U"ffi", {makeLine(0, 3, 0, {{0, 30, 0, 3}})});
  EXPECT_EQ(lig.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20, 30}));
  EXPECT_EQ(lig.visualStops(0), (std::vector<caretStop>{
                                    {D(0), 0, -1}, {D(1), 10, 0}, {D(2), 20, 0}, {U(3), 30, 1}}));
  EXPECT_EQ(lig.MoveCaret(D(0), 1), D(1));
  EXPECT_EQ(lig.MoveCaret(D(2), 1), U(3));

  // A base and its combining mark under one glyph: one grapheme, no stop inside.
  Layout mark = makeLayout(U"e\u0301", {makeLine(0, 2, 0, {{0, 20, 0, 2}})});
  EXPECT_EQ(mark.Lines[0].lineCarets(), (std::vector<float>{0, 10, 20}));
  EXPECT_EQ(mark.visualStops(0).size(), 2u);
  EXPECT_EQ(mark.PositionAt(9, 0), D(0));
  EXPECT_EQ(mark.IndexAt(9, 0), 1);
  EXPECT_EQ(mark.MoveCaret(D(0), 1), U(2));
}

// a b c left to right, then D E F right to left: visually a b c F E D.
Layout mixed() {
  return makeLayout(U"abc\u05D3\u05D4\u05D5",
                    {makeLine(0, 6, 0,
                              {{0, 10, 0, 1}, {10, 10, 1, 1}, {20, 10, 2, 1},
                               {30, 10, 5, 1, true}, {40, 10, 4, 1, true}, {50, 10, 3, 1, true}})});
}

TEST(Caret, BidiRunBoundary) {
  Layout l = mixed();
  EXPECT_EQ(l.CaretAt(U(3)).x, 30);
  EXPECT_EQ(l.CaretAt(D(3)).x, 60);
  EXPECT_EQ(l.Caret(3).x, 60);
  EXPECT_EQ(l.Caret(5).x, 40);
  // Right from after c crosses nothing new at x 30: the next place is F's left edge.
  EXPECT_EQ(l.MoveCaret(U(3), 1).Index, 5);
  EXPECT_EQ(l.SelectionRanges(D(2), D(5)), (std::vector<Range>{{2, 3}, {5, 6}}));
  EXPECT_EQ(l.SelectionRanges(D(5), D(2)), (std::vector<Range>{{2, 3}, {5, 6}}));
}

TEST(Caret, LinesWrapsAndNewlines) {
  // Soft wrap: line 1 starts where line 0 ends.
  Layout wrap = makeLayout(U"abcdefgh", {plainLine(0, 5, 0), plainLine(5, 8, 20)});
  // Newline at index 5 between the lines.
  Layout nl = makeLayout(U"abcde\nfgh", {plainLine(0, 5, 0), plainLine(6, 9, 20)});
  struct Case {
    const char* name;
    const Layout* l;
    int index, line;
  } lines[] = {
      {"wrap start belongs to the later line", &wrap, 5, 1},
      {"newline belongs to its line", &nl, 5, 0},
      {"beyond the text", &nl, 40, 1},
      {"before the text", &nl, -3, 0},
  };
  for (auto c : lines) EXPECT_EQ(c.l->LineAt(c.index), c.line) << c.name;
  EXPECT_EQ(wrap.caretLine(U(5)), 0);
  EXPECT_EQ(wrap.CaretAt(U(5)), (Layout::CaretBox{50, 0, 20}));
  EXPECT_EQ(wrap.CaretAt(D(5)), (Layout::CaretBox{0, 20, 20}));
  EXPECT_EQ(nl.caretLine(U(5)), 0);

  // Leaving a line to the right lands on the next line's left end, and back.
  EXPECT_EQ(nl.MoveCaret(D(5), 1), D(6));
  EXPECT_EQ(nl.MoveCaret(D(6), -1), U(5));
  EXPECT_EQ(wrap.MoveCaret(U(5), 1), D(5));
  EXPECT_EQ(nl.MoveCaret(U(9), 1), U(9));

  // Points above, below and beyond.
  EXPECT_EQ(nl.PositionAt(5, -50), D(0));  // a tie of two indexes goes left
  EXPECT_EQ(nl.PositionAt(0, 500), D(6));
  EXPECT_EQ(nl.PositionAt(500, 30), U(9));
  EXPECT_EQ(nl.IndexAt(500, 30), 9);
  EXPECT_EQ(nl.CaretAt(D(99)), (Layout::CaretBox{30, 20, 20}));
}

TEST(Caret, RightToLeftLinesAndEmptyOnes) {
  // Two right-to-left lines: moving right past the right end goes to the line before.
  auto rtlLine = [](int start, int end, float y) {
    std::vector<G> g;
    for (int i = start; i < end; ++i) g.push_back({10.0f * (end - 1 - i), 10, i, 1, true});
    return makeLine(start, end, y, g, true);
  };
  Layout l = makeLayout(U"\u05D0\u05D1\u05D2\n\u05D3\u05D4", {rtlLine(0, 3, 0), rtlLine(4, 6, 20)});
  EXPECT_EQ(l.Caret(4).x, 20);
  EXPECT_EQ(l.MoveCaret(D(4), 1).Index, 3);
  EXPECT_EQ(l.caretLine(l.MoveCaret(D(4), 1)), 0);
  EXPECT_EQ(l.MoveCaret(D(4), -1), U(5));
  EXPECT_EQ(l.MoveCaret(D(0), 1), D(0));  // first line, right end: nowhere to go

  // A line without glyphs has one stop at its end edge.
  Layout empty = makeLayout(U"ab\n", {plainLine(0, 2, 0), makeLine(3, 3, 20, {}, false, 7)});
  EXPECT_EQ(empty.visualStops(1), (std::vector<caretStop>{{D(3), 7, 0}}));
  EXPECT_EQ(empty.PositionAt(100, 25), D(3));

  Layout none;
  EXPECT_EQ(none.LineAt(0), -1);
  EXPECT_EQ(none.Caret(0), Layout::CaretBox{});
  EXPECT_EQ(none.PositionAt(3, 3), D(0));
  EXPECT_EQ(none.IndexAt(3, 3), 0);
  EXPECT_EQ(none.MoveCaret(U(4), 1), U(4));
  EXPECT_TRUE(none.SelectionRanges(D(0), D(1)).empty());
}

// a, a ligature of runes 1 and 2, b.
Layout ligatureLine() {
  return makeLayout(U"affb", {makeLine(0, 4, 0, {{0, 10, 0, 1}, {10, 20, 1, 2}, {30, 10, 3, 1}})});
}

TEST(Selection, Rectangles) {
  Layout l = ligatureLine();
  EXPECT_EQ(l.Selection(2, 4), (std::vector<Rect>{{20, 0, 20, 20}}));
  EXPECT_EQ(l.Selection(4, 2), l.Selection(2, 4));
  auto withEnd = l.SelectionOn(2, 4, true);
  ASSERT_EQ(withEnd.size(), 1u);
  EXPECT_FLOAT_EQ(withEnd[0].X, 20);
  EXPECT_NEAR(withEnd[0].W, 24.6667f, 1e-3);
  EXPECT_EQ(l.SelectionVisual(2, 4, true), withEnd);
  EXPECT_TRUE(l.Selection(2, 2).empty());

  // Rectangles already in the list are never widened.
  auto dst = l.AppendSelection({{0, 0, 20, 20}}, 2, 4, false);
  EXPECT_EQ(dst, (std::vector<Rect>{{0, 0, 20, 20}, {20, 0, 20, 20}}));

  const float m = 14.0f / 3;
  Layout nl = makeLayout(U"abcde\nfghijk", {plainLine(0, 5, 0), plainLine(6, 12, 20)});
  auto sel = nl.Selection(3, 8);
  ASSERT_EQ(sel.size(), 2u);
  EXPECT_FLOAT_EQ(sel[0].X, 30);
  EXPECT_FLOAT_EQ(sel[0].W, 20 + m);  // runes 3 and 4, then the newline's marker
  EXPECT_EQ(sel[1], (Rect{0, 20, 20, 20}));

  Layout wrap = makeLayout(U"abcdefghijk", {plainLine(0, 5, 0), plainLine(5, 11, 20)});
  EXPECT_EQ(wrap.Selection(3, 8), (std::vector<Rect>{{30, 0, 20, 20}, {0, 20, 30, 20}}));

  // A right-to-left line's marker stands left of the line and comes first.
  Layout rtl = makeLayout(U"\u05D0\u05D1", {makeLine(0, 2, 0, {{30, 10, 1, 1, true}, {40, 10, 0, 1, true}}, true, 30)});
  rtl.Params.Style.Size = 12;
  EXPECT_EQ(rtl.SelectionOn(1, 2, true), (std::vector<Rect>{{26, 0, 14, 20}}));
  EXPECT_EQ(rtl.Selection(1, 2), (std::vector<Rect>{{30, 0, 10, 20}}));
}

TEST(Selection, ManyPiecesOnOneLine) {
  // Every other rune selected through separate calls keeps every piece.
  Layout l = makeLayout(std::u32string(40, U'x'), {plainLine(0, 40, 0)});
  std::vector<Rect> dst;
  for (int i = 0; i < 40; i += 2) dst = l.AppendSelection(std::move(dst), i, i + 1, false);
  ASSERT_EQ(dst.size(), 20u);
  EXPECT_EQ(dst[19], (Rect{380, 0, 10, 20}));
  // Glyphs out of visual order on one line are sorted before they are merged.
  Layout shuffled = makeLayout(std::u32string(20, U'x'), {[] {
    std::vector<G> g;
    for (int i = 0; i < 20; ++i) {
      int pos = (i * 7) % 20;
      g.push_back({10.0f * pos, 10, i, 1});
    }
    return makeLine(0, 20, 0, g);
  }()});
  EXPECT_EQ(shuffled.Selection(0, 20), (std::vector<Rect>{{0, 0, 200, 20}}));
}

TEST(Selection, VisualRanges) {
  Layout abcd = makeLayout(U"abcd", {plainLine(0, 4, 0)});
  EXPECT_EQ(abcd.SelectionRanges(D(1), D(3)), (std::vector<Range>{{1, 3}}));
  EXPECT_TRUE(abcd.SelectionRanges(D(2), D(2)).empty());

  Layout three = makeLayout(U"abc\ndef\nghi", {plainLine(0, 3, 0), plainLine(4, 7, 20), plainLine(8, 11, 40)});
  EXPECT_EQ(three.SelectionRanges(D(1), D(9)), (std::vector<Range>{{1, 9}}));
  EXPECT_EQ(three.SelectionRanges(D(9), D(1)), (std::vector<Range>{{1, 9}}));
}

}  // namespace
}  // namespace ruvi::text
