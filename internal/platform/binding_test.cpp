#include "internal/platform/binding.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/selection.hpp"
#include "internal/platform/tap.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

namespace fs = std::filesystem;

// Loads the platform and gives each test an empty desktop. A failed load is a fatal failure in
// SetUp, so googletest skips the test body and no helper runs unbound. The reset in TearDown keeps
// permissions, applications and displays from leaking into tests that don't use this fixture.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
  }
  void TearDown() override { zrd_reset(); }
};

TEST(Loading, ConcurrentFirstCallsShareOneAnswer) {
  // Each thread writes its own element, and both are joined before the array is read, so the
  // answers need no lock.
  base::Status answers[2];
  std::thread a([&] { answers[0] = ensureLoaded(); });
  std::thread b([&] { answers[1] = ensureLoaded(); });
  a.join();
  b.join();
  for (const auto& s : answers) ASSERT_TRUE(s) << s.error().Message();
  EXPECT_NE(api().objc_msgSend, nullptr);
  EXPECT_NE(api().kCFBooleanTrue, nullptr);
  EXPECT_NE(api().kAXTrustedCheckOptionPrompt, nullptr);
  // The frameworks are global: what one binds, the next library opened sees.
  EXPECT_NE(dlsym(RTLD_DEFAULT, "AXUIElementCreateSystemWide"), nullptr);
}

