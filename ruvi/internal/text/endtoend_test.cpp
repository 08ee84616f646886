// Text laid out and shaped on CoreText (the stand-in), rasterised through the atlases
// and drawn by the CPU renderer, compared with golden PNG files in testdata/. Set
// ZR_UPDATE_GOLDEN=1 to write them afresh (then look at them before keeping).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"

namespace ruvi::text {
namespace {

using fonttest::wideFontSet;

constexpr scene::Color kInk{28, 28, 30, 255}, kPage{250, 249, 246, 255};

// Paints a layout at (x, y) points as a toolkit painter does, through the frame
// protocol, and renders it; underline: one underline under every line.
void paint(System& sys, const Layout& l, float x, float y, float scale, bool underline, scene::Scene& s) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.Reset(s.Width, s.Height, kPage);
    s.Ops.clear();
    s.Glyphs.clear();
    s.Text = sys.TextParams();
    for (std::size_t li = 0; li < l.Lines.size(); ++li) {
      const Line& line = l.Lines[li];
      for (const Glyph& g : line.Glyphs) {
        if (!g.Font || g.Object) continue;
        const float gx = (x + line.X + g.X) * scale;
        const GlyphImage img = sys.Glyph(l.FontOf(g), g.ID, scale, gx, 0, false);
        if (!img.OK) continue;
        scene::Glyph sg;
        sg.X = std::floor(gx) + img.Left;
        sg.Y = sys.Baseline((y + g.Y) * scale) + img.Top;  // Glyph.Y is the layout's baseline
        sg.W = img.W;
        sg.H = img.H;
        sg.U = img.X;
        sg.V = img.Y;
        sg.UW = img.W;
        sg.VH = img.H;
        sg.Color = kInk;
        sg.Colored = img.Colored;
        s.Glyphs.push_back(sg);
      }
    }
    scene::Op op;
    op.Kind = scene::KindGlyphs;
    op.Start = 0;
    op.End = static_cast<std::int32_t>(s.Glyphs.size());
    s.Ops.push_back(op);
    if (underline) {
      for (std::size_t li = 0; li < l.Lines.size(); ++li) {
        const int n = static_cast<int>(l.Lines[li].Glyphs.size());
        for (const Stroke& st : sys.Decorate(&l, static_cast<int>(li), 0, n, x, y, scale, Underline, 0)) {
          scene::Op u;
          u.Rect = {st.X0, st.Top, st.X1 - st.X0, st.Bottom - st.Top};
          u.Color = kInk;
          s.Ops.push_back(u);
        }
      }
    }
    if (!sys.Full()) break;
    sys.MakeRoom();
  }
  sys.EndFrame();
}

void golden(const std::string& name, const scene::Scene& s) {
  raster::Renderer r;
  r.Render(s);
  const std::vector<std::uint8_t> got = base::goldentest::Straight(r.Image.RGBA());
  const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/" + name + ".png";
  EXPECT_TRUE(base::goldentest::Golden(path, static_cast<int>(s.Width), static_cast<int>(s.Height), got));
}

struct drawnText {
  wideFontSet fonts;
  System sys;
  scene::Scene s;
  drawnText(std::int64_t w, std::int64_t h) {
    auto e = newCoreText();
    if (!e) base::Fatalf("the CoreText stand-in cannot be bound: {}", e.error().Message());
    sys.setEngine(std::move(*e));
    s.Width = w;
    s.Height = h;
    s.Scale = 2;
    s.MaskAtlas = &sys.MaskAtlas;
    s.ColorAtlas = &sys.ColorAtlas;
  }
};

TEST(EndToEnd, MixedScriptParagraphWithUnderline) {
  drawnText d(432, 136);
  d.sys.BeginFrame();
  auto l = d.sys.Layout(Params{.Text = "Typing gap quickly, \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, "
                                       "\u4E2D\u6587\u8BCD\u5178 and \U0001F600 emoji.",
                               .Style = {.Family = "DejaVu Sans", .Size = 16},
                               .Width = 200});
  ASSERT_GE(l->Lines.size(), 2u);
  paint(d.sys, *l, 8, 6, 2, true, d.s);
  EXPECT_GT(d.sys.ColorAtlas.W, 1) << "the emoji went to the colour atlas";
  golden("mixed_paragraph", d.s);
}

