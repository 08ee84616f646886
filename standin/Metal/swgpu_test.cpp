// The software GPU: pixel formats and their rounding, blend modes, scissors,
// function constants and the rasterisation of the program's quads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

#include "base/cpus.hpp"
#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/gpu/shader.hpp"
#include "standin/Metal/swgpu.hpp"

namespace mtlsw {
namespace {

using msl::float4;

TEST(Formats, StoreRoundsAsMetalDoes) {
  struct Case {
    PixelFormat f;
    float in;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {R8Unorm, 127.5f / 255, {128}},        // halves round to even
      {R8Unorm, 126.5f / 255, {126}},
      {R8Unorm, -0.5f, {0}},                  // clamped
      {R8Unorm, 7.0f, {255}},
      {RGBA8Unorm, 0.2f, {51, 51, 51, 51}},
      {RGBA16Float, 1.0f / 3.0f, {0x55, 0x35, 0x55, 0x35, 0x55, 0x35, 0x55, 0x35}},
      {RGBA16Float, -2.0f, {0x00, 0xc0, 0x00, 0xc0, 0x00, 0xc0, 0x00, 0xc0}},
      {RGBA16Float, 70000.0f, {0x00, 0x7c, 0x00, 0x7c, 0x00, 0x7c, 0x00, 0x7c}},  // beyond: infinity
      {RGBA16Float, 1e-7f, {0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00}},      // subnormal
  };
  for (const Case& c : cases) {
    Texture t = NewTexture(1, 1, c.f);
    t.store(0, 0, float4(c.in));
    EXPECT_EQ(t.Bytes, c.bytes) << "format " << c.f << " value " << c.in;
  }
  // BGRA keeps blue first; the shader sees R, G, B, A.
  Texture t = NewTexture(1, 1, BGRA8Unorm);
  t.store(0, 0, float4(1.0f, 0.0f, 0.2f, 1.0f));
  EXPECT_EQ(t.Bytes, (std::vector<uint8_t>{51, 0, 255, 255}));
  EXPECT_EQ(t.load(0, 0).x, 1.0f);
  Texture h = NewTexture(1, 1, RGBA16Float);
  h.store(0, 0, float4(1.5f, -0.25f, 2.0f, 1.0f));
  EXPECT_EQ(h.load(0, 0).y, -0.25f);
  Texture r = NewTexture(1, 1, R8Unorm);
  r.store(0, 0, float4(1.0f));
  EXPECT_EQ(r.load(0, 0).w, 1.0f);
}

TEST(Sampler, LinearClampedToTheEdge) {
  Texture t = NewTexture(2, 1, RGBA32Float);
  t.store(0, 0, float4(0.0f));
  t.store(1, 0, float4(1.0f));
  EXPECT_EQ(msl::textureSample(&t, msl::float2(0.5f, 0.5f)).x, 0.5f);
  EXPECT_EQ(msl::textureSample(&t, msl::float2(0.25f, 0.5f)).x, 0.0f);
  EXPECT_EQ(msl::textureSample(&t, msl::float2(-3.0f, 0.5f)).x, 0.0f);
  EXPECT_EQ(msl::textureSample(&t, msl::float2(9.0f, 0.5f)).x, 1.0f);
  EXPECT_EQ(msl::textureSample(&t, msl::float2(NAN, NAN)).x, 0.0f);
}

// One untransformed plain fill instance of the program.
ruvi::gpu::Instance Fill(float x, float y, float w, float h, float4 c) {
  ruvi::gpu::Instance in{};
  in.Rect = {x, y, w, h};
  in.Color = {c.x, c.y, c.z, c.w};
  in.Params = {0, 0, 0, 1};
  in.Transform0 = {1, 0, 0, 0};
  in.Transform1 = {0, 1, 0, 3};
  return in;
}

struct Program {
  std::shared_ptr<const Library> lib = NewLibrary(ruvi::gpu::ShaderSource());
  float4 globals{8.0f, 8.0f, 0.0f, 0.0f};
  Texture placeholder = NewTexture(1, 1, RGBA8Unorm);

  Program() = default;
  // For a target of w × h pixels.
  Program(int w, int h) : globals(static_cast<float>(w), static_cast<float>(h), 0.0f, 0.0f) {}

