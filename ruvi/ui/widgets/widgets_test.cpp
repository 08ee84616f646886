// The small stock widgets: formatted text, spacers and dividers in rows and
// columns, where a link's click goes and its hover underline, images' aspect and
// icons' natural size, the disclosure chevron, the selected look and column fitting.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/paint/svg.hpp"

namespace ruvi::ui {
namespace widgets_test {

struct widgetRig : testing::frameRig {
  // Only sets the window size. Unlike a rig that draws at once, each test assigns its body first
  // and then calls frame() itself.
  widgetRig() { h.sizeValue = {300, 200, 1}; }
  Context& ctx() { return *e->public_; }
};

TEST(Widgets, TextfFormatsPrintfStyle) {
  widgetRig r;
  node* n = nullptr;
  // The doubled percent sign prints a single one, and %.1f turns 60.0 into "60.0".
  r.body = [&](context&) { n = Textf(r.ctx(), "%d of %s: %.1f%%", 3, "five", 60.0).node(); };
  r.frame();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->kind, kindText);
  EXPECT_EQ(n->text, "3 of five: 60.0%");
}

TEST(WidgetsDeathTest, TextfWithAFormatItsArgumentsDoNotFitStops) {
  widgetRig r;
  // The second %d has no argument, which the formatter reports as an error and textf turns into a
  // fatal stop.
  r.body = [&](context&) { Textf(r.ctx(), "%d and %d", 1); };
  // The body runs inside frame(), so that is the call expected to die.
  EXPECT_DEATH(r.frame(), "ui: Textf format");
}

TEST(Widgets, DividersAndSpacersInRowsAndColumns) {
  widgetRig r;
  node *rowLine = nullptr, *colLine = nullptr, *s1 = nullptr, *s2 = nullptr;
  r.body = [&](context&) {
    Row(r.ctx()).Size(200, 40).Children([&] {
      Box(r.ctx()).Size(40, 10);
      s1 = Spacer(r.ctx()).node();
      rowLine = Divider(r.ctx()).node();
      Box(r.ctx()).Size(19, 10);
      s2 = Spacer(r.ctx()).node();
    });
    // With the children aligned to the start, the line's full width of 120 can only come from the
    // divider's own stretch.
    Column(r.ctx()).Size(120, 60).AlignItems(AlignStart).Children([&] {
      Box(r.ctx()).Size(10, 10);
      colLine = Divider(r.ctx()).node();
    });
  };
  r.frame();
  EXPECT_EQ(rowLine->w, 1);
  EXPECT_EQ(rowLine->h, 40);
  EXPECT_EQ(colLine->w, 120);
  EXPECT_EQ(colLine->h, 1);
  EXPECT_EQ(rowLine->bg, r.e->c.theme->Border);
  EXPECT_EQ(s1->w, 70);
  EXPECT_EQ(s2->w, 70);
}

TEST(Links, WhereAClickGoes) {
  // A push needs both a router and a target that is a path. "//example.com/a" names a host and is
  // opened, while "///no-host" has an empty host and still counts as a path. A broken percent
  // escape is not a path either, so it goes to the platform.
  struct {
    bool inRouter;
    const char* target;
    linkRoute want;
  } cases[] = {
      {true, "/settings/general", linkRoute::push},
      {true, "about?tab=2#top", linkRoute::push},
      {true, "///no-host", linkRoute::push},
      {true, "https://example.com/a", linkRoute::open},
      {true, "mailto:someone@example.com", linkRoute::open},
      {true, "//example.com/a", linkRoute::open},
      {true, "1a:b", linkRoute::open},      // no URL: the platform says why
      {true, "/bad%zzescape", linkRoute::open},
      {true, "", linkRoute::none},
      {false, "/settings/general", linkRoute::open},
      {false, "https://example.com/a", linkRoute::open},
      {false, "", linkRoute::none},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(linkRouteFor(tc.inRouter, tc.target), tc.want) << tc.target << (tc.inRouter ? " in a router" : "");
}

TEST(Links, OutsideARouterAClickOpensTheTargetAndHoverUnderlines) {
  // A path, a full address and an empty target: without a router the first two take the same
  // route, and the last does nothing.
  for (const char* target : {"/settings", "https://example.com/", ""}) {
    SCOPED_TRACE(target);
    widgetRig r;
    node* l = nullptr;
    r.body = [&](context&) { l = Link(r.ctx(), "Read more", target).node(); };
    r.frame();
    EXPECT_EQ(l->widget, "Link");
    EXPECT_EQ(l->ts.color, r.e->c.theme->Accent);
    // The node keeps the cursor as its enum value plus one.
    EXPECT_EQ(l->cursor, static_cast<uint8_t>(ui::Cursor::Pointer) + 1);
    EXPECT_FALSE(l->ts.underline);
    // Hover alone must change the look and open nothing, which the count of zero below confirms
    // before the click.
    r.e->hover = {l->id};
    r.frame();
    EXPECT_TRUE(l->ts.underline);
    EXPECT_EQ(r.h.count(testing::recordingHost::opOpenURL), 0);
    // Puts a click into the element's state; the link's action finds it through Clicked() in the
    // next frame.
    r.e->states.at(l->id)->clicks = 1;
    r.frame();
    // *target is the terminating zero for the empty string, so no opening is expected there, and
    // h.opened stays empty too.
    EXPECT_EQ(r.h.count(testing::recordingHost::opOpenURL), *target ? 1 : 0);
    EXPECT_EQ(r.h.opened, target);
    r.e->hover.clear();
    r.frame();
    EXPECT_FALSE(l->ts.underline);
  }
}

// A picture source of a given size that is neither a bitmap nor an SVG.
class sizedSource : public ImageSource {
 public:
  sizedSource(float w, float h) : w(w), h(h) {}
  std::pair<float, float> imageSize() const override { return {w, h}; }
  float w, h;
};

TEST(Images, AspectFromTheSourceAndNaturalSizes) {
  scene::SourceImage px;
  // Four bytes per pixel make a row of 200 pixels 800 bytes long, and the buffer 80000 bytes in
  // total.
  px.MaxX = 200, px.MaxY = 100, px.Stride = 800;
  px.Pix.assign(200 * 100 * 4, 255);
  auto bitmap = NewBitmap(px);
  auto wide = MustParseSVG(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12"/></svg>)");
  widgetRig r;
  node *b = nullptr, *flat = nullptr, *none = nullptr, *icon = nullptr;
  r.body = [&](context&) {
    b = Image(r.ctx(), bitmap).node();
    // With height 0 there is no ratio to compute, so the aspect has to stay 0.
    flat = Image(r.ctx(), std::make_shared<sizedSource>(10, 0)).node();
    // A null source still yields a usable element: the modifier after it takes effect, and the
    // natural size is zero.
    none = Image(r.ctx(), nullptr).Fit(2).node();
    // The font size sets the icon's height, and the 24 by 12 drawing makes it twice as wide: 26 by
    // 13. Aligning it to the start keeps the layout from stretching it, so w and h equal the
    // natural size.
    icon = Icon(r.ctx(), wide).FontSize(13).AlignSelf(AlignStart).node();
  };
  r.frame();
  EXPECT_EQ(b->kind, kindImage);
  EXPECT_EQ(b->image, bitmap);
  EXPECT_FLOAT_EQ(b->aspect, 2);
  EXPECT_EQ(intrinsicSize(b), (std::pair<float, float>{200, 100}));
  EXPECT_EQ(flat->aspect, 0);
  EXPECT_EQ(none->image, nullptr);
  EXPECT_EQ(none->fit, 2);
  EXPECT_EQ(intrinsicSize(none), (std::pair<float, float>{0, 0}));
  EXPECT_EQ(intrinsicSize(icon), (std::pair<float, float>{26, 13}));
  EXPECT_EQ(icon->w, 26);
  EXPECT_EQ(icon->h, 13);
}

TEST(Disclosure, ChevronPointsByAngleAndDirection) {
  struct {
    float angle;
    bool rtl;
    float tipX, tipY;  // from the centre to the tip; twice that from the ends' middle
  } cases[] = {
      {0, false, 2, 0},
      {90, false, 0, 2},
      {0, true, -2, 0},
      {90, true, 0, 2},
  };
  const Rect box{10, 20, 16, 16};  // s = 2: a 4 by 8 chevron
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.angle) + (tc.rtl ? " rtl" : " ltr"));
    // At angle 0, left to right, the centre is (18, 28) and the path runs (16, 24), (20, 28), (16,
    // 32).
    const Path p = disclosurePath(box, tc.angle, tc.rtl);
    ASSERT_EQ(p.cmds.size(), 3u);
    const Point a = p.cmds[0].pts[0], tip = p.cmds[1].pts[0], e = p.cmds[2].pts[0];
    // The ends lie as far behind the centre as the tip lies in front of it, hence the factor 2.
    // For the first case that is 20 - 16 = 4. The tolerance absorbs the rounding of the rotation.
    EXPECT_NEAR(tip.X - (a.X + e.X) / 2, 2 * tc.tipX, 1e-4);
    EXPECT_NEAR(tip.Y - (a.Y + e.Y) / 2, 2 * tc.tipY, 1e-4);
    // Turning and mirroring keep lengths, so this distance is the same in every case.
    EXPECT_NEAR(std::hypot(a.X - e.X, a.Y - e.Y), 8, 1e-4) << "the ends are 4s apart";
    EXPECT_NEAR(tip.X, 18 + tc.tipX, 1e-4) << "s from the centre";
    EXPECT_NEAR(tip.Y, 28 + tc.tipY, 1e-4);
  }
}

