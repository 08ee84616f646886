#pragma once
// Shared by the Metal backend's tests: the stand-ins' script, a host layer, the live
// objects of the classes a renderer makes, the log lines, and waiting with a deadline.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "standin/CoreFoundation/CoreFoundation.h"
#include "standin/Metal/Metal.h"
#include "standin/Metal/script.hpp"
#include "standin/QuartzCore/QuartzCore.h"
#include "standin/objc/runtime.hpp"

extern "C" id MTLCreateSystemDefaultDevice(void);

namespace ruvi::metal::testing {

// The script file, named in ZR_METAL_SCRIPT before the first test runs anything.
inline const std::string& ScriptPath() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("ruvi-metal-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string p = (dir / "script.json").string();
    standin::metal::WriteMetalScript(p, nlohmann::json::object());
    ::setenv("ZR_METAL_SCRIPT", p.c_str(), 1);
    // The folder goes with the process that made it (not with a forked child).
    static const pid_t creator = ::getpid();
    std::atexit([] {
      if (::getpid() != creator) return;
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("ruvi-metal-" + std::to_string(creator)), ec);
    });
    return p;
  }();
  return path;
}

inline void Script(const nlohmann::json& doc) { standin::metal::WriteMetalScript(ScriptPath(), doc); }

// The classes whose instances a renderer owns or makes on the way.
inline const std::vector<const char*> kOwnedClasses = {
    "MTLCommandQueue", "MTLLibrary", "MTLFunction", "MTLFunctionConstantValues", "MTLRenderPipelineDescriptor",
    "MTLRenderPipelineColorAttachmentDescriptor", "MTLRenderPipelineState", "MTLSamplerDescriptor",
    "MTLSamplerState", "MTLTextureDescriptor", "MTLTexture", "MTLBuffer", "CAMetalLayer", "OS_dispatch_data",
    "NSError", "MTLCommandBuffer", "MTLRenderPassDescriptor", "MTLRenderCommandEncoder", "CAMetalDrawable"};

using Live = std::map<std::string, std::int64_t>;
inline Live LiveNow() {
  Live m;
  for (const char* c : kOwnedClasses) m[c] = objc::LiveObjectsOf(c);
  // References to the system's device (which keeps one of its own).
  id dev = MTLCreateSystemDefaultDevice();
  m["device references"] = dev ? static_cast<std::int64_t>(objc::RetainCount(dev)) - 1 : 0;
  objc_release(dev);
  return m;
}

// Runs fn in an autorelease pool of the runtime.
template <typename Fn>
void InPool(Fn fn) {
  void* token = objc_autoreleasePoolPush();
  fn();
  objc_autoreleasePoolPop(token);
}

// fn's result, computed inside an autorelease pool (as the frame code does).
template <typename Fn>
auto Pooled(Fn fn) {
  void* token = objc_autoreleasePoolPush();
  auto out = fn();
  objc_autoreleasePoolPop(token);
  return out;
}

// A script under which every specialised pipeline fails: only base pipelines are made.
inline const nlohmann::json kNoSpecialised = {
    {"fail_classes", {{"1", "x"}, {"2", "x"}, {"3", "x"}, {"4", "x"}, {"5", "x"}, {"6", "x"}}}};

inline id NewHostLayer() { return objc::Send(objc::Send(objc_getClass("CALayer"), "alloc"), "init"); }
inline std::size_t Sublayers(id host) {
  std::size_t n = 0;
  InPool([&] { n = objc::Send<unsigned long>(objc::Send(host, "sublayers"), "count"); });
  return n;
}

inline std::string Transactions() {
  std::string s(zrqc_transactions(nullptr, 0) + 1, '\0');
  s.resize(zrqc_transactions(s.data(), s.size()));
  return s;
}

// One untransformed plain fill instance.
inline gpu::Instance PlainFill(float x, float y, float w, float h, std::array<float, 4> c) {
  gpu::Instance in{};
  in.Rect = {x, y, w, h};
  in.Color = {c[0], c[1], c[2], c[3]};
  in.Params = {0, 0, 0, 1};
  in.Transform0 = {1, 0, 0, 0};
  in.Transform1 = {0, 1, 0, 3};
  return in;
}

// The command-buffer calls since zrmtl_clear_events, one a line.
inline std::string CommandEvents() {
  std::string s(zrmtl_events(nullptr, 0) + 1, '\0');
  s.resize(zrmtl_events(s.data(), s.size()));
  return s;
}

