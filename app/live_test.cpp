/*
 * Tests live translation from its parts up to whole runs. The layout, the white space rule and the
 * ticker are checked directly; the LiveRun tests drive a real liveView whose hooks replace its
 * ticks, tray refresh and translator and wrap its grabs and recognition. A run test calls start,
 * lets the watcher make one check with ticks.step() and then waits for a state, because the
 * translation finishes on a thread of its own. The view's fields, requested and cache are touched
 * on the main thread through ruvi::onMain, while counters shared with the watcher are atomic.
 */
#include "app/live.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_test.hpp"
#include "app/main.hpp"
#include "app/requests_test.hpp"
#include "base/waittest.hpp"
#include "internal/core/llm.hpp"
#include "ruvi/mainloop.hpp"

namespace zindrel {
namespace {

using K = ruvi::platform::SurfaceEventKind;
using testing::waitOnMain;

TEST(LiveLayout, TheStripSitsBelowAboveOrAtTheBottomAndIsAtLeast360Wide) {
  const core::Rect screen{0, 0, 1440, 900};
  const struct {
    core::Rect sel, strip;
  } cases[] = {
      {{500, 300, 200, 40}, {420, 348, 360, 92}},  // centred below a narrow region
      {{400, 300, 600, 40}, {400, 348, 600, 92}},  // as wide as a wide region
      {{500, 800, 200, 60}, {420, 700, 360, 92}},  // no room below: above
      {{500, 0, 200, 900}, {420, 800, 360, 92}},   // no room at all: the display's bottom
      {{2, 300, 100, 40}, {8, 348, 360, 92}},      // kept inside the left edge
      {{1400, 300, 40, 40}, {1072, 348, 360, 92}}, // and the right one
  };
  for (const auto& c : cases) EXPECT_EQ(liveLayout(c.sel, screen), c.strip) << c.sel.X << "," << c.sel.Y;
  // A display that begins at X 1440: the strip is centred at 1940 - 80 = 1860, under the right
  // limit of 1440 + 1920 - 368 = 2992. A limit that forgot the display's own X would be 1552 and
  // would pull the strip to the left.
  EXPECT_EQ(liveLayout({1940, 300, 200, 40}, {1440, 0, 1920, 1080}), (core::Rect{1860, 348, 360, 92}));
}

// The full-width space takes several bytes in UTF-8, so this case passes only when the text is
// read by runes and not by bytes.
TEST(LiveLayout, WhiteSpaceRunsBecomeOneSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  two\nlines  ", "two lines"},
      {"a \t\r\n\n b", "a b"},
      {"全角\u3000空格", "全角 空格"},
      {"", ""},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapseSpace(c.in), c.out) << c.in;
}

TEST(LiveTicker, TicksUntilTheStopSignalClosesAndThenEndsAtOnce) {
  liveQuit quit;
  auto fast = steadyTicker(std::chrono::milliseconds(1));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fast->next(quit));
  // A watcher waiting for a far tick ends as soon as the signal closes.
  auto slow = steadyTicker(std::chrono::hours(1));
  std::promise<bool> got;
  std::thread waiter([&] { got.set_value(slow->next(quit)); });
  // The signal may close before or after the waiter has begun to wait; both orders must end in
  // false, far sooner than the tick an hour away.
  quit.close();
  auto answer = got.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  waiter.join();
  // This ticker's next tick is long due by now, yet the closed signal takes precedence over it.
  EXPECT_FALSE(fast->next(quit));
}

