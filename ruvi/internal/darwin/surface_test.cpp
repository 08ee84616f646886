// The drawing surface over the stand-ins: frame pacing under the fake clock (display
// link and timers), pixel presentation as layer contents, the size and focus events, and
// the input events as tables of AppKit events and the surface events they become.
#include "ruvi/internal/darwin/surface.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/cf.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using Kind = platform::SurfaceEventKind;
using ID = objc::ID;

constexpr unsigned long kShift = 1u << 17, kControl = 1u << 18, kCommand = 1u << 20;

// The fixture's monotonic clock: the stand-ins' fake time, which only the test moves
// (and which the display link's ticks and the frame timers follow).
frameTime fakeMonotonic() {
  static const auto cfNow = desktop<double (*)()>("CFAbsoluteTimeGetCurrent");
  return frameTime(std::chrono::duration_cast<frameTime::duration>(std::chrono::duration<double>(cfNow())));
}

class Surface : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    settle_ = control<int (*)()>("zrak_settle");
    hideLink_ = control<void (*)(int)>("zrak_hide_display_link");
    ensureDisplay();
    setDevice(1, 60, 0);
    desktop<void (*)(double)>("zrcf_fake_time")(1000);
    steady_ = std::exchange(frameNow, fakeMonotonic);
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
  }
  void TearDown() override {
    frameNow = steady_;
    desktop<void (*)()>("zrd_drag_cancel")();  // a drag a failed case left running
    for (auto& w : made_) w->Close();
    settle_();
    hideLink_(0);
    desktop<void (*)(const char*, int)>("zrd_set_keyboard")("us", 0);
    desktop<void (*)()>("zrcf_real_time")();
    Service::TearDown();
  }

  static void setDevice(std::uint32_t id, double fps, int p3) {
    desktop<int (*)(std::uint32_t, double, int)>("zrd_set_display_device")(id, fps, p3);
  }
  // A shown native-content window; its surface; the handler's events from now on.
  std::shared_ptr<window> make(bool show = true) {
    platform::WindowOptions o;
    o.Title = "Surface";
    o.Width = 400;
    o.Height = 300;
    o.X = 100;
    o.Y = 100;
    o.Resizable = o.Closable = o.Movable = true;
    o.Surface = true;
    h_ = std::make_shared<platformtest::WindowRecorder>();
    auto r = b_->NewWindow(o, h_);
    EXPECT_TRUE(r.has_value());
    auto w = asWindow(*r);
    made_.push_back(w);
    if (show) w->Show();
    settle_();
    h_->events.clear();
    return w;
  }
  // A hardware event from the desktop (the platform's event type and flags).
  void inject(std::uint32_t type, std::uint64_t flags, double x, double y, std::int64_t keycode = 0) {
    injectEvent(type, flags, x, y, 0, keycode);
  }
  void advance(double seconds) { desktop<double (*)(double)>("zrcf_advance")(seconds); }
  // The ticks and timers due now, then one settled pass.
  void tick() {
    desktop<int (*)(void*)>("zrcf_run_due_timers")(CFRunLoopGetMain());
    settle_();
  }
  int count(Kind k) const {
    int n = 0;
    for (const auto& e : h_->events) n += e.Kind == k;
    return n;
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : h_->events) out.push_back(e.Kind);
    return out;
  }
  ID event(unsigned long type, double x, double y, unsigned long flags = 0, long button = 0, unsigned short key = 0,
           double dx = 0, double dy = 0, bool precise = false) {
    using make = ID (*)(unsigned long, double, double, unsigned long, long, long, unsigned short, double, double, int,
                        int, ID);
    return control<make>("zrak_make_event")(type, x, y, flags, button, 1, key, dx, dy, precise, 0, w_ ? w_->win : ID{});
  }

  int (*settle_)() = nullptr;
  void (*hideLink_)(int) = nullptr;
  frameTime (*steady_)() = nullptr;
  std::shared_ptr<platformtest::WindowRecorder> h_;
  std::shared_ptr<window> w_;
  std::vector<std::shared_ptr<window>> made_;
};