  void draw(Texture& target, const std::vector<ruvi::gpu::Instance>& ins, Blend mode = BlendNormal,
            uint32_t constants = kAllConstants, Scissor sc = {0, 0, 8, 8}) {
    Bindings b;
    b.vertexBuffers[0] = b.fragmentBuffers[0] = ins.data();
    b.vertexBuffers[1] = b.fragmentBuffers[1] = &globals;
    for (auto& t : b.textures) t = &placeholder;
    Draw(Pipeline{lib->Find("vs"), lib->Find("ps"), constants, mode, target.Format}, target, sc, b,
         static_cast<int>(ins.size()));
  }
  // A call of count instances from ins, over this program's globals and placeholder.
  DrawCall call(Pipeline pipe, Scissor sc, const ruvi::gpu::Instance* ins, size_t count) {
    DrawCall c;
    c.Pipe = pipe;
    c.Clip = sc;
    c.Bind.vertexBuffers[0] = c.Bind.fragmentBuffers[0] = ins;
    c.Bind.vertexBuffers[1] = c.Bind.fragmentBuffers[1] = &globals;
    for (auto& t : c.Bind.textures) t = &placeholder;
    c.Instances = static_cast<int>(count);
    return c;
  }
};

// Seeded random numbers for busy passes: floats in [lo, hi), picks below n.
struct Dice {
  std::mt19937 rng;
  explicit Dice(unsigned seed) : rng(seed) {}
  float operator()(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
};

TEST(Draw, BlendsScissorsAndFormats) {
  Program p;
  Texture t = NewTexture(8, 8, RGBA32Float);
  Clear(t, float4(0.0f, 0.0f, 1.0f, 1.0f));
  // Source-over of a half-covered pixel column, only inside the scissor.
  p.draw(t, {Fill(2.5f, 0, 4, 8, float4(1.0f, 0.0f, 0.0f, 1.0f))}, BlendNormal, kAllConstants, {0, 0, 8, 4});
  EXPECT_EQ(t.load(2, 0).x, 0.5f);
  EXPECT_EQ(t.load(2, 0).z, 0.5f);
  EXPECT_EQ(t.load(3, 0).x, 1.0f);
  EXPECT_EQ(t.load(3, 4).x, 0.0f);  // below the scissor
  EXPECT_EQ(t.load(7, 0).x, 0.0f);
  // A hole scales the target by one minus its coverage.
  p.draw(t, {Fill(0, 0, 8, 8, float4(0.3f, 0.3f, 0.3f, 0.5f))}, BlendHole);
  EXPECT_EQ(t.load(7, 7).z, 0.5f);
  EXPECT_EQ(t.load(7, 7).w, 0.5f);
  // Opaque replaces.
  p.draw(t, {Fill(0, 0, 8, 8, float4(0.0f, 1.0f, 0.0f, 1.0f))}, BlendOpaque);
  EXPECT_EQ(t.load(5, 5).y, 1.0f);
  EXPECT_EQ(t.load(5, 5).z, 0.0f);
  // A pipeline of another format draws nothing.
  Texture other = NewTexture(8, 8, BGRA8Unorm);
  Bindings none;
  Draw(Pipeline{p.lib->Find("vs"), p.lib->Find("ps"), kAllConstants, BlendNormal, RGBA32Float}, other,
       Scissor{0, 0, 8, 8}, none, 1);
  EXPECT_EQ(other.Bytes, std::vector<uint8_t>(8 * 8 * 4, 0));
}

TEST(Draw, FunctionConstantsSelectPaths) {
  Program p;
  // A shadow instance: the fill class's function leaves it transparent; an
  // undefined constant counts as true, so the default function draws it.
  ruvi::gpu::Instance sh = Fill(2, 2, 4, 4, float4(0.0f, 0.0f, 0.0f, 1.0f));
  sh.Params = {1, 0, 0, 1};
  Texture t = NewTexture(8, 8, RGBA32Float);
  p.draw(t, {sh}, BlendNormal, 1u << 3);
  EXPECT_EQ(t.load(3, 3).w, 0.0f);
  p.draw(t, {sh}, BlendNormal, kAllConstants & ~(1u << 3));
  EXPECT_EQ(t.load(3, 3).w, 1.0f);
}

TEST(Draw, EachPixelOnceAlongTheStripsDiagonal) {
  // Translucent quads whose diagonal passes through pixel centres: every pixel
  // is blended exactly once.
  Program p;
  Texture t = NewTexture(8, 8, RGBA32Float);
  ruvi::gpu::Instance in = Fill(0, 0, 8, 8, float4(1.0f, 1.0f, 1.0f, 0.5f));
  in.Params = {2, 0, 0, 1};  // a mask glyph keeps its quad: (0, 0) to (8, 8)
  in.UV = {0, 0, 1, 1};
  Texture mask = NewTexture(1, 1, R8Unorm);
  mask.Bytes = {255};
  Bindings b;
  std::vector<ruvi::gpu::Instance> ins{in};
  b.vertexBuffers[0] = b.fragmentBuffers[0] = ins.data();
  b.vertexBuffers[1] = b.fragmentBuffers[1] = &p.globals;
  for (auto& tx : b.textures) tx = &p.placeholder;
  b.textures[0] = &mask;
  Draw(Pipeline{p.lib->Find("vs"), p.lib->Find("ps"), kAllConstants, BlendNormal, RGBA32Float}, t, Scissor{0, 0, 8, 8},
       b, 1);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(t.load(x, y).w, 0.5f) << x << ", " << y;
}

// A strip whose corners come from the vertex buffer, in pixels of an 8 × 8
// target, drawn opaque white.
void cornersVS(uint32_t vid, uint32_t, const Bindings& b, Varyings& out) {
  const auto* px = static_cast<const msl::float2*>(b.vertexBuffers[0]);
  out.pos = float4(px[vid].x / 4.0f - 1.0f, 1.0f - px[vid].y / 4.0f, 0.0f, 1.0f);
}
void whitePS(const void*, const Varyings&, const Bindings&, FragmentOut& out) { out.color = float4(1.0f); }

TEST(Draw, ACollapsedTriangleLeavesOnlyTheOther) {
  // One triangle of the strip has no area (its corners on the diagonal from
  // (0, 0) to (8, 8)); the other is the half above the diagonal, which is all
  // that may be drawn.
  const std::vector<msl::float2> cases[] = {
      {{4, 4}, {0, 0}, {8, 8}, {8, 0}},  // the first triangle collapsed
      {{8, 0}, {0, 0}, {8, 8}, {4, 4}},  // the second
  };
  const Function vs{"vs", cornersVS}, ps{"ps", nullptr, whitePS};
  for (const auto& corners : cases) {
    Texture t = NewTexture(8, 8, RGBA32Float);
    Bindings b;
    b.vertexBuffers[0] = corners.data();
    Draw(Pipeline{&vs, &ps, kAllConstants, BlendOpaque, RGBA32Float}, t, Scissor{0, 0, 8, 8}, b, 1);
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x++) {
        if (x == y) continue;  // on the diagonal: either way
        EXPECT_EQ(t.load(x, y).w, x > y ? 1.0f : 0.0f) << x << ", " << y << " first at " << corners[0].x;
      }
    }
  }
}

// Fragments whose colour and second source come from a table, one entry per
// pixel column: values the blend must clamp, round or pass through as Metal does.
const float4 kBlendCases[][2] = {
    {float4(0.5f, 0.25f, 1.0f, 0.75f), float4(0.75f)},
    {float4(127.5f / 255, 126.5f / 255, 0.5f / 255, 1.5f / 255), float4(0.5f)},  // halves to even
    {float4(-0.0f, -1.0f, 2.0f, 1.0f), float4(-0.0f, 1.0f, -3.0f, 0.25f)},         // −0 and clamped
    {float4(NAN, 0.3f, NAN, 0.6f), float4(0.2f, NAN, 0.9f, NAN)},                 // NaN reads as 0
    {float4(INFINITY, -INFINITY, 0.999f, 1e-9f), float4(INFINITY, -INFINITY, 1e-9f, 1.0f)},
    {float4(0.0f), float4(0.0f)},
    {float4(1.0f), float4(1.0f)},
};
void tablePS(const void*, const Varyings& in, const Bindings&, FragmentOut& out) {
  // Helper lanes of a quad run past the last column: they read its entry.
  constexpr int kLast = static_cast<int>(std::size(kBlendCases)) - 1;
  const auto& c = kBlendCases[std::clamp(static_cast<int>(in.pos.x), 0, kLast)];
  out.color = c[0];
  out.second = c[1];
}

TEST(Draw, DrawableBlendMatchesTheGeneralPath) {
  // BGRA8 drawables blend in a path of their own; RGBA8 takes the general one
  // through load and store. Over the same destinations both give the same bytes.
  constexpr int kW = static_cast<int>(std::size(kBlendCases)), kH = 2;
  const std::shared_ptr<const Library> lib = NewLibrary(ruvi::gpu::ShaderSource());
  const Function ps{"table", nullptr, tablePS};
  for (Blend mode : {BlendNormal, BlendHole, BlendOpaque}) {
    Texture bgra = NewTexture(kW, kH, BGRA8Unorm), rgba = NewTexture(kW, kH, RGBA8Unorm);
    for (size_t i = 0; i < rgba.Bytes.size(); i += 4) {
      const uint8_t px[4] = {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(i * 11 + 200),
                             static_cast<uint8_t>(i * 5 + 1), static_cast<uint8_t>(255 - i * 3)};
      std::copy_n(px, 4, rgba.Bytes.begin() + static_cast<ptrdiff_t>(i));
      const uint8_t swapped[4] = {px[2], px[1], px[0], px[3]};
      std::copy_n(swapped, 4, bgra.Bytes.begin() + static_cast<ptrdiff_t>(i));
    }
    Bindings b;
    Draw(Pipeline{lib->Find("passVS"), &ps, kAllConstants, mode, BGRA8Unorm}, bgra, Scissor{0, 0, kW, kH}, b, 1);
    Draw(Pipeline{lib->Find("passVS"), &ps, kAllConstants, mode, RGBA8Unorm}, rgba, Scissor{0, 0, kW, kH}, b, 1);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++)
        for (int c = 0; c < 4; c++)
          EXPECT_EQ(bgra.Bytes[static_cast<size_t>((y * kW + x) * 4 + (c == 3 ? 3 : 2 - c))],
                    rgba.Bytes[static_cast<size_t>((y * kW + x) * 4 + c)])
              << "mode " << mode << " case " << x << " channel " << c;
  }
}

