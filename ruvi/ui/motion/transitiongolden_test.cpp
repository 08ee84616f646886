// Element transitions half way, rendered by the CPU renderer at scale 1 and 2 and
// compared with testdata/transition-<name>-<scale>x.png: an exit in a column, a
// collapsing exit in a row and a shared-element flight (ZR_UPDATE_GOLDEN=1 writes
// the files afresh).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// Three frames under the test clock: the first state, the change, and 50 ms into
// the linear 100 ms transitions, which is compared.
void elementTransitionGolden(const std::string& name, float w, float h,
                             const std::function<void(context&, bool)>& view) {
  testing::goldenFrames("transition", name, w, h, 3, [&](context& c, int f) {
    const motionDuration at[] = {0ms, 0ms, 50ms};
    c.now = timePoint{} + 1s + at[f];
    view(c, f > 0);
  });
}

ElementTransition halfWayAt(std::optional<Motion> exit) {
  return {.Duration = 100ms, .Ease = Linear, .Position = true, .Exit = exit};
}

node* goldenTile(context& c, const char* key, float w, float h, Color fill) {
  node* n = c.newElement(kindBox);
  n->Key(key);
  n->width = {w, unitPoints};
  n->height = {h, unitPoints};
  n->Background(fill)->Radius(6);
  return n;
}

// A column of three bars; the middle one fades out in place while the last one
// moves up into the freed space, drawn over the ghost.
TEST(TransitionGolden, ExitInAColumn) {
  elementTransitionGolden("exit", 160, 130, [](context& c, bool removed) {
    c.root->Gap(8);
    goldenTile(c, "a", 140, 24, RGB(52, 120, 246))->Transition(halfWayAt(Motion{}));
    if (!removed) goldenTile(c, "b", 140, 24, RGB(255, 149, 0))->Transition(halfWayAt(Motion{}));
    goldenTile(c, "c", 140, 24, RGB(52, 199, 89))->Transition(halfWayAt(Motion{}));
  });
}

// A row of three tiles; the middle one, holding two squares, collapses to the
// left with its content cut off while the right one moves after it.
TEST(TransitionGolden, CollapsingExitInARow) {
  elementTransitionGolden("collapse", 200, 60, [](context& c, bool removed) {
    c.root->Row()->Gap(8);
    goldenTile(c, "a", 50, 40, RGB(255, 59, 48))->Transition(halfWayAt(std::nullopt));
    if (!removed) {
      node* mid = goldenTile(c, "b", 50, 40, RGB(175, 82, 222))->Row()->Gap(4)->Padding(8);
      mid->Transition(halfWayAt(Motion{.Opacity = 1, .Collapse = true}));
      c.children(mid, [&] {
        goldenTile(c, "l", 12, 24, RGB(255, 204, 0));
        goldenTile(c, "r", 12, 24, RGB(255, 255, 255));
      });
    }
    goldenTile(c, "c", 50, 40, RGB(0, 122, 255))->Transition(halfWayAt(std::nullopt));
  });
}

// A red thumbnail at the top left replaced by a blue detail picture at the bottom
// right with the same match key: half way the picture is between the two boxes,
// half grown, its background half way from red to blue.
TEST(TransitionGolden, FlightBetweenTwoBoxes) {
  elementTransitionGolden("flight", 200, 140, [](context& c, bool detail) {
    const ElementTransition t{.Duration = 100ms, .Ease = Linear, .Match = "picture"};
    if (!detail) {
      goldenTile(c, "thumb", 30, 30, RGB(255, 59, 48))->Transition(t);
      return;
    }
    node* pic = goldenTile(c, "detail", 120, 80, RGB(0, 122, 255))->Padding(8);
    pic->Absolute()->Left(70)->Top(50)->Transition(t);
    c.children(pic, [&] { goldenTile(c, "mark", 20, 20, RGB(255, 255, 255)); });
  });
}

}  // namespace
}  // namespace ruvi::ui
