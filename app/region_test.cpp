/*
 * Exercises region translation on a simulated desktop, from the hint text through the drag to the
 * recognised text. One group of tests starts selections with startRegion, sends pointer input to
 * the selector's test surface and checks what reaches onDone; another calls translateRegion on a
 * grabbed shot with hooks that record the overlay calls. The test bodies run on a worker, because
 * both roads wait for the main thread, so checks of the selector's state run inside ruvi::onMain
 * or waitOnMain. A selection must have a drawn frame of the display's size before input is sent,
 * which start() waits for.
 */
#include "app/region.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop_test.hpp"
#include "app/main.hpp"
#include "internal/platform/hook.hpp"
#include "internal/platform/screen.hpp"
#include "internal/platform/tap.hpp"
#include "ruvi/mainloop.hpp"

#include <fmt/format.h>

namespace zindrel {
namespace {

using K = ruvi::platform::SurfaceEventKind;
using testing::waitOnMain;

TEST(RegionHint, EveryModeHasItsHintAndUnknownModesTheFirst) {
  const std::string translate = "拖动鼠标框选要翻译的文字，Esc 或右键取消";
  const struct {
    regionMode mode;
    std::string hint;
  } cases[] = {
      {0, translate},
      {1, "拖动鼠标框选要识别的文字（识别后复制到剪贴板），Esc 或右键取消"},
      {2, "框选要一直翻译的区域（例如视频字幕那一条），文字变了会自动重新翻译，Esc 或右键取消"},
      {3, translate},
      {-1, translate},
  };
  for (const auto& c : cases) EXPECT_EQ(regionHint(c.mode), c.hint) << c.mode;
}

// What onDone was called with, with the selector's state at that moment.
struct regionDone {
  core::Rect rect;
  regionMode mode = -1;
  // The defaults are the opposite of what a finished drag must record, so a field left unfilled
  // fails the checks.
  bool selectorVisible = true, windowVisible = true, shotHasPixels = false;
};

// Holds one selector wired to a regionStart whose callbacks only record. The road's prepareCapture
// and grab stay empty, so screenshots come from platform::GrabScreen on the simulated displays
// unless a test sets its own grab.
class RegionSelect : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    ruvi::onMain([&] {
      sel = newRegionSelector([this](std::uintptr_t h) { prepared.push_back(h); });
      sel->onDone = [this](platform::Shot s, core::Rect r, regionMode m) {
        // The visibility is read inside the callback because the order is what matters: the
        // selector must already be closed when onDone runs, and a later look could not tell.
        done.push_back({r, m, sel->visible, ruvi::testing::NativeOf(sel->win)->visible, !s.Image().Empty()});
      };
      road.selector = sel;
      road.captureErrorText = [](std::string_view what, const base::Error& err) {
        return "没有取到" + std::string(what) + "：" + err.Message();
      };
      road.showMessage = [this](const std::string& text, double x, double y) { messages.push_back({text, x, y}); };
    });
    drv.surface = ruvi::testing::NativeOf(sel->win)->TestSurface();
  }
  void TearDown() override {
    // The close test leaves this shared flag set, and a later test's close request would then
    // destroy the window instead of hiding it.
    quitting = false;
    ruvi::onMain([&] {
      sel->cancel();
      sel.reset();
    });
    DesktopFixture::TearDown();
  }
  // Starts a selection at the point (from this worker, as the event loop does) and
  // gives the surface the display's size, as the platform does for SetBounds.
  void start(double x, double y, regionMode mode) {
    startRegion(road, x, y, mode);
    ruvi::onMain([&] {
      // After a failed start the selector is not visible and the surface keeps its size.
      if (sel->visible) drv.surface->Resize(sel->frame.W, sel->frame.H, 1);
    });
    // Waits until the frame drawn has the display's width and no other is pending, so that input
    // and golden pictures meet the new layout. When the selector already had this size, only the
    // pending check holds the wait back. A failed assertion here leaves start() but not the test
    // that called it.
    ASSERT_TRUE(waitOnMain([&] {
      const auto& f = drv.surface->lastFrame;
      return !sel->visible || (f && f->width == static_cast<int>(sel->frame.W) && !drv.surface->FramePending());
    }));
  }

  struct message {
    std::string text;
    double x, y;
  };
  std::shared_ptr<regionSelector> sel;
  regionStart road;
  testing::surfaceDriver drv;
  std::vector<regionDone> done;
  std::vector<message> messages;
  std::vector<std::uintptr_t> prepared;
};

