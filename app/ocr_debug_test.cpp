// The recognition debug window's logic: lookup notes, new recognitions, the
// follow worker under a fake ticker and clock, and the window's life through the
// recogniser's debug hook.
#include "app/ocr_debug.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/controller_test.hpp"
#include "app/main.hpp"
#include "app/ocr_debug_test.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {
namespace {

using namespace std::chrono_literals;
using ocrdebugtest::fakeFollow;
using ocrdebugtest::image;
using ocrdebugtest::waitFor;

// Tests the window's record in layers: note text and show() by direct calls, then the follow
// worker, then a window opened through a slot, and last the controller that owns such a slot. In
// the fixtures, view state is reached through onMain or onMainValue, and changes that land later
// are polled with a deadline. fakeFollow supplies the time, pointer and recognition: tick() moves
// its clock by 250 ms and returns once the worker asks for the next tick, so captures can be
// counted without sleeping. A started worker must be seen to stop before its fixture goes away.
std::string fakeErrorText(std::string_view what, const base::Error& err) {
  return "没有取到" + std::string(what) + "：" + err.Message();
}

TEST(OCRDebugNote, TextsOfEachLookup) {
  ruvi::testing::EnvVar tz("TZ", "Asia/Shanghai");
  // The C library keeps the zone it last loaded, so the new TZ has to be read in before a local
  // time is formatted.
  tzset();
  // 07:04:05 UTC is 15:04:05 in Shanghai.
  struct tm t {};
  t.tm_year = 2006 - 1900, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 7, t.tm_min = 4, t.tm_sec = 5;
  // timegm takes the fields as UTC whatever TZ says; mktime would read them as Shanghai time and
  // the expected texts would be eight hours off.
  const auto at = std::chrono::system_clock::from_time_t(timegm(&t));
  const base::Error noScreen = base::Wrapf(platform::ErrNoScreenRecording, "没有屏幕录制权限（截屏失败：拒绝）");
  const struct {
    const char* name;
    std::string method;
    std::optional<base::Error> err;
    std::optional<std::string> want;
  } cases[] = {
      {"accessibility", "AX", std::nullopt, "15:04:05 刚才的取词走了辅助功能（AX），没有截图"},
      {"recognition", "OCR", std::nullopt, std::nullopt},
      {"no permission", "OCR", noScreen, "15:04:05 截不了屏：" + fakeErrorText("词", noScreen)},
      {"no permission, joined", "", base::Error::Join(base::Error("AX：没有文字"), noScreen),
       "15:04:05 截不了屏：" + fakeErrorText("词", base::Error::Join(base::Error("AX：没有文字"), noScreen))},
      {"other error", "AX", base::Error("没有文字"), std::nullopt},
  };
  // The last two rows fix the precedence: a missing permission counts even when joined behind
  // another error, and an error with method AX must not produce the accessibility note.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captureNote(core::Capture{.Method = c.method}, c.err, at, fakeErrorText), c.want);
  }
  tzset();
}

TEST(OCRDebugView, ShowKeepsOneBitmapAndIgnoresRecordsWithoutImage) {
  auto v = std::make_shared<ocrDebugView>();
  v->note = "12:00:00 刚才的取词走了辅助功能（AX），没有截图";
  platform::OCRDebug first;
  // Each picture is filled with one value, so the first byte tells which record is on show: 10 for
  // this one, 20 for the next.
  first.Image = image(8, 4, 10);
  first.Lines = {platform::OCRLine{.Text = "one"}};
  v->show(first);
  ASSERT_TRUE(v->bitmap);
  EXPECT_EQ(v->frames, 1);
  EXPECT_EQ(v->note, "");
  EXPECT_EQ(v->bitmap->img->Pix[0], 10);
  // Holding the first bitmap keeps it alive, so the comparison below cannot pass because a new one
  // was given the same address.
  const auto bitmap = v->bitmap;
  const auto img = v->bitmap->img;

  platform::OCRDebug second;
  second.Image = image(8, 4, 20);
  v->show(second);
  EXPECT_EQ(v->frames, 2);
  EXPECT_EQ(v->bitmap, bitmap);
  EXPECT_EQ(v->bitmap->img, img) << "an image of the same size goes into the same picture";
  EXPECT_EQ(v->bitmap->img->Pix[0], 20);

  platform::OCRDebug empty;
  empty.Lines = {platform::OCRLine{.Text = "gone"}};
  v->note = "kept";
  v->show(empty);
  platform::OCRDebug zeroSized;
  // Width 0 with height 4: an image object with no pixels has to be ignored just like a missing
  // one.
  zeroSized.Image = platform::RGBAImage::New(0, 4);
  v->show(zeroSized);
  EXPECT_EQ(v->frames, 2);
  EXPECT_EQ(v->note, "kept");
  // The second record had no lines, so an empty list shows that "gone" never got in.
  EXPECT_TRUE(v->frame.Lines.empty()) << "the frame before stays";
  EXPECT_EQ(v->bitmap->img->Pix[0], 20);
}

