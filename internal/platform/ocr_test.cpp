#include "internal/platform/ocr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files/root.hpp"
#include "base/log.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/testscreen.hpp"
#include "internal/platform/wordpick.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::uint8_t kWhite[4] = {255, 255, 255, 255};
const std::uint8_t kBlack[4] = {0, 0, 0, 255};
const std::uint8_t kClear[4] = {0, 0, 0, 0};

// One paragraph of short lines of about the same length (each line read costs time).
const std::vector<std::string> kParagraph = {"alpha opens it here", "the fourth one goes", "then ending words now"};

class Recognition : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
    zrd_set_permission(zrd_permission_screen_recording, 1);
    SetResourceDir(ZR_RESOURCE_DIR);
  }
  void TearDown() override {
    SetOCRDebug(nullptr);
    EXPECT_TRUE(testing::waitForScreenshots());
    zrd_reset();
  }
  // A small white display with the paragraph's first n lines drawn from (10, top) in
  // points, 16 pixels high and gap pixels apart whatever the display's scale (a low
  // density keeps the pictures small).
  static void paragraphDisplay(double w, double h, double top, std::size_t n, double scale = 1, double gap = 30) {
    ASSERT_EQ(zrd_add_display(1, 0, 0, w, h, scale), 0);
    zrd_fill_color(1, 255, 255, 255, 255);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(zrd_draw_text(1, kFont, 16, kBlack, kClear, 10, top + gap / scale * double(i), kParagraph[i].c_str()),
                0);
    }
  }
};

TEST_F(Recognition, NormalModePicksTheWordAndRefinesOverTheWholeShot) {
  // Two lines at half a pixel per point: the pointer's strip (96 points high) holds the
  // second only.
  paragraphDisplay(400, 140, 4, 2, 0.5, 34);
  std::vector<OCRDebug> reports;
  SetOCRDebug([&](const OCRDebug& d) { reports.push_back(d); });
  // With debug lines on, the dump goes to the debug folder.
  fs::path dir = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-ocrdump");
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto top = base::OpenTop(dir.string());
  ASSERT_TRUE(top);
  SetDebugFolder(*top);
  std::vector<std::string> logged;
  auto oldSink = base::SetLogSink([&](std::string_view l) { logged.emplace_back(l); });
  base::SetDebugEnabled(true);
  // The pointer on "fourth" (pixels 48 to 100 of the line at 36 to 55).
  auto got = captureOCR(150, 96, false);
  base::SetDebugEnabled(false);
  base::SetLogSink(oldSink);
  SetDebugFolder(nullptr);
  ASSERT_TRUE(got) << got.error().Message();
  struct stat st;
  ASSERT_EQ(stat((dir / kDebugShotFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(logged.size(), 2u) << "a header and one line per recognised line";
  EXPECT_THAT(logged[0], HasSubstr("[调试] OCR 截图 200x70 像素，区域 {X:0 Y:0 W:400 H:140}，光标 (150, 96)"));
  EXPECT_THAT(logged[0], HasSubstr("，1 行："));
  EXPECT_THAT(logged[1], ContainsRegex("\\[调试\\]   \\[[0-9]+,[0-9]+ [0-9]+x[0-9]+\\] [0-9]+ 字$"));
  fs::remove_all(dir);

  const core::Capture& first = got->Capture;
  EXPECT_EQ(first.Token, "fourth");
  EXPECT_EQ(first.Line, kParagraph[1]);
  EXPECT_EQ(first.Method, "OCR");
  EXPECT_EQ(first.Paragraph, kParagraph[1]) << "the strip leaves the first line out";
  EXPECT_FALSE(first.Sentence.empty());
  // The box lies on the drawn word, in points.
  EXPECT_TRUE(first.WordRect.Contains(150, 96, 0)) << first.WordRect.X << " " << first.WordRect.W;
  EXPECT_GT(first.WordRect.X, 70);
  EXPECT_LT(first.WordRect.X + first.WordRect.W, 230);
  EXPECT_NEAR(first.WordRect.Y + first.WordRect.H / 2, 91, 12);

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Frame, (core::Rect{0, 0, 400, 140}));
  EXPECT_EQ(reports[0].Picked, first);
  EXPECT_FALSE(reports[0].Err);
  EXPECT_EQ(reports[0].Image.Width(), 200);

  ASSERT_TRUE(got->Refine);
  auto refined = got->Refine();
  ASSERT_TRUE(refined) << refined.error().Message();
  EXPECT_EQ(refined->Token, "fourth");
  EXPECT_THAT(refined->Paragraph, HasSubstr("alpha")) << "the whole shot holds the whole paragraph";
  EXPECT_EQ(reports.size(), 2u);

  // The last recognition is the refine's, kept for two minutes.
  auto last = LastOCR(120s);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Picked, *refined);
  EXPECT_EQ(last->Elapsed, 0ns);
  EXPECT_EQ(last->Lines.size(), 2u);
  EXPECT_FALSE(LastOCR(120s, OCRClock::now() + 121s));

  // Without the callback nothing more is reported.
  SetOCRDebug(nullptr);
  EXPECT_FALSE(ocrDebugOn());
  reportOCR(*last);
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(Recognition, RefineKeepsTheFirstCaptureUnlessTheSameWordIsFound) {
  core::Capture first{.Token = "fourth", .Line = "with the fourth line"};
  core::Capture same{.Token = "fourth", .Paragraph = "more"};
  core::Capture other{.Token = "third"};
  EXPECT_EQ(*refineResult(first, same), same);
  EXPECT_EQ(*refineResult(first, other), first) << "the screen changed";
  auto failed = refineResult(first, base::Fail(base::Error("图片太小")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "图片太小");
}

TEST_F(Recognition, WideModeReadsTheWholeShotWhenTheParagraphIsClipped) {
  // A display of a quarter pixel per point. The pointer on the last line: the 900 × 400
  // area starts 200 points above it, so the paragraph's first line lies outside it, and
  // its second close to its top.
  paragraphDisplay(800, 360, 8, 3, 0.25);
  auto got = captureOCR(280, 296, true);  // "ending"
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->Refine);
  EXPECT_EQ(got->Capture.Token, "ending");
  EXPECT_THAT(got->Capture.Paragraph, HasSubstr("alpha"));
  EXPECT_THAT(got->Capture.Paragraph, HasSubstr("now"));
  EXPECT_GT(got->Capture.WordRect.W, 120) << "word boxes come back in points";
}

TEST_F(Recognition, AreasAndErrors) {
  paragraphDisplay(300, 80, 6, 1);
  auto shot = grabShot(150, 40, 150, 40);
  ASSERT_TRUE(shot) << shot.error().Message();

  auto outside = recognizePick(*shot, core::Rect{1000, 1000, 50, 50}, 10, 10, OCRClock::now());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().Message(), "图片太小");

  auto area = shot->recognizeIn(core::Rect{-50, 10, 100, 1000});
  ASSERT_TRUE(area) << area.error().Message();
  EXPECT_EQ(area->Area, (core::Rect{0, 10, 50, 70}));

  // No word under the pointer: the error of word picking, with the recognition kept.
  auto none = recognizePick(*shot, core::Rect{}, 150, 70, OCRClock::now());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().SameAs(errNoWord));
  auto last = LastOCR(1min);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->Err && last->Err->SameAs(errNoWord));
  EXPECT_EQ(last->Image.Buf, shot->pix) << "the record shares the shot's pixels";
}