// Ticks given one at a time by the test: step grants one and returns once the watcher
// has finished the check it led to (it waits for the next tick again, or ended). A
// check may recognise real pixels, which the sanitizer builds run several times
// slower, so the wait scales with the build.
class steppedTicks {
 public:
  liveTickSource source() {
    // The returned source keeps a pointer to this object, so the object must outlive every watcher
    // that uses it; TearDown waits for them.
    return [this](std::chrono::nanoseconds p) {
      std::lock_guard l(mu_);
      period = p;
      // Cleared for the new watcher, or the end of an earlier run would make step return before
      // the check is finished.
      ended_ = false;
      return std::make_unique<ticker>(*this);
    };
  }
  bool step() {
    std::unique_lock l(mu_);
    const auto bound = std::chrono::seconds(20) * base::waittest::slowdown;
    if (!cv_.wait_for(l, bound, [&] { return waiting_ > 0; })) return false;
    // Entries are compared, not waiting_, which is still 1 from the old wait just after the grant.
    // On the first step entries_ is 1; the watcher takes the tick, makes its check and calls next
    // again, and the 2 ends the wait.
    const int seen = entries_;
    granted_++;
    cv_.notify_all();
    return cv_.wait_for(l, bound, [&] { return entries_ > seen || ended_; });
  }
  std::chrono::nanoseconds period{};