// Colours a row of fragments blends into BGRA8 at once: opaque ones (alpha 1 and
// more) whose channels clamp, round half to even, are NaN or −0; translucent
// ones; ones that leave the pixel as it is (nothing above 0) and one that does not.
const float4 kRowCases[] = {
    float4(0.5f, 0.25f, 1.0f, 1.0f),
    float4(127.5f / 255, 126.5f / 255, 0.5f / 255, 1.0f),  // halves to even
    float4(-0.0f, -1.0f, 2.0f, 1.5f),                      // −0 and clamped
    float4(NAN, 0.3f, NAN, 1.0f),                          // NaN stores as 0
    float4(INFINITY, -INFINITY, 0.999f, INFINITY),
    float4(1e-9f, 254.5f / 255, 1.0f, 1.0f),
    float4(0.2f, 0.4f, 0.1f, 0.5f),
    float4(0.3f, NAN, 0.9f, 0.999f),
    float4(0.0f),
    float4(-0.0f, -1.0f, 0.0f, -2.0f),
    float4(0.0f, 0.0f, 0.5f, 0.0f),
    float4(0.7f, 0.6f, 0.5f, NAN),
};
// The case at pixel (x, y), shifted along each row so that runs cut anywhere.
const float4& rowCase(float x, float y) {
  const int k = static_cast<int>(x) + 5 * static_cast<int>(y);
  return kRowCases[static_cast<size_t>(k) % std::size(kRowCases)];
}
// A strip over the whole target whose v[0] and v[1] are the pixel position.
constexpr int kRowW = 150, kRowH = 20;
void rowVS(uint32_t vid, uint32_t, const Bindings&, Varyings& out) {
  const float x = (vid & 1) ? kRowW : 0.0f, y = (vid & 2) ? kRowH : 0.0f;
  out.pos = float4(x / kRowW * 2.0f - 1.0f, 1.0f - y / kRowH * 2.0f, 0.0f, 1.0f);
  out.v[0] = x, out.v[1] = y;
}
void rowQuadPS(msl::quadState*, const Varyings& in, const Bindings&, FragmentOut& out) {
  out.color = rowCase(in.pos.x, in.pos.y);
  out.second = float4(out.color.w);
}
void rowGenericPS(const void*, const Varyings& in, const Bindings& b, FragmentOut& out) {
  rowQuadPS(nullptr, in, b, out);
}
SpanStage rowSpans(uint32_t) {
  return {[](msl::quadState*, const Bindings&, uint32_t) { return 0x3u; },
          [](msl::quadState*, const Bindings&, uint32_t, const SpanIn& in, float4* color) {
            for (int k = 0; k < in.n; k++) color[k] = rowCase(in.v[0][k], in.v[1][k]);
          }};
}

