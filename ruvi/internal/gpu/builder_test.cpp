/*
 * Feeds small hand-made scenes to a Builder and checks the instances, batches and counters that
 * Build leaves in its fields. A test lists ops in paint order and fills the scene tables that
 * those ops index, such as Glyphs, Effects, Stops or Wide. Textures supplies the callback that
 * turns images into texture handles, and setting its refuse flag makes every lookup return 0.
 * Several tests build twice with one Builder, changing the scene or a switch in between, so they
 * also depend on each Build replacing the instances and batches of the one before.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ruvi/internal/gpu/builder_test.hpp"

namespace ruvi::gpu {
namespace {

using namespace testing;

std::shared_ptr<scene::Effect> PlainEffect(bool backdrop = false) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "fx";
  e->Backdrop = backdrop;
  return e;
}

// An effect op has no fields of its own for the effect: Start carries the index into the scene's
// Effects. That is why a negative value can serve as bad input further down.
scene::Op EffectOp(scene::Rect r, int32_t use) {
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Rect = r;
  op.Start = use;
  return op;
}

TEST(Build, EmptySceneSummary) {
  Builder b = Renderer();
  Textures tx;
  scene::Scene s = Frame();
  b.Build(s, tx.fn);
  EXPECT_TRUE(b.Instances.empty());
  EXPECT_TRUE(b.Batches.empty());
  EXPECT_EQ(b.Summary(),
            "0 instances in 0 batches (0 opaque; by class general 0, plain 0, fill 0, shadow 0, glyph 0, "
            "subpixel 0, image 0), 0 ops culled, 0 opaque cores");
}

// Each case lists ops and the instance count expected per batch, so {2} means both ops were merged
// and {1, 1, 1} means nothing was.
TEST(Build, BatchesFollowScissorClassAndTextures) {
  auto imgA = scene::NewImageRGBA(4, 4), imgB = scene::NewImageRGBA(4, 4);
  scene::Atlas color(4, 64, 64);
  scene::Glyph colored;
  colored.Colored = true;
  colored.UW = colored.VH = 8;
  auto fx = PlainEffect();
  struct Case {
    const char* name;
    std::vector<scene::Op> ops;
    std::vector<int64_t> counts;  // instances per batch
  };
  // Paint order limits merging. In "shadow between" the two fills would fit one batch, but the
  // shadow lies between them in the op list, so the second fill has to open a third batch. An
  // effect splits the fills in the same way, and images split only when their textures differ.
  const std::vector<Case> cases = {
      {"two fills share", {Fill({0, 0, 20, 20}), Fill({30, 0, 20, 20})}, {2}},
      {"shadow between", {Fill({0, 0, 20, 20}), Shadow({0, 0, 20, 20}, {}, 4), Fill({30, 0, 20, 20})}, {1, 1, 1}},
      {"fill after effect", {Fill({0, 0, 20, 20}), EffectOp({0, 0, 20, 20}, 0), Fill({30, 0, 20, 20})}, {1, 1, 1}},
      {"two textures", {ImageOp(imgA, {0, 0, 10, 10}), ImageOp(imgB, {20, 0, 10, 10})}, {1, 1}},
      {"same texture", {ImageOp(imgA, {0, 0, 10, 10}), ImageOp(imgA, {20, 0, 10, 10})}, {2}},
      {"image then colour glyph", {ImageOp(imgA, {0, 0, 10, 10}), [] {
                                     // The run covers glyph 0 alone, which is coloured and so
                                     // comes from the colour atlas. It still joins the image's
                                     // batch, so one batch can serve both an image texture and the
                                     // colour atlas.
                                     scene::Op op;
                                     op.Kind = scene::KindGlyphs;
                                     op.Start = 0;
                                     op.End = 1;
                                     return op;
                                   }()},
       {2}},
      {"unmasked clips, same scissor",
       {Push({0, 0, 100, 100}), Fill({0, 0, 20, 20}), Pop(), Push({0, 0, 100, 100}), Fill({30, 0, 20, 20}), Pop()},
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = Frame();
    s.ColorAtlas = &color;
    // Every case gets the same atlas, glyph and effect, whether or not its ops use them. The index
    // 0 in the effect and glyph ops is therefore valid throughout.
    s.Glyphs = {colored};
    s.Effects.resize(1);
    s.Effects[0].Effect = fx;
    s.Ops = c.ops;
    Builder b = Renderer();
    Textures tx;
    b.Build(s, tx.fn);
    std::vector<int64_t> counts;
    for (const Batch& bt : b.Batches) counts.push_back(bt.Count);
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(Build, MasksSplitOtherwiseEqualBatches) {
  // Two rotated clips of the same scissor with different radii: both masked,
  // different mask images, so two batches.
  scene::Scene s = Frame();
  // The quarter turn has to carry the box from negative x into the frame. Otherwise the clip would
  // be empty and both fills would be dropped before a mask is made.
  const scene::Affine rot = scene::Rotation(-90);
  s.Ops = {Push({-100, 0, 100, 100}, {}, rot), Fill({10, 10, 20, 20}), Pop(),
           Push({-100, 0, 100, 100}, {5, 5, 5, 5}, rot), Fill({40, 10, 20, 20}), Pop()};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Batches.size(), 2u);
  EXPECT_EQ(b.Batches[0].Scissor, b.Batches[1].Scissor);
  EXPECT_NE(b.Batches[0].ClipMask, 0u);
  EXPECT_NE(b.Batches[1].ClipMask, 0u);
  EXPECT_NE(b.Batches[0].ClipMask, b.Batches[1].ClipMask);
}

// Each case draws one op and names the class its batch must get. Opacity below 1 or a border moves
// a fill from ClassPlain to ClassFill, while corner radii alone do not. A transform moves it to
// ClassGeneral.
TEST(Build, Classes) {
  struct Case {
    const char* name;
    scene::Op op;
    bool classes, noClasses;
    uint32_t general;
    Class want;
    bool continuous;
  };
  scene::Op half = Fill({0, 0, 20, 20});
  half.Opacity = 0.5f;
  scene::Op cont = Fill({0, 0, 20, 20});
  cont.Radii = {4, 4, 4, 4};
  cont.Continuous = true;
  scene::Op moved = Fill({0, 0, 20, 20});
  moved.Transform = scene::Rotation(10);
  scene::Op bordered = Fill({0, 0, 20, 20});
  bordered.Border = {1, 1, 1, 1};
  bordered.BorderColor = {0, 0, 0, 255};
  // NoClasses wins over Classes when both are set. The general value is a bit mask: 2 has bit 1
  // set, which turns plain fills general but leaves the half-opaque fill in ClassFill. The
  // continuous flag is reported for the plain batch, yet the same op reports false once it is
  // forced to the general class.
  const std::vector<Case> cases = {
      {"plain", Fill({0, 0, 20, 20}), true, false, 0, ClassPlain, false},
      {"opacity 0.5", half, true, false, 0, ClassFill, false},
      {"border", bordered, true, false, 0, ClassFill, false},
      {"continuous corners", cont, true, false, 0, ClassPlain, true},
      {"transformed", moved, true, false, 0, ClassGeneral, false},
      {"classes off", Fill({0, 0, 20, 20}), false, false, 0, ClassGeneral, false},
      {"no classes", cont, true, true, 0, ClassGeneral, false},
      {"plain forced general", Fill({0, 0, 20, 20}), true, false, 2, ClassGeneral, false},
      {"fill stays with bit 1", half, true, false, 2, ClassFill, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene::Scene s = Frame();
    // The clip is far larger than the 20 by 20 fill, so it does not cut the shape whose class is
    // being tested.
    s.Ops = {Push({0, 0, 400, 400}), c.op, Pop()};
    Builder b;
    b.Classes = c.classes;
    b.NoClasses = c.noClasses;
    b.GeneralClasses = c.general;
    Textures tx;
    b.Build(s, tx.fn);
    ASSERT_EQ(b.Batches.size(), 1u);
    EXPECT_EQ(b.Batches[0].Class, c.want);
    EXPECT_EQ(b.Batches[0].Continuous, c.continuous);
  }
}

TEST(Build, ClipSkipNeedsThreePixels) {
  struct Case {
    float inset;
    bool noSkip;
    float mode;
  };
  // Lane 3 of Transform1 holds the clip mode, and 3 stands for a clip that need not be evaluated.
  // With inset 2 the fill spans 102 to 148 inside a clip of 100 to 150 and keeps mode 0. With
  // inset 3 it spans 103 to 147 and reaches mode 3, unless NoClipSkip overrides ClipSkip.
  for (const Case& c : std::vector<Case>{{2, false, 0}, {3, false, 3}, {3, true, 0}}) {
    scene::Scene s = Frame();
    s.Ops = {Push({100, 100, 50, 50}), Fill({100 + c.inset, 100 + c.inset, 50 - 2 * c.inset, 50 - 2 * c.inset}), Pop()};
    Builder b = Renderer();
    b.ClipSkip = true;
    b.NoClipSkip = c.noSkip;
    Textures tx;
    b.Build(s, tx.fn);
    ASSERT_EQ(b.Instances.size(), 1u);
    EXPECT_EQ(b.Instances[0].Transform1[3], c.mode) << c.inset << " " << c.noSkip;
  }
}

// GeneralFill moves a fill that would be ClassPlain into ClassFill and leaves a tiny marker in the
// first UV lane. The comparison is exact, so the test pins the marker's value too.
TEST(Build, GeneralFillMarksPlainFills) {
  scene::Scene s = Frame();
  s.Ops = {Fill({0, 0, 20, 20})};
  Builder b = Renderer();
  b.GeneralFill = true;
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Instances.size(), 1u);
  EXPECT_EQ(b.Instances[0].UV[0], 0.000001f);
  EXPECT_EQ(b.Batches[0].Class, ClassFill);
}

TEST(Build, StopsSizeAndVectors) {
  // Spreads n stops over ops of at most 20 stops each, so that no op meets the limit of 32 stops
  // that is checked further down. For n = 3 there is a single op with the range 0 to 3, and for n
  // = 0 there are no ops at all.
  auto withStops = [](int n) {
    scene::Scene s = Frame();
    s.Stops.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i += 20) {
      scene::Op op = Fill({0, 0, 10, 10});
      op.Paint = scene::PaintStops;
      op.Stops = {i, std::min(i + 20, n)};
      s.Ops.push_back(op);
    }
    return s;
  };
  struct Case {
    int stops;
    std::pair<int64_t, int64_t> size;
  };
  // A stop takes 8 floats, which is two texels of four floats. 200 stops need 400 texels and fit
  // one row of 1024, while 600 stops need 1200 texels and so a second row. Without stops the size
  // is 0 by 0.
  for (const Case& c : std::vector<Case>{{3, {1024, 1}}, {200, {1024, 1}}, {600, {1024, 2}}, {0, {0, 0}}}) {
    Builder b = Renderer();
    Textures tx;
    scene::Scene s = withStops(c.stops);
    b.Build(s, tx.fn);
    EXPECT_EQ(b.StopsSize(), c.size) << c.stops;
    EXPECT_EQ(b.Stops.size(), static_cast<size_t>(c.stops) * 8);
  }

  scene::Scene s = Frame();
  s.Stops.resize(60);
  s.Stops[0] = {{255, 0, 0, 255}, 0.25f};
  scene::Op a = Fill({0, 0, 10, 10}), b2 = Fill({20, 0, 10, 10}), many = Fill({40, 0, 10, 10}),
            bad = Fill({60, 0, 10, 10});
  a.Paint = b2.Paint = many.Paint = bad.Paint = scene::PaintConic;
  // The ranges are half open. The first two are ordinary, the third asks for 40 stops where 32 is
  // the most an op gets, and the last ends at 61 although the scene has only 60.
  a.Stops = {0, 3};
  b2.Stops = {3, 8};
  many.Stops = {8, 48};
  bad.Stops = {50, 61};
  s.Ops = {a, b2, many, bad};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Instances.size(), 4u);
  // Color2 holds the first stop and the stop count, so the range 3 to 8 becomes {3, 5}. The range
  // past the end yields zeros and uploads nothing, but its fill is still drawn.
  EXPECT_EQ(b.Instances[0].Color2, (Lane{0, 3, 0, 0}));
  EXPECT_EQ(b.Instances[1].Color2, (Lane{3, 5, 0, 0}));
  EXPECT_EQ(b.Instances[2].Color2, (Lane{8, 32, 0, 0}));
  EXPECT_EQ(b.Instances[3].Color2, (Lane{}));
  EXPECT_EQ(b.Stops.size(), (3u + 5u + 32u) * 8);
  // A packed stop is the colour as 0 to 1 floats, then the position, then the same colour in
  // Oklab.
  const auto lab = scene::Oklab({255, 0, 0, 255});
  EXPECT_EQ((std::vector<float>(b.Stops.begin(), b.Stops.begin() + 8)),
            (std::vector<float>{1, 0, 0, 1, 0.25f, lab[0], lab[1], lab[2]}));
}

TEST(Build, GlyphsRoundAwayFromZeroAndPaint) {
  scene::Atlas mask(1, 128, 64), color(4, 64, 64);
  scene::Scene s = Frame();
  s.MaskAtlas = &mask;
  s.ColorAtlas = &color;
  s.Text.Contrast = 0.25f;
  scene::Glyph g;
  g.UW = 8;
  g.VH = 10;
  g.U = 16;
  g.V = 8;
  g.Color = {255, 0, 0, 255};
  g.X = 10.5f;
  g.Y = 20;
  // The same variable is changed and pushed again, so settings add up: the second glyph is thin,
  // and the third is thin, coloured and still at -10.5.
  s.Glyphs.push_back(g);
  g.X = -10.5f;
  g.Thin = true;
  s.Glyphs.push_back(g);
  g.Colored = true;
  s.Glyphs.push_back(g);
  scene::Op run;
  run.Kind = scene::KindGlyphs;
  run.Start = 0;
  run.End = 3;
  run.Paint = scene::PaintLinear;
  run.Color = {0, 255, 0, 255};
  run.Opacity = 0.5f;
  s.Ops = {run};
  // The paint decides whose colour a mask glyph takes. With a solid paint it keeps its own red and
  // full opacity, and with a gradient it takes the run's green and opacity 0.5. The colour glyph
  // ignores both and stays the same in either round.
  for (scene::Paint paint : {scene::PaintSolid, scene::PaintLinear}) {
    s.Ops[0].Paint = paint;
    Builder b = Renderer();
    Textures tx;
    b.Build(s, tx.fn);
    ASSERT_EQ(b.Instances.size(), 3u);
    EXPECT_EQ(b.Instances[0].Rect, (Lane{11, 20, 8, 10}));
    EXPECT_EQ(b.Instances[1].Rect[0], -11);
    // UV runs from corner to corner, divided by the 128 by 64 mask atlas: the left edge is 16 /
    // 128 and the right edge (16 + 8) / 128.
    EXPECT_EQ(b.Instances[0].UV, (Lane{16.0f / 128, 8.0f / 64, 24.0f / 128, 18.0f / 64}));
    // The first lane is the scene's text contrast and the second is set because this glyph is
    // thin.
    EXPECT_EQ(b.Instances[1].Inner, (Lane{0.25f, 0.5f, 0, 0}));
    EXPECT_EQ(b.Instances[2].Params[0], KindColorGlyph);
    EXPECT_EQ(b.Instances[2].Color, (Lane{1, 0, 0, 1}));
    EXPECT_EQ(b.Instances[2].Params[3], 1);
    if (paint == scene::PaintSolid) {
      EXPECT_EQ(b.Instances[0].Color, (Lane{1, 0, 0, 1}));
      EXPECT_EQ(b.Instances[0].Params[3], 1);
    } else {
      EXPECT_EQ(b.Instances[0].Color, (Lane{0, 1, 0, 1}));
      EXPECT_EQ(b.Instances[0].Params, (Lane{KindMaskGlyph, 0, 1, 0.5f}));
    }
  }
}

TEST(Build, WideColorsOnWideTargets) {
  scene::Scene s = Frame();
  scene::WideColors wc;
  wc.Color = {1.25f, 0, 0, 1};
  wc.Color2 = {0, 1.5f, 0, 1};
  // Only Color is flagged as present. Color2 holds a value but must be ignored, so the op's 8-bit
  // second colour stays in use even on a wide target.
  wc.Set = scene::WideColor;
  s.Wide = {wc};
  scene::Op fill = Fill({0, 0, 10, 10}, {255, 0, 0, 255});
  // Wide counts from 1: the value 1 selects entry 0 of the scene's list. The value 2 used below
  // points past the end and falls back to the 8-bit colour.
  fill.Wide = 1;
  fill.Color2 = {0, 0, 255, 255};
  scene::Op shadow = Shadow({20, 0, 10, 10}, {}, 0);
  shadow.Wide = 1;
  scene::Op beyond = fill;
  beyond.Wide = 2;
  s.Ops = {fill, shadow, beyond};
  for (bool wide : {false, true}) {
    Builder b = Renderer();
    b.Wide = wide;
    Textures tx;
    b.Build(s, tx.fn);
    ASSERT_EQ(b.Instances.size(), 3u);
    EXPECT_EQ(b.Instances[0].Color, (wide ? wc.Color : Lane{1, 0, 0, 1}));
    EXPECT_EQ(b.Instances[0].Color2, (Lane{0, 0, 1, 1}));  // bit 2 not set
    EXPECT_EQ(b.Instances[1].Color, (wide ? wc.Color : Lane{0, 0, 0, 128.0f / 255}));
    EXPECT_EQ(b.Instances[2].Color, (Lane{1, 0, 0, 1}));  // no such entry
  }
  // A wide colour below full alpha does not occlude.
  s.Wide[0].Color[3] = 0.5f;
  scene::Op panel = Fill({0, 0, 800, 600});
  panel.Wide = 1;
  // The panel covers the whole frame and comes later, so it can hide the small fill. Its 8-bit
  // colour is opaque, which is why the small fill is culled as soon as the wide colour no longer
  // applies.
  s.Ops = {Fill({10, 10, 10, 10}), panel};
  Builder b = Renderer();
  b.Wide = true;
  Textures tx;
  b.Build(s, tx.fn);
  EXPECT_EQ(b.Culled, 0);
  b.Wide = false;
  b.Build(s, tx.fn);
  EXPECT_EQ(b.Culled, 1);
}

TEST(Build, GlyphOriginRoundsHalfAwayFromZero) {
  // The value just below one half catches rounding done by adding 0.5, because that float sum
  // itself rounds up to 1. 1e20 does not fit a 64-bit integer, so a detour through one would fail,
  // and 8388607.5 is the largest float that still has a half.
  const std::vector<std::pair<float, float>> cases = {
      {10.5f, 11}, {-10.5f, -11}, {2.5f, 3}, {-0.5f, -1}, {0.49999997f, 0}, {-0.49999997f, 0},
      {1e20f, 1e20f}, {-3e38f, -3e38f}, {8388607.5f, 8388608}, {INFINITY, INFINITY}};
  for (const auto& [in, want] : cases) EXPECT_EQ(glyphOrigin(in), want) << in;
  // NaN is unequal to itself, so it cannot be part of the table above.
  EXPECT_TRUE(std::isnan(glyphOrigin(NAN)));
}

TEST(Build, ShadowsAndImages) {
  auto img = scene::NewImageRGBA(20, 10);
  scene::Scene s = Frame();
  scene::Op inner = Shadow({}, {0, 0, 50, 50}, 6);
  inner.Inset = true;
  scene::Op noCast = inner;
  noCast.Cast = {};
  scene::Op hard = Shadow({100, 0, 20, 20}, {}, 0.9f);
  scene::Op tinted = ImageOp(img, {0, 100, 20, 10});
  tinted.Color = {255, 0, 0, 255};
  scene::Op half = ImageOp(img, {0, 200, 20, 10});
  half.Src = {10, 0, 10, 5};
  // Six ops give five instances, because the inset shadow with an empty cast rectangle draws
  // nothing. The indices below therefore shift by one after the first op.
  s.Ops = {inner, noCast, hard, ImageOp(img, {0, 100, 20, 10}), tinted, half};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Instances.size(), 5u);
  // The lanes after the kind are the inset flag, half the blur (6 becomes 3) and the opacity.
  EXPECT_EQ(b.Instances[0].Params, (Lane{KindShadow, 1, 3, 1}));
  EXPECT_EQ(b.Instances[0].UV, (Lane{}));  // empty hole: the whole box is shaded
  EXPECT_EQ(b.Instances[1].Params[2], 0);  // blur below 1 is hard
  EXPECT_EQ(b.Instances[2].Color, (Lane{1, 1, 1, 1}));
  EXPECT_EQ(b.Instances[3].Color, (Lane{1, 0, 0, 1}));
  // The source starts at x = 10 in an image 20 wide and is 5 high out of 10, which gives 0.5 to 1
  // across and 0 to 0.5 down.
  EXPECT_EQ(b.Instances[4].UV, (Lane{0.5f, 0, 1, 0.5f}));

  tx.refuse = true;
  b.Build(s, tx.fn);
  EXPECT_EQ(b.Instances.size(), 2u);  // images without texture are skipped
}

TEST(Build, BlurredImageUsesItsBackdropTexture) {
  auto img = scene::NewImageRGBA(100, 60);
  scene::Scene s = Frame();
  scene::Op op = ImageOp(img, {0, 0, 100, 60});
  op.Blur = 4;
  s.Ops = {op};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);  // no callback: drawn sharp
  ASSERT_EQ(b.Batches.size(), 1u);
  EXPECT_EQ(b.Batches[0].Image, img->ID());
  scene::Backdrop seen;
  // Records the backdrop it is asked for and returns a handle that can be told apart from the
  // image's own.
  b.BlurredImage = [&](const std::shared_ptr<scene::Image>&, const scene::Backdrop& bd) -> Texture {
    seen = bd;
    return 77;
  };
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Batches.size(), 1u);
  EXPECT_EQ(b.Batches[0].Image, 77u);
  const scene::Backdrop want = scene::ImageBlur(op.Src, 100, 60, 4);
  EXPECT_EQ(seen, want);
  // The UV must be divided by the size of the blurred texture, not by the 100 by 60 of the image,
  // since the batch now samples that texture.
  const auto [w, h] = want.Size();
  const scene::Rect src = want.ImageSrc(op.Src);
  EXPECT_EQ(b.Instances[0].UV, (Lane{src.X / static_cast<float>(w), src.Y / static_cast<float>(h),
                                     (src.X + src.W) / static_cast<float>(w), (src.Y + src.H) / static_cast<float>(h)}));
}

TEST(Build, ReleaseStartsOver) {
  scene::Scene s = Frame();
  s.Ops = {Push({0, 0, 100, 100}, {}, scene::Rotation(30)), Fill({0, 0, 200, 200}), Pop(),
           Fill({0, 0, 800, 600}, {1, 2, 3, 200})};
  Builder b = Renderer();
  // Release must also put the switches back to their defaults. They are set here so that anything
  // left over would show against a Builder that was never configured.
  b.ClipSkip = b.NoCull = b.GeneralFill = true;
  Textures tx;
  b.Build(s, tx.fn);
  b.Release();
  // The rotated clip needs a mask, so this build must render it again into a single slot, and the
  // frame counter must start again at 1.
  b.Build(s, tx.fn);
  Builder fresh;
  fresh.Build(s, tx.fn);
  EXPECT_EQ(b.Summary(), fresh.Summary());
  ASSERT_EQ(b.Instances.size(), fresh.Instances.size());
  for (size_t i = 0; i < b.Instances.size(); i++)
    EXPECT_EQ(std::memcmp(&b.Instances[i], &fresh.Instances[i], sizeof(Instance)), 0);
  EXPECT_EQ(b.maskSlots.size(), 1u);
  EXPECT_EQ(b.frame, 1u);
}

TEST(Build, BadInputIsSkipped) {
  // Each bad op has its own defect: a NaN position, a negative effect index, a glyph range in a
  // scene without glyphs, a negative stop index, an unknown kind and a clip with NaN bounds that
  // takes its content with it.
  scene::Scene s = Frame();
  scene::Op nanFill = Fill({NAN, 0, 10, 10});
  scene::Op huge = Fill({-3e38f, -3e38f, 3e38f, 3e38f});
  huge.Border = {1, 1, 1, 1};
  huge.BorderColor = {0, 0, 0, 255};
  scene::Op negEffect = EffectOp({0, 0, 10, 10}, -1);
  scene::Op glyphs;
  glyphs.Kind = scene::KindGlyphs;
  glyphs.Start = 5;
  glyphs.End = 9;
  scene::Op stops = Fill({0, 0, 10, 10});
  stops.Paint = scene::PaintStops;
  stops.Stops = {-1, 4};
  scene::Op kind9 = Fill({0, 0, 10, 10});
  kind9.Kind = static_cast<scene::Kind>(9);
  scene::Op farClip = Push({NAN, NAN, 1e30f, 1e30f});
  s.Ops = {nanFill, huge, negEffect, glyphs, stops, kind9, farClip, Fill({1, 1, 5, 5}), Pop(),
           Shadow({-1e30f, 0, 2e30f, 20}, {0, 0, 1e30f, 10}, 1e30f)};
  // A valid effect exists at index 0, so the negative index is the sole reason for that op to be
  // dropped.
  s.Effects.resize(1);
  s.Effects[0].Effect = PlainEffect();
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  // Only the stopless gradient fill, the huge fill and the huge shadow remain.
  for (const Batch& bt : b.Batches) EXPECT_FALSE(bt.Effect);
  // The shadow comes last in the list, so finding it here shows that the build ran to the end and
  // that the pop lifted the broken clip.
  EXPECT_EQ(b.Instances.back().Params[0], KindShadow);
}

}  // namespace
}  // namespace ruvi::gpu