 private:
  struct ticker : liveTicker {
    explicit ticker(steppedTicks& t) : t(t) {}
    // Runs when watch returns and lets go of its ticker, so a step whose check ends the run does
    // not wait out its time limit.
    ~ticker() override {
      std::lock_guard l(t.mu_);
      t.ended_ = true;
      t.cv_.notify_all();
    }
    bool next(const liveQuit& quit) override {
      std::unique_lock l(t.mu_);
      t.entries_++;
      t.waiting_++;
      t.cv_.notify_all();
      // Looks at quit every 5 ms, because closing it wakes the signal's own condition variable and
      // not this one.
      while (t.granted_ == 0) {
        if (quit.closed()) {
          t.waiting_--;
          return false;
        }
        t.cv_.wait_for(l, std::chrono::milliseconds(5));
      }
      t.granted_--;
      t.waiting_--;
      return true;
    }
    steppedTicks& t;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  int granted_ = 0, waiting_ = 0, entries_ = 0;
  bool ended_ = false;
};

// A tiny shot whose pixels are all v, standing for a grab of the watched region.
platform::Shot markShot(std::uint8_t v) {
  platform::ocrShot s;
  // 4 by 4 pixels of 4 bytes make 64 bytes, 16 to a row. Shots made with the same v have the same
  // pixels, so the watcher skips the second one.
  s.pix = std::make_shared<std::vector<std::uint8_t>>(4 * 4 * 4, v);
  s.img = ppocr::Image{*s.pix, 4, 4, 16, ppocr::Format::RGBA};
  s.frame = {0, 0, 4, 4};
  return platform::Shot(std::move(s));
}

// Wires a liveView to hooks the test controls. Without scripted, the watcher grabs and recognises
// what was drawn on the test display; with it, shots come from pixel and their text from setText.
// grab and recognize run on the watcher's thread, translator on the main thread and translate on a
// worker.
class LiveRun : public testing::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    addDisplay(1, 0, 0, 1440, 900, 250);
    liveHooks h;
    h.ticks = ticks.source();
    h.refreshTray = [this] { trayRefreshes++; };
    h.prepare = [](std::uintptr_t) {};
    h.grab = [this](const core::Rect& r) -> base::Result<platform::Shot> {
      grabs++;
      // The exchange makes the failure good for one grab; the next tick succeeds again without the
      // test resetting anything.
      if (failGrab.exchange(false)) return base::Fail(base::Error("屏幕不见了"));
      if (scripted) return markShot(pixel.load());
      return platform::GrabScreen(r);
    };
    h.recognize = [this](const platform::Shot& s,
                         const core::Rect& r) -> base::Result<std::vector<platform::Block>> {
      recognitions++;
      // Called on the watcher's thread after the grab and before the text is returned, which is
      // where a test can make something happen while a text is on its way.
      if (onRecognize) onRecognize();
      if (failRecognize.exchange(false)) return base::Fail(base::Error("识别失败"));
      if (!scripted) return s.Recognize(r);
      std::lock_guard l(mu);
      std::vector<platform::Block> blocks;
      if (!text.empty()) blocks.push_back({.Text = text, .Rect = r});
      return blocks;
    };
    h.translator = [this](const std::string& t) {
      requested.push_back(t);
      if (route) return route(t);
      liveRequest req;
      if (auto it = cache.find(t); it != cache.end()) req.cached = it->second;
      // The run is set even for a cached text, so a test can tell that the view prefers the cached
      // one. translate is looked up when the run starts, so a test must replace it before the step
      // that sends the text.
      req.run = [this, t](const base::Context& ctx, const std::function<void(std::string_view)>& piece) {
        return translate(ctx, t, piece);
      };
      return req;
    };
    lv = ruvi::onMainValue([&] { return newLiveView(std::move(h)); });
    drv.surface = ruvi::testing::NativeOf(lv->win)->TestSurface();
  }
  void TearDown() override {
    // quitting is shared by the whole process and would otherwise change how the strips of later
    // tests close.
    quitting = false;
    ruvi::onMain([&] { lv->stop(); });
    // The hooks and workers refer to this fixture, so it may be taken down only after the last of
    // their threads has ended.
    EXPECT_TRUE(waitOnMain([&] { return lv->workers->load() == 0; }));
    ruvi::onMain([&] { lv.reset(); });
    if (route) ruvi::onMain([] { resetAppForTest(); });
    DesktopFixture::TearDown();
  }
  // Starts on the region, with the strip's surface at the strip's size.
  void start(core::Rect region) {
    ruvi::onMain([&] {
      lv->start(region);
      drv.surface->Resize(lv->frame.W, lv->frame.H, 1);
    });
  }
  void setText(std::string t) {
    std::lock_guard l(mu);
    text = std::move(t);
  }
  // The strip's state once the translation workers settled on state s.
  bool settled(int s) {
    // step returns once the watcher is done, but the translation still runs on its worker; its
    // result arrives through the main loop.
    return waitOnMain([&] { return lv->state == s; });
  }
  // A click on the strip at a point of its window.
  bool click(double x, double y) {
    return drv.send(K::PointerMove, x, y) && drv.send(K::ButtonPress, x, y) && drv.send(K::ButtonRelease, x, y);
  }
  bool framed() {
    // A click needs buttons that have been laid out, so tests wait for a frame of the strip's own
    // width with no other frame pending.
    return waitOnMain([&] {
      const auto& f = drv.surface->lastFrame;
      return f && f->width == static_cast<int>(lv->frame.W) && !drv.surface->FramePending();
    });
  }

  // The translator's run for a text: by default the text's echo, streamed in one piece.
  std::function<base::Result<liveTranslation>(const base::Context&, const std::string&,
                                              const std::function<void(std::string_view)>&)>
      translate = [](const base::Context&, const std::string& t, const std::function<void(std::string_view)>& piece) {
        piece("译：" + t);
        return base::Result<liveTranslation>(liveTranslation{"译：" + t, "fake"});
      };

  // Set: the strip's requests come from here instead (main thread).
  std::function<liveRequest(const std::string&)> route;

  steppedTicks ticks;
  std::shared_ptr<liveView> lv;
  testing::surfaceDriver drv;
  std::atomic<int> grabs{0}, recognitions{0};
  // Changing it makes the next shot differ from the last one; a new text alone would go unnoticed,
  // because equal pixels are not recognised again.
  std::atomic<std::uint8_t> pixel{1};
  std::atomic<bool> failGrab{false}, failRecognize{false};
  std::map<std::string, liveTranslation> cache;  // main thread
  std::function<void()> onRecognize;
  bool scripted = false;
  std::mutex mu;
  std::string text;
  std::vector<std::string> requested;  // main thread
  int trayRefreshes = 0;
};

