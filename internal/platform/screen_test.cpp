#include "internal/platform/screen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/files/journal.hpp"
#include "base/files/root.hpp"
#include "base/killtest.hpp"
#include "base/hostilefiletest.hpp"
#include "base/log.hpp"
#include "base/outsidetest.hpp"
#include "base/logtest.hpp"
#include "base/waittest.hpp"
#include "internal/platform/testscreen.hpp"
#include "standin/desktop/desktop.h"
#include "standin/objc/runtime.hpp"

namespace zindrel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
  }
  void TearDown() override {
    testing::waitForScreenshots();
    zrd_reset();
  }
  // A w × h display at (x, y) whose framebuffer holds a pattern of distinct opaque pixels.
  static void patternDisplay(std::uint32_t id, double x, double y, double w, double h, double scale) {
    ASSERT_EQ(zrd_add_display(id, x, y, w, h, scale), 0);
    std::size_t pw = 0, ph = 0;
    std::uint8_t* fb = zrd_framebuffer(id, &pw, &ph);
    for (std::size_t i = 0; i < pw * ph; ++i) {
      fb[i * 4] = std::uint8_t(i * 7);
      fb[i * 4 + 1] = std::uint8_t(i / pw * 13 + 1);
      fb[i * 4 + 2] = std::uint8_t(255 - i % 251);
      fb[i * 4 + 3] = 255;
    }
  }
  fs::path tempDir(const std::string& name) {
    fs::path d = fs::path(::testing::TempDir()) / (std::to_string(getpid()) + "-" + name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }
};

TEST_F(Screen, ClampToDisplay) {
  ASSERT_EQ(zrd_add_display(1, 0, 0, 1000, 800, 1), 0);
  ASSERT_EQ(zrd_add_display(2, 1000, 0, 1000, 800, 2), 0);
  struct Case {
    const char* name;
    cgRect r;
    cgPoint p;
    cgRect want;
  } cases[] = {
      {"900 × 400 centred 10 from the right edge", {{540, 200}, {900, 400}}, {990, 400}, {{540, 200}, {460, 400}}},
      {"inside", {{100, 100}, {200, 100}}, {200, 150}, {{100, 100}, {200, 100}}},
      {"overlap of 5 points", {{995, 200}, {900, 400}}, {998, 400}, {{995, 200}, {900, 400}}},
      {"point on no display", {{-500, -500}, {900, 400}}, {-50, -50}, {{-500, -500}, {900, 400}}},
      {"second display", {{1500, 700}, {900, 400}}, {1600, 750}, {{1500, 700}, {500, 100}}},
  };
  for (const auto& c : cases) {
    cgRect got = clampToDisplay(c.r, c.p);
    EXPECT_EQ(got.Origin.X, c.want.Origin.X) << c.name;
    EXPECT_EQ(got.Origin.Y, c.want.Origin.Y) << c.name;
    EXPECT_EQ(got.Size.W, c.want.Size.W) << c.name;
    EXPECT_EQ(got.Size.H, c.want.Size.H) << c.name;
  }
}

TEST_F(Screen, WithoutPermissionNothingIsCaptured) {
  patternDisplay(1, 0, 0, 200, 100, 1);
  zrd_set_capture(zrd_capture_image, 0, "Screen recording was declined");
  auto shot = grabShot(50, 50, 20, 20);
  ASSERT_FALSE(shot);
  EXPECT_TRUE(shot.error().SameAs(ErrNoScreenRecording));
  EXPECT_EQ(zrd_captures(nullptr), 0) << "no request without the permission";

  // Saving asks anyway; the platform's answer names the reason.
  fs::path png = tempDir("noperm") / "shot.png";
  auto st = SaveScreenshot(0, 0, 50, 50, png);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "没有屏幕录制权限（截屏失败：Screen recording was declined）");
  EXPECT_TRUE(st.error().Is(ErrNoScreenRecording));
  EXPECT_EQ(zrd_captures(nullptr), 1);
  EXPECT_FALSE(fs::exists(png));
}

