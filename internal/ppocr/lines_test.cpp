#include "internal/ppocr/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace zindrel::ppocr {
namespace {

Rect R(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y1}}; }

// A w × h map of zeros with the given pixels set to p.
struct Map {
  int w, h;
  std::vector<float> prob;
  Map(int w_, int h_) : w(w_), h(h_), prob(static_cast<size_t>(w_ * h_), 0.0f) {}
  Map& fill(int x0, int y0, int x1, int y1, float p) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) prob[static_cast<size_t>(y * w + x)] = p;
    return *this;
  }
  std::vector<Rect> boxes(double sx = 1, double sy = 1, int width = -1, int height = -1) const {
    return detBoxes(w, h, prob, sx, sy, width < 0 ? w : width, height < 0 ? h : height);
  }
};

TEST(DetBoxes, RegionsAndTheirBoxes) {
  struct Case {
    const char* name;
    Map map;
    double s;
    std::vector<Rect> want;
  };
  const Case cases[] = {
      // Exactly 0.2 is background.
      {"at most 0.2", Map(20, 20).fill(2, 2, 15, 15, 0.2f), 1, {}},
      // 3 × 3 pixels: bw = bh = 2, area 4 < 6.
      {"3x3 dropped", Map(30, 30).fill(10, 10, 12, 12, 0.9f), 4, {}},
      // 4 × 3 pixels: bw 3, bh 2, d = 6 × 1.4 / 10 = 0.84; scaled by 4.
      {"4x3 passes", Map(30, 30).fill(10, 10, 13, 12, 0.9f), 4,
       {R(int((10 - 0.84) * 4), int((10 - 0.84) * 4), int((14 + 0.84) * 4), int((13 + 0.84) * 4))}},
      // A mean of exactly 0.45 passes (20 pixels summing to 9 in exact binary
      // fractions); just below does not. bw 3, bh 4, d = 12 × 1.4 / 14 = 1.2.
      {"mean 0.45", Map(30, 30).fill(10, 10, 13, 14, 0.375f).fill(10, 14, 13, 14, 0.75f), 4,
       {R(int((10 - 1.2) * 4), int((10 - 1.2) * 4), int((14 + 1.2) * 4), int((15 + 1.2) * 4))}},
      {"mean below 0.45", Map(30, 30).fill(10, 10, 13, 14, 0.375f).fill(10, 14, 13, 14, 0.74f), 4, {}},
      // bw = bh = 10 grows by 3.5 on every side.
      {"unclip 3.5", Map(40, 40).fill(10, 10, 20, 20, 0.9f), 1, {R(6, 6, 24, 24)}},
      // One pixel high: area 0.
      {"one row", Map(40, 10).fill(2, 5, 30, 5, 0.9f), 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.map.boxes(c.s, c.s, c.map.w * int(c.s), c.map.h * int(c.s)), c.want) << c.name;
}

TEST(DetBoxes, CornerNeighboursFormOneRegion) {
  // Two 4 × 4 blocks touching only at a corner make one 8 × 8 region (bw = bh = 7,
  // d = 49 × 1.4 / 28 = 2.45); apart they would be two.
  Map m(30, 30);
  m.fill(5, 5, 8, 8, 0.9f).fill(9, 9, 12, 12, 0.9f);
  EXPECT_EQ(m.boxes(), std::vector<Rect>{R(2, 2, 15, 15)});
  Map apart(30, 30);
  apart.fill(5, 5, 8, 8, 0.9f).fill(10, 10, 13, 13, 0.9f);
  EXPECT_EQ(apart.boxes().size(), 2u);
}

TEST(DetBoxes, ClampedAtImageEdgesAndNarrowBoxesDropped) {
  // Reaches past the left and right edges: clamped to 0 and to the image width.
  Map m(40, 20);
  m.fill(0, 5, 39, 10, 0.9f);
  auto b = m.boxes();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Min.X, 0);
  EXPECT_EQ(b[0].Max.X, 40);
  // A region at the left edge whose box ends at x = 5 after clamping: dropped. bw =
  // 1, bh = 11, d = 11 × 1.4 / 24 ≈ 0.64; x1 = (1 + 1 + 0.64) × 2 = 5.
  Map narrow(40, 40);
  narrow.fill(0, 5, 1, 16, 0.9f);
  EXPECT_TRUE(narrow.boxes(2, 2, 80, 80).empty());
  // The same region one pixel further right gives a box 6 wide... and more: kept.
  Map wider(40, 40);
  wider.fill(0, 5, 2, 16, 0.9f);
  EXPECT_EQ(wider.boxes(2, 2, 80, 80).size(), 1u);
}