// A fragment function that quads run through its specialised form, and the same
// function with a row stage besides: the pair a row test compares.
template <SpecialFn Quad>
std::pair<Function, Function> quadsAndRows(const char* name, FragmentFn generic, int reads,
                                           SpanStage (*spans)(uint32_t)) {
  Function quads{name, nullptr, generic};
  quads.Specialised = [](uint32_t) -> SpecialFn { return Quad; };
  quads.Reads = reads;
  Function rows = quads;
  rows.Spanned = spans;
  return {quads, rows};
}

TEST(Draw, RowBlendMatchesThePixelBlend) {
  // The same fragments by rows and by quads, in each blend mode, over pixels of
  // varied bytes, inside scissors that cut runs of every length.
  const Function vs{"rowVS", rowVS};
  const auto [quads, rows] = quadsAndRows<rowQuadPS>("rowPS", rowGenericPS, 2, rowSpans);
  const Scissor scissors[] = {{0, 0, kRowW, kRowH}, {5, 1, 67, 9}, {64, 3, 1, 5}, {70, 2, 59, 17}};
  base::SetUsableCPUs(1);
  for (Blend mode : {BlendNormal, BlendHole, BlendOpaque}) {
    for (const Scissor& sc : scissors) {
      auto draw = [&](const Function* ps) {
        Texture t = NewTexture(kRowW, kRowH, BGRA8Unorm);
        for (size_t i = 0; i < t.Bytes.size(); i++) t.Bytes[i] = static_cast<uint8_t>(i * 37 + i / 7);
        Bindings b;
        Draw(Pipeline{&vs, ps, kAllConstants, mode, BGRA8Unorm}, t, sc, b, 1);
        return t;
      };
      const Texture byRows = draw(&rows), byQuads = draw(&quads);
      EXPECT_TRUE(byRows.Bytes == byQuads.Bytes) << "mode " << mode << " scissor " << sc.X << ", " << sc.W;
    }
  }
  base::SetUsableCPUs(0);
}

// Strips whose varyings rows interpolate as quads do: perspective corners (their
// own w), values of both signs, far from 0 and −0 at every corner (a sum of
// zeros starting from +0 is +0), under and beyond the target.
struct varyingStrip {
  float x[4], y[4], w[4];
  float v[3][4];  // varying j at corner k
};
const varyingStrip kVaryingStrips[] = {
    {{-5, 70, 3, 66}, {-4, 2, 33, 40}, {1, 1, 1, 1}, {{0.5f, 40.25f, -3, 17}, {1e6f, -1e6f, 3.3f, 0.1f}, {0, 1, 2, 3}}},
    {{2, 60, 9, 50}, {1, 5, 38, 30}, {0.5f, 2, 1, 3}, {{1, 2, 3, 4}, {-7.5f, 0.3f, 9, 1e-3f}, {5, -5, 5, -5}}},
    {{10, 11, 40, 41}, {0, 39, 1, 40}, {3, 0.25f, 1, 2}, {{-0.0f, -0.0f, -0.0f, -0.0f}, {-0.0f, 0, -0.0f, 0}, {1, 1, 1, 1}}},
    {{-30, 90, -30, 90}, {-20, -20, 70, 70}, {1, 1.5f, 0.75f, 1}, {{3, 3, 3, 3}, {0.1f, 0.2f, 0.3f, 0.4f}, {-1, 2, -3, 4}}},
};
constexpr int kVaryW = 70, kVaryH = 40;
void varyingVS(uint32_t vid, uint32_t, const Bindings& b, Varyings& out) {
  const auto& s = *static_cast<const varyingStrip*>(b.vertexBuffers[0]);
  const float w = s.w[vid];
  out.pos = float4((s.x[vid] / kVaryW * 2.0f - 1.0f) * w, (1.0f - s.y[vid] / kVaryH * 2.0f) * w, 0.0f, w);
  for (int j = 0; j < 3; j++) out.v[j] = s.v[j][vid];
}
// The varyings read (two or three) as the colour, stored exactly in RGBA32Float.
void varyingQuadPS(msl::quadState*, const Varyings& in, const Bindings& b, FragmentOut& out) {
  const bool three = b.fragmentBuffers[0] != nullptr;
  out.color = float4(in.v[0], in.v[1], three ? in.v[2] : 0.0f, 1.0f);
}
void varyingGenericPS(const void*, const Varyings& in, const Bindings& b, FragmentOut& out) {
  varyingQuadPS(nullptr, in, b, out);
}
SpanStage varyingSpans(uint32_t) {
  return {[](msl::quadState*, const Bindings& b, uint32_t) { return b.fragmentBuffers[0] ? 0x7u : 0x3u; },
          [](msl::quadState*, const Bindings& b, uint32_t, const SpanIn& in, float4* color) {
            for (int k = 0; k < in.n; k++)
              color[k] = float4(in.v[0][k], in.v[1][k], b.fragmentBuffers[0] ? in.v[2][k] : 0.0f, 1.0f);
          }};
}