// The "threadsafe" style starts the test binary afresh for the child. A plain fork would copy a
// load that had already succeeded in the parent, and ensureLoaded() would go on returning that
// success.
TEST(LoadingDeathTest, MissingFrameworkIsTheSameErrorOnEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A stand-in folder holding everything but AppKit, made once by the parent (the
  // child runs this body again and finds it through the environment).
  const char* made = std::getenv("ZR_TEST_NO_APPKIT_DIR");
  // The folder name holds the parent's process id, which the child can't work out from its own;
  // hence the path handed over in the environment.
  fs::path dir = made ? fs::path(made) : fs::path(::testing::TempDir()) / ("zr-standins-" + std::to_string(getpid()));
  if (!made) {
    fs::create_directories(dir);
    // Links every library but one, so the frameworks opened before AppKit load normally and the
    // failure comes from AppKit itself.
    for (const auto& e : fs::directory_iterator(ZR_STANDIN_DIR)) {
      if (e.path().extension() != ".so" || e.path().filename() == "libAppKit.so") continue;
      fs::create_symlink(e.path(), dir / e.path().filename());
    }
    // Must be set before the child starts, since the child inherits the environment of that
    // moment.
    setenv("ZR_TEST_NO_APPKIT_DIR", dir.c_str(), 1);
  }
  // Each failed step leaves with its own exit code, so the reported status tells which check
  // broke; only 0 passes. The three rounds show that the first error is kept and returned again,
  // with both the platform path and the loader's own file name in it.
  EXPECT_EXIT(
      {
        setenv("ZR_STANDIN_DIR", dir.c_str(), 1);
        const std::string want = "加载 /System/Library/Frameworks/AppKit.framework/AppKit 失败：";
        for (int i = 0; i < 3; ++i) {
          auto st = ensureLoaded();
          if (st || !st.error().Message().starts_with(want)) _exit(1);
          if (st.error().Message().find("libAppKit.so") == std::string::npos) _exit(2);
        }
        // The operations built on the binding degrade instead of failing hard.
        auto selection = FocusedSelection();
        if (selection || !selection.error().Message().starts_with(want)) _exit(3);
        if (ReplaceSelection("x") || MouseLocation()) _exit(4);
        SendPaste();
        SimulateModifierTap(61);
        PrepareOverlay(1);  // not a window: messaging it would crash
        PreparePopup(1);
        FocusPanel(1);
        if (zrd_stream_length() != 0) _exit(5);
        if (CheckPermissions() != Permissions{false, false, true, true}) _exit(7);
        if (RequestAccessibility() || RequestScreenRecording()) _exit(8);
        if (FrontmostApp() != std::pair<std::string, std::string>{}) _exit(9);
        auto shot = grabShot(10, 10, 5, 5);
        if (shot || !shot.error().Message().starts_with(want)) _exit(10);
        std::string logged;
        base::SetLogSink([&](std::string_view line) { logged += line; });
        StartInput(std::make_shared<InputQueue>(64));
        if (logged.find("加载系统框架失败：" + want) == std::string::npos || InputActive()) _exit(6);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Only the parent gets here. Left set, the variable would make a repeated run of this test skip
  // the setup and use a folder that has been removed.
  unsetenv("ZR_TEST_NO_APPKIT_DIR");
  fs::remove_all(dir);
}

TEST(Loading, OpenFailureNamesThePath) {
  // The unqualified name finds this namespace's dlopen, which returns a Result, before the C
  // function of dlfcn.h.
  auto h = dlopen("/System/Library/Frameworks/Nothing.framework/Nothing");
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().Message().starts_with("加载 /System/Library/Frameworks/Nothing.framework/Nothing 失败："))
      << h.error().Message();
}

TEST_F(Binding, StringAndArrayConversions) {
  // send() deduces the C argument types from what it is given, so the value needs exactly the type
  // the selector expects; a bare 7 would be sent as an int.
  const long long seven = 7;
  // The number is autoreleased: the retain inside the pool keeps it alive after the pop, and the
  // release further down balances it.
  CFTypeRef number = withPool([&] { return api().CFRetain(send<id>(cls("NSNumber"), sel("numberWithLongLong:"), seven)); });
  ASSERT_NE(number, nullptr);
  struct Case {
    const char* name;
    std::string in;
    bool made;  // cfString gives an object
  };
  // The astral character takes 4 bytes in UTF-8 and 2 units in UTF-16, so a length mixed up
  // between the two would show. The truncated case is the first 2 bytes of a 3-byte character.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"CJK and astral", "词典 😀", true},
      {"invalid UTF-8", std::string("a\xff\xfe", 3), false},
      {"truncated sequence", std::string("\xe8\xaf", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFTypeRef s = cfString(c.in);
    ASSERT_EQ(s != nullptr, c.made);
    if (!s) continue;
    auto [text, ok] = goString(s);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, c.in);
    EXPECT_EQ(nsString(const_cast<void*>(s)), c.in);
    release(s);
  }
  // A live object that isn't a string gives false, unlike the empty string above, which gives ""
  // with true.
  EXPECT_EQ(goString(number), std::make_pair(std::string(), false));
  EXPECT_EQ(goString(nullptr), std::make_pair(std::string(), false));
  EXPECT_EQ(nsString(nullptr), "");
  release(number);

  // nsArray returns autoreleased arrays, so they are used only inside the pool. The lambda returns
  // void, as the ASSERT macros require; a failed one leaves just the lambda.
  withPool([&] {
    id empty = nsArray({});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(api().CFArrayGetCount(empty), 0);
    id a = newNSString("a"), b = newNSString("b"), c = newNSString("c");
    const id three[] = {a, b, c};
    id arr = nsArray(three);
    ASSERT_EQ(api().CFArrayGetCount(arr), 3);
    // Compares pointers, not text: the array must hold the very same objects in the given order.
    for (long i = 0; i < 3; ++i) EXPECT_EQ(api().CFArrayGetValueAtIndex(arr, i), three[i]);
    release(a, b, c);
  });
}

TEST_F(Binding, SelectorsAreCachedAndClassesLookedUp) {
  // The second name is built at run time at another address, so equal selectors show that the
  // lookup goes by text.
  EXPECT_EQ(sel("length"), sel(std::string("len") + "gth"));
  EXPECT_EQ(sel("length"), api().sel_registerName("length"));
  EXPECT_NE(cls("NSString"), nullptr);
  EXPECT_EQ(cls("NoSuchClassAnywhere"), nullptr);
}

TEST_F(Binding, PoolIsPoppedOnEveryWayOut) {
  // An autoreleased array lives exactly as long as its pool: count the objects alive.
  auto live = reinterpret_cast<std::int64_t (*)()>(dlsym(RTLD_DEFAULT, "_ZN4objc11LiveObjectsEv"));
  ASSERT_NE(live, nullptr);
  // A baseline, so objects that were alive before this test don't disturb the counts.
  const auto before = live();
  // An array holding a string the caller released: both live until the pool pops.
  auto fill = [&] {
    // After release(s) the array holds the only reference to the string. The count is therefore 2
    // above the baseline, array plus string, and popping the pool frees the array and with it the
    // string.
    id s = newNSString("kept by the array");
    const id one[] = {s};
    nsArray(one);
    release(s);
    EXPECT_EQ(live(), before + 2);
  };
  EXPECT_EQ(withPool([&] {
              fill();
              return 5;
            }),
            5);
  EXPECT_EQ(live(), before);
  // Unwinding destroys the pool scope before the exception is caught, so the count is already back
  // at the baseline on the next line.
  EXPECT_THROW(withPool([&]() -> int {
                 fill();
                 throw std::runtime_error("out");
               }),
               std::runtime_error);
  EXPECT_EQ(live(), before);
}

fs::path WriteFile(const std::string& name, const std::string& text) {
  // The process id keeps test processes running side by side from overwriting each other's files.
  fs::path p = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-" + name);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(p) << text;
  return p;
}

TEST_F(Binding, AccessibilityHelpersOnAScenario) {
  fs::path scenario = WriteFile("ax.json", R"({
    "permissions": {"accessibility": true},
    "apps": [
      {"name": "Back", "bundleId": "org.example.back", "pid": 20,
       "elements": [{"role": "AXWindow", "frame": [0, 0, 800, 600]}]},
      {"name": "Notes", "bundleId": "org.example.notes", "pid": 10, "frontmost": true,
       "elements": [{"role": "AXWindow", "frame": [0, 0, 400, 300], "children": [
         {"role": "AXTextArea", "value": "词典 text", "frame": [10, 10, 200, 100]},
         {"role": "AXStaticText", "value": "slow", "frame": [10, 150, 200, 20], "delay": 0.4}]}]}
    ]})");
  ASSERT_EQ(zrd_load_scenario(scenario.c_str()), 0) << zrd_last_error();
  CFTypeRef system = api().AXUIElementCreateSystemWide();
  ASSERT_EQ(api().AXUIElementSetMessagingTimeout(system, 0.25f), 0);
  struct Case {
    const char* name;
    float x, y;
    std::string role;  // "" when nothing answers in time
  };
  // Notes covers 400 by 300 in front of Back's 800 by 600. (50, 50) is in the text area, (300,
  // 250) in Notes outside its children, and (600, 500) beyond Notes, so Back answers. (50, 155)
  // hits the static text, whose 0.4 s delay exceeds the 0.25 s limit.
  const Case cases[] = {
      {"text area of the frontmost app", 50, 50, "AXTextArea"},
      {"frontmost window", 300, 250, "AXWindow"},
      {"window of the app behind", 600, 500, "AXWindow"},
      {"slower than the timeout", 50, 155, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFTypeRef el = nullptr;
    int err = api().AXUIElementCopyElementAtPosition(system, c.x, c.y, &el);
    if (c.role.empty()) {
      EXPECT_EQ(err, -25204);
      EXPECT_EQ(el, nullptr);
      continue;
    }
    ASSERT_EQ(err, 0);
    EXPECT_EQ(axString(el, "AXRole"), c.role);
    release(el);
  }
  // The slow element found without a timeout still answers nothing within 0.25 s.
  CFTypeRef slow = nullptr;
  // Zero lifts the limit so that the delayed lookup can finish; the limit is then set on the found
  // element itself, where the attribute reads meet it.
  ASSERT_EQ(api().AXUIElementSetMessagingTimeout(system, 0), 0);
  ASSERT_EQ(api().AXUIElementCopyElementAtPosition(system, 50, 155, &slow), 0);
  ASSERT_EQ(api().AXUIElementSetMessagingTimeout(slow, 0.25f), 0);
  EXPECT_EQ(axAttr(slow, "AXValue"), nullptr);
  EXPECT_EQ(axString(slow, "AXRole"), "");
  CFTypeRef area = nullptr;
  ASSERT_EQ(api().AXUIElementCopyElementAtPosition(system, 50, 50, &area), 0);
  EXPECT_EQ(axString(area, "AXValue"), "词典 text");
  CFTypeRef count = axAttr(area, "AXNumberOfCharacters");
  std::int64_t n = 0;
  ASSERT_TRUE(api().CFNumberGetValue(count, 4, &n));
  // 2 for the Chinese characters, 1 for the space and 4 for "text"; a count of UTF-8 bytes would
  // give 11.
  EXPECT_EQ(n, 7);  // UTF-16 code units
  EXPECT_EQ(axString(area, "AXTitle"), "");
  EXPECT_EQ(axAttr(area, "AXNoSuchAttribute"), nullptr);
  // The same pointer both times, and neither is released: these strings are owned by the process,
  // not the caller.
  EXPECT_EQ(axName("AXValue"), axName("AXValue"));
  std::int32_t pid = 0;
  EXPECT_EQ(api().AXUIElementGetPid(area, &pid), 0);
  EXPECT_EQ(pid, 10);
  release(count, area, slow, system);
  fs::remove(scenario);
}

TEST_F(Binding, AccessibilityValuesRoundTrip) {
  const cgPoint p{1.5, -2};
  const cgSize s{300, 40.25};
  const cgRect r{{10, 20}, {30, 40}};
  const cfRange g{3, 9};
  CFTypeRef vp = axNewValue(axPointType, p), vs = axNewValue(axSizeType, s), vr = axNewValue(axRectType, r),
            vg = axNewValue(axRangeType, g);
  ASSERT_TRUE(vp && vs && vr && vg);
  auto rp = axRead<cgPoint>(vp, axPointType);
  auto rs = axRead<cgSize>(vs, axSizeType);
  auto rr = axRead<cgRect>(vr, axRectType);
  auto rg = axRead<cfRange>(vg, axRangeType);
  ASSERT_TRUE(rp.second && rs.second && rr.second && rg.second);
  // Comparing bytes is valid because these structs hold only 8-byte fields and have no padding.
  EXPECT_EQ(std::memcmp(&rp.first, &p, sizeof p), 0);
  EXPECT_EQ(std::memcmp(&rs.first, &s, sizeof s), 0);
  EXPECT_EQ(std::memcmp(&rr.first, &r, sizeof r), 0);
  EXPECT_EQ(std::memcmp(&rg.first, &g, sizeof g), 0);
  // Wrong codes read false: another type's code, a code that is not T's, null.
  EXPECT_FALSE(axRead<cgSize>(vp, axSizeType).second);
  // The value really holds a rectangle, so the platform would accept the code; only the check
  // against T keeps 32 bytes from being written into a 16-byte point.
  EXPECT_FALSE((axRead<cgPoint>(vr, axRectType).second));
  EXPECT_FALSE(axRead<cgRect>(nullptr, axRectType).second);
  EXPECT_EQ(axNewValue(axRectType, p), nullptr);
  release(vp, vs, vr, vg);
}

TEST_F(Binding, TrustCheckRecordsPrompts) {
  const void* keys[] = {api().kAXTrustedCheckOptionPrompt};
  const void* values[] = {api().kCFBooleanTrue};
  CFTypeRef opts = api().CFDictionaryCreate(nullptr, keys, values, 1, api().kCFTypeDictionaryKeyCallBacks,
                                            api().kCFTypeDictionaryValueCallBacks);
  EXPECT_FALSE(api().AXIsProcessTrustedWithOptions(opts));
  EXPECT_FALSE(api().AXIsProcessTrustedWithOptions(nullptr));
  // One prompt from two refused checks: the call without options asks nothing of the user. Once
  // permission is granted, the same options add no further prompt.
  EXPECT_EQ(zrd_prompts(zrd_permission_accessibility), 1);
  zrd_set_permission(zrd_permission_accessibility, 1);
  EXPECT_TRUE(api().AXIsProcessTrustedWithOptions(opts));
  EXPECT_EQ(zrd_prompts(zrd_permission_accessibility), 1);
  EXPECT_FALSE(api().CGPreflightScreenCaptureAccess());
  EXPECT_FALSE(api().CGRequestScreenCaptureAccess());
  // The preflight only reports the permission; the request alone is counted.
  EXPECT_EQ(zrd_requests(zrd_permission_screen_recording), 1);
  release(opts);
}

TEST_F(Binding, WorkspaceAnswersTheFrontmostApplication) {
  ASSERT_EQ(zrd_add_app("Back", "org.example.back", 20, 0), 0);
  ASSERT_EQ(zrd_add_app("记事本", "org.example.notes", 10, 1), 0);
  // The names are copied into std::string before the pool pops, so the pair stays valid after the
  // application object may be gone.
  auto [name, bundle] = withPool([] {
    id ws = send<id>(cls("NSWorkspace"), sel("sharedWorkspace"));
    id app = send<id>(ws, sel("frontmostApplication"));
    return std::make_pair(nsString(send<id>(app, sel("localizedName"))),
                          nsString(send<id>(app, sel("bundleIdentifier"))));
  });
  EXPECT_EQ(name, "记事本");
  EXPECT_EQ(bundle, "org.example.notes");
}

// A small image with distinct, partly transparent pixels.
std::vector<std::uint8_t> Pattern(std::size_t w, std::size_t h) {
  std::vector<std::uint8_t> px(w * h * 4);
  // Pixel 2 is (14, 27, 253, 255). The casts wrap at 256, so the green of pixel 23 is 300 - 256 =
  // 44. Alpha is 255 throughout, so premultiplying leaves the colours unchanged and the bytes can
  // be compared exactly.
  for (std::size_t i = 0; i < w * h; ++i) {
    px[i * 4] = std::uint8_t(i * 7);
    px[i * 4 + 1] = std::uint8_t(i * 13 + 1);
    px[i * 4 + 2] = std::uint8_t(255 - i);
    px[i * 4 + 3] = 255;
  }
  return px;
}

TEST_F(Binding, DisplayPixelsReadBackThroughImagesAndBitmapContexts) {
  const std::size_t w = 6, h = 4;
  auto px = Pattern(w, h);
  fs::path png = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-screen.png");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&img, png.c_str(), 0, px.data(), 0, nullptr));

  // Two displays side by side: the first spans x 0 to 6 at scale 1, the second starts at x = 6
  // with scale 2. The point (7, 1) thus lies on the second alone, and its image is 12 by 8 pixels
  // for bounds of 6 by 4.
  ASSERT_EQ(zrd_add_display(1, 0, 0, w, h, 1), 0);
  ASSERT_EQ(zrd_add_display(2, double(w), 0, w, h, 2), 0);
  ASSERT_EQ(zrd_fill_png(1, png.c_str()), 0);
  // Not among the functions in Api, so it is looked up by name among the globally loaded
  // libraries.
  auto createImage = reinterpret_cast<void* (*)(std::uint32_t)>(dlsym(RTLD_DEFAULT, "CGDisplayCreateImage"));
  ASSERT_NE(createImage, nullptr);

  std::uint32_t ids[4] = {}, n = 0;
  EXPECT_EQ(api().CGGetDisplaysWithPoint(cgPoint{double(w) + 1, 1}, 4, ids, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ids[0], 2u);
  cgRect b = api().CGDisplayBounds(2);
  EXPECT_EQ(b.Origin.X, double(w));
  EXPECT_EQ(b.Size.W, double(w));

  void* shot = createImage(1);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(api().CGImageGetWidth(shot), w);
  EXPECT_EQ(api().CGImageGetHeight(shot), h);
  void* retina = createImage(2);
  EXPECT_EQ(api().CGImageGetWidth(retina), 2 * w);
  EXPECT_EQ(api().CGImageGetHeight(retina), 2 * h);

  void* space = api().CGColorSpaceCreateDeviceRGB();
  const std::uint32_t premultipliedLast = 1;
  std::vector<std::uint8_t> out(w * h * 4, 0);
  // These two layouts must be refused with null, not an unusable context. The accepted one has 8
  // bits per component and rows of w * 4 = 24 bytes.
  EXPECT_EQ(api().CGBitmapContextCreate(out.data(), w, h, 16, w * 8, space, premultipliedLast), nullptr);
  EXPECT_EQ(api().CGBitmapContextCreate(out.data(), w, h, 8, w * 4, space, 2), nullptr);
  void* ctx = api().CGBitmapContextCreate(out.data(), w, h, 8, w * 4, space, premultipliedLast);
  ASSERT_NE(ctx, nullptr);
  // Retained and released around the drawing, so the image still holds its first reference, given
  // up below.
  api().CGImageRetain(shot);
  api().CGContextDrawImage(ctx, cgRect{{0, 0}, {double(w), double(h)}}, shot);
  api().CGImageRelease(shot);
  // The image is drawn at its own size, one pixel to one pixel, so no scaling can change a byte
  // between the file and the buffer.
  EXPECT_EQ(out, px);
  release(ctx, space);
  api().CGImageRelease(shot);
  api().CGImageRelease(retina);
  fs::remove(png);
}

TEST_F(Binding, EventsCarryThePointerAndModifiers) {
  zrd_set_pointer(120.5, 44);
  zrd_set_modifiers(0x100000);
  // The pointer and modifiers are set before the event is created, since the new event takes its
  // location and flags from the current state.
  void* e = api().CGEventCreate(nullptr);
  cgPoint at = api().CGEventGetLocation(e);
  EXPECT_EQ(at.X, 120.5);
  EXPECT_EQ(at.Y, 44);
  EXPECT_EQ(api().CGEventGetFlags(e), 0x100000u);
  EXPECT_EQ(api().CGEventSourceFlagsState(1), 0x100000u);
  release(e);
}

}  // namespace
}  // namespace zindrel::platform