TEST(DetBoxes, ReadingOrderKeepsDiscoveryOrderOnTies) {
  // Right region found first (its first pixel comes first in raster order) and both
  // have the same Min.Y + Max.Y: the order of discovery stays.
  // Right: rows 8-14, bw 10, d = 2.625, y 5..17; left: rows 9-13, bw 5, d ≈ 1.56, y 7..15.
  Map m(60, 30);
  m.fill(40, 8, 50, 14, 0.9f).fill(5, 9, 10, 13, 0.9f);
  auto b = m.boxes();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].Min.Y + b[0].Max.Y, b[1].Min.Y + b[1].Max.Y);
  EXPECT_GT(b[0].Min.X, b[1].Min.X);
  // A tall region found first comes after a short one whose centre is higher.
  Map n(60, 40);
  n.fill(2, 0, 10, 30, 0.9f).fill(30, 5, 50, 8, 0.9f);
  auto c = n.boxes();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_GT(c[0].Min.X, 20);
}

TEST(ReadingBox, MarginWithinTheImage) {
  struct Case {
    Rect box, want;
  };
  const Case cases[] = {
      {R(50, 50, 150, 70), R(47, 47, 153, 73)},   // 15 % of 20
      {R(50, 50, 150, 60), R(48, 48, 152, 62)},   // at least 2
      {R(50, 50, 150, 71), R(46, 46, 154, 75)},   // 3.15 rounds up
      {R(1, 0, 199, 20), R(0, 0, 200, 23)},       // held at the edges of a 200 × 23 image
  };
  for (const auto& c : cases) EXPECT_EQ(readingBox(c.box, 200, 23 + (c.box.Min.X == 1 ? 0 : 100)), c.want);
}

TEST(ReadingAreas, LinesStopHalfWayToTheirNeighbours) {
  // R(x0, y0, x1, y1); the image is 300 × 200. Margins: 3 for boxes 20 high.
  const Rect a = R(10, 10, 200, 30), b = R(20, 34, 210, 54), c = R(195, 12, 290, 32), d = R(20, 26, 210, 46),
             e = R(215, 12, 290, 32);
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    std::vector<ReadingArea> want;
  };
  const Case cases[] = {
      {"alone", {a}, {{R(7, 7, 203, 33), 7, 33}}},
      {"a gap of 4 below: each stops half-way", {a, b}, {{R(7, 7, 203, 33), 7, 32}, {R(17, 31, 213, 57), 32, 57}}},
      {"overlapping by 4: the line's own box is cut too", {a, d}, {{R(7, 7, 203, 33), 7, 28}, {R(17, 23, 213, 49), 28, 49}}},
      {"side by side in one row: no limit", {a, c}, {{R(7, 7, 203, 33), 7, 33}, {R(192, 9, 293, 35), 9, 35}}},
      {"a line below in other columns: no limit", {e, b}, {{R(212, 9, 293, 35), 9, 35}, {R(17, 31, 213, 57), 31, 57}}},
  };
  for (const auto& t : cases) EXPECT_EQ(readingAreas(t.boxes, 300, 200), t.want) << t.name;
}

// Scores for frames whose best classes are given; class count 4.
std::vector<float> frames(const std::vector<int>& best, int classes = 4) {
  std::vector<float> s(best.size() * static_cast<size_t>(classes), 0.0f);
  for (size_t t = 0; t < best.size(); ++t) s[t * static_cast<size_t>(classes) + static_cast<size_t>(best[t])] = 1.0f;
  return s;
}

const std::vector<std::string> kTable = {"", "a", "中文", " "};