TEST_F(RegionSelect, TheWindowIsMadeOnceAsAHiddenOverlayPanel) {
  ruvi::onMain([&] {
    const auto& o = ruvi::testing::NativeOf(sel->win)->Options();
    EXPECT_TRUE(o.Frameless && o.Panel);
    EXPECT_FALSE(o.HasShadow);
    EXPECT_FALSE(ruvi::testing::NativeOf(sel->win)->visible);
    EXPECT_EQ(o.Width, 800);
    EXPECT_EQ(o.Height, 600);
    // A single entry shows that prepare ran once, with this window's own handle.
    EXPECT_EQ(prepared, std::vector<std::uintptr_t>{sel->win->NativeHandle()});
    EXPECT_FALSE(sel->visible);
  });
}

TEST_F(RegionSelect, ASmallDragDoesNothingAndTheNextOneHandsOnTheRectangleInGlobalPoints) {
  addDisplay(1, 0, 0, 640, 360);
  addDisplay(2, 640, 100, 480, 300, 200);
  // The second display spans x 640 to 1120 and y 100 to 400, so (700, 150) lies inside it and its
  // bounds become the frame.
  start(700, 150, 2);  // on the second display
  ruvi::onMain([&] {
    ASSERT_TRUE(sel->visible);
    EXPECT_EQ(sel->frame, (core::Rect{640, 100, 480, 300}));
    EXPECT_EQ(sel->win->Bounds(), (ruvi::Rectangle{640, 100, 480, 300}));
    EXPECT_TRUE(ruvi::testing::NativeOf(sel->win)->visible);
    EXPECT_TRUE(sel->bitmap);
    EXPECT_EQ(sel->bitmap->Size(), (std::pair<int64_t, int64_t>{480, 300}));
    EXPECT_TRUE(platform::hook().selecting.load());
  });

  // One short side is enough to refuse a drag: the height of 200 does not make up for the width of
  // 5.
  ASSERT_TRUE(drv.drag(100, 50, 105, 250));  // 5 × 200
  ruvi::onMain([&] {
    EXPECT_TRUE(sel->visible) << "a small drag keeps the selector open";
    EXPECT_FALSE(sel->dragging) << "and shows the hint again";
  });
  EXPECT_TRUE(done.empty());

  ASSERT_TRUE(drv.drag(320, 70, 20, 30));  // 300 × 40, dragged up and to the left
  ASSERT_TRUE(waitOnMain([&] { return !done.empty(); }));
  ruvi::testing::AfterBackendLoop();
  ruvi::onMain([&] {
    ASSERT_EQ(done.size(), 1u);
    // The drag's corners give x 20, y 30, width 300 and height 40 in window points; adding the
    // display's origin (640, 100) gives (660, 130) in screen points.
    EXPECT_EQ(done[0].rect, (core::Rect{660, 130, 300, 40}));
    EXPECT_EQ(done[0].mode, 2);
    EXPECT_FALSE(done[0].selectorVisible) << "onDone runs after the selector closed";
    EXPECT_FALSE(done[0].windowVisible);
    EXPECT_TRUE(done[0].shotHasPixels) << "onDone gets its own copy of the shot";
    EXPECT_FALSE(sel->bitmap);
    EXPECT_FALSE(platform::hook().selecting.load());
  });
}

TEST_F(RegionSelect, ARightClickDuringADragCancelsWithoutOnDone) {
  addDisplay(1, 0, 0, 400, 240);
  start(10, 10, 0);
  ASSERT_TRUE(drv.send(K::ButtonPress, 20, 20));
  ASSERT_TRUE(drv.send(K::PointerMove, 200, 120));
  ASSERT_TRUE(drv.send(K::PointerMove, 220, 140));
  ASSERT_TRUE(drv.send(K::ButtonPress, 220, 140, 1));
  ASSERT_TRUE(drv.send(K::ButtonRelease, 220, 140, 1));
  ASSERT_TRUE(waitOnMain([&] { return !sel->visible; }));
  // The left button is still down when the right click cancels, so its release arrives late. It
  // must not finish the drag, although the 200 × 120 covered is well past the refused width of 5.
  ruvi::onMain([&] { drv.surface->Send({.Kind = K::ButtonRelease, .X = 220, .Y = 140}); });
  ruvi::testing::AfterBackendLoop();
  ruvi::onMain([&] {
    EXPECT_FALSE(ruvi::testing::NativeOf(sel->win)->visible);
    EXPECT_FALSE(sel->bitmap);
  });
  EXPECT_TRUE(done.empty());
}

