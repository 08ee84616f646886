// Colour fades of element transitions, painted under the test clock.
#include <gtest/gtest.h>

#include <chrono>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/motion/transition.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

const Color colorGrey = RGB(128, 128, 128), colorBlue = RGB(0, 0, 255), colorRed = RGB(255, 0, 0);

// A 50 × 20 box whose background is `fill`, with transition `tr`; `el` is the
// node of the latest pass (its bg is the colour painted).
struct colorRig : testing::frameRig {
  Color fill = colorGrey;
  ElementTransition tr{.Colors = true};
  bool disable = false;
  node* el = nullptr;
  colorRig() {
    body = [this](context& c) {
      el = box(c, 50, 20)->Background(fill)->Transition(tr);
      if (disable) e->public_->DisableAnimations();
    };
  }
  void tick(motionDuration d) {
    t += d;
    frame();
  }
  // Half way through a 100 ms linear fade from grey to blue.
  void halfFaded() {
    tr.Duration = 100ms;
    tr.Ease = Linear;
    frame();
    fill = colorBlue;
    tick(10ms);
    tick(50ms);
  }
};

TEST(TransitionColorTest, ColoursFadeOnlyWhenTheTransitionCoversThem) {
  struct fade {
    const char* name;
    ElementTransition tr;
    Color at100;
  };
  const fade cases[] = {
      {"colours fade over 200 ms", {.Colors = true}, mixPremultiplied(colorGrey, colorBlue, EaseOut(0.5f))},
      {"no flags cover colours", {}, mixPremultiplied(colorGrey, colorBlue, EaseOut(0.5f))},
      {"position only switches", {.Position = true}, colorBlue},
  };
  for (const fade& f : cases) {
    colorRig r;
    r.tr = f.tr;
    r.frame();
    EXPECT_EQ(r.el->bg, colorGrey) << f.name;
    r.fill = colorBlue;
    r.tick(10ms);
    EXPECT_EQ(r.el->bg, f.tr.Position ? colorBlue : colorGrey) << f.name << ": the fade starts here";
    r.tick(100ms);
    EXPECT_EQ(r.el->bg, f.at100) << f.name;
    EXPECT_EQ(r.el->Transitioning(), !f.tr.Position) << f.name;
    r.tick(100ms);
    EXPECT_EQ(r.el->bg, colorBlue) << f.name;
    EXPECT_FALSE(r.el->Transitioning()) << f.name;
  }
}

TEST(TransitionColorTest, AChangeMidFadeStartsFromTheColourShown) {
  colorRig r;
  r.halfFaded();
  const Color mid = r.el->bg;
  EXPECT_EQ(mid, mixPremultiplied(colorGrey, colorBlue, 0.5f));
  r.fill = colorRed;
  r.tick(0ms);
  EXPECT_EQ(r.el->bg, mid);
  r.tick(50ms);
  EXPECT_EQ(r.el->bg, mixPremultiplied(mid, colorRed, 0.5f));
}

TEST(TransitionColorTest, SnapsAndRepaintsNeitherFadeNorRestart) {
  // Animations disabled: the change is immediate.
  colorRig r;
  r.frame();
  r.fill = colorBlue;
  r.disable = true;
  r.tick(10ms);
  EXPECT_EQ(r.el->bg, colorBlue);

  // A frame painted twice keeps its colours and does not restart the fade.
  colorRig twice;
  twice.halfFaded();
  transitionRecord& rec = *twice.el->st->trec;
  const channel k = rec.colorK;
  twice.el->bg = colorRed;  // as a style hook painting again would see it
  twice.e->animateColors(twice.el);
  EXPECT_EQ(twice.el->bg, mixPremultiplied(colorGrey, colorBlue, 0.5f));
  EXPECT_EQ(rec.colorK.value, k.value);
  EXPECT_EQ(rec.colorTarget[0], colorBlue);

  // Not painted in the previous frame: the colours show directly.
  colorRig gap;
  bool shown = true;
  gap.body = [&](context& c) {
    if (!shown) return;
    gap.el = testing::frameRig::box(c, 50, 20)->Background(gap.fill)->Transition(gap.tr);
  };
  gap.frame();
  shown = false;
  gap.tick(10ms);
  shown = true;
  gap.fill = colorBlue;
  gap.tick(10ms);
  EXPECT_EQ(gap.el->bg, colorBlue);
}

}  // namespace
}  // namespace ruvi::ui
