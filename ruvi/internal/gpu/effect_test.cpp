/*
 * Checks what the builder writes for effect ops and for the passes that prepare their backdrops.
 * Most tests put uses into the scene's Effects, point ops at them by index, build, and then
 * compare the batches, instances and backdrops. One Builder is used again for several builds
 * within a test, so the checks also rely on Build starting its lists afresh. The pass test needs
 * no scene and compares the uniform blocks field by field, down to single bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ruvi/internal/gpu/builder_test.hpp"

namespace ruvi::gpu {
namespace {

using namespace testing;

// use is an index into the scene's Effects and travels in Start, where addEffect looks it up.
// Several ops may name the same use.
scene::Op EffectAt(scene::Rect r, int32_t use) {
  scene::Op op;
  op.Kind = scene::KindEffect;
  op.Rect = r;
  op.Start = use;
  return op;
}

// An empty layout is enough: the builder asks only whether Shader is set when it chooses between
// the two ways of drawing.
std::shared_ptr<scene::Effect> NewEffect(bool backdrop, bool layout) {
  auto e = std::make_shared<scene::Effect>();
  e->Backdrop = backdrop;
  if (layout) e->Shader = std::make_shared<scene::ShaderLayout>();
  return e;
}

TEST(Effects, BackdropsAndTheirSize) {
  scene::Scene s = Frame(800, 600);
  s.Effects.resize(2);
  s.Effects[0].Effect = NewEffect(true, false);
  s.Effects[0].Params[0] = {1, 2, 3, 4};
  s.Effects[1].Effect = NewEffect(true, false);
  s.Effects[1].Blur = 8;
  // The first op is wide and low, the second narrow and tall, and the third lies beyond the right
  // edge of the 800 pixel frame.
  s.Ops = {EffectAt({10, 10, 300, 20}, 0), EffectAt({100, 100, 40, 200}, 1), EffectAt({900, 10, 10, 10}, 0)};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Batches.size(), 2u);  // the one outside the frame draws nothing
  ASSERT_EQ(b.Backdrops.size(), 2u);
  // Backdrops are numbered from 1, since 0 stands for none.
  EXPECT_EQ(b.Batches[0].Backdrop, 1);
  EXPECT_EQ(b.Batches[1].Backdrop, 2);
  const auto [w0, h0] = b.Backdrops[0].Size();
  const auto [w1, h1] = b.Backdrops[1].Size();
  ASSERT_GT(w0, w1);
  ASSERT_LT(h0, h1);
  // The width comes from the first backdrop and the height from the second, so picking the single
  // largest one would fail here.
  EXPECT_EQ(b.BackdropSize(), std::make_pair(w0, h1));
  const scene::Backdrop& bd = b.Backdrops[1];
  EXPECT_EQ(bd, scene::BackdropOf({100, 100, 40, 200}, 8, 800, 600));
  EXPECT_EQ(b.Instances[1].UV, (Lane{static_cast<float>(bd.Area.X0), static_cast<float>(bd.Area.Y0),
                                     static_cast<float>(w1), static_cast<float>(h1)}));
  // The third lane carries the down factor, and the last is the opacity.
  EXPECT_EQ(b.Instances[1].Params, (Lane{KindEffect, 0, static_cast<float>(bd.Down), 1}));
  EXPECT_EQ(b.Instances[0].Inner, (Lane{1, 2, 3, 4}));
  EXPECT_EQ(b.Batches[0].Class, ClassGeneral);
  EXPECT_EQ(b.Batches[0].Effect, s.Effects[0].Effect.get());

  s.Effects[0].Effect = NewEffect(false, false);
  b.Build(s, tx.fn);
  // Three batches now: the op beyond the frame was dropped only because its backdrop was empty,
  // and effect 0 no longer reads one.
  ASSERT_EQ(b.Batches.size(), 3u);
  EXPECT_EQ(b.Batches[0].Backdrop, 0);
  EXPECT_EQ(b.Instances[0].UV, (Lane{}));
  EXPECT_EQ(b.Instances[0].Params[2], 1);
  // Only the second op still asks for a backdrop, so the size is its own.
  EXPECT_EQ(b.BackdropSize(), std::make_pair(w1, h1));
}

TEST(Effects, UniformsAndTextures) {
  scene::Scene s = Frame();
  s.Words = {1, 2, 3, 4, 5};
  s.Effects.resize(1);
  scene::EffectOp& eo = s.Effects[0];
  eo.Effect = NewEffect(false, true);
  eo.Uniforms = {0, 2};
  // Slot 1 has a real image, slot 2 one without pixels, and slots 0 and 3 none. Only slot 1 may
  // get a texture, and it must not move down to slot 0.
  eo.Images[1] = scene::NewImageRGBA(4, 4);
  eo.Images[2] = scene::NewImageRGBA(0, 0);
  s.Ops = {EffectAt({0, 0, 10, 10}, 0)};
  Builder b = Renderer();
  Textures tx;
  for (bool wide : {false, true}) {
    for (bool hasWide : {false, true}) {
      eo.WideUniforms.reset();
      // A range is a start and a count: {2, 3} names the words 3, 4 and 5.
      if (hasWide) eo.WideUniforms = scene::WordRange{2, 3};
      b.Wide = wide;
      b.Build(s, tx.fn);
      ASSERT_EQ(b.Batches.size(), 1u);
      const Batch& bt = b.Batches[0];
      EXPECT_EQ(bt.Shader, &eo);
      // Of the four combinations only a wide builder with wide words takes them; the other three
      // fall back to the first two words.
      const std::vector<uint32_t> want = wide && hasWide ? std::vector<uint32_t>{3, 4, 5} : std::vector<uint32_t>{1, 2};
      EXPECT_EQ(std::vector<uint32_t>(bt.Uniforms.begin(), bt.Uniforms.end()), want);
      EXPECT_EQ(bt.Textures, (std::array<Texture, 4>{0, eo.Images[1]->ID(), 0, 0}));
    }
  }
}

TEST(Effects, MaskedEffects) {
  scene::Atlas mask(1, 100, 50);
  scene::Scene s = Frame();
  s.MaskAtlas = &mask;
  s.Text.Contrast = 0.5f;
  // The glyph takes 10 × 5 pixels at column 20 of a 100 × 50 atlas, which gives texture
  // coordinates 0.2 to 0.3 and 0 to 0.1. Its x of 4.5 lands on pixel 5.
  scene::Glyph g;
  g.UW = 10;
  g.VH = 5;
  g.U = 20;
  g.X = 4.5f;
  s.Glyphs = {g, g, g};
  // The range names three glyphs, but the coloured and the subpixel one are passed over, so the
  // batch counts 1.
  s.Glyphs[1].Colored = true;
  s.Glyphs[2].Subpixel = true;
  s.Effects.resize(1);
  s.Effects[0].Effect = NewEffect(false, true);
  s.Effects[0].Glyphs = {0, 3};
  s.Effects[0].Origin = {7, 8};
  scene::Op op = EffectAt({0, 0, 100, 100}, 0);
  op.Opacity = 0.25f;
  s.Ops = {op};
  Builder b = Renderer();
  Textures tx;
  b.Build(s, tx.fn);
  ASSERT_EQ(b.Batches.size(), 1u);
  EXPECT_EQ(b.Batches[0].Count, 1);
  EXPECT_EQ(b.Batches[0].Backdrop, 0);
  const Instance& in = b.Instances[0];
  EXPECT_EQ(in.Rect, (Lane{5, 0, 10, 5}));
  EXPECT_EQ(in.UV, (Lane{0.2f, 0, 0.3f, 0.1f}));
  // With its own shader, the instance carries the effect's origin here and the text contrast in
  // Inner.
  EXPECT_EQ(in.Grad, (Lane{7, 8, 1, 0}));
  EXPECT_EQ(in.Params, (Lane{KindEffect, 1, 0, 0.25f}));
  EXPECT_EQ(in.Inner, (Lane{0.5f, 0, 0, 0}));

  struct Case {
    const char* name;
    std::function<void(scene::Scene&)> change;
  };
  // Four ways to end with no instance. In the last one the range {2, 9} runs past the three glyphs
  // and so names none, not even the glyph at 2.
  const std::vector<Case> nothing = {
      {"colour and subpixel glyphs only", [](scene::Scene& c) { c.Effects[0].Glyphs = {1, 3}; }},
      {"no mask atlas", [](scene::Scene& c) { c.MaskAtlas = nullptr; }},
      {"backdrop", [](scene::Scene& c) { c.Effects[0].Effect = NewEffect(true, true); }},
      {"range beyond the glyphs", [](scene::Scene& c) { c.Effects[0].Glyphs = {2, 9}; }},
  };
  for (const Case& c : nothing) {
    // Each case changes a copy, so that the changes do not add up. The backdrop case puts in a new
    // effect rather than altering the shared one.
    scene::Scene t = s;
    c.change(t);
    b.Build(t, tx.fn);
    EXPECT_TRUE(b.Batches.empty()) << c.name;
    // Instances must be empty too: one without a batch would shift the start of whatever is added
    // next.
    EXPECT_TRUE(b.Instances.empty()) << c.name;
  }

  // Without a uniform layout the effect library draws the glyphs itself, also for
  // an effect that reads a backdrop (none is read through glyphs): the use's
  // parameters in the effect's lanes, the box and the text's rule with the batch.
  s.Glyphs[0].Thin = true;
  // Thin gives a boost of 0.5, expected below in the third lane of Params, where an effect over a
  // rectangle has its down factor.
  s.Effects[0].Params[0] = {1, 2, 3, 4};
  s.Effects[0].Params[4] = {5, 6, 7, 8};
  s.Text.GammaRatios = {0.1f, 0.2f, 0.3f, 0.4f};
  s.Ops[0].Radii = {4, 4, 4, 4};
  for (bool backdrop : {false, true}) {
    s.Effects[0].Effect = NewEffect(backdrop, false);
    b.Build(s, tx.fn);
    ASSERT_EQ(b.Batches.size(), 1u) << backdrop;
    const Batch& bt = b.Batches[0];
    EXPECT_EQ(bt.Count, 1);
    EXPECT_EQ(bt.Backdrop, 0);
    EXPECT_EQ(bt.Shader, nullptr);
    // The corner is the effect's origin, but the size is that of the op's rectangle.
    EXPECT_EQ(bt.Masked.Box, (Lane{7, 8, 100, 100}));
    EXPECT_EQ(bt.Masked.Gamma, s.Text.GammaRatios);
    EXPECT_EQ(bt.Masked.Text, (Lane{0.5f, 0, 0, 0}));
    const Instance& m = b.Instances[0];
    EXPECT_EQ(m.Rect, (Lane{5, 0, 10, 5}));
    EXPECT_EQ(m.UV, (Lane{0.2f, 0, 0.3f, 0.1f}));
    EXPECT_EQ(m.Radii, (Lane{4, 4, 4, 4}));
    EXPECT_EQ(m.Inner, (Lane{1, 2, 3, 4}));
    EXPECT_EQ(m.Grad, (Lane{5, 6, 7, 8}));
    EXPECT_EQ(m.Params, (Lane{KindEffect, 1, 0.5f, 0.25f}));
  }
}

TEST(Effects, Passes) {
  scene::Backdrop bd;
  bd.Area = {10, 20, 20, 27};  // 10 × 7 pixels
  bd.Down = 4;
  bd.Sigma = 1.5f;
  bd.Radius = 5;
  // Sizes round up: 10 / 4 gives 3 and 7 / 4 gives 2, so the partial cells at the edges are kept.
  EXPECT_EQ(bd.Size(), std::make_pair(int64_t{3}, int64_t{2}));
  const Pass down = DownPass(bd);
  EXPECT_EQ(down.Origin, (std::array<int32_t, 2>{10, 20}));
  // The last pixel of the area, one less than its ends of 20 and 27.
  EXPECT_EQ(down.Limit, (std::array<int32_t, 2>{19, 26}));
  EXPECT_EQ(down.Down, 4);
  EXPECT_EQ(down.Mode, 0);
  EXPECT_EQ(down.Radius, 0);
  EXPECT_EQ(ImageDownPass(bd).Mode, PassClear);
  const Pass blur = BlurPass(bd, {0, 1});
  EXPECT_EQ(blur.Origin, (std::array<int32_t, 2>{0, 0}));
  // Counted in the down-sampled picture of 3 × 2, not in frame pixels.
  EXPECT_EQ(blur.Limit, (std::array<int32_t, 2>{2, 1}));
  EXPECT_EQ(blur.Dir, (std::array<int32_t, 2>{0, 1}));
  EXPECT_EQ(blur.Radius, 5);
  EXPECT_EQ(blur.Sigma, 1.5f);
  EXPECT_EQ(blur.Down, 0);
  EXPECT_EQ(ImageBlurPass(bd, {1, 0}).Mode, PassClear);
  // The shader reads the block as raw little-endian words.
  uint8_t raw[sizeof(Pass)];
  std::memcpy(raw, &blur, sizeof raw);
  // Pins the layout: Radius begins at byte 36 and the second part of Dir at byte 28, low byte
  // first. Moving a field of Pass would fail here and needs the same change in the shader.
  EXPECT_EQ(raw[36], 5);
  EXPECT_EQ(raw[28], 1);
}

}  // namespace
}  // namespace ruvi::gpu
