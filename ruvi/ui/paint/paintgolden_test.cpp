// Painted frames rendered by the CPU renderer at scale 1 and 2 and compared with
// golden PNG files in testdata/ ("paint-<name>-<scale>x.png"). Set
// ZR_UPDATE_GOLDEN=1 to write the files afresh (then look at them before keeping).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/visual.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/paint/path.hpp"

namespace ruvi::ui {
namespace {

// Builds small views, paints them and checks the resulting scenes as images, which catches changes
// in look that op lists do not show. Every test goes through paintGolden, which runs the view
// callback, layout, an optional adjustment and the paint inside one frame, then hands the engine's
// scene over for comparison. This happens once per scale, so the callbacks run twice and must
// build the same tree both times. The tests use fixed sizes and mostly these shared colours, since
// any change to them changes the images.
constexpr Color card = RGB(255, 255, 255), edge = RGB(196, 200, 208), deep = RGB(40, 70, 160),
                warm = RGB(240, 150, 40), shade = RGBA(0, 0, 0, 90);

// Builds the view in a 160 × 100 window, lays it out, lets ready adjust the laid-out
// tree (hover, scroll offsets), paints it and compares the rendering.
void paintGolden(const std::string& name, const std::function<void(context&)>& view,
                 const std::function<void(engine&, context&)>& ready = nullptr) {
  for (float scale : {1.0f, 2.0f}) {
    // A new text system and window for each scale, so that no masks or element state carry over
    // from the first pass. The text system is declared first and so outlives the window that
    // points to it.
    text::testing::fakeSystem<> fs;
    testing::testWindow w;
    w.e->text = &fs.sys;
    w.h.sizeValue = {160, 100, scale};
    w.frame([&](Context&) {
      context& c = w.c();
      view(c);
      // Layout comes before ready, which may rely on laid-out elements, and ready comes before the
      // paint, which has to see its changes.
      layoutTree(c.root, c.w, c.h);
      if (ready) ready(*w.e, c);
      w.e->paint(c.root, c.w, c.h, scale);
      // As the frame loop does: paint again once the mask atlas has made room.
      for (int i = 0; i < 4 && fs.sys.Full(); i++) {
        // Each paint replaces the scene, so repeating it leaves one frame's ops and not several.
        // The loop ends after 4 rounds even if the atlas stays full.
        fs.sys.MakeRoom();
        w.e->paint(c.root, c.w, c.h, scale);
      }
      testing::expectGoldenScene("paint", name, scale, w.e->scene);
    });
  }
}

TEST(PaintGolden, Card) {
  paintGolden("card", [](context& c) {
    c.root->Padding(16)->Row()->Gap(16);
    // The row fits the window: 16 + 70 + 16 + 40 + 16 = 158 of 160 points. This card has its
    // shadow outside, the next one inside its border.
    c.newElement(kindBox)->Size(70, 60)->Background(card)->Radius(10)->Border(1, edge)->Shadow(0, 4, 8, 0, shade);
    c.newElement(kindBox)->Size(40, 60)->Background(card)->Radius(8)->Border(2, deep)->InsetShadow(0, 2, 6, 1, shade);
  });
}

// A web view that never gets a native side: only its hole is painted.
struct holeOnlyView : surface::WebView {
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn*) override { return nullptr; }
};

TEST(PaintGolden, WebViewHole) {
  paintGolden("webview-hole", [](context& c) {
    c.root->Padding(14)->Background(RGB(222, 230, 242));
    // Fills the padded area, as 14 + 132 + 14 = 160 and 14 + 72 + 14 = 100. The tinted root behind
    // it makes the hole stand out from the card.
    node* box = c.newElement(kindBox)->Size(132, 72)->Background(card)->Radius(16)->Border(3, deep)->Padding(5);
    box->webView = std::make_shared<holeOnlyView>();
  });
}

TEST(PaintGolden, Fills) {
  paintGolden("fills", [](context& c) {
    // Two boxes take 66 + 8 + 66 = 140 of the 144 points inside the padding and a third does not
    // fit, so the four wrap into two lines of two.
    c.root->Padding(8)->Row()->Wrap()->Gap(8);
    ui::LinearGradient g;
    g.From = deep, g.To = warm, g.Angle = 90;
    c.newElement(kindBox)->Size(66, 38)->LinearGradient(g)->Radius(6);
    // Same colours and angle as the box before, so the two differ only in how the colours between
    // the ends are mixed.
    g.Oklab = true;
    c.newElement(kindBox)->Size(66, 38)->LinearGradient(g)->Radius(6);
    ui::ConicGradient cg;
    // The last stop repeats the first colour, so no seam shows where the turn closes.
    cg.Stops = {{deep, 0}, {warm, 0.5f}, {deep, 1}};
    c.newElement(kindBox)->Size(66, 38)->ConicGradient(cg)->Radius(-12);
    c.newElement(kindBox)->Size(66, 38)->Background(card)->Stripes(warm, 3, 5, 45)->Radius(6);
  });
}

TEST(PaintGolden, Borders) {
  paintGolden("borders", [](context& c) {
    c.root->Padding(12)->Row()->Gap(12);
    c.newElement(kindBox)->Size(60, 60)->Background(card)->Border(2, deep)->BorderStyle(BorderDashed)->Radius(8);
    ui::LinearGradient g;
    g.From = deep, g.To = warm, g.Angle = 135;
    // BorderWidth gives only the thickness; the paint comes from the gradient, which has to follow
    // the rounded ring.
    c.newElement(kindBox)->Size(60, 60)->Background(card)->BorderWidth(4)->BorderLinearGradient(g)->Radius(12);
  });
}

TEST(PaintGolden, Dividers) {
  paintGolden("dividers", [](context& c) {
    c.root->Padding(8)->Row()->Gap(12);
    // Three items need 3 × 22 + 2 × 8 = 82 of the 90 points and a fourth would need 112, so six
    // items make two lines and the dividers have to cope with wrapping.
    node* row = c.newElement(kindBox)->Row()->Wrap()->Width(90)->Gap(8)->AlignItems(AlignStart)->Background(card);
    row->Dividers(1, deep);
    row->Children([&] {
      for (int i = 0; i < 6; i++) c.newElement(kindBox)->Size(22, 20)->Background(edge);
    });
    node* col = c.newElement(kindBox)->Width(40)->Gap(6)->Padding(4)->Background(card);
    col->Dividers(2, warm);
    col->Children([&] {
      for (int i = 0; i < 4; i++) c.newElement(kindBox)->Height(12)->Background(edge);
    });
  });
}

TEST(PaintGolden, ScrollViewHovered) {
  // Set anew by the view callback in each pass and read by the ready callback of the same pass, so
  // it never refers to a tree from the scale before.
  node* view = nullptr;
  paintGolden(
      "scroll",
      [&](context& c) {
        c.root->Padding(10);
        view = c.newElement(kindBox)->Size(140, 80)->Background(card)->Border(1, edge)->Radius(6);
        view->flags |= flagScrollX | flagScrollY;
        // The content is 240 high in a view of 80, so an offset of 60 is well within the
        // scrollable range.
        view->st->scrollY = 60;
        view->Children([&] {
          node* content = c.newElement(kindBox)->Size(300, 240)->Stripes(edge, 2, 10, 0)->Background(card);
          // Spans 20 to 50 from the content's top, so the offset of 60 moves it wholly out of
          // view; it would show up if scrolling were ignored.
          content->Children([&] { c.newElement(kindBox)->Size(30, 30)->Margin(20)->Background(warm); });
        });
      },
      [&](engine& e, context& c) {
        // A fixed translucent colour keeps the image independent of the theme's own value and lets
        // the stripes show through the bars.
        c.theme->Scrollbar = RGBA(0, 0, 0, 120);
        // Puts the view under the pointer without any pointer event; this must happen before the
        // paint.
        e.hover = {view->id};
      });
}

TEST(PaintGolden, DebugOutlines) {
  paintGolden("debug", [](context& c) {
    c.root->Padding(8);
    // Only the outer box calls Debug(), so the image records what that setting does for its
    // children, which have a margin, padding and borders.
    node* outer = c.newElement(kindBox)->Padding(8)->Margin(4)->Gap(6)->Row()->Debug();
    outer->Children([&] {
      c.newElement(kindBox)->Size(40, 30)->Margin(6);
      c.newElement(kindBox)->Size(30, 30)->Padding(5)->BorderWidth(2);
    });
  });
}

TEST(PaintGolden, DrawHookInRoundedClip) {
  paintGolden("draw", [](context& c) {
    c.root->Padding(10);
    c.newElement(kindBox)->Size(140, 80)->Draw([](Painter& p, Rect b) {
      // Everything drawn in the callback is cut to the rounded box. The fill and the gradient band
      // below have radius 0, so their round outer corners come from this clip alone.
      p.Clip(b, 14, [&] {
        p.Fill(b, card, 0);
        ui::LinearGradient g;
        g.From = deep, g.To = warm, g.Angle = 180;
        p.FillGradient({b.X, b.Y, b.W, 24}, g, 0);
        // Slightly slanted, 2 points down over 120 across, so its edges need smoothing; the next
        // line does the same near the vertical.
        p.Line(b.X + 10, b.Y + 40, b.X + 130, b.Y + 42, 2, deep);
        p.Line(b.X + 70, b.Y + 30, b.X + 72, b.Y + 76, 1, warm);
        p.Stroke({b.X + 12, b.Y + 50, 40, 20}, deep, 4, 1.5f);
        p.StrokeDashed({b.X + 60, b.Y + 50, 40, 20}, deep, 4, 1);
        // Drawn before the disc of the same rectangle, or it would lie on top of it. Radius 9 on a
        // side of 18 makes both round.
        p.Shadow({b.X + 110, b.Y + 50, 18, 18}, 9, 0, 2, 4, 0, shade);
        p.Fill({b.X + 110, b.Y + 50, 18, 18}, warm, 9);
        p.FocusRing({b.X + 112, b.Y + 4, 20, 14}, {3, 3, 3, 3});
      });
    });
  });
}


// Filled and stroked paths through coverage masks: a star and a circle, open and
// closed strokes with round joins and caps, gradient and conic paint, a trimmed
// stroke, a wavy line and a polyline chart.
TEST(PaintGolden, Paths) {
  paintGolden("paths", [](context& c) {
    c.root->Draw([](Painter& p, Rect) {
      Path star;
      // Ten points, 36 degrees apart, alternate between radius 20 and radius 8. The first is
      // straight above the centre, at (26, 6).
      for (int i = 0; i < 10; i++) {
        const float r = i % 2 ? 8 : 20, a = static_cast<float>(i * M_PI / 5 - M_PI / 2);
        const float x = 26 + r * std::cos(a), y = 26 + r * std::sin(a);
        i ? star.LineTo(x, y) : star.MoveTo(x, y);
      }
      p.FillPath(star.Close(), deep);
      p.FillPath(Path().Circle(72, 26, 18), warm);
      ui::LinearGradient g;
      g.From = deep, g.To = warm, g.Angle = 90;
      p.FillPathGradient(Path().MoveTo(98, 8).QuadTo(150, 8, 150, 44).LineTo(98, 44).Close(), g);
      p.StrokePath(Path().MoveTo(8, 60).LineTo(22, 88).LineTo(36, 60).LineTo(50, 88), 5, deep);
      // Close joins the last point to the first, so all three corners get joins, where the open
      // zigzag above has a cap at each end.
      p.StrokePath(Path().MoveTo(60, 62).LineTo(84, 62).LineTo(72, 86).Close(), 3, warm);
      ui::ConicGradient cg;
      cg.Stops = {{deep, 0}, {warm, 0.5f}, {deep, 1}};
      p.StrokePathConicGradient(Path().Circle(108, 74, 14), 5, cg);
      // Trimming keeps the first 70 percent of the length, starting at the circle's rightmost
      // point (154, 74). The part kept is an open run, so it ends in caps although the circle was
      // closed.
      p.StrokePath(Path().Circle(142, 74, 12).Trim(0, 0.7f), 4, deep);
    });
  });
}

TEST(PaintGolden, PathLines) {
  paintGolden("pathlines", [](context& c) {
    c.root->Draw([](Painter& p, Rect) {
      p.Fill({0, 0, 160, 100}, card, 0);
      Path wave;  // the wavy line under a word
      wave.MoveTo(10, 20);
      // Each step is 4 points wide with its control point 2 above or below the line, in turn. A
      // quadratic curve reaches half that distance, so the wave swings between 19 and 21 while it
      // runs from 10 to 90.
      for (int i = 0; i < 20; i++) wave.QuadTo(12 + 4 * i, i % 2 ? 22 : 18, 14 + 4 * i, 20);
      p.StrokePath(wave, 1, RGB(220, 40, 40));
      const std::vector<Point> chart{{10, 90}, {30, 60}, {50, 70}, {70, 40}, {90, 55}, {110, 30}, {130, 45}, {150, 35}};
      p.StrokePolyline(chart, 2.5f, deep);
      // The third point has NaN for X and so no position; the image records how the stroke treats
      // it between two valid pairs.
      const std::vector<Point> trace{{10, 95}, {40, 80}, {std::nanf(""), 0}, {60, 85}, {150, 75}};
      p.StrokePolyline(trace, 1.5f, warm);
    });
  });
}

}  // namespace
}  // namespace ruvi::ui