TEST_F(Screen, ShotsComeAtTheDisplaysPixelDensity) {
  patternDisplay(1, 0, 0, 300, 200, 1);
  patternDisplay(2, 300, 0, 300, 200, 2);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  auto shot = grabShot(450, 100, 450, 200);  // clamped to display 2
  ASSERT_TRUE(shot) << shot.error().Message();
  EXPECT_EQ(shot->frame, (core::Rect{300, 0, 300, 200}));
  EXPECT_EQ(shot->img.Width, 600);
  EXPECT_EQ(shot->img.Height, 400);
  EXPECT_EQ(shot->img.Format, ppocr::Format::RGBA);
  std::size_t pw = 0, ph = 0;
  const std::uint8_t* fb = zrd_framebuffer(2, &pw, &ph);
  ASSERT_EQ(shot->img.Stride, 4 * 600);
  EXPECT_TRUE(std::equal(fb, fb + pw * ph * 4, shot->img.Pix.begin(), shot->img.Pix.end()));

  // The RGBA picture of a shot shares its pixels.
  RGBAImage pic = shot->rgba();
  EXPECT_EQ(pic.Buf, shot->pix);
  EXPECT_EQ(pic.Width(), 600);
}

TEST_F(Screen, SavedPictureIsTheFramebufferRegion) {
  patternDisplay(1, 0, 0, 64, 48, 1);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  fs::path png = tempDir("save") / "shot.png";
  auto st = SaveScreenshot(10, 5, 30, 20, png);
  ASSERT_TRUE(st) << st.error().Message();

  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, png.c_str()));
  img.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(img.width, 30u);
  ASSERT_EQ(img.height, 20u);
  std::vector<std::uint8_t> got(30 * 20 * 4);
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, got.data(), 0, nullptr));
  std::size_t pw = 0, ph = 0;
  const std::uint8_t* fb = zrd_framebuffer(1, &pw, &ph);
  std::vector<std::uint8_t> want;
  for (std::size_t y = 5; y < 25; ++y) want.insert(want.end(), fb + (y * pw + 10) * 4, fb + (y * pw + 40) * 4);
  EXPECT_EQ(got, want);

  // An empty rectangle gives an empty image.
  auto empty = SaveScreenshot(10, 5, 0, 0, png);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "截图是空的");
}

// A saved shot replaces whatever has its name: a link or a second name of a file
// elsewhere left there is neither followed nor cut short, and a shot written over
// keeps the mode of the one before.
TEST_F(Screen, ASavedShotReplacesWhatHasItsName) {
  patternDisplay(1, 0, 0, 64, 48, 1);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  enum class At { Link, SecondName, OwnShot };
  for (At at : {At::Link, At::SecondName, At::OwnShot}) {
    SCOPED_TRACE(static_cast<int>(at));
    const fs::path dir = tempDir("replace");
    const fs::path png = dir / "shot.png";
    fs::create_directories(dir / "elsewhere");
    const base::outsidetest::Outside outside((dir / "elsewhere" / ".bashrc").string());
    switch (at) {
      case At::Link: outside.LinkFrom(png.string()); break;
      case At::SecondName: fs::create_hard_link(outside.path, png); break;
      case At::OwnShot: base::outsidetest::Outside(png.string(), "an earlier shot", 0640); break;
    }
    auto st = SaveScreenshot(10, 5, 30, 20, png);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_FALSE(base::outsidetest::IsLink(png.string()));
    EXPECT_EQ(base::outsidetest::TextOf(png.string()).substr(0, 4), "\x89PNG");
    if (at == At::OwnShot) {
      EXPECT_EQ(base::outsidetest::ModeOf(png.string()), 0640u);
    }
    EXPECT_EQ(base::outsidetest::NamesIn(dir.string()), "elsewhere shot.png");
  }
}