TEST(Draw, RowVaryingsMatchTheQuads) {
  const Function vs{"varyingVS", varyingVS};
  const auto [quads, rows] = quadsAndRows<varyingQuadPS>("varyingPS", varyingGenericPS, 3, varyingSpans);
  static const int three = 1;
  base::SetUsableCPUs(1);
  for (const varyingStrip& strip : kVaryingStrips) {
    for (const bool readsThree : {false, true}) {
      auto draw = [&](const Function* ps) {
        Texture t = NewTexture(kVaryW, kVaryH, RGBA32Float);
        Clear(t, float4(-1.0f));
        Bindings b;
        b.vertexBuffers[0] = &strip;
        b.fragmentBuffers[0] = readsThree ? &three : nullptr;
        Draw(Pipeline{&vs, ps, kAllConstants, BlendOpaque, RGBA32Float}, t, Scissor{0, 0, kVaryW, kVaryH}, b, 1);
        return t;
      };
      const Texture byRows = draw(&rows), byQuads = draw(&quads);
      EXPECT_TRUE(byRows.Bytes == byQuads.Bytes) << "strip " << (&strip - kVaryingStrips) << " three " << readsThree;
      Texture blank = NewTexture(kVaryW, kVaryH, RGBA32Float);
      Clear(blank, float4(-1.0f));
      EXPECT_FALSE(byRows.Bytes == blank.Bytes);  // the strip drew
    }
  }
  base::SetUsableCPUs(0);
}

// A busy pass: overlapping translucent rounded boxes across many tiles, in calls
// with their own scissors and blend modes, drawn with 1, 2 and 8 workers and one
// call at a time: every byte comes out the same.
// A strip of four corners given in pixels with their own w (the clip position is
// the pixel's times w), each carrying a value; its fragments add (value, 0, 1, 0),
// so that a pixel drawn twice shows 2 in z.
struct strip {
  msl::float2 px[4];
  float w[4];
  float value[4];
};
void stripVS(uint32_t vid, uint32_t, const Bindings& b, Varyings& out) {
  const auto& s = *static_cast<const strip*>(b.vertexBuffers[0]);
  const float w = s.w[vid];
  out.pos = float4((s.px[vid].x / 24.0f - 1.0f) * w, (1.0f - s.px[vid].y / 24.0f) * w, 0.0f, w);
  out.v[0] = s.value[vid];
}
void countPS(const void*, const Varyings& in, const Bindings&, FragmentOut& out) {
  out.color = float4(in.v[0], 0.0f, 1.0f, 0.0f);
}

TEST(Draw, ConvexStripsCoverThePixelsWhoseCentresTheyHold) {
  // Random convex quads on a 48 × 48 target, some in perspective, some far larger
  // than a tile and reaching past the target: every pixel whose centre lies clearly
  // inside is drawn once, one clearly outside not at all, none twice; without
  // perspective the value is the plane through the corners' values.
  constexpr int kSize = 48;
  const Function vs{"vs", stripVS}, ps{"ps", nullptr, countPS, nullptr, nullptr, nullptr, 1};
  std::mt19937 rng(11);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int drawn = 0;
  for (int n = 0; n < 300; n++) {
    const bool perspective = n % 3 == 1;
    const double reach = n % 10 == 0 ? 90 : 20;
    const double cx = uni(-4, kSize + 4), cy = uni(-4, kSize + 4), a = uni(0, 6.3), sx = uni(0.5, reach),
                 sy = uni(0.5, reach), shear = uni(-0.8, 0.8);
    const double ux = std::cos(a) * sx, uy = std::sin(a) * sx;
    const double vx = (-std::sin(a) + shear * std::cos(a)) * sy, vy = (std::cos(a) + shear * std::sin(a)) * sy;
    strip s{};
    const int signs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};  // the strip's order
    for (int k = 0; k < 4; k++) {
      s.px[k] = {static_cast<float>(cx + signs[k][0] * ux + signs[k][1] * vx + uni(-0.2, 0.2) * sx),
                 static_cast<float>(cy + signs[k][0] * uy + signs[k][1] * vy + uni(-0.2, 0.2) * sy)};
      s.w[k] = perspective ? static_cast<float>(uni(0.5, 2.0)) : 1.0f;
    }
    // The value is a plane: v = 0.25 x − 0.5 y + 3 at each corner.
    for (int k = 0; k < 4; k++) s.value[k] = 0.25f * s.px[k].x - 0.5f * s.px[k].y + 3.0f;
    // The outline in order 0, 1, 3, 2; skipped unless convex.
    const msl::float2 ring[4] = {s.px[0], s.px[1], s.px[3], s.px[2]};
    auto cross = [&](int i, double x, double y) {
      const msl::float2 p = ring[i], q = ring[(i + 1) % 4];
      const double ex = q.x - p.x, ey = q.y - p.y;
      return (ex * (y - p.y) - ey * (x - p.x)) / std::hypot(ex, ey);
    };
    double turn[4];
    for (int i = 0; i < 4; i++) turn[i] = cross(i, ring[(i + 2) % 4].x, ring[(i + 2) % 4].y);
    const bool ccw = turn[0] > 0;
    if (!std::all_of(turn, turn + 4, [&](double t) { return ccw ? t > 0.5 : t < -0.5; })) continue;
    Texture t = NewTexture(kSize, kSize, RGBA32Float);
    Bindings b;
    b.vertexBuffers[0] = &s;
    Draw(Pipeline{&vs, &ps, kAllConstants, BlendNormal, RGBA32Float}, t, Scissor{0, 0, kSize, kSize}, b, 1);
    for (int y = 0; y < kSize; y++) {
      for (int x = 0; x < kSize; x++) {
        double least = 1e9;  // the distance of the centre inside the nearest edge
        for (int i = 0; i < 4; i++) least = std::min(least, (ccw ? 1 : -1) * cross(i, x + 0.5, y + 0.5));
        const float4 got = t.load(x, y);
        ASSERT_LE(got.z, 1.0f) << "quad " << n << " at " << x << ", " << y;
        if (std::abs(least) < 1e-3) continue;
        ASSERT_EQ(got.z, least > 0 ? 1.0f : 0.0f) << "quad " << n << " at " << x << ", " << y;
        drawn += least > 0;
        if (least > 0 && !perspective) {
          EXPECT_NEAR(got.x, 0.25 * (x + 0.5) - 0.5 * (y + 0.5) + 3.0, 1e-3) << "quad " << n;
        }
      }
    }
  }
  EXPECT_GT(drawn, 10000);  // the quads were not all skipped
}