TEST_F(Surface, FrameIntervalFollowsTheScreen) {
  auto w = make();
  const struct {
    double fps;
    std::int64_t interval;
  } rows[] = {{60, 16'666'666}, {120, 8'333'333}, {144, 6'944'444}, {24, 33'333'333}, {0, 16'666'666}};
  for (const auto& r : rows) {
    setDevice(1, r.fps, 0);
    EXPECT_EQ(w->surf->refresh(), r.interval) << r.fps;
  }
  setDevice(1, 60, 1);
  EXPECT_TRUE(w->surf->WideGamut());
  setDevice(1, 60, 0);
  EXPECT_FALSE(w->surf->WideGamut());
  EXPECT_FALSE(w->surf->Occluded());
  EXPECT_FALSE(w->surf->ShowsMaterial());
  const auto n = w->surf->Native();
  EXPECT_EQ(n.View, w->surf->view.word);
  EXPECT_EQ(n.Layer, send(w->surf->view, "layer").word);
  EXPECT_NE(n.Layer, 0u);
}

TEST_F(Surface, DisplayLinkPacesOneFramePerTick) {
  auto w = make();
  auto& s = *w->surf;
  ASSERT_TRUE(s.link);
  // Long idle and visible: drawn at once in this pass, the link stays paused.
  s.RequestFrame();
  EXPECT_FALSE(s.linkRunning);
  settle_();
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Frame});

  // Ten requests before the next tick give one frame, at the tick.
  h_->events.clear();
  advance(0.005);
  for (int i = 0; i < 10; ++i) s.RequestFrame();
  EXPECT_TRUE(s.linkRunning);
  settle_();
  EXPECT_EQ(count(Kind::Frame), 0) << "not before the tick";
  advance(1.0 / 60);
  tick();
  EXPECT_EQ(count(Kind::Frame), 1);

  // One idle tick pauses the link; no tick comes after that.
  advance(1.0 / 60);
  tick();
  EXPECT_FALSE(s.linkRunning);
  EXPECT_TRUE(sendBool(s.link, "isPaused"));
  advance(1.0 / 60);
  tick();
  EXPECT_EQ(count(Kind::Frame), 1);

  // 40 ms later on a visible window: at once, without the link.
  h_->events.clear();
  advance(0.040);
  s.RequestFrame();
  EXPECT_FALSE(s.linkRunning);
  settle_();
  EXPECT_EQ(count(Kind::Frame), 1);
}

TEST_F(Surface, ARequestFromAFrameWaitsForTheNextTick) {
  auto w = make();
  auto& s = *w->surf;
  int again = 1;
  h_->onSurfaceEvent = [&](const platform::SurfaceEvent& e) {
    if (e.Kind == Kind::Frame && again-- > 0) s.RequestFrame();
    return true;
  };
  s.RequestFrame();
  settle_();
  EXPECT_EQ(count(Kind::Frame), 1) << "not twice in one pass";
  advance(1.0 / 60);
  tick();
  EXPECT_EQ(count(Kind::Frame), 2);

  // A second updateLayer in the same pass postpones instead of drawing.
  h_->events.clear();
  advance(1.0);
  send(s.view, "updateLayer");
  send(s.view, "updateLayer");
  EXPECT_EQ(count(Kind::Frame), 1);
  EXPECT_TRUE(s.due);
}

TEST_F(Surface, AnOccludedWindowResumesTheLink) {
  auto w = make(false);
  auto& s = *w->surf;
  advance(0.040);
  s.RequestFrame();
  EXPECT_TRUE(s.linkRunning) << "not visible: the link paces the frame";
  EXPECT_TRUE(s.Occluded());
  advance(1.0 / 60);
  tick();
  EXPECT_EQ(count(Kind::Frame), 1);
}

TEST_F(Surface, TimersPaceWithoutDisplayLink) {
  hideLink_(1);
  auto w = make();
  auto& s = *w->surf;
  ASSERT_FALSE(s.link);
  s.RequestFrame();
  settle_();
  EXPECT_EQ(count(Kind::Frame), 1) << "a full interval has passed: at once";
  for (int i = 0; i < 5; ++i) s.RequestFrame();
  EXPECT_TRUE(s.timing);
  settle_();
  EXPECT_EQ(count(Kind::Frame), 1);
  advance(1.0 / 60);
  tick();
  EXPECT_EQ(count(Kind::Frame), 2);
  EXPECT_FALSE(s.timing);
}