TEST(EndToEnd, ChineseInterfaceLine) {
  drawnText d(456, 44);
  d.sys.BeginFrame();
  auto l = d.sys.Layout(Params{.Text = "\u7F3A\u5C11\u539F\u751F\u7EC4\u4EF6\uFF0C\u8BF7\u91CD\u65B0\u5B89\u88C5 Zindrel",
                               .Style = {.Family = "DejaVu Sans", .Size = 13}});
  ASSERT_EQ(l->Lines.size(), 1u);
  paint(d.sys, *l, 6, 4, 2, false, d.s);
  golden("chinese_interface", d.s);
}

TEST(EndToEnd, KeycapsAndRedHeart) {
  drawnText d(420, 44);
  d.sys.BeginFrame();
  auto l = d.sys.Layout(Params{.Text = "Keys 1\uFE0F\u20E3 #\uFE0F\u20E3 9\uFE0F\u20E3 love \u2764\uFE0F",
                               .Style = {.Family = "DejaVu Sans", .Size = 16}});
  ASSERT_EQ(l->Lines.size(), 1u);
  paint(d.sys, *l, 6, 4, 2, false, d.s);
  golden("keycaps_heart", d.s);
}

std::string familyOf(const shapedRun& r) {
  CFStringRef s = CTFontCopyFamilyName(reinterpret_cast<CTFontRef>(r.font ? r.font->native : 0));
  std::string out = cf::Text(s);
  if (s) CFRelease(s);
  return out;
}

// Every grapheme cluster is drawn by one font that has all of its characters, so no
// missing-glyph box shows where an installed font covers the cluster; U+FE0F asks for
// the colour emoji font, U+FE0E for a text font.
TEST(Fallback, ClusterInOneFontThatHasAllOfIt) {
  wideFontSet fonts;
  auto api = sharedCoreText();
  ASSERT_TRUE(api.has_value());
  coreText e(**api);
  const std::string sans = "DejaVu Sans", cjk = "Noto Sans CJK", emoji = "Noto Color Emoji";
  struct Case {
    const char* name;
    std::u32string text;
    std::vector<std::string> families;  // of the runs in order; a prefix for CJK
    bool covered = true;                // some installed font has every character
    bool one = false;                   // shaped into one glyph
  } cases[] = {
      {"keycap one", U"1\uFE0F\u20E3", {emoji}, true, true},
      {"keycap number sign", U"#\uFE0F\u20E3", {emoji}, true, true},
      {"keycap between words", U"a 1\uFE0F\u20E3 b", {sans, emoji, sans}},
      {"enclosing circle", U"x\u20DD", {cjk}},
      // No installed font has U+1AB0: the base's font draws the cluster.
      {"mark no font has", U"a\u1AB0", {sans}, false},
      {"red heart", U"\u2764\uFE0F", {emoji}, true, true},
      {"smiling face", U"\u263A\uFE0F", {emoji}, true, true},
      {"heart as text", U"\u2764", {sans}},
      {"text presentation", U"\u263A\uFE0E", {sans}},
      {"umbrella as text", U"\u2614\uFE0E", {sans}},
      {"umbrella as emoji by default", U"\u2614", {emoji}},
      // Only the colour font has a watch: the text form cannot be had.
      {"watch as text", U"\u231A\uFE0E", {emoji}},
      {"flag", U"\U0001F1EF\U0001F1F5", {emoji}, true, true},
      {"family", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", {emoji}, true, true},
      {"skin tone", U"\U0001F44D\U0001F3FD", {emoji}, true, true},
      {"accent the base font has", U"e\u0301", {sans}},
  };
  for (const Case& c : cases) {
    e.resetScratch();
    auto lines = e.shape(c.text, Style{.Family = "DejaVu Sans", .Size = 14}, {}, 0, false, false);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    std::vector<std::string> got;
    int glyphs = 0;
    for (const shapedRun& r : lines[0].runs) {
      std::string family = familyOf(r);
      if (family.starts_with(cjk)) family = cjk;
      got.push_back(family);
      for (const Glyph& g : r.glyphs) {
        if (c.covered) {
          EXPECT_NE(g.ID, 0u) << c.name << ": a missing glyph in " << family << " at rune " << g.Cluster;
        }
        ++glyphs;
      }
    }
    EXPECT_EQ(got, c.families) << c.name;
    EXPECT_GT(glyphs, 0) << c.name;
    if (c.one) {
      EXPECT_EQ(glyphs, 1) << c.name << ": an emoji sequence is one picture";
    }
  }
}

}  // namespace
}  // namespace ruvi::text