TEST_F(RegionSelect, ANewStartHidesTheOldSelectorBeforeItsScreenshot) {
  addDisplay(1, 0, 0, 400, 240);
  std::vector<bool> shownAtGrab;
  road.grab = [&](const core::Rect& r) {
    // Grab runs on the starting worker, so it has to ask the main thread for the window's state at
    // the moment of the screenshot.
    shownAtGrab.push_back(ruvi::onMainValue([&] { return ruvi::testing::NativeOf(sel->win)->visible; }));
    return platform::GrabScreen(r);
  };
  start(10, 10, 0);
  start(20, 20, 1);
  // The second entry is the telling one: the selector from the first start was still showing, and
  // left up it would be in the new picture.
  EXPECT_EQ(shownAtGrab, (std::vector<bool>{false, false}));
  ruvi::onMain([&] {
    EXPECT_TRUE(sel->visible);
    EXPECT_EQ(sel->mode, 1);
  });
}

TEST_F(RegionSelect, AFailedScreenshotShowsNoSelectorButAMessageCard) {
  addDisplay(1, 0, 0, 400, 240);
  zrd_set_permission(zrd_permission_screen_recording, 0);
  std::optional<base::Error> seen;
  // Keeps the error itself besides its text, so the test can check that it is still recognisable
  // as ErrNoScreenRecording when it reaches the card.
  road.captureErrorText = [&](std::string_view what, const base::Error& err) {
    seen = err;
    return std::string(what) + "|" + err.Message();
  };
  ::testing::internal::CaptureStderr();
  startRegion(road, 30, 40, 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("框选翻译截屏失败：没有屏幕录制权限"), std::string::npos) << log;
  ruvi::onMain([&] {
    EXPECT_FALSE(sel->visible);
    EXPECT_FALSE(ruvi::testing::NativeOf(sel->win)->visible);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "文字|" + seen->Message());
    EXPECT_EQ(messages[0].x, 30);
    EXPECT_EQ(messages[0].y, 40);
  });
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->Is(platform::ErrNoScreenRecording));
}

TEST_F(RegionSelect, EscapeIsSwallowedWhileTheSelectorShowsAndPassesAfterwards) {
  addDisplay(1, 0, 0, 400, 240);
  zrd_set_permission(zrd_permission_accessibility, 1);
  auto queue = std::make_shared<platform::InputQueue>(64);
  platform::StartInput(queue);
  // The tap must be running before a key is injected, or the outcome would say nothing about the
  // selector.
  ASSERT_TRUE(waitOnMain([] { return platform::InputActive(); }));
  // An Escape press reaches the desktop's tap; how it came out of it.
  const auto escape = [] {
    zrd_event e{};
    e.type = zrd_event_key_down;
    e.keycode = 53;
    e.x = 100, e.y = 100;
    const std::uint64_t n = zrd_inject(&e);
    EXPECT_EQ(zrd_wait_idle(5), 1);
    // Starts as pending, so an outcome that was never filled in cannot pass for swallowed or
    // passed.
    int outcome = zrd_pending;
    // The count zrd_inject returns includes this event, so its index is n - 1.
    EXPECT_EQ(zrd_delivered(n - 1, nullptr, &outcome), 1);
    return outcome;
  };
  start(10, 10, 0);
  EXPECT_EQ(escape(), zrd_swallowed) << "the application underneath never gets it";
  auto ev = queue->TryReceive();
  ASSERT_TRUE(ev);
  // Swallowing keeps the key from the application only; the program's own queue still receives it,
  // which is how the selector can be cancelled.
  EXPECT_EQ(ev->Kind, platform::EventEscape);
  ruvi::onMain([&] { sel->cancel(); });  // what the event loop's Escape handler does
  EXPECT_EQ(escape(), zrd_passed) << "Escape reaches applications again";
  EXPECT_FALSE(queue->TryReceive());
}

TEST_F(RegionSelect, ACloseRequestOnlyHidesTheWindowUnlessQuitting) {
  addDisplay(1, 0, 0, 400, 240);
  start(10, 10, 0);
  ruvi::onMain([&] { sel->win->Close(); });
  ruvi::testing::AfterBackendLoop();
  ruvi::onMain([&] {
    EXPECT_FALSE(sel->visible);
    // The window has to survive a close request because the one selector is reused for every
    // selection.
    EXPECT_FALSE(sel->win->IsDestroyed());
    quitting = true;
    sel->win->Close();
  });
  EXPECT_TRUE(waitOnMain([&] { return sel->win->IsDestroyed(); }));
}