TEST_F(LiveRun, StartPlacesTheStripAndLogsTheRegion) {
  ::testing::internal::CaptureStderr();
  start({500, 300, 200, 40});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ticks.step());
  EXPECT_NE(log.find("[持续翻译] 开始：{X:500 Y:300 W:200 H:40}"), std::string::npos) << log;
  ruvi::onMain([&] {
    EXPECT_TRUE(lv->visible);
    EXPECT_EQ(lv->frame, (core::Rect{420, 348, 360, 92}));
    auto native = ruvi::testing::NativeOf(lv->win);
    EXPECT_TRUE(native->visible);
    EXPECT_DOUBLE_EQ(native->opacity, 0.94);
    EXPECT_EQ(lv->win->Bounds(), (ruvi::Rectangle{420, 348, 360, 92}));
    EXPECT_TRUE(native->Options().AlwaysOnTop && native->Options().Panel && native->Options().Frameless);
    // start calls stop first, but with no run active that returns before its own refresh, so only
    // one is counted.
    EXPECT_EQ(trayRefreshes, 1);
    EXPECT_EQ(lv->mainLine().first, "等待区域里出现文字…");
  });
  EXPECT_EQ(ticks.period, std::chrono::milliseconds(700));
}

TEST_F(LiveRun, OnlyChangedPixelsAreRecognisedAndOnlyChangedTextsTranslated) {
  drawText(1, 40, 40, "Press the green button to continue", 24);
  start({30, 30, 520, 50});
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(recognitions.load(), 1);
  ASSERT_TRUE(settled(liveDone));
  ruvi::onMain([&] {
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested[0], "Press the green button to continue");
    EXPECT_EQ(lv->trText, "译：Press the green button to continue");
  });

  ASSERT_TRUE(ticks.step());  // the same pixels
  EXPECT_EQ(grabs.load(), 2);
  EXPECT_EQ(recognitions.load(), 1);

  // A caret blinks on after the text: new pixels, nearly the same text.
  const std::uint8_t ink[4] = {20, 20, 20, 255}, none[4] = {0, 0, 0, 0};
  // The caret changes the pixels and so costs a second recognition, but the text stays similar
  // enough not to be sent.
  ASSERT_EQ(zrd_draw_text(1, testing::kSans, 24, ink, none, 480, 40, "|"), 0);
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(recognitions.load(), 2);

  // The region turns blank: recognised, but the last translation stays.
  zrd_fill_color(1, 250, 250, 250, 255);
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(recognitions.load(), 3);
  ruvi::testing::AfterBackendLoop();
  ruvi::onMain([&] {
    EXPECT_EQ(requested.size(), 1u);
    EXPECT_EQ(lv->mainLine().first, "译：Press the green button to continue");
  });
}

TEST_F(LiveRun, SmallChangesAreSentOnlyOnceTheyAddUpPastTheSimilarity) {
  scripted = true;
  std::string t(100, 'a');
  for (int i = 0; i < 100; i += 10) t[i] = 'b';
  setText(t);
  start({100, 100, 300, 40});
  ASSERT_TRUE(ticks.step());
  ASSERT_TRUE(settled(liveDone));
  // One changed character in 100, then more, each tick compared with the text sent.
  int sentAfter = 0;
  for (int changed = 1; changed <= 20; ++changed) {
    // The changed places are 5, 9, 13 and so on up to 81. They are odd, so they never fall on a b,
    // which stands at multiples of ten, and each step replaces one more a.
    t[changed * 4 + 1] = 'z';
    setText(t);
    // pixel starts at 1 and becomes 2, 3, 4 and so on, so the watcher recognises the text at every
    // step.
    pixel = static_cast<std::uint8_t>(changed + 1);
    ASSERT_TRUE(ticks.step());
    ruvi::testing::AfterBackendLoop();
    if (ruvi::onMainValue([&] { return requested.size(); }) == 2) {
      sentAfter = changed;
      break;
    }
  }
  // 16 of 100 changed is the first below 0.85 similar.
  EXPECT_EQ(sentAfter, 16);
  // One recognition for the first text and one for each of the 16 changes.
  EXPECT_EQ(recognitions.load(), 17);
}