// A shot is saved into a folder the caller names, not one of the program's own: a
// kill at any of its renames (the note's, the new content's over the shot) leaves
// nothing beside the shot after the next start's clearing of noted temporaries,
// and the shot is the earlier one or a whole new picture.
TEST_F(Screen, WhatAKilledShotLeavesIsClearedAtTheNextStart) {
  patternDisplay(1, 0, 0, 64, 48, 1);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  const fs::path dir = tempDir("killed"), data = tempDir("killed-data");
  const fs::path png = dir / "shot.png";
  (void)base::outsidetest::Outside(png.string(), "an earlier shot", 0640);
  auto top = base::OpenTop(data.string());
  ASSERT_TRUE(top);
  const std::shared_ptr<base::Level> journal = (*top)->Child("temporaries");
  const int kills = base::killtest::KillAtEachCall(
      base::killtest::kRenames,
      [&] {
        base::KeepTempJournal(journal);
        (void)SaveScreenshot(10, 5, 30, 20, png);
      },
      [&](int n) {
        SCOPED_TRACE(fmt::format("killed at rename {}", n));
        auto held = journal->Look();
        ASSERT_TRUE(held);
        ASSERT_TRUE(base::ClearNotedTemps(**held));
        EXPECT_EQ(base::outsidetest::NamesIn(dir.string()), "shot.png");
        const std::string now = base::outsidetest::TextOf(png.string());
        EXPECT_TRUE(now == "an earlier shot" || now.substr(0, 4) == "\x89PNG") << now.substr(0, 16);
      });
  EXPECT_GE(kills, 1);
}

TEST_F(Screen, SlowAnswersAreWaitedForAndLateOnesTimeOutReleasingTheirImage) {
  patternDisplay(1, 0, 0, 40, 40, 1);
  zrd_set_permission(zrd_permission_screen_recording, 1);
  const std::int64_t live = objc::LiveObjects();
  {
    // Past the usual wait (as much longer as the build runs slower), as when the frame
    // the shot needs is still being drawn: the image is waited for, and the log says so.
    base::logtest::capture log;
    zrd_set_capture(zrd_capture_image, 1.6 * base::waittest::slowdown, "");
    auto slow = screenshot(cgRect{{0, 0}, {20, 20}});
    ASSERT_TRUE(slow) << slow.error().Message();
    EXPECT_TRUE(log.has("继续等待"));
    EXPECT_FALSE(log.has("放弃"));
  }
  ASSERT_TRUE(testing::waitForScreenshots());
  EXPECT_EQ(objc::LiveObjects(), live);
  {
    // Past the bound: the time-out, logged.
    base::logtest::capture log;
    zrd_set_capture(zrd_capture_image, 0.5, "");
    auto late = screenshot(cgRect{{0, 0}, {20, 20}}, std::chrono::milliseconds(100));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().Message(), "截屏超时");
    EXPECT_TRUE(log.has("截屏 100 毫秒内没有完成，放弃"));
  }
  ASSERT_TRUE(testing::waitForScreenshots());
  EXPECT_EQ(objc::LiveObjects(), live) << "the late image and the handler are gone";

  // An error answer in time carries the platform's reason.
  zrd_set_capture(zrd_capture_error, 0, "display busy");
  auto failed = screenshot(cgRect{{0, 0}, {20, 20}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "没有屏幕录制权限（截屏失败：display busy）");
  EXPECT_TRUE(failed.error().Is(ErrNoScreenRecording));
  ASSERT_TRUE(testing::waitForScreenshots());
  EXPECT_EQ(objc::LiveObjects(), live);
}

