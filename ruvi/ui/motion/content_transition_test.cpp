// Content transitions under the test clock: when the record animates, the numeric
// roll's pieces and clips, cross-fades of text, icons and pictures, and the
// painter's state after each call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ruvi/ui/motion/content_transition.hpp"
#include "ruvi/ui/paint/imagetest_test.hpp"
#include "ruvi/ui/testing/texttest.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;
using testing::textWindow;

constexpr Color ctInk = RGB(20, 20, 20);

// A linear 100 ms tween: progress t at t × 100 ms.
std::shared_ptr<Animation> ctLinear(motionDuration delay = 0ms) {
  auto a = std::make_shared<Animation>();
  a->Duration = 100ms;
  a->Ease = Linear;
  a->Delay = delay;
  return a;
}

// Frames of one text element at (10, 20) whose text each frame sets, painted at
// clock time `at`; the check sees the scene of that paint.
struct ctTextRig {
  textWindow p{400, 100, 1};
  ui::ContentTransition tr;
  node* t = nullptr;
  float wrap = 0;  // layout width; > 0 wraps

  void frame(const std::string& s, timePoint at, const std::function<void()>& check, bool instant = false) {
    p.run(
        [&] {
          p.c().now = at;
          if (instant) p.w.ctx().DisableAnimations();
          t = p.c().newElement(kindText);
          t->x = 10, t->y = 20, t->w = 300, t->h = 40;
          t->text = s;
          t->tl = p.lay(s, wrap);
          t->TextColor(ctInk);
          t->ContentTransition(tr);
        },
        check);
  }
  // The pushed clips of the scene, in points (scale 1) relative to the text's x.
  std::vector<std::pair<float, float>> clips() {
    std::vector<std::pair<float, float>> out;
    for (const scene::Op& op : p.ops())
      if (op.Kind == scene::KindPushClip) out.emplace_back(op.Rect.X - 10, op.Rect.X + op.Rect.W - 10);
    return out;
  }
  contentRecord& rec() { return *t->st->crec; }
};

timePoint ctAt(motionDuration d) { return timePoint{} + 1s + d; }

TEST(ContentTransition, WhenTheRecordAnimates) {
  ctTextRig r;
  r.tr.Animation = ctLinear();
  r.frame("12", ctAt(0ms), [&] { EXPECT_EQ(r.clips().size(), 0u) << "the first paint shows the text at once"; });
  r.frame("13", ctAt(0ms), [&] {
    EXPECT_TRUE(r.p.e().repainting) << "a running transition asks for paint-only frames";
    EXPECT_EQ(r.rec().oldText, "12");
    EXPECT_TRUE(r.rec().oldTL);
  });
  r.frame("13", ctAt(50ms), [&] { EXPECT_NEAR(r.rec().k.value, 0.5, 1e-6); });
  r.frame("13", ctAt(200ms), [&] {
    EXPECT_FALSE(r.rec().k.active());
    EXPECT_FALSE(r.rec().oldTL) << "the old layout is released at rest";
  });
  // Same bytes, another layout: not a change.
  r.frame("13", ctAt(300ms), [&] {
    r.p.e().repainting = false;
    const auto st = r.p.e().painter.contentStep(r.t, 0, 0, ctInk);
    EXPECT_FALSE(st.animating);
  });
  r.wrap = 5;
  r.frame("13", ctAt(400ms), [&] { EXPECT_FALSE(r.rec().k.active()) << "a new layout of the same text"; });
  r.frame("14", ctAt(500ms), [&] { EXPECT_FALSE(r.rec().k.active()) << "a frame without animations"; }, true);
  // A paint missed: the record starts over without animating.
  r.p.run([] {}, [] {});
  r.wrap = 0;
  r.frame("15", ctAt(600ms), [&] { EXPECT_FALSE(r.rec().k.active()); });
}

TEST(ContentTransition, DelayHoldsTheOldContent) {
  ctTextRig r;
  r.tr.Animation = ctLinear(100ms);
  r.frame("1", ctAt(0ms), [] {});
  r.frame("2", ctAt(0ms), [] {});
  r.frame("2", ctAt(60ms), [&] {
    EXPECT_TRUE(r.rec().k.active());
    EXPECT_EQ(r.rec().k.value, 0) << "the old content at full weight";
    EXPECT_TRUE(r.p.e().repainting);
  });
  r.frame("2", ctAt(150ms), [&] { EXPECT_NEAR(r.rec().k.value, 0.5, 1e-6); });
}

