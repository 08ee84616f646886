// Measured text layouts in UTF-16 offsets: caret, hit, boundary, selection and
// object queries on the fake engine (10 points a character), queries racing the
// painter, and a golden of a painted layout on the CoreText stand-in.
#include "ruvi/ui/text/text_layout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/texttest.hpp"
#include "ruvi/ui/text/richtext.hpp"

namespace ruvi::ui {
namespace {

// Takes spans already encoded and passes Make no run list, since the queries do not need one.
// Width 0 leaves "abc def" on one line, 70 wide.
std::shared_ptr<TextLayout> tlMake(text::testing::fakeSystem<>& fs, const std::string& s, const std::string& spans = "",
                                   float width = 0) {
  text::Params p;
  p.Text = s;
  p.Spans = spans;
  p.Width = width;
  return TextLayout::Make(fs.sys, p);
}

// Three characters of one unit each, but the caret stops are 0, 2 and 3, as the accent joins the e
// in one cluster.
TEST(TextLayout, CombiningAccentIsOneCaretStop) {
  text::testing::fakeSystem<> fs;
  const auto tl = tlMake(fs, "e\u0301x");
  EXPECT_EQ(tl->CaretAt(1, text::Downstream), tl->CaretAt(0, text::Downstream));
  EXPECT_EQ(tl->CaretAt(1, text::Downstream).W, 1);
  // The fake engine gives the accent its own 10 points, so x begins at 20.
  EXPECT_EQ(tl->CaretAt(2, text::Downstream).X, 20);
  EXPECT_EQ(tl->NextBoundary(0), 2);
  // Offset 1 first snaps back to stop 0, and the stop after that is 2.
  EXPECT_EQ(tl->NextBoundary(1), 2);
  EXPECT_EQ(tl->PreviousBoundary(3), 2);
  EXPECT_EQ(tl->PreviousBoundary(2), 0);
  // An empty range inside the cluster highlights the whole cluster.
  const std::vector<Rect> cluster = tl->SelectionRects({{1, 1}});
  ASSERT_EQ(cluster.size(), 1u);
  EXPECT_EQ(cluster, tl->SelectionRects({{0, 2}}));
  EXPECT_EQ(cluster[0].X, 0);
  EXPECT_EQ(cluster[0].W, 20);
}

TEST(TextLayout, AstralCharacterCountsTwoUnits) {
  text::testing::fakeSystem<> fs;
  // Characters 0 to 3 sit at UTF-16 offsets 0, 2, 3 and 4; offset 1 falls between the surrogates
  // and belongs to no character boundary.
  const auto tl = tlMake(fs, "\U0001F600ab");
  EXPECT_EQ(tl->Caret(1), tl->Caret(0));
  EXPECT_EQ(tl->Caret(2).X, 10);
  EXPECT_EQ(tl->Caret(3).X, 20);
  // The sweep runs past both sides of the 30-point text, so clamped hits are checked along with
  // those inside.
  for (float x = -5; x < 45; x += 1) {
    const TextCaretPosition p = tl->PositionAt(x, 5);
    EXPECT_NE(p.Index, 1) << x;
    EXPECT_EQ(tl->IndexAt(x, 5), p.Index);
  }
  EXPECT_EQ(tl->PositionAt(12, 5).Index, 2);
  EXPECT_EQ(tl->NextBoundary(0), 2);
  EXPECT_EQ(tl->NextBoundary(1), 2);
  EXPECT_EQ(tl->MoveCaret(0, text::Downstream, 1).Index, 2);
  // Offset 1 snaps back to 0 before moving; two stops on is character 2, which is offset 3.
  EXPECT_EQ(tl->MoveCaret(1, text::Downstream, 2).Index, 3);
  const std::vector<platform::TextRange> ranges = tl->SelectionRanges(1, text::Downstream, 4, text::Downstream);
  EXPECT_EQ(ranges, (std::vector<platform::TextRange>{{0, 4}}));
}

TEST(TextLayout, OffsetsOutsideTheTextAndBackwardsRanges) {
  text::testing::fakeSystem<> fs;
  const auto tl = tlMake(fs, "abc def");
  EXPECT_EQ(tl->Caret(99), tl->Caret(7));
  EXPECT_EQ(tl->Caret(-3), tl->Caret(0));
  EXPECT_EQ(tl->CaretAt(-3, text::Upstream), tl->CaretAt(0, text::Upstream));
  EXPECT_EQ(tl->PreviousBoundary(0), 0);
  EXPECT_EQ(tl->PreviousBoundary(-5), 0);
  EXPECT_EQ(tl->NextBoundary(7), 7);
  EXPECT_EQ(tl->NextBoundary(42), 7);
  // The offset is clamped before the move: -4 becomes 0 and one step leads to 1, not to -3.
  EXPECT_EQ(tl->MoveCaret(-4, text::Downstream, 1).Index, 1);
  EXPECT_EQ(tl->MoveCaret(1, text::Downstream, 100).Index, 7);  // stops at the edge
  EXPECT_EQ(tl->MoveCaret(3, text::Downstream, -2).Index, 1);
  EXPECT_EQ(tl->MoveCaret(0, text::Downstream, -1).Index, 0);
  EXPECT_EQ(tl->MoveCaret(2, text::Downstream, 0).Index, 2);
  EXPECT_EQ(tl->SelectionRects({{5, 1}}), tl->SelectionRects({{1, 5}}));
  EXPECT_EQ(tl->SelectionRects({{-9, 99}}), tl->SelectionRects({{0, 7}}));
  // The anchor lies after the caret, yet the range comes back in ascending order.
  EXPECT_EQ(tl->SelectionRanges(5, text::Downstream, 1, text::Downstream),
            (std::vector<platform::TextRange>{{1, 5}}));
  // Ranges that do not touch keep separate rectangles, the second starting at 4 × 10 = 40.
  const std::vector<Rect> two = tl->SelectionRects({{0, 1}, {4, 5}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].X, 0);
  EXPECT_EQ(two[1].X, 40);
  EXPECT_EQ(tl->Size(), (std::pair<float, float>{70, tl->Caret(0).H}));
}

TEST(TextLayout, EmptyText) {
  text::testing::fakeSystem<> fs;
  // Both tables hold just 0 here, so every offset snaps to 0, which is the first and the last stop
  // at once.
  const auto tl = tlMake(fs, "");
  EXPECT_EQ(tl->Caret(5), tl->Caret(0));
  EXPECT_EQ(tl->NextBoundary(0), 0);
  EXPECT_EQ(tl->PreviousBoundary(0), 0);
  EXPECT_EQ(tl->PositionAt(30, 3).Index, 0);
  // The end 3 is clamped to 0, leaving an empty range that yields no rectangle.
  EXPECT_TRUE(tl->SelectionRects({{0, 3}}).empty());
  EXPECT_TRUE(tl->Objects().empty());
}

TEST(TextLayout, Objects) {
  text::testing::fakeSystem<> fs;
  EXPECT_TRUE(tlMake(fs, "plain text")->Objects().empty());

  // An astral character, an object 12 high, a letter, an object without height.
  text::Params p;
  p.Text = "\U0001F600\uFFFCb\uFFFC";
  // Span ends count characters, not UTF-16 units: the astral character ends at 1 although it takes
  // two units.
  p.Spans = text::EncodeSpans({{.End = 1},
                               {.End = 2, .ObjectWidth = 20, .ObjectHeight = 12},
                               {.End = 3},
                               {.End = 4, .ObjectWidth = 8}});
  const auto tl = TextLayout::Make(fs.sys, p);
  // Shapes the same parameters separately to learn the baseline, which TextLayout does not expose.
  const float baseline = fs.sys.Shape(p)->Lines[0].Baseline;
  const std::vector<TextObject> objs = tl->Objects();
  ASSERT_EQ(objs.size(), 2u);
  // The first object is character 1, at offset 2 after the surrogate pair and at x = 10; its top
  // is its height of 12 above the baseline.
  EXPECT_EQ(objs[0], (TextObject{2, {10, baseline - 12, 20, 12}}));
  // Its x is 10 + 20 + 10 = 30, and without a height the rectangle collapses onto the baseline.
  EXPECT_EQ(objs[1], (TextObject{4, {30, baseline, 8, 0}}));
}

// Meant for the ThreadSanitizer build too (-DZR_TSAN=ON).
TEST(TextLayout, QueriedFromFourThreadsWhilePainted) {
  testing::textWindow pw(200, 60);
  text::Params p;
  p.Text = "e\u0301 \U0001F600 wraps onto lines";
  p.Width = 80;
  const auto tl = TextLayout::Make(pw.ink.sys, p);
  // What every query answers, taken from a twin layout, so that the raced one fills
  // its lazy caret tables during the race.
  const auto twin = TextLayout::Make(pw.ink.sys, p);
  const Rect caret = twin->Caret(3);
  const TextCaretPosition hit = twin->PositionAt(25, 20);
  const std::vector<Rect> rects = twin->SelectionRects({{1, 9}});
  // Offset 3 is the start of the astral character, so the next stop is 5, past both surrogates.
  const int next = twin->NextBoundary(3);
  const TextCaretPosition moved = twin->MoveCaret(0, text::Downstream, 3);

  constexpr int queriers = 4, rounds = 400;
  std::atomic<bool> painting{false};
  std::atomic<int> finished{0};
  // One counter per thread, so the threads never write to the same element and need no lock for
  // it.
  std::vector<int> wrong(queriers, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < queriers; t++) {
    // t is captured by value because the loop variable changes while the thread runs; the other
    // captures are references, valid until the joins below.
    threads.emplace_back([&, t] {
      // Start together with the painter (or without it, should it never come).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!painting.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      for (int i = 0; i < rounds; i++) {
        wrong[t] += tl->Caret(3) != caret;
        wrong[t] += tl->PositionAt(25, 20) != hit;
        wrong[t] += tl->SelectionRects({{1, 9}}) != rects;
        wrong[t] += tl->NextBoundary(3) != next;
        wrong[t] += tl->MoveCaret(0, text::Downstream, 3) != moved;
      }
      // Counted after the last query, so the painter keeps painting until all four are through.
      finished++;
    });
  }
  int paints = 0;
  pw.run([&] {
    pw.box(0, 0, 200, 60)->Draw([&](Painter& q, Rect) {
      // Paint until every querier is done (bounded, should they never start).
      painting = true;
      for (; finished.load() < queriers && paints < 20000; paints++) q.TextLayout(tl.get(), 0, 0, RGB(0, 0, 0));
    });
  }, [] {});
  // Joining comes before reading wrong: it waits for the last writes and makes them visible to
  // this thread.
  for (std::thread& t : threads) t.join();
  // Without a single paint the counters would prove nothing about the race.
  EXPECT_GT(paints, 0);
  for (int t = 0; t < queriers; t++) EXPECT_EQ(wrong[t], 0) << t;
}

TEST(TextLayout, PainterDrawsTheLayoutAndNothingForNone) {
  testing::textWindow pw(200, 40);
  text::Params p;
  p.Text = "ab\ncd";
  const auto tl = TextLayout::Make(pw.ink.sys, p);
  pw.run([&] { pw.box(0, 0, 200, 40)->Draw([&](Painter& q, Rect) { q.TextLayout(nullptr, 0, 0, RGB(0, 0, 0)); }); },
         [&] {
           EXPECT_TRUE(pw.ops().empty());
           EXPECT_TRUE(pw.e().scene.Glyphs.empty());
         });
  // Four glyphs are expected from five characters, as the line break draws none.
  pw.run([&] { pw.box(0, 0, 200, 40)->Draw([&](Painter& q, Rect) { q.TextLayout(tl.get(), 5, 5, RGB(0, 0, 0)); }); },
         [&] { EXPECT_EQ(pw.e().scene.Glyphs.size(), 4u); });
}

// A two-line layout with styled spans and a selection across the line break,
// painted through Painter::TextLayout and rendered on the CPU.
TEST(TextLayoutGolden, TwoLinesWithASelection) {
  // The texts joined must spell p.Text and the same list is encoded into p.Spans, so that colours
  // and shaping agree on where each run ends.
  const std::vector<Span> spans{{.Text = "Selected ", .Color = RGB(40, 70, 160)},
                                {.Text = "words wrap\nonto a "},
                                {.Text = "second line", .Color = RGB(200, 90, 20), .Underline = true}};
  for (float scale : {1.0f, 2.0f}) {
    text::System sys;
    ASSERT_TRUE(testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
    text::Params p;
    for (const Span& s : spans) p.Text += s.Text;
    p.Style.Size = 15;
    p.Spans = encodeSpans(spans);
    const auto tl = TextLayout::Make(sys, p, spans);
    testing::testWindow win;
    // The engine paints with the text system that shaped the layout. sys is declared before win,
    // so it is destroyed after it and the pointer stays valid.
    win.e->text = &sys;
    win.h.sizeValue = {180, 56, scale};
    win.frame([&](Context&) {
      context& c = win.c();
      c.root->Background(RGB(255, 255, 255));
      c.root->Draw([&](Painter& q, Rect) {
        // The highlight is filled before the text so that it lies beneath the glyphs, with the
        // same origin of 8, 8. Offsets 9 to 25 cover "words wrap", the line break and "onto ",
        // which gives rectangles on both lines.
        for (const Rect& r : tl->SelectionRects({{9, 25}})) q.Fill({8 + r.X, 8 + r.Y, r.W, r.H}, RGB(200, 220, 250), 0);
        q.TextLayout(tl.get(), 8, 8, RGB(28, 28, 30));
      });
      // The tree is laid out before it is painted, since painting calls the Draw callback that
      // fills the scene compared below.
      layoutTree(c.root, c.w, c.h);
      sys.BeginFrame();
      win.e->paintFitting(c.root, c.w, c.h, scale);
      testing::expectGoldenScene("textlayout", "selection", scale, win.e->scene);
    });
  }
}

}  // namespace
}  // namespace ruvi::ui
