// The palette, the built-in icons and picture, and the shared widgets and effects
// in real windows on the in-memory backend.
#include "app/style.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/views_test.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using ui::Hex;
using viewtest::ViewWindow;

// Checks each field against its literal colour in both appearances. The expected values are
// written out again here, so a changed or swapped entry in either positional table shows up under
// the field's name.
TEST(Palette, BothColumnsAndTheThemeAccent) {
  struct col {
    const char* name;
    // A pointer to member lets one loop read the same field from both palettes.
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
  // The two accents differ from each other, so the checks below show that each palette took the
  // accent of its own theme.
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
  // The 17 rows above plus accent make 18 colours. Adding a field to palette breaks the build
  // here, a reminder to extend the table.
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
  // A count fixed by hand: adding or removing a built-in icon means changing it too.
  EXPECT_EQ(iconNames().size(), 30u);
  for (std::string_view name : iconNames()) {
    auto s = icon(name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->Size(), (std::pair<float, float>{24, 24})) << name;
    // Equal pointers show that a second lookup returns the cached object and does not parse again.
    EXPECT_EQ(icon(name), s) << "parsed once: " << name;
  }
  ASSERT_TRUE(appIcon);
  EXPECT_EQ(appIcon->imageSize(), (std::pair<float, float>{512, 512}));
}

TEST(BuiltinImagesDeathTest, BadDataStops) {
  // The threadsafe style runs the test binary anew for the child process instead of continuing in
  // a forked copy, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  // Decoded here first to learn the decoder's own message, which mustBitmap is then expected to
  // print. HasSubstr compares it literally, so punctuation in it is not read as a regular
  // expression.
  const auto decoded = ui::DecodeBitmap(junk);
  ASSERT_FALSE(decoded);
  EXPECT_DEATH(mustBitmap(junk), ::testing::HasSubstr(decoded.error().Message()));
  EXPECT_DEATH(icon("no-such-icon"), "no built-in icon");
}


// The palette of the window's appearance, as the views take it.
palette themePalette(ui::Context& ctx) { return paletteFor(*ctx.Theme()); }

// The in-flow children of n.
std::vector<ui::node*> kidsOf(ui::node* n) {
  // Follows the first and next links in order; a null node gives an empty list, so a failed lookup
  // ends in a size mismatch and not a crash.
  std::vector<ui::node*> out;
  for (ui::node* k = n ? n->first : nullptr; k; k = k->next) out.push_back(k);
  return out;
}

class Widgets : public ViewWindow {};

// Covers a section with and without title and note, and with zero to three rows. The column's
// child count is one for the card plus one for each text that is not empty: "Title" and "Note"
// give 3.
TEST_F(Widgets, SectionShowsTitleCardNoteAndInsetSeparators) {
  const struct {
    const char* title;
    const char* note;
    int rows;
    size_t children;  // of the section's column
  } cases[] = {
      {"", "", 0, 1}, {"", "", 1, 1}, {"Title", "", 3, 2}, {"", "Note", 2, 2}, {"Title", "Note", 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "title \"" << c.title << "\" note \"" << c.note << "\" rows " << c.rows);
    openView([&](ui::Context& ctx) {
      const palette p = themePalette(ctx);
      std::vector<rowBuilder> rows;
      // i is captured by value because the builders run after this loop has ended; ctx and p
      // outlive them, since section calls the builders within this pass. Each row gets a key,
      // which tells it from the unkeyed separators when the tree is read back.
      for (int i = 0; i < c.rows; i++)
        rows.push_back([&ctx, &p, i] { ctx.Key(fmt::format("row-{}", i)); row(ctx, "Row", "", nullptr, p); });
      ui::Column(ctx).Padding(10).Children([&] {
        ctx.Key("section");
        section(ctx, c.title, c.note, rows, p);
      });
    });
    // The element tree is read on the main thread, where it is built.
    ruvi::onMain([&] {
      ui::node* sec = findNode("section");
      ASSERT_TRUE(sec);
      const auto kids = kidsOf(sec);
      ASSERT_EQ(kids.size(), c.children);
      // A title comes first in the column and moves the card to index 1; without one the card is
      // at index 0.
      ui::node* cardNode = kids[c.title[0] ? 1 : 0];
      const ui::Rect cardBox = cardNode->Bounds();
      int separators = 0, rowsSeen = 0;
      for (ui::node* k : kidsOf(cardNode)) {
        // Only separators have no key, so an empty key identifies them.
        if (k->key.empty()) {
          separators++;
          const ui::Rect r = k->Bounds();
          EXPECT_EQ(r.H, 1);
          EXPECT_EQ(r.X, cardBox.X + 1 + 14);            // inside the 1-point border
          EXPECT_EQ(r.X + r.W, cardBox.X + cardBox.W - 1);  // to the right edge
        } else {
          rowsSeen++;
        }
      }
      EXPECT_EQ(rowsSeen, c.rows);
      // Separators stand between rows, so there is one fewer than rows; the max keeps zero rows
      // from expecting -1.
      EXPECT_EQ(separators, std::max(c.rows - 1, 0));
      if (c.rows == 0) {
        EXPECT_GT(cardBox.W, 0);  // an empty card is still there
      }
    });
    // Closes this case's window before the next case opens its own.
    ruvi::onMain([&] { w->destroy(); });
  }
}

// Checks the minimum height of 44 and that absent parts leave no empty elements behind: no
// subtitle means one child in the title column, and no trailing builder means no second child in
// the row.
TEST_F(Widgets, RowsHaveAMinimumHeightAndOnlyWhatTheyAreGiven) {
  openView([&](ui::Context& ctx) {
    const palette p = themePalette(ctx);
    ui::Column(ctx).Children([&] {
      ctx.Key("plain");
      row(ctx, "Title", "", nullptr, p);
      ctx.Key("detailed");
      row(ctx, "Title", "Detail", [&] { ui::Text(ctx, "On"); }, p);
    });
  });
  ruvi::onMain([&] {
    ui::node* plain = findNode("plain");
    ui::node* detailed = findNode("detailed");
    EXPECT_EQ(plain->Bounds().H, 44);
    EXPECT_GE(detailed->Bounds().H, 44);
    // The title column alone, holding only the title.
    ASSERT_EQ(kidsOf(plain).size(), 1u);
    EXPECT_EQ(kidsOf(kidsOf(plain)[0]).size(), 1u);
    // The title column (title and detail) and the control.
    ASSERT_EQ(kidsOf(detailed).size(), 2u);
    EXPECT_EQ(kidsOf(kidsOf(detailed)[0]).size(), 2u);
  });
}

// GoogleTest runs suites whose names end in DeathTest before the others, which is why this test
// has a fixture of its own.
class WidgetsDeathTest : public ViewWindow {};

TEST_F(WidgetsDeathTest, RowWithoutBelowStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The window is opened inside the death statement, since rowWith needs a build pass to be called
  // from; everything it starts belongs to the child process.
  EXPECT_DEATH(openView([&](ui::Context& ctx) { rowWith(ctx, "Title", nullptr, nullptr, paletteFor(ui::Theme{})); }),
               "rowWith needs a builder");
}

// Looks at one element shaded through card and one shaded by menuSelect directly. In the dark
// appearance the shadow list must be empty, not merely hold a transparent entry.
TEST_F(Widgets, ShadowsOnlyInTheLightAppearance) {
  for (bool dark : {false, true}) {
    openView([&](ui::Context& ctx) {
      const palette p = themePalette(ctx);
      ui::Column(ctx).Padding(10).Gap(10).Children([&] {
        ctx.Key("card");
        card(ui::Box(ctx).Size(50, 20), 8, p);
        // An empty pick function is enough here, as the menu is never opened.
        menuSelect(ctx, "select", "Choice", "A", 120, nullptr, p, {"A", "B"});
      });
    }, {.dark = dark});
    ruvi::onMain([&] {
      for (const char* k : {"card", "select"}) {
        ui::node* n = findNode(k);
        if (dark) {
          EXPECT_TRUE(n->shadows.empty()) << k;
        } else {
          ASSERT_EQ(n->shadows.size(), 1u) << k;
          const ui::shadow& s = n->shadows[0];
          EXPECT_EQ((std::array<float, 4>{s.x, s.y, s.blur, s.spread}), (std::array<float, 4>{0, 1, 3, 0})) << k;
          EXPECT_EQ(s.color, Hex("#0000000D")) << k;
        }
      }
    });
    ruvi::onMain([&] { w->destroy(); });
  }
}

// Black to white makes each colour channel equal to 255 times the eased progress, so the curve can
// be read straight from the red value.
TEST_F(Widgets, HoverFillTweensOnTheDefaultCurve) {
  const ui::Color rest = Hex("#000000FF"), hover = Hex("#FFFFFFFF");
  openView([&](ui::Context& ctx) {
    ui::Column(ctx).Padding(10).Children([&] {
      ctx.Key("box");
      hoverFill(ui::Box(ctx).Size(60, 30), rest, hover);
    });
  });
  auto bg = [&] { return onTree([&](ui::node*) { return findNode("box")->bg; }); };
  EXPECT_EQ(bg(), rest);
  hoverKey("box");  // the pass that sees the pointer sets the target
  // 60 ms is half of the 120 ms tween, hence EaseOut(0.5) below. The tolerance of 1.5 leaves room
  // for rounding to whole channel values.
  advance(60ms);
  frame();
  const float want = 255 * ui::EaseOut(0.5f);
  EXPECT_NEAR(bg().R, want, 1.5);
  // 200 ms is longer than the whole tween, so the colour must have arrived exactly.
  run(200ms);
  EXPECT_EQ(bg(), hover);
  leave();
  run(200ms);
  EXPECT_EQ(bg(), rest);
}

// Both scales used by the widgets are checked on the width as displayed: 100 × 0.96 = 96 for the
// plain button and 40 × 0.88 = 35.2 for the icon button.
TEST_F(Widgets, PressedButtonsShrinkAndSpringBack) {
  openView([&](ui::Context& ctx) {
    const palette p = themePalette(ctx);
    ui::Row(ctx).Padding(20).Gap(20).Children([&] {
      ctx.Key("button");
      buttonFX(ui::ButtonBase(ctx).Size(100, 40), p.group, p.groupHover);
      iconButton(ctx, "icon", icon("x"), "Close", 40, 16, p, p.tertiary);
    });
  });
  const struct {
    const char* key;
    float w, scale;
  } cases[] = {{"button", 100, 0.96f}, {"icon", 40, 0.88f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto width = [&] { return bounds(c.key).W; };
    EXPECT_FLOAT_EQ(width(), c.w);
    pressKey(c.key);
    run(100ms);
    EXPECT_LT(width(), c.w);  // on its way
    // The spring's duration is 500 ms; three times that lets the remaining motion fall below the
    // 0.01 tolerance.
    run(1500ms);
    EXPECT_NEAR(width(), c.w * c.scale, 0.01);
    releaseKey(c.key);
    run(1500ms);
    EXPECT_NEAR(width(), c.w, 0.01);
  }
}

// Runs once with the palette's tertiary colour, which must turn to secondary under the pointer,
// and once with danger, which must stay as given. The button's background goes to fill in both
// runs.
TEST_F(Widgets, QuietIconButtonsBrightenUnderThePointer) {
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "tertiary" : "danger");
    // Filled in by the build pass, so the expectations below use the very palette the button was
    // built with.
    palette seen;
    openView([&](ui::Context& ctx) {
      seen = themePalette(ctx);
      ui::Row(ctx).Padding(20).Children([&] {
        iconButton(ctx, "icon", icon("x"), "Close", 28, 14, seen, quiet ? seen.tertiary : seen.danger);
      });
    });
    auto colour = [&] {
      // The icon is the button's only child, and its colour is kept as a text colour.
      return onTree([&](ui::node*) { return kidsOf(findNode("icon"))[0]->ts.color; });
    };
    const ui::Color rest = quiet ? seen.tertiary : seen.danger;
    EXPECT_EQ(colour(), rest);
    hoverKey("icon");
    run(300ms);
    EXPECT_EQ(colour(), quiet ? seen.secondary : rest);
    EXPECT_EQ(onTree([&](ui::node*) { return findNode("icon")->bg; }), seen.fill);
    leave();
    run(300ms);
    EXPECT_EQ(colour(), rest);
    ruvi::onMain([&] { w->destroy(); });
  }
}