// Frames are paced on the monotonic clock: the wall clock set back an hour between two
// frames (the system's time corrected) must not hold the next frame back by that hour.
TEST_F(Surface, AWallClockSetBackHoldsNoFrameBack) {
  frameNow = steady_;  // the program's own clock
  hideLink_(1);
  auto w = make();
  auto& s = *w->surf;
  s.RequestFrame();
  settle_();
  ASSERT_EQ(count(Kind::Frame), 1);
  desktop<void (*)(double)>("zrcf_fake_time")(1000 - 3600);
  s.RequestFrame();
  settle_();
  advance(1.0 / 60);
  tick();
  EXPECT_EQ(count(Kind::Frame), 2) << "the next frame within one interval";
  EXPECT_FALSE(s.timing);
}

// The tear-down's steps in order: a running drag is cancelled first (its Escape queued
// ahead of every other event), then the display link ends, then the accessibility
// export, then the tracking area is taken off the view and let go, then the view leaves
// the backend's table and is let go last. Stand-ins for the link, the export's
// top-level array, the tracking area and the view note what is done to them.
std::vector<std::string> g_torn;
surface* g_tearing = nullptr;

// Whether the head of the application's queue is an Escape key press; the queue is
// only looked at (a nil date neither waits nor runs the loop).
bool escapeQueued() {
  const ID ev = msgSendNextEvent(send(class_("NSApplication"), "sharedApplication"),
                                 sel("nextEventMatchingMask:untilDate:inMode:dequeue:"), ~std::uint64_t{0}, ID{},
                                 nsString("kCFRunLoopDefaultMode"), 0);
  return ev && sendInt(ev, "type") == 10 && static_cast<std::uint16_t>(sendInt(ev, "keyCode")) == 53;
}

TEST_F(Surface, TearDownEndsTheLinkThenAccessThenTrackingThenTheView) {
  static const objc::Class probe = classDef(
      "TestTearDownProbe", "NSObject", {},
      {{sel("invalidate"), +[](ID, objc::SEL) {
          if (escapeQueued()) g_torn.push_back("drag cancelled");
          g_torn.push_back("link invalidated");
        }},
       {sel("setPaused:"), +[](ID, objc::SEL, objc::BOOL) {}},
       {sel("removeTrackingArea:"), +[](ID, objc::SEL, ID area) {
          g_torn.push_back(area == g_tearing->tracking ? "tracking removed" : "another area removed");
        }},
       {sel("dealloc"), +[](ID self, objc::SEL cmd) {
          const auto* s = g_tearing;
          const std::string what = self == s->topLevel   ? "access"
                                   : self == s->tracking ? "tracking"
                                   : self == s->view     ? "view"
                                                         : "link";
          // Whether the view was still the surface's in the backend's table.
          bool listed = false;
          for (const auto& [v, rec] : current()->bySurface) listed = listed || rec.get() == s;
          g_torn.push_back(what + (listed ? " listed" : " unlisted"));
          sendSuper(self, "TestTearDownProbe", cmd);
        }}});
  ASSERT_TRUE(probe);
  auto w = make();
  auto s = w->surf;
  ASSERT_TRUE(s->link);
  // A drag the content started from a press is running when the window closes.
  for (std::uint32_t type : {1u, 2u}) inject(type, 0, 120, 148);
  settle_();
  auto results = std::make_shared<std::vector<transfer::Result>>();
  platform::DragRequest drag;
  drag.Data = transfer::TextData("x");
  drag.Operations = transfer::OpCopy;
  drag.Done = [results](const transfer::Result& r) { results->push_back(r); };
  s->StartDataDrag(std::move(drag));
  const auto dragging = [] {
    return desktop<int (*)(std::int32_t*, std::uint64_t*, double*, double*)>("zrd_drag_state")(nullptr, nullptr,
                                                                                              nullptr, nullptr) != 0;
  };
  ASSERT_TRUE(dragging());
  ASSERT_FALSE(escapeQueued());
  // The real link and tracking area go now; probes take their places. The real view
  // stays in the window, which holds it; a probe takes its place in the record and
  // the table.
  send(s->link, "invalidate");
  release(s->link);
  send(s->view, "removeTrackingArea:", s->tracking);
  release(s->tracking);
  s->link = alloc("TestTearDownProbe");
  s->tracking = alloc("TestTearDownProbe");
  s->topLevel = alloc("TestTearDownProbe");
  auto& table = current()->bySurface;
  const ID realView = s->view;
  s->view = alloc("TestTearDownProbe");
  table.erase(realView);
  table[s->view] = s;
  release(realView);
  g_torn.clear();
  g_tearing = s.get();
  made_.clear();
  w->Close();
  g_tearing = nullptr;
  EXPECT_EQ(g_torn, (std::vector<std::string>{"drag cancelled", "link invalidated", "link listed", "access listed",
                                               "tracking removed", "tracking listed", "view unlisted"}));
  // The queued Escape ends the drag through AppKit once the loop runs.
  settle_();
  EXPECT_FALSE(dragging());
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].Operation, transfer::OpNone);
  EXPECT_TRUE((*results)[0].Canceled);
  EXPECT_FALSE((*results)[0].Err);
  EXPECT_EQ(dataDragEntries(), (std::pair<std::size_t, std::size_t>{0, 0})) << "every drag entry gone";
}