class OCRDebugFollow : public ruvi::testing::WindowsFixture {
 protected:
  // Must be owned by a shared_ptr: deps() calls shared_from_this, and its callbacks keep the fake
  // alive for as long as the worker holds them.
  std::shared_ptr<fakeFollow> fake = std::make_shared<fakeFollow>();
  std::shared_ptr<ocrDebugView> v;

  void SetUp() override {
    WindowsFixture::SetUp();
    v = std::make_shared<ocrDebugView>();
    v->deps = fake->deps();
  }
  // waitStopped needs a worker that has run and ended, so each test on this fixture has to call
  // start(); without it this waits 20 s and fails.
  void TearDown() override {
    ruvi::onMain([&] { v->setFollow(false); });
    ASSERT_TRUE(fake->waitStopped()) << "the worker did not end";
    WindowsFixture::TearDown();
  }
  void start() {
    ruvi::onMain([&] { v->setFollow(true); });
  }
};

TEST_F(OCRDebugFollow, StillPointerOncePerSecondMovingOncePerTick) {
  fake->at(300, 200);
  start();
  // Eight ticks of 250 ms make 2 s on the fake clock: room for one capture at the start and one a
  // second later.
  for (int i = 0; i < 8; i++) ASSERT_TRUE(fake->tick());
  EXPECT_EQ(fake->captures(), 2) << "two seconds of a still pointer";
  for (int i = 0; i < 4; i++) {
    // x runs from 301 to 304, so no tick sees the position of the one before; the four captures
    // bring the count from 2 to 6.
    fake->at(300 + i + 1, 200);
    ASSERT_TRUE(fake->tick());
  }
  EXPECT_EQ(fake->captures(), 6) << "every tick of a moving pointer";
  fake->unreadable();
  for (int i = 0; i < 8; i++) ASSERT_TRUE(fake->tick());
  EXPECT_EQ(fake->captures(), 6) << "ticks without a pointer are skipped";
}

TEST_F(OCRDebugFollow, NothingWhileThePointerIsOverTheWindow) {
  ruvi::Rectangle b;
  ruvi::onMain([&] {
    v->win = ruvi::NewWindow({.Title = "debug", .Width = 300, .Height = 200, .X = 100, .Y = 120, .Hidden = true});
    // The bounds are read back rather than taken from the options, so the edge checks follow the
    // window's actual place and size.
    b = v->win->Bounds();
  });
  ASSERT_GT(b.Width, 0);
  fake->at(b.X, b.Y);
  start();
  // Six ticks are 1.5 s, longer than the one-second interval for a still pointer, so a missing
  // window check would show up as a capture.
  for (int i = 0; i < 6; i++) ASSERT_TRUE(fake->tick());
  // The last point inside. With X 100 and Width 300, x = 399 still counts as over the window and x
  // = 400 does not.
  fake->at(b.X + b.Width - 1, b.Y + b.Height - 1);
  for (int i = 0; i < 6; i++) ASSERT_TRUE(fake->tick());
  EXPECT_EQ(fake->captures(), 0);
  fake->at(b.X + b.Width, b.Y);  // the right edge lies outside
  ASSERT_TRUE(fake->tick());
  EXPECT_EQ(fake->captures(), 1);
  ruvi::onMain([&] { v->win.reset(); });
}