// "B" is one of the options and "Z" is not. With "Z" the button still shows it, no item is
// checked, and choosing either A or B counts as a change.
TEST_F(Widgets, SelectButtonListsOptionsAndPicksOnlyAChange) {
  const std::vector<std::string> options = {"A", "B", "C"};
  for (const char* value : {"B", "Z"}) {
    SCOPED_TRACE(value);
    std::vector<std::string> picks;
    openView([&](ui::Context& ctx) {
      const palette p = themePalette(ctx);
      ui::Row(ctx).Padding(20).Children([&] {
        menuSelect(ctx, "select", "Choice", value, 120, [&](const std::string& s) { picks.push_back(s); }, p,
                   options);
      });
    });
    // It shows the value as given.
    EXPECT_EQ(onTree([&](ui::node*) { return kidsOf(kidsOf(findNode("select"))[0])[0]->text; }), value);
    // Opening the menu runs its builder for the first time; the items it lists are compared with
    // the options in order.
    clickKey("select");
    const auto shown = menuItems();
    ASSERT_EQ(shown.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(shown[i].Label, options[i]);
      EXPECT_EQ(shown[i].Type, ruvi::platform::MenuItemType::CheckBox);
      EXPECT_EQ(shown[i].Checked, options[i] == value) << options[i];
    }
    // Choosing A calls onPick once with "A"; choosing B calls it only when B is
    // not the value.
    for (const std::string choice : {"A", "B"}) {
      // Each choice starts from an empty list, so a pick left over from the previous one cannot
      // satisfy the check.
      picks.clear();
      clickKey("select");
      ASSERT_TRUE(chooseMenuItem(choice));
      // Gives the window time for the menu builder to run again with the choice, which is when
      // onPick is called.
      run(50ms);
      if (choice != value) EXPECT_EQ(picks, std::vector<std::string>{choice});
      else EXPECT_TRUE(picks.empty());
    }
    ruvi::onMain([&] { w->destroy(); });
  }
}

