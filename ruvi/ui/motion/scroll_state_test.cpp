// Scroll input through surface events on a real window: nested containers and
// the wheel, Shift and right-to-left rules, the scroll keys, track paging and
// thumb drags, and how all of them meet a tracked scroll state and its glide.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/motion/scroll_state.hpp"

namespace ruvi::ui {
namespace {

using testing::InputWindow;
using testing::surfaceEvent;
using K = platform::SurfaceEventKind;
using platform::ModCommand;
using platform::ModShift;

// Sends events to the window and reads back the offsets of containers, which are addressed by
// element id. The helpers that scroll end with a frame, so that a placement has run before the
// offsets are read.
class ScrollInput : public InputWindow {
 protected:
  void wheel(double x, double y, double dx, double dy, platform::Modifiers mods = 0) {
    platform::SurfaceEvent ev = surfaceEvent(K::Scroll, x, y, 0, 0, mods);
    ev.DX = dx, ev.DY = dy;
    send(ev);
    frame();
  }
  // A key press followed by a frame.
  void press(platform::Key k, platform::Modifiers mods = 0) {
    // This method hides the pointer press of InputWindow, so tests that need that one name the
    // base class.
    key(k, mods);
    frame();
  }
  // The id must belong to a container that already has a state, as at() throws for an unknown one.
  std::pair<double, double> offsets(uint64_t id) {
    return onEngine([&](engine& e) {
      const state& st = *e.states.at(id);
      return std::pair{st.scrollX, st.scrollY};
    });
  }
  void setOffsets(uint64_t id, double x, double y) {
    // The comma expression gives the void call a value for onEngine to hand back.
    onEngine([&](engine& e) { return e.states.at(id)->scrollTo(x, y), 0; });
    frame();
  }
  // The bars of a container as the input sees them.
  scrollBarRects bars(uint64_t id) {
    return onEngine([&](engine& e) {
      const state& st = *e.states.at(id);
      return scrollBars(st.flags, st.x, st.y, st.w, st.h, static_cast<float>(st.contentW),
                        static_cast<float>(st.contentH), static_cast<float>(st.scrollX),
                        static_cast<float>(st.scrollY), e.barWidth, st.rtl, st.barInset);
    });
  }
};

// A vertically scrolling container at (x, y) of w × h over content of height ch.
Element scroller(Context& ctx, float x, float y, float w, float h, float ch) {
  Element s = Scroll(ctx).Absolute().Left(x).Top(y).Size(w, h);
  // Shrink(0) keeps the content at its full height, so that it overflows the container.
  s.Children([&] { Box(ctx).Size(w, ch).Shrink(0); });
  return s;
}

TEST_F(ScrollInput, AnInnerContainerAtItsEndPassesTheWheelOutwards) {
  uint64_t page = 0, list = 0;
  open([&](Context& ctx) {
    Element p = Scroll(ctx).Absolute().Left(0).Top(0).Size(300, 200);
    p.Children([&] {
      Box(ctx).Size(300, 600).Shrink(0).Children([&] { list = scroller(ctx, 0, 0, 200, 100, 300).ID(); });
    });
    page = p.ID();
  });
  // 300 of content in 100 of view puts the end at 200.
  setOffsets(list, 0, 200);
  ASSERT_EQ(offsets(list).second, 200);
  wheel(50, 50, 0, 40);
  EXPECT_EQ(offsets(page).second, 40);
  EXPECT_EQ(offsets(list).second, 200);
  // The page has moved up by 40, so the list covers −40 to 60 and the pointer at 50 is still over
  // it. Scrolling back, the list has room and takes the whole delta.
  wheel(50, 50, 0, -40);
  EXPECT_EQ(offsets(page).second, 40);
  EXPECT_EQ(offsets(list).second, 160);
}

TEST_F(ScrollInput, ShiftTurnsTheWheelSidewaysAndRightToLeftMirrorsOnlyRealSidewaysDeltas) {
  // Captured by reference: the loop changes it and the next frame builds the row in that
  // direction.
  bool rtl = false;
  uint64_t row = 0;
  open([&](Context& ctx) {
    Element r = Row(ctx).Absolute().Left(0).Top(0).Size(200, 50).RowWidth(1);
    if (rtl) r.Direction(RTL);
    r.Children([&] { Box(ctx).Size(400, 50).Shrink(0); });
    row = r.ID();
  });
  const struct {
    const char* name;
    bool rtl;
    double dx, dy;
    platform::Modifiers mods;
    // Expected change of scrollX, which counts from the right end in a right-to-left row. A real
    // sideways delta of 30 therefore gives −30 there, while a wheel turned sideways by Shift keeps
    // its sign.
    double change;
  } cases[] = {
      {"sideways", false, 30, 0, 0, 30},
      {"sideways right to left", true, 30, 0, 0, -30},
      {"shift+wheel", false, 0, 30, ModShift, 30},
      {"shift+wheel right to left", true, 0, 30, ModShift, 30},
      {"shift with a sideways part", false, 10, 30, ModShift, 10},
      {"a plain wheel on a row", false, 0, 30, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtl = c.rtl;
    frame();
    // The range is 400 − 200 = 200, so 100 leaves room both ways and no case is cut short by
    // clamping.
    setOffsets(row, 100, 0);
    wheel(50, 25, c.dx, c.dy, c.mods);
    EXPECT_EQ(offsets(row).first, 100 + c.change);
  }
}

TEST_F(ScrollInput, ScrollKeysMoveTheFocusedContainerOrTheOneUnderThePointer) {
  uint64_t list = 0, plain = 0;
  open([&](Context& ctx) {
    list = scroller(ctx, 0, 0, 200, 100, 1000).Focusable().ID();
    plain = Box(ctx).Absolute().Left(250).Top(0).Size(40, 40).Focusable().ID();
  });
  move(50, 50);
  onEngine([&](engine& e) { return e.focused = list; });
  // The steps run on from one another: 0 to 40, then a page of max(100 − 40, 50) = 60 to 100, back
  // to 40, and so on. The end is 1000 − 100 = 900.
  const struct {
    const char* name;
    platform::Key key;
    platform::Modifiers mods;
    double want;
  } steps[] = {
      {"down", platform::KeyDown, 0, 40},
      {"space pages by the height less 40, at least half", platform::KeySpace, 0, 100},
      {"shift+space pages back", platform::KeySpace, ModShift, 40},
      {"page down", platform::KeyPageDown, 0, 100},
      {"command+down to the end", platform::KeyDown, ModCommand, 900},
      {"home", platform::KeyHome, 0, 0},
      {"end", platform::KeyEnd, 0, 900},
      {"command+up to the top", platform::KeyUp, ModCommand, 0},
      {"shift+down does not scroll", platform::KeyDown, ModShift, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    press(s.key, s.mods);
    EXPECT_EQ(offsets(list).second, s.want);
  }
  // Without a scrolling focus chain the container under the pointer scrolls; with
  // the pointer outside the window nothing does and the press is a shortcut candidate.
  onEngine([&](engine& e) { return e.focused = plain; });
  // The plain box has the focus and does not scroll, so the key goes to the list under the
  // pointer, which the last step left at 0.
  press(platform::KeyDown);
  EXPECT_EQ(offsets(list).second, 40);
  send(surfaceEvent(K::PointerLeave));
  const size_t queued = onEngine([](engine& e) { return e.keys.size(); });
  // Sent without a frame, so that the queue is counted before another frame runs.
  key(platform::KeyDown);
  EXPECT_EQ(onEngine([](engine& e) { return e.keys.size(); }), queued + 1);
  frame();
  EXPECT_EQ(offsets(list).second, 40);
}

TEST_F(ScrollInput, ATrackPressPagesByMostOfTheViewWithinTheContent) {
  uint64_t id = 0;
  open([&](Context& ctx) { id = scroller(ctx, 0, 0, 100, 200, 1000).ID(); });
  setOffsets(id, 0, 500);
  const scrollBarRects b = bars(id);
  ASSERT_TRUE(b.v);
  ASSERT_GT(b.vThumb.Y, b.vTrack.Y + 4);
  // In the strip beside the bar, above the thumb.
  const double stripX = b.vTrack.X + 1, above = b.vTrack.Y + 1;
  // A page is 180 here: 500 to 320 to 140, then clamped to 0, where a further press changes
  // nothing.
  const double wants[] = {320, 140, 0, 0};
  for (double want : wants) {
    click(stripX, above);
    EXPECT_EQ(offsets(id).second, want);
  }
  const scrollBarRects now = bars(id);
  click(now.vThumb.X + 1, now.vThumb.Y + now.vThumb.H + 5);
  EXPECT_EQ(offsets(id).second, 180);
  // Paging leaves no thumb drag behind.
  EXPECT_EQ(onEngine([](engine& e) { return e.scrollDrag.st == nullptr; }), true);
}

TEST_F(ScrollInput, DraggingTheThumbFollowsThePointerOverTheFreeTrack) {
  float contentH = 1000, height = 200;
  uint64_t id = 0;
  open([&](Context& ctx) { id = scroller(ctx, 0, 0, 100, height, contentH).ID(); });
  scrollBarRects b = bars(id);
  const double x = b.vThumb.X + 2, y = b.vThumb.Y + 5;
  // The distance the thumb can travel stands for the whole scroll range, so half of it is 400 of
  // 800 and, once the content has grown to 2000, 900 of 1800.
  const double travel = (b.vTrack.H - 4) - b.vThumb.H;
  send(surfaceEvent(K::ButtonPress, x, y));
  frame();
  ASSERT_TRUE(onEngine([](engine& e) { return e.scrollDrag.st != nullptr; }));
  move(x, y + travel / 2);
  EXPECT_DOUBLE_EQ(offsets(id).second, 400);
  // Content that grows keeps the thumb's share of the track.
  contentH = 2000;
  frame();
  move(x, y + travel / 2);
  EXPECT_DOUBLE_EQ(offsets(id).second, 900);
  move(x, y + travel * 3);
  EXPECT_EQ(offsets(id).second, 1800);
  send(surfaceEvent(K::ButtonRelease, x, y + travel * 3));
  frame();
  EXPECT_TRUE(onEngine([](engine& e) { return e.scrollDrag.st == nullptr; }));

  // A track too short for its thumb moves nothing.
  height = 20;
  contentH = 1000;
  setOffsets(id, 0, 0);
  b = bars(id);
  // The thumb fills the track, so there is no travel to measure the pointer's move against; the
  // press still starts a drag.
  ASSERT_EQ((b.vTrack.H - 4) - b.vThumb.H, 0);
  send(surfaceEvent(K::ButtonPress, b.vThumb.X + 2, b.vThumb.Y + 2));
  frame();
  ASSERT_TRUE(onEngine([](engine& e) { return e.scrollDrag.st != nullptr; }));
  move(b.vThumb.X + 2, b.vThumb.Y + 12);
  EXPECT_EQ(offsets(id).second, 0);
}

// The offset and glide of a tracked state, read on the UI thread.
struct trackedRead {
  float y;
  bool scrolling;
};

TEST_F(ScrollInput, ATrackPressOnATrackedContainerKeepsThePagedOffset) {
  ScrollState s;
  uint64_t id = 0;
  open([&](Context& ctx) { id = scroller(ctx, 0, 0, 100, 200, 1000).TrackScroll(&s).ID(); });
  onEngine([&](engine&) { return s.Y = 500; });
  frame();
  ASSERT_EQ(offsets(id).second, 500);
  const scrollBarRects b = bars(id);
  ASSERT_GT(b.vThumb.Y, b.vTrack.Y + 1);
  InputWindow::press(b.vTrack.X + 1, b.vTrack.Y + 1);
  // The placement after the press takes the state's offset back unless the page
  // went through it.
  frame();
  const trackedRead got = onEngine([&](engine&) { return trackedRead{s.Y, s.Scrolling()}; });
  // One page of 180 back from 500.
  EXPECT_EQ(got.y, 320);
  EXPECT_FALSE(got.scrolling);
  EXPECT_EQ(offsets(id).second, 320);
  release(b.vTrack.X + 1, b.vTrack.Y + 1);
  EXPECT_EQ(offsets(id).second, 320);
}

TEST_F(ScrollInput, UserScrollingStopsARunningGlide) {
  using namespace std::chrono_literals;
  ScrollState s;
  uint64_t id = 0;
  open([&](Context& ctx) { id = scroller(ctx, 0, 0, 100, 200, 1000).TrackScroll(&s).ID(); });
  move(50, 50);  // over the container, which the scroll keys fall back to
  // Each way of scrolling, given the offset the glide has reached, does its part
  // and answers the offset it must leave.
  const struct {
    const char* name;
    std::function<double(double)> input;
  } cases[] = {
      {"wheel",
       [&](double at) {
         wheel(50, 50, 0, 40);
         return at + 40;
       }},
      {"down key",
       [&](double at) {
         press(platform::KeyDown);
         return at + 40;
       }},
      {"thumb press",
       [&](double at) {
         const scrollBarRects b = bars(id);
         // Grabbing the thumb without moving it stops the glide where it is.
         InputWindow::press(b.vThumb.X + 2, b.vThumb.Y + 2);
         release(b.vThumb.X + 2, b.vThumb.Y + 2);
         return at;
       }},
      {"track press",
       [&](double at) {
         const scrollBarRects b = bars(id);
         EXPECT_GT(b.vThumb.Y, b.vTrack.Y + 1) << "the thumb has left the top";
         click(b.vTrack.X + 1, b.vTrack.Y + 1);
         return at - 180;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The written offset jumps to the top; the glide of the case before was already dropped by
    // that case's input.
    onEngine([&](engine&) { return s.Y = 0; });
    frame();
    onEngine([&](engine&) { return s.ScrollTo(0, 800), 0; });
    for (int i = 0; i < 8; i++) {
      advance(16ms);
      frame();
    }
    const double at = offsets(id).second;
    // Above 200 the track press has room for its full page of 180, and below 800 the glide is
    // still on its way.
    ASSERT_GT(at, 200);
    ASSERT_LT(at, 800);
    ASSERT_TRUE(onEngine([&](engine&) { return s.Scrolling(); }));
    const double want = c.input(at);
    const trackedRead got = onEngine([&](engine&) { return trackedRead{s.Y, s.Scrolling()}; });
    EXPECT_FALSE(got.scrolling);
    EXPECT_FLOAT_EQ(got.y, static_cast<float>(want));
    // A glide that was only held up would move the offset again in these frames.
    for (int i = 0; i < 4; i++) {
      advance(16ms);
      frame();
    }
    EXPECT_FLOAT_EQ(static_cast<float>(offsets(id).second), static_cast<float>(want)) << "the glide stays stopped";
  }
}

TEST(ScrollDragTo, MapsThePointerOntoTheRange) {
  // The start offset is rescaled when the range has changed: 400 of 800 becomes 900 of 1800, and
  // half of the travel adds another 900, giving 1800. Results stay between 0 and the range, and a
  // start range of 0 or a negative range gives 0.
  const struct {
    double from, delta, travel, startRange, range, want;
  } cases[] = {
      {0, 50, 100, 800, 800, 400},    {400, 50, 100, 800, 1800, 1800}, {0, 100, 100, 800, 800, 800},
      {800, -900, 100, 800, 800, 0}, {0, 50, 100, 0, 800, 0},          {0, 50, 100, 800, -1, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(dragTo(c.from, c.delta, c.travel, c.startRange, c.range), c.want);
}

}  // namespace
}  // namespace ruvi::ui
