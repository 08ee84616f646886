#include "ruvi/internal/gpu/metal/metal_test.hpp"

namespace ruvi::metal::testing {
namespace {

// Each test draws on pixel formats of its own: the table of specialised pipelines is
// shared by the whole process and only grows (also across repeats in one process).
class MetalWorker : public MetalTest {
 protected:
  // The first of n pixel formats no other test of this process has used.
  static unsigned FreshFormats(unsigned n) {
    static unsigned next = 10000;
    const unsigned first = next;
    next += n;
    return first;
  }
  // A renderer with its library and base pipelines in fs (of the given format); the
  // warm set of that format is queued.
  std::unique_ptr<Renderer> Started(formatState& fs) {
    auto r = MustNew();
    if (r) {
      EXPECT_TRUE(Pooled([&] { return r->makePipelines(fs); }));
    }
    return r;
  }
  static bool Ready(Renderer& r, const pipeKey& k) {
    std::lock_guard lock(r.pipes.mu);
    return r.pipes.ready.contains(k);
  }
  static std::size_t Queued(Renderer& r) {
    std::lock_guard lock(r.pipes.mu);
    return r.pipes.queued.size();
  }
  static bool Idle(Renderer& r) { return Queued(r) == 0; }
  static void ReleaseBase(formatState& fs) {
    for (Handle* h : {&fs.pipeline, &fs.holePipe, &fs.opaquePipe, &fs.downPipe, &fs.blurPipe}) release(*h);
  }
};

constexpr gpu::Class P = gpu::ClassPlain, G = gpu::ClassGlyph, I = gpu::ClassImage, F = gpu::ClassFill,
                     S = gpu::ClassShadow, X = gpu::ClassSubpixel;

TEST(MetalWarmSet, Order) {
  const std::vector<pipeKey> want80 = {
      {80, P, false, blendNormal}, {80, P, false, blendOpaque}, {80, P, true, blendNormal}, {80, P, true, blendOpaque},
      {80, G, false, blendNormal}, {80, G, true, blendNormal},  {80, I, false, blendNormal}, {80, I, true, blendNormal},
      {80, F, false, blendNormal}, {80, F, false, blendOpaque}, {80, F, true, blendNormal}, {80, F, true, blendOpaque},
      {80, S, false, blendNormal}, {80, S, true, blendNormal},  {80, X, false, blendNormal}, {80, X, true, blendNormal},
  };
  EXPECT_EQ(warmSet(80), want80);
  const std::vector<pipeKey> want115 = {
      {115, P, false, blendNormal}, {115, P, true, blendNormal}, {115, G, false, blendNormal},
      {115, G, true, blendNormal},  {115, I, false, blendNormal}, {115, I, true, blendNormal},
      {115, F, false, blendNormal}, {115, F, true, blendNormal}, {115, X, false, blendNormal},
      {115, X, true, blendNormal},
  };
  EXPECT_EQ(warmSet(115), want115);
}

TEST_F(MetalWorker, FallbacksUntilSpecialisedPipelinesAreReady) {
  Script({{"hold", true}, {"build_delay_ms", 1}});
  formatState fs{.format = FreshFormats(1)};
  auto r = Started(fs);
  ASSERT_TRUE(r);
  ASSERT_TRUE(WaitFor([] { return zrmtl_count("held") == 1; }));
  EXPECT_EQ(Queued(*r), 16u);  // the warm set: one being built, fifteen waiting

  // The first frame: every specialised batch draws with its base pipeline.
  r->pipes.fallbacks = 0;
  EXPECT_EQ(r->pipeFor(fs, P, false, blendNormal), fs.pipeline);
  EXPECT_EQ(r->pipeFor(fs, F, true, blendOpaque), fs.opaquePipe);
  EXPECT_EQ(r->pipeFor(fs, G, false, blendHole), fs.holePipe);  // not warm: queued now
  EXPECT_EQ(r->pipeFor(fs, gpu::ClassGeneral, false, blendNormal), fs.pipeline);
  EXPECT_EQ(r->pipes.fallbacks, 3);
  EXPECT_EQ(Queued(*r), 17u);

  Script(nlohmann::json::object());
  ASSERT_TRUE(WaitFor([&] { return Idle(*r); }));
  for (const pipeKey& k : warmSet(fs.format)) EXPECT_TRUE(Ready(*r, k));
  EXPECT_FALSE(Ready(*r, {fs.format, gpu::ClassGeneral, false, blendNormal}));  // class 0 never reaches the worker

  // A later frame: the same batches get their specialised pipelines.
  r->pipes.fallbacks = 0;
  const Handle plain = r->pipeFor(fs, P, false, blendNormal);
  ASSERT_NE(plain, fs.pipeline);
  zrmtl_pipeline_info info = Info(plain);
  EXPECT_EQ(info.specialized, 1);
  EXPECT_EQ(info.constants & 0xff, 1u << 2);  // plain only: not continuous, not transformed
  EXPECT_EQ(info.blending, 1);
  EXPECT_EQ(info.pixelFormat, fs.format);
  info = Info(r->pipeFor(fs, F, true, blendOpaque));
  EXPECT_EQ(info.constants & 0xff, (1u << 3) | (1u << 1));
  EXPECT_EQ(info.blending, 0);
  info = Info(r->pipeFor(fs, G, false, blendHole));
  EXPECT_EQ(info.sourceRGB, 0u);
  EXPECT_EQ(r->pipes.fallbacks, 0);
  ReleaseBase(fs);
}

TEST_F(MetalWorker, WideFormat) {
  Script({{"hold", true}});
  auto r = MustNew();
  ASSERT_TRUE(r);
  formatState& fs = r->formats[1];
  ASSERT_TRUE(Pooled([&] { return r->makePipelines(fs); }));
  // Its warm set, unless an earlier test of this process has built it already.
  ASSERT_TRUE(WaitFor([&] { return zrmtl_count("held") == 1 || Idle(*r); }));
  if (zrmtl_count("held") == 1) {
    EXPECT_EQ(Queued(*r), 10u);
  }
  // Opaque batches blend normally; shadows always take the general pipeline.
  EXPECT_EQ(r->pipeFor(fs, S, false, blendNormal), fs.pipeline);
  Script(nlohmann::json::object());
  ASSERT_TRUE(WaitFor([&] { return Idle(*r); }));
  EXPECT_FALSE(Ready(*r, {115, S, false, blendNormal}));
  EXPECT_FALSE(Ready(*r, {115, P, false, blendOpaque}));
  const Handle opaque = r->pipeFor(fs, P, false, blendOpaque);
  EXPECT_EQ(opaque, r->pipeFor(fs, P, false, blendNormal));
  EXPECT_EQ(Info(opaque).blending, 1);
  EXPECT_EQ(Info(opaque).pixelFormat, 115u);
  EXPECT_EQ(r->pipeFor(fs, S, true, blendNormal), fs.pipeline);
}

TEST_F(MetalWorker, SharedBetweenRenderersOfOneDevice) {
  const unsigned format = FreshFormats(1);
  formatState fs1{.format = format};
  auto first = Started(fs1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitFor([&] { return Idle(*first); }));
  const Handle plain = first->pipeFor(fs1, P, true, blendNormal);
  ASSERT_NE(plain, fs1.pipeline);

  // A second renderer adopts it without queuing anything.
  auto second = MustNew();
  ASSERT_TRUE(second);
  ASSERT_TRUE(Pooled([&] { return second->makePipelines(second->formats[0]); }));
  ASSERT_TRUE(WaitFor([&] { return Idle(*second); }));
  formatState fs2{.format = format};
  fs2.pipeline = second->formats[0].pipeline;
  second->pipes.fallbacks = 0;
  EXPECT_EQ(second->pipeFor(fs2, P, true, blendNormal), plain);
  EXPECT_EQ(second->pipes.fallbacks, 0);
  EXPECT_EQ(Queued(*second), 0u);

  // Released, the first leaves its pipelines to the process; a later renderer adopts them.
  first->Release();
  ReleaseBase(fs1);
  EXPECT_STREQ(Info(plain).fragment, "ps");
  auto third = MustNew();
  ASSERT_TRUE(third);
  ASSERT_TRUE(Pooled([&] { return third->makePipelines(third->formats[0]); }));
  formatState fs3{.format = format};
  fs3.pipeline = third->formats[0].pipeline;
  EXPECT_EQ(third->pipeFor(fs3, P, true, blendNormal), plain);
  EXPECT_EQ(third->pipeFor(fs3, I, false, blendNormal), second->pipeFor(fs2, I, false, blendNormal));
}

TEST_F(MetalWorker, FullQueueDropsKeysUntilAskedAgain) {
  Script({{"hold", true}});
  formatState fs{.format = FreshFormats(1)};
  auto r = Started(fs);
  ASSERT_TRUE(r);
  ASSERT_TRUE(WaitFor([] { return zrmtl_count("held") == 1; }));
  // One key in the build and 15 waiting: 113 more fit, the rest are dropped.
  std::vector<formatState> formats;
  const unsigned first = FreshFormats(150);
  for (unsigned f = 0; f < 150; f++) formats.push_back(formatState{.format = first + f});
  for (formatState& other : formats) r->pipeFor(other, P, false, blendNormal);
  EXPECT_EQ(Queued(*r), 1u + kWorkCapacity);
  EXPECT_EQ(r->pipes.fallbacks, 150);

  Script(nlohmann::json::object());
  ASSERT_TRUE(WaitFor([&] { return Idle(*r); }));
  const pipeKey dropped{first + 149, P, false, blendNormal};
  EXPECT_TRUE(Ready(*r, {first, P, false, blendNormal}));
  EXPECT_FALSE(Ready(*r, dropped));
  // Asked again, the dropped ones are built.
  for (formatState& other : formats) r->pipeFor(other, P, false, blendNormal);
  ASSERT_TRUE(WaitFor([&] { return Idle(*r); }));
  for (formatState& other : formats) EXPECT_TRUE(Ready(*r, {other.format, P, false, blendNormal}));
  EXPECT_NE(r->pipeFor(formats.back(), P, false, blendNormal), 0u);
  ReleaseBase(fs);
}

TEST_F(MetalWorker, FailingKeyIsReportedOnce) {
  Script({{"fail_classes", {{"6", "images refused"}}}});
  formatState fs{.format = FreshFormats(1)};
  auto r = Started(fs);
  ASSERT_TRUE(r);
  ASSERT_TRUE(WaitFor([&] { return Idle(*r); }));
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(r->pipeFor(fs, I, false, blendNormal), fs.pipeline);
    EXPECT_EQ(r->pipeFor(fs, I, true, blendNormal), fs.pipeline);
  }
  EXPECT_EQ(Queued(*r), 0u);
  // One line per failing key (image, continuous off and on).
  EXPECT_EQ(Logged("metal: cannot create the ps pipeline: images refused: drawing with the general shader"), 2);
  EXPECT_NE(r->pipeFor(fs, P, false, blendNormal), fs.pipeline);
  ReleaseBase(fs);
}

TEST_F(MetalWorker, AnswersAfterStop) {
  formatState fs{.format = FreshFormats(1)};
  auto r = Started(fs);
  ASSERT_TRUE(r);
  ASSERT_TRUE(WaitFor([&] { return Idle(*r); }));
  r->stopPipelines();
  r->pipes.fallbacks = 0;
  const Handle plain = r->pipeFor(fs, P, false, blendNormal);
  EXPECT_NE(plain, fs.pipeline);
  EXPECT_EQ(Info(plain).specialized, 1);
  // Not built and no longer queued: the base pipeline, not counted as pending.
  EXPECT_EQ(r->pipeFor(fs, P, false, blendHole), fs.holePipe);
  EXPECT_EQ(r->pipes.fallbacks, 0);
  EXPECT_EQ(Queued(*r), 0u);
  r->startPipelines(fs);  // stopped for good
  EXPECT_EQ(Queued(*r), 0u);
  ReleaseBase(fs);
}

}  // namespace
}  // namespace ruvi::metal::testing
