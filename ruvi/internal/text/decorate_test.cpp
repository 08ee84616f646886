/*
 * Checks decoration from the bare arithmetic up to whole strokes. The metric and cutting functions
 * are called directly with chosen numbers, while the stroke tests build a one-line layout by hand
 * and pass it through System::Decorate on a CoreText engine. Expected ink and strikeout values are
 * read from the DejaVu Sans face or the engine's own ink lookup. Where a font's real metrics would
 * get in the way, single entries of a copied API table are replaced.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/inkfont_test.hpp"

namespace ruvi::text {
namespace {

using testing::ctApi;
using testing::ftFace;

// Shared by the layouts and the engine's font, so the style Decorate resolves matches the font on
// the glyphs.
const Style kDecoStyle{.Family = "DejaVu Sans", .Size = 20};

// A one-line layout of runes whose glyphs stand side by side with the given advances.
Layout lineOf(std::u32string runes, const FontRef& font, std::vector<std::uint32_t> ids,
              std::vector<float> advances, float baseline = 14) {
  Layout l;
  l.Params.Style = kDecoStyle;
  l.Runes = std::move(runes);
  l.keepFont(font);
  Line line;
  line.Baseline = baseline;
  line.End = static_cast<int>(l.Runes.size());
  float x = 0;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // One glyph per rune: the cluster equals the glyph index, so ids must not outnumber runes or
    // advances.
    line.Glyphs.push_back(Glyph{.Font = font.get(), .ID = ids[k], .X = x, .Advance = advances[k], .Cluster = int(k)});
    x += advances[k];
  }
  l.Lines.push_back(std::move(line));
  return l;
}

// A system on the CoreText engine of api; eng is the engine it runs.
struct ctSystem {
  System sys;
  coreText* eng;
  FontRef font;
  explicit ctSystem(const ctAPI& api) {
    auto e = std::make_unique<coreText>(api);
    // The raw pointer is taken before the move hands ownership to sys, so eng is usable only while
    // sys keeps this engine.
    eng = e.get();
    sys.setEngine(std::move(e));
    font = eng->font(kDecoStyle);
  }
};

TEST(Decorate, UnderlineMetricsSnapToThePointGrid) {
  // Descent 3, thickness 2.2: T = 3 reduced to 2, even: a whole offset.
  auto [o1, t1] = underlineMetrics(-2.7, 2.2, 10, 3);
  EXPECT_EQ(t1, 2);
  // The offset goes from 2.7 to 3, down to 2 by the descent limit, then up to 4 by the gap of
  // ceil(2.2) plus half the thickness.
  EXPECT_EQ(o1, std::floor(o1));
  // Descent 5: T stays 3, odd: a whole number plus 0.5.
  auto [o2, t2] = underlineMetrics(-2.7, 2.2, 10, 5);
  EXPECT_EQ(t2, 3);
  // Here 2.7 becomes 2.5, and the gap of 3 plus 1.5 lifts it to 4.5.
  EXPECT_EQ(o2 - std::floor(o2), 0.5f);
  // No usable position or thickness: the em-based fallbacks.
  const double E = std::min(5.363699102829537 * 3, 13.0);
  auto [o3, t3] = underlineMetrics(0, 0, 10, 3);
  // E is 13, as ascent plus descent is below 5.36 × 3, so the thickness is about 0.57.
  EXPECT_FLOAT_EQ(t3, static_cast<float>(0.044027731269610945 * E));
  // The limits run before the thickness fallback, so they still see T = 0: hence 3 − 0.0, and an
  // offset of about 1.14.
  EXPECT_FLOAT_EQ(o3, static_cast<float>(std::min(0.08805546253922189 * E, 3 - 0.0)));
  auto [o4, t4] = underlineMetrics(-1.5, 1, 10, 4);
  // 1.5 is not pushed down by one here, because that needs a descent above 4.
  EXPECT_EQ(o4, 1.5f);
  EXPECT_EQ(t4, 1);

  using pieces = std::vector<std::pair<float, float>>;
  // Unsorted, overlapping holes: 1..2.5 and 2..3 merge, leaving no piece between them.
  EXPECT_EQ(text::cut(pieces{{2, 3}, {1, 2.5f}, {6, 7}}, 0, 10, 0.75f), (pieces{{0, 1}, {3, 6}, {7, 10}}));
  // The piece from 1 to 1.5 is only 0.5 long, under the minimum of 0.75.
  EXPECT_EQ(text::cut(pieces{{1.5f, 2}}, 1, 10, 0.75f), (pieces{{2, 10}})) << "stub dropped";
  EXPECT_TRUE(text::cut(pieces{{-1, 20}}, 0, 10, 0.75f).empty());
}

TEST(Decorate, TrimsLineEndSpacesAndRoundsTheWidth) {
  ctSystem s(ctApi());
  const std::vector<float> tens(6, 10);
  // Every glyph is 10 wide, so glyph k starts at 10k and the letters cover 20 to 40.
  Layout l = lineOf(U"  ab  ", s.font, std::vector<std::uint32_t>(6, 1), tens);
  std::vector<Stroke> st = s.sys.Decorate(&l, 0, 0, 6, 0, 0, 1, 1, 0);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].X0, 20);
  EXPECT_EQ(st[0].X1, 40);
  st = s.sys.Decorate(&l, 0, 1, 6, 0, 0, 1, 1, 0);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].X0, 10) << "a run from glyph 1 keeps its leading space";
  // Glyphs 4 and 5 are both trailing spaces, so trimming empties the range.
  EXPECT_TRUE(s.sys.Decorate(&l, 0, 4, 6, 0, 0, 1, 1, 0).empty());
  EXPECT_TRUE(s.sys.Decorate(&l, 1, 0, 6, 0, 0, 1, 1, 0).empty());
  EXPECT_TRUE(s.sys.Decorate(nullptr, 0, 0, 6, 0, 0, 1, 1, 0).empty());
  EXPECT_TRUE(s.sys.Decorate(&l, 0, 3, 3, 0, 0, 1, 1, 0).empty());

  // The widths sum to 20.00005, within the rounding allowance, and 20.2, which rounds up.
  for (auto [second, width] : {std::pair{10.00005f, 20.0f}, std::pair{10.2f, 21.0f}}) {
    Layout w = lineOf(U"ab", s.font, {1, 1}, {10, second});
    st = s.sys.Decorate(&w, 0, 0, 2, 0, 0, 1, 1, 0);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].X1 - st[0].X0, width) << second;
  }
}

// The real binding with chosen underline metrics: position −1.5, thickness 1,
// ascent 10, descent 4.
const ctAPI& chosenMetrics() {
  static const ctAPI a = [] {
    // Starts from the real table, so font creation and glyph ink still come from the actual font.
    ctAPI c = ctApi();
    c.CTFontGetUnderlinePosition = [](handle) { return -1.5; };
    c.CTFontGetUnderlineThickness = [](handle) { return 1.0; };
    c.CTFontGetAscent = [](handle) { return 10.0; };
    c.CTFontGetDescent = [](handle) { return 4.0; };
    return c;
  }();
  return a;
}

TEST(Decorate, StrokesStandOnTheSnappedBaseline) {
  ctSystem s(chosenMetrics());
  ftFace ft(testing::kDejaVuSans);
  const std::uint32_t x = ft.id(U'x');
  Layout l = lineOf(U"xx", s.font, {x, x}, {10, 10});
  std::vector<Stroke> st = s.sys.Decorate(&l, 0, 0, 2, 10, 5, 2, 0, 0);
  ASSERT_EQ(st.size(), 1u);
  // The metrics give offset 1.5 and thickness 1. The baseline is (14 + 5) × 2 = 38, so the stroke
  // spans 38 + 2 to 38 + 4; across, (0 + 10) × 2 = 20 to (20 + 10) × 2 = 60.
  EXPECT_EQ(st[0], (Stroke{20, 60, 40, 42}));

  // A requested thickness: whole pixels, never less than one, centred as before.
  st = s.sys.Decorate(&l, 0, 0, 2, 10, 5, 2, 0, 1.2f);
  ASSERT_EQ(st.size(), 1u);
  // 1.2 × 2 = 2.4 rounds to 2 pixels, and the top is (40 + 42 − 2) / 2 = 40.
  EXPECT_EQ(st[0].Bottom - st[0].Top, 2);
  EXPECT_EQ(st[0].Top, 40);
  st = s.sys.Decorate(&l, 0, 0, 2, 0, 0, 1, 0, 0.1f);
  ASSERT_EQ(st.size(), 1u);
  // 0.1 rounds to 0 and is raised to 1; the stroke stays at 15..16.
  EXPECT_EQ(st[0].Bottom - st[0].Top, 1);
  EXPECT_EQ(st[0].Top, std::floor(st[0].Top));
}

TEST(Decorate, UnderlinesAreCutAroundDescendersButNotUnderCJK) {
  ctSystem s(ctApi());
  ftFace ft(testing::kDejaVuSans);
  const std::uint32_t g = ft.id(U'g'), a = ft.id(U'a'), p = ft.id(U'p');
  const std::vector<float> adv{ft.advance(g, 20), ft.advance(a, 20), ft.advance(p, 20)};
  Layout l = lineOf(U"gap", s.font, {g, a, p}, adv);
  std::vector<Stroke> st = s.sys.Decorate(&l, 0, 0, 3, 0, 0, 1, 0, 0);
  // The descenders of g and p reach into the underline's band, so at least two pieces must remain.
  ASSERT_GE(st.size(), 2u);
  const float t = st[0].Bottom - st[0].Top;
  ASSERT_GT(t, 0);
  // The band in glyph space, from the stroke (baseline row 14).
  const float lo = -(st[0].Bottom - 14), hi = -(st[0].Top - 14);
  for (int k : {0, 2}) {
    const Glyph& gl = l.Lines[0].Glyphs[k];
    auto [ink, ok] = s.eng->inkInBand(l.FontOf(gl), gl.ID, lo, hi);
    ASSERT_TRUE(ok) << k;
    const float h0 = gl.X + ink.first - t, h1 = gl.X + ink.second + t;
    // Each stroke must lie wholly to one side of the widened hole. The bounds repeat the engine's
    // own margin of one thickness.
    for (const Stroke& sk : st) EXPECT_TRUE(sk.X1 <= h0 || sk.X0 >= h1) << "glyph " << k << " at " << sk.X0;
  }
  // Rounding the width up adds less than one unit past the last advance.
  EXPECT_LT(st.back().X1, 0.1f + l.Lines[0].Glyphs[2].X + adv[2] + 1);

  // The same glyphs standing for Han and Hiragana runes: one unbroken stroke.
  Layout cjk = lineOf(U"漢かな", s.font, {g, a, p}, adv);
  st = s.sys.Decorate(&cjk, 0, 0, 3, 0, 0, 1, 0, 0);
  // The glyphs still have descenders; the runes' scripts alone prevent the cuts.
  EXPECT_EQ(st.size(), 1u);
  // A line-through ignores ink.
  st = s.sys.Decorate(&l, 0, 0, 3, 0, 0, 1, 1, 0);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_LT(st[0].Top, 14) << "above the baseline";

  // The fallback engine draws no decorations.
  System stub;
  stub.setEngine(std::make_unique<stubEngine>());
  EXPECT_TRUE(stub.Decorate(&l, 0, 0, 3, 0, 0, 1, 1, 0).empty());
  EXPECT_TRUE(stub.Decorate(&l, 0, 0, 3, 0, 0, 1, 0, 0).empty());
}

TEST(Decorate, LineThroughFromTheOS2TableWithoutXHeight) {
  ctAPI c = ctApi();
  // A zero x-height forces the branch that reads the OS/2 table.
  c.CTFontGetXHeight = [](handle) { return 0.0; };
  testing::ownedFont f("DejaVu Sans", 20);
  auto [h, t] = ctStrikethrough(c, f.h);
  const auto [size, position, upem] = ftFace(testing::kDejaVuSans).strikeout();
  ASSERT_GT(size, 0);
  const double k = 20.0 / upem;
  const double want = (position - size / 2) * k;
  // The thickness comes from the table's strikeout size, not the underline thickness, and is
  // rounded up to whole units.
  EXPECT_EQ(t, std::ceil(size * k));
  // Follows the same odd and even rule as the code: an odd thickness puts the centre on a half.
  EXPECT_EQ(h, std::fmod(t, 2) != 0 ? std::floor(want) + 0.5 : std::floor(want + 0.5));
  // With the real x-height the table is not consulted; only plausible values are checked.
  auto [h2, t2] = ctStrikethrough(ctApi(), f.h);
  EXPECT_GT(h2, 1);
  EXPECT_GT(t2, 0);
}

}  // namespace
}  // namespace ruvi::text
