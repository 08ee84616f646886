// The window host over a hand-made connection: neutral answers of unset hooks,
// renderer resets, Tab hand-over, timers, web-view placement and the idle release
// of the CPU frame buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ruvi/testing/harness/app.hpp"
#include "ruvi/ui/testing/hosttest_test.hpp"

namespace ruvi::ui {
namespace windowhosttest {

using namespace std::chrono_literals;
using testing::hostRig;

// With no hooks installed on the connection, every query gives an empty, false or zero value.
// Actions such as escape and startDrag must simply return.
TEST(WindowHost, UnsetHooksGiveNeutralAnswers) {
  hostRig r;
  windowHost& h = *r.h;
  EXPECT_FALSE(h.isDark());
  EXPECT_EQ(h.locale(), "");
  EXPECT_FALSE(h.occluded());
  EXPECT_FALSE(h.vibrancy());
  EXPECT_FALSE(h.rightToLeft());
  EXPECT_EQ(h.titleBar(), TitleBar{});
  EXPECT_EQ(h.region().Locale, "");
  EXPECT_EQ(h.preferences().TextScale, 0);
  EXPECT_TRUE(h.clipboardFormats().empty());
  EXPECT_EQ(h.readClipboard(), "");
  EXPECT_TRUE(h.readClipboardData({}).Items().empty());
  bool called = false;
  h.openURL("https://example.com", [&](std::optional<base::Error>) { called = true; });
  h.popupMenu(nullptr, 1, 2, [&](int64_t) { called = true; });
  h.escape();
  h.startDrag();
  h.titleBarDoubleClicked();
  h.writeClipboard("x");
  // Neither the done function of openURL nor the chosen function of popupMenu has run, so a caller
  // cannot count on an answer when the hook is unset.
  EXPECT_FALSE(called);
  // Without Post the repaint timer's work becomes an invalidation.
  hostRig bare(std::make_shared<testing::hostSurface>(), false);
  bool ran = false;
  // The posted function is dropped rather than run in place: ran stays false and a single
  // invalidation is counted.
  bare.h->post([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(bare.invalidates, 1);
}

// NaN is among the cases because a plain test for scale <= 0 is false for it and would let it
// through. The width 300.5 has to arrive unrounded, and it is exact in a float, so comparing for
// equality is sound.
TEST(WindowHost, ScaleOfZeroOrLessReadsOne) {
  struct {
    double scale;
    float want;
  } cases[] = {{0, 1}, {-2, 1}, {std::nan(""), 1}, {2, 2}, {1.5, 1.5}};
  for (auto c : cases) {
    hostRig r;
    r.surface->metrics = {300.5, 200, c.scale};
    const size3 s = r.h->size();
    EXPECT_EQ(s.scale, c.want) << c.scale;
    EXPECT_EQ(s.w, 300.5f);
    EXPECT_EQ(s.h, 200.f);
  }
}

TEST(WindowHost, AttachingAsksForTheFirstFrameAndSetsTheHooks) {
  hostRig r;
  EXPECT_EQ(r.surface->count("RequestFrame"), 1);
  EXPECT_TRUE(r.conn->Event && r.conn->ThemeChanged && r.conn->TitleBarChanged && r.conn->Changed &&
              r.conn->LocaleChanged && r.conn->Capture && r.conn->ToggleDevTools && r.conn->Detach);
  // There is nothing to toggle here; the call only has to return.
  r.conn->ToggleDevTools();
  // Set by hand so that the check after Changed proves the flag was cleared. The second
  // RequestFrame count adds to the one made on attaching.
  r.h->rt->redraw = true;
  r.conn->Changed();
  EXPECT_FALSE(r.h->rt->redraw);
  EXPECT_EQ(r.surface->count("RequestFrame"), 2);
}

TEST(WindowHost, RendererResetWithoutRendererClearsTriedAndAsksForAFrame) {
  hostRig r;
  r.frame();
  EXPECT_TRUE(r.h->gpuTried);
  // A retry 5 s ahead stands for an earlier failure. The reset has to drop it along with gpuTried,
  // or the next frame would still be held back by the old wait; timePoint{} means that no retry is
  // scheduled.
  r.h->retryAt = r.t + 5s;
  const int before = r.surface->count("RequestFrame");
  platform::SurfaceEvent e;
  e.Kind = platform::SurfaceEventKind::Reset;
  EXPECT_FALSE(r.send(e));
  EXPECT_FALSE(r.h->gpuTried);
  EXPECT_EQ(r.h->retryAt, timePoint{});
  EXPECT_EQ(r.surface->count("RequestFrame"), before + 1);
}

// A web view of the connection's surface: always the same platform web view.
struct fixedWebView : surface::WebView {
  // Tests replace this between calls to change what the host is given; null stands for a web view
  // that can no longer be shown.
  std::shared_ptr<platform::WebView> w;
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn*) override { return w; }
};

// Each call makes a distinct object, which gives the Tab test a view the host has never placed.
std::shared_ptr<platformtest::WebView> platformView() {
  return std::make_shared<platformtest::WebView>(*ruvi::testing::Be(), nullptr, platform::WindowOptions{}, nullptr);
}

TEST(WindowHost, TabOutOfAnUnknownWebViewIsIgnored) {
  hostRig r;
  auto v = std::make_shared<fixedWebView>();
  v->w = platformView();
  r.h->placeWebViews({{v, {0, 0, 10, 10}, {0, 0, 10, 10}, {}}});
  // The first view was never placed; the second is the one placed just above. The event answers
  // false for both.
  for (auto w : {std::shared_ptr<platform::WebView>(platformView()), v->w}) {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::WebViewTabOut;
    e.Mods = platform::ModShift;
    e.WebView = w;
    EXPECT_FALSE(r.send(e));
  }
}

TEST(WindowHost, PlacementsReachTheWindowOnlyWhenChanged) {
  hostRig r;
  int placed = 0;
  std::vector<platform::WebViewPlacement> got;
  r.conn->PlaceWebViews = [&](const std::vector<platform::WebViewPlacement>& l) {
    placed++;
    got = l;
  };
  auto v = std::make_shared<fixedWebView>();
  v->w = platformView();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  placedWebView p{v, {1, 2, 30, 40}, {1, 2, 30, 20}, {{5, 5, 4, 4}}};
  r.h->placeWebViews({p});
  r.h->placeWebViews({p});
  EXPECT_EQ(placed, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].WebView, v->w);
  // Only the width of one cover changes, from 4 to 5, so the comparison with the last placements
  // has to include the covers.
  p.covers[0].W = 5;
  r.h->placeWebViews({p});
  EXPECT_EQ(placed, 2);
  // NaN is unequal to itself, so the same placement counts as changed on both calls and the count
  // goes from 2 to 4.
  p.frame.X = nan;
  r.h->placeWebViews({p});
  r.h->placeWebViews({p});
  EXPECT_EQ(placed, 4);
  // A web view that can no longer be shown leaves an empty list, handed on once.
  v->w = nullptr;
  // The first call turns one placement into an empty list, which is a change (4 to 5); the second
  // compares empty with empty and is held back.
  r.h->placeWebViews({p});
  r.h->placeWebViews({p});
  EXPECT_EQ(placed, 5);
  EXPECT_TRUE(got.empty());
  // Without the window's hook the surface places them.
  hostRig bare;
  // An empty list equals the host's initial state and reaches nobody, so the count of 1 below
  // comes from the second call alone.
  bare.h->placeWebViews({});
  v->w = platformView();
  bare.h->placeWebViews({p});
  EXPECT_EQ(bare.surface->count("PlaceWebViews"), 1);
}

TEST(WindowHost, WakeTimerFiresAtLeastOneMillisecondLater) {
  hostRig r;
  r.h->afterTimer(timePoint{});
  EXPECT_TRUE(r.timers.made.empty());  // the zero time makes no timer
  // A moment already 5 s past is raised to the 1 ms minimum instead of giving a negative delay.
  r.h->afterTimer(r.t - 5s);
  ASSERT_EQ(r.timers.made.size(), 1u);
  auto* wake = r.timers.made[0];
  EXPECT_TRUE(wake->armed);
  EXPECT_EQ(wake->delay, 1ms);
  // The same timer is armed again, replacing the pending moment; no second one is made.
  r.h->afterTimer(r.t + 250ms);
  EXPECT_EQ(wake->delay, 250ms);
  wake->fire();
  EXPECT_EQ(r.invalidates, 1);
  r.h->afterTimer(timePoint{});
  EXPECT_FALSE(wake->armed);
  EXPECT_EQ(r.timers.made.size(), 1u);
}

TEST(WindowHost, RepaintTimerPostsTheEnginesRepaint) {
  hostRig r;
  r.frame();
  // Empties the queue, so the one entry found after firing is the timer's own.
  r.runPosted();
  r.h->rt->repaintDue = r.t + 10ms;
  r.h->repaintTimer(r.t + 10ms);
  testing::fakeTimers::timer* rep = nullptr;
  // Other timers may exist by now, such as the 2 s idle one, so the repaint timer is picked out by
  // its delay.
  for (auto* t : r.timers.made)
    if (t->armed && t->delay == 10ms) rep = t;
  ASSERT_NE(rep, nullptr);
  const int before = r.surface->count("RequestFrame");
  // The function runs on a timer thread, so it only posts; the engine is reached when the posted
  // work runs.
  rep->fire();
  ASSERT_EQ(r.posted.size(), 1u);
  r.t += 10ms;
  r.runPosted();
  EXPECT_EQ(r.surface->count("RequestFrame"), before + 1);
}

TEST(WindowHost, IdleFreesTheFrameBufferTwoSecondsAfterTheLastFrame) {
  auto s = std::make_shared<testing::hostSurfaceFull>();
  hostRig r(s);
  r.frame();
  r.runPosted();  // Ready
  ASSERT_EQ(r.timers.made.size(), 1u);
  auto* idle = r.timers.made[0];
  EXPECT_EQ(idle->delay, 2s);
  EXPECT_FALSE(r.h->soft.Image.Pix.empty());
  // Frames every 16 ms keep the buffer; the timer is not pushed back by them.
  for (int i = 0; i < 125; i++) {
    r.t += 16ms;
    r.frame();
  }
  // 125 frames of 16 ms make exactly 2 s, yet the timer was armed only once; frames just move the
  // moment it checks against.
  EXPECT_EQ(idle->resets, 1);
  idle->fire();
  r.runPosted();
  EXPECT_FALSE(r.h->soft.Image.Pix.empty());
  EXPECT_EQ(s->count("Idle"), 0);
  EXPECT_EQ(idle->resets, 2);
  EXPECT_EQ(idle->delay, 2s);  // re-armed for what is left of the 2 s
  // Then nothing more is presented.
  r.t += 2s;
  // A full 2 s now separate the clock from the last frame, so the buffer goes and the surface is
  // told once.
  idle->fire();
  r.runPosted();
  EXPECT_TRUE(r.h->soft.Image.Pix.empty());
  EXPECT_EQ(s->count("Idle"), 1);
  // The next frame draws into a new buffer.
  r.frame();
  EXPECT_FALSE(r.h->soft.Image.Pix.empty());
}

TEST(WindowHost, LateIdleAfterDetachDoesNothing) {
  auto s = std::make_shared<testing::hostSurfaceFull>();
  hostRig r(s);
  r.frame();
  r.runPosted();
  auto* idle = r.timers.made[0];
  r.conn->Detach();
  EXPECT_FALSE(idle->armed);
  EXPECT_TRUE(r.h->rt->closed);
  s->calls.clear();
  // Well past the 2 s limit, so only the detach can explain why nothing happens. Firing a stopped
  // timer plays a callback that was already under way when Stop came.
  r.t += 5s;
  idle->fire();
  r.runPosted();
  EXPECT_TRUE(s->calls.empty());
}

TEST(WindowHost, CaptureBeforeAnyFrameRunsOne) {
  hostRig r(std::make_shared<testing::hostSurface>(), true, [](Context& ctx) {
    ctx.build()->root->Background(RGB(10, 20, 30));
  });
  const surface::Capture c = r.conn->Capture();
  ASSERT_EQ(c.Width, 100);
  ASSERT_EQ(c.Height, 50);
  // Four bytes a pixel in the order red, green, blue, alpha: 100 x 50 x 4 = 20000.
  ASSERT_EQ(c.Pixels.size(), 100u * 50 * 4);
  EXPECT_EQ(c.Pixels[0], 10);
  EXPECT_EQ(c.Pixels[1], 20);
  EXPECT_EQ(c.Pixels[2], 30);
  EXPECT_EQ(c.Pixels[3], 255);
  // Outside a frame event the frame only asked for another.
  EXPECT_EQ(r.surface->count("PresentPixels"), 0);
  EXPECT_EQ(r.readies, 0);
}

}  // namespace windowhosttest
}  // namespace ruvi::ui