TEST_F(Surface, LiveResizeDrawsEveryStepAfterItsResize) {
  auto w = make();
  control<int (*)(void*, int, double)>("zrak_drag_window_edge")(w->win.ptr(), 1, 40);
  settle_();
  std::vector<Kind> got;
  for (Kind k : kinds())
    if (k == Kind::Frame || k == Kind::Resize) got.push_back(k);
  // Two drag steps, each a resize followed by its frame in the same pass.
  EXPECT_EQ(got, (std::vector<Kind>{Kind::Resize, Kind::Frame, Kind::Resize, Kind::Frame}));
  EXPECT_DOUBLE_EQ(w->surf->Size().Width, 440);
}

TEST_F(Surface, AnotherScaleIsAResize) {
  auto w = make();
  ASSERT_EQ(desktop<int (*)(std::uint32_t, double, double, double, double, double)>("zrd_add_display")(7, 1440, 0, 1440,
                                                                                                      900, 2),
            0);
  w->SetBounds({1500, 100, 400, 300});
  settle_();
  EXPECT_GE(count(Kind::Resize), 1);
  EXPECT_GE(count(Kind::Frame), 1) << "and redraws";
  EXPECT_DOUBLE_EQ(w->surf->Size().Scale, 2);
  desktop<int (*)(std::uint32_t)>("zrd_remove_display")(7);
}

TEST_F(Surface, FocusAndNothingAfterClose) {
  auto w = make();
  auto& s = *w->surf;
  const ID view = s.view;
  EXPECT_TRUE(sendBool(view, "resignFirstResponder"));
  EXPECT_TRUE(sendBool(view, "becomeFirstResponder"));
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::FocusLost, Kind::FocusGained}));
  h_->events.clear();
  auto keep = w->surf;
  retain(view);
  w->Close();
  settle_();
  keep->RequestFrame();
  send(view, "ruviTick:", ID{});
  send(view, "ruviTimer:", ID{});
  EXPECT_TRUE(sendBool(view, "becomeFirstResponder"));
  send(view, "updateLayer");
  EXPECT_TRUE(h_->events.empty());
  EXPECT_FALSE(surfaceOf(view));
  EXPECT_EQ(keep->Size().Width, 0) << "the released view is not reached";
  EXPECT_EQ(keep->Native().View, 0u);
  release(view);
}

// --- pixels ----------------------------------------------------------------------------

TEST_F(Surface, PixelsBecomeTheLayersContents) {
  auto w = make();
  auto& s = *w->surf;
  using rgbaOf = const std::uint8_t* (*)(const void*, std::size_t*, std::size_t*);
  const auto rgba = desktop<rgbaOf>("zrcg_image_rgba");
  const ID layer = send(s.view, "layer");
  // 2 × 2, opaque BGRA with a padded stride: blue, green / red, white.
  const std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 9, 9, 9, 9,
                                        0, 0, 255, 255, 255, 255, 255, 255, 9, 9, 9, 9};
  s.PresentPixels(px.data(), 2, 2, 12);
  const ID first = send(layer, "contents");
  ASSERT_TRUE(first);
  std::size_t iw = 0, ih = 0;
  const std::uint8_t* p = rgba(first.ptr(), &iw, &ih);
  ASSERT_TRUE(p);
  EXPECT_EQ(iw, 2u);
  EXPECT_EQ(ih, 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + 16),
            (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
  EXPECT_DOUBLE_EQ(msgSendFloat(layer, sel("contentsScale")), 1);

  s.presentPixels(px.data(), px.size() - 1, 2, 2, 12);
  EXPECT_EQ(send(layer, "contents"), first) << "one byte short keeps the picture";
  s.PresentPixels(px.data(), 0, 2, 12);
  EXPECT_EQ(send(layer, "contents"), first) << "width 0 shows nothing new";
  s.PresentPixels(px.data(), 2, 2, 7);
  EXPECT_EQ(send(layer, "contents"), first) << "rows shorter than the pixels: no image";
}