TEST(Render, SameBytesWithAnyNumberOfWorkers) {
  constexpr int kW = 301, kH = 203;
  Program p(kW, kH);
  Dice uni(7);
  std::vector<ruvi::gpu::Instance> ins;
  for (int i = 0; i < 400; i++) {
    ruvi::gpu::Instance in = Fill(uni(-20, kW), uni(-20, kH), uni(2, 120), uni(2, 90),
                                  float4(uni(0, 0.5f), uni(0, 0.5f), uni(0, 0.5f), 0.5f));
    const float r = uni(0, 12);
    in.Radii = {r, r, r, r};
    ins.push_back(in);
  }
  struct Span {
    size_t start, count;
    Blend mode;
    Scissor sc;
  };
  const Span spans[] = {{0, 150, BlendNormal, {0, 0, kW, kH}},
                        {150, 100, BlendNormal, {37, 21, 180, 130}},
                        {250, 20, BlendHole, {60, 0, 100, kH}},
                        {270, 130, BlendNormal, {-10, 64, kW + 20, 75}}};
  std::vector<DrawCall> calls;
  for (const Span& s : spans)
    calls.push_back(p.call(Pipeline{p.lib->Find("vs"), p.lib->Find("ps"), kAllConstants, s.mode, RGBA8Unorm}, s.sc,
                           ins.data() + s.start, s.count));
  const float4 background(0.9f, 0.8f, 0.7f, 1.0f);
  auto fresh = [&] {
    Texture t = NewTexture(kW, kH, RGBA8Unorm);
    Clear(t, background);
    return t;
  };
  base::SetUsableCPUs(1);
  Texture serial = fresh();
  for (const DrawCall& c : calls) Draw(c.Pipe, serial, c.Clip, c.Bind, c.Instances);
  for (int workers : {1, 2, 8}) {
    base::SetUsableCPUs(workers);
    Texture t = fresh();
    Render(t, calls.data(), calls.size());
    EXPECT_TRUE(t.Bytes == serial.Bytes) << workers << " workers";
    // The same pass clearing the target first, its tiles by their workers, over
    // bytes left by something else.
    Texture cleared = NewTexture(kW, kH, RGBA8Unorm);
    Clear(cleared, float4(0.1f, 0.2f, 0.3f, 0.4f));
    Render(cleared, calls.data(), calls.size(), &background);
    EXPECT_TRUE(cleared.Bytes == serial.Bytes) << workers << " workers, cleared";
    Render(cleared, nullptr, 0, &background);  // a clear alone fills every tile
    EXPECT_TRUE(cleared.Bytes == fresh().Bytes) << workers << " workers, cleared only";
  }
  base::SetUsableCPUs(0);
  EXPECT_FALSE(serial.Bytes == fresh().Bytes);  // the pass drew
}

