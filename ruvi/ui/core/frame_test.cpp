/*
 * Tests the frame loop from outside: how many build passes run, whether a frame rebuilds or only
 * repaints, what is asked of the host afterwards, and which cursor is shown. A frameRig runs an
 * engine with a recording host; its body acts as the view, its clock moves only when a test sets
 * it, and views counts the runs. Tests change engine flags from the body because runFrame clears
 * them before the view and reads them after it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using testing::frameRig;
using testing::recordingHost;
using K = platform::SurfaceEventKind;

// Consumed input asks for another pass so the view can see its effect, up to three in total.
// However many run, the frame number goes up by one and the result is presented once.
TEST(FrameTest, PassesRunWhileInputIsConsumed) {
  struct row {
    const char* name;
    int consumingPasses;  // the first passes that consume input
    int passes;
  };
  const row rows[] = {{"nothing consumed", 0, 1}, {"first pass consumes", 1, 2}, {"every pass consumes", 99, 3}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frameRig rig;
    rig.body = [&](context&) {
      // runFrame clears consumed before each pass, so it has to be set again in every pass that
      // should count.
      if (rig.e->pass < r.consumingPasses) rig.e->consumed = true;
    };
    rig.frame();
    EXPECT_EQ(rig.views, r.passes);
    EXPECT_EQ(rig.e->frame, 1u);
    EXPECT_EQ(rig.h.count(recordingHost::opPresent), 1);
    EXPECT_FALSE(rig.e->inFrame);
  }
}

// The close is deferred, runFrame returns right after the view without painting, and its
// end-of-frame guard then performs the close.
TEST(FrameTest, CloseFromTheViewAbandonsTheFrame) {
  frameRig rig;
  rig.body = [&](context&) { rig.e->close(); };
  rig.frame();
  EXPECT_EQ(rig.views, 1);
  EXPECT_EQ(rig.e->paints, 0u);
  EXPECT_EQ(rig.h.count(recordingHost::opPresent), 0);
  EXPECT_TRUE(rig.e->closed);
  EXPECT_FALSE(rig.e->public_->Valid());
  EXPECT_EQ(rig.h.after, timePoint{});  // the timers were cancelled
  // This call comes from close itself; the abandoned frame never reached next().
  EXPECT_EQ(rig.h.count(recordingHost::opRepaintTimer), 1);
  // Tried through the rig and directly: a closed engine starts no new frame.
  rig.frame();
  rig.e->runFrame();
  EXPECT_EQ(rig.views, 1);
  EXPECT_EQ(rig.e->frame, 1u);
}

// A request inside a frame is dropped because next() decides about the following frame anyway;
// honouring it here would keep an idle window drawing.
TEST(FrameTest, RequestFrameDuringAFrameDoesNothing) {
  frameRig rig;
  rig.body = [&](context&) { rig.e->requestFrame(); };
  rig.frame();
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 0);
  rig.body = nullptr;
  rig.e->requestFrame();
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 1);
}

// The first paint is followed by at most two more, each after making room. If the atlas is still
// full the frame is presented as it is, rather than looping on.
TEST(FrameTest, FullAtlasIsPaintedThreeTimesThenPresented) {
  frameRig rig;
  rig.fs.eng->huge = true;
  rig.body = [&](context& c) {
    frameRig::box(c, 50, 50)->Draw([&](Painter&, Rect) {
      // The callback runs again on every paint, so the oversized glyphs fill the atlas each time.
      for (uint32_t id = 1; id <= 5; id++) rig.fs.sys.Glyph(rig.fs.eng->fontOf(12), id, 1, 0, text::Shade{}, false);
    });
  };
  rig.frame();
  EXPECT_EQ(rig.e->paints, 3u);
  EXPECT_EQ(rig.h.count(recordingHost::opPresent), 1);

  rig.fs.eng->huge = false;
  rig.e->paints = 0;
  rig.frame();
  EXPECT_EQ(rig.e->paints, 1u);
}

// A frame after a caret-blink repaint request: repaint only, unless something
// else happened in between.
TEST(FrameTest, RepaintOnlyPath) {
  struct row {
    const char* name;
    std::function<void(frameRig&)> between;
    bool repaintOnly;
  };
  const row rows[] = {
      {"nothing else", [](frameRig&) {}, true},
      {"pointer moved", [](frameRig& r) { r.send(K::PointerMove); }, false},
      {"key pressed", [](frameRig& r) { r.send(K::KeyPress); }, false},
      {"resized", [](frameRig& r) { r.h.sizeValue.w = 300; }, false},
      {"scale changed", [](frameRig& r) { r.h.sizeValue.scale = 2; }, false},
      {"new text generation", [](frameRig& r) { r.fs.sys.SetLanguage("de"); }, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frameRig rig;
    // A repaint time with nothing animating makes next() set redraw and arm the timer instead of
    // asking for a frame.
    rig.body = [&](context&) { rig.e->repaintAt = rig.t + 500ms; };
    rig.frame();
    ASSERT_TRUE(rig.e->redraw);
    EXPECT_EQ(rig.h.repaint, rig.t + 500ms);
    rig.t += 500ms;
    // Requests the frame directly and leaves redraw set; engine::requestFrame would clear it and
    // force a full frame.
    rig.e->repaintNow();
    EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 1);
    r.between(rig);
    const int views = rig.views, paints = rig.e->paints, presents = rig.h.count(recordingHost::opPresent);
    rig.frame();
    EXPECT_EQ(rig.views == views, r.repaintOnly);
    // A repaint reuses the last tree and does not advance the frame number, while both paths paint
    // and present exactly once.
    EXPECT_EQ(rig.e->frame, r.repaintOnly ? 1u : 2u);
    EXPECT_EQ(rig.e->paints, static_cast<uint64_t>(paints + 1));
    EXPECT_EQ(rig.h.count(recordingHost::opPresent), presents + 1);
  }
}

// Animating needs a full frame and wins over repainting, which wins over a repaint time. An
// occluded window gets no request and no timer; the wish is remembered in held.
TEST(FrameTest, NextFrameDecision) {
  struct row {
    const char* name;
    bool animating, repainting, repaintAt, occluded;
    int requests;
    bool redraw, due, held;
  };
  const row rows[] = {
      {"idle", false, false, false, false, 0, false, false, false},
      {"animating beats all", true, true, true, false, 1, false, false, false},
      {"repainting beats a time", false, true, true, false, 1, true, false, false},
      {"repaint time", false, false, true, false, 0, true, true, false},
      {"occluded animation", true, false, false, true, 0, false, false, true},
      {"occluded repaint time", false, false, true, true, 0, false, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frameRig rig;
    rig.h.hidden = r.occluded;
    rig.body = [&](context&) {
      rig.e->animating = r.animating;
      rig.e->repainting = r.repainting;
      if (r.repaintAt) rig.e->repaintAt = rig.t + 20ms;
    };
    rig.frame();
    EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), r.requests);
    EXPECT_EQ(rig.e->redraw, r.redraw);
    // An empty time is also passed to the host, which clears a timer armed earlier.
    EXPECT_EQ(rig.h.repaint, r.due ? rig.t + 20ms : timePoint{});
    EXPECT_EQ(rig.e->held, r.held);
  }
}

// The first visibility event turns the held wish into a request and ends the hold, so the second
// has nothing left to release.
TEST(FrameTest, OcclusionChangeReleasesTheHeldFrame) {
  frameRig rig;
  rig.h.hidden = true;
  rig.body = [&](context&) { rig.e->animating = true; };
  rig.frame();
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 0);
  rig.send(K::VisibilityChanged);
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 1);
  rig.send(K::VisibilityChanged);
  EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), 1);
}

// A timer may fire up to a millisecond early and still count. At 2000us early the call is ignored
// and the due time stays; at 500us it requests the frame and clears it.
TEST(FrameTest, RepaintTimerWithinAMillisecond) {
  struct row {
    std::chrono::microseconds early;
    int requests;
  };
  for (const row& r : {row{2000us, 0}, row{500us, 1}, row{0us, 1}}) {
    SCOPED_TRACE(r.early.count());
    frameRig rig;
    rig.body = [&](context&) { rig.e->repaintAt = rig.t + 16ms; };
    rig.frame();
    const timePoint due = rig.t + 16ms;
    rig.t = due - r.early;
    rig.e->repaintNow();
    EXPECT_EQ(rig.h.count(recordingHost::opRequestFrame), r.requests);
    EXPECT_EQ(rig.e->repaintDue == timePoint{}, r.requests == 1);
  }
}

// Both wake-ups are in before the frame, and the earlier one wins whichever thread came first.
// armTimer takes the time out, so the second frame passes an empty one.
TEST(FrameTest, WakeUpsFromTwoThreads) {
  frameRig rig;
  const timePoint t = rig.t;
  std::thread a([&] { rig.e->scheduleAt(t + 500ms); });
  std::thread b([&] { rig.e->scheduleAt(t + 100ms); });
  a.join();
  b.join();
  rig.frame();
  EXPECT_EQ(rig.h.after, t + 100ms);
  rig.frame();
  EXPECT_EQ(rig.h.after, timePoint{});
  EXPECT_EQ(rig.h.count(recordingHost::opAfterTimer), 2);
}

// A web view that is never shown.
struct idleWebView : surface::WebView {
  std::shared_ptr<platform::WebView> SurfaceWebView(surface::Conn*) override { return nullptr; }
};

TEST(FrameTest, CursorChoice) {
  frameRig rig;
  engine& e = *rig.e;
  // A state stores its cursor plus one, so that 0 can mean it has none of its own.
  auto make = [&](uint64_t id, uint8_t cursor, uint32_t flags) {
    state* st = e.lookState(id).first;
    st->cursor = cursor;
    st->flags = flags;
    return st;
  };
  state* inner = make(10, 0, 0);
  state* button = make(11, 0, flagClickable);
  make(12, 1 + static_cast<uint8_t>(platform::Cursor::Crosshair), 0);
  state* pressed = make(13, 1 + static_cast<uint8_t>(platform::Cursor::Grab), 0);
  make(14, 1 + static_cast<uint8_t>(platform::Cursor::Pointer), 0);
  struct row {
    const char* name;
    std::vector<uint64_t> hover;
    bool press;
    platform::Cursor want;
  };
  // The hover list runs from the innermost element outwards. An id without a state, such as 99, is
  // skipped, and a clickable element without a cursor ends the search at the default arrow, so 12
  // behind 11 is not reached.
  const row rows[] = {
      {"innermost with a cursor", {10, 99, 12, 14}, false, platform::Cursor::Crosshair},
      {"clickable stops at the arrow", {10, 11, 12}, false, platform::Cursor::Default},
      {"the press wins", {12}, true, platform::Cursor::Grab},
      {"outer cursor", {10, 14}, false, platform::Cursor::Pointer},
  };
  (void)inner;
  (void)button;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    e.hover = r.hover;
    pressed->pressed = r.press;
    // A held press with its own cursor is looked at before the hover list, so Grab stays while the
    // pointer is over 12.
    e.pressed = r.press ? pressed : nullptr;
    e.updateCursor();
    EXPECT_EQ(rig.h.cursor, r.want);
  }

  // Over a web view the engine leaves the cursor, and sends its own again after.
  state* web = make(20, 0, 0);
  web->webView = std::make_shared<idleWebView>();
  e.pressed = nullptr;
  e.hover = {20, 14};
  const int sent = rig.h.count(recordingHost::opSetCursor);
  e.updateCursor();
  EXPECT_EQ(rig.h.count(recordingHost::opSetCursor), sent);
  // 255 stands for no cursor sent. The last row had already sent Pointer, so without this value
  // the next update would find it unchanged and leave the web view's cursor showing.
  EXPECT_EQ(e.cursor, 255);
  e.hover = {14};
  e.updateCursor();
  EXPECT_EQ(rig.h.count(recordingHost::opSetCursor), sent + 1);
  EXPECT_EQ(rig.h.cursor, platform::Cursor::Pointer);
}

}  // namespace
}  // namespace ruvi::ui