TEST_F(Surface, PresentedPixelsShowInAScreenshot) {
  auto w = make();
  const platform::Rect c = w->ContentBounds();
  // A 2× frame: the left half red, the right half blue, a green band at the top.
  const int pw = c.Width * 2, ph = c.Height * 2;
  std::vector<std::uint8_t> px(std::size_t(pw) * ph * 4);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * pw + x) * 4];
      const bool top = y < 40, left = x < pw / 2;
      p[0] = top ? 0 : left ? 0 : 255;   // blue
      p[1] = top ? 255 : 0;              // green
      p[2] = top ? 0 : left ? 255 : 0;   // red
      p[3] = 255;
    }
  // Leaving a run of the loop commits nothing; the turn that goes to wait does.
  const std::uint64_t commits = w->surf->Commits();
  const auto notify = desktop<void (*)(const void*, unsigned long)>("zrcf_notify_observers");
  const void* mainLoop = desktop<const void* (*)()>("CFRunLoopGetMain")();
  notify(mainLoop, 128);
  EXPECT_EQ(w->surf->Commits(), commits);
  w->surf->PresentPixels(px.data(), pw, ph, pw * 4);
  settle_();
  EXPECT_GT(w->surf->Commits(), commits);
  using capture = std::uint8_t* (*)(double, double, double, double, std::size_t*, std::size_t*);
  std::size_t cw = 0, ch = 0;
  std::uint8_t* shot = desktop<capture>("zrd_capture_pixels")(c.X, c.Y, c.Width, c.Height, &cw, &ch);
  ASSERT_TRUE(shot);
  ASSERT_EQ(cw, std::size_t(c.Width));
  auto at = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = shot + (y * cw + x) * 4;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(5, 5), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(at(50, 100), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(cw - 50, 100), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(at(cw / 2 - 1, ch - 1), (std::vector<int>{255, 0, 0}));
  std::free(shot);
}

// --- input -----------------------------------------------------------------------------

TEST_F(Surface, PointerButtons) {
  w_ = make();
  auto& s = *w_->surf;
  const ID v = s.view;
  // Window coordinates: the content is 272 high, so y 262 is 10 points from the top.
  const ID ctrlDown = event(1, 20, 262, kControl);
  send(v, "mouseDown:", ctrlDown);
  send(v, "mouseDragged:", event(6, 25, 262, kControl));
  send(v, "mouseUp:", event(2, 25, 262));
  const ID plain = event(1, 30, 262);
  send(v, "mouseDown:", plain);
  send(v, "otherMouseDown:", event(25, 1, 1, 0, 3));
  send(v, "otherMouseDragged:", event(27, 1, 1, 0, 3));
  send(v, "otherMouseUp:", event(26, 1, 1, 0, 3));
  send(v, "otherMouseDown:", event(25, 1, 1, 0, 4));
  send(v, "otherMouseDown:", event(25, 1, 1, 0, 5));
  const struct {
    Kind kind;
    int button;
    platform::Key key;
  } want[] = {{Kind::ButtonPress, 1, 0},  {Kind::PointerMove, 1, 0}, {Kind::ButtonRelease, 1, 0},
              {Kind::ButtonPress, 0, 0},  {Kind::KeyPress, 0, 76},   {Kind::KeyRelease, 0, 76},
              {Kind::KeyPress, 0, 77},    {Kind::ButtonPress, 2, 0}};
  ASSERT_EQ(h_->events.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(h_->events[i].Kind, want[i].kind) << i;
    EXPECT_EQ(h_->events[i].Button, want[i].button) << i;
    EXPECT_EQ(h_->events[i].Key, want[i].key) << i;
  }
  EXPECT_DOUBLE_EQ(h_->events[0].X, 20);
  EXPECT_DOUBLE_EQ(h_->events[0].Y, 10);
  EXPECT_EQ(h_->events[0].Mods, platform::ModControl);
  EXPECT_EQ(w_->lastMouseDown, plain) << "only the plain press replaces the last mouse-down";
}