// The specialised fragment functions skip the coverage math at pixels an instance
// covers whole (inside its corners' curves, its border and its clip), and run the
// fragments of such instances a row at a time without quads (their coverages and
// paints along the row at once, pixels they leave as they are not blended): fills
// of one colour and gradients (colours and stops of no alpha among them), continuous and round corners,
// borders (solid, dashed, of the paint), clips and opacity, drawn translucent over each other, blended and
// cutting holes, inside scissors, come out as the general function draws them
// under the same constants, in every format's bytes (and on wide targets).
TEST(Render, FullPixelsAsTheGeneralFunction) {
  constexpr int kW = 257, kH = 181;
  Program p(kW, kH);
  Dice uni(11);
  std::vector<ruvi::gpu::Instance> ins;
  for (int i = 0; i < 160; i++) {
    const float x = uni(-30, kW), y = uni(-30, kH), w = uni(1, 140), h = uni(1, 110);
    ruvi::gpu::Instance in = Fill(x, y, w, h, float4(uni(0, 1), uni(0, 1), uni(0, 1), uni(0.2f, 1)));
    const float r = uni.pick(4) == 0 ? 0.0f : uni(0, 40), sign = uni.pick(3) == 0 ? 1.0f : -1.0f;  // mostly continuous
    in.Radii = {sign * r, sign * r * uni(0, 1), sign * r, sign * r * 0.5f};
    in.Color2 = {uni(0, 1), uni(0, 1), uni(0, 1), uni.pick(5) == 0 ? 0.0f : uni(0, 1)};
    in.Grad = {x, y, x + w * uni(-1, 2), y + h * uni(-1, 2)};
    in.Params = {0, 0, static_cast<float>(uni.pick(4)), uni.pick(2) ? 1.0f : uni(0, 1)};  // paints: colour, linear, Oklab, stripes
    if (in.Params[2] == 3.0f) in.Grad = {uni(-1, 1), uni(-1, 1), uni(1, 6), uni(6, 20)};
    if (uni.pick(2)) {  // a border, solid, dashed or of the paint
      const float bw = uni(0.5f, 9);
      in.UV = {bw, uni.pick(2) ? bw : 0.0f, bw, bw * 0.5f};
      in.Border = {uni(0, 1), uni(0, 1), uni(0, 1), uni(0, 1)};
      in.Inner = {sign * r * 0.5f, sign * r * 0.5f, 0.0f, sign * r * 0.5f};
      in.Params[1] = static_cast<float>(uni.pick(4));
    }
    if (uni.pick(2)) {  // a rounded clip rectangle in frame pixels
      in.Clip = {x + uni(-20, 40), y + uni(-20, 40), uni(10, 160), uni(10, 120)};
      const float cr = uni(0, 30) * (uni.pick(3) == 0 ? 1.0f : -1.0f);
      in.ClipRadii = {cr, cr, cr, cr};
      in.Transform1[3] = 0;
    }
    ins.push_back(in);
  }
  // Gradients of stops, linear and conic, straight or in Oklab: runs of up to
  // five stops (none too) in a stops texture of two rows, some past its first row.
  Texture stops = NewTexture(1024, 2, RGBA32Float);
  for (int k = 0; k < 2048; k += 2) {  // every seventh stop of no alpha
    stops.store(k % 1024, k / 1024, float4(uni(0, 1), uni(0, 1), uni(0, 1), k % 14 == 0 ? 0.0f : uni(0, 1)));
    stops.store((k + 1) % 1024, k / 1024, float4(uni(0, 1), uni(0, 1), uni(-0.4f, 0.4f), uni(-0.4f, 0.4f)));
  }
  for (int k = 0; k < 1024; k += 2) {  // positions rising along each run of five
    const float at = static_cast<float>(k / 2 % 5) * 0.3f - 0.2f;
    stops.store((k + 1) % 1024, k / 1024, float4(at, uni(0, 1), uni(-0.4f, 0.4f), uni(-0.4f, 0.4f)));
  }
  for (int i = 0; i < 60; i++) {
    const float x = uni(-30, kW), y = uni(-30, kH), w = uni(1, 140), h = uni(1, 110);
    ruvi::gpu::Instance in = Fill(x, y, w, h, float4(uni(0, 1), uni(0, 1), uni(0, 1), uni(0.2f, 1)));
    const float r = uni.pick(4) == 0 ? 0.0f : uni(0, 40), sign = uni.pick(3) == 0 ? 1.0f : -1.0f;
    in.Radii = {sign * r, sign * r, sign * r * uni(0, 1), sign * r};
    const float first = static_cast<float>(uni.pick(2) ? 5 * uni.pick(100) : 510 + uni.pick(4));
    in.Color2 = {first, static_cast<float>(uni.pick(6)), 0, 0};
    const int paint = 4 + uni.pick(4);
    in.Grad = paint < 6 ? std::array<float, 4>{x, y, x + w * uni(-1, 2), y + h * uni(-1, 2)}
                        : std::array<float, 4>{x + uni(-10, w + 10), y + uni(-10, h + 10), uni(0, 6), 0};
    in.Params = {0, 0, static_cast<float>(paint), uni.pick(2) ? 1.0f : uni(0, 1)};
    if (uni.pick(3) == 0) {
      in.Clip = {x + uni(-20, 40), y + uni(-20, 40), uni(10, 160), uni(10, 120)};
      in.ClipRadii = {-uni(0, 30), -uni(0, 30), -uni(0, 30), -uni(0, 30)};
      in.Transform1[3] = 0;
    }
    if (uni.pick(2)) {  // moved into the frame: the fill path clips at the frame point
      in.Transform0[2] = uni(-20, 20);
      in.Transform1[2] = uni(-20, 20);
    }
    ins.push_back(in);
  }
  // The general function under the same constants: the specialised one taken away.
  Function general = *p.lib->Find("ps");
  general.Specialised = nullptr;
  const uint32_t constantSets[] = {(1u << 3) | 2u, 1u << 3, (1u << 2) | 2u, 1u << 2, 0xffu};
  base::SetUsableCPUs(1);
  // Half and single floats as wide targets too, whose Oklab colours leave the
  // gamut; single floats keep every bit of a fragment's colour.
  const struct {
    PixelFormat format;
    bool wide;
  } targets[] = {{RGBA8Unorm, false}, {BGRA8Unorm, false}, {RGBA16Float, true}, {RGBA32Float, false}, {RGBA32Float, true}};
  for (const auto [format, wide] : targets) {
    p.globals.z = wide ? 1.0f : 0.0f;
    for (const uint32_t constants : constantSets) {
      auto draw = [&](const Function* ps) {
        Texture t = NewTexture(kW, kH, format);
        Clear(t, float4(0.1f, 0.2f, 0.3f, 1.0f));
        const Pipeline pipe{p.lib->Find("vs"), ps, constants, BlendNormal, format};
        DrawCall c = p.call(pipe, {0, 0, kW, kH}, ins.data(), ins.size());
        c.Bind.textures[9] = &stops;
        Render(t, &c, 1);
        // Some of them again cutting holes, and drawn, inside scissors of odd
        // edges: rows and runs cut short by them.
        Pipeline hole = pipe;
        hole.Mode = BlendHole;
        DrawCall cut[] = {p.call(hole, {31, 17, 121, 97}, ins.data(), 40),
                          p.call(pipe, {3, 60, 200, 61}, ins.data() + 100, 80)};
        for (DrawCall& d : cut) d.Bind.textures[9] = &stops;
        Render(t, cut, 2);
        // Then one fill over the target, twice from the same buffer, changed
        // between: what a worker noted of an instance does not outlive a render.
        ruvi::gpu::Instance over = Fill(0, 0, kW, kH, float4(0.5f, 0.25f, 0.75f, 0.5f));
        c = p.call(pipe, {0, 0, kW, kH}, &over, 1);
        Render(t, &c, 1);
        over.Color = {0.25f, 0.75f, 0.5f, 0.25f};
        Render(t, &c, 1);
        return t;
      };
      const Texture special = draw(p.lib->Find("ps")), reference = draw(&general);
      EXPECT_TRUE(special.Bytes == reference.Bytes)
          << "format " << format << (wide ? " wide" : "") << " constants " << constants;
    }
  }
  base::SetUsableCPUs(0);
}