TEST(ContentTransition, NumericSplitKeepsCharacters) {
  struct row {
    std::string a, b;
    size_t p, s;
  } rows[] = {
      {"1,234", "1,299", 3, 0},
      {"9", "10", 0, 0},
      {"99", "100", 0, 0},
      {"12", "12", 2, 0},              // head and tail never overlap
      {"a\xC3\xA9", "a\xC3\xA8", 1, 0},  // head ends inside é/è: cut back to "a"
      {"\xC3\xA9z", "\xC4\xA9z", 0, 1},  // tail starts inside a character: cut to "z"
      {"12.5", "13.5", 1, 2},
  };
  for (const row& r : rows) {
    const auto [p, s] = numericSplit(r.a, r.b);
    EXPECT_EQ(p, r.p) << r.a << " → " << r.b;
    EXPECT_EQ(s, r.s) << r.a << " → " << r.b;
  }
}

TEST(ContentTransition, NumericRollClips) {
  struct row {
    const char* name;
    std::string from, to;
    motionDuration at;
    std::vector<std::pair<float, float>> clips;  // x relative to the text
  } rows[] = {
      // head "1,2" in place, "34" out and "99" in, no tail.
      {"1,234 → 1,299", "1,234", "1,299", 0ms, {{-100000, 30}, {30, 50}, {30, 50}}},
      {"9 → 10", "9", "10", 50ms, {{0, 10}, {0, 15}}},
      // The new middle ends at the sliding tail edge: the old width at t = 0.
      {"99 → 100 at 0", "99", "100", 0ms, {{0, 20}, {0, 20}}},
      {"99 → 100 half way", "99", "100", 50ms, {{0, 20}, {0, 25}}},
      // Tail ".5" slides from 30 (old) to 30 (new); head "1".
      {"12.5 → 13.5", "12.5", "13.5", 50ms, {{-100000, 10}, {20, 100000}, {10, 20}, {10, 20}}},
  };
  for (const row& w : rows) {
    ctTextRig r;
    r.tr.Numeric = true;
    r.tr.Animation = ctLinear();
    r.frame(w.from, ctAt(0ms), [] {});
    r.frame(w.to, ctAt(0ms), [] {});
    r.frame(w.to, ctAt(w.at), [&] {
      const auto c = r.clips();
      ASSERT_EQ(c.size(), w.clips.size()) << w.name;
      for (size_t i = 0; i < c.size(); i++) {
        EXPECT_EQ(c[i].first, w.clips[i].first) << w.name << " piece " << i;
        EXPECT_EQ(c[i].second, w.clips[i].second) << w.name << " piece " << i;
      }
      size_t pops = 0;
      for (const scene::Op& op : r.p.ops()) pops += op.Kind == scene::KindPopClip;
      EXPECT_EQ(pops, c.size()) << w.name;
      EXPECT_EQ(r.p.e().painter.opacity, 1) << w.name;
    });
  }
}

TEST(ContentTransition, EmptyClipIsSkipped) {
  // At t = 0 the new middle of 9 → 10 reaches from 0 to 20 + (10 − 20) = 10; at a
  // tail-only change the middle is empty.
  ctTextRig r;
  r.tr.Numeric = true;
  r.tr.Animation = ctLinear();
  r.frame("ab", ctAt(0ms), [] {});
  r.frame("b", ctAt(0ms), [] {});
  r.frame("b", ctAt(50ms), [&] {
    // p = 0, s = 1: tail from 0 + 5; old middle "a" [0, 10]; new middle [0, 5].
    const auto c = r.clips();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], (std::pair<float, float>{5, 100000}));
  });
  ctTextRig q;
  q.tr.Numeric = true;
  q.tr.Animation = ctLinear();
  q.frame("b", ctAt(0ms), [] {});
  q.frame("ab", ctAt(0ms), [] {});
  q.frame("ab", ctAt(0ms), [&] {
    // p = 0, s = 1; the old middle is empty (a0 = a1 = 0) and so is the new at t = 0.
    EXPECT_EQ(q.clips().size(), 1u) << "only the tail";
  });
}

TEST(ContentTransition, CrossFades) {
  struct row {
    const char* name;
    bool numeric, reduce;
    float wrap;
  } rows[] = {
      {"plain", false, false, 0},
      {"numeric, two lines", true, false, 15},
      {"numeric, reduced motion", true, true, 0},
  };
  for (const row& w : rows) {
    ctTextRig r;
    r.p.w.h.prefs.ReduceMotion = w.reduce;
    r.tr.Numeric = w.numeric;
    r.tr.Animation = ctLinear();
    r.wrap = w.wrap;
    r.frame("1 2", ctAt(0ms), [] {});
    r.frame("3 4", ctAt(0ms), [] {});
    r.frame("3 4", ctAt(25ms), [&] {
      if (w.wrap > 0) {
        EXPECT_EQ(r.t->tl->Lines.size(), 2u);
      }
      EXPECT_EQ(r.clips().size(), 0u) << w.name;
      const auto g = r.p.glyphOps();
      ASSERT_EQ(g.size(), 2u) << w.name;
      // Old glyphs at 3/4 weight, new at 1/4 (alpha of ctInk is 255).
      EXPECT_EQ(r.p.e().scene.Glyphs[static_cast<size_t>(g[0].Start)].Color.A, 191) << w.name;
      EXPECT_EQ(r.p.e().scene.Glyphs[static_cast<size_t>(g[1].Start)].Color.A, 64) << w.name;
    });
  }
}