TEST_F(Screen, BlueGreenRedPixelsConvert) {
  const std::uint8_t bgra[] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9};
  RGBAImage img = bgraToRGBA(bgra, 2, 2);  // the source is short: the rest stays zero
  EXPECT_EQ(img.Width(), 2);
  EXPECT_EQ(*img.Buf, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 0, 0, 0, 0}));

  ocrShot shot;
  shot.pix = std::make_shared<std::vector<std::uint8_t>>(std::begin(bgra), std::end(bgra));
  shot.img = ppocr::Image{*shot.pix, 3, 1, 12, ppocr::Format::BGRA};
  RGBAImage converted = shot.rgba();
  EXPECT_NE(converted.Buf, shot.pix);
  EXPECT_EQ(converted.At(2, 0)[0], 9);
}

TEST_F(Screen, PermissionsAndTheirSettings) {
  zrd_set_permission(zrd_permission_screen_recording, 1);
  EXPECT_EQ(CheckPermissions(), (Permissions{false, true, true, true}));
  EXPECT_EQ(zrd_prompts(zrd_permission_accessibility), 0) << "checking never prompts";
  EXPECT_FALSE(RequestAccessibility());
  EXPECT_EQ(zrd_prompts(zrd_permission_accessibility), 1);
  EXPECT_TRUE(RequestScreenRecording());
  EXPECT_EQ(zrd_requests(zrd_permission_screen_recording), 1);

  OpenAccessibilitySettings();
  const char* got = nullptr;
  for (int i = 0; i < 500 && !got; ++i) {
    got = zrd_open_request(0);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(got, nullptr) << "the open command recorded nothing";
  EXPECT_EQ(std::string(got), privacyPaneURL("Privacy_Accessibility"));
  EXPECT_THAT(std::string(got), EndsWith("?Privacy_Accessibility"));
  EXPECT_THAT(privacyPaneURL("Privacy_ScreenCapture"), EndsWith("?Privacy_ScreenCapture"));
}

TEST_F(Screen, FrontmostApplication) {
  EXPECT_EQ(FrontmostApp(), (std::pair<std::string, std::string>{}));
  ASSERT_EQ(zrd_add_app("备忘录", "com.example.notes", 42, 1), 0);
  EXPECT_EQ(FrontmostApp(), (std::pair<std::string, std::string>{"备忘录", "com.example.notes"}));
}

// Debug lines on for one scope, with a folder of the test's as the debug folder (or
// none), the temporary folder the test's own too, and the lines logged kept.
struct debugging {
  std::vector<std::string> logged;
  std::function<void(std::string_view)> oldSink;
  bool wasDebug = base::DebugEnabled();
  std::string oldTmp;
  bool hadTmp = false;
  debugging(const fs::path& tmp, const std::optional<fs::path>& folder) {
    if (const char* t = std::getenv("TMPDIR")) hadTmp = true, oldTmp = t;
    setenv("TMPDIR", tmp.c_str(), 1);
    oldSink = base::SetLogSink([this](std::string_view l) { logged.emplace_back(l); });
    base::SetDebugEnabled(true);
    if (folder) {
      auto top = base::OpenTop(folder->string());
      EXPECT_TRUE(top) << top.error().message;
      if (top) SetDebugFolder(*top);
    }
  }
  ~debugging() {
    SetDebugFolder(nullptr);
    base::SetDebugEnabled(wasDebug);
    base::SetLogSink(oldSink);
    if (hadTmp) setenv("TMPDIR", oldTmp.c_str(), 1);
    else unsetenv("TMPDIR");
  }
};

// The picture goes into the debug folder, replaced whole, private, and the log says
// where; a file someone else keeps at the name the picture once took in the shared
// temporary folder is never touched, with a debug folder or without one (then no
// picture is written, and the log says so).
TEST_F(Screen, DebugDumpGoesIntoTheProgramsOwnFolderOnly) {
  // The program's cache folder, as in its data folder.
  const fs::path tmp = tempDir("dump-tmp"), own = tempDir("dump-data") / "cache";
  fs::create_directories(own);
  const base::outsidetest::Outside theirs((tmp / kDebugShotFile).string(), "another program's picture\n");
  RGBAImage pic = RGBAImage::New(4, 3);
  for (auto& b : *pic.Buf) b = 200;
  OCRLine a{"hello", {10.4, 20, 30, 12}, {}, {}};
  OCRLine b{"世界", {10, 40, 20.6, 12}, {}, {}};
  const fs::path dump = own / kDebugShotFile;
  {
    debugging d(tmp, own);
    // The program's own picture of an earlier run, opened up since: replaced, private.
    std::ofstream(dump) << "old";
    fs::permissions(dump, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    debugOCR(pic, core::Rect{100, 50, 4, 3}, 101.6, 51, {a, b});
    struct stat st;
    ASSERT_EQ(::lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(base::outsidetest::TextOf(dump.string()).substr(0, 4), "\x89PNG");
    ASSERT_EQ(d.logged.size(), 3u);
    EXPECT_THAT(d.logged[0], EndsWith("[调试] OCR 截图 4x3 像素，区域 {X:100 Y:50 W:4 H:3}，光标 (102, 51)，存在 " +
                                      dump.string() + "，2 行："));
    EXPECT_THAT(d.logged[1], EndsWith("[调试]   [10,20 30x12] 5 字"));
    EXPECT_THAT(d.logged[2], EndsWith("[调试]   [10,40 21x12] 2 字"));
    EXPECT_EQ(fs::directory_iterator(own)->path(), dump) << "no temporary left beside it";
  }
  {
    // No debug folder: nothing written anywhere, and the line says so.
    fs::remove(dump);
    debugging d(tmp, std::nullopt);
    debugOCR(pic, core::Rect{100, 50, 4, 3}, 0, 0, {});
    ASSERT_EQ(d.logged.size(), 1u);
    EXPECT_THAT(d.logged[0], HasSubstr("，未保存（没有调试文件夹），0 行："));
    EXPECT_TRUE(fs::is_empty(own));
  }
  EXPECT_TRUE(theirs.Unchanged()) << "the file at the shared temporary folder's name";
}

// The debugging picture against every hostile kind at its name in the debug folder,
// there before the first shot or put there between one shot and the next: nothing
// blocks, nothing outside changes (what a link leads to, a second name's file), and
// the name then holds the picture, private, with one name; a folder there stays.
// The row is the row of docs/files.md that names this file.
constexpr const char* kDebugShotRow = "<data>/cache/zindrel-ocr.png";
TEST_F(Screen, EveryHostileKindAtTheDebugScreenshot) {
  namespace hf = base::hostilefiletest;
  RGBAImage pic = RGBAImage::New(4, 3);
  for (auto& b : *pic.Buf) b = 200;
  for (hf::Kind kind : hf::kAllKinds) {
    for (hf::Moment moment : hf::kMoments) {
      SCOPED_TRACE(std::string(hf::Name(kind)) + ", " + std::string(hf::Name(moment)));
      const fs::path dir = tempDir("dump-kinds");
      debugging d(tempDir("dump-kinds-tmp"), dir);
      const fs::path dump = dir / kDebugShotFile;
      hf::Planted planted(kind, dump.string(), 1 << 20, moment, "\x89PNG");
      auto shot = [&] { debugOCR(pic, core::Rect{0, 0, 4, 3}, 1, 1, {}); };
      for (const std::string& p : planted.Meet(shot, shot, kDebugShotRow)) ADD_FAILURE() << p;
      struct stat st {};
      ASSERT_EQ(::lstat(dump.c_str(), &st), 0);
      if (kind == hf::Kind::Folder) {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        continue;
      }
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(base::outsidetest::TextOf(dump.string()).substr(0, 4), "\x89PNG");
    }
  }
}

TEST(ScreenFiles, TheTableHoldsTheRowTheMapGivesIt) {
  EXPECT_EQ(base::hostilefiletest::MapRowsOf(ZR_SOURCE_DIR, "internal/platform/screen_test.cpp"),
            std::set<std::string>{kDebugShotRow});
}

}  // namespace
}  // namespace zindrel::platform