// The rows' coverage of continuous corners takes the pixels near a curve in blocks
// of lanes: rows whose curved pixels lie near both of their corners, or number
// one, or leave the last block short; corners of no radius beside curved ones;
// curves reaching past half a side (blended toward a quarter circle); the same as
// a bordered fill's inside and as a clip. The floats they give are the general
// function's, bit for bit, over a background and cutting holes.
TEST(Render, ContinuousCornersAsTheGeneralFunction) {
  constexpr int kW = 120, kH = 72;
  struct Case {
    const char* what;
    std::array<float, 4> rect, radii, inner{}, clip{}, clipRadii{};
    float border = 0;
  };
  const Case cases[] = {
      {"a wide box", {3.25f, 2.5f, 90, 40}, {-12, -12, -12, -12}},
      {"short sides, both corners near on every row", {4.5f, 3.75f, 14, 9}, {-8, -8, -8, -8}},
      {"one pixel wide", {10.5f, 5, 1.5f, 30}, {-6, -6, -6, -6}},
      {"one curved pixel a row", {20, 10.5f, 3, 3}, {-1, -1, -1, -1}},
      {"corners of no radius beside curved ones", {6.75f, 4.25f, 70, 50}, {-10, 0, -16, 0}},
      {"radii past half the side", {8, 6, 40, 24}, {-15, -15, -15, -15}},
      {"different radii", {2.5f, 1.5f, 100, 60}, {-4, -20, -9, -30}},
      {"bordered, the inside continuous", {5.5f, 4, 96, 56}, {-14, -14, -14, -14}, {-11, -11, -11, -11}, {}, {}, 3},
      {"clipped by continuous corners", {0, 0, kW, kH}, {0, 0, 0, 0}, {}, {7.5f, 5.25f, 80, 50}, {-18, -18, -6, -18}},
      {"clipped, bordered and curved", {3, 3, 60, 40}, {-9, -9, -9, -9}, {-7, -7, -7, -7}, {20.5f, 12, 90, 55},
       {-12, -12, -12, -12}, 2},
  };
  Program p(kW, kH);
  Function general = *p.lib->Find("ps");
  general.Specialised = nullptr;
  base::SetUsableCPUs(1);
  for (const Case& c : cases) {
    ruvi::gpu::Instance in = Fill(c.rect[0], c.rect[1], c.rect[2], c.rect[3], float4(0.9f, 0.4f, 0.2f, 0.8f));
    in.Radii = c.radii;
    if (c.border > 0) {
      in.UV = {c.border, c.border, c.border, c.border};
      in.Inner = c.inner;
      in.Border = {0.1f, 0.3f, 0.9f, 0.7f};
    }
    if (c.clip[2] > 0) {
      in.Clip = c.clip;
      in.ClipRadii = c.clipRadii;
      in.Transform1[3] = 0;
    }
    for (const uint32_t constants : {(1u << 3) | 2u, (1u << 2) | 2u, 0xffu}) {
      for (const Blend mode : {BlendNormal, BlendHole}) {
        auto draw = [&](const Function* ps) {
          Texture t = NewTexture(kW, kH, RGBA32Float);
          Clear(t, float4(0.1f, 0.2f, 0.3f, 1.0f));
          DrawCall call = p.call({p.lib->Find("vs"), ps, constants, mode, RGBA32Float}, {0, 0, kW, kH}, &in, 1);
          Render(t, &call, 1);
          return t;
        };
        EXPECT_TRUE(draw(p.lib->Find("ps")).Bytes == draw(&general).Bytes)
            << c.what << ", constants " << constants << ", mode " << mode;
      }
    }
  }
  base::SetUsableCPUs(0);
}

}  // namespace
}  // namespace mtlsw
