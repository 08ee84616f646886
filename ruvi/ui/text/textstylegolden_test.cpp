// The text style set through the element interface, painted over the CoreText
// stand-in in the light and the dark theme at scale 1 and 2, compared with
// testdata/textstyle-<theme>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes them afresh).
#include <gtest/gtest.h>

#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace textstylegolden_test {

// A text in the theme's colour, then a column whose colour, size and spacing its texts inherit, some overriding them,
// and a text cut with an ellipsis.
void styledColumn(Context& ctx) {
  const Color accent = RGB(200, 90, 20), mark = RGB(40, 110, 240);
  Text(ctx, "The theme's text colour").Margin(8, 8, 0, 8);
  Column(ctx).Padding(8).Gap(4).TextColor(accent).FontSize(13).LetterSpacing(0.5f).Children([&] {
    Text(ctx, "Inherited colour and size");
    Text(ctx, "Own colour, bold and larger").TextColor(mark).Bold().FontSize(16);
    Text(ctx, "Italic and underlined").Italic().Underline();
    Text(ctx, "Struck through, light").Strikethrough().FontWeight(300);
    Text(ctx, "Wide letters").LetterSpacing(3);
    Text(ctx, "Lines one and a half apart wrap onto two").LineHeight(1.5f).Width(200);
    Text(ctx, "A long line that does not fit and ends in an ellipsis").SingleLine().Width(200);
  });
}

TEST(TextStyleGolden, InheritedAndOverridden) {
  text::fonttest::wideFontSet fonts;
  for (bool dark : {false, true}) {
    for (float scale : {1.0f, 2.0f}) {
      text::System sys;
      ASSERT_TRUE(testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
      testing::testWindow win;
      win.e->text = &sys;
      win.h.dark = dark;
      win.h.sizeValue = {240, 220, scale};
      win.frame([&](Context& ctx) {
        styledColumn(ctx);
        context& c = win.c();
        layoutTree(c.root, c.w, c.h);
        for (int i = 0; i < 3; i++) {
          sys.BeginFrame();
          win.e->paint(c.root, c.w, c.h, scale);
          if (!sys.Full()) break;
          sys.MakeRoom();
        }
        testing::expectGoldenScene("textstyle", dark ? "dark" : "light", scale, win.e->scene);
      });
    }
  }
}

}  // namespace textstylegolden_test
}  // namespace ruvi::ui