TEST(Widgets, SelectedLook) {
  widgetRig r;
  node *on = nullptr, *off = nullptr;
  const Color own = RGB(1, 2, 3);
  r.body = [&](context&) {
    on = Box(r.ctx()).Selected(true).node();
    // The colour is set before Selected(false), to show that the call leaves it in place.
    off = Box(r.ctx()).Background(own).Selected(false).node();
  };
  r.frame();
  EXPECT_EQ(on->checked, 2);
  EXPECT_EQ(on->bg, r.e->c.theme->Accent);
  EXPECT_EQ(on->ts.color, r.e->c.theme->AccentText);
  EXPECT_EQ(off->checked, 1);
  EXPECT_EQ(off->bg, own);
}

TEST(Tables, FittingAColumnGivesEveryCellTheWidestWidthAndRecordsIt) {
  widgetRig r;
  TableLayout table;
  // Stands for a pending request to fit the column "name"; applying the fit clears it.
  tableDrag drag{.fit = "name"};
  tableFit fit;
  std::vector<node*> cells;
  r.body = [&](context& c) {
    // The body renews the request on each run, with done back at false. The object itself lives
    // outside the body, because the node keeps only a pointer to it and uses it after the body has
    // returned.
    fit = tableFit{.id = "name", .layout = &table, .drag = &drag};
    // Drops the pointers collected by an earlier run of the body, so that only cells of the
    // current build are measured.
    cells.clear();
    node* col = Column(r.ctx()).AlignItems(AlignStart).node();
    col->Children([&] {
      for (float w : {80.0f, 120.0f, 95.0f}) {
        // The preset width of 30 and the grow factor would both distort the result if apply() left
        // them in place.
        node* cell = Box(r.ctx()).Width(30).Grow(1).node();  // fitting resets the width
        cell->Children([&] { Box(r.ctx()).Size(w, 10); });
        cells.push_back(cell);
      }
    });
    // Copies the list once it is complete; cells added to the vector later would not reach the
    // fit.
    fit.cells = cells;
    col->colFit = &fit;
    (void)c;
  };
  r.frame();
  EXPECT_TRUE(fit.done);
  EXPECT_EQ(drag.fit, "");
  ASSERT_EQ(table.Widths.size(), 1u);
  // The widest of 80, 120 and 95.
  EXPECT_EQ(table.Widths.at("name"), 120);
  for (node* cell : cells) {
    EXPECT_EQ(cell->w, 120);
    EXPECT_EQ(cell->grow, 0);
    EXPECT_EQ(cell->shrink, 0);
  }
  // A request runs once: a second application changes nothing.
  table.Widths.clear();
  // done is still true from the frame, so apply() returns before it measures or writes, and the
  // emptied map stays empty.
  fit.apply();
  EXPECT_TRUE(table.Widths.empty());
}

}  // namespace widgets_test
}  // namespace ruvi::ui
