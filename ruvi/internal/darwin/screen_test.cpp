// Displays, the pointer and the theme over the desktop's displays and appearance.
#include "ruvi/internal/darwin/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "standin/desktop/desktop.h"

// One of the desktop's calls, typed by its declaration.
#define ZRD(name) ::ruvi::darwin::backendtest::desktop<decltype(&::name)>(#name)

namespace ruvi::darwin {
namespace {

// Each test starts and ends on a freshly reset desktop, so displays, accents, the Dock and the
// dark switch set by one test do not carry into the next.
class ScreenService : public backendtest::Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    ZRD(zrd_reset)();
  }
  void TearDown() override {
    // The forced source is dropped while the backend is still usable, before the base class tears
    // down; an empty source follows the system, as SourceForcesOrFollowsTheSystem checks.
    b_->Theme().SetSource("");
    ZRD(zrd_reset)();
    Service::TearDown();
  }
};

TEST_F(ScreenService, DisplaysInTopLeftPoints) {
  EXPECT_TRUE(b_->Screen().Displays().empty());
  ZRD(zrd_add_display)(7, 0, 0, 1440, 900, 2);
  // This display sits above the main one: its top is at y -1080 and its height is 1080, so its
  // lower edge meets the main display's top at y 0.
  ZRD(zrd_add_display)(9, 200, -1080, 1920, 1080, 1);
  ZRD(zrd_set_display_info)(7, 0, 1, "Built-in Retina Display");
  ZRD(zrd_set_display_info)(9, 89.5, 0, "Studio Display");
  // With a 24-point menu bar and this 70-point Dock, the main work area begins at y 24 and is 900
  // - 24 - 70 = 806 points high.
  ZRD(zrd_set_dock)(zrd_dock_bottom, 70);
  const auto displays = b_->Screen().Displays();
  ASSERT_EQ(displays.size(), 2u);
  const platform::Display& main = displays[0];
  EXPECT_EQ(main.ID, 7);
  EXPECT_EQ(main.Label, "Built-in Retina Display");
  EXPECT_EQ(main.Bounds, (platform::Rect{0, 0, 1440, 900}));
  // The menu bar above and the Dock below are not part of the work area.
  EXPECT_EQ(main.WorkArea, (platform::Rect{0, 24, 1440, 900 - 24 - 70}));
  EXPECT_EQ(main.ScaleFactor, 2);
  EXPECT_EQ(main.Rotation, 0);
  EXPECT_TRUE(main.Internal);
  EXPECT_TRUE(main.Primary);
  const platform::Display& above = displays[1];
  EXPECT_EQ(above.ID, 9);
  EXPECT_EQ(above.Label, "Studio Display");
  EXPECT_EQ(above.Bounds, (platform::Rect{200, -1080, 1920, 1080}));
  EXPECT_EQ(above.WorkArea, above.Bounds);  // the menu bar is on the main display only
  EXPECT_EQ(above.ScaleFactor, 1);
  EXPECT_EQ(above.Rotation, 90);  // rounded half away from zero
  EXPECT_FALSE(above.Internal);
  EXPECT_FALSE(above.Primary);

  ZRD(zrd_set_dock)(zrd_dock_left, 50);
  // A Dock on the left moves the work area's x to 50 and leaves 1440 - 50 = 1390 points of width;
  // the height regains the bottom strip, 900 - 24 = 876.
  EXPECT_EQ(b_->Screen().Displays()[0].WorkArea, (platform::Rect{50, 24, 1390, 876}));
}

TEST_F(ScreenService, CursorPointFromTheMainDisplaysTopLeft) {
  ZRD(zrd_add_display)(1, 0, 0, 1280, 800, 1);
  ZRD(zrd_add_display)(2, 0, -600, 1000, 600, 1);
  struct Case {
    double x, y;
    platform::Point want;
  };
  // Fractions round to whole points, so 640.5, 399.5 becomes 641, 400; a negative y is kept, and
  // 1279, 799 is the last whole point inside the 1280 by 800 display.
  for (const auto& c : std::vector<Case>{{0, 0, {0, 0}},
                                         {640.5, 399.5, {641, 400}},
                                         {100, -300, {100, -300}},  // on the display above
                                         {1279, 799, {1279, 799}}}) {
    ZRD(zrd_set_pointer)(c.x, c.y);
    EXPECT_EQ(b_->Screen().CursorPoint(), c.want) << c.x << "," << c.y;
  }
}

