// Layout building and the ellipsis, on a fake engine whose runes are 10 wide.
#include <gtest/gtest.h>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/internal/text/system.hpp"

namespace ruvi::text {
namespace {

using testing::fakeSystem;

struct wantLine {
  int start, end;
  std::size_t glyphs;
  float width;
  bool rtl = false;
  float x = 0;
};

// Checks the lines against the table and also that they stack without gaps: y adds up the heights
// so far, must match each line's Y, and after the last line must equal the layout's Height. A
// wrong line count returns from this helper before the loop could index past the end, but the
// calling test goes on.
void expectLines(const Layout& l, const std::vector<wantLine>& want, const std::string& name) {
  ASSERT_EQ(l.Lines.size(), want.size()) << name;
  float y = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Line& got = l.Lines[i];
    const wantLine& w = want[i];
    EXPECT_EQ(got.Start, w.start) << name << " line " << i;
    EXPECT_EQ(got.End, w.end) << name << " line " << i;
    EXPECT_EQ(got.Glyphs.size(), w.glyphs) << name << " line " << i;
    EXPECT_FLOAT_EQ(got.Width, w.width) << name << " line " << i;
    EXPECT_EQ(got.RTL, w.rtl) << name << " line " << i;
    EXPECT_FLOAT_EQ(got.X, w.x) << name << " line " << i;
    EXPECT_FLOAT_EQ(got.Y, y) << name << " line " << i;
    y += got.Height;
  }
  EXPECT_FLOAT_EQ(l.Height, y) << name;
}

TEST(Build, Lines) {
  // Four letters of two bytes each in UTF-8, so an expected end of 4 shows that offsets count
  // runes and not bytes.
  const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD";
  // Spaces at a wrap stay in the line's range but lose their glyphs: "aa  bb" in 35 gives 0..4
  // with two glyphs, 20 wide. With KeepSpaces the same line has four glyphs and is 40 wide, past
  // the limit. Alignment shares out what is left of the width: a 40 wide line in 100 sits at 60,
  // 30 or 0. Without a width the widest line takes its place, so "ab" under "abcd" is centred at
  // (40 - 20) / 2 = 10.
  struct {
    std::string name;
    Params p;
    // A cut line counts the ellipsis as one glyph of 10: "ab" kept from two paragraphs is three
    // glyphs and 30 wide, while its end stays at 2.
    std::vector<wantLine> lines;
    // True when MaxLines leaves out a line, even the empty one after a closing line feed. Text
    // that merely runs past the width with NoWrap, such as 60 in 30, is neither cut nor marked.
    bool truncated = false;
  } cases[] = {
      {"empty", {}, {{0, 0, 0, 0}}},
      {"letter and line feed", {.Text = "a\n"}, {{0, 1, 1, 10}, {2, 2, 0, 0}}},
      {"CR LF", {.Text = "a\r\nb"}, {{0, 2, 1, 10}, {3, 4, 1, 10}}},
      {"wrapped trailing spaces", {.Text = "aa  bb", .Width = 35}, {{0, 4, 2, 20}, {4, 6, 2, 20}}},
      {"kept trailing spaces", {.Text = "aa  bb", .Width = 35, .KeepSpaces = true}, {{0, 4, 4, 40}, {4, 6, 2, 20}}},
      {"one of two paragraphs", {.Text = "ab\ncd", .MaxLines = 1}, {{0, 2, 3, 30}}, true},
      {"both paragraphs", {.Text = "ab\ncd", .MaxLines = 2}, {{0, 2, 2, 20}, {3, 5, 2, 20}}},
      {"line feed follows", {.Text = "ab\n", .MaxLines = 1}, {{0, 2, 3, 30}}, true},
      {"wrapped lines cut", {.Text = "aa bb cc", .Width = 35, .MaxLines = 2}, {{0, 3, 2, 20}, {3, 5, 3, 30}}, true},
      {"no wrap, one line", {.Text = "abcdef", .Width = 30, .MaxLines = 1, .NoWrap = true}, {{0, 6, 6, 60}}},
      {"hebrew is right-to-left", {.Text = hebrew}, {{0, 4, 4, 40, true}}},
      {"digits follow RTL", {.Text = "123", .RTL = true}, {{0, 3, 3, 30, true}}},
      {"digits follow LTR", {.Text = "123"}, {{0, 3, 3, 30, false}}},
      {"latin then arabic", {.Text = "ab \u0633\u0644", .RTL = true}, {{0, 5, 5, 50, false}}},
      {"start of RTL", {.Text = hebrew, .Width = 100}, {{0, 4, 4, 40, true, 60}}},
      {"left of RTL", {.Text = hebrew, .Width = 100, .Align = Align::Left}, {{0, 4, 4, 40, true, 0}}},
      {"centre of RTL", {.Text = hebrew, .Width = 100, .Align = Align::Center}, {{0, 4, 4, 40, true, 30}}},
      {"end of RTL", {.Text = hebrew, .Width = 100, .Align = Align::End}, {{0, 4, 4, 40, true, 0}}},
      {"right of LTR", {.Text = "ab", .Width = 100, .Align = Align::Right}, {{0, 2, 2, 20, false, 80}}},
      {"unknown alignment", {.Text = "ab", .Width = 100, .Align = Align(9)}, {{0, 2, 2, 20, false, 0}}},
      {"centre in widest line", {.Text = "abcd\nab", .Align = Align::Center}, {{0, 4, 4, 40}, {5, 7, 2, 20, false, 10}}},
  };
  for (auto& c : cases) {
    fakeSystem f;
    auto l = f.sys.Layout(c.p);
    expectLines(*l, c.lines, c.name);
    EXPECT_EQ(l->Truncated, c.truncated) << c.name;
    // Width reports the widest line and not the width asked for: Hebrew laid out in 100 still
    // gives 40.
    float widest = 0;
    for (const Line& line : l->Lines) widest = std::max(widest, line.Width);
    EXPECT_EQ(l->Width, widest) << c.name;
  }
}

TEST(Build, GlyphPlacement) {
  fakeSystem f;
  auto l = f.sys.Layout(Params{.Text = "ab\ncd", .Width = 100, .Align = Align::Right});
  const Line& second = l->Lines[1];
  ASSERT_EQ(second.Glyphs.size(), 2u);
  EXPECT_EQ(second.Glyphs[0].Cluster, 3);  // indices into the whole text
  EXPECT_EQ(second.Glyphs[1].Cluster, 4);
  EXPECT_FLOAT_EQ(second.Glyphs[0].X, 80);  // moved with the line
  EXPECT_FLOAT_EQ(second.Glyphs[1].Y, second.Baseline);
  // The second line starts at 14, the height of the first, and its baseline lies one ascent lower:
  // the fake's ascent is 0.8 of the size, 11.2 at 14.
  EXPECT_FLOAT_EQ(second.Baseline, 14 + 11.2f);
  EXPECT_EQ(second.Glyphs[0].Size, 14);
  EXPECT_EQ(second.Glyphs[0].Runes, 1);
}

TEST(Build, InlineObject) {
  fakeSystem f;
  // The span covers rune 0, the object replacement character, and gives it a box of 20 by 30 in
  // place of a glyph from the font.
  Params p{.Text = "\uFFFCb", .Spans = EncodeSpans({Span{.End = 1, .ObjectWidth = 20, .ObjectHeight = 30}})};
  auto l = f.sys.Layout(p);
  const Line& line = l->Lines[0];
  ASSERT_EQ(line.Glyphs.size(), 2u);
  const Glyph& g = line.Glyphs[0];
  EXPECT_TRUE(g.Object);
  EXPECT_EQ(g.Advance, 20);
  EXPECT_EQ(g.ID, 0u);
  EXPECT_FALSE(line.Glyphs[1].Object);
  EXPECT_EQ(line.Glyphs[1].ID, 1u);
  EXPECT_EQ(line.Width, 30);
  EXPECT_EQ(line.Ascent, 30);
  EXPECT_FLOAT_EQ(line.Height, 30 + 2.8f);
}

TEST(Build, LigatureClusters) {
  fakeSystem f;
  // The fake now shapes f and i into one glyph, so three runes give two glyphs and Runes has to
  // tell how many each stands for.
  f.eng->ligature = true;
  auto a = f.sys.Layout(Params{.Text = "fia"});
  ASSERT_EQ(a->Lines[0].Glyphs.size(), 2u);
  EXPECT_EQ(a->Lines[0].Glyphs[0].Runes, 2);
  EXPECT_EQ(a->Lines[0].Glyphs[1].Runes, 1);
  // With the ligature last there is no later cluster to count up to, so its two runes must come
  // from the end of the run: 3 - 1 = 2.
  auto b = f.sys.Layout(Params{.Text = "afi"});
  ASSERT_EQ(b->Lines[0].Glyphs.size(), 2u);
  EXPECT_EQ(b->Lines[0].Glyphs[1].Cluster, 1);
  EXPECT_EQ(b->Lines[0].Glyphs[1].Runes, 2);  // counts up to the run's end
}

TEST(Build, LineMetrics) {
  // At size 10 the ascent is 8 and the descent 2. With no line height the gap of 1 is added and
  // half of it goes above: 11 high, baseline 8.5. A factor of 1.5 gives 15, and half the spare 5
  // above the text puts the baseline at 10.5. A factor of 0.5 would give 5, but the height does
  // not go below ascent plus descent, 10.
  struct {
    float lineHeight, height, baseline;
  } cases[] = {{0, 11, 8.5f}, {1.5f, 15, 10.5f}, {0.5f, 10, 8}};
  for (auto c : cases) {
    fakeSystem f;
    f.eng->lineGap = 1;
    auto l = f.sys.Layout(Params{.Text = "a", .Style = {.Size = 10, .LineHeight = c.lineHeight}});
    EXPECT_FLOAT_EQ(l->Lines[0].Height, c.height) << c.lineHeight;
    EXPECT_FLOAT_EQ(l->Lines[0].Baseline, c.baseline) << c.lineHeight;
  }
  // A larger span font raises only its own line.
  fakeSystem f;
  auto l = f.sys.Layout(Params{.Text = "ab\ncd", .Spans = EncodeSpans({Span{.End = 2, .Size = 20}})});
  EXPECT_FLOAT_EQ(l->Lines[0].Ascent, 16);
  EXPECT_FLOAT_EQ(l->Lines[0].Descent, 4);
  EXPECT_FLOAT_EQ(l->Lines[0].Height, 20);
  EXPECT_EQ(l->Lines[0].Glyphs[0].Size, 20);
  EXPECT_FLOAT_EQ(l->Lines[1].Ascent, 11.2f);
  EXPECT_FLOAT_EQ(l->Lines[1].Height, 14);
  EXPECT_FLOAT_EQ(l->Lines[1].Y, 20);
}

// The ellipsized first line of text cut after one line.
struct cut {
  std::size_t kept;  // glyphs of kept text
  // Equals kept in these cases, since the line starts at 0 and each kept rune has a glyph of its
  // own.
  int end;
};

TEST(Ellipsis, Fit) {
  struct {
    std::string name;
    // The "\nb" at the end gives MaxLines a second line to leave out. Without it a long NoWrap
    // line would stay whole and get no mark.
    std::string text;
    float width;
    float advance;
    // Kept text must fit beside a mark of 10. In 100 that leaves 90: nine runes of 10, or eight of
    // 11. Nine would part the e from its accent, so that case keeps eight. In 60, five runes fit,
    // but the fifth is a space and goes too. In 5 the mark stands alone.
    cut want;
  } cases[] = {
      {"advance 10", std::string(20, 'a') + "\nb", 100, 10, {9, 9}},
      {"advance 11", std::string(20, 'a') + "\nb", 100, 11, {8, 8}},
      {"combining mark stays whole", "aaaaaaaae\u0301aa\nb", 100, 10, {8, 8}},
      {"space before the cut", "aaaa bbbbbbbb\nb", 60, 10, {4, 4}},
      {"nothing fits", "aaaa\nb", 5, 10, {0, 0}},
      {"no width: rest of the paragraph", "ab  \ncd", 0, 10, {2, 2}},
  };
  for (auto& c : cases) {
    fakeSystem f;
    float adv = c.advance;
    // The mark stays 10 wide whatever the text's advance, so the cases change the text alone.
    f.eng->advance = [adv](char32_t r) { return r == U'\u2026' ? 10.0f : adv; };
    auto l = f.sys.Layout(Params{.Text = c.text, .Width = c.width, .MaxLines = 1, .NoWrap = true});
    ASSERT_EQ(l->Lines.size(), 1u) << c.name;
    const Line& line = l->Lines[0];
    EXPECT_TRUE(l->Truncated) << c.name;
    EXPECT_EQ(line.Start, 0) << c.name;
    EXPECT_EQ(line.End, c.want.end) << c.name;
    ASSERT_EQ(line.Glyphs.size(), c.want.kept + 1) << c.name;
    const Glyph& mark = line.Glyphs.back();
    // The mark sits at the cut and stands for no runes, which is how the caret code knows to put
    // no stop in it.
    EXPECT_EQ(mark.Cluster, line.End) << c.name;
    EXPECT_EQ(mark.Runes, 0) << c.name;
    EXPECT_FLOAT_EQ(line.Width, static_cast<float>(c.want.kept) * adv + 10) << c.name;
  }
}

TEST(Ellipsis, OwnMarkCachedUnderItsString) {
  fakeSystem f;
  // Both texts go through one system, so the second layout can find the mark the first one shaped.
  for (const char* text : {"aaaaaaaaaaaaaaaa\nb", "bbbbbbbbbbbbbbbb\nb"}) {
    auto l = f.sys.Layout(Params{.Text = text, .Width = 100, .MaxLines = 1, .Ellipsis = "...", .NoWrap = true});
    const Line& line = l->Lines[0];
    EXPECT_EQ(line.End, 7);  // 70 + a mark of 30
    ASSERT_EQ(line.Glyphs.size(), 10u);
    // All three dots carry the cut's offset and zero runes, not offsets of their own.
    for (std::size_t i = 7; i < 10; ++i) {
      EXPECT_EQ(line.Glyphs[i].Cluster, 7);
      EXPECT_EQ(line.Glyphs[i].Runes, 0);
    }
  }
  EXPECT_EQ(std::count(f.eng->shaped.begin(), f.eng->shaped.end(), U"..."), 1);
  EXPECT_EQ(f.sys.cachedMarksForTest(), 1u);
  f.sys.Layout(Params{.Text = "cccccccccccccccc\nb", .Width = 100, .MaxLines = 1, .NoWrap = true});
  EXPECT_EQ(f.sys.cachedMarksForTest(), 2u);  // the default mark is its own entry
}

TEST(Ellipsis, MarkTakesTheStyleOfTheTextBeforeIt) {
  struct {
    // The cut falls at 9. Spans ending at 9 or 12 cover the last kept rune, so the mark takes
    // their size 20; one ending at 5 does not, and the mark falls back to 14.
    std::int64_t spanEnd;
    float markSize;
  } cases[] = {{9, 20}, {12, 20}, {5, 14}};
  for (auto c : cases) {
    fakeSystem f;
    auto l = f.sys.Layout(Params{.Text = std::string(16, 'a') + "\nb",
                                 .Width = 100,
                                 .MaxLines = 1,
                                 .NoWrap = true,
                                 .Spans = EncodeSpans({Span{.End = c.spanEnd, .Size = 20}})});
    const Line& line = l->Lines[0];
    ASSERT_EQ(line.End, 9) << c.spanEnd;
    const Glyph& mark = line.Glyphs.back();
    ASSERT_NE(mark.Font, nullptr);
    EXPECT_EQ(mark.Font->Size, c.markSize) << c.spanEnd;
    EXPECT_EQ(mark.Size, c.markSize) << c.spanEnd;
  }
}

TEST(Ellipsis, LaterParagraphKeepsWholeTextIndices) {
  fakeSystem f;
  // "xy\n" takes three runes, so the cut paragraph starts at 3 and its nine kept runes end at 12.
  // The mark must be at 12 as well, not at 9, its offset within the paragraph.
  auto l = f.sys.Layout(Params{.Text = "xy\n" + std::string(16, 'a') + "\nb", .Width = 100, .MaxLines = 2,
                               .NoWrap = true});
  ASSERT_EQ(l->Lines.size(), 2u);
  const Line& line = l->Lines[1];
  EXPECT_EQ(line.Start, 3);
  EXPECT_EQ(line.End, 12);
  ASSERT_EQ(line.Glyphs.size(), 10u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(line.Glyphs[i].Cluster, 3 + i);
  EXPECT_EQ(line.Glyphs[9].Cluster, 12);
}

}  // namespace
}  // namespace ruvi::text