TEST_F(Recognition, AnyImageMeasuresFromItsCorner) {
  paragraphDisplay(300, 40, 6, 1);
  std::size_t pw = 0, ph = 0;
  const std::uint8_t* fb = zrd_framebuffer(1, &pw, &ph);
  RGBAImage plain = RGBAImage::New(int(pw), int(ph));
  std::copy(fb, fb + pw * ph * 4, plain.Buf->begin());
  RGBAImage moved = plain;
  moved.MinX = 100, moved.MinY = 50, moved.MaxX = 100 + int(pw), moved.MaxY = 50 + int(ph);

  auto a = RecognizeImage(plain);
  auto b = RecognizeImage(moved);
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  ASSERT_FALSE(a->empty());
  EXPECT_EQ(*a, *b);
  EXPECT_LT(a->front().Rect.X, 20);
  EXPECT_EQ(a->front().Text, kParagraph[0]);
  EXPECT_TRUE(WarmUpOCR());
}

// A window of this application drawn by the desktop: its title is read from a screenshot.
TEST_F(Recognition, ReadsAWindowsTitleFromTheScreen) {
  ASSERT_EQ(zrd_add_display(1, 0, 0, 600, 300, 2), 0);
  zrd_fill_color(1, 40, 80, 120, 255);
  void* pool = api().objc_autoreleasePoolPush();
  const cgRect content{{50, 50}, {400, 150}};  // titled: the frame's top left lands at (50, 72)
  id w = send<id>(send<id>(cls("NSWindow"), sel("alloc")), sel("initWithContentRect:styleMask:backing:defer:"),
                  content, 15ul, 2ul, false);
  id title = newNSString("Ledger");
  send<void>(w, sel("setTitle:"), title);
  send<void>(title, sel("release"));
  send<void>(w, sel("setReleasedWhenClosed:"), false);
  send<void>(w, sel("orderFront:"), static_cast<id>(nullptr));
  auto got = captureOCR(250, 86, true);  // the title, centred in the 28-point strip
  send<void>(w, sel("close"));
  send<void>(w, sel("release"));
  api().objc_autoreleasePoolPop(pool);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Capture.Token, "Ledger");
}

TEST(RecognitionDeathTest, OpeningWithoutFolderOrLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (LastOCR(120s)) _exit(1);
        // No resources folder: nothing is opened, and nothing is kept.
        SetResourceDir("");
        auto none = WarmUpOCR();
        if (none || none.error().Message() != "加载 ncnn：没有设置资源文件夹") _exit(2);
        // A folder with the models but no library: the same error for good.
        fs::path dir = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-nolib");
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_directory_symlink(fs::path(ZR_RESOURCE_DIR) / "ocr", dir / "ocr");
        SetResourceDir(dir.string());
        auto first = WarmUpOCR();
        if (first || !first.error().Message().starts_with("加载 ncnn：")) _exit(3);
        fs::create_directory_symlink(fs::path(ZR_RESOURCE_DIR) / ZR_LIB_FOLDER, dir / ZR_LIB_FOLDER);
        auto second = WarmUpOCR();
        if (second || second.error().Message() != first.error().Message()) _exit(4);
        fs::remove_all(dir);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// An opening stopped by its caller's context (a quit during the warm-up) is not the
// engine's failure: it is not kept, and the next caller opens the recogniser.
TEST(RecognitionDeathTest, AnOpeningStoppedByItsContextIsNotKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetResourceDir(ZR_RESOURCE_DIR);
        auto ended = base::Context::Background().WithCancel();
        ended.second();
        auto stopped = WarmUpOCR(ended.first);
        if (stopped || !stopped.error().SameAs(base::ErrCanceled)) _exit(2);
        if (!WarmUpOCR()) _exit(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zindrel::platform
