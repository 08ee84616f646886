// The shader program's functions, compiled from the program's text as C++, on the
// cases their rules single out.
#include <gtest/gtest.h>

#include <cmath>

#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/gpu/shader.hpp"
#include "standin/Metal/swgpu.hpp"

namespace msl::t {
#include "standin/Metal/shadertext.hpp"
}  // namespace msl::t

namespace mtlsw {
namespace {

using msl::float2;
using msl::float3;
using msl::float4;
namespace sh = msl::t;

// Runs the enclosed code with the given function constants (bit i = constant i).
struct Constants {
  explicit Constants(uint32_t bits) { msl::currentConstants = bits; }
  ~Constants() { msl::currentConstants = kAllConstants; }
};

constexpr uint32_t kNoContinuous = ~(1u << 1);

sh::Inst Instance(float kind) {
  sh::Inst i{};
  i.params = float4(kind, 0.0f, 0.0f, 1.0f);
  i.transform0 = float4(1.0f, 0.0f, 0.0f, 0.0f);
  i.transform1 = float4(0.0f, 1.0f, 0.0f, 3.0f);  // no clip
  return i;
}

// The fragment function at local point p of an untransformed instance.
sh::PSOut Shade(const sh::Inst& i, float2 p, bool wide = false, const Texture* colour = nullptr,
                const Texture* stops = nullptr) {
  sh::VOut v;
  v.pos = float4(p, 0.0f, 1.0f);
  v.p = p;
  v.world = float3(p, 1.0f);
  v.tex = float2(0.5f, 0.5f);
  v.inst = 0;
  const float4 globals(100.0f, 100.0f, wide ? 1.0f : 0.0f, 0.0f);
  using T = msl::texture2d<float>;
  return sh::ps(v, &i, globals, T{}, T{colour}, T{}, T{}, T{stops}, msl::sampler{});
}

void ExpectNear(float4 got, float4 want, float tol = 1e-5f) {
  for (int c = 0; c < 4; c++) EXPECT_NEAR(got.d[c], want.d[c], tol) << "channel " << c;
}

TEST(Shader, ThinShapesCoverTheirExactArea) {
  // A square-cornered rectangle from x = 10.25 to 10.75 covers its pixel by half.
  EXPECT_EQ(sh::rectCoverage(float2(10.5f, 5.5f), float4(10.25f, 0.0f, 0.5f, 20.0f), float4(0.0f)), 0.5f);
  // A 60 × 0.5 pill of radius 0.25: the distance rule's 0.75 capped at the area.
  EXPECT_EQ(sh::rectCoverage(float2(30.5f, 5.5f), float4(0.0f, 5.25f, 60.0f, 0.5f), float4(0.25f)), 0.5f);
  EXPECT_EQ(sh::coverage(-0.25f), 0.75f);
}

TEST(Shader, NegativeRadiiNeedTheContinuousConstant) {
  const float4 rect(0.0f, 0.0f, 40.0f, 40.0f), radii(-12.0f);
  const float2 corner(1.5f, 1.5f);
  {
    Constants c(kNoContinuous);
    EXPECT_EQ(sh::rectCoverage(corner, rect, radii), 1.0f);  // square corner
  }
  EXPECT_EQ(sh::rectCoverage(corner, rect, radii), 0.0f);  // outside the curve
  EXPECT_EQ(sh::rectCoverage(float2(20.5f, 20.5f), rect, radii), 1.0f);
}

TEST(Shader, ContinuousCornersOnShortSides) {
  // Radius 10 on a side of 20: shorter than 1.528665 × (10 + 10).
  const sh::ContCorner c = sh::contCorner(10.0f, 10.0f, 10.0f, 20.0f, 60.0f);
  EXPECT_GT(c.cx, 0.0f);
  EXPECT_EQ(c.cy, 0.0f);
  EXPECT_LT(c.eff, c.e);
  EXPECT_FLOAT_EQ(c.eff, c.e + (c.r - c.e) * c.cx);
  // A wide side keeps the full extent.
  const sh::ContCorner wide = sh::contCorner(10.0f, 10.0f, 10.0f, 100.0f, 100.0f);
  EXPECT_EQ(wide.eff, wide.e);
}

TEST(Shader, ContinuousCoverageFarFromTheEdgeIsExact) {
  const float4 rect(0.0f, 0.0f, 60.0f, 60.0f), r(20.0f);
  // Inside the corner's reach (u, v < e) but more than 2 pixels inside or outside.
  const float2 in(8.5f, 8.5f), out(1.5f, 1.5f);
  const sh::ContShape s = sh::contShape(rect, r);
  ASSERT_EQ(sh::contValue(in, s).y, 1.0f);
  ASSERT_LT(sh::contValue(in, s).x, -2.0f);
  ASSERT_GT(sh::contValue(out, s).x, 2.0f);
  EXPECT_EQ(sh::contCoverage(in, rect, r), 1.0f);
  EXPECT_EQ(sh::contCoverage(out, rect, r), 0.0f);
  // Along the diagonal, coverage falls from 1 to 0 through the curve's edge.
  int partial = 0;
  float last = 0.0f;
  for (int k = 0; k < 12; k++) {
    const float cov = sh::contCoverage(float2(static_cast<float>(k) + 0.5f, static_cast<float>(k) + 0.5f), rect, r);
    EXPECT_GE(cov, last);
    last = cov;
    partial += cov > 0.0f && cov < 1.0f;
  }
  EXPECT_GE(partial, 1);
}

TEST(Shader, TransformedQuadsGrowByAPixelsReach) {
  sh::Inst i = Instance(2);  // a glyph keeps its rectangle
  i.rect = float4(10.0f, 10.0f, 8.0f, 8.0f);
  const float4 globals(100.0f, 100.0f, 0.0f, 0.0f);
  // Scaled by 2: a pixel is half a unit of the instance's space.
  i.transform0 = float4(2.0f, 0.0f, 0.0f, 1.0f);
  i.transform1 = float4(0.0f, 2.0f, 0.0f, 3.0f);
  const sh::VOut a = sh::vs(0, 0, &i, globals), d = sh::vs(3, 0, &i, globals);
  EXPECT_EQ(a.p.x, 9.5f);
  EXPECT_EQ(a.p.y, 9.5f);
  EXPECT_EQ(d.p.x, 18.5f);
  EXPECT_EQ(d.p.y, 18.5f);
  EXPECT_EQ(a.world.x, 19.0f);
  // Clip space: frame pixels with y downward, the divisor kept in w.
  EXPECT_FLOAT_EQ(a.pos.x, 19.0f / 100.0f * 2.0f - 1.0f);
  EXPECT_FLOAT_EQ(a.pos.y, -19.0f / 100.0f * 2.0f + 1.0f);
  // Untransformed, a fill grows by one pixel, a glyph not at all.
  i.transform0.w = 0.0f;
  i.transform0.x = i.transform1.y = 1.0f;
  EXPECT_EQ(sh::vs(0, 0, &i, globals).p.x, 10.0f);
  i.params.x = 0.0f;
  EXPECT_EQ(sh::vs(0, 0, &i, globals).p.x, 9.0f);
  // A shadow by 3 sigma + 1.
  i.params = float4(1.0f, 0.0f, 2.0f, 1.0f);
  EXPECT_EQ(sh::vs(3, 0, &i, globals).p.x, 18.0f + 7.0f);
}

TEST(Shader, ClipModes) {
  sh::Inst i = Instance(0);
  i.clip = float4(NAN);  // mode 3 reads no clip lane
  i.clipRadii = float4(NAN);
  const sh::Frame f = sh::plainFrame(float2(5.5f, 5.5f));
  EXPECT_EQ(sh::clipCoverage(float2(5.5f, 5.5f), i, f, msl::texture2d<float>{}, msl::sampler{}), 1.0f);
  // Mode 2: the local rectangle's coverage times the mask's alpha.
  Texture mask = NewTexture(1, 1, RGBA8Unorm);
  mask.Bytes = {0, 0, 0, 128};
  i.transform1.w = 2.0f;
  i.clip = float4(5.0f, 0.0f, 0.5f, 10.0f);  // half of the pixel
  i.clipRadii = float4(0.0f, 0.0f, 10.0f, 10.0f);
  EXPECT_FLOAT_EQ(sh::clipCoverage(float2(5.5f, 5.5f), i, f, msl::texture2d<float>{&mask}, msl::sampler{}),
                  0.5f * 128.0f / 255.0f);
  // Mode 0: a rounded rectangle in frame pixels.
  i.transform1.w = 0.0f;
  i.clip = float4(0.0f, 0.0f, 5.5f, 10.0f);
  i.clipRadii = float4(0.0f);
  EXPECT_EQ(sh::clipCoverage(float2(5.5f, 5.5f), i, f, msl::texture2d<float>{}, msl::sampler{}), 0.5f);
}

// A stops texture holding the given stops (straight colour, then position and Oklab).
Texture Stops(std::initializer_list<std::pair<float4, float>> stops) {
  Texture t = NewTexture(1024, 1, RGBA32Float);
  int k = 0;
  for (auto& [c, at] : stops) {
    t.store(k++, 0, c);
    t.store(k++, 0, float4(at, 0.0f, 0.0f, 0.0f));
  }
  return t;
}

TEST(Shader, Paints) {
  sh::Inst i = Instance(0);
  i.rect = float4(0.0f, 0.0f, 100.0f, 10.0f);
  i.color = float4(1.0f, 0.0f, 0.0f, 1.0f);
  i.color2 = float4(0.0f, 0.0f, 1.0f, 0.5f);
  i.grad = float4(10.0f, 0.0f, 20.0f, 0.0f);
  const Texture none = NewTexture(1024, 1, RGBA32Float);
  auto paint = [&](float2 p, bool wide = false, const Texture* stops = nullptr) {
    return sh::paint(p, i, wide, msl::texture2d<float>{stops ? stops : &none});
  };
  // Two colours clamp to their ends.
  i.params.z = 1.0f;
  ExpectNear(paint(float2(0.0f, 0.0f)), float4(1.0f, 0.0f, 0.0f, 1.0f));
  ExpectNear(paint(float2(90.0f, 0.0f)), float4(0.0f, 0.0f, 0.5f, 0.5f));
  ExpectNear(paint(float2(15.0f, 0.0f)), float4(0.5f, 0.0f, 0.25f, 0.75f));

  // Stops: the end colours outside their range; no stops, transparent.
  const Texture stops = Stops({{float4(1.0f, 0.0f, 0.0f, 1.0f), 0.25f}, {float4(0.0f, 1.0f, 0.0f, 1.0f), 0.75f}});
  i.params.z = 4.0f;
  i.color2 = float4(0.0f, 2.0f, 0.0f, 0.0f);
  ExpectNear(paint(float2(10.0f, 0.0f), false, &stops), float4(1.0f, 0.0f, 0.0f, 1.0f));
  ExpectNear(paint(float2(20.0f, 0.0f), false, &stops), float4(0.0f, 1.0f, 0.0f, 1.0f));
  ExpectNear(paint(float2(15.0f, 0.0f), false, &stops), float4(0.5f, 0.5f, 0.0f, 1.0f));
  i.color2.y = 0.0f;
  ExpectNear(paint(float2(15.0f, 0.0f), false, &stops), float4(0.0f));

  // Conic stops start at the top of their centre and run clockwise.
  const Texture ring = Stops({{float4(0.0f, 0.0f, 0.0f, 1.0f), 0.0f}, {float4(1.0f, 1.0f, 1.0f, 1.0f), 1.0f}});
  i.params.z = 6.0f;
  i.color2 = float4(0.0f, 2.0f, 0.0f, 0.0f);
  i.grad = float4(50.0f, 50.0f, 0.0f, 0.0f);
  EXPECT_NEAR(paint(float2(50.0f, 40.0f), false, &ring).x, 0.0f, 1e-6f);   // up
  EXPECT_NEAR(paint(float2(60.0f, 50.0f), false, &ring).x, 0.25f, 1e-6f);  // right
  EXPECT_NEAR(paint(float2(50.0f, 60.0f), false, &ring).x, 0.5f, 1e-6f);   // down
  EXPECT_NEAR(paint(float2(40.0f, 50.0f), false, &ring).x, 0.75f, 1e-6f);  // left
}

TEST(Shader, OklabLeavesTheGamutOnlyOnWideTargets) {
  // Mixes between the corners of the sRGB cube, a quarter of the way: some leave
  // the gamut, and the sRGB target gets them clamped.
  sh::Inst i = Instance(0);
  i.params.z = 2.0f;
  i.grad = float4(0.0f, 0.0f, 4.0f, 0.0f);
  const Texture none = NewTexture(1, 1, RGBA32Float);
  int outside = 0;
  for (int a = 0; a < 8; a++)
    for (int b = 0; b < 8; b++) {
      i.color = float4(static_cast<float>(a & 1), static_cast<float>(a >> 1 & 1), static_cast<float>(a >> 2), 1.0f);
      i.color2 = float4(static_cast<float>(b & 1), static_cast<float>(b >> 1 & 1), static_cast<float>(b >> 2), 1.0f);
      const float4 wide = sh::paint(float2(1.0f, 0.0f), i, true, msl::texture2d<float>{&none});
      const float4 narrow = sh::paint(float2(1.0f, 0.0f), i, false, msl::texture2d<float>{&none});
      bool out = false;
      for (int c = 0; c < 3; c++) {
        out = out || wide.d[c] < -1e-3f || wide.d[c] > 1.001f;
        EXPECT_EQ(narrow.d[c], std::clamp(wide.d[c], 0.0f, 1.0f));
      }
      outside += out;
    }
  EXPECT_GT(outside, 0);
}

TEST(Shader, DashesOfASide) {
  // A side of 60 with width 2: 6 dashes and 5 gaps of 60/11 each.
  const float4 rect(0.0f, 0.0f, 60.0f, 40.0f), w(2.0f);
  const float seg = 60.0f / 11.0f;
  for (int k = 0; k < 11; k++) {
    const float mid = (static_cast<float>(k) + 0.5f) * seg;
    EXPECT_EQ(sh::dash(float2(mid, 1.0f), rect, w), k % 2 == 0 ? 1.0f : 0.0f) << "segment " << k;
  }
  // Half a pixel from a dash's end the coverage is half.
  EXPECT_FLOAT_EQ(sh::dash(float2(seg, 1.0f), rect, w), 0.5f);
}

TEST(Shader, BorderPaintedWithThePaint) {
  sh::Inst i = Instance(0);
  i.rect = float4(0.0f, 0.0f, 40.0f, 20.0f);
  i.uv = float4(4.0f);  // border widths
  i.params.y = 2.0f;    // border flag 2
  i.params.z = 1.0f;    // two colours
  i.color = float4(0.0f, 1.0f, 0.0f, 1.0f);
  i.color2 = float4(0.0f, 0.0f, 1.0f, 1.0f);
  i.grad = float4(0.0f, 0.0f, 40.0f, 0.0f);
  i.border = float4(1.0f, 1.0f, 1.0f, 0.5f);
  ExpectNear(Shade(i, float2(20.5f, 10.5f)).color, float4(0.0f, 1.0f, 0.0f, 1.0f));  // inside: the plain first colour
  // On the border: the paint (mixed at t = 0.5125 along x) tinted by the border colour, over the inside.
  const float t = 20.5f / 40.0f;
  const float4 b = float4(0.0f, 1.0f - t, t, 1.0f) * float4(0.5f, 0.5f, 0.5f, 0.5f);
  ExpectNear(Shade(i, float2(20.5f, 1.5f)).color, b + float4(0.0f, 1.0f, 0.0f, 1.0f) * (1.0f - b.a));
}

TEST(Shader, Shadows) {
  sh::Inst i = Instance(1);
  i.rect = float4(10.0f, 10.0f, 20.0f, 20.0f);
  i.color = float4(0.0f, 0.0f, 0.0f, 0.5f);
  // Sigma 0: the box's own coverage.
  EXPECT_FLOAT_EQ(Shade(i, float2(10.25f, 20.5f)).color.a, 0.5f * 0.75f);
  // An outer shadow is zero inside the box casting it.
  i.params.z = 3.0f;
  i.uv = float4(8.0f, 8.0f, 20.0f, 20.0f);
  EXPECT_EQ(Shade(i, float2(20.5f, 20.5f)).color.a, 0.0f);
  EXPECT_GT(Shade(i, float2(29.5f, 29.5f)).color.a, 0.0f);
  // An inner shadow without a hole fills its box.
  i.params.y = 1.0f;
  i.uv = float4(0.0f);
  ExpectNear(Shade(i, float2(20.5f, 20.5f)).color, float4(0.0f, 0.0f, 0.0f, 0.5f));
  // The integral: deep inside a large blurred box the shadow is the full colour.
  i.params.y = 0.0f;
  i.rect = float4(0.0f, 0.0f, 200.0f, 200.0f);
  EXPECT_NEAR(Shade(i, float2(100.5f, 100.5f)).color.a, 0.5f, 1e-3f);
}

TEST(Shader, SubpixelGlyphs) {
  Texture colour = NewTexture(1, 1, RGBA8Unorm);
  colour.Bytes = {255, 0, 51, 255};
  sh::Inst i = Instance(5);
  i.rect = float4(0.0f, 0.0f, 10.0f, 10.0f);
  i.uv = float4(0.0f, 0.0f, 1.0f, 1.0f);
  i.color = float4(0.0f, 0.0f, 0.0f, 1.0f);
  // Untransformed, each channel has its own coverage.
  const sh::PSOut flat = Shade(i, float2(5.5f, 5.5f), false, &colour);
  ExpectNear(flat.alpha, float4(1.0f, 0.0f, 0.2f, 0.4f));
  // Transformed, the mean of the subpixels.
  i.transform0.w = 1.0f;
  const sh::PSOut turned = Shade(i, float2(5.5f, 5.5f), false, &colour);
  ExpectNear(turned.color, float4(0.0f, 0.0f, 0.0f, 0.4f));
  ExpectNear(turned.alpha, float4(0.4f));
}

TEST(Shader, PixelatedImagesAtTwiceTheirSize) {
  Texture img = NewTexture(2, 1, RGBA8Unorm);
  img.Bytes = {255, 0, 0, 255, 0, 0, 255, 255};
  const msl::texture2d<float> t{&img};
  const float4 src(0.0f, 0.0f, 1.0f, 1.0f);
  // Four pixels over two texels: 2 × 2 blocks of each texel's colour.
  const float2 dtex(0.5f / 2.0f, 0.5f);
  const float want[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  for (int x = 0; x < 4; x++) {
    const float2 uv((static_cast<float>(x) + 0.5f) / 4.0f, 0.5f);
    EXPECT_EQ(sh::sampleImage(t, uv, src, true, dtex, msl::sampler{}).x, want[x]) << "pixel " << x;
  }
  // Filtered, the middle pixels blend.
  EXPECT_GT(sh::sampleImage(t, float2(1.5f / 4.0f, 0.5f), src, false, dtex, msl::sampler{}).z, 0.0f);
}

// Runs a pass program over a source texture into a w × h target.
Texture Pass(const char* fn, const Texture& src, int w, int h, const ruvi::gpu::Pass& p) {
  auto lib = NewLibrary(ruvi::gpu::ShaderSource());
  Texture dst = NewTexture(w, h, RGBA32Float);
  Bindings b;
  b.textures[0] = &src;
  b.fragmentBuffers[0] = &p;
  Draw(Pipeline{lib->Find("passVS"), lib->Find(fn), kAllConstants, BlendOpaque, RGBA32Float}, dst, Scissor{0, 0, w, h},
       b, 1);
  return dst;
}

TEST(Shader, DownAndBlurPasses) {
  Texture src = NewTexture(3, 3, RGBA32Float);
  Clear(src, float4(1.0f));
  ruvi::gpu::Pass down{};
  down.Limit = {2, 2};  // an area of 3 × 3 ending inside the second texel
  down.Down = 2;
  // Mode 0 repeats the last row and column; mode 1 fades the last texel.
  EXPECT_EQ(Pass("down", src, 2, 2, down).load(1, 1).w, 1.0f);
  down.Mode = ruvi::gpu::PassClear;
  const Texture faded = Pass("down", src, 2, 2, down);
  EXPECT_EQ(faded.load(0, 0).w, 1.0f);
  EXPECT_EQ(faded.load(1, 0).w, 0.5f);
  EXPECT_EQ(faded.load(1, 1).w, 0.25f);

  // Sigma 0 averages 2 × Radius + 1 texels with equal weights.
  Texture row = NewTexture(3, 1, RGBA32Float);
  row.store(0, 0, float4(0.0f));
  row.store(1, 0, float4(0.3f));
  row.store(2, 0, float4(0.9f));
  ruvi::gpu::Pass blur{};
  blur.Limit = {2, 0};
  blur.Dir = {1, 0};
  blur.Radius = 1;
  EXPECT_FLOAT_EQ(Pass("blur", row, 3, 1, blur).load(1, 0).x, 0.4f);
  EXPECT_FLOAT_EQ(Pass("blur", row, 3, 1, blur).load(0, 0).x, 0.1f);  // the edge repeats
  blur.Mode = ruvi::gpu::PassClear;
  EXPECT_FLOAT_EQ(Pass("blur", row, 3, 1, blur).load(0, 0).x, 0.1f);  // beyond counts as transparent
}

}  // namespace
}  // namespace mtlsw
