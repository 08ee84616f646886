#include "internal/platform/capture.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/sanitizers.hpp"
#include "base/text.hpp"
#include "internal/platform/ocr.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/testscreen.hpp"
#include "internal/platform/wordpick.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

constexpr std::int32_t kCapturePid = 20;

class Capturing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    SetResourceDir(ZR_RESOURCE_DIR);
  }
  void TearDown() override {
    EXPECT_TRUE(testing::waitForScreenshots());
    zrd_reset();
  }

  // The frontmost application with one text element at (100, 100), 8 points a character.
  static std::uint64_t App(const char* bundle, const char* text) {
    EXPECT_EQ(zrd_add_app("Notes", bundle, kCapturePid, 1), 0);
    std::uint64_t el = zrd_add_element(kCapturePid, 0, "AXTextArea", 100, 100, 600, 20);
    zrd_set_text(el, "AXValue", text);
    return el;
  }
};

TEST_F(Capturing, AccessibleTextIsCompleteAtOnce) {
  App("org.example.notes", "The quick brown fox jumps over the lazy dog.");
  auto c = Capture(100 + 11 * 8, 110, true, false);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Capture.Token, "brown");
  EXPECT_EQ(c->Capture.Method, "AX");
  EXPECT_EQ(c->Capture.AppName, "Notes");
  EXPECT_EQ(c->Capture.Lang, "en");
  EXPECT_FALSE(c->Refine);
  int finished = 0;
  EXPECT_EQ(zrd_captures(&finished), 0) << "no screenshot";

  // Without a frontmost application the capture goes on, without a name.
  ASSERT_EQ(zrd_set_frontmost(0), 1);
  c = Capture(100 + 11 * 8, 110, false, false);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Capture.Token, "brown");
  EXPECT_EQ(c->Capture.AppName, "");
}

// Word picking never cuts a word without a letter from accessibility text, so the
// capture's own check is met only by what a source might give in future: the rule alone.
TEST(CaptureLetters, OnlyLettersMakeAWord) {
  struct Case {
    const char* text;
    bool letter;
  } cases[] = {{"12345", false}, {"", false}, {"--.", false}, {"١٢٣", false}, {"a1", true},
               {"词", true},      {"ß", true}, {"42nd", true}};
  for (const Case& c : cases) EXPECT_EQ(hasLetter(c.text), c.letter) << c.text;
}

TEST_F(Capturing, SkipListedApplicationsMakeNoAccessibilityRequest) {
  for (const char* bundle : {"com.mitchellh.ghostty", "net.kovidgoyal.kitty", "org.alacritty",
                             "com.github.wez.wezterm", "dev.warp.Warp-Stable", "dev.zed.Zed"}) {
    SCOPED_TRACE(bundle);
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    App(bundle, "readable text");
    auto c = Capture(104, 110, false, false);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), "这个应用需要截图识别，但截图识别已关闭");
    EXPECT_EQ(zrd_request_count(), 0u);
    // Recognition then fails on its own: its error comes unchanged.
    c = Capture(104, 110, true, false);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().SameAs(ErrNoScreenRecording)) << c.error().Message();
    EXPECT_EQ(zrd_request_count(), 0u);
  }
  EXPECT_FALSE(ocrOnlyApp("com.mitchellh.Ghostty")) << "matched byte for byte";
  EXPECT_FALSE(ocrOnlyApp(""));

  // The list is matched against the frontmost application, not the one under the pointer.
  zrd_reset();
  zrd_set_permission(zrd_permission_accessibility, 1);
  ASSERT_EQ(zrd_add_app("Ghostty", "com.mitchellh.ghostty", 30, 1), 0);
  ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", kCapturePid, 0), 0);
  std::uint64_t el = zrd_add_element(kCapturePid, 0, "AXTextArea", 100, 100, 600, 20);
  zrd_set_text(el, "AXValue", "readable text");
  EXPECT_FALSE(Capture(104, 110, false, false));
  EXPECT_EQ(zrd_request_count(), 0u);
}

TEST_F(Capturing, BothSourcesFailing) {
  // Nothing accessible at the point, and no screen-recording permission.
  ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", kCapturePid, 1), 0);
  auto c = Capture(50, 50, true, false);
  ASSERT_FALSE(c);
  EXPECT_TRUE(base::HasPrefix(c.error().Message(), "AX：光标处没有可访问的元素（AXError -25212）；OCR：没有屏幕录制权限"))
      << c.error().Message();
  EXPECT_TRUE(c.error().Is(ErrNoScreenRecording));
  // With recognition off the accessibility error comes unchanged.
  c = Capture(50, 50, false, false);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "光标处没有可访问的元素（AXError -25212）");
}

TEST_F(Capturing, RefineFinishesEveryRecord) {
  RefineFn ok = [] { return base::Result<core::Capture>(core::Capture{.Token = "bonjour", .Sentence = "bonjour le monde"}); };
  Refined r = finishRefine(ok, "Safari")();
  EXPECT_FALSE(r.Error);
  EXPECT_EQ(r.Capture.Token, "bonjour");
  EXPECT_EQ(r.Capture.AppName, "Safari");
  EXPECT_FALSE(r.Capture.Lang.empty());

  const base::Error failure("推理失败（-1）");
  RefineFn bad = [&] { return base::Result<core::Capture>(base::Fail(failure)); };
  r = finishRefine(bad, "Safari")();
  ASSERT_TRUE(r.Error);
  EXPECT_TRUE(r.Error->SameAs(failure)) << "the inner error unchanged";
  EXPECT_EQ(r.Capture.AppName, "Safari");
  EXPECT_EQ(r.Capture.Token, "");
}

TEST_F(Capturing, TextWithoutAccessibilityIsRecognised) {
#if ZR_UNDER_ASAN
  // Recognition takes many seconds under the sanitizers; the optimised build runs it.
  GTEST_SKIP() << "slow under the sanitizers; runs in the optimised build";
#endif
  // An application whose window has no text to read: the word comes from the pixels.
  ASSERT_EQ(zrd_add_app("Viewer", "org.example.viewer", kCapturePid, 1), 0);
  zrd_add_element(kCapturePid, 0, "AXImage", 0, 0, 320, 120);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  ASSERT_EQ(zrd_add_display(1, 0, 0, 320, 120, 1), 0);
  zrd_fill_color(1, 255, 255, 255, 255);
  const std::uint8_t black[4] = {0, 0, 0, 255}, none[4] = {0, 0, 0, 0};
  ASSERT_EQ(zrd_draw_text(1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, black, none, 10, 50,
                          "reading words from the screen"),
            0);
  // Over "words" (about characters 8 to 12 of ~9 points).
  auto c = Capture(10 + 9.5 * 9.5, 60, true, false);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Capture.Method, "OCR");
  EXPECT_EQ(c->Capture.Token, "words");
  EXPECT_EQ(c->Capture.AppName, "Viewer");
  EXPECT_EQ(c->Capture.Lang, "en");
  ASSERT_TRUE(c->Refine);
  Refined r = c->Refine();
  ASSERT_FALSE(r.Error) << r.Error->Message();
  EXPECT_EQ(r.Capture.Token, "words");
  EXPECT_EQ(r.Capture.AppName, "Viewer");
  EXPECT_EQ(r.Capture.Lang, "en");
}

}  // namespace
}  // namespace zindrel::platform