TEST_F(ScreenService, AccentColourAndAccessibilityFlags) {
  struct Case {
    double rgba[4];
    platform::Color want;
  };
  // A channel is clamped to 0..1, scaled by 255 and rounded: 0.5 gives 127.5 and so 128, -0.2
  // gives 0, 1.4 gives 255, 0.25 gives 63.75 and so 64. Alpha comes back as 255 even when 0.3 was
  // set.
  for (const auto& c : std::vector<Case>{{{0.5, 0.0, 1.0, 0.3}, {128, 0, 255, 255}},
                                         {{-0.2, 1.4, 0.25, 1.0}, {0, 255, 64, 255}},
                                         {{0.0, 0.478, 1.0, 1.0}, {0, 122, 255, 255}}}) {
    ZRD(zrd_set_accent)(0, c.rgba);
    const auto p = b_->Theme().Preferences();
    EXPECT_EQ(p.Accent, c.want) << c.rgba[0] << "," << c.rgba[1] << "," << c.rgba[2];
    EXPECT_EQ(p.TextScale, 0);
  }
  EXPECT_EQ(b_->Theme().Preferences().ReduceMotion, false);
  // The three flags are reduced motion, reduced transparency and high contrast, in that order; the
  // mixed values 1, 0, 1 would expose a swap of the middle one.
  ZRD(zrd_set_accessibility)(1, 0, 1);
  const auto p = b_->Theme().Preferences();
  EXPECT_TRUE(p.ReduceMotion);
  EXPECT_FALSE(p.ReduceTransparency);
  EXPECT_TRUE(p.HighContrast);
  EXPECT_EQ(b_->Theme().UIFont(), "");
  EXPECT_EQ(b_->Theme().FontRendering(), platform::FontRendering{});
}

TEST_F(ScreenService, AccentIsReadInTheApplicationsAppearance) {
  // Two pure colours, one per appearance, make the answer show which appearance the accent was
  // resolved in.
  const double light[4] = {1, 0, 0, 1}, dark[4] = {0, 0, 1, 1};
  ZRD(zrd_set_accent)(0, light);
  ZRD(zrd_set_accent)(1, dark);
  b_->Theme().SetSource("dark");
  // Drawing code elsewhere made the light appearance current; reading keeps it so.
  const objc::ID aqua = send(class_("NSAppearance"), "appearanceNamed:", nsString("NSAppearanceNameAqua"));
  send(class_("NSAppearance"), "setCurrentAppearance:", aqua);
  // Blue is the dark accent, although Aqua was made current just above; the next check shows that
  // the read put the caller's current appearance back.
  EXPECT_EQ(b_->Theme().Preferences().Accent, (platform::Color{0, 0, 255, 255}));
  EXPECT_EQ(send(class_("NSAppearance"), "currentAppearance"), aqua);
  b_->Theme().SetSource("light");
  EXPECT_EQ(b_->Theme().Preferences().Accent, (platform::Color{255, 0, 0, 255}));
  // The current appearance is state outside the backend, so the test clears it itself.
  send(class_("NSAppearance"), "setCurrentAppearance:", objc::ID{});
}

TEST_F(ScreenService, SourceForcesOrFollowsTheSystem) {
  auto& theme = b_->Theme();
  EXPECT_FALSE(theme.IsDark());
  theme.SetSource("dark");
  EXPECT_TRUE(theme.IsDark());
  // The system is now dark, so a false answer below can come only from the forced light source.
  ZRD(zrd_set_dark)(1);
  theme.SetSource("light");
  EXPECT_FALSE(theme.IsDark());
  // Matching is case-sensitive: "Dark" is not "dark" and follows the system. Each round first
  // forces light, so a dark answer proves that the second call lifted the force.
  for (const char* follows : {"Dark", "", "system"}) {
    theme.SetSource("light");
    theme.SetSource(follows);
    EXPECT_TRUE(theme.IsDark()) << '"' << follows << '"';
  }
  // The source is still "system" from the last round, so the switch shows without another
  // SetSource.
  ZRD(zrd_set_dark)(0);
  EXPECT_FALSE(theme.IsDark());
}

TEST_F(ScreenService, DesktopChangesReachThemeChanged) {
  // Taking the record here discards what set-up logged; each later take must then hold just the
  // one call its change caused.
  rec_->take();
  ZRD(zrd_set_dark)(1);
  EXPECT_EQ(rec_->take(), std::vector<std::string>{"ThemeChanged"});
  const double green[4] = {0, 1, 0, 1};
  ZRD(zrd_set_accent)(1, green);
  EXPECT_EQ(rec_->take(), std::vector<std::string>{"ThemeChanged"});
  ZRD(zrd_set_accessibility)(0, 1, 0);
  EXPECT_EQ(rec_->take(), std::vector<std::string>{"ThemeChanged"});
  // A forced appearance hides the system's switch, but its own change is reported.
  b_->Theme().SetSource("light");
  EXPECT_EQ(rec_->take(), std::vector<std::string>{"ThemeChanged"});
  // The system goes from dark back to light, but the forced light appearance stays the same, so
  // nothing is reported.
  ZRD(zrd_set_dark)(0);
  EXPECT_TRUE(rec_->take().empty());
}

}  // namespace
}  // namespace ruvi::darwin
