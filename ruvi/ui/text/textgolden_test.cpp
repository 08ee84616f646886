// Text painted by the text painter over the CoreText stand-in (DejaVu, Noto CJK,
// Noto Color Emoji), rendered by the CPU renderer at scale 1 and 2 and compared
// with golden PNG files in testdata/ ("text-<name>-<scale>x.png"). Set
// ZR_UPDATE_GOLDEN=1 to write the files afresh (then look at them before keeping).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"

namespace ruvi::ui {
namespace {

using text::fonttest::wideFontSet;

constexpr Color page = RGB(255, 255, 255), prose = RGB(28, 28, 30), navy = RGB(40, 70, 160),
                rust = RGB(200, 90, 20), moss = RGB(40, 130, 60), tint = RGB(230, 236, 250),
                peach = RGB(252, 226, 200);

// Builds the view in a w × h window, lays it out, places inline elements, lets
// ready adjust the engine, paints (again after making room in a full atlas) and
// compares the rendering.
void textGolden(const std::string& name, float w, float h, const std::function<void(context&)>& view,
                const std::function<void(engine&, context&)>& ready = nullptr) {
  wideFontSet fonts;
  for (float scale : {1.0f, 2.0f}) {
    text::System sys;
    ASSERT_TRUE(testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
    testing::testWindow win;
    win.e->text = &sys;
    win.h.sizeValue = {w, h, scale};
    win.frame([&](Context&) {
      context& c = win.c();
      c.root->Background(page)->Padding(8)->Gap(6);
      view(c);
      layoutTree(c.root, c.w, c.h);
      for (node* n = c.root->first; n; n = n->next)
        if (n->kind == kindText && n->first) placeInline(n, n, 0);
      if (ready) ready(*win.e, c);
      for (int i = 0; i < 3; i++) {
        sys.BeginFrame();
        win.e->paint(c.root, c.w, c.h, scale);
        if (!sys.Full()) break;
        sys.MakeRoom();
      }
      testing::expectGoldenScene("text", name, scale, win.e->scene);
    });
  }
}

node* text(context& c, const std::string& s, float size, Color col) {
  node* n = c.newElement(kindText);
  n->text = s;
  n->ts.size = size, n->ts.color = col;
  n->ts.set |= tsSize | tsColor;
  return n;
}

TEST(TextGolden, DecoratedParagraph) {
  textGolden("decorated", 220, 90, [](context& c) {
    node* p = text(c, "Underlined words wrap onto a second line", 14, prose);
    p->ts.background = tint, p->ts.underline = true;
    p->ts.set |= tsBackground | tsUnderline;
    node* s = text(c, "struck through", 14, rust);
    s->ts.strike = true;
    s->ts.set |= tsStrike;
  });
}

TEST(TextGolden, RichRuns) {
  textGolden("rich", 220, 50, [](context& c) {
    coreRichText(c, {{.Text = "Deep ", .Color = navy, .Background = tint, .Radius = 4},
                     {.Text = "warm ", .Weight = 700, .Color = rust},
                     {.Text = "moss", .Color = moss, .Underline = true, .Background = peach, .Radius = 6}})
        ->ts.size = 16;
  });
}

TEST(TextGolden, WrappedLinkWithFocusRings) {
  node* link = nullptr;
  textGolden(
      "link", 160, 80,
      [&](context& c) {
        node* p = text(c, "Read the ", 14, prose);
        p->Children([&] {
          link = text(c, "release notes online", 14, navy);
          link->ts.underline = true;
          link->ts.set |= tsUnderline;
          link->flags |= flagClickable | flagFocusable;
          text(c, " now.", 14, prose);
        });
      },
      [&](engine& e, context& c) {
        c.theme->Focus = RGBA(40, 110, 240, 160);
        e.focused = link->id;
        e.focusVisible = true;
      });
}

TEST(TextGolden, RightToLeftAndChinese) {
  textGolden("scripts", 240, 60, [](context& c) {
    node* r = text(c, "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 2026", 15, prose);
    r->Direction(RTL);
    text(c, "\u7F3A\u5C11\u539F\u751F\u7EC4\u4EF6\uFF0C\u8BF7\u91CD\u65B0\u5B89\u88C5", 14, prose);
  });
}

}  // namespace
}  // namespace ruvi::ui