// Polls cond until it holds or 20 s have passed.
template <typename Cond>
bool WaitFor(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline zrmtl_pipeline_info Info(Handle pipe) {
  zrmtl_pipeline_info info{};
  EXPECT_TRUE(zrmtl_pipeline(reinterpret_cast<const void*>(pipe), &info)) << "not a pipeline state: " << pipe;
  return info;
}

// The base fixture: an empty script, a host layer, log lines collected.
class MetalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script(nlohmann::json::object());
    host_ = NewHostLayer();
    base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(logMu_);
      logs_.emplace_back(line);
    });
  }
  void TearDown() override {
    base::SetLogSink({});
    objc_release(host_);
    Script(nlohmann::json::object());
  }

  // Log lines holding text.
  int Logged(std::string_view text) {
    std::lock_guard lock(logMu_);
    int n = 0;
    for (const auto& l : logs_) n += l.find(text) != std::string::npos;
    return n;
  }

  std::unique_ptr<Renderer> MustNew(Options opts = {}) {
    auto r = New(reinterpret_cast<Handle>(host_), std::move(opts));
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return r ? std::move(*r) : nullptr;
  }

  // A renderer with its library and the base pipelines of its sRGB format state.
  std::unique_ptr<Renderer> WithPipelines() {
    auto r = MustNew();
    if (r) {
      EXPECT_TRUE(Pooled([&] { return r->makePipelines(r->formats[0]); }));
    }
    return r;
  }

  id host_ = nullptr;
  std::mutex logMu_;
  std::vector<std::string> logs_;
};

// A renderer with its base pipelines and the device objects of a first frame.
class MetalGPUTest : public MetalTest {
 protected:
  void SetUp() override {
    MetalTest::SetUp();
    r_ = WithPipelines();
    ASSERT_TRUE(r_);
    ASSERT_TRUE(Pooled([&] { return r_->initGPU(); }));
  }
  void TearDown() override {
    r_.reset();
    MetalTest::TearDown();
  }
  std::unique_ptr<Renderer> r_;
};

// The renderer's clock on the CoreFoundation stand-in's fake time.
inline std::chrono::steady_clock::time_point FakeNow() {
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(CFAbsoluteTimeGetCurrent())));
}

// Frames under the fake clock: a renderer on a host layer of 8 × 4 points whose clock,
// the run loop's timers and the stand-in's drawable waits share the fake time.
class MetalFrameTest : public MetalTest {
 protected:
  void SetUp() override {
    MetalTest::SetUp();
    zrcf_fake_time(1000);
    SetHostBounds({0, 0, 8, 4});
    r_ = MustNew({.Clock = FakeNow});
    ASSERT_TRUE(r_);
    zrmtl_clear_events();
    zrqc_clear_transactions();
  }
  void TearDown() override {
    r_.reset();
    zrcf_real_time();
    MetalTest::TearDown();
  }
  void SetHostBounds(cgRect b) { objc::Send<void>(host_, "setBounds:", b); }
  // Moves the fake time on by ms and fires the main run loop's due timers; answers how
  // many fired.
  int Advance(double ms) {
    zrcf_advance(ms / 1000);
    return zrcf_run_due_timers(CFRunLoopGetMain());
  }
  std::array<double, 2> DrawableSize() {
    const auto s = sendTyped<cgSize>(r_->layer, "drawableSize");
    return {s.W, s.H};
  }
  std::unique_ptr<Renderer> r_;
};

// A scene of w × h pixels at scale 1 with a clear colour and one opaque fill.
inline scene::Scene FilledScene(std::int64_t w, std::int64_t h, scene::Color fill = {0, 0, 255, 255}) {
  scene::Scene s;
  s.Reset(w, h, {255, 255, 255, 255});
  s.Scale = 1;
  scene::Op op;
  op.Rect = {1, 1, 2, 2};
  op.Color = fill;
  s.Ops.push_back(op);
  return s;
}

// An op drawing the whole of img into rect.
inline scene::Op ShowImage(std::shared_ptr<scene::Image> img, scene::Rect rect) {
  scene::Op op;
  op.Kind = scene::KindImage;
  op.Src = {0, 0, static_cast<float>(img->W), static_cast<float>(img->H)};
  op.Image = std::move(img);
  op.Rect = rect;
  return op;
}

// The BGRA bytes of pixel (x, y) of a BGRA8 texture.
inline std::array<int, 4> PixelBGRA(Handle tex, int x, int y) {
  unsigned char px[4]{};
  const mtlRegion r{static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, 1, 1, 1};
  sendTyped<void>(tex, "getBytes:bytesPerRow:fromRegion:mipmapLevel:", static_cast<void*>(px), std::uint64_t{4}, r,
                  std::uint64_t{0});
  return {px[0], px[1], px[2], px[3]};
}

}  // namespace ruvi::metal::testing
