// The text painter: shades, culling, glyph quads, decorations and their colours,
// the wave, the public glyph calls and the static selection highlight.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ruvi/ui/paint/transform.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/texttest.hpp"
#include "ruvi/ui/text/richtext.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {
namespace {

using testing::textWindow;

// The colours differ clearly, so a fill's colour tells which setting it came from.
constexpr Color ink = RGB(20, 20, 20), lilac = RGB(200, 150, 250), amber = RGB(250, 180, 20);

// With 4 L + 0.5 rounded down, shade 1 begins at L = 0.125, which lies between the greys 99 and
// 100. The last two rows differ only in alpha and must agree.
TEST(TextPaint, ShadeFollowsLuminance) {
  struct row {
    Color c;
    text::Shade want;
  } rows[] = {
      {RGB(99, 99, 99), 0},     // luminance just below 0.125
      {RGB(100, 100, 100), 1},  // just above it
      {RGB(255, 255, 255), 3},  // 4 L + 0.5 = 4.5 is capped
      {RGBA(255, 255, 255, 0), 3},  // alpha plays no part
  };
  for (const row& r : rows) {
    // Each row gets a window of its own, so the engine's log of shades starts empty.
    textWindow p;
    p.run([] {},
          [&] {
            p.e().painter.textLayout(p.lay("ab").get(), 10, 10, r.c, {}, nullptr);
            ASSERT_EQ(p.ink.eng->shades.size(), 1u) << "both glyphs share one image";
            EXPECT_EQ(p.ink.eng->shades[0], r.want) << int(r.c.R);
          });
  }
}

// At scale 2 positions double before they are rounded. The second glyph is checked because its pen
// includes the advance of the first.
TEST(TextPaint, QuadsUnderOneGlyphRunOp) {
  textWindow p(200, 100, 2);
  p.run([] {},
        [&] {
          Painter& pt = p.e().painter;
          // Half opacity turns an alpha of 255 into 127.5, stored as 128 in the quad. The op stays
          // at 0 because the opacity has been used already.
          pt.opacity = 0.5f;
          pt.textLayout(p.lay("abc").get(), 10.2f, 5, ink, {}, nullptr);
          const auto ops = p.glyphOps();
          ASSERT_EQ(ops.size(), 1u);
          EXPECT_EQ(ops[0].Start, 0);
          EXPECT_EQ(ops[0].End, 3);
          EXPECT_EQ(ops[0].Opacity, 0);
          const scene::Glyph& g = p.e().scene.Glyphs[1];
          // Pen (10.2 + 10) × 2 = 40.4 floored, plus the image's left of 0; baseline
          // (5 + 11.2) × 2 = 32.4 snapped to 32, plus the image's top of -3.
          EXPECT_EQ(g.X, 40);
          EXPECT_EQ(g.Y, 29);
          EXPECT_EQ(g.W, 2);
          EXPECT_EQ(g.H, 3);
          EXPECT_EQ(g.Color, (scene::Color{20, 20, 20, 128}));
          EXPECT_FALSE(g.Transform.Set);
        });
}

TEST(TextPaint, Culling) {
  struct row {
    std::string name;
    float x, y;
    bool transformed;
    bool wantOp;
  } rows[] = {
      {"inside", 10, 10, false, true},
      {"below the clip", 10, 150, false, false},
      {"right of the clip", 250, 10, false, false},
      {"left of the clip", -100, 10, false, false},
      {"below, under a transform", 10, 150, true, true},
  };
  for (const row& r : rows) {
    textWindow p;
    p.run([] {},
          [&] {
            Painter& pt = p.e().painter;
            // The shift by -100 would bring the text from 150 up to 50. A painter that still
            // compared the unshifted position with the clip would drop it.
            if (r.transformed) pt.transform = Translation(0, -100).flat();
            pt.textLayout(p.lay("abc").get(), r.x, r.y, ink, {}, nullptr);
            EXPECT_EQ(p.glyphOps().size(), r.wantOp ? 1u : 0u) << r.name;
          });
  }
}

// Alpha is no reason to skip a glyph: the quads come out with alpha 0 and their number stays the
// same as for visible text.
TEST(TextPaint, TransparentTextStillEmitsQuads) {
  textWindow p;
  p.run([] {},
        [&] {
          p.e().painter.textLayout(p.lay("ab").get(), 0, 0, RGBA(20, 20, 20, 0), {}, nullptr);
          ASSERT_EQ(p.e().scene.Glyphs.size(), 2u);
          EXPECT_EQ(p.e().scene.Glyphs[0].Color.A, 0);
        });
}

TEST(TextPaint, BackgroundPerLine) {
  textWindow p;
  p.run([] {},
        [&] {
          textStyle ts;
          ts.background = amber;
          // At 10 per glyph the text is 50 wide, so a width of 30 breaks it after the space. Each
          // line then holds two glyphs, 20 wide, and the second starts one line height lower, at
          // 10 + 14 = 24.
          p.e().painter.textLayout(p.lay("ab cd", 30).get(), 10, 10, ink, ts, nullptr);
          const auto f = p.fills();
          ASSERT_EQ(f.size(), 2u);
          EXPECT_EQ(f[0].Rect, (scene::Rect{10, 10, 20, 14})) << "the breaking space is not part of the line";
          EXPECT_EQ(f[1].Rect, (scene::Rect{10, 24, 20, 14}));
          EXPECT_EQ(f[0].Color, amber.scene());
          EXPECT_EQ(p.ops().back().Kind, scene::KindGlyphs) << "glyphs over their backgrounds";
        });
}

// The decoration fills (underline and strike-through) a text style draws.
TEST(TextPaint, Decorations) {
  // asked lists the lines the engine was asked to place, and fills the rectangles drawn for them.
  // The two differ for a wave, which is asked for as an underline but is not drawn as a fill.
  struct row {
    std::string name;
    bool underline, wavy, strike;
    Color deco;
    std::vector<text::Decoration> asked;  // of the text engine
    std::vector<scene::Color> fills;
  } rows[] = {
      {"underline", true, false, false, {}, {text::Underline}, {ink.scene()}},
      {"decoration colour", true, false, true, lilac, {text::Underline, text::LineThrough},
       {lilac.scene(), lilac.scene()}},
      {"wavy alone draws nothing", false, true, false, {}, {}, {}},
      {"only the underline waves", true, true, true, {}, {text::Underline, text::LineThrough}, {ink.scene()}},
  };
  for (const row& r : rows) {
    textWindow p;
    p.run([] {},
          [&] {
            textStyle ts;
            ts.underline = r.underline, ts.wavy = r.wavy, ts.strike = r.strike, ts.decoColor = r.deco;
            p.e().painter.textLayout(p.lay("abc").get(), 0, 0, ink, ts, nullptr);
            // The underline comes before the strike-through because decorationRun goes through the
            // kinds in that order, so the comparison covers order too.
            std::vector<text::Decoration> asked;
            for (const auto& d : p.ink.eng->decos) asked.push_back(d.d);
            EXPECT_EQ(asked, r.asked) << r.name;
            std::vector<scene::Color> fills;
            for (const scene::Op& op : p.fills()) fills.push_back(op.Color);
            EXPECT_EQ(fills, r.fills) << r.name;
            if (!r.fills.empty()) {
              EXPECT_EQ(p.ops().back().Kind, scene::KindGlyphs) << "glyphs over their lines";
            }
            // A wave is a stroked path: one more glyph-run op (its mask) before the text's.
            long runs = 0;
            // Both flags are needed for the extra op, since wavy only changes how an underline is
            // drawn and does nothing without one.
            for (const scene::Op& op : p.ops()) runs += op.Kind == scene::KindGlyphs;
            EXPECT_EQ(runs, r.underline && r.wavy ? 2 : 1) << r.name;
          });
  }
}

TEST(TextPaint, WavePath) {
  // A thickness of 1 gives a wavelength of 6 and segments of 0.75, so a width of 12 needs 16 of
  // them; the opening move makes 17 commands.
  const Path w = wavePath(0, 12, 20, 1, 1);
  ASSERT_EQ(w.cmds.size(), 17u) << "16 segments";
  EXPECT_EQ(w.cmds[0].pts[0].Y, 20.75f);
  // The limits start far outside the wave, so the first point replaces both. With eight points per
  // wave the peaks are hit exactly: the sine is 1 at k = 2, giving 20, and -1 at k = 6, giving
  // 21.5.
  float lo = 100, hi = -100;
  for (const pathCmd& c : w.cmds) lo = std::min(lo, c.pts[0].Y), hi = std::max(hi, c.pts[0].Y);
  EXPECT_NEAR(lo, 20, 1e-5);
  EXPECT_NEAR(hi, 21.5, 1e-5) << "amplitude 0.75 about mid + 0.75";
  EXPECT_EQ(w.cmds.back().pts[0].X, 12);
  // The same pixels at scale 2 end at 12 / 2 = 6.
  const Path half = wavePath(0, 12, 20, 1, 2);
  EXPECT_EQ(half.cmds.back().pts[0].X, 6) << "points, not device pixels";
}

TEST(TextPaint, TextLineDrawsTheFirstLine) {
  textWindow p;
  p.run([] {},
        [&] {
          // Recording the clusters shows that the colour is asked for once per glyph of "ab" and
          // never for the wrapped "cd".
          std::vector<int> clusters;
          p.e().painter.TextLine(p.lay("ab cd", 30).get(), 0, 20, [&](int c) {
            clusters.push_back(c);
            return c == 0 ? lilac : ink;
          });
          EXPECT_EQ(clusters, (std::vector<int>{0, 1}));
          ASSERT_EQ(p.e().scene.Glyphs.size(), 2u);
          EXPECT_EQ(p.e().scene.Glyphs[0].Color, lilac.scene());
          // The y passed in is the baseline, so the quad's top is 20 plus the image's top of -3.
          EXPECT_EQ(p.e().scene.Glyphs[0].Y, 17);
          EXPECT_EQ(p.glyphOps().size(), 1u);
        });
}

TEST(TextPaint, GlyphsShades) {
  textWindow p;
  p.run([] {},
        [&] {
          const text::FontRef f = p.ink.eng->fontOf(14);
          // One glyph for each way a shade is chosen: thick gives 4, flat gives 5, and plain white
          // gives 3 from its luminance. The ids differ so that each glyph needs an image of its
          // own and shows up in the log.
          std::vector<Glyph> gs = {{.X = 0, .Advance = 10, .font = f, .id = 1, .thick = true},
                                   {.X = 10, .Advance = 10, .font = f, .id = 2, .flat = true},
                                   {.X = 20, .Advance = 10, .font = f, .id = 3},
                                   {.X = 30, .Advance = 10, .id = 4}};
          p.e().painter.Glyphs(gs, 5, 20, RGB(255, 255, 255));
          EXPECT_EQ(p.ink.eng->shades, (std::vector<text::Shade>{4, 5, 3}));
          EXPECT_EQ(p.e().scene.Glyphs.size(), 3u) << "the glyph without a font is skipped";
          EXPECT_EQ(p.glyphOps().size(), 1u);
        });
}

// ---- the static selection highlight ----

struct selectionCase {
  std::string name;
  bool windowFocused = true;
  bool disabled = false;
  // The caret lies before the anchor, as after a backward drag, so the highlight also depends on
  // the two ends being put in order.
  int caret = 1, anchor = 3;
  // scopeFocusDisabled matters only together with scoped, where the focus is on another text.
  bool scoped = false, scopeFocusDisabled = false;
  bool elementColour = false;
  bool want = true;
};

// Each row changes the defaults of selectionCase in one respect, apart from the scoped ones, so a
// failure points to a single condition in Painter::selection.
TEST(TextPaint, SelectionHighlight) {
  const selectionCase cases[] = {
      {.name = "focused with a range"},
      {.name = "window inactive", .windowFocused = false, .want = false},
      {.name = "disabled", .disabled = true, .want = false},
      {.name = "empty range", .caret = 2, .anchor = 2, .want = false},
      {.name = "in the current scope", .scoped = true},
      {.name = "scope's focused element disabled", .scoped = true, .scopeFocusDisabled = true, .want = false},
      {.name = "element colour wins", .elementColour = true},
  };
  for (const selectionCase& k : cases) {
    textWindow p;
    p.e().windowFocused = k.windowFocused;
    p.run(
        [&] {
          // Scoped texts lie in a selectable box; layout prepares each text, so its
          // editor holds the text already, as the pass's preparation leaves it.
          node* box = p.c().newElement(kindBox);
          if (k.scoped) box->flags |= flagSelectable;
          node *t = nullptr, *other = nullptr;
          box->Children([&] {
            t = p.c().newElement(kindText);
            // The second text is there to take the focus in the scoped rows, which shows that a
            // text can be highlighted without having the focus itself.
            other = p.c().newElement(kindText);
          });
          t->text = "abcd";
          t->flags |= flagSelectable;
          // The colour counts only with its tsSelection bit set; without the bit the theme's
          // colour would be used.
          if (k.elementColour) t->ts.selection = amber, t->ts.set |= tsSelection;
          t->st->editor = std::make_shared<textEditor>();
          t->st->editor->setText(t->text);
          t->st->editor->caret = k.caret;
          t->st->editor->anchor = k.anchor;
          if (k.disabled) t->st->flags |= flagDisabled;
          if (k.scoped) {
            // Both texts need the same scope, and it must be the one the current selection belongs
            // to; the painter compares all three.
            t->st->textScope = other->st->textScope = box->id;
            p.e().selection.scope = box->id;
            p.e().focused = other->id;
            if (k.scopeFocusDisabled) other->st->flags |= flagDisabled;
          } else {
            p.e().focused = t->id;
          }
          // The theme's colour is set in every row, so the last row proves that the element's own
          // colour is preferred over it.
          p.c().theme->Selection = lilac;
        },
        [&] {
          std::vector<scene::Color> fills;
          for (const scene::Op& op : p.fills()) fills.push_back(op.Color);
          if (!k.want) {
            EXPECT_TRUE(fills.empty()) << k.name;
            return;
          }
          ASSERT_EQ(fills.size(), 1u) << k.name;
          EXPECT_EQ(fills[0], (k.elementColour ? amber : lilac).scene()) << k.name;
          // The range 1 to 3 covers two glyphs of 10 each.
          EXPECT_EQ(p.fills()[0].Rect.W, 20) << k.name;
        },
        true);
    // This holds for the rows without a highlight too, the disabled one included, because the
    // painter asks for window focus before it looks at that flag.
    EXPECT_TRUE(p.e().focusRead) << k.name << ": window focus was read, so a change repaints";
  }
}

// Two passes over the same content: the first, with the window inactive, draws no highlight but
// must still note that it read the focus; the second draws it.
TEST(TextPaint, SelectionBackAfterWindowFocus) {
  textWindow p;
  node* t = nullptr;
  // The elements are made anew for each pass, so the editor, its ranges and the focused id have to
  // be set again every time.
  const auto build = [&] {
    t = p.c().newElement(kindText);
    t->text = "abcd";
    t->flags |= flagSelectable;
    t->st->editor = std::make_shared<textEditor>();
    t->st->editor->setText(t->text);
    t->st->editor->visualSelection = true;
    // The ranges leave out index 1, but the painter takes the outer ends from selection(), 0 to 4,
    // and so draws one rectangle over all four glyphs.
    t->st->editor->selected = {{0, 1}, {2, 4}};
    p.e().focused = t->id;
  };
  p.e().windowFocused = false;
  p.run(build, [&] { EXPECT_TRUE(p.fills().empty()); }, true);
  EXPECT_TRUE(p.e().focusRead);
  p.e().windowFocused = true;
  p.run(build,
        [&] {
          ASSERT_EQ(p.fills().size(), 1u);
          EXPECT_EQ(p.fills()[0].Rect.W, 40) << "from the first range's start to the last one's end";
        },
        true);
}

}  // namespace
}  // namespace ruvi::ui