TEST_F(Surface, WheelAndTrackpad) {
  w_ = make();
  const ID v = w_->surf->view;
  send(v, "scrollWheel:", event(22, 10, 10, 0, 0, 0, 0, 1, false));
  send(v, "scrollWheel:", event(22, 10, 10, kShift, 0, 0, 2, 3.5, true));
  ASSERT_EQ(h_->events.size(), 2u);
  EXPECT_DOUBLE_EQ(h_->events[0].DY, -40);
  EXPECT_FALSE(h_->events[0].Precise);
  EXPECT_DOUBLE_EQ(h_->events[1].DY, -3.5);
  EXPECT_DOUBLE_EQ(h_->events[1].DX, -2);
  EXPECT_TRUE(h_->events[1].Precise);
  EXPECT_EQ(h_->events[1].Mods, platform::ModShift);
}

TEST_F(Surface, KeysByMeaningAndByPlace) {
  w_ = make();
  const ID v = w_->surf->view;
  const auto keyboard = desktop<void (*)(const char*, int)>("zrd_set_keyboard");
  const struct {
    const char* layout;
    bool iso;
    unsigned short code;
    platform::Key key, physical;
  } rows[] = {
      {"us", true, 10, 38, 38},  // the key left of 1 on ISO keyboards
      {"us", true, 50, 0, 0},    // the extra ISO key beside left Shift
      {"us", false, 50, 38, 38},
      {"fr", false, 12, 50, 66},  // AZERTY's A where US has Q
      {"us", false, 83, 41, 0},   // keypad 1
      {"us", false, 76, 1, 1},    // keypad Enter
      {"us", false, 123, 12, 12},
  };
  for (const auto& r : rows) {
    keyboard(r.layout, r.iso);
    h_->events.clear();
    send(v, "keyDown:", event(10, 0, 0, 0, 0, r.code));
    send(v, "keyUp:", event(11, 0, 0, 0, 0, r.code));
    ASSERT_EQ(h_->events.size(), 2u) << r.code;
    EXPECT_EQ(h_->events[0].Kind, Kind::KeyPress);
    EXPECT_EQ(h_->events[1].Kind, Kind::KeyRelease);
    for (const auto& e : h_->events) {
      EXPECT_EQ(e.Key, r.key) << r.layout << " " << r.code;
      EXPECT_EQ(e.PhysicalKey, r.physical) << r.layout << " " << r.code << (r.iso ? " ISO" : "");
    }
  }
}

TEST_F(Surface, ModifiersEditCommandsAndPointerLeaving) {
  w_ = make();
  auto& s = *w_->surf;
  const ID v = s.view;
  platform::TextInputState field;
  field.Active = true;
  s.SetTextInput(field);
  send(v, "keyDown:", event(10, 0, 0, kCommand, 0, 8));  // Command-C in a focused field
  send(v, "flagsChanged:", event(12, 0, 0, kShift | kCommand));
  send(v, "pasteAsPlainText:", ID{});
  send(v, "copy:", ID{});
  send(v, "mouseEntered:", event(8, 1, 1));
  EXPECT_TRUE(s.inside);
  send(v, "mouseExited:", event(9, 1, 1));
  EXPECT_FALSE(s.inside);
  ASSERT_EQ(h_->events.size(), 5u);
  EXPECT_EQ(h_->events[0].Kind, Kind::KeyPress);
  EXPECT_EQ(h_->events[0].Key, 52);
  EXPECT_EQ(h_->events[0].Mods, platform::ModCommand);
  EXPECT_EQ(h_->events[1].Kind, Kind::ModifiersChanged);
  EXPECT_EQ(h_->events[1].Mods, platform::ModShift | platform::ModCommand);
  EXPECT_EQ(h_->events[2].Kind, Kind::EditCommand);
  EXPECT_EQ(h_->events[2].Text, "pasteAndMatchStyle");
  EXPECT_EQ(h_->events[3].Text, "copy");
  EXPECT_EQ(h_->events[4].Kind, Kind::PointerLeave);
}

