/*
 * Checks set-up: how New fails and cleans up, how the layer is configured, which objects a first
 * frame needs, wide output, and the binding to the system libraries. Most of it follows one
 * pattern: a script tells the Metal under test what to refuse, a renderer is made under host_, and
 * live objects and call counters are compared with their earlier values. Binding happens once per
 * process, so cases that need it to fail or to start from a different script run in a child, which
 * reports through one stderr line that the parent matches.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/hostilefiletest.hpp"
#include "ruvi/internal/gpu/metal/metal_test.hpp"
#include "standin/CoreFoundation/cf.hpp"


namespace ruvi::metal::testing {
namespace {

class MetalSetup : public MetalTest {};

std::string SpaceName(id space) {
  // CoreGraphics is the one the binding opened (globally).
  static auto* copyName = reinterpret_cast<CFStringRef (*)(const void*)>(dlsym(RTLD_DEFAULT, "CGColorSpaceCopyName"));
  if (!space || !copyName) return "";
  CFStringRef name = copyName(space);
  std::string s = name ? cf::Text(name) : "";
  if (name) CFRelease(name);
  return s;
}

// Whatever else stands where the script belongs (a FIFO with no writer, a link to a
// device, a socket, a folder) is no script: the device answers its defaults at once,
// never waiting on it or reading it without end.
TEST_F(MetalSetup, ScriptOfAnotherKindIsNoScript) {
  namespace hf = base::hostilefiletest;
  for (hf::Kind k : hf::kKinds) {
    // With this script the device is refused, which shows that the script is really read; a device
    // further down can then only come from the defaults.
    Script({{"device", false}});
    ASSERT_EQ(MTLCreateSystemDefaultDevice(), nullptr);
    std::filesystem::remove(ScriptPath());
    hf::Make(k, ScriptPath());
    id dev = nullptr;
    EXPECT_TRUE(hf::EndsPromptly([&] { dev = MTLCreateSystemDefaultDevice(); }, {ScriptPath()})) << hf::Name(k);
    EXPECT_NE(dev, nullptr) << hf::Name(k);
    if (dev) objc_release(dev);
    std::filesystem::remove(ScriptPath());
  }
  Script(nlohmann::json::object());
}

// Stops New at several of its checks and expects the exact message, the same live objects as
// before, and no sublayer on the host.
TEST_F(MetalSetup, FailedNewLeavesNothingBehind) {
  struct Case {
    nlohmann::json script;
    std::string want;
  };
  // Where two messages are lacking, the script names them in the opposite order to New's list:
  // newCommandQueue stands first there, so it is the one reported although the script gives it
  // second.
  const std::vector<Case> cases = {
      {{{"device", false}}, "metal: no Metal device"},
      {{{"device_lacks", {"newSamplerStateWithDescriptor:", "newCommandQueue"}}},
       "metal: Metal device has no newCommandQueue"},
      {{{"device_lacks", {"newBufferWithLength:options:"}}}, "metal: Metal device has no newBufferWithLength:options:"},
      {{{"no_metal_layer", true}}, "metal: no CAMetalLayer"},
      {{{"layer_lacks", {"nextDrawable", "setDevice:"}}}, "metal: CAMetalLayer has no setDevice:"},
      {{{"layer_lacks", {"nextDrawable"}}}, "metal: CAMetalLayer has no nextDrawable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Script(c.script);
    const Live before = LiveNow();
    auto r = New(reinterpret_cast<Handle>(host_));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(LiveNow(), before);
    EXPECT_EQ(Sublayers(host_), 0u);
  }
  Script(nlohmann::json::object());
  auto none = New(0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "metal: no layer");

  // A system without the layer class.
  const Live before = LiveNow();
  objc::SetClassHidden("CAMetalLayer", true);
  auto hidden = New(reinterpret_cast<Handle>(host_));
  // Shown again before the assertions, because a failed ASSERT leaves the test at once and would
  // keep the class hidden for later tests in this process.
  objc::SetClassHidden("CAMetalLayer", false);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().Message(), "metal: no CAMetalLayer");
  EXPECT_EQ(LiveNow(), before);
}

TEST_F(MetalSetup, LayerSettingsAndRelease) {
  const Live before = LiveNow();
  const long queues = zrmtl_count("queues");
  auto r = MustNew();
  ASSERT_TRUE(r);
  ASSERT_EQ(Sublayers(host_), 1u);
  id layer = objc::AsId(reinterpret_cast<void*>(r->layer));
  InPool([&] { EXPECT_EQ(objc::Send(objc::Send(host_, "sublayers"), "objectAtIndex:", 0ul), layer); });
  EXPECT_EQ(objc::Send(layer, "superlayer"), host_);
  EXPECT_EQ(r->superlayer, reinterpret_cast<Handle>(host_));
  EXPECT_EQ(objc::Send(layer, "device"), objc::AsId(reinterpret_cast<void*>(r->device)));
  // Plain numbers rather than the renderer's constants, so a changed constant would fail here too:
  // 80 for BGRA8Unorm, and below 18 for the width and height bits 2 | 16.
  EXPECT_EQ(objc::Send<unsigned long>(layer, "pixelFormat"), 80u);
  EXPECT_FALSE(objc::Send<BOOL>(layer, "framebufferOnly"));
  EXPECT_EQ(objc::Send<unsigned long>(layer, "maximumDrawableCount"), 3u);
  EXPECT_TRUE(objc::Send<BOOL>(layer, "presentsWithTransaction"));
  EXPECT_TRUE(r->synced);
  EXPECT_EQ(SpaceName(objc::Send(layer, "colorspace")), "kCGColorSpaceSRGB");
  EXPECT_FALSE(objc::Send<BOOL>(layer, "isOpaque"));
  EXPECT_EQ(objc::Send<unsigned long>(layer, "autoresizingMask"), 18u);
  // Nothing of the first frame yet.
  EXPECT_EQ(zrmtl_count("queues"), queues);
  EXPECT_EQ(r->queue, 0u);
  EXPECT_EQ(r->lib, 0u);

  // Cleared here so that the record below holds Release's transaction alone: the layer leaves the
  // host with implicit animations off.
  zrqc_clear_transactions();
  r->Release();
  EXPECT_EQ(Transactions(), "begin\nsetDisableActions:1\ncommit\n");
  EXPECT_EQ(Sublayers(host_), 0u);
  EXPECT_EQ(LiveNow(), before);
}

TEST_F(MetalSetup, LayerWithoutMaximumDrawableCount) {
  // The stand-in's layer ends the process when the withdrawn message is sent anyway.
  Script({{"layer_lacks", {"setMaximumDrawableCount:"}}});
  auto r = MustNew();
  ASSERT_TRUE(r);
  EXPECT_NE(r->layer, 0u);
}

TEST_F(MetalSetup, TwoRenderersShareOneBinding) {
  auto a = MustNew();
  // Counted after the first renderer has bound the platform, so a color space made again for the
  // second one would show as growth.
  const std::int64_t spaces = objc::LiveObjectsOf("CGColorSpace");
  const Handle srgb = platform().srgb;
  auto b = MustNew();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(objc::LiveObjectsOf("CGColorSpace"), spaces);
  EXPECT_EQ(platform().srgb, srgb);
  EXPECT_EQ(a->device, b->device);
  EXPECT_EQ(Sublayers(host_), 2u);
}

TEST_F(MetalSetup, BridgeHelpers) {
  // No renderer is made here, so the binding has to be loaded before the helpers can use it.
  ASSERT_TRUE(load());
  EXPECT_EQ(describe(0), "unknown error");
  InPool([&] {
    id key = objc::AsId(NSLocalizedDescriptionKey);
    id text = objc::Send(objc_getClass("NSString"), "stringWithUTF8String:", "the GPU is asleep");
    // The text stored under this key is what NSError answers as its localized description, which
    // describe is expected to return.
    id info = objc::Send(objc_getClass("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &text, &key, 1ul);
    id error = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", text, 3L, info);
    EXPECT_EQ(describe(reinterpret_cast<Handle>(error)), "the GPU is asleep");
    // The ö takes two bytes in UTF-8, so a conversion that treated bytes as characters would be
    // caught.
    EXPECT_EQ(cf::Text(reinterpret_cast<CFStringRef>(nsString("wörter"))), "wörter");
  });
  EXPECT_EQ(sel("release"), sel("release"));
  // A handle of 0 is reported as the thing itself missing, not as a message it lacks.
  auto st = need(0, "thing", {"release"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "metal: no thing");
  const Handle h = reinterpret_cast<Handle>(host_);
  EXPECT_TRUE(respondsTo(h, "addSublayer:"));
  EXPECT_FALSE(respondsTo(h, "nextDrawable"));
  EXPECT_TRUE(need(h, "host", {"bounds", "addSublayer:"}));
  // Four different numbers, so swapped fields cannot pass.
  objc::Send<void>(host_, "setBounds:", CGRect{{1, 2}, {30, 40}});
  const cgRect rb = bounds(h);
  EXPECT_EQ(rb.X, 1);
  EXPECT_EQ(rb.Y, 2);
  EXPECT_EQ(rb.W, 30);
  EXPECT_EQ(rb.H, 40);
}

TEST_F(MetalSetup, FirstFrameObjects) {
  auto r = MustNew();
  ASSERT_TRUE(r);
  const long textures = zrmtl_count("textures"), fills = zrmtl_count("texture_fills");
  ASSERT_TRUE(Pooled([&] { return r->initGPU(); }));
  ASSERT_NE(r->queue, 0u);
  ASSERT_NE(r->sampler, 0u);
  ASSERT_NE(r->empty, 0u);
  id smp = objc::AsId(reinterpret_cast<void*>(r->sampler));
  EXPECT_EQ(objc::Send<unsigned long>(smp, "minFilter"), 1u);
  EXPECT_EQ(objc::Send<unsigned long>(smp, "magFilter"), 1u);
  id tex = objc::AsId(reinterpret_cast<void*>(r->empty));
  EXPECT_EQ(objc::Send<unsigned long>(tex, "width"), 1u);
  EXPECT_EQ(objc::Send<unsigned long>(tex, "height"), 1u);
  // 70 is Metal's RGBA8Unorm, and usage 1 below is shader read.
  EXPECT_EQ(objc::Send<unsigned long>(tex, "pixelFormat"), 70u);
  EXPECT_EQ(objc::Send<unsigned long>(tex, "usage"), 1u);
  // Filled with 9 first, so a read that wrote nothing would not pass for the transparent black
  // expected.
  uint8_t px[4] = {9, 9, 9, 9};
  objc::Send<void>(tex, "getBytes:bytesPerRow:fromRegion:mipmapLevel:", static_cast<void*>(px), 4ul,
                   mtlRegion{0, 0, 0, 1, 1, 1}, 0ul);
  EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
  EXPECT_EQ(zrmtl_count("textures"), textures + 1);
  EXPECT_EQ(zrmtl_count("texture_fills"), fills + 1);
  // Made once.
  const Handle q = r->queue;
  ASSERT_TRUE(Pooled([&] { return r->initGPU(); }));
  EXPECT_EQ(r->queue, q);
  EXPECT_EQ(zrmtl_count("textures"), textures + 1);
}

// Refuses one creation at a time and expects initGPU to give back what it had already made. With
// the texture refused, for example, the queue and sampler exist by then and both must go, while
// the three fields stay 0.
TEST_F(MetalSetup, FirstFrameObjectFailures) {
  struct Case {
    const char* selector;
    const char* want;
  };
  // Texture and sampler share one message because initGPU tests both results together, after
  // trying both.
  for (const Case& c : {Case{"newCommandQueue", "metal: no command queue"},
                        Case{"newTextureWithDescriptor:", "metal: cannot create a texture"},
                        Case{"newSamplerStateWithDescriptor:", "metal: cannot create a texture"}}) {
    SCOPED_TRACE(c.selector);
    Script(nlohmann::json::object());
    auto r = MustNew();
    ASSERT_TRUE(r);
    // Counted after New, so the renderer's own device and layer are part of the baseline.
    const Live before = LiveNow();
    Script({{"fail", {{c.selector, "refused"}}}});
    auto st = Pooled([&] { return r->initGPU(); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(r->queue, 0u);
    EXPECT_EQ(r->sampler, 0u);
    EXPECT_EQ(r->empty, 0u);
    EXPECT_EQ(LiveNow(), before);
  }
}

TEST_F(MetalSetup, WideOutputAndLayerFormat) {
  // No specialised pipeline is made here, so the count is of base pipelines only.
  Script(kNoSpecialised);
  auto r = WithPipelines();
  ASSERT_TRUE(r);
  const long pipelines = zrmtl_count("pipelines");
  EXPECT_TRUE(r->SetWide(true));
  EXPECT_TRUE(r->wide);
  ASSERT_NE(r->formats[1].pipeline, 0u);
  const Handle widePipe = r->formats[1].pipeline;
  EXPECT_EQ(zrmtl_count("pipelines"), pipelines + 4);  // general, hole, down, blur
  // False is the state now in force here, not a failure; the wide pipelines are kept, so switching
  // back on below builds nothing.
  EXPECT_FALSE(r->SetWide(false));
  EXPECT_FALSE(r->wide);
  EXPECT_TRUE(r->SetWide(true));
  EXPECT_TRUE(r->wide);
  EXPECT_EQ(r->formats[1].pipeline, widePipe);
  EXPECT_EQ(zrmtl_count("pipelines"), pipelines + 4);
  EXPECT_EQ(Logged("drawing the nearest sRGB colors"), 0);

  id layer = objc::AsId(reinterpret_cast<void*>(r->layer));
  zrqc_clear_transactions();
  EXPECT_TRUE(r->setLayerWide(true));
  EXPECT_EQ(Transactions(), "begin\nsetDisableActions:1\ncommit\n");
  EXPECT_EQ(objc::Send<unsigned long>(layer, "pixelFormat"), 115u);
  EXPECT_EQ(SpaceName(objc::Send(layer, "colorspace")), "kCGColorSpaceExtendedSRGB");
  // Already wide, so nothing is sent and the answer is false.
  EXPECT_FALSE(r->setLayerWide(true));
  EXPECT_TRUE(r->setLayerWide(false));
  EXPECT_EQ(objc::Send<unsigned long>(layer, "pixelFormat"), 80u);
  EXPECT_EQ(SpaceName(objc::Send(layer, "colorspace")), "kCGColorSpaceSRGB");
}

TEST_F(MetalSetup, WideOutputThatFails) {
  // Refuses pipelines of format 115, the wide one.
  Script({{"fail_formats", {{"115", "no half floats here"}}}});
  auto r = MustNew();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->SetWide(true));
  // The second call answers from the stored error, which is why the notice is logged once.
  EXPECT_FALSE(r->SetWide(true));
  EXPECT_FALSE(r->wide);
  EXPECT_EQ(Logged("metal: cannot create the ps pipeline: no half floats here: drawing the nearest sRGB colors"), 1);
  EXPECT_EQ(r->formats[1].pipeline, 0u);
  EXPECT_EQ(r->formats[1].holePipe, 0u);
}

// Binding happens once per process: the cases that make it fail run in a child.
class MetalBinding : public ::testing::Test {
 protected:
  // The threadsafe style starts the program afresh for the child instead of only forking, so a
  // binding that earlier tests loaded is not inherited.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs in the child: points the binding at the given folder before its first use, then calls New
// twice. It prints same=1 when both calls failed with the same message, which shows that a failed
// binding keeps failing alike.
[[noreturn]] void ReportTwice(const char* standinDir) {
  ::setenv("ZR_STANDIN_DIR", standinDir, 1);
  id host = NewHostLayer();
  auto a = New(reinterpret_cast<Handle>(host));
  auto b = New(reinterpret_cast<Handle>(host));
  // A child of a death test runs the test body too: it leaves no folder behind for a
  // later process of the same id to trip over.
  std::filesystem::remove_all(standinDir);
  const bool same = !a && !b && a.error().Message() == b.error().Message();
  std::fprintf(stderr, "[%s] cause=%d same=%d\n", a ? "made" : a.error().Message().c_str(),
               !a && a.error().Cause() != nullptr, same);
  // Ends the child without static destructors or exit handlers; the line is already out, as stderr
  // is unbuffered.
  std::_Exit(0);
}

TEST_F(MetalBinding, MissingLibraryFailsEveryNew) {
  const auto dir = std::filesystem::temp_directory_path() / ("ruvi-metal-empty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // In an empty folder the first library already fails; the message names the system path and then
  // the file tried in its place.
  EXPECT_EXIT(ReportTwice(dir.c_str()), ::testing::ExitedWithCode(0),
              "\\[metal: cannot load /usr/lib/libobjc.A.dylib: cannot open .*libobjc.A.so: .*\\] cause=1 same=1");
  std::filesystem::remove_all(dir);
}

TEST_F(MetalBinding, MissingFunction) {
  // Metal's file is another library: its function is not there.
  const auto dir = std::filesystem::temp_directory_path() / ("ruvi-metal-nofn-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);  // left by an earlier process of the same id
  std::filesystem::create_directories(dir);
  const std::filesystem::path standins = ZR_STANDIN_DIR;
  for (const char* f : {"libobjc.A.so", "libQuartzCore.so", "libCoreGraphics.so", "libSystem.B.so",
                        "libCoreFoundation.so"}) {
    std::filesystem::create_symlink(standins / f, dir / f);
  }
  std::filesystem::create_symlink(standins / "libSystem.B.so", dir / "libMetal.so");
  EXPECT_EXIT(ReportTwice(dir.c_str()), ::testing::ExitedWithCode(0),
              "\\[metal: symbol MTLCreateSystemDefaultDevice: .*\\] cause=1 same=1");
  std::filesystem::remove_all(dir);
}

// The script must be written before New, because the color spaces are made when the platform is
// bound and then kept for the process. Both SetWide calls answer false, printed as wide=00, with a
// single notice since the second finds the stored error.
[[noreturn]] void WideWithoutColorSpace() {
  Script({{"extended_srgb", false}});
  std::vector<std::string> lines;
  base::SetLogSink([&](std::string_view l) { lines.emplace_back(l); });
  id host = NewHostLayer();
  auto r = New(reinterpret_cast<Handle>(host));
  const bool first = r && (*r)->SetWide(true);
  const bool second = r && (*r)->SetWide(true);
  base::SetLogSink({});
  int notices = 0;
  for (const auto& l : lines) {
    notices += l.find("metal: no extended sRGB color space: drawing the nearest sRGB colors") != std::string::npos;
  }
  std::fprintf(stderr, "made=%d wide=%d%d notices=%d\n", r.has_value(), first, second, notices);
  std::_Exit(0);
}

TEST_F(MetalBinding, NoExtendedColorSpace) {
  EXPECT_EXIT(WideWithoutColorSpace(), ::testing::ExitedWithCode(0), "made=1 wide=00 notices=1");
}

}  // namespace
}  // namespace ruvi::metal::testing