// The horizontal extent of red pixels on row y, and the vertical extent on column x,
// of a frame (half-open; {0, 0} when none).
std::pair<int, int> redRun(const viewtest::capturedFrame& f, int y, int x, bool vertical) {
  // from keeps the first red pixel and to is one past the last, so red at 14 to 53 gives {14, 54}.
  // Gaps in between are not noticed. Only one of x and y is used, depending on the direction.
  int from = -1, to = -1;
  const int n = vertical ? f.height : f.width;
  for (int i = 0; i < n; i++) {
    // Pixels are stored row by row with four bytes each, so the index is (row × width + column) ×
    // 4.
    const size_t at = (size_t(vertical ? i : y) * size_t(f.width) + size_t(vertical ? x : i)) * 4;
    // Thresholds instead of an exact match let pixels slightly blended at an edge still count as
    // red.
    const bool red = f.rgba[at] > 128 && f.rgba[at + 1] < 100 && f.rgba[at + 2] < 100;
    if (red && from < 0) from = i;
    if (red) to = i + 1;
  }
  return from < 0 ? std::pair{0, 0} : std::pair{from, to};
}

// Follows slider through its two states: before layout the chosen item is coloured itself,
// afterwards the track paints the highlight, which then glides to a newly chosen item.
TEST_F(Widgets, SliderPaintsTheItemFirstThenGlides) {
  const ui::Color red = Hex("#FF0000FF");
  int selected = 0;
  // Per pass: whether the selected item had the colour as its own background, and
  // whether the track had the highlight's drawing hook.
  std::vector<std::pair<bool, bool>> looks;
  openView([&](ui::Context& ctx) {
    // Items differ in width and the last one in height, so a change from the first to the last
    // alters all that the highlight takes from its item except the top edge, which AlignStart
    // keeps common.
    const float widths[] = {40, 60, 50}, heights[] = {24, 24, 32};
    ui::Column(ctx).Padding(10).Children([&] {
      ctx.Key("track");
      ui::Element track = ui::Row(ctx).Gap(4).Padding(4).AlignItems(ui::AlignStart);
      std::vector<ui::Element> items;
      track.Children([&] {
        for (int i = 0; i < 3; i++) {
          ctx.Key(fmt::format("seg-{}", i));
          items.push_back(ui::Box(ctx).Size(widths[i], heights[i]));
        }
      });
      // Called after Children, when the items vector is filled; slider reads the bounds of both
      // elements.
      slider(track, items[size_t(selected)], red, 6);
      looks.emplace_back(items[size_t(selected)].node()->bg == red, bool(track.node()->paintFn));
    });
  }, {.width = 240, .height = 80});
  // The first pass: the item's own background, no highlight on the track; once
  // laid out, the highlight and no background of the item.
  frame();
  // Two passes are the least that can show both states; front is the first pass and back the
  // latest.
  ASSERT_GE(looks.size(), 2u);
  EXPECT_EQ(looks.front(), (std::pair{true, false}));
  EXPECT_EQ(looks.back(), (std::pair{false, true}));
  const ui::Rect first = bounds("seg-0"), last = bounds("seg-2");
  // Row 10 below the items' top lies inside the shortest item and past the corner radius of 6, so
  // the red run there has the highlight's full width.
  auto across = [&] { return redRun(cpuFrame(), int(first.Y + 10), 0, false); };
  EXPECT_EQ(across(), (std::pair<int, int>{int(first.X), int(first.X + first.W)}));

  selected = 2;
  frame();  // the pass that asks for the new target
  // 32 ms is early in the 280 ms spring, so the left edge must lie strictly between the two items.
  run(32ms);
  const auto mid = across();
  EXPECT_GT(mid.first, int(first.X));
  EXPECT_LT(mid.first, int(last.X));
  // Vertical position and height follow the new item at once.
  const int midX = (mid.first + mid.second) / 2;
  EXPECT_EQ(redRun(cpuFrame(), 0, midX, true), (std::pair<int, int>{int(last.Y), int(last.Y + last.H)}));
  run(1500ms);
  EXPECT_EQ(across(), (std::pair<int, int>{int(last.X), int(last.X + last.W)}));
}

