// The palette, the built-in icons and picture, and the shared widgets and effects
// in real windows on the in-memory backend.
#include "app/style.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/views_test.hpp"
#include "ruvi/ui/motion.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using ui::Hex;
using viewtest::ViewWindow;

TEST(Palette, BothColumnsAndTheThemeAccent) {
  struct col {
    const char* name;
    ui::Color palette::* field;
    const char *light, *dark;
  };
  const col cols[] = {
      {"window", &palette::window, "#F2F2F4FF", "#1E1E20FF"},
      {"toolbar", &palette::toolbar, "#F6F6F7FF", "#262629FF"},
      {"group", &palette::group, "#FFFFFFFF", "#2C2C2FFF"},
      {"separator", &palette::separator, "#00000017", "#FFFFFF17"},
      {"fill", &palette::fill, "#0000000E", "#FFFFFF1A"},
      {"text", &palette::text, "#1D1D1FFF", "#F2F2F7FF"},
      {"secondary", &palette::secondary, "#3C3C439E", "#EBEBF599"},
      {"tertiary", &palette::tertiary, "#3C3C4352", "#EBEBF552"},
      {"success", &palette::success, "#28A745FF", "#30D158FF"},
      {"warning", &palette::warning, "#E68C00FF", "#FF9F0AFF"},
      {"danger", &palette::danger, "#D70015FF", "#FF453AFF"},
      {"card", &palette::card, "#FFFFFFFF", "#28282BFF"},
      {"highlight", &palette::highlight, "#0A84FF33", "#0A84FF57"},
      {"purple", &palette::purple, "#AF52DEFF", "#BF5AF2FF"},
      {"content", &palette::content, "#FFFFFFFF", "#1E1E20FF"},
      {"groupHover", &palette::groupHover, "#F7F7F8FF", "#343437FF"},
      {"shade", &palette::shade, "#0000000D", "#00000000"},
  };
  ui::Theme light, dark;
  light.Accent = Hex("#123456FF");
  dark.Dark = true;
  dark.Accent = Hex("#654321FF");
  const palette l = paletteFor(light), d = paletteFor(dark);
  for (const col& c : cols) {
    EXPECT_EQ(l.*c.field, Hex(c.light)) << c.name;
    EXPECT_EQ(d.*c.field, Hex(c.dark)) << c.name;
  }
  EXPECT_EQ(l.accent, light.Accent);
  EXPECT_EQ(d.accent, dark.Accent);
  static_assert(sizeof(palette) == 18 * sizeof(ui::Color));
}

TEST(Palette, AlphaScaling) {
  const struct {
    const char* colour;
    float f;
    uint8_t alpha;
  } cases[] = {
      {"#0A84FFFF", 0.14f, 36}, {"#00000033", 0.6f, 31}, {"#0A84FFFF", 0, 0},
      {"#0A84FFFF", -1, 0},     {"#0A84FF80", 2, 255},   {"#0A84FFFF", 1, 255},
  };
  for (const auto& c : cases) {
    const ui::Color got = Hex(c.colour).Alpha(c.f);
    EXPECT_EQ(got.A, c.alpha) << c.colour << " × " << c.f;
    EXPECT_EQ(got.R, Hex(c.colour).R);
    EXPECT_EQ(got.B, Hex(c.colour).B);
  }
}

TEST(BuiltinImages, EveryIconAndTheApplicationPicture) {
  init();
  EXPECT_EQ(iconNames().size(), 30u);
  for (std::string_view name : iconNames()) {
    auto s = icon(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->Size(), (std::pair<float, float>{24, 24})) << name;
    EXPECT_EQ(icon(name), s) << "parsed once: " << name;
  }
  ASSERT_TRUE(appIcon);
  EXPECT_EQ(appIcon->imageSize(), (std::pair<float, float>{512, 512}));
}

TEST(BuiltinImagesDeathTest, BadDataStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_DEATH(mustBitmap(junk), "");
  EXPECT_DEATH(icon("no-such-icon"), "no built-in icon");
}

}  // namespace
}  // namespace zindrel
