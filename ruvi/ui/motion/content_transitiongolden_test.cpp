// Content transitions half way, rendered by the CPU renderer at scale 1 and 2 and
// compared with testdata/transition-<name>-<scale>x.png: a numeric roll, a text
// cross-fade and an icon swap (ZR_UPDATE_GOLDEN=1 writes the files afresh).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/paint/imagetest_test.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// Three frames under the test clock: the first state, the change, and half way
// through a linear 100 ms transition, which is compared.
void transitionGolden(const std::string& name, float w, float h, const std::function<void(context&, bool)>& view) {
  testing::goldenFrames("transition", name, w, h, 3, [&](context& c, int f) {
    const motionDuration at[] = {0ms, 0ms, 50ms};
    c.now = timePoint{} + 1s + at[f];
    c.root->Gap(8);
    view(c, f > 0);
  });
}

ui::ContentTransition halfWay(bool numeric) {
  ui::ContentTransition t;
  t.Numeric = numeric;
  t.Animation = std::make_shared<Animation>();
  t.Animation->Duration = 100ms;
  t.Animation->Ease = Linear;
  return t;
}

node* ctGoldenText(context& c, const std::string& s, bool numeric) {
  node* n = c.newElement(kindText);
  n->text = s;
  n->FontSize(22)->TextColor(RGB(28, 28, 30))->ContentTransition(halfWay(numeric));
  return n;
}

TEST(TransitionGolden, NumericRollAndCrossFade) {
  transitionGolden("text", 160, 90, [](context& c, bool changed) {
    ctGoldenText(c, changed ? "1,299" : "1,234", true);
    ctGoldenText(c, changed ? "World" : "Hello", false);
  });
}

TEST(TransitionGolden, IconSwap) {
  auto from = testing::lucide("lock"), to = testing::lucide("globe");
  transitionGolden("icon", 60, 60, [&](context& c, bool changed) {
    node* n = c.newElement(kindIcon);
    n->svg = changed ? to : from;
    n->FontSize(40)->TextColor(RGB(40, 70, 160))->ContentTransition(halfWay(false));
  });
}

}  // namespace
}  // namespace ruvi::ui