TEST_F(LiveRun, PauseStopsGrabsAndContinueShowsTheLastTranslation) {
  scripted = true;
  setText("first subtitle line");
  start({100, 100, 300, 40});
  ASSERT_TRUE(framed());
  ASSERT_TRUE(ticks.step());
  ASSERT_TRUE(settled(liveDone));
  // The two buttons, 22 high with a gap of 4, take 48 of the strip's 92, so they span 22 to 44 and
  // 48 to 70. Their middles are at 33 for pause and 59 for stop.
  ASSERT_TRUE(click(330, 33));  // 暂停
  ruvi::onMain([&] {
    EXPECT_TRUE(lv->paused.load());
    EXPECT_EQ(lv->mainLine().first, "已暂停");
  });
  setText("second subtitle line");
  pixel = 9;
  // A paused watcher still takes its tick and comes back for the next one, so step returns
  // normally.
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(grabs.load(), 1) << "no grabs while paused";
  drv.expectGolden("live-paused");
  ASSERT_TRUE(click(330, 33));  // 继续
  ruvi::onMain([&] {
    EXPECT_FALSE(lv->paused.load());
    // Pausing changes only what mainLine shows; trText was left alone and appears again without a
    // new request.
    EXPECT_EQ(lv->mainLine().first, "译：first subtitle line");
  });
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(grabs.load(), 2);
  ASSERT_TRUE(waitOnMain([&] { return lv->trText == "译：second subtitle line"; }));
}

TEST_F(LiveRun, ATextOnItsWayWhenStopIsPressedIsDropped) {
  scripted = true;
  setText("on its way");
  start({100, 100, 300, 40});
  ASSERT_TRUE(framed());
  // The stop button is pressed while the watcher holds the text, before the hand-over.
  onRecognize = [&] { ASSERT_TRUE(click(330, 59)); };
  // The click happens inside this step, on the watcher's thread. The recognised text is then
  // offered to handOver, which finds the strip no longer visible.
  ASSERT_TRUE(ticks.step());
  ruvi::testing::AfterBackendLoop();
  ruvi::onMain([&] {
    EXPECT_FALSE(lv->visible);
    EXPECT_FALSE(ruvi::testing::NativeOf(lv->win)->visible);
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(trayRefreshes, 2);
  });
}

TEST_F(LiveRun, StopWhileStreamingHidesTheStripAndDropsTheLateResult) {
  scripted = true;
  setText("streaming text");
  std::mutex gate;
  // Taken before the run starts, so the worker stops after its first piece and the strip stays in
  // the streaming state until the test unlocks it.
  gate.lock();
  std::atomic<bool> sawCancel{false};
  translate = [&](const base::Context& ctx, const std::string&, const std::function<void(std::string_view)>& piece) {
    piece("部分");
    std::lock_guard l(gate);  // held until the test lets the late result go
    sawCancel = ctx.Done();
    return base::Result<liveTranslation>(liveTranslation{"迟到的结果", "fake"});
  };
  start({100, 100, 300, 40});
  ASSERT_TRUE(ticks.step());
  ASSERT_TRUE(settled(liveStreaming));
  ruvi::onMain([&] {
    EXPECT_EQ(lv->trText, "部分");
    // The close handler prevents the window's destruction and calls stop, so the strip is hidden
    // but can be used for another run.
    lv->win->Close();  // a close request of the strip stops it
    EXPECT_FALSE(lv->visible);
    EXPECT_FALSE(ruvi::testing::NativeOf(lv->win)->visible);
    EXPECT_FALSE(lv->win->IsDestroyed());
  });
  gate.unlock();
  // The worker uses gate and sawCancel of this test by reference, so it has to end before they go
  // out of scope.
  ASSERT_TRUE(waitOnMain([&] { return lv->workers->load() == 0; }));
  ruvi::testing::AfterBackendLoop();
  ruvi::onMain([&] {
    // The late result was queued with the generation from before the stop, so neither the text nor
    // the state moves on.
    EXPECT_EQ(lv->trText, "部分");
    EXPECT_EQ(lv->state, liveStreaming);
  });
  EXPECT_TRUE(sawCancel.load());
}