// A field that wants raw characters: every key press is one kind-7 event, followed by
// the key's characters as inserted text unless they are control or function-key
// characters or a Command chord.
TEST_F(Surface, RawFieldInsertsOnlyPrintableCharacters) {
  w_ = make();
  auto& s = *w_->surf;
  platform::TextInputState field;
  field.Active = true;
  field.NoInputMethod = true;
  s.SetTextInput(field);
  const struct {
    unsigned short code;
    unsigned long flags;
    std::vector<Kind> kinds;
    std::string text;
  } rows[] = {
      {123, 0, {Kind::KeyPress}, ""},                         // Left Arrow (U+F702)
      {36, 0, {Kind::KeyPress}, ""},                          // Return (U+000D)
      {0, 0, {Kind::KeyPress, Kind::InsertText}, "a"},        // A
      {0, kShift, {Kind::KeyPress, Kind::InsertText}, "A"},   // Shift-A
      {8, kCommand, {Kind::KeyPress}, ""},                    // Command-C
  };
  for (const auto& r : rows) {
    h_->events.clear();
    send(s.view, "keyDown:", event(10, 0, 0, r.flags, 0, r.code));
    EXPECT_EQ(kinds(), r.kinds) << r.code;
    if (r.kinds.size() == 2 && h_->events.size() == 2) {
      EXPECT_EQ(h_->events[1].Text, r.text) << r.code;
    }
  }
}

TEST_F(Surface, DesktopInputReachesTheContent) {
  w_ = make();
  // The content's top left is at (100, 128) on the desktop.
  inject(5, 0, 150, 160);
  inject(1, 0, 150, 160);
  inject(2, 0, 150, 160);
  inject(10, 0, 0, 0);
  settle_();
  std::vector<Kind> got;
  for (const auto& e : h_->events)
    if (e.Kind != Kind::Frame) got.push_back(e.Kind);
  EXPECT_EQ(got, (std::vector<Kind>{Kind::PointerMove, Kind::ButtonPress, Kind::ButtonRelease, Kind::KeyPress}));
  for (const auto& e : h_->events) {
    if (e.Kind != Kind::ButtonPress) continue;
    EXPECT_DOUBLE_EQ(e.X, 50);
    EXPECT_DOUBLE_EQ(e.Y, 32);
  }
}

// Command shortcuts go through the menu bar's key equivalents to the first responder's
// Edit actions; without a matching item the key reaches the content as a key press.
TEST_F(Surface, CommandShortcutsReachEditActionsThroughTheMenus) {
  auto item = [](std::int64_t id, std::string label, std::string role, std::string accel) {
    auto m = std::make_shared<platform::MenuItem>();
    m->ID = id;
    m->Label = std::move(label);
    m->Role = std::move(role);
    m->Accelerator = std::move(accel);
    m->Enabled = m->Visible = true;
    return m;
  };
  auto edit = item(1, "Edit", "", "");
  edit->Type = platform::MenuItemType::Submenu;
  edit->Submenu = std::make_shared<platform::Menu>();
  edit->Submenu->Items = {item(2, "Copy", "copy", "CmdOrCtrl+C"),
                          item(3, "Paste and Match Style", "pasteAndMatchStyle", "Alt+Shift+CmdOrCtrl+V"),
                          item(4, "Select All", "selectAll", "CmdOrCtrl+A")};
  auto bar = std::make_shared<platform::Menu>();
  bar->Items = {edit};
  b_->SetApplicationMenu(bar);
  w_ = make();
  constexpr unsigned long kOption = 1u << 19;
  struct Row {
    std::uint64_t flags;
    std::int64_t key;  // the platform's virtual key code
    Kind kind;
    std::string text;
  } rows[] = {
      {kCommand, 8, Kind::EditCommand, "copy"},                                 // C
      {kCommand | kShift | kOption, 9, Kind::EditCommand, "pasteAndMatchStyle"},  // V
      {kCommand, 0, Kind::EditCommand, "selectAll"},                             // A
      {kCommand | kShift, 8, Kind::KeyPress, ""},  // another modifier set: no item
      {kCommand, 7, Kind::KeyPress, ""},           // X: no item
  };
  for (const Row& r : rows) {
    h_->events.clear();
    inject(10, r.flags, 0, 0, r.key);
    inject(11, r.flags, 0, 0, r.key);
    settle_();
    std::vector<platform::SurfaceEvent> got;
    for (const auto& e : h_->events)
      if (e.Kind == Kind::EditCommand || e.Kind == Kind::KeyPress) got.push_back(e);
    ASSERT_EQ(got.size(), 1u) << r.key << " " << r.flags;
    EXPECT_EQ(got[0].Kind, r.kind) << r.key << " " << r.flags;
    if (r.kind == Kind::EditCommand) {
      EXPECT_EQ(got[0].Text, r.text);
    }
  }
  b_->SetApplicationMenu(nullptr);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