TEST_F(OCRDebugFollow, CaptureErrorsGoToTheNoteAsRecognitions) {
  std::vector<std::pair<core::Capture, std::optional<base::Error>>> notes;
  std::mutex mu;
  // Set before start() so that the worker finds it. It refers to locals of this test, so no tick
  // may be released after the body returns.
  v->deps.note = [&](const core::Capture& c, const std::optional<base::Error>& e) {
    std::lock_guard l(mu);
    notes.emplace_back(c, e);
  };
  fake->fail(base::Wrapf(platform::ErrNoScreenRecording, "没有屏幕录制权限（截屏失败：拒绝）"));
  fake->at(10, 10);
  start();
  // tick() returns only when the worker is back for its next tick, by which time the failed
  // capture has been reported.
  ASSERT_TRUE(fake->tick());
  std::lock_guard l(mu);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, core::Capture{.Method = "OCR"});
  ASSERT_TRUE(notes[0].second);
  EXPECT_TRUE(notes[0].second->Is(platform::ErrNoScreenRecording));
}

TEST_F(OCRDebugFollow, TurningItOffEndsTheWorkerAndOnAgainStartsAnother) {
  fake->at(5, 5);
  start();
  ASSERT_TRUE(fake->tick());
  ruvi::onMain([&] { v->setFollow(false); });
  // The old worker must have ended before reset(), or its late stop() would mark the new one as
  // stopped.
  ASSERT_TRUE(fake->waitStopped());
  EXPECT_FALSE(ruvi::onMainValue([&] { return v->follow || v->stop != nullptr; }));
  // Clears the tick counters and the stopped flag, which would make tick() return false at once.
  // The capture count and the clock carry on.
  fake->reset();
  start();
  ASSERT_TRUE(fake->tick());
  // One capture from each worker. The pointer has not moved and only 250 ms have passed, so a
  // remembered last capture would have held the second one back.
  EXPECT_EQ(fake->captures(), 2) << "a new worker starts from the zero time";
}

// The window opened through the controller's slot, its hook and its closing.
class OCRDebugWindow : public ruvi::testing::WindowsFixture {
 protected:
  std::shared_ptr<fakeFollow> fake = std::make_shared<fakeFollow>();
  std::shared_ptr<ocrDebugView> slot;

  void open() {
    ruvi::onMain([&] { openOCRDebugInto(slot, fake->deps()); });
  }
  // Takes the window out of the slot first, because closing empties the slot, then polls until
  // that has happened.
  void close() {
    const auto w = ruvi::onMainValue([&] { return slot ? slot->win : nullptr; });
    ASSERT_TRUE(w);
    ruvi::onMain([&] { w->Close(); });
    ASSERT_TRUE(waitFor([&] { return ruvi::onMainValue([&] { return slot == nullptr; }); }));
  }
  void TearDown() override {
    // The hook is global to the platform layer, so a test that stops early must not leave it set
    // for the next one.
    platform::SetOCRDebug(nullptr);
    WindowsFixture::TearDown();
  }
};

TEST_F(OCRDebugWindow, OneWindowFedByTheHookUntilClosed) {
  open();
  const auto first = ruvi::onMainValue([&] { return slot; });
  ASSERT_TRUE(first && first->win);
  EXPECT_EQ(ruvi::onMainValue([&] { return first->win->Title(); }), kOCRDebugTitle);
  EXPECT_EQ(ruvi::onMainValue([&] { return first->win->IsResizable(); }), false);
  open();
  EXPECT_EQ(ruvi::onMainValue([&] { return slot; }), first) << "opening again shows the same window";
  EXPECT_EQ(ruvi::Windows().size(), 1u);

  ASSERT_TRUE(platform::ocrDebugOn());
  platform::OCRDebug d;
  d.Image = image(6, 3, 7);
  d.Lines = {platform::OCRLine{.Text = "hello world"}};
  platform::reportOCR(d);
  // The record reaches the view on the main thread some time after reportOCR, hence the wait
  // before its lines are compared.
  ASSERT_TRUE(waitFor([&] { return ruvi::onMainValue([&] { return first->frames == 1; }); }));
  EXPECT_EQ(ruvi::onMainValue([&] { return first->frame.Lines; }), d.Lines);

  // A lookup note reaches the open window and is applied before noteCapture returns.
  noteCaptureTo([&] { return slot; }, fakeErrorText, core::Capture{.Method = "AX"}, std::nullopt);
  // Only the ending is compared, since the note starts with the current time.
  EXPECT_TRUE(ruvi::onMainValue([&] { return first->note; }).ends_with(" 刚才的取词走了辅助功能（AX），没有截图"));

  close();
  EXPECT_FALSE(platform::ocrDebugOn()) << "closing removes the hook";
  // With the slot empty the callback answers null, and the call still has to return.
  noteCaptureTo([&] { return slot; }, fakeErrorText, core::Capture{.Method = "AX"}, std::nullopt);  // no window
}

