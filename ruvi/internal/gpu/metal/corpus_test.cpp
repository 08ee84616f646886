// End to end: the scene corpus drawn through New and Render on a stand-in layer
// presents what the CPU renderer draws, also with canvases, on a wide target, and
// with effects whose C++ versions run on the stand-in's software GPU.
#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "standin/Metal/corpus.hpp"

namespace ruvi::metal::testing {
namespace {

namespace corpus = mtlsw::testing;

class MetalCorpus : public MetalTest {
 protected:
  void SetUp() override {
    MetalTest::SetUp();
    // The frost effect as the stand-in compiles it from the renderer's library text.
    zrmtl_register_effect(mtlsw::Digest(EffectSource(corpus::kFrostSource)).c_str(),
                          reinterpret_cast<void*>(&corpus::FrostGPU));
  }

  // Draws s through a new renderer on a host layer of the scene's size, and compares
  // the presented image with the CPU renderer's.
  void Expect(const std::string& name, const scene::Scene& s, bool wide = false,
              const std::function<void(Renderer&)>& check = {}) {
    SCOPED_TRACE(name);
    objc::Send<void>(host_, "setBounds:",
                     CGRect{{0, 0}, {static_cast<double>(s.Width), static_cast<double>(s.Height)}});
    auto r = MustNew();
    ASSERT_TRUE(r);
    if (wide) {
      ASSERT_TRUE(r->SetWide(true));
    }
    const long shown = zrqc_presented(nullptr, nullptr, nullptr, nullptr, 0);
    auto st = r->Render(s);
    ASSERT_TRUE(st) << st.error().Message();
    int w = 0, h = 0;
    unsigned long format = 0;
    ASSERT_EQ(zrqc_presented(&w, &h, &format, nullptr, 0), shown + 1);
    ASSERT_EQ(format, wide ? kFormatWide : kFormatSRGB);
    mtlsw::Texture frame = mtlsw::NewTexture(w, h, static_cast<mtlsw::PixelFormat>(format));
    zrqc_presented(nullptr, nullptr, nullptr, frame.Bytes.data(), frame.Bytes.size());
    if (check) check(*r);
    r->Release();
    const corpus::Mismatch m = corpus::Compare("metal-" + name, s, frame);
    EXPECT_EQ(m.count, 0) << m.count << " pixels differ, first at (" << m.x << ", " << m.y << "), largest difference "
                          << m.largest;
  }
};

TEST_F(MetalCorpus, ScenesMatchTheCPURenderer) {
  corpus::Atlases atlases;
  const std::pair<const char*, scene::Scene> scenes[] = {
      {"corners", corpus::CornersScene()},     {"paints", corpus::PaintsScene()},
      {"borders", corpus::BordersScene()},     {"clips", corpus::ClipsScene()},
      {"shadows", corpus::ShadowsScene()},     {"glyphs", corpus::GlyphsScene(atlases)},
      {"images", corpus::ImagesScene()},       {"transformed", corpus::TransformedScene()},
      {"effects", corpus::EffectsScene()},
  };
  for (const auto& [name, s] : scenes) Expect(name, s);
}

TEST_F(MetalCorpus, WideTargetsMatchInTheSRGBGamut) {
  // Backdrops are read in the target's format; blurred images stay 8-bit sRGB.
  Expect("wide-effects", corpus::EffectsScene(), true, [](Renderer& r) {
    EXPECT_EQ(send(r.formats[1].backdrop[0].tex, "pixelFormat"), kFormatWide);
  });
  Expect("wide-images", corpus::ImagesScene(), true, [](Renderer& r) {
    ASSERT_FALSE(r.blurred.empty());
    EXPECT_EQ(send(r.blurred[0].tex, "pixelFormat"), kFormatSRGB);
  });
}

// The fragment function of an effect's own library: the colour is the uniform bytes
// 4092 to 4095 (R, G, B, A).
void UniformColor(const void*, const mtlsw::Varyings&, const mtlsw::Bindings& b, mtlsw::FragmentOut& out) {
  const auto* u = static_cast<const std::uint8_t*>(b.fragmentBuffers[2]);
  if (!u) {
    out.discard = true;
    return;
  }
  out.color = msl::float4(u[4092] / 255.0f, u[4093] / 255.0f, u[4094] / 255.0f, u[4095] / 255.0f);
  out.second = msl::float4(u[4095] / 255.0f);
}

TEST_F(MetalCorpus, LargeUniformsGoThroughATemporaryBuffer) {
  struct Case {
    std::int64_t size;
    long buffers;
  };
  for (const Case c : {Case{4096, 0}, Case{4097, 1}}) {
    SCOPED_TRACE(c.size);
    auto e = std::make_shared<scene::Effect>();
    e->Name = "uniforms";
    e->Metal.Source = "// a library with its own vs and shader_ps for " + std::to_string(c.size) + " bytes\n";
    e->Shader = std::make_shared<scene::ShaderLayout>(scene::ShaderLayout{{4092}, c.size});
    zrmtl_register_shader(mtlsw::Digest(e->Metal.Source).c_str(), reinterpret_cast<void*>(&UniformColor));
    scene::Scene s;
    s.Reset(8, 8, {255, 0, 0, 255});
    scene::EffectOp use;
    use.Effect = e;
    use.Uniforms = s.AppendWords(1);
    s.Words[use.Uniforms.Start] = 0xff00ff00;  // bytes 0, 255, 0, 255
    s.Effects.push_back(use);
    scene::Op op;
    op.Kind = scene::KindEffect;
    op.Rect = {0, 0, 8, 8};
    s.Ops.push_back(op);
    objc::Send<void>(host_, "setBounds:", CGRect{{0, 0}, {8, 8}});
    auto r = MustNew();
    ASSERT_TRUE(r);
    const long buffers = zrmtl_count("buffers_with_bytes");
    ASSERT_TRUE(r->Render(s));
    EXPECT_EQ(zrmtl_count("buffers_with_bytes") - buffers, c.buffers);
    std::vector<unsigned char> px(8 * 8 * 4);
    zrqc_presented(nullptr, nullptr, nullptr, px.data(), px.size());
    EXPECT_EQ(std::vector<unsigned char>(px.begin() + 36 * 4, px.begin() + 37 * 4),
              (std::vector<unsigned char>{0, 255, 0, 255}));
  }
}

// Canvases are drawn into their own textures before the window's scene that shows them,
// one inside another.
TEST_F(MetalCorpus, CanvasesMatchTheCPURenderer) {
  auto inner = scene::NewCanvas(24, 16);
  inner->Scene->Reset(0, 0, {255, 204, 0, 255});
  inner->Scene->Ops.push_back(corpus::Fill({4, 4, 16, 8}, {0, 122, 255, 255}, {4, 4, 4, 4}));
  auto outer = scene::NewCanvas(48, 32);
  *outer->Scene = corpus::CornersScene();
  outer->Scene->Ops.push_back(ShowImage(inner, {12, 8, 24, 16}));
  scene::Scene s = corpus::CornersScene();
  scene::Op show = ShowImage(outer, {60, 20, 48, 32});
  show.Radii = {6, 6, 6, 6};
  s.Ops.push_back(show);
  Expect("canvases", s);
}

}  // namespace
}  // namespace ruvi::metal::testing
