// The split view: the clamp of the first pane's width, the keys and the drag that
// store it, right-to-left layout, and the divider's accessibility facts.
#include <gtest/gtest.h>

#include <string>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"

namespace ruvi::ui {
namespace split_test {

// A window of the given width filled by a split bound to size.
struct splitRig : testing::frameRig {
  // The split keeps a pointer to this value, so a test reads the stored width here after a key or
  // a drag.
  float size = 300;
  bool rtl = false;
  // Set again by each run of the body, so read them only after the latest frame().
  node *split = nullptr, *track = nullptr, *first = nullptr, *line = nullptr, *grab = nullptr;
  int changes = 0;
  // The body must be in place before the closing frame() call, which builds the tree once so that
  // the node pointers are set when a test begins.
  explicit splitRig(float width, float bound, bool rightToLeft = false) : size(bound), rtl(rightToLeft) {
    h.sizeValue = {width, 100, 1};
    body = [this](context& c) {
      if (rtl) c.root->setDir(true, true);
      Element s = Split(*e->public_, &size, [] {}, [] {});
      s.Fill();
      if (s.Changed()) changes++;
      split = s.node();
      track = split->first;
      first = track->first;
      line = first->next;
      grab = track->last;
    };
    frame();
  }
  void press(platform::Key k) {
    // Focus is set directly on the line, since the key event carries no target; the frame that
    // follows lets the split act on it.
    e->focused = line->id;
    e->event(testing::keySurfaceEvent(platform::SurfaceEventKind::KeyPress, k));
    frame();
  }
};

TEST(Split, FitClampsFromAboveOnlyInALaidOutTrack) {
  const struct {
    float v, w, want;
  } cases[] = {
      {310, 1000, 310}, {969, 1000, 959}, {10, 1000, 40}, {30, 0, 40},
      {5000, 0, 5000},  // not laid out yet: no upper bound
      {300, 60, 40},    // narrower than two minimum panes and the line
  };
  for (const auto& k : cases) EXPECT_EQ(fitSplit(k.v, k.w, 40), k.want) << k.v << " in " << k.w;
}

TEST(Split, KeysAndTheDragStoreTheClampedWidth) {
  const struct {
    const char* name;
    float width, bound;
    bool rtl;
    platform::Key key;
    float drag;
    float want;
  } cases[] = {
      {"right", 1000, 300, false, platform::KeyRight, 0, 310},
      {"left", 1000, 300, false, platform::KeyLeft, 0, 290},
      {"drag 15", 1000, 300, false, platform::KeyNone, 15, 315},
      {"right beyond the track", 1000, 2000, false, platform::KeyRight, 0, 959},
      {"left beyond the track", 1000, 2000, false, platform::KeyLeft, 0, 949},
      {"left below the minimum", 1000, 20, false, platform::KeyLeft, 0, 40},
      {"right below the minimum", 1000, 20, false, platform::KeyRight, 0, 40},
      {"narrow track", 60, 30, false, platform::KeyRight, 0, 40},
      {"rtl right shrinks", 1000, 300, true, platform::KeyRight, 0, 290},
      {"rtl left grows", 1000, 300, true, platform::KeyLeft, 0, 310},
      {"rtl drag right shrinks", 1000, 300, true, platform::KeyNone, 15, 285},
  };
  // The expected widths pin where a step starts. From 2000 a left press gives 949, ten less than
  // the upper bound of 959 (1000 - 1 - 40), not 959 again. From 20 a right press gives 40, not 50,
  // so a low value is not raised before the step.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    splitRig r(k.width, k.bound, k.rtl);
    r.frame();  // the track has its width now
    // Counts only the change made by the key or the drag below.
    r.changes = 0;
    if (k.key != platform::KeyNone) {
      r.press(k.key);
    } else {
      // A drag without pointer events: the element's state and the engine must both say it is
      // pressed, and dragX holds the distance moved.
      state* g = r.e->states.at(r.grab->id).get();
      g->pressed = true;
      r.e->pressed = g;
      g->dragX = k.drag;
      r.frame();
    }
    EXPECT_EQ(r.size, k.want);
    EXPECT_EQ(r.changes, 1);
  }
}

TEST(Split, TheFirstFrameAsksForTheBoundWidthAndAPressOnlyFocuses) {
  splitRig r(1000, 2000);
  EXPECT_EQ(r.first->width.v, 2000) << "the first pane asks for the bound size";
  EXPECT_LE(r.first->w, 1000 - 1 - 40 + 0.5f) << "flex shrinking fits it in";
  r.frame();
  // The bound value is still 2000 here, but the reported range and value use the clamped 959.
  EXPECT_EQ(r.line->accRange, (std::array<double, 3>{40, 959, 959}));
  EXPECT_EQ(r.line->label, "Divider");
  EXPECT_EQ(r.grab->cursor, static_cast<uint8_t>(static_cast<uint8_t>(ui::Cursor::ResizeLeftRight) + 1));
  EXPECT_FLOAT_EQ(r.grab->w, 6);
  // The line is one point wide, so its centre lies half a point after its x.
  EXPECT_FLOAT_EQ(r.grab->x + r.grab->w / 2, r.line->x + 0.5f) << "centred on the line";

  // Pressed as in the drag cases, but dragX is left alone.
  state* g = r.e->states.at(r.grab->id).get();
  g->pressed = true;
  r.e->pressed = g;
  r.frame();
  EXPECT_EQ(r.e->focused, r.line->id);
  EXPECT_EQ(r.size, 2000) << "a press without moving stores nothing";
}

}  // namespace split_test
}  // namespace ruvi::ui
