// Materials and the painter's effect emitters: effect ops and their records, the
// shader fill's replacement of glyph runs, backdrop geometry, effect colours and
// words, and elements whose material is absent or built from the node.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ruvi/ui/paint/imagetest_test.hpp"
#include "ruvi/ui/paint/material.hpp"
#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::ui {
namespace {

using testing::paintWindow;

// The tests here read recorded ops and records, so an effect with nothing but a name is enough to
// be passed around and compared.
std::shared_ptr<const scene::Effect> matEffect() {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "test";
  return e;
}

// Glyph records a draw function appends itself: (x, y) and whether it is a
// colour glyph; then one glyph-run op over them through the painter.
void matRun(Painter& p, const std::vector<std::pair<float, bool>>& glyphs, const scene::Affine& own = {}) {
  // Start and End bound a half-open range of the scene's shared glyph list, so the glyphs must be
  // appended in one go, with no other glyph pushed between the two reads of the size.
  scene::Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = static_cast<int32_t>(p.s->Glyphs.size());
  for (const auto& [x, colored] : glyphs) {
    scene::Glyph g;
    // The half-pixel Y makes the flooring of glyph quads visible to the bounds check in
    // ShaderFillReplacesGlyphRuns: 10.5 floors to 10.
    g.X = x, g.Y = 10.5f, g.W = 6, g.H = 8;
    g.Colored = colored;
    p.s->Glyphs.push_back(g);
  }
  op.End = static_cast<int32_t>(p.s->Glyphs.size());
  // The run's own transform is in device pixels; add puts it after the painter's transform, which
  // it carries into pixels.
  op.Transform = own;
  p.add(op);
}

TEST(Materials, EffectOpsAndRecords) {
  paintWindow w(100, 100, 2);
  auto fx = matEffect();
  auto bm = testing::solidBitmap(2, 2);
  w.run([] {}, [&] {
    Painter& p = w.e().painter;
    // Checks count from this baseline, so ops already in the list before the lambda starts do not
    // matter.
    const size_t ops = w.ops().size();
    // Three refusals in turn: zero width, no effect, negative height. None may leave an op or an
    // effect record behind.
    p.Effect(fx, {10, 10, 0, 5}, {}, 0, {});
    p.Effect(nullptr, {10, 10, 5, 5}, {}, 0, {});
    p.ShaderEffect(fx, {10, 10, 5, -1}, 0, {});
    EXPECT_EQ(w.ops().size(), ops) << "an empty rectangle or no effect does nothing";
    EXPECT_TRUE(w.e().scene.Effects.empty());

    p.opacity = 0.5f;
    std::array<std::array<float, 4>, 5> params{};
    params[1][2] = 7;
    // The values show what scaling touches: at scale 2 the rectangle and the radii change, while
    // the blur and the parameters are expected back as passed.
    p.Effect(fx, {10.2f, 10, 20, 10}, {1, 2, 3, 4}, 1.5f, params);
    ShaderInput in;
    in.Uniforms = {1, 2, 3};
    in.Images[2] = bm;
    in.Blur = 2;
    p.ShaderEffect(fx, {0, 0, 4, 4}, 3, in);
    p.opacity = 1;
    const auto& s = w.e().scene;
    // A failed ASSERT returns from this lambda only, but that is enough to keep the indexing below
    // from running on a short list.
    ASSERT_EQ(s.Effects.size(), 2u);
    const scene::Op& a = w.ops()[ops];
    EXPECT_EQ(a.Kind, scene::KindEffect);
    EXPECT_TRUE(a.Continuous);
    // Edges are rounded one by one: 10.2 * 2 = 20.4 gives 20 and 30.2 * 2 = 60.4 gives 60, so the
    // width is 40.
    EXPECT_EQ(a.Rect, (scene::Rect{20, 20, 40, 20}));
    EXPECT_EQ(a.Radii, (std::array<float, 4>{2, 4, 6, 8}));
    // For an effect op, Start is the index of its record in the scene's Effects, so the second op
    // holds 1.
    EXPECT_EQ(a.Start, 0);
    EXPECT_EQ(a.Opacity, 0.5f);
    EXPECT_EQ(s.Effects[0].Params[1][2], 7);
    EXPECT_EQ(s.Effects[0].Blur, 1.5f);
    const scene::Op& b = w.ops()[ops + 1];
    EXPECT_EQ(b.Start, 1);
    EXPECT_EQ(b.Radii, (std::array<float, 4>{6, 6, 6, 6}));
    const scene::EffectOp& e = s.Effects[1];
    EXPECT_EQ(e.Blur, 2);
    // The record keeps a range into the scene's shared word list, not the words themselves, so
    // reading them needs s.Words.
    ASSERT_EQ(e.Uniforms.In(s.Words).size(), 3u);
    EXPECT_EQ(e.Uniforms.In(s.Words)[2], 3u);
    EXPECT_FALSE(e.WideUniforms.has_value());
    // Images keep their slot: the bitmap given in slot 2 stays there and slot 0 stays empty.
    EXPECT_EQ(e.Images[2], bm->img);
    EXPECT_FALSE(e.Images[0]);
  });
}

// Each row draws one fill and one glyph run inside ShaderFill, then checks which ops come out in
// place of the run.
TEST(Materials, ShaderFillReplacesGlyphRuns) {
  struct row {
    const char* name;
    std::vector<std::pair<float, bool>> glyphs;
    bool effect;       // an effect op replaces the run
    size_t colorRun;   // glyphs in the colour run after it (0: none)
  } rows[] = {
      {"plain", {{10, false}, {20, false}}, true, 0},
      {"emoji only", {{10, true}, {20, true}}, false, 0},
      {"mixed", {{10, false}, {20, true}, {30, false}}, true, 1},
  };
  auto fx = matEffect();
  for (const row& r : rows) {
    // A new window per row starts with an empty scene, so the effect counts below are not carried
    // over from the row before.
    paintWindow w(100, 100, 1);
    w.run([] {}, [&] {
      Painter& p = w.e().painter;
      const size_t ops = w.ops().size();
      ShaderInput in;
      in.Uniforms = {9};
      // Set to true so that both halves show: ShaderFill must clear it while draw runs and put it
      // back afterwards.
      p.opaque = true;
      p.ShaderFill(fx, {4.4f, 3, 50, 20}, in, [&] {
        EXPECT_FALSE(p.opaque) << "no subpixel text under the effect";
        p.Fill({0, 0, 5, 5}, RGB(1, 2, 3), 0);
        matRun(p, r.glyphs);
      });
      EXPECT_TRUE(p.opaque) << r.name;
      const auto& s = w.e().scene;
      // Only the ops added since the baseline: the fill first, then whatever stands for the glyph
      // run.
      std::vector<scene::Op> got(w.ops().begin() + static_cast<std::ptrdiff_t>(ops), w.ops().end());
      ASSERT_GE(got.size(), 2u) << r.name;
      EXPECT_EQ(got[0].Kind, scene::KindFill) << r.name << ": other ops come back unchanged";
      // With colour glyphs alone there is nothing for the effect to fill, so the run stays a glyph
      // op and no record is made.
      if (!r.effect) {
        ASSERT_EQ(got.size(), 2u) << r.name;
        EXPECT_EQ(got[1].Kind, scene::KindGlyphs) << r.name;
        EXPECT_TRUE(s.Effects.empty()) << r.name;
        // Leaves the lambda, not the test; the loop goes on with the next row.
        return;
      }
      ASSERT_EQ(got.size(), r.colorRun ? 3u : 2u) << r.name;
      const scene::Op& e = got[1];
      EXPECT_EQ(e.Kind, scene::KindEffect) << r.name;
      EXPECT_FALSE(e.Continuous);
      ASSERT_EQ(s.Effects.size(), 1u);
      const scene::EffectOp& rec = s.Effects[0];
      EXPECT_TRUE(rec.Masked());
      // The origin is the snapped corner of the fill rectangle, 4.4 becoming 4, and not the corner
      // of the glyph bounds.
      EXPECT_EQ(rec.Origin, (std::array<float, 2>{4, 3}));
      EXPECT_EQ(rec.Uniforms.In(s.Words)[0], 9u);
      // Only the plain glyphs mask it; the bounds are their floored quads grown by 1.
      for (int32_t i = rec.Glyphs[0]; i < rec.Glyphs[1]; i++) EXPECT_FALSE(s.Glyphs[static_cast<size_t>(i)].Colored);
      // The bounds run from 10 to the last plain glyph's right edge plus 1: 30 + 6 + 1 = 37 gives
      // 27 when mixed, 20 + 6 + 1 = 27 gives 17 when plain. Vertically, 10 + 8 + 1 = 19 gives 9.
      EXPECT_EQ(e.Rect, (scene::Rect{10, 10, r.colorRun ? 27.f : 17.f, 9})) << r.name;
      if (r.colorRun) {
        const scene::Op& c = got[2];
        EXPECT_EQ(c.Kind, scene::KindGlyphs);
        // The colour glyph gets a run of its own after the effect, so it keeps its own colours;
        // its X of 20 shows that it did not move.
        ASSERT_EQ(c.End - c.Start, 1);
        EXPECT_TRUE(s.Glyphs[static_cast<size_t>(c.Start)].Colored);
        EXPECT_EQ(s.Glyphs[static_cast<size_t>(c.Start)].X, 20);
      }
    });
  }
}

TEST(Materials, ShaderFillOriginInTheRunsCoordinates) {
  paintWindow w(100, 100, 2);
  auto fx = matEffect();
  w.run([] {}, [&] {
    Painter& p = w.e().painter;
    p.transform = scene::Rotation(90);
    // The painter's transform is in points and ops hold device pixels, so the expected value is
    // the rotation carried to scale 2.
    const scene::Affine T = p.transform.Pixels(2);
    const scene::Affine own = scene::Translation(6, 0);  // an inline element's own move
    p.ShaderFill(fx, {5, 5, 10, 10}, {}, [&] {
      matRun(p, {{1, false}});
      matRun(p, {{1, false}}, own);
    });
    p.transform = {};
    const auto& s = w.e().scene;
    ASSERT_EQ(s.Effects.size(), 2u);
    std::vector<scene::Op> fx_ops;
    for (const scene::Op& op : w.ops())
      if (op.Kind == scene::KindEffect) fx_ops.push_back(op);
    ASSERT_EQ(fx_ops.size(), 2u);
    EXPECT_EQ(fx_ops[0].Transform, T) << "the run's own transform";
    // The corner (5, 5) at scale 2. The rotation does not enter, because the op's transform
    // already carries it.
    EXPECT_EQ(s.Effects[0].Origin, (std::array<float, 2>{10, 10}));
    EXPECT_EQ(fx_ops[1].Transform, T.Mul(own));
    // The second run is itself moved by 6 pixels, so the same corner lies at 10 - 6 = 4 in its
    // coordinates. Without this the effect would shift along with the inline element.
    EXPECT_FLOAT_EQ(s.Effects[1].Origin[0], 4);
    EXPECT_FLOAT_EQ(s.Effects[1].Origin[1], 10);
  });
}

TEST(Materials, BackdropColourAndWords) {
  paintWindow w(100, 100, 2);
  w.run([] {}, [&] {
    Painter& p = w.e().painter;
    const EffectBackdrop b = p.EffectBackdrop({10.3f, 20, 30, 10}, 4, {0, 0});
    // Each row holds the factors for x and y, then the offset: 10.3 * 2 = 20.6 rounds to 21.
    EXPECT_EQ(b.ToFrame[0], (std::array<float, 3>{2, 0, 21}));
    EXPECT_EQ(b.ToFrame[1], (std::array<float, 3>{0, 2, 40}));
    const scene::Backdrop want = scene::BackdropOf({21, 40, 59, 20}, 4, 200, 200);
    EXPECT_EQ(b.Origin[0], static_cast<float>(want.Area.X0));
    EXPECT_EQ(b.Down, static_cast<float>(want.Down));
    // The width is the area's width divided by Down and rounded up, so a partial last column still
    // counts: 10 pixels at Down 4 give 13 / 4 = 3.
    EXPECT_EQ(b.W, (want.Area.X1 - want.Area.X0 + want.Down - 1) / want.Down);

    auto& s = w.e().scene;
    const size_t wide = s.Wide.size();
    const auto [a0, a1] = p.EffectColor(RGBA(255, 0, 51, 255));
    EXPECT_EQ(a0, a1);
    // 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(a0[2], 0.2f);
    EXPECT_EQ(s.Wide.size(), wide) << "a plain colour adds no record";
    Color deep = RGB(255, 0, 0);
    // One component above the 8-bit range and one below zero; 8192 stands for 1.0, so 9000 reads
    // as about 1.0986 in the extended form, while the plain form stays at 1.
    deep.wide = {9000, -100, 0};
    const auto [c0, c1] = p.EffectColor(deep);
    p.EffectColor(deep);
    EXPECT_FLOAT_EQ(c1[0], 9000.f / 8192);
    EXPECT_FLOAT_EQ(c0[0], 1);
    ASSERT_EQ(s.Wide.size(), wide + 1) << "two calls with one wide colour add one record";
    EXPECT_EQ(s.Wide.back().Set, 1);

    const size_t words = s.Words.size();
    // Asking for no words is allowed and must not grow the arena.
    EXPECT_TRUE(p.EffectWords(0).empty());
    EXPECT_EQ(s.Words.size(), words);
    auto ws = p.EffectWords(3);
    ASSERT_EQ(ws.size(), 3u);
    // The span is a view of the arena, so a write through it must show up in the scene's word list
    // at the reserved place.
    ws[1] = 5;
    EXPECT_EQ(s.Words[words + 1], 5u);
  });
}

TEST(Materials, ThemeOfThePass) {
  paintWindow w(10, 10, 1);
  w.run([] {}, [&] {
    engine& e = w.e();
    // Compares addresses, so a copy of the right theme would fail. The pass's theme comes before
    // the engine's own.
    EXPECT_EQ(&e.painter.Theme(), e.c.theme ? e.c.theme : &e.theme);
    Painter bare;
    EXPECT_EQ(bare.Theme().Text, LightTheme()->Text) << "a painter without a window answers the light theme";
  });
}

TEST(MaterialsDeathTest, NegativeWords) {
  paintWindow w(10, 10, 1);
  // The statement runs in a child process, which must die with this text on its error output; the
  // window of the test itself is not touched.
  EXPECT_DEATH(w.run([] {}, [&] { w.e().painter.EffectWords(-1); }), "cannot be negative");
}

// A material that records its calls; as a node builder it hands back `built`.
struct matProbe : Material, nodeMaterialBuilder {
  // Counts calls and emits no op, so a probe's element adds nothing to the fills counted in the
  // test below.
  int painted = 0;
  node* seen = nullptr;
  std::shared_ptr<Material> built;
  void PaintMaterial(Painter&, Rect, std::array<float, 4>) override { painted++; }
  std::shared_ptr<Material> BuildMaterial(node* n) override {
    seen = n;
    return built;
  }
};

TEST(Materials, AbsentMaterialPaintsOnlyTheBorder) {
  paintWindow w(100, 100, 1);
  auto builder = std::make_shared<matProbe>();
  auto real = std::make_shared<matProbe>();
  // Builder and result are separate objects, which lets the counters tell which of the two was
  // painted.
  builder->built = real;
  node* built = nullptr;
  w.run(
      [&] {
        node* a = w.box(10, 10, 40, 40);
        // An explicit null material, together with a border, must leave the border as the one
        // thing drawn for this box.
        a->Material(nullptr);
        a->border = {2, 2, 2, 2};
        a->borderC = RGB(200, 0, 0);
        // Kept outside the lambda because the second one, run after the build, inspects the same
        // node.
        built = w.box(50, 10, 20, 20);
        built->Material(builder);
      },
      [&] {
        EXPECT_EQ(built->fill, 3);
        EXPECT_EQ(built->material, real) << "a node builder picks the stored material";
        EXPECT_EQ(builder->seen, built);
        EXPECT_EQ(real->painted, 1);
        EXPECT_EQ(builder->painted, 0);
        std::vector<scene::Op> fills;
        for (const scene::Op& op : w.ops())
          if (op.Kind == scene::KindFill) fills.push_back(op);
        ASSERT_EQ(fills.size(), 1u) << "the border only";
        EXPECT_EQ(fills[0].Border[0], 2);
        // The border comes from a fill op whose own colour is fully transparent.
        EXPECT_EQ(fills[0].Color.A, 0) << "no fill inside the border";
      });
}

}  // namespace
}  // namespace ruvi::ui