// One scene per family of widget states: a titled section of three rows (a switch,
// a select button, an icon button), pills, tinted pills, key caps, status labels,
// icon chips and a segmented control with its slider.
void widgetSheet(ui::Context& ctx, bool* on) {
  const palette p = themePalette(ctx);
  ui::Column(ctx).Fill().Padding(16).Gap(14).Background(p.window).Children([&] {
    section(ctx, "General", "Changes apply at once.",
            {
                [&] { row(ctx, "Launch at login", "Starts with the computer", [&] { ui::Switch(ctx, on); }, p); },
                [&] {
                  row(ctx, "Language", "", [&] { menuSelect(ctx, "lang", "Language", "English", 110, nullptr, p, {"English"}); },
                      p);
                },
                [&] {
                  row(ctx, "Vocabulary", "12 words",
                      [&] { iconButton(ctx, "delete", icon("trash-2"), "Delete", 26, 15, p, p.tertiary); }, p);
                },
            },
            p);
    ui::Row(ctx).Gap(6).Children([&] {
      pill(ctx, "noun", p);
      tintPill(ctx, "due", p.accent, p.accent.Alpha(0.14f));
      tintPill(ctx, "known", p.success, p.success.Alpha(0.14f));
      keycap(ctx, "Shift", 11, p);
      keycap(ctx, "A", 11, p);
    });
    ui::Row(ctx).Gap(12).Children([&] {
      statusLabel(ctx, icon("circle-check"), "Connected", p.success);
      statusLabel(ctx, icon("triangle-alert"), "No key", p.warning);
    });
    ui::Row(ctx).Gap(10).Children([&] {
      iconChip(ctx, icon("sparkles"), 28, p.accent);
      iconChip(ctx, icon("book-open-text"), 28, p.purple);
      iconChip(ctx, icon("flame"), 28, p.warning);
    });
    ui::Element track = ui::Row(ctx).Padding(2).Gap(2).Radius(8).Background(p.fill);
    // Assigned inside the builder below and used after it, which works because Children runs its
    // builder at once.
    ui::Element chosen;
    track.Children([&] {
      for (const char* label : {"Words", "Context", "Translate"}) {
        ui::Element item = ui::Text(ctx, label).FontSize(12).TextColor(p.text).Padding(3, 10);
        if (std::string_view(label) == "Context") chosen = item;
      }
    });
    slider(track, chosen, p.group, 6);
  });
}

