// Scenes covering every feature, drawn by the batch builder and the software GPU
// running the shader program, compared pixel by pixel with the CPU renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "standin/Metal/corpus.hpp"

namespace mtlsw::testing {
namespace {

// The specialised pipelines draw the scene as the CPU renderer does, and exactly
// as the general one does.
void Expect(const std::string& name, const scene::Scene& s, int tol = 2) {
  GPU g;
  const Texture a = g.Render(s);
  const Mismatch m = Compare(name, s, a, tol);
  EXPECT_EQ(m.count, 0) << name << ": " << m.count << " pixels differ by more than " << tol << ", first at (" << m.x
                        << ", " << m.y << "), largest difference " << m.largest;
  GPU general;
  general.classes = false;
  EXPECT_TRUE(a.Bytes == general.Render(s).Bytes) << name << ": the general function draws differently";
}

// The build runs these cases a second time with ZR_CPU_BASELINE=1: unless the
// switch really holds the paths to the baseline, that second run only repeats the
// first and the paths of processors without AVX2 go untested. So a scene drawn by
// both renderers must have taken the baseline builds of the software GPU's kernels
// and the CPU renderer's four lanes alone in that run, and otherwise their AVX2
// builds and eight lanes alone where the processor has AVX2.
TEST(Compare, BaselineRunsTakeTheBaselinePaths) {
  const char* v = std::getenv("ZR_CPU_BASELINE");
  const bool baseline = v && *v && std::string_view(v) != "0";
  __builtin_cpu_init();
  const bool wide = !baseline && __builtin_cpu_supports("avx2");
  const KernelBuilds gpu0 = KernelsTaken();
  const ruvi::raster::LaneBands cpu0 = ruvi::raster::BandsDrawn();
  Expect("paints", PaintsScene());
  const KernelBuilds gpu = KernelsTaken();
  const ruvi::raster::LaneBands cpu = ruvi::raster::BandsDrawn();
  const long gpuBase = gpu.Baseline - gpu0.Baseline, gpuAvx2 = gpu.Avx2 - gpu0.Avx2;
  const long cpuFour = cpu.Four - cpu0.Four, cpuEight = cpu.Eight - cpu0.Eight;
  SCOPED_TRACE(::testing::Message() << (baseline ? "held to the baseline" : wide ? "AVX2" : "no AVX2")
                                    << ": software GPU " << gpuBase << " baseline, " << gpuAvx2
                                    << " AVX2; CPU renderer " << cpuFour << " bands of four lanes, " << cpuEight
                                    << " of eight");
  EXPECT_GT(wide ? gpuAvx2 : gpuBase, 0);
  EXPECT_EQ(wide ? gpuBase : gpuAvx2, 0);
  EXPECT_GT(wide ? cpuEight : cpuFour, 0);
  EXPECT_EQ(wide ? cpuFour : cpuEight, 0);
}

TEST(Compare, Corners) { Expect("corners", CornersScene()); }

TEST(Compare, Paints) { Expect("paints", PaintsScene()); }

TEST(Compare, BordersAndDashes) { Expect("borders", BordersScene()); }

TEST(Compare, ClipsAndHoles) { Expect("clips", ClipsScene()); }

TEST(Compare, Shadows) { Expect("shadows", ShadowsScene()); }

TEST(Compare, Glyphs) {
  Atlases atlases;
  Expect("glyphs", GlyphsScene(atlases));
}

TEST(Compare, Images) { Expect("images", ImagesScene()); }

TEST(Compare, Transformed) { Expect("transformed", TransformedScene()); }

TEST(Compare, EffectsAndBackdrops) { Expect("effects", EffectsScene()); }

// A wide target keeps an Oklab mix outside the sRGB gamut, where the sRGB target
// and the CPU renderer clamp it.
TEST(Compare, WideTargetsKeepOklabMixes) {
  scene::Scene s;
  s.Reset(32, 8, kPaper);
  Op grad = Fill({0, 0, 32, 8}, {0, 0, 255, 255});
  grad.Paint = scene::PaintLinearOklab;
  grad.Color2 = {255, 255, 0, 255};
  grad.Gradient = {0, 0, 32, 0};
  s.Ops.push_back(grad);
  Expect("oklab", s);
  GPU g;
  const Texture wide = g.Render(s, RGBA16Float);
  int outside = 0;
  for (int x = 0; x < 32; x++) {
    const msl::float4 v = wide.load(x, 4);
    for (int c = 0; c < 3; c++) outside += v.d[c] < -0.002f || v.d[c] > 1.002f;
  }
  EXPECT_GT(outside, 0);
}

// An effect library whose effect has no C++ version draws nothing.
TEST(Compare, UnknownEffectsDrawNothing) {
  scene::Scene s;
  s.Reset(32, 32, kPaper);
  auto e = FrostEffect(false);
  e->Metal.Source = "float4 effect(float2 p, Effect e, texture2d<float> b) { return float4(1.0f); }";
  s.Ops.push_back(EffectOp(s, e, {4, 4, 20, 20}, {0, 0, 0, 1}, 0));
  GPU g;
  const std::vector<uint8_t> px = RGBABytes(g.Render(s));
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i], 246) << "pixel " << i / 4;
}

}  // namespace
}  // namespace mtlsw::testing