TEST(DecodeLine, RunsAndExtents) {
  struct Case {
    const char* name;
    std::vector<int> best;
    std::string text;
    std::vector<Char> chars;
  };
  // Box x 100..140 with 4 frames: 10 pixels a frame.
  const Case cases[] = {
      // Centres 110 and 135: they meet at 122.5.
      {"a a blank a: two", {1, 1, 0, 1}, "aa", {{'a', 100, 122.5}, {'a', 122.5, 140}}},
      {"a a a: one spanning the box", {1, 1, 1, 1}, "a", {{'a', 100, 140}}},
      {"single run gets the box", {0, 1, 0, 0}, "a", {{'a', 100, 140}}},
      // Two code points of one entry share the extent; centres 105 and 125.
      {"entry of two code points", {1, 0, 2, 0}, "a中文", {{'a', 100, 115}, {U'中', 115, 135}, {U'文', 115, 135}}},
      {"spaces trimmed", {3, 1, 0, 3}, "a", {{'a', 110, 125}}},
      {"spaces only", {3, 0, 3, 0}, "", {}},
      {"all blank", {0, 0, 0, 0}, "", {}},
  };
  for (const auto& c : cases) {
    Line l = decodeLine(frames(c.best), static_cast<int>(c.best.size()), 4, kTable, R(100, 0, 140, 20));
    EXPECT_EQ(l.Text, c.text) << c.name;
    EXPECT_EQ(l.Chars, c.chars) << c.name;
    EXPECT_EQ(l.Box, R(100, 0, 140, 20)) << c.name;
  }
}

TEST(DecodeLine, OuterEdgesStayInTheBoxAndOddInputIsEmpty) {
  // Two runs at the far ends: the first's left edge and the last's right edge would
  // pass the box; they are held at its edges.
  Line l = decodeLine(frames({1, 0, 0, 0, 0, 0, 0, 1}), 8, 4, kTable, R(0, 0, 80, 10));
  ASSERT_EQ(l.Chars.size(), 2u);
  EXPECT_EQ(l.Chars[0].X0, 0);
  EXPECT_EQ(l.Chars[0].X1, 40);
  EXPECT_EQ(l.Chars[1].X1, 80);
  // Equal scores: the lowest class wins (blank over a).
  std::vector<float> tie = {0.5f, 0.5f, 0, 0};
  EXPECT_EQ(decodeLine(tie, 1, 4, kTable, R(0, 0, 8, 8)).Text, "");
  // No frames, no classes, a class past the table (repeated): nothing.
  EXPECT_TRUE(decodeLine({}, 0, 4, kTable, R(0, 0, 8, 8)).Chars.empty());
  EXPECT_TRUE(decodeLine(frames({3, 3}, 6), 2, 6, {"", "a"}, R(0, 0, 8, 8)).Chars.empty());
}

TEST(BestClass, TheClassMaxElementPicks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> row;
  };
  std::vector<float> wide(6625, 0.001f);
  wide[6624] = 0.9f;
  std::vector<float> wideTie = wide;
  wideTie[4100] = 0.9f;
  const Case cases[] = {
      {"one class", {0.3f}},
      {"highest in the tail after the lanes", {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 9}},
      {"equal highest in two lanes: the first", {0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}},
      {"equal highest in one lane: the first", {0, 7, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}},
      {"equal in the lanes and the tail", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2}},
      {"the first is highest", {9, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"all equal", std::vector<float>(19, 0.25f)},
      {"negative scores", {-3, -2, -9, -1, -4, -5, -6, -7, -8, -1.5f}},
      {"minus zero before zero", {-1, -0.0f, -1, -1, -1, -1, -1, -1, 0.0f}},
      {"a NaN later is passed over", {0.1f, nan, 0.2f, 0.3f, nan, 0, 0, 0, 0.25f}},
      {"a NaN first wins", {nan, 0.1f, 0.9f, 0, 0, 0, 0, 0, 0.5f}},
      {"a recogniser's frame", wide},
      {"a recogniser's frame with a tie", wideTie},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.row.size());
    const auto want = std::max_element(c.row.begin(), c.row.end()) - c.row.begin();
    EXPECT_EQ(bestClass(c.row.data(), n), want) << c.name;
  }
}