class WidgetSheet : public ViewWindow {};

// Renders the sheet in both appearances at scales 1 and 2. The CPU frame is compared with a stored
// golden image, and the GPU frame must equal that CPU frame in every channel.
TEST_F(WidgetSheet, GoldensOnTheCPUAndTheSoftwareGPU) {
  init();
  // The switch gets a pointer to this, so it is declared outside the loops and outlives each
  // window.
  bool on = true;
  for (bool dark : {false, true})
    for (double scale : {1.0, 2.0}) {
      const std::string name = fmt::format("style-sheet-{}-{}x", dark ? "dark" : "light", int(scale));
      SCOPED_TRACE(name);
      // Declared outside the renderer loop because the GPU run compares against it; the CPU run
      // therefore has to come first.
      viewtest::capturedFrame cpu;
      for (bool gpu : viewtest::renderers()) {
        openView([&](ui::Context& ctx) { widgetSheet(ctx, &on); },
                 {.width = 340, .height = 410, .scale = scale, .dark = dark, .gpu = gpu});
        advance(600ms);  // the slider has its highlight from the second frame on
        frame();
        if (!gpu) {
          cpu = cpuFrame();
          expectGolden(name, cpu);
        } else {
          // rfind with position 0 is a starts-with test. It makes sure the frame really took the
          // GPU path, as otherwise the comparison could match without testing it.
          EXPECT_EQ(ruvi::onMainValue([&] { return host->framePath().rfind("drawn on the GPU", 0); }), 0u);
          EXPECT_EQ(viewtest::differingChannels(gpuFrame(), cpu), 0);
        }
        ruvi::onMain([&] { w->destroy(); });
      }
    }
}

