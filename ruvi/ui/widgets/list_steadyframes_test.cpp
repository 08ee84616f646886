// Steady frames of a scrolling list allocate nothing: rows leave and enter the view
// every frame, and their elements, keys and texts reuse what earlier frames kept.
// The program's allocation counter is defined once, beside the settings view's case.
#define BASE_NEWCOUNT_READER
#include "ruvi/ui/testing/steadyframes_test.hpp"
#undef BASE_NEWCOUNT_READER

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui {
namespace {

using testing::steadyFramesCounted;
using testing::steadyWindow;

// Row texts made once, longer than a short string's inline storage, so that a row
// that copied its text into fresh storage each frame would show.
const std::array<std::string, 64>& scrollingRowTexts() {
  static const std::array<std::string, 64> t = [] {
    std::array<std::string, 64> a;
    for (size_t i = 0; i < a.size(); i++) a[i] = "Row of the scrolling list number " + std::to_string(i);
    return a;
  }();
  return t;
}

// A 480 × 640 window filled by a list of 100,000 padded labels.
struct scrollingList {
  ListState s;
  node* list = nullptr;
  steadyWindow w{[this](Context& ctx) { view(ctx); }, 480, 640};

  void view(Context& ctx) {
    context* c = ctx.build();
    c->root->Padding(0);
    const Element l = List(ctx, &s, 100'000, [c](int64_t i) {
      c->parent->PaddingX(8)->PaddingY(4);
      c->newElement(kindText)->text = scrollingRowTexts()[static_cast<size_t>(i) % scrollingRowTexts().size()];
    });
    list = l.node()->Grow(1);
  }
};

TEST(SteadyFrames, AScrollingListAllocatesNothing) {
  if (!steadyFramesCounted) GTEST_SKIP() << "allocations are counted in the plain build";
  struct tc {
    const char* name;
    float step;   // points scrolled before each frame
    bool wheel;   // back and forth (the same rows come back) rather than on down the list
  };
  const tc cases[] = {
      {"a wheel moved down and up", 30, true},
      {"a steady scroll down the list", 45, false},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    scrollingList l;
    l.s.ScrollTo(50'000, AlignStart);
    float d = c.step;
    const auto scroll = [&] {
      if (!l.list) return;  // before the first frame
      scrollBy(l.list->st, 0, d);
      if (c.wheel) d = -d;
    };
    EXPECT_EQ(l.w.allocsOver(30, 40, scroll), 0);
    EXPECT_GT(l.s.frame.rows.size(), 10u) << "the view was filled with rows";
    if (c.wheel) continue;
    const int64_t first = l.s.first;
    l.w.allocsOver(0, 2, scroll);
    EXPECT_GT(l.s.first, first) << "the list moved on";
  }
}

}  // namespace
}  // namespace ruvi::ui
