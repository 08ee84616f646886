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
#include "standin/CoreText/CoreText.h"

namespace ruvi::text {
namespace {

// The stand-in's font set with the CJK and emoji fonts, for one test; the set the
// program started with comes back afterwards.
struct wideFontSet {
  std::string previous;
  wideFontSet() {
    if (const char* path = std::getenv("ZR_TEXT_SCRIPT")) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      previous = s.str();
    }
    zrct_set_script(
        "{\"fonts\": [\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\", "
        "\"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc\", "
        "\"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf\"]}");
  }
  ~wideFontSet() { zrct_set_script(previous.empty() ? nullptr : previous.c_str()); }
};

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
        const GlyphImage img = sys.Glyph(g.Font, g.ID, scale, gx, 0, false);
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

}  // namespace
}  // namespace ruvi::text