// A piece of text with one character per code point spread over its box.
Line piece(const std::string& text, int x0, int y0, int x1, int y1) {
  Line l{text, R(x0, y0, x1, y1), {}};
  auto runes = base::utf8::Decode(text);
  double step = double(x1 - x0) / static_cast<double>(runes.size());
  for (size_t i = 0; i < runes.size(); ++i)
    l.Chars.push_back({static_cast<int32_t>(runes[i]), x0 + step * double(i), x0 + step * double(i + 1)});
  return l;
}

TEST(MergeRows, JoinsPiecesOfOneRow) {
  struct Case {
    const char* name;
    Line left, right;
    bool joined;
  };
  const Case cases[] = {
      {"gap 40 at height 20", piece("hello", 0, 0, 100, 20), piece("world", 140, 0, 240, 20), true},
      {"gap 41", piece("hello", 0, 0, 100, 20), piece("world", 141, 0, 241, 20), false},
      // Reaching 11 back: refused at 20 wide (−11 < −10), joined at 22 (−11 = −11).
      {"back 11, 20 wide", piece("hello", 0, 0, 100, 20), piece("world", 89, 0, 109, 20), false},
      {"back 11, 22 wide", piece("hello", 0, 0, 100, 20), piece("world", 89, 0, 111, 20), true},
      {"lone A taller", piece("hello", 0, 0, 100, 20), piece("A", 102, -5, 122, 25), false},
      {"lone bullet taller", piece("•", 0, -5, 20, 25), piece("hello", 22, 0, 122, 20), true},
      {"lone glyph gap 11", piece("hello", 0, 0, 100, 20), piece("A", 111, 0, 125, 20), false},
      {"lone glyph gap 10", piece("hello", 0, 0, 100, 20), piece("A", 110, 0, 124, 20), true},
      // Overlap 10 of heights 20: joined; 9: two rows.
      {"half overlap", piece("hello", 0, 0, 100, 20), piece("world", 110, 10, 210, 30), true},
      {"less than half", piece("hello", 0, 0, 100, 20), piece("world", 110, 11, 210, 31), false},
  };
  for (const auto& c : cases) {
    std::vector<Line> in = {c.right, c.left};  // detection order need not be left to right
    auto rows = mergeRows(in);
    ASSERT_EQ(rows.size(), c.joined ? 1u : 2u) << c.name;
    if (!c.joined) continue;
    const Line& r = rows[0];
    EXPECT_EQ(r.Text, c.left.Text + " " + c.right.Text) << c.name;
    EXPECT_EQ(r.Box, c.left.Box.Union(c.right.Box)) << c.name;
    ASSERT_EQ(r.Chars.size(), base::utf8::RuneCount(r.Text)) << c.name;
    const Char& space = r.Chars[c.left.Chars.size()];
    EXPECT_EQ(space, (Char{' ', double(c.left.Box.Max.X), double(std::max(c.left.Box.Max.X, c.right.Box.Min.X))}))
        << c.name;
  }
}

TEST(MergeRows, RowsRunTopToBottom) {
  std::vector<Line> in = {piece("third", 0, 80, 50, 100), piece("first", 60, 0, 100, 20),
                          piece("second", 0, 40, 50, 60), piece("first-b", 0, 0, 40, 20)};
  auto rows = mergeRows(in);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Text, "first-b first");
  EXPECT_EQ(rows[1].Text, "second");
  EXPECT_EQ(rows[2].Text, "third");
  // Equal centres on one level that stay apart keep their left-to-right order.
  std::vector<Line> apart = {piece("right", 300, 0, 400, 20), piece("left", 0, 0, 100, 20)};
  auto two = mergeRows(apart);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Text, "left");
}

TEST(LoneGlyph, OneCodePointThatIsNoListMark) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {{"A", true},  {" 7 ", true}, {"中", true},  {"•", false}, {"-", false},
                        {"—", false}, {"▪", false},  {"ab", false}, {"", false},  {"  ", false}};
  for (const auto& c : cases) EXPECT_EQ(loneGlyph(c.text), c.want) << c.text;
  // Neither a lone glyph: never an icon, whatever the sizes.
  EXPECT_FALSE(looksLikeIcon(piece("ab", 0, 0, 10, 10), piece("cd", 50, 0, 90, 90), 40));
}

}  // namespace
}  // namespace zindrel::ppocr