TEST_F(RegionSelect, PaintsTheHintAndADragOverTheFrozenPicture) {
  addDisplay(1, 0, 0, 480, 200, 250);
  // The words are drawn before the start, since the selector shows the screen as it was when the
  // shot was taken.
  drawText(1, 40, 100, "Frozen words under the selector", 22);
  start(10, 10, 0);
  drv.expectGolden("region-hint");
  // A drag starting near the display's top: the size label goes inside the selection.
  ASSERT_TRUE(drv.send(K::ButtonPress, 40, 10));
  ASSERT_TRUE(drv.send(K::PointerMove, 200, 40));
  ASSERT_TRUE(drv.send(K::PointerMove, 340, 50));
  // The button is not released, so the drag stays open for the picture. From (40, 10) to (340, 50)
  // the selection is 300 × 40.
  ruvi::onMain([&] {
    EXPECT_TRUE(sel->dragging);
    EXPECT_EQ(sel->selection(), (ruvi::ui::Rect{40, 10, 300, 40}));
  });
  drv.expectGolden("region-drag");
}

}  // namespace
}  // namespace zindrel

namespace zindrel {
namespace {

// The overlay as translateRegion sees it, recording each call.
struct overlayRecord {
  // Open increments this before returning it, so the first overlay of a fresh record has
  // generation 7.
  std::int64_t gen = 6;
  std::vector<std::string> calls;
  std::vector<platform::Block> blocks;
  std::string text;

  // The functions point back at this record, which must outlive them.
  regionOverlay hooks() {
    regionOverlay o;
    o.open = [this](const platform::Shot& s, const core::Rect& r, bool ocrOnly) {
      calls.push_back(fmt::format("open {} {} {} {} {} shot={}", r.X, r.Y, r.W, r.H, ocrOnly, !s.Image().Empty()));
      return ++gen;
    };
    o.generation = [this] { return gen; };
    o.fail = [this](const std::string& m) { calls.push_back("fail " + m); };
    o.showText = [this](std::int64_t g, const std::vector<platform::Block>& b, const std::string& t) {
      calls.push_back(fmt::format("showText {}", g));
      blocks = b, text = t;
    };
    o.startTranslation = [this](std::int64_t g, const std::vector<platform::Block>& b, const std::string& t) {
      calls.push_back(fmt::format("translate {}", g));
      blocks = b, text = t;
    };
    return o;
  }
};

class RegionTranslate : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    addDisplay(1, 0, 0, 640, 360, 250);
    drawText(1, 30, 30, "Reading the region first", 22);
    // The gap between the two lines makes recognition give two blocks rather than one.
    drawText(1, 30, 140, "then another block", 22);
    auto s = platform::GrabScreen({0, 0, 640, 360});
    ASSERT_TRUE(s) << s.error().Message();
    shot = *s;
  }
  platform::Shot shot;
  overlayRecord overlay;
};

TEST_F(RegionTranslate, TheRecognisedBlocksGoToTheOverlayForTranslationOrCopying) {
  for (bool ocrOnly : {false, true}) {
    // Resets the generation to 6 as well, so both rounds expect 7.
    overlay = {};
    ::testing::internal::CaptureStderr();
    translateRegion(overlay.hooks(), shot, {10, 10, 400, 200}, ocrOnly);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The count covers the joined text: 24 characters, two line breaks and 18 characters make 44.
    EXPECT_NE(log.find("[框选] 2 段，44 个字符（识别 "), std::string::npos) << log;
    ruvi::onMain([&] {
      ASSERT_EQ(overlay.calls.size(), 2u);
      EXPECT_EQ(overlay.calls[0], fmt::format("open 10 10 400 200 {} shot=true", ocrOnly));
      EXPECT_EQ(overlay.calls[1], ocrOnly ? "showText 7" : "translate 7");
      ASSERT_EQ(overlay.blocks.size(), 2u);
      EXPECT_EQ(overlay.text, "Reading the region first\n\nthen another block");
    });
  }
}

TEST_F(RegionTranslate, ARegionWithoutTextFailsAndCopiesNothing) {
  ::testing::internal::CaptureStderr();
  // The rectangle starts at y 250, below both drawn lines, so there is nothing to recognise.
  translateRegion(overlay.hooks(), shot, {300, 250, 200, 80}, true);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("框选翻译：框里没有识别到文字"), std::string::npos) << log;
  ruvi::onMain([&] {
    // Just the opening and the failure are recorded: showText, which would copy, is not called
    // even in copy mode.
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[1], "fail 框里没有识别到文字");
  });
}

TEST_F(RegionTranslate, AResultForAReplacedOverlayChangesNothing) {
  regionOverlay o = overlay.hooks();
  // Open returns 7 while this reports 8, so the result belongs to an overlay that has been
  // replaced.
  o.generation = [this] { return overlay.gen + 1; };  // reopened meanwhile
  translateRegion(o, shot, {300, 250, 200, 80}, false);
  // Only the opening is recorded. The region is the empty one that otherwise ends in fail, so an
  // outdated failure is dropped too and cannot overwrite the newer overlay.
  ruvi::onMain([&] { EXPECT_EQ(overlay.calls.size(), 1u); });
}

}  // namespace
}  // namespace zindrel