// Draws each icon in black on white and counts dark pixels, which catches an icon that parses but
// paints nothing.
TEST_F(WidgetSheet, EveryIconDraws) {
  openView([&](ui::Context& ctx) {
    ui::Row(ctx).Wrap().Padding(8).Gap(8).Background(Hex("#FFFFFFFF")).Fill().Children([&] {
      for (std::string_view name : iconNames()) {
        ctx.Key(std::string(name));
        ui::Icon(ctx, icon(name)).FontSize(24).TextColor(Hex("#000000FF"));
      }
    });
  }, {.width = 330, .height = 200});
  const viewtest::capturedFrame f = cpuFrame();
  for (std::string_view name : iconNames()) {
    const ui::Rect r = bounds(std::string(name));
    ASSERT_GT(r.W, 0) << name;
    int ink = 0;
    for (int y = int(r.Y); y < int(r.Y + r.H) && y < f.height; y++)
      for (int x = int(r.X); x < int(r.X + r.W) && x < f.width; x++)
        ink += f.rgba[(size_t(y) * size_t(f.width) + size_t(x)) * 4] < 128;
    EXPECT_GT(ink, 10) << name;
  }
}

// The harness's keyboard: typing goes to the focused field, keys reach shortcuts.
TEST_F(WidgetSheet, HarnessTypesAndSendsKeys) {
  std::string value;
  int escapes = 0;
  openView([&](ui::Context& ctx) {
    ui::Column(ctx).Padding(10).Children([&] {
      ctx.Key("field");
      ui::TextInput(ctx, &value).Width(200);
    });
    if (ctx.Shortcut(0, ruvi::platform::KeyEscape)) escapes++;
  });
  clickKey("field");
  type("hello");
  EXPECT_EQ(value, "hello");
  sendKey(ruvi::platform::KeyEscape);
  EXPECT_EQ(escapes, 1);
}

}  // namespace
}  // namespace zindrel