TEST_F(LiveRun, AFailureShowsEightyCharactersOfItsMessage) {
  scripted = true;
  setText("will fail");
  // 100 characters, so the cut at 80 leaves 60 x and 20 y; the change of letter would show a cut
  // made from the wrong end.
  const std::string message = std::string(60, 'x') + std::string(40, 'y');
  translate = [&](const base::Context&, const std::string&, const std::function<void(std::string_view)>&) {
    return base::Result<liveTranslation>(base::Fail(base::Error(message)));
  };
  start({100, 100, 300, 40});
  ASSERT_TRUE(ticks.step());
  ASSERT_TRUE(settled(liveFailed));
  ruvi::onMain([&] {
    const auto [line, color] = lv->mainLine();
    EXPECT_EQ(line, "翻译失败：" + message.substr(0, 80) + "…");
    EXPECT_EQ(color, ruvi::ui::RGB(255, 120, 110));
  });
}

TEST_F(LiveRun, TheRequestHasThirtySecondsAndRunningOutIsAFailure) {
  scripted = true;
  setText("too slow");
  std::optional<std::chrono::steady_clock::duration> left;
  translate = [&](const base::Context& ctx, const std::string&, const std::function<void(std::string_view)>&) {
    if (auto d = ctx.Deadline()) left = *d - std::chrono::steady_clock::now();
    // The error comes from the run while its context is still open, so the view does not take it
    // for a cancellation and shows it.
    return base::Result<liveTranslation>(base::Fail(base::Error(base::ErrDeadlineExceeded)));
  };
  start({100, 100, 300, 40});
  ASSERT_TRUE(ticks.step());
  ASSERT_TRUE(settled(liveFailed));
  ASSERT_TRUE(left);
  // The lower bound leaves ten seconds for a slow machine between making the context and reading
  // its deadline.
  EXPECT_GT(*left, std::chrono::seconds(20));
  EXPECT_LE(*left, std::chrono::seconds(30));
  ruvi::onMain([&] { EXPECT_EQ(lv->mainLine().first, "翻译失败：context deadline exceeded"); });
}

TEST_F(LiveRun, ATwoLineSubtitleShowsOnOneOrTwoLinesWithoutItsBreak) {
  drawText(1, 40, 40, "Where are you going", 22);
  drawText(1, 40, 72, "at this time of night", 22);
  translate = [](const base::Context&, const std::string&, const std::function<void(std::string_view)>&) {
    return base::Result<liveTranslation>(liveTranslation{"这么晚了，\n你要去哪里？", "fake"});
  };
  start({30, 30, 400, 76});
  ASSERT_TRUE(ticks.step());
  ASSERT_TRUE(settled(liveDone));
  ruvi::onMain([&] {
    // source keeps the text as recognised, line break included; the view joins the lines only when
    // drawing, so the test does the same here.
    EXPECT_EQ(collapseSpace(lv->source), "Where are you going at this time of night");
    EXPECT_EQ(collapseSpace(lv->mainLine().first), "这么晚了， 你要去哪里？");
  });
  ASSERT_TRUE(framed());
  ruvi::testing::AfterBackendLoop();
  drv.expectGolden("live-strip");
}

TEST_F(LiveRun, FailedGrabsAreLoggedAndFailedRecognitionsWaitForNewPixels) {
  scripted = true;
  setText("after the failures");
  start({100, 100, 300, 40});
  // Set after start without a race: the watcher grabs nothing until the first step grants it a
  // tick.
  failGrab = true;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(ticks.step());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[持续翻译] 截屏失败：屏幕不见了"), std::string::npos) << log;
  EXPECT_EQ(recognitions.load(), 0);

  failRecognize = true;
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(recognitions.load(), 1);
  // The shot was remembered before its recognition failed, so the text is not tried again until
  // pixel changes.
  ASSERT_TRUE(ticks.step());  // the same pixels are not recognised again
  EXPECT_EQ(recognitions.load(), 1);
  pixel = 2;
  ASSERT_TRUE(ticks.step());
  EXPECT_EQ(recognitions.load(), 2);
  ASSERT_TRUE(settled(liveDone));
  ruvi::onMain([&] { EXPECT_EQ(requested, std::vector<std::string>{"after the failures"}); });
}