TEST_F(OCRDebugWindow, ClosingWhileFollowingStopsTheWorkerAndReopeningStartsAfresh) {
  fake->at(1, 2);
  open();
  const auto first = ruvi::onMainValue([&] { return slot; });
  ruvi::onMain([&] {
    first->setFollow(true);
    first->show(platform::OCRDebug{.Image = image(4, 4, 1)});
  });
  ASSERT_TRUE(fake->tick());
  EXPECT_EQ(fake->captures(), 1);
  close();
  // Nothing here calls setFollow(false), so closing the window alone must end the worker.
  ASSERT_TRUE(fake->waitStopped()) << "the follow worker outlived its window";
  open();
  const auto second = ruvi::onMainValue([&] { return slot; });
  ASSERT_TRUE(second);
  // first is still held, so the new view cannot share its address and the comparison is
  // meaningful.
  EXPECT_NE(second, first);
  EXPECT_EQ(ruvi::onMainValue([&] { return std::tuple(second->follow, second->frames, second->words); }),
            std::tuple(false, 0, true));
  close();
}

// The controller's entry points: one window in its `ocrDebug`, notes from any thread.
class OCRDebugController : public testing::ControllerTest {
 protected:
  void TearDown() override {
    // This hook is a global too; left set, it would replace the error text in later tests.
    captureErrorTextHook = nullptr;
    const auto w = testing::OnMain([] { return app().ocrDebug ? app().ocrDebug->win : nullptr; });
    if (w) testing::OnMain([&] { w->Close(); });
    // The controller outlives a single step here, so its field must be empty again before the base
    // fixture is torn down.
    EXPECT_TRUE(testing::WaitUntil([] { return testing::OnMain([] { return app().ocrDebug == nullptr; }); }));
    platform::SetOCRDebug(nullptr);
    ControllerTest::TearDown();
  }
};

TEST_F(OCRDebugController, OpensOnceTakesNotesAndForgetsTheWindowWhenClosed) {
  testing::OnMain([] { app().openOCRDebug(); });
  const auto v = testing::OnMain([] { return app().ocrDebug; });
  ASSERT_TRUE(v && v->win);
  testing::OnMain([] { app().openOCRDebug(); });
  EXPECT_EQ(testing::OnMain([] { return app().ocrDebug; }), v);

  // Ignores the error and returns a fixed text around the word passed in, so the note does not
  // depend on the controller's real wording.
  captureErrorTextHook = [](std::string_view what, const base::Error&) {
    return "需要屏幕录制权限（" + std::string(what) + "）";
  };
  const base::Error noScreen = base::Wrapf(platform::ErrNoScreenRecording, "没有屏幕录制权限（截屏失败：拒绝）");
  app().noteCapture(core::Capture{.Method = "OCR"}, noScreen);  // from this worker, waiting
  const std::string note = testing::OnMain([&] { return v->note; });
  EXPECT_TRUE(note.ends_with(" 截不了屏：需要屏幕录制权限（词）")) << note;
  // The time is unknown but always takes eight bytes as HH:MM:SS, so equal sizes show that nothing
  // else precedes the text.
  EXPECT_EQ(note.size(), std::string("15:04:05 截不了屏：需要屏幕录制权限（词）").size());

  // A successful OCR lookup and an ordinary error both give no note, and no note means the earlier
  // one stays rather than being cleared.
  app().noteCapture(core::Capture{.Method = "OCR"}, std::nullopt);
  app().noteCapture(core::Capture{.Method = "AX"}, base::Error("没有文字"));
  EXPECT_EQ(testing::OnMain([&] { return v->note; }), note) << "neither leaves a note";

  const auto w = testing::OnMain([&] { return v->win; });
  testing::OnMain([&] { w->Close(); });
  EXPECT_TRUE(testing::WaitUntil([] { return testing::OnMain([] { return app().ocrDebug == nullptr; }); }));
  EXPECT_FALSE(platform::ocrDebugOn());
  app().noteCapture(core::Capture{.Method = "AX"}, std::nullopt);  // no window: nothing to do
}

}  // namespace
}  // namespace zindrel