// Frames of one icon element (20 × 20 at (10, 10)) showing svg.
struct ctIconRig {
  textWindow p{100, 100, 1};
  node* n = nullptr;
  void frame(const std::shared_ptr<SVG>& svg, timePoint at, const std::function<void()>& check, uint8_t kind = kindIcon) {
    p.run(
        [&] {
          p.c().now = at;
          n = p.c().newElement(kind);
          n->x = 10, n->y = 10, n->w = 20, n->h = 20;
          n->svg = svg;
          n->TextColor(ctInk);
          ui::ContentTransition tr;
          tr.Animation = ctLinear();
          n->ContentTransition(tr);
        },
        check);
  }
};

TEST(ContentTransition, IconsByIdentity) {
  const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>";
  auto a = MustParseSVG(doc), b = MustParseSVG(doc);
  ctIconRig r;
  r.frame(a, ctAt(0ms), [] {});
  r.frame(a, ctAt(0ms), [&] { EXPECT_FALSE(r.n->st->crec->k.active()); });
  r.frame(b, ctAt(0ms), [&] { EXPECT_TRUE(r.n->st->crec->k.active()) << "a new object with the same drawing"; });
  r.frame(b, ctAt(50ms), [&] {
    const auto g = r.p.glyphOps();
    ASSERT_EQ(g.size(), 2u);
    // Old at 3/4 size, new at 3/4 too half way, both about the centre (20, 20).
    for (const scene::Op& op : g) {
      EXPECT_TRUE(op.Transform.Set);
      EXPECT_FLOAT_EQ(op.Transform.A, 0.75f);
      EXPECT_FLOAT_EQ(op.Transform.X, 5);
    }
    EXPECT_FALSE(r.p.e().painter.transform.Set) << "the painter's transform is put back";
    EXPECT_EQ(r.p.e().painter.opacity, 1);
  });
}

TEST(ContentTransition, IconAppearsGrowing) {
  auto a = testing::lucide("x");
  ctIconRig r;
  r.frame(nullptr, ctAt(0ms), [] {});
  r.frame(a, ctAt(0ms), [] {});
  r.frame(a, ctAt(20ms), [&] {
    const auto g = r.p.glyphOps();
    ASSERT_EQ(g.size(), 1u) << "no old icon";
    EXPECT_FLOAT_EQ(g[0].Transform.A, 0.6f);
    EXPECT_EQ(r.p.e().scene.Glyphs[static_cast<size_t>(g[0].Start)].Color.A, 51);
  });
}

TEST(ContentTransition, IconOnlyFadesUnderReducedMotion) {
  auto a = testing::lucide("x"), b = testing::lucide("lock");
  ctIconRig r;
  r.p.w.h.prefs.ReduceMotion = true;
  r.frame(a, ctAt(0ms), [] {});
  r.frame(b, ctAt(0ms), [] {});
  r.frame(b, ctAt(50ms), [&] {
    const auto g = r.p.glyphOps();
    ASSERT_EQ(g.size(), 2u);
    for (const scene::Op& op : g) EXPECT_FALSE(op.Transform.Set);
  });
}

TEST(ContentTransition, ImagesCrossFade) {
  auto a = testing::solidBitmap(4, 4), b = testing::solidBitmap(4, 4);
  ctIconRig r;
  const auto show = [&](const std::shared_ptr<Bitmap>& bm, motionDuration at, const std::function<void()>& check) {
    r.p.run(
        [&] {
          r.p.c().now = ctAt(at);
          r.n = r.p.c().newElement(kindImage);
          r.n->x = 10, r.n->y = 10, r.n->w = 20, r.n->h = 20;
          r.n->image = bm;
          ui::ContentTransition tr;
          tr.Animation = ctLinear();
          r.n->ContentTransition(tr);
        },
        check);
  };
  show(a, 0ms, [] {});
  show(b, 0ms, [] {});
  show(b, 25ms, [&] {
    std::vector<scene::Op> imgs;
    for (const scene::Op& op : r.p.ops())
      if (op.Kind == scene::KindImage) imgs.push_back(op);
    ASSERT_EQ(imgs.size(), 2u);
    EXPECT_FLOAT_EQ(imgs[0].Opacity, 0.75f);
    EXPECT_FLOAT_EQ(imgs[1].Opacity, 0.25f);
    EXPECT_EQ(r.p.e().painter.opacity, 1);
  });
  show(b, 200ms, [&] { EXPECT_FALSE(r.n->st->crec->oldImg) << "released at rest"; });
}

}  // namespace
}  // namespace ruvi::ui
