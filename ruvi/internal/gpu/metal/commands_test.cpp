// The stand-ins' command buffers, render passes and drawables, driven through the
// bridge as the frame code drives them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/gpu/metal/metal_test.hpp"

namespace ruvi::metal::testing {
namespace {

// Renderers with their base pipelines and the device objects of a first frame, whose
// pipeline worker has stopped (so the live objects hold still).
class MetalCommands : public MetalTest {
 protected:
  std::unique_ptr<Renderer> Ready() {
    auto r = WithPipelines();
    if (!r) return r;
    EXPECT_TRUE(Pooled([&] { return r->initGPU(); }));
    r->stopPipelines();
    return r;
  }
};

// A pass into target with the load action, clear colour and the renderer's general
// pipeline, globals, sampler and placeholder textures bound; answers the encoder.
Handle BeginPass(Renderer& r, Handle cb, Handle target, unsigned load, mtlClearColor clear) {
  const Handle desc = send(getClass("MTLRenderPassDescriptor"), "renderPassDescriptor");
  const Handle att = send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", {0});
  send(att, "setTexture:", {target});
  send(att, "setLoadAction:", {load});
  send(att, "setStoreAction:", {1});
  sendTyped<void>(att, "setClearColor:", clear);
  const Handle enc = send(cb, "renderCommandEncoderWithDescriptor:", {desc});
  if (!enc) return 0;
  send(enc, "setRenderPipelineState:", {r.formats[0].pipeline});
  const float globals[4] = {static_cast<float>(send(target, "width")), static_cast<float>(send(target, "height")), 0, 0};
  send(enc, "setVertexBytes:length:atIndex:", {reinterpret_cast<std::uintptr_t>(globals), 16, 1});
  send(enc, "setFragmentBytes:length:atIndex:", {reinterpret_cast<std::uintptr_t>(globals), 16, 1});
  send(enc, "setFragmentSamplerState:atIndex:", {r.sampler, 0});
  for (unsigned i = 0; i < 10; i++) send(enc, "setFragmentTexture:atIndex:", {r.empty, i});
  return enc;
}

TEST_F(MetalCommands, PassesRunInOrderAtCommit) {
  auto r = Ready();
  ASSERT_TRUE(r);
  zrmtl_clear_events();
  const long draws = zrmtl_count("draws"), passes = zrmtl_count("render_passes");
  InPool([&] {
    Handle tex = r->newTexture(kFormatSRGB, 8, 8, 5, nullptr, 0);
    ASSERT_TRUE(tex);
    const Handle cb = send(r->queue, "commandBuffer");
    ASSERT_TRUE(cb);
    EXPECT_TRUE(need(cb, "command buffer",
                     {"renderCommandEncoderWithDescriptor:", "commit", "presentDrawable:", "waitUntilScheduled",
                      "waitUntilCompleted", "status", "blitCommandEncoder"}));
    // Clear to (255, 0, 0, 128) premultiplied, then an opaque green column cut by a scissor.
    Handle enc = BeginPass(*r, cb, tex, 2, {128.0 / 255, 0, 0, 128.0 / 255});
    ASSERT_TRUE(enc);
    const gpu::Instance fill = PlainFill(2, 0, 4, 8, {0, 1, 0, 1});
    Handle buf = send(r->device, "newBufferWithLength:options:", {sizeof fill, 0});
    std::memcpy(reinterpret_cast<void*>(send(buf, "contents")), &fill, sizeof fill);
    send(enc, "setVertexBuffer:offset:atIndex:", {buf, 0, 0});
    send(enc, "setFragmentBuffer:offset:atIndex:", {buf, 0, 0});
    sendTyped<void>(enc, "setScissorRect:", mtlScissorRect{0, 0, 8, 4});
    send(enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", {4, 0, 4, 1});
    send(enc, "endEncoding");
    // A second pass loads what the first left.
    enc = BeginPass(*r, cb, tex, 1, {0, 0, 1, 1});
    send(enc, "endEncoding");
    EXPECT_EQ(send(cb, "status"), 0u);
    EXPECT_EQ(PixelBGRA(tex, 0, 0), (std::array<int, 4>{0, 0, 0, 0})) << "drawn before commit";
    release(buf);  // the command buffer holds what it was given

    send(cb, "commit");
    send(cb, "waitUntilCompleted");
    EXPECT_EQ(send(cb, "status"), 4u);
    EXPECT_EQ(send(cb, "error"), 0u);
    EXPECT_EQ(PixelBGRA(tex, 0, 0), (std::array<int, 4>{0, 0, 128, 128}));
    EXPECT_EQ(PixelBGRA(tex, 3, 1), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(PixelBGRA(tex, 3, 6), (std::array<int, 4>{0, 0, 128, 128})) << "outside the scissor";

    // A scripted failure: nothing drawn, status 5 and the error's description.
    Script({{"fail_commit", "Discarded (victim of GPU error/recovery)"}});
    const Handle bad = send(r->queue, "commandBuffer");
    enc = BeginPass(*r, bad, tex, 2, {0, 0, 0, 0});
    send(enc, "endEncoding");
    send(bad, "commit");
    EXPECT_EQ(send(bad, "status"), 5u);
    EXPECT_EQ(describe(send(bad, "error")), "Discarded (victim of GPU error/recovery)");
    EXPECT_EQ(PixelBGRA(tex, 0, 0), (std::array<int, 4>{0, 0, 128, 128}));
    Script(nlohmann::json::object());
    release(tex);
  });
  EXPECT_EQ(zrmtl_count("draws") - draws, 1);
  EXPECT_EQ(zrmtl_count("render_passes") - passes, 3);
  EXPECT_EQ(CommandEvents(), "commit\nwaitUntilCompleted\ncommit\n");
}

// What the handlers of the next test saw: which buffer, which kind, the buffer's
// status then and whether they ran on the committing thread.
struct HandlerCall {
  Handle buffer;
  bool completed;
  std::uint64_t status;
  bool committer;
};
std::mutex handlerMu;
std::vector<HandlerCall> handlerCalls;
std::thread::id committer;

// A global block (copies are itself) whose invoke records the call.
struct RecordingBlock {
  void* isa;
  int flags, reserved;
  void (*invoke)(RecordingBlock*, Handle);
  const void* descriptor;
  bool completed;
};
constexpr unsigned long kBlockDescriptor[2] = {0, sizeof(RecordingBlock)};
void Record(RecordingBlock* b, Handle buffer) {
  std::lock_guard lock(handlerMu);
  handlerCalls.push_back({buffer, b->completed, send(buffer, "status"), std::this_thread::get_id() == committer});
}

// Buffers run after their commit on the GPU's own thread, in commit order: each
// one's scheduled handler before its completed one, which sees it completed.
TEST_F(MetalCommands, HandlersRunOffTheCallersThreadInCommitOrder) {
  auto r = Ready();
  ASSERT_TRUE(r);
  // Global blocks, as the compiler makes them: static, since the GPU's thread
  // releases each handler after calling it, which may be after this body returned.
  static RecordingBlock scheduled{objc::GlobalBlockClass(), 1 << 28, 0, Record, kBlockDescriptor, false};
  static RecordingBlock completed{objc::GlobalBlockClass(), 1 << 28, 0, Record, kBlockDescriptor, true};
  committer = std::this_thread::get_id();
  handlerCalls.clear();
  std::vector<Handle> buffers;
  InPool([&] {
    Handle tex = r->newTexture(kFormatSRGB, 64, 64, 5, nullptr, 0);
    for (int i = 0; i < 3; i++) {
      const Handle cb = send(r->queue, "commandBuffer");
      send(cb, "addScheduledHandler:", {reinterpret_cast<std::uintptr_t>(&scheduled)});
      send(cb, "addCompletedHandler:", {reinterpret_cast<std::uintptr_t>(&completed)});
      send(BeginPass(*r, cb, tex, 2, {0, 0, 1, 1}), "endEncoding");
      send(cb, "commit");
      buffers.push_back(cb);
    }
    send(buffers.back(), "waitUntilCompleted");
    EXPECT_EQ(send(buffers.back(), "status"), 4u);
    release(tex);
  });
  ASSERT_TRUE(WaitFor([] {
    std::lock_guard lock(handlerMu);
    return handlerCalls.size() == 6;
  }));
  for (size_t i = 0; i < 6; i++) {
    const HandlerCall& c = handlerCalls[i];
    EXPECT_EQ(c.buffer, buffers[i / 2]) << i;
    EXPECT_EQ(c.completed, i % 2 == 1) << i;
    EXPECT_EQ(c.status, c.completed ? 4u : 3u) << i;
    EXPECT_FALSE(c.committer) << i;
  }
}

// A block whose invoke writes a line to stderr, for a child's exit to be checked by.
struct PrintingBlock {
  void* isa;
  int flags, reserved;
  void (*invoke)(PrintingBlock*, Handle);
  const void* descriptor;
};
constexpr unsigned long kPrintingDescriptor[2] = {0, sizeof(PrintingBlock)};
void Print(PrintingBlock*, Handle buffer) { std::fprintf(stderr, "completed status=%lu\n", send(buffer, "status")); }

// Commits buffers that nobody waits for and leaves through exit: they still run,
// their handlers are called, and the process ends.
void CommitAndExit(Renderer& r) {
  static PrintingBlock completed{objc::GlobalBlockClass(), 1 << 28, 0, Print, kPrintingDescriptor};
  InPool([&] {
    Handle tex = r.newTexture(kFormatSRGB, 256, 256, 5, nullptr, 0);
    for (int i = 0; i < 3; i++) {
      const Handle cb = send(r.queue, "commandBuffer");
      send(cb, "addCompletedHandler:", {reinterpret_cast<std::uintptr_t>(&completed)});
      send(BeginPass(r, cb, tex, 2, {0, 0, 1, 1}), "endEncoding");
      send(cb, "commit");
    }
    release(tex);
  });
  std::exit(0);
}

TEST_F(MetalCommands, BuffersCommittedBeforeExitStillComplete) {
  auto r = Ready();
  ASSERT_TRUE(r);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CommitAndExit(*r), ::testing::ExitedWithCode(0),
              "completed status=4\ncompleted status=4\ncompleted status=4");
}

TEST_F(MetalCommands, ScriptedGapsAnswerNilOrLack) {
  auto r = Ready();
  ASSERT_TRUE(r);
  const Live before = LiveNow();
  InPool([&] {
    Script({{"no_command_buffer", true}});
    EXPECT_EQ(send(r->queue, "commandBuffer"), 0u);
    Script({{"command_buffer_lacks", {"blitCommandEncoder"}}, {"render_encoder_lacks", {"endEncoding"}}});
    const Handle cb = send(r->queue, "commandBuffer");
    auto st = need(cb, "command buffer", {"commit", "blitCommandEncoder"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "metal: command buffer has no blitCommandEncoder");
    Handle tex = r->newTexture(kFormatSRGB, 2, 2, 5, nullptr, 0);
    const Handle enc = BeginPass(*r, cb, tex, 2, {0, 0, 0, 1});
    st = need(enc, "render encoder", {"setScissorRect:", "endEncoding"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "metal: render encoder has no endEncoding");
    send(enc, "endEncoding");
    Script({{"no_render_encoder", true}});
    const Handle desc = send(getClass("MTLRenderPassDescriptor"), "renderPassDescriptor");
    send(send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", {0}), "setTexture:", {tex});
    EXPECT_EQ(send(cb, "renderCommandEncoderWithDescriptor:", {desc}), 0u);
    Script(nlohmann::json::object());
    release(tex);
  });
  // A command buffer never committed lets go of all it was given.
  EXPECT_EQ(LiveNow(), before);
}

TEST_F(MetalCommands, DrawablesPresentAndAreLimited) {
  auto r = Ready();
  ASSERT_TRUE(r);
  sendTyped<void>(r->layer, "setDrawableSize:", cgSize{4, 2});
  const Live before = LiveNow();
  InPool([&] {
    Script({{"no_drawable", true}});
    EXPECT_EQ(send(r->layer, "nextDrawable"), 0u);
    Script(nlohmann::json::object());
    const Handle d[3] = {send(r->layer, "nextDrawable"), send(r->layer, "nextDrawable"), send(r->layer, "nextDrawable")};
    for (Handle h : d) ASSERT_TRUE(h);
    EXPECT_EQ(send(r->layer, "nextDrawable"), 0u) << "three drawables are alive";
    const Handle tex = send(d[0], "texture");
    EXPECT_EQ(send(tex, "width"), 4u);
    EXPECT_EQ(send(tex, "height"), 2u);
    EXPECT_EQ(send(tex, "pixelFormat"), kFormatSRGB);

    // Presented by the command buffer once it ran...
    const long shown = zrqc_presented(nullptr, nullptr, nullptr, nullptr, 0);
    Handle cb = send(r->queue, "commandBuffer");
    send(BeginPass(*r, cb, tex, 2, {1, 0, 0, 1}), "endEncoding");
    send(cb, "presentDrawable:", {d[0]});
    EXPECT_EQ(zrqc_presented(nullptr, nullptr, nullptr, nullptr, 0), shown);
    send(cb, "commit");
    int w = 0, h = 0;
    unsigned long format = 0;
    std::vector<unsigned char> px(4 * 2 * 4);
    EXPECT_EQ(zrqc_presented(&w, &h, &format, px.data(), px.size()), shown + 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(format, kFormatSRGB);
    EXPECT_EQ(std::vector<unsigned char>(px.begin(), px.begin() + 4), (std::vector<unsigned char>{0, 0, 255, 255}));
    // ... or by itself after a commit (in a transaction).
    cb = send(r->queue, "commandBuffer");
    send(BeginPass(*r, cb, send(d[1], "texture"), 2, {0, 0, 1, 1}), "endEncoding");
    send(cb, "commit");
    send(cb, "waitUntilScheduled");
    send(d[1], "present");
    EXPECT_EQ(zrqc_presented(nullptr, nullptr, nullptr, px.data(), px.size()), shown + 2);
    EXPECT_EQ(std::vector<unsigned char>(px.begin() + 28, px.end()), (std::vector<unsigned char>{255, 0, 0, 255}));
  });
  // The pool let go of them: new drawables come, after the scripted wait.
  Script({{"drawable_wait_ms", 10}});
  InPool([&] {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(send(r->layer, "nextDrawable"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10));
  });
  Script(nlohmann::json::object());
  EXPECT_EQ(LiveNow(), before);
}

// The last presented image is the drawable's bytes as presented, whatever its
// format: kept when the texture is written again after the present, and after the
// drawable is gone.
TEST_F(MetalCommands, PresentedImagesKeepTheBytesPresented) {
  auto r = Ready();
  ASSERT_TRUE(r);
  constexpr std::uint64_t kW = 5, kH = 3;
  sendTyped<void>(r->layer, "setDrawableSize:", cgSize{kW, kH});
  const struct {
    unsigned long format;
    std::uint64_t bpp;
  } formats[] = {{80, 4}, {81, 4}, {115, 8}, {70, 4}};
  for (const auto& f : formats) {
    sendTyped<void>(r->layer, "setPixelFormat:", std::uint64_t{f.format});
    std::vector<unsigned char> bytes(kW * kH * f.bpp), other(bytes.size(), 7);
    for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 37 + f.format);
    const mtlRegion all{0, 0, 0, kW, kH, 1};
    InPool([&] {
      const Handle d = send(r->layer, "nextDrawable");
      ASSERT_TRUE(d);
      const Handle tex = send(d, "texture");
      sendTyped<void>(tex, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", all, std::uint64_t{0},
                      static_cast<const void*>(bytes.data()), kW * f.bpp);
      send(d, "present");
      sendTyped<void>(tex, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", all, std::uint64_t{0},
                      static_cast<const void*>(other.data()), kW * f.bpp);
      std::vector<unsigned char> shown(bytes.size() + 4, 0);
      unsigned long format = 0;
      zrqc_presented(nullptr, nullptr, &format, shown.data(), bytes.size());
      EXPECT_EQ(format, f.format);
      EXPECT_EQ(std::vector<unsigned char>(shown.begin(), shown.begin() + static_cast<long>(bytes.size())), bytes)
          << "format " << f.format << ", written after the present";
    });
    std::vector<unsigned char> shown(bytes.size());
    zrqc_presented(nullptr, nullptr, nullptr, shown.data(), shown.size());
    EXPECT_EQ(shown, bytes) << "format " << f.format << ", the drawable gone";
  }
}

// What the desktop shows of a layer: its last presented drawable as straight RGBA,
// converted from premultiplied BGRA for every alpha (runs of opaque pixels and single
// translucent ones, a width no multiple of four), again after each present.
TEST_F(MetalCommands, LayerPicturesAreTheDrawablesUnpremultiplied) {
  auto r = Ready();
  ASSERT_TRUE(r);
  constexpr int kW = 7, kH = 3;
  sendTyped<void>(r->layer, "setDrawableSize:", cgSize{kW, kH});
  struct Picture {
    unsigned long serial = 0;
    std::vector<unsigned char> rgba;
  };
  const auto picture = [&] {
    Picture p;
    EXPECT_EQ(zrqc_layer_picture(
                  reinterpret_cast<const void*>(r->layer),
                  +[](void* c, unsigned long serial, const unsigned char* rgba, std::size_t w, std::size_t h) {
                    auto* p = static_cast<Picture*>(c);
                    p->serial = serial;
                    if (rgba) p->rgba.assign(rgba, rgba + w * h * 4);
                  },
                  &p),
              1);
    return p;
  };
  // Alphas by pixel: opaque runs, clear, and translucent ones among them.
  const int alphas[2][kW * kH] = {{255, 255, 255, 255, 255, 255, 255, 255, 128, 255, 255, 0, 1, 2,
                                   254, 255, 255, 255, 255, 37, 200},
                                  {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 99}};
  unsigned long last = 0;
  for (const auto& alpha : alphas) {
    std::vector<unsigned char> bgra(kW * kH * 4), want(kW * kH * 4);
    for (int i = 0; i < kW * kH; i++) {
      const unsigned a = static_cast<unsigned>(alpha[i]);
      const unsigned c[3] = {(17u * i + 3) % (a + 1), (29u * i + 5) % (a + 1), (41u * i + 7) % (a + 1)};  // B, G, R
      for (int k = 0; k < 3; k++) bgra[i * 4 + k] = static_cast<unsigned char>(c[k]);
      bgra[i * 4 + 3] = static_cast<unsigned char>(a);
      for (int k = 0; k < 3; k++) {
        const unsigned v = c[2 - k];
        want[i * 4 + k] = static_cast<unsigned char>(a == 0 || a == 255 ? v : std::min(255u, (v * 255 + a / 2) / a));
      }
      want[i * 4 + 3] = static_cast<unsigned char>(a);
    }
    InPool([&] {
      const Handle d = send(r->layer, "nextDrawable");
      ASSERT_TRUE(d);
      const mtlRegion all{0, 0, 0, kW, kH, 1};
      sendTyped<void>(send(d, "texture"), "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", all, std::uint64_t{0},
                      static_cast<const void*>(bgra.data()), std::uint64_t{kW * 4});
      send(d, "present");
    });
    const Picture p = picture();
    EXPECT_GT(p.serial, last);
    last = p.serial;
    EXPECT_EQ(p.rgba, want);
    EXPECT_EQ(picture().rgba, want) << "asked again";
    std::vector<unsigned char> shown(bgra.size());
    zrqc_presented(nullptr, nullptr, nullptr, shown.data(), shown.size());
    EXPECT_EQ(shown, bgra) << "the last presented image keeps the drawable's bytes";
  }
}

// A texture made where another of its size was reads as zeros however it is first
// used: read back or loaded by a pass; a pass that clears it shows only the clear.
TEST_F(MetalCommands, NewTexturesReadAsZerosOnReusedMemory) {
  auto r = Ready();
  ASSERT_TRUE(r);
  constexpr int kSide = 1024;  // large enough for its memory to be kept
  const std::vector<unsigned char> sevens(std::size_t{kSide} * kSide * 4, 7);
  const auto used = [&] {
    Handle old = r->newTexture(kFormatSRGB, kSide, kSide, 5, sevens.data(), kSide * 4);
    release(old);
    return r->newTexture(kFormatSRGB, kSide, kSide, 5, nullptr, 0);
  };
  const auto wholeTexture = [&](Handle tex) {
    std::vector<unsigned char> px(sevens.size(), 1);
    const mtlRegion all{0, 0, 0, kSide, kSide, 1};
    sendTyped<void>(tex, "getBytes:bytesPerRow:fromRegion:mipmapLevel:", static_cast<void*>(px.data()),
                    std::uint64_t{kSide * 4}, all, std::uint64_t{0});
    return px;
  };
  const std::vector<unsigned char> zeros(sevens.size(), 0);
  InPool([&] {
    Handle tex = used();
    ASSERT_TRUE(tex);
    EXPECT_TRUE(wholeTexture(tex) == zeros) << "read back";
    release(tex);

    for (unsigned load : {1u, 2u}) {
      tex = used();
      ASSERT_TRUE(tex);
      const Handle cb = send(r->queue, "commandBuffer");
      send(BeginPass(*r, cb, tex, load, {0, 0, 1, 1}), "endEncoding");
      send(cb, "commit");
      send(cb, "waitUntilCompleted");
      std::vector<unsigned char> want = zeros;
      for (std::size_t i = 0; load == 2 && i < want.size(); i += 4) want[i] = 255, want[i + 3] = 255;
      EXPECT_TRUE(wholeTexture(tex) == want) << "load action " << load;
      release(tex);
    }
  });
}

TEST_F(MetalCommands, UploadsAreCountedPerTextureAndRegion) {
  auto r = MustNew();
  ASSERT_TRUE(r);
  InPool([&] {
    const std::vector<unsigned char> px(16 * 4, 7);
    Handle tex = r->newTexture(kFormatSRGB, 4, 4, 1, px.data(), 16);
    Handle other = r->newTexture(kFormatSRGB, 4, 4, 1, nullptr, 0);
    sendTyped<void>(tex, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", mtlRegion{1, 2, 0, 3, 2, 1},
                    std::uint64_t{0}, static_cast<const void*>(px.data()), std::uint64_t{12});
    zrmtl_rect rects[4]{};
    ASSERT_EQ(zrmtl_texture_uploads(reinterpret_cast<const void*>(tex), rects, 4), 2u);
    EXPECT_EQ(rects[0].w * rects[0].h, 16u);
    EXPECT_EQ((std::array<unsigned long, 4>{rects[1].x, rects[1].y, rects[1].w, rects[1].h}),
              (std::array<unsigned long, 4>{1, 2, 3, 2}));
    EXPECT_EQ(zrmtl_texture_uploads(reinterpret_cast<const void*>(other), nullptr, 0), 0u);
    EXPECT_EQ(zrmtl_texture_uploads(reinterpret_cast<const void*>(r->layer), nullptr, 0), 0u);
    release(tex);
    release(other);
  });
}

}  // namespace
}  // namespace ruvi::metal::testing