TEST_F(LiveRun, ACachedTranslationShowsAtOnce) {
  scripted = true;
  setText("seen before");
  ruvi::onMain([&] { cache["seen before"] = {"以前见过", "缓存"}; });
  translate = [](const base::Context&, const std::string&, const std::function<void(std::string_view)>&) {
    ADD_FAILURE() << "a cached text is not translated again";
    return base::Result<liveTranslation>(liveTranslation{});
  };
  start({100, 100, 300, 40});
  ASSERT_TRUE(ticks.step());
  // No wait for a state here: the cached path sets every field inside the hand-over, which is
  // finished before step returns.
  ruvi::onMain([&] {
    EXPECT_EQ(lv->state, liveDone);
    EXPECT_EQ(lv->trText, "以前见过");
    EXPECT_EQ(lv->provider, "缓存");
    EXPECT_EQ(lv->source, "seen before");
    // A cached text returns before any context is made, so there is nothing to cancel.
    EXPECT_FALSE(lv->cancel);
  });
}

// The controller's translator over a model whose stream ends before its closing
// event: the text that arrived is the translation, kept out of the cache; with no
// text the translation failed.
TEST_F(LiveRun, AStreamCutBeforeItsEndShowsWhatArrivedOrFails) {
  testing::ModelServer model;
  ruvi::onMain([&] {
    resetAppForTest();
    std::lock_guard lock(app().mu);
    app().settings = defaultSettings();
    app().settings.APIFormat = "anthropic";
    app().settings.Model = "m1";
    app().settings.BaseURL = model.URL();  // this machine's: no key needed
  });
  // Requests now come from the controller itself, so the translator, the cache and the rule for
  // partial text are tested together with the view.
  route = [](const std::string& t) { return app().liveRequestFor(t); };
  scripted = true;
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
    int state;
    std::string line, provider;
  };
  const Case cases[] = {
      {"The door opens.", {"门", "开了"}, liveDone, "门开了", "m1"},
      {"Nobody answers.", {}, liveFailed, "翻译失败：" + core::ErrIncomplete.Message(), ""},
  };
  start({100, 100, 300, 40});
  std::uint8_t shown = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    model.Set({.pieces = c.pieces, .cut = true});
    setText(c.text);
    pixel = ++shown;
    ASSERT_TRUE(ticks.step());
    // The hand-over inside step has already set the state to pending, so a state left from the
    // case before cannot satisfy this wait.
    ASSERT_TRUE(settled(c.state));
    ruvi::onMain([&] {
      EXPECT_EQ(lv->source, c.text);
      EXPECT_EQ(lv->mainLine().first, c.line);
      // A failure does not write provider, which still holds the m1 of the first case, so it is
      // compared only after a success.
      if (c.state == liveDone) {
        EXPECT_EQ(lv->provider, c.provider);
      }
      EXPECT_FALSE(app().liveRequestFor(c.text).cached) << "a cut stream is never cached";
    });
  }
  // One request for each text: a failed stream is not tried again, and the liveRequestFor calls
  // above only prepare a run without starting it.
  EXPECT_EQ(model.Requests(), 2);
}

TEST_F(LiveRun, ACloseRequestWhileQuittingClosesTheStrip) {
  start({100, 100, 300, 40});
  ruvi::onMain([&] {
    quitting = true;
    // With quitting set the close handler returns before it can prevent the close or stop the run.
    // The watcher is therefore still alive here and is ended by the stop in TearDown.
    lv->win->Close();
  });
  EXPECT_TRUE(waitOnMain([&] { return lv->win->IsDestroyed(); }));
}

}  // namespace
}  // namespace zindrel
