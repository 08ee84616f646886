// The drawn indicators under the fake clock: the progress bar's fill and sweep,
// and the spinner's steps, shared by every spinner of a window and repainted
// without building the view again.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace indicators_test {

using namespace std::chrono_literals;

struct indicatorRig : testing::frameRig {
  // A clock at a whole number of sweeps and spinner turns (1400 and 900 ms both
  // divide 12.6 s).
  indicatorRig() { t = timePoint{} + 126s; }
  Context& ctx() { return *e->public_; }
  // The accent fills of the last paint (the bar's fill or sweep segment).
  std::vector<scene::Rect> accentFills() {
    std::vector<scene::Rect> out;
    for (const scene::Op& op : e->scene.Ops)
      if (op.Kind == scene::KindFill && op.Color == e->c.theme->Accent.scene()) out.push_back(op.Rect);
    return out;
  }
};

TEST(ProgressBar, FillsItsFractionFromTheStartEdge) {
  struct {
    double value;
    bool rtl, reverse;
    float x, w;
  } cases[] = {
      {0.25, false, false, 0, 50}, {1.7, false, false, 0, 200}, {0.25, true, false, 150, 50},
      {0.25, true, true, 0, 50},   {0.25, false, true, 150, 50}, {1, true, false, 0, 200},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.value << (tc.rtl ? " rtl" : "") << (tc.reverse ? " reversed" : ""));
    indicatorRig r;
    node* bar = nullptr;
    r.body = [&](context&) {
      Element e = Progress(r.ctx(), tc.value).Width(200);
      if (tc.rtl) e.Direction(RTL);
      if (tc.reverse) e.Reverse();
      bar = e.node();
    };
    r.frame();
    EXPECT_EQ(bar->h, 6);
    EXPECT_EQ(bar->bg, r.e->c.theme->Border);
    EXPECT_EQ(bar->accRange, (std::array<double, 3>{0, 1, tc.value}));
    const std::vector<scene::Rect> fills = r.accentFills();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].X, tc.x);
    EXPECT_EQ(fills[0].W, tc.w);
    EXPECT_EQ(fills[0].H, 6);
    EXPECT_FALSE(r.e->repainting) << "a fraction does not move";
  }
}

TEST(ProgressBar, WithoutAFractionASegmentSweepsAcrossIn1400ms) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    indicatorRig r;
    r.body = [&](context&) {
      Element e = Progress(r.ctx(), -1).Width(200);
      if (rtl) e.Direction(RTL);
    };
    struct {
      std::chrono::milliseconds at;
      float left;  // left to right; mirrored right to left
    } steps[] = {{350ms, 5}, {700ms, 70}, {1050ms, 135}, {1750ms, 5}, {2100ms, 70}};
    const timePoint start = r.t;
    for (const auto& s : steps) {
      SCOPED_TRACE(s.at.count());
      r.t = start + s.at;
      r.frame();
      const std::vector<scene::Rect> fills = r.accentFills();
      ASSERT_EQ(fills.size(), 1u);
      EXPECT_EQ(fills[0].W, 60);
      EXPECT_EQ(fills[0].X, rtl ? 200 - 60 - s.left : s.left);
      EXPECT_TRUE(r.e->repainting) << "a repaint-only frame follows";
      EXPECT_FALSE(r.e->animating);
    }
  }
}

TEST(Spinner, StepsEvery75msInRepaintsAloneAndSpinnersAgree) {
  indicatorRig r;
  node *a = nullptr, *b = nullptr;
  r.body = [&](context&) {
    a = Spinner(r.ctx()).node();
    b = Spinner(r.ctx()).node();
  };
  r.t += 10ms;
  r.frame();
  EXPECT_EQ(r.views, 1);
  EXPECT_EQ(a->w, 16.25f);
  EXPECT_EQ(a->h, 16.25f);
  EXPECT_EQ(a->ts.color, r.e->c.theme->TextMuted);
  EXPECT_EQ(a->widget, "Spinner");
  EXPECT_EQ(a->accRange, (std::array<double, 3>{0, 1, -1}));
  // The twelve spokes of each spinner, in spoke order; the brightest is the active
  // one, the same in both.
  const auto spokeAlphas = [&] {
    std::vector<int> out;
    for (const scene::Op& op : r.e->scene.Ops)
      if (op.Kind == scene::KindGlyphs) out.push_back(r.e->scene.Glyphs[static_cast<size_t>(op.Start)].Color.A);
    return out;
  };
  const auto active = [](const std::vector<int>& alphas, size_t from) {
    size_t best = from;
    for (size_t i = from; i < from + 12; i++)
      if (alphas[i] > alphas[best]) best = i;
    return static_cast<int>(best - from);
  };
  for (int step = 0; step < 4; step++) {
    SCOPED_TRACE(step);
    const std::vector<int> alphas = spokeAlphas();
    ASSERT_EQ(alphas.size(), 24u);
    EXPECT_EQ(active(alphas, 0), step);
    EXPECT_EQ(active(alphas, 12), step);
    EXPECT_EQ(std::vector<int>(alphas.begin(), alphas.begin() + 12), std::vector<int>(alphas.begin() + 12, alphas.end()));
    // A repaint is asked for at the next step boundary and no frame before it.
    EXPECT_EQ(r.h.repaint, timePoint{} + 126s + 75ms * (step + 1));
    EXPECT_FALSE(r.e->repainting);
    EXPECT_FALSE(r.e->animating);
    r.t = r.h.repaint;
    r.frame();
  }
  EXPECT_EQ(r.views, 1) << "the view was not built again";
}

}  // namespace indicators_test
}  // namespace ruvi::ui
