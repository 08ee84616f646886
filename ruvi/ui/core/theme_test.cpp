/*
 * Checks how the built-in themes adapt to preferences and what the theme's helpers answer for
 * unset fields. The table test builds a theme, applies one set of preferences and hands the result
 * to that case's own check. Expected colours are written out as numbers rather than computed with
 * the mixing functions under test.
 */
#include "ruvi/ui/core/theme.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ruvi::ui {
namespace {

// Sets the alpha byte itself, whereas Color::Alpha scales the present one by a factor.
Color withAlpha(const char* hex, uint8_t a) {
  Color c = Hex(hex);
  c.A = a;
  return c;
}

TEST(ThemeTest, FollowCases) {
  struct tc {
    const char* name;
    bool dark;
    Preferences prefs;
    std::function<void(const Theme&)> check;
  };
  const tc cases[] = {
      {"light accent", false, {.Accent = Hex("#007aff")},
       [](const Theme& t) {
         EXPECT_EQ(t.Accent, Hex("#007aff"));
         // Mixing 12% black into #007aff leaves 122 × 0.88 = 107 (0x6b) of green and 224 (0xe0) of
         // blue.
         EXPECT_EQ(t.AccentHover, Hex("#006be0"));
         EXPECT_EQ(t.AccentPressed, Hex("#005cbf"));
         // A quarter of 255 is 63.75, which rounds to 64.
         EXPECT_EQ(t.Selection, withAlpha("#007aff", 64));
         EXPECT_EQ(t.Focus, withAlpha("#007aff", 140));
         EXPECT_EQ(t.AccentText, Hex("#ffffff"));
       }},
      {"dark accent", true, {.Accent = Hex("#007aff")},
       [](const Theme& t) {
         // A fifth of the way to white lifts red from 0 to 51 (0x33) and green from 122 to 149
         // (0x95).
         EXPECT_EQ(t.AccentHover, Hex("#3395ff"));
         EXPECT_EQ(t.AccentPressed, Hex("#0068d9"));
         EXPECT_EQ(t.Selection, withAlpha("#007aff", 102));
         EXPECT_EQ(t.Focus, withAlpha("#3395ff", 153));
       }},
      {"accent alpha only counts as chosen", false, {.Accent = withAlpha("#007aff", 1)},
       [](const Theme& t) { EXPECT_EQ(t.Accent, Hex("#007aff")); }},
      {"light accent gets dark text", false, {.Accent = Hex("#ffc600")},
       [](const Theme& t) { EXPECT_EQ(t.AccentText, Hex("#18181b")); }},
      {"orange keeps white text", true, {.Accent = Hex("#ff9500")},
       [](const Theme& t) { EXPECT_EQ(t.AccentText, Hex("#ffffff")); }},
      {"no accent", false, {.Accent = withAlpha("#ff0000", 0)},
       [](const Theme& t) {
         // The red has alpha 0, so it counts as not chosen and the theme's own accent stays.
         EXPECT_EQ(t.Accent, Hex("#2563eb"));
         EXPECT_EQ(t.AccentHover, Hex("#1d4ed8"));
         EXPECT_EQ(t.Selection, withAlpha("#2563eb", 0x40));
       }},
      {"light high contrast", false, {.HighContrast = true},
       [](const Theme& t) {
         // Red goes 45% of the way from 217 to the text's 24, which gives 130 (0x82).
         EXPECT_EQ(t.Border, Hex("#828286"));
         EXPECT_EQ(t.TextMuted, Hex("#4d4d54"));
         EXPECT_EQ(t.Scrollbar, withAlpha("#000000", 131));
         EXPECT_EQ(t.Focus.A, 255);
       }},
      {"dark high contrast", true, {.HighContrast = true},
       [](const Theme& t) {
         EXPECT_EQ(t.Border, Hex("#909095"));
         EXPECT_EQ(t.TextMuted, Hex("#c2c2c8"));
         EXPECT_EQ(t.Scrollbar, withAlpha("#ffffff", 142));
       }},
      {"text scale 0", false, {.TextScale = 0}, [](const Theme& t) { EXPECT_EQ(t.FontSize, 13); }},
      {"text scale -1", false, {.TextScale = -1}, [](const Theme& t) { EXPECT_EQ(t.FontSize, 13); }},
      {"text scale 1", false, {.TextScale = 1}, [](const Theme& t) { EXPECT_EQ(t.FontSize, 13); }},
      {"text scale 1.5", false, {.TextScale = 1.5f}, [](const Theme& t) { EXPECT_EQ(t.FontSize, 19.5f); }},
      {"reduce motion changes nothing", true, {.ReduceMotion = true},
       [](const Theme& t) { EXPECT_EQ(t, *DarkTheme()); }},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    // A new theme for each case, because follow changes it in place and one case would colour the
    // next.
    auto t = c.dark ? DarkTheme() : LightTheme();
    t->follow(c.prefs);
    c.check(*t);
  }
}

TEST(ThemeTest, BuiltInsAndHelpers) {
  auto l = LightTheme(), d = DarkTheme();
  EXPECT_FALSE(l->Dark);
  EXPECT_TRUE(d->Dark);
  EXPECT_EQ(d->Background, Hex("#18181b"));
  EXPECT_EQ(d->Focus, withAlpha("#60a5fa", 0x99));
  EXPECT_EQ(l->Scrollbar, withAlpha("#000000", 0x52));
  EXPECT_NE(l.get(), LightTheme().get());  // a fresh record every time

  // All metrics are 0 here, so the helpers use their defaults of 4, 13 and 6.
  Theme zero;
  EXPECT_EQ(zero.Space(2), 8);
  EXPECT_EQ(zero.Rem(1), 13);
  EXPECT_EQ(zero.scrollbarWidth(), 6);
  EXPECT_EQ(l->Space(2), 8);
  EXPECT_EQ(l->Rem(2), 26);
  zero.ScrollbarWidth = 9;
  EXPECT_EQ(zero.scrollbarWidth(), 9);

  // The built-in themes leave both inverse colours empty, so text and background swap roles until
  // they are set below.
  auto [bg, fg] = l->inverse();
  EXPECT_EQ(bg, l->Text);
  EXPECT_EQ(fg, l->Background);
  l->Inverse = Hex("#112233");
  l->InverseText = Hex("#445566");
  EXPECT_EQ(l->inverse(), std::make_pair(Hex("#112233"), Hex("#445566")));
}

}  // namespace
}  // namespace ruvi::ui
