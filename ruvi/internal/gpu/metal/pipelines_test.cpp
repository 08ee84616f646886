#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "ruvi/internal/gpu/shader.hpp"
#include "ruvi/internal/gpu/sourcesum.hpp"

namespace ruvi::metal::testing {
namespace {

class MetalPipelines : public MetalTest {};

std::string CRLF(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A CR already in the text is kept, so CR LF would become CR CR LF; the input should have
    // plain LF line ends.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// sha256sum of the bytes, by the system's tool.
std::string Sha256sum(std::string_view bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("ruvi-metal-sum-" + std::to_string(::getpid()));
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // sha256sum opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  std::string out(64, '\0');
  FILE* p = ::popen(("sha256sum " + path.string()).c_str(), "r");
  if (!p) return "";
  // The tool prints 64 hex digits and then the file name; only the digits are read. If it cannot
  // run, the result is shorter and the comparison fails.
  out.resize(std::fread(out.data(), 1, 64, p));
  ::pclose(p);
  std::filesystem::remove(path);
  return out;
}

TEST(MetalSourceSum, DigestOfTheLFText) {
  const std::string_view text = gpu::ShaderSource();
  // With a CR in the built-in text, the CRLF copy below would no longer have to reduce to the same
  // bytes.
  ASSERT_EQ(text.find('\r'), std::string_view::npos);
  const std::string sum = gpu::SourceSum(text);
  EXPECT_EQ(sum, Sha256sum(text));
  // If these differed, compiledLibrary() would turn down the precompiled library and every
  // renderer would compile the text.
  EXPECT_EQ(sum, PrecompiledSum());
  EXPECT_EQ(gpu::SourceSum(CRLF(text)), sum);
  EXPECT_NE(gpu::SourceSum(std::string(text) + "\n"), sum);
  // A lone CR stays; only CR LF pairs become LF.
  EXPECT_EQ(gpu::SourceSum("a\r\r\nb\r"), Sha256sum("a\r\nb\r"));
  EXPECT_EQ(gpu::SourceSum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(MetalPipelines, PrecompiledOrCompiledLibrary) {
  struct Case {
    std::string name, source;
    nlohmann::json script;
    // Expected increases of the two counters. A refused data library does not count, while a
    // source compilation counts even when it fails, so the failing cases expect 0 and 1.
    long data, compiled;
    std::string err;
  };
  const std::string text(gpu::ShaderSource());
  const std::vector<Case> cases = {
      {"built-in", "", nlohmann::json::object(), 1, 0, ""},
      {"CR LF copy", CRLF(text), nlohmann::json::object(), 1, 0, ""},
      {"device without library data", "", {{"device_lacks", {"newLibraryWithData:error:"}}}, 0, 1, ""},
      {"refused library data", "", {{"fail", {{"newLibraryWithData:error:", "bad data"}}}}, 0, 1, ""},
      // The stand-in compiles only the program it knows: a changed text is compiled and fails.
      {"changed text", text + "\n// changed\n", nlohmann::json::object(), 0, 1, "metal: cannot compile the shader: "},
      {"compiler failure",
       "",
       {{"fail", {{"newLibraryWithData:error:", "x"}, {"newLibraryWithSource:options:error:", "line 3: oops"}}}},
       0,
       1,
       "metal: cannot compile the shader: line 3: oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.script);
    const long data = zrmtl_count("data_libraries"), compiled = zrmtl_count("source_libraries");
    auto r = MustNew({.Source = c.source});
    ASSERT_TRUE(r);
    // Taken after the renderer exists, so the comparison on failure covers only what makePipelines
    // made.
    const Live before = LiveNow();
    auto st = Pooled([&] { return r->makePipelines(r->formats[0]); });
    EXPECT_EQ(zrmtl_count("data_libraries") - data, c.data);
    EXPECT_EQ(zrmtl_count("source_libraries") - compiled, c.compiled);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
      EXPECT_NE(r->lib, 0u);
    } else {
      ASSERT_FALSE(st);
      // Only the start is compared, because the changed text's case leaves the compiler's own
      // words open.
      EXPECT_TRUE(st.error().Message().starts_with(c.err)) << st.error().Message();
      EXPECT_EQ(r->lib, 0u);
      EXPECT_EQ(LiveNow(), before);
    }
  }
}

TEST_F(MetalPipelines, BasePipelines) {
  // No class pipeline can come into being on the worker, which keeps the count of pipeline states
  // below exact.
  Script(kNoSpecialised);
  auto r = WithPipelines();
  ASSERT_TRUE(r);
  const formatState& fs = r->formats[0];
  struct Want {
    Handle pipe;
    const char *vs, *ps;
    int blending;
    unsigned long source;
  };
  for (const Want& w : {Want{fs.pipeline, "vs", "ps", 1, 1}, Want{fs.holePipe, "vs", "ps", 1, 0},
                        Want{fs.opaquePipe, "vs", "ps", 0, 1}, Want{fs.downPipe, "passVS", "down", 0, 1},
                        Want{fs.blurPipe, "passVS", "blur", 0, 1}}) {
    SCOPED_TRACE(w.ps);
    const zrmtl_pipeline_info info = Info(w.pipe);
    EXPECT_EQ(info.pixelFormat, 80u);
    EXPECT_STREQ(info.vertex, w.vs);
    EXPECT_STREQ(info.fragment, w.ps);
    EXPECT_EQ(info.blending, w.blending);
    // The factors have no effect while blending is off, so they are compared only for the general
    // and hole pipelines.
    if (w.blending) {
      EXPECT_EQ(info.sourceRGB, w.source);
      EXPECT_EQ(info.sourceAlpha, w.source);
      EXPECT_EQ(info.destinationRGB, 16u);
      EXPECT_EQ(info.destinationAlpha, 18u);
    }
    EXPECT_EQ(info.constants, 0xffffffffu);  // the general function: every constant true
  }

  // Float16: the opaque pipeline is the general one, retained once more.
  formatState& wide = r->formats[1];
  // The library from the first format is reused; only pipelines are made here.
  ASSERT_TRUE(Pooled([&] { return r->makePipelines(wide); }));
  EXPECT_EQ(wide.opaquePipe, wide.pipeline);
  // One reference each for pipeline and opaquePipe, so that releasing both handles balances.
  EXPECT_EQ(objc::RetainCount(objc::AsId(reinterpret_cast<void*>(wide.pipeline))), 2u);
  EXPECT_EQ(Info(wide.pipeline).pixelFormat, 115u);
  const std::int64_t states = objc::LiveObjectsOf("MTLRenderPipelineState");
  // Five states belong to the first format and four to the wide one, all dropped here while r
  // itself still exists.
  r->Release();
  // Nine base pipelines: the wide opaque one is the general one.
  EXPECT_EQ(objc::LiveObjectsOf("MTLRenderPipelineState"), states - 9);
}

TEST_F(MetalPipelines, LibraryWithoutFunctionConstants) {
  nlohmann::json script = kNoSpecialised;
  script["no_constants"] = true;
  Script(script);
  auto r = WithPipelines();
  ASSERT_TRUE(r);
  const zrmtl_pipeline_info info = Info(r->formats[0].pipeline);
  // The function has an empty constants dictionary, so specialized() handed it over as found.
  EXPECT_EQ(info.specialized, 0);
  EXPECT_STREQ(info.fragment, "ps");
  // The pipeline worker specialises the warm set's class pipelines meanwhile (every
  // class but the general one is specialised, whatever the library). Once it is
  // idle, asking for the general function again serves it unspecialised.
  ASSERT_TRUE(WaitFor([&] {
    // The worker changes the queue under this mutex, so it must be held for the look at it.
    std::lock_guard lock(r->pipes.mu);
    return r->pipes.queued.empty();
  }));
  const long before = zrmtl_count("specialized_functions");
  // cont is false here and makes no difference, since the general class is decided before it is
  // read. The function comes back owned and is released below.
  auto [fn, error] = Pooled([&] { return r->specialized(r->lib, "ps", gpu::ClassGeneral, false); });
  EXPECT_NE(fn, 0u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(zrmtl_count("specialized_functions"), before);
  release(fn);
}

TEST_F(MetalPipelines, BaseFailuresLeaveNoPipelines) {
  struct Case {
    nlohmann::json script;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"missing_functions", {"vs"}}}, "metal: the shader has no vs or ps: unknown error"},
      {{{"missing_functions", {"ps"}}}, "metal: the shader has no vs or ps: unknown error"},
      {{{"missing_functions", {"down"}}}, "metal: the shader has no passVS or down"},
      {{{"missing_functions", {"passVS"}}}, "metal: the shader has no passVS or down"},
      {{{"fail", {{"newRenderPipelineStateWithDescriptor:error:", "too many registers"}}}},
       "metal: cannot create the ps pipeline: too many registers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Clears the previous case's script, so that the renderer is made under normal conditions and
    // only makePipelines meets the failure.
    Script(nlohmann::json::object());
    auto r = MustNew();
    ASSERT_TRUE(r);
    const Live before = LiveNow();
    Script(c.script);
    auto st = Pooled([&] { return r->makePipelines(r->formats[0]); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    const formatState& fs = r->formats[0];
    // The OR is zero only if each of the five handles is zero.
    EXPECT_EQ(fs.pipeline | fs.holePipe | fs.opaquePipe | fs.downPipe | fs.blurPipe, 0u);
    // The library stays (a later frame tries again); no pipeline, function or
    // descriptor is left, and no worker started.
    Live after = LiveNow();
    // The one library made by the failed call is taken off, after which the counts must match
    // exactly.
    after["MTLLibrary"] -= 1;
    EXPECT_EQ(after, before);
    EXPECT_EQ(r->pipes.work, nullptr);
  }
}

TEST_F(MetalPipelines, EffectPipelines) {
  nlohmann::json script = kNoSpecialised;
  script["compile_errors"] = {{"bad_effect_word", "unknown identifier 'bad_effect_word'"}};
  Script(script);
  auto r = WithPipelines();
  ASSERT_TRUE(r);

  auto good = std::make_shared<scene::Effect>();
  good->Name = "tint";
  good->Metal.Source = "float4 effect(float2 p, Effect e, texture2d<float> backdrop) { return e.p0; }";
  auto bad = std::make_shared<scene::Effect>();
  bad->Name = "broken";
  bad->Metal.Source = "float4 effect(float2 p, Effect e, texture2d<float> b) { return bad_effect_word; }";
  // A copy is a new object and so a new cache key; it does not find the pipeline made for good.
  auto stale = std::make_shared<scene::Effect>(*good);
  stale->Name = "stale";
  stale->Metal.Compiled = {1, 2, 3};
  stale->Metal.Sum = std::string(64, '0');  // not the sum of its text

  const long compiled = zrmtl_count("source_libraries"), data = zrmtl_count("data_libraries");
  const Handle pipe = Pooled([&] { return r->effectPipeline(good); });
  ASSERT_NE(pipe, 0u);
  EXPECT_STREQ(Info(pipe).fragment, "effect_ps");
  EXPECT_EQ(Pooled([&] { return r->effectPipeline(good); }), pipe);
  // Two calls but one compilation: the second was answered from the cache.
  EXPECT_EQ(zrmtl_count("source_libraries"), compiled + 1);

  EXPECT_EQ(Pooled([&] { return r->effectPipeline(bad); }), 0u);
  EXPECT_EQ(Pooled([&] { return r->effectPipeline(bad); }), 0u);
  // The failed effect adds one compilation for its two calls, and one log line, because its entry
  // holds the error.
  EXPECT_EQ(zrmtl_count("source_libraries"), compiled + 2);
  EXPECT_EQ(Logged("metal: cannot compile the effect broken: unknown identifier 'bad_effect_word'"), 1);
  ASSERT_TRUE(r->formats[0].effects.at(bad).err);

  EXPECT_NE(Pooled([&] { return r->effectPipeline(stale); }), 0u);
  EXPECT_EQ(zrmtl_count("source_libraries"), compiled + 3);
  // The sum does not match, so the three bytes are never offered to the device and the text is
  // compiled instead.
  EXPECT_EQ(zrmtl_count("data_libraries"), data);

  // Per format: the wide state compiles again; with a frame error nothing is written.
  ASSERT_TRUE(Pooled([&] { return r->makePipelines(r->formats[1]); }));
  // makePipelines does not select the format it fills; effectPipeline reads cur, so it is switched
  // by hand.
  r->cur = &r->formats[1];
  r->err = base::Errorf("metal: the frame failed");
  EXPECT_EQ(Pooled([&] { return r->effectPipeline(bad); }), 0u);
  // Still the single line from the first format: the effect fails again here, but the frame's
  // error keeps it out of the log.
  EXPECT_EQ(Logged("metal: cannot compile the effect broken"), 1);
  EXPECT_EQ(Info(Pooled([&] { return r->effectPipeline(good); })).pixelFormat, 115u);
}

}  // namespace
}  // namespace ruvi::metal::testing
