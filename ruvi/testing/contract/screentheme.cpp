// The screen and theme cases of the contract suite.
#include "ruvi/testing/contract/contract.hpp"

namespace ruvi::contract {

// Drives the world's displays, pointer, appearance and accent colour, then checks that the
// backend's Screen and Theme report the same. The theme case empties the handler's recorded calls
// before a change it counts, so the single ThemeChanged it expects belongs to that change.
void DisplaysAndPointerAsPlaced(World& w) {
  auto& screen = w.backend().Screen();
  w.placeDisplays({{1, {0, 0, 1440, 900}, 2, "Built-in Display", true}, {2, {1440, -200, 1920, 1080}, 1, "External", false}});
  const auto displays = screen.Displays();
  ASSERT_EQ(displays.size(), 2u);
  const auto& main = displays[0];
  EXPECT_EQ(main.ID, 1);
  EXPECT_EQ(main.Label, "Built-in Display");
  EXPECT_EQ(main.Bounds, (platform::Rect{0, 0, 1440, 900}));
  EXPECT_EQ(main.ScaleFactor, 2);
  EXPECT_TRUE(main.Internal);
  EXPECT_TRUE(main.Primary);
  // The menu bar along the top is left out of the work area.
  EXPECT_EQ(main.WorkArea.X, 0);
  EXPECT_EQ(main.WorkArea.Width, 1440);
  // The bar's height is left open: with Y at 25, say, the height must be 875 to end at 900.
  EXPECT_GT(main.WorkArea.Y, 0);
  EXPECT_EQ(main.WorkArea.Y + main.WorkArea.Height, 900);
  const auto& other = displays[1];
  EXPECT_EQ(other.ID, 2);
  EXPECT_EQ(other.Label, "External");
  EXPECT_EQ(other.Bounds, (platform::Rect{1440, -200, 1920, 1080}));
  EXPECT_EQ(other.WorkArea, other.Bounds);
  EXPECT_EQ(other.ScaleFactor, 1);
  EXPECT_FALSE(other.Internal);
  EXPECT_FALSE(other.Primary);

  // The last point lies on the second display: 1500 is past 1440, and -100 is between -200 and
  // 880, so negative coordinates must read back too.
  for (const platform::Point p : {platform::Point{0, 0}, platform::Point{700, 450}, platform::Point{1500, -100}}) {
    w.movePointer(p);
    EXPECT_EQ(screen.CursorPoint(), p);
  }
  w.placeDisplays({{1, {0, 0, 1440, 900}, 2, "Built-in Display", true}});
  EXPECT_EQ(screen.Displays().size(), 1u);
}

void ThemeFollowsTheSystemUnlessForced(World& w) {
  auto& theme = w.backend().Theme();
  theme.SetSource("");
  w.setSystemAppearance(false);
  stepUntilCalls(w, "", 0);
  // Drops calls left from the setup, so the one counted below comes from the switch to dark.
  w.handler().take();
  EXPECT_FALSE(theme.IsDark());

  w.setSystemAppearance(true);
  EXPECT_EQ(stepUntilCalls(w, "ThemeChanged", 1).size(), 1u);
  EXPECT_TRUE(theme.IsDark());
  theme.SetSource("light");
  EXPECT_FALSE(theme.IsDark());
  theme.SetSource("Dark");  // not a source: the system decides
  EXPECT_TRUE(theme.IsDark());
  // With the system light, a dark answer can come only from the forced source.
  w.setSystemAppearance(false);
  theme.SetSource("dark");
  EXPECT_TRUE(theme.IsDark());
  theme.SetSource("");
  EXPECT_FALSE(theme.IsDark());

  w.handler().take();
  w.setAccentColor({10, 200, 30, 255});
  EXPECT_EQ(stepUntilCalls(w, "ThemeChanged", 1).size(), 1u);
  const auto prefs = theme.Preferences();
  EXPECT_EQ(prefs.Accent, (platform::Color{10, 200, 30, 255}));
  EXPECT_EQ(prefs.TextScale, 0);
  EXPECT_EQ(theme.UIFont(), "");
}

}  // namespace ruvi::contract
