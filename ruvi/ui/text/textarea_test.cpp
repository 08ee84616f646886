// The text area: paragraph layouts made where needed, the height index with
// estimated heights, the anchored scroll position, caret reveal, hit testing and
// painting, on the CoreText stand-in.
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/text/textarea.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/layout/layout.hpp"
#include "ruvi/ui/text/input_method.hpp"

namespace ruvi::ui {
namespace {

// n paragraphs; every tenth one (from `longFrom`) long enough to wrap at 200 points.
std::string areaParagraphs(int n, int longEvery = 10) {
  std::string s;
  for (int i = 0; i < n; i++) {
    if (i) s += '\n';
    s += "line " + std::to_string(i);
    if (longEvery > 0 && i % longEvery == 9)
      s += " with enough words in it to wrap onto a second and a third row of the area";
  }
  return s;
}

// A text area element of w × h points (with padding) in one window, its editor,
// area and client, laid out and painted by frame().
struct areaRig {
  text::System sys;
  bool ok = false;
  testing::testWindow win;
  std::shared_ptr<textEditor> ed = std::make_shared<textEditor>();
  std::shared_ptr<widgetTextInput> client = std::make_shared<widgetTextInput>();
  area* a = nullptr;
  node* el = nullptr;
  uint64_t id = 0;
  float w = 200, h = 100;
  float padTop = 0, padBottom = 0;
  Color fg = RGB(0, 0, 0);

  explicit areaRig(std::string_view text) {
    ok = testing::useCoreText(sys);
    win.e->text = &sys;
    ed->multiline = true;
    ed->buf.set(text);
    a = makeArea(*ed);
    a->sys = &sys;
    client->ed = ed.get();
    client->rt = win.e.get();
    ed->client = client;
  }
  state* st() { return win.e->states.at(id).get(); }
  // One frame: build, layout, the area's placement, paint.
  void frame(float scale = 1) {
    win.h.sizeValue = {w + 20, h + padTop + padBottom + 20, scale};
    win.frame([&](Context&) {
      context& c = win.c();
      c.root->Background(RGB(255, 255, 255))->Padding(10);
      el = c.newElement(kindBox);
      el->width = {w, unitPoints};
      el->height = {h + padTop + padBottom, unitPoints};
      el->pad = {padTop, 0, padBottom, 0};
      el->TextColor(fg);
      id = el->id;
      client->id = id;
      el->st->editor = ed;
      el->HandleTextInput(client);
      el->Draw([this](Painter& p, Rect) {
        const Rect cb = el->contentBox();
        p.Clip(cb, 0, [&] { a->paint(el, p, el->x + ed->originX, el->y + ed->originY); });
      });
      layoutTree(c.root, c.w, c.h);
      ed->originX = el->pad[3];
      ed->originY = el->pad[0];
      const Rect cb = el->contentBox();
      a->layout(el, cb.W, cb.H);
      win.e->commit(c.root, c.w, c.h);
      testing::paintMakingRoom(sys, *win.e, c, scale);
    });
  }
  void scrollTo(double y) { st()->scrollY = y; }
  area::caretBox caret() { return a->caretAt(ed->caret, ed->composeCaret); }
};

#define AREA_RIG(name, text) \
  areaRig name(text);        \
  if (!name.ok) GTEST_SKIP() << "the CoreText stand-in is unavailable"

TEST(TextArea, AWidthChangeEstimatesEveryParagraphAndKeepsTheTopParagraphInPlace) {
  AREA_RIG(r, areaParagraphs(300));
  r.frame();
  r.scrollTo(r.a->hs.top(120));
  r.frame();
  ASSERT_EQ(r.a->anchor, 120);
  EXPECT_EQ(r.a->anchorOff, 0);
  const int laidBefore = r.a->laid;
  EXPECT_LE(laidBefore, r.a->last - r.a->first + 1 + 8) << "only the visible paragraphs are shaped";

  // The new width drops every layout: each paragraph counts one empty line.
  text::Params narrow = r.a->params;
  narrow.Width = 120;
  r.a->sync(narrow);
  EXPECT_EQ(r.a->laid, 0);
  const double L = r.a->line.Height;
  ASSERT_GT(L, 0);
  for (int k : {0, 1, 119, 120, 300}) EXPECT_DOUBLE_EQ(r.a->hs.top(k), k * L) << k;

  r.w = 120;
  r.padTop = 40;  // the paragraphs above the view are measured now
  r.frame();
  EXPECT_EQ(r.a->anchor, 120) << "the top paragraph stays at the top";
  EXPECT_EQ(r.a->anchorOff, 0);
  EXPECT_DOUBLE_EQ(r.a->scroll, r.a->hs.top(120));
  EXPECT_LT(r.a->first, 120);
  EXPECT_EQ(r.st()->scrollY, r.a->scroll);
}

TEST(TextArea, AParagraphAboveTheAnchorMeasuredTallerMovesTheScrollNotTheView) {
  AREA_RIG(r, areaParagraphs(100));
  r.frame();
  text::Params p = r.a->params;
  p.Width = 150;  // nothing measured: est is one line
  r.a->sync(p);
  const double est = r.a->hs.est;
  r.a->setScroll(r.a->hs.top(50));
  r.a->place(100, 0, 0);
  EXPECT_EQ(r.a->first, 50);
  const double before = r.a->scroll;
  ASSERT_EQ(r.ed->buf.paras[49].h, 0) << "paragraph 49 (a long one) is not laid out yet";

  r.a->place(100, 30, 0);  // a top margin: the paragraphs above are laid out
  ASSERT_LT(r.a->first, 50);
  double grown = 0;
  for (int k = r.a->first; k < 50; k++) grown += r.ed->buf.paras[static_cast<size_t>(k)].h - est;
  EXPECT_GT(r.ed->buf.paras[49].h, est);
  EXPECT_NEAR(r.a->scroll - before, grown, 1e-6);
  EXPECT_EQ(r.a->anchor, 50);
  EXPECT_DOUBLE_EQ(r.a->scroll, r.a->hs.top(50));
}

TEST(TextArea, EditsMoveTheAnchor) {
  struct row {
    const char* name;
    int from, to;  // characters
    std::string text;
    int anchor;
    double off;
  };
  // Paragraph k of "p00".."p19" starts at 4k.
  std::string text;
  for (int i = 0; i < 20; i++) text += (i ? "\n" : "") + std::string(i < 10 ? "p0" : "p") + std::to_string(i);
  const row rows[] = {
      {"a range holding the anchor", 4 * 8 + 1, 4 * 12 + 2, "", 8, 0},
      {"a range starting at the anchor's paragraph", 4 * 10 + 1, 4 * 12 + 2, "x", 10, 5},
      {"lines added before", 1, 1, "a\nb\nc", 12, 5},
      {"lines removed before", 4 * 2, 4 * 4, "", 8, 5},
      {"an edit after", 4 * 15, 4 * 16, "", 10, 5},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.name);
    AREA_RIG(r, text);
    r.frame();
    r.a->anchor = 10;
    r.a->anchorOff = 5;
    r.a->reveal = false;
    r.ed->edit(w.from, w.to, w.text);
    EXPECT_EQ(r.a->anchor, w.anchor);
    EXPECT_EQ(r.a->anchorOff, w.off);
    EXPECT_TRUE(r.a->reveal);
    EXPECT_EQ(r.a->version, r.ed->buf.version) << "one edit ahead: the index follows at once";
    EXPECT_EQ(r.a->hs.measured.size(), r.ed->buf.paras.size() + 1);
  }
}

TEST(TextArea, TheCaretIsRevealedAtTheViewportsBottomOrTop) {
  AREA_RIG(r, areaParagraphs(200));
  r.padTop = 12, r.padBottom = 12;
  r.frame();
  EXPECT_EQ(r.a->scroll, 0);
  // The caret far below, after an edit.
  r.ed->move(r.ed->buf.start(150) + 3, false);
  r.ed->insert("x");
  r.frame();
  auto c = r.caret();
  EXPECT_DOUBLE_EQ(c.y + c.h, r.a->scroll + r.h) << "the caret's bottom at the viewport's bottom";
  EXPECT_EQ(r.st()->scrollY, r.a->scroll);

  // A later frame without a reveal keeps it there although more got measured.
  r.frame();
  c = r.caret();
  EXPECT_DOUBLE_EQ(c.y + c.h, r.a->scroll + r.h);

  r.ed->move(r.ed->buf.start(40), false);
  r.frame();
  c = r.caret();
  EXPECT_DOUBLE_EQ(c.y, r.a->scroll) << "the caret's top at the viewport's top";
}

TEST(TextArea, ScrollingIsClampedAndAShortTextNeverScrolls) {
  AREA_RIG(r, areaParagraphs(60));
  r.frame();
  r.scrollTo(1e6);
  r.frame();
  const double total = r.a->hs.top(r.a->count());
  EXPECT_DOUBLE_EQ(r.a->scroll, total - r.h);
  EXPECT_EQ(r.a->last, r.a->count() - 1);
  EXPECT_DOUBLE_EQ(r.el->contentH, total);
  r.scrollTo(-40);
  r.frame();
  EXPECT_EQ(r.a->scroll, 0);

  AREA_RIG(s, "two\nlines");
  s.frame();
  s.scrollTo(50);
  s.frame();
  EXPECT_EQ(s.a->scroll, 0);
  EXPECT_EQ(s.st()->scrollY, 0);
}

TEST(TextArea, HitsAboveAndBelowTheTextAndInsideAComposition) {
  AREA_RIG(r, "first\nsecond\nthird");
  r.frame();
  auto top = r.a->hitPosition(3, -20, false);
  EXPECT_LE(top.Index, 5) << "above the text: the first paragraph";
  auto below = r.a->hitPosition(500, 1e4, false);
  EXPECT_EQ(below.Index, r.ed->buf.n) << "below the text: the last paragraph";
  auto underEnd = r.a->hitPosition(0, 1e4, false);
  EXPECT_EQ(underEnd.Index, r.ed->buf.start(2));

  // A composition of three characters at the caret in "second" (after "se").
  r.ed->caret = r.ed->anchor = 8;
  r.ed->compose = "xyz";
  r.frame();
  const auto second = r.ed->buf.paras[1].layout;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Runes.size(), 9u) << "the composition is shown in the caret's paragraph";
  const float y = static_cast<float>(r.a->hs.top(1)) + 3;
  const float insideX = second->CaretAt({4, text::Downstream}).x;  // between x and y
  EXPECT_EQ(r.a->hitPosition(insideX, y, false).Index, 8) << "inside the composition: the caret";
  EXPECT_EQ(r.a->hitPosition(insideX, y, true).Index, 10) << "the input method's own offset";
  const float afterX = second->CaretAt({6, text::Downstream}).x;  // after "sexyzc"
  EXPECT_EQ(r.a->hitPosition(afterX, y, false).Index, 9);
  EXPECT_EQ(r.a->hitPosition(afterX, y, true).Index, 12);
  // In a later paragraph the input method counts the composition in.
  const float y3 = static_cast<float>(r.a->hs.top(2)) + 3;
  EXPECT_EQ(r.a->hitPosition(0, y3, false).Index, 13);
  EXPECT_EQ(r.a->hitPosition(0, y3, true).Index, 16);
  EXPECT_EQ(r.a->global(1, 5), 8);
  EXPECT_EQ(r.a->global(1, 6), 9);
  EXPECT_EQ(r.a->local(1, 9), 6);
  EXPECT_EQ(r.a->global(1, 99), r.ed->buf.end(1)) << "past the paragraph: its end";
}

TEST(TextArea, LineEdgesFollowTheWrappedRows) {
  AREA_RIG(r, areaParagraphs(10));
  r.frame();
  const int s = r.ed->buf.start(9);
  const auto l = r.a->paraLayout(9);
  ASSERT_GE(l->Lines.size(), 2u);
  const int row2 = l->Lines[1].Start;
  EXPECT_EQ(r.ed->lineEdges(s + 1), (std::pair<int, int>{s, s + l->Lines[0].End}));
  EXPECT_EQ(r.ed->lineEdges(s + row2 + 1).first, s + row2);
  EXPECT_EQ(r.ed->lineEdges(r.ed->buf.n).second, r.ed->buf.n);
}

// The application's view of the lines: the area's measured heights and wrapped
// rows once it has laid the text out.
TEST(TextArea, TrackedLinesReadTheMeasuredArea) {
  const std::string wraps = "this line has enough words in it to wrap onto a second and a third row";
  AREA_RIG(r, "one\n" + wraps + "\nthree");
  r.frame();
  TextLines lines{r.ed.get()};
  ASSERT_EQ(lines.Count(), 3);
  const float one = lines.Top(1) - lines.Top(0);
  EXPECT_GT(one, 0);
  EXPECT_GE(lines.Top(2) - lines.Top(1), 2.5f * one) << "the wrapped line is three rows high";
  EXPECT_EQ(lines.Height(), lines.Top(3));
  EXPECT_EQ(lines.Top(99), lines.Height()) << "clamped";
  EXPECT_EQ(lines.Top(-5), 0);
  EXPECT_EQ(lines.At(-10), 0);
  EXPECT_EQ(lines.At(lines.Top(1) + one), 1);
  EXPECT_EQ(lines.At(lines.Top(2) + 1), 2);
  const std::vector<int> rows = lines.Rows(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], 0);
  for (size_t k = 1; k < rows.size(); k++) {
    EXPECT_GT(rows[k], rows[k - 1]);
    EXPECT_EQ(wraps[static_cast<size_t>(rows[k]) - 1], ' ') << "a row starts after a space";
  }
  EXPECT_EQ(lines.Rows(0), std::vector<int>{0});
  EXPECT_EQ(lines.Rows(3), std::vector<int>{0}) << "past the last line";

  // An edit is seen at once: the area is synchronised before answering.
  r.ed->buf.set("one\ntwo\nthree\nfour");
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Rows(1), std::vector<int>{0});
  EXPECT_GT(lines.Height(), 0);
}

TEST(TextArea, FarLayoutsAreForgottenButTheirHeightsStay) {
  AREA_RIG(r, areaParagraphs(3000, 0));
  r.h = 2000;
  r.frame();
  for (int k = 1; k < 8; k++) {
    r.scrollTo(k * 2000.0);
    r.frame();
  }
  const int first = r.a->first, last = r.a->last;
  int holding = 0;
  for (int i = 0; i < r.a->count(); i++) {
    const paragraph& rec = r.ed->buf.paras[static_cast<size_t>(i)];
    holding += rec.layout ? 1 : 0;
    if (i < first - area::kKeep || i > last + area::kKeep) {
      EXPECT_FALSE(rec.layout) << i;
    }
    if (i < first - area::kKeep) {
      EXPECT_GT(rec.h, 0) << "measured once, measured still: " << i;
    }
  }
  EXPECT_EQ(r.a->laid, holding);
  EXPECT_LE(r.a->laid, last - first + area::kSpare);
  int unmeasured = 0;
  for (const paragraph& rec : r.ed->buf.paras) unmeasured += rec.h > 0 ? 0 : 1;
  EXPECT_EQ(r.a->hs.totals().second, unmeasured);
  EXPECT_LT(unmeasured, r.a->count() - holding) << "forgotten layouts keep their heights";
}

TEST(TextArea, WrappedHeightOfThePlainAndTheRopeForm) {
  AREA_RIG(r, areaParagraphs(12));
  r.frame();
  text::Params p = r.el->textParams(200);
  p.KeepSpaces = true;
  p.Text = r.ed->String();
  const float whole = r.sys.Layout(p)->Height;
  EXPECT_EQ(r.a->wrappedHeight(r.el, 200, 0), whole);
  r.ed->caret = 3;
  r.ed->compose = "\n\n";  // shown at the caret: two more lines
  EXPECT_GT(r.a->wrappedHeight(r.el, 200, 0), whole);

  // The rope form measures no further than the tallest permitted area.
  auto doc = std::make_shared<TextBuffer>();
  doc->Set(areaParagraphs(500, 0));
  r.ed->compose.clear();
  r.ed->document = doc;
  r.ed->loadBuffer(doc->Snapshot());
  const float L = r.a->line.Height;
  ASSERT_GT(L, 0);
  EXPECT_NEAR(r.a->wrappedHeight(r.el, 200, 5), 5 * L, 1e-3);
  EXPECT_NEAR(r.a->wrappedHeight(r.el, 200, 0), 500 * L, 1e-2) << "another limit is measured anew";
  EXPECT_NEAR(r.a->wrappedHeight(r.el, 200, 5), 5 * L, 1e-3);
  r.ed->lines = {2, 7};  // the field asks with the editor's line limits
  EXPECT_NEAR(areaWrappedHeight(r.a, r.el, 200), 7 * L, 1e-3);
}

// The input method's geometry in a text area: the paragraph's own layout, its top
// in the area less the scroll, the composition counted in the virtual offsets.
TEST(TextAreaInputMethod, BoundsAndIndexFollowTheParagraphsAndTheScroll) {
  AREA_RIG(r, areaParagraphs(40));
  widgetTextInput& w = *r.client;
  EXPECT_FALSE(w.BoundsForRange({0, 0}).ok) << "never laid out: absent";
  EXPECT_FALSE(w.IndexForPoint({5, 5}).has_value());
  r.frame();
  const int p3 = r.ed->buf.start(3);
  auto b = w.BoundsForRange({p3 + 2, p3 + 2});
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(b.rect.W, 1);
  EXPECT_NEAR(b.rect.Y, r.a->hs.top(3), 1e-3);
  EXPECT_NEAR(b.rect.X, r.ed->buf.paras[3].layout->CaretAt({2, text::Downstream}).x, 1e-3);
  EXPECT_EQ(w.IndexForPoint({b.rect.X + 0.1f, b.rect.Y + 2}), p3 + 2);

  // Scrolled: the rows above the view are not ok, those in it are.
  r.scrollTo(r.a->hs.top(20));
  r.frame();
  EXPECT_FALSE(w.BoundsForRange({p3, p3 + 1}).ok);
  const int p21 = r.ed->buf.start(21);
  auto in = w.BoundsForRange({p21, p21 + 1});
  EXPECT_TRUE(in.ok);
  EXPECT_NEAR(in.rect.Y, r.a->hs.top(21) - r.a->scroll, 1e-3);
  EXPECT_GT(in.rect.W, 1);
  EXPECT_EQ(in.covered, (platform::TextRange{p21, p21 + 1}));
  EXPECT_EQ(w.IndexForPoint({0.5f, in.rect.Y + 2}), p21);

  // A composition of two characters in paragraph 20: later offsets move by two.
  r.ed->caret = r.ed->anchor = r.ed->buf.start(20) + 1;
  r.ed->compose = "xy";
  r.frame();
  auto moved = w.BoundsForRange({p21 + 2, p21 + 3});
  EXPECT_TRUE(moved.ok);
  EXPECT_NEAR(moved.rect.X, in.rect.X, 1e-3);
  EXPECT_NEAR(moved.rect.Y, r.a->hs.top(21) - r.a->scroll, 1e-3);
  EXPECT_EQ(moved.covered, (platform::TextRange{p21 + 2, p21 + 3}));
  EXPECT_EQ(w.IndexForPoint({0.5f, moved.rect.Y + 2}), p21 + 2);
  // Inside the composition: measured in the caret's paragraph with it shown.
  const int cu = r.ed->caret;
  auto inside = w.BoundsForRange({cu + 1, cu + 1});
  EXPECT_NEAR(inside.rect.X, r.ed->buf.paras[20].layout->CaretAt({2, text::Downstream}).x, 1e-3);
}

// The editor's selection operations across the area's paragraphs.
TEST(EditorSelectionInAnArea, StepsLeaveARightToLeftParagraphTowardItsNeighbours) {
  AREA_RIG(r, "abc\n\u05D0\u05D1\u05D2\ndef");  // paragraph 1 (4..7) is Hebrew
  r.frame();
  textEditor& ed = *r.ed;
  ed.movePosition(4, text::Downstream, false);
  ASSERT_TRUE(ed.caretParagraphRTL());
  // The logical start is the visual right edge: Right leaves for the end of the
  // previous paragraph.
  EXPECT_EQ(ed.visualNext(1), (text::CaretPosition{3, text::Upstream}));
  // The logical end is the visual left edge: Left leaves for the next paragraph.
  ed.movePosition(7, text::Downstream, false);
  EXPECT_EQ(ed.visualNext(-1), (text::CaretPosition{8, text::Downstream}));
  // Inside the paragraph a step stays in it.
  const auto in = ed.visualNext(1);
  EXPECT_GE(in.Index, 4);
  EXPECT_LE(in.Index, 7);
  // Left-to-right paragraphs at their ends: Right goes on, Left goes back.
  ed.movePosition(3, text::Downstream, false);
  EXPECT_EQ(ed.visualNext(1), (text::CaretPosition{4, text::Downstream}));
  ed.movePosition(8, text::Downstream, false);
  EXPECT_EQ(ed.visualNext(-1), (text::CaretPosition{7, text::Upstream}));
}

TEST(EditorSelectionInAnArea, ASelectionOverParagraphsHoldsEachLineFeedOnce) {
  AREA_RIG(r, "abc\n\u05D0\u05D1\u05D2\ndef");
  r.frame();
  textEditor& ed = *r.ed;
  ed.movePosition(1, text::Downstream, false);
  ed.movePosition(5, text::Downstream, true);  // into the Hebrew paragraph
  ASSERT_TRUE(ed.visualSelection);
  const std::string two = ed.selectedText();
  EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 1) << two;
  EXPECT_EQ(two.substr(0, 3), "bc\n");
  for (size_t i = 1; i < ed.selected.size(); i++) EXPECT_LT(ed.selected[i - 1].End, ed.selected[i].Start);
  ed.movePosition(10, text::Downstream, true);  // on into the third
  EXPECT_EQ(ed.selectedText(), "bc\n\u05D0\u05D1\u05D2\nde");
  // Collapsing across paragraphs is logical: Left to the earlier end.
  EXPECT_EQ(ed.collapseVisual(-1).Index, 1);
  EXPECT_EQ(ed.collapseVisual(1).Index, 10);
  // The pointer hits through the area, its scroll counted.
  const float y = static_cast<float>(r.a->hs.top(2)) + 2;
  EXPECT_EQ(ed.hitPosition(0, y).Index, 8);
}

// An input method composing in the second paragraph through the window's
// adapter, in UTF-16 units and window coordinates.
TEST(TextAreaInputMethod, AScriptedCompositionThroughTheAdapter) {
  AREA_RIG(r, "first\nsecond");
  r.frame();
  engine& e = *r.win.e;
  e.focused = r.id;
  auto& ad = *r.st()->textAdapter;
  r.ed->movePosition(9, text::Downstream, false);  // "sec|ond"
  r.a->reveal = false;
  ad.SetMarkedText(std::nullopt, "n", {1, 1});
  ad.SetMarkedText(std::nullopt, "ni", {2, 2});
  EXPECT_TRUE(r.a->reveal) << "marked text asks the area to show the caret";
  EXPECT_EQ(ad.MarkedRange(), (platform::TextRange{9, 11}));
  EXPECT_EQ(ad.TextForRange({6, 13}).first, "secnion");
  r.frame();
  // The caret inside the composition, in window coordinates: the element's box
  // starts at (10, 10).
  const auto box = ad.BoundsForRange({11, 11});
  ASSERT_TRUE(box.Ok);
  const auto layout = r.ed->buf.paras[1].layout;
  EXPECT_NEAR(box.Rect.X, 10 + layout->CaretAt({5, text::Downstream}).x, 1e-3);
  EXPECT_NEAR(box.Rect.Y, 10 + r.a->hs.top(1), 1e-3);
  EXPECT_EQ(ad.IndexForPoint(box.Rect.X + 0.2, box.Rect.Y + 2), 11);
  ad.SetMarkedText(std::nullopt, "\u4F60", {1, 1});
  ad.ReplaceText(std::nullopt, "\u4F60\U00020000");
  EXPECT_EQ(r.ed->String(), "first\nsec\u4F60\U00020000ond");
  EXPECT_TRUE(r.ed->compose.empty());
  EXPECT_EQ(r.ed->undo.size(), 1u);
  EXPECT_EQ(ad.Selection().Range, (platform::TextRange{12, 12})) << "after the astral character";
  r.ed->takeBack(false);
  EXPECT_EQ(r.ed->String(), "first\nsecond") << "the composition was one undo step";
}

// ---- painting ----

// The fill ops of the last frame in colour c whose top lies in [y0, y1) (points).
int areaFills(areaRig& r, Color c, float y0 = -1e9f, float y1 = 1e9f) {
  int n = 0;
  for (const scene::Op& op : r.win.e->scene.Ops)
    if (op.Kind == scene::KindFill && op.Color == c.scene() && op.Rect.Y >= y0 && op.Rect.Y < y1) n++;
  return n;
}
// The widest fill in colour c whose top lies in [y0, y1).
float areaFillRight(areaRig& r, Color c, float y0, float y1) {
  float right = 0;
  for (const scene::Op& op : r.win.e->scene.Ops)
    if (op.Kind == scene::KindFill && op.Color == c.scene() && op.Rect.Y >= y0 && op.Rect.Y < y1)
      right = std::max(right, op.Rect.X + op.Rect.W);
  return right;
}

TEST(TextAreaPaint, SelectionsAcrossParagraphEnds) {
  AREA_RIG(r, "alpha\nbeta\ngamma");
  r.frame();
  r.win.e->focused = r.id;
  const Color sel = r.win.e->c.theme ? r.win.e->c.theme->Selection : r.win.e->theme.Selection;
  // Paragraph tops in the window, less a pixel for the snapping of the fills.
  const float top1 = 9 + static_cast<float>(r.a->hs.top(1)), top2 = 9 + static_cast<float>(r.a->hs.top(2));
  // From "al|pha" to the start of "beta": nothing is painted in "beta".
  r.ed->anchor = 2, r.ed->caret = 6;
  r.frame();
  EXPECT_EQ(areaFills(r, sel, top1, top2), 0);
  EXPECT_EQ(areaFills(r, sel, 0, top1), 1);
  // The selection goes on past "alpha"'s end: highlighted past its text.
  const float alphaEnd = 10 + r.ed->buf.paras[0].layout->CaretAt({5, text::Downstream}).x;
  EXPECT_GT(areaFillRight(r, sel, 0, top1), alphaEnd + 1);
  // Up to the end of the last paragraph: nothing past its text.
  r.ed->anchor = 11, r.ed->caret = 16;
  r.frame();
  const float gammaEnd = 10 + r.ed->buf.paras[2].layout->CaretAt({5, text::Downstream}).x;
  EXPECT_NEAR(areaFillRight(r, sel, top2, 1e9f), gammaEnd, 1);
  // Unfocused: no selection.
  r.win.e->focused = 0;
  r.frame();
  EXPECT_EQ(areaFills(r, sel), 0);
}

TEST(TextAreaPaint, CaretBlinkReadOnlyAndUnfocused) {
  AREA_RIG(r, "one\ntwo");
  r.frame();
  engine& e = *r.win.e;
  e.focused = r.id;
  const Color accent = e.c.theme ? e.c.theme->Accent : e.theme.Accent;
  struct row {
    int ms;
    bool shown;
    int nextMs;  // the blink frame asked for, from the frame time; -1 none
  };
  const row rows[] = {{0, true, 530}, {529, true, 1}, {530, false, 530}, {1100, true, 490}, {30001, true, -1}};
  for (const row& w : rows) {
    SCOPED_TRACE(w.ms);
    e.blinkStart = timePoint{} - std::chrono::milliseconds(w.ms);
    e.repaintAt = {};
    r.frame();
    EXPECT_EQ(areaFills(r, accent), w.shown ? 1 : 0);
    if (w.nextMs < 0)
      EXPECT_EQ(e.repaintAt, timePoint{});
    else
      EXPECT_EQ(e.repaintAt, timePoint{} + std::chrono::milliseconds(w.nextMs));
  }
  e.blinkStart = {};
  r.ed->readOnly = true;
  r.frame();
  EXPECT_EQ(areaFills(r, accent), 0) << "read-only: no caret";
  r.ed->readOnly = false;
  e.windowFocused = false;
  r.frame();
  EXPECT_EQ(areaFills(r, accent), 0) << "unfocused window: no caret";
  // An unfocused area still underlines its composition, in the text colour.
  r.ed->compose = "xy";
  r.frame();
  EXPECT_EQ(areaFills(r, r.fg), 1);
}

// Three wrapped paragraphs with a selection running past the end of the first,
// the caret, and a composition underlined in the third.
TEST(TextAreaGolden, WrappedParagraphsSelectionCaretAndComposition) {
  text::fonttest::wideFontSet fonts;
  for (float scale : {1.0f, 2.0f}) {
    AREA_RIG(r,
             "The first paragraph wraps onto a second row.\n"
             "A second one, also long enough to wrap.\n"
             "Third and last");
    r.w = 160, r.h = 130;
    r.frame(scale);
    r.win.e->focused = r.id;
    r.ed->anchor = 20, r.ed->caret = 50;
    r.frame(scale);
    ASSERT_TRUE(!::testing::Test::HasFailure());
    testing::expectGoldenScene("textarea", "selection", scale, r.win.e->scene);
    r.ed->anchor = r.ed->caret = r.ed->buf.start(2) + 5;
    r.ed->compose = "compose";
    r.ed->composeCaret = 7;
    r.frame(scale);
    testing::expectGoldenScene("textarea", "composition", scale, r.win.e->scene);
  }
}

}  // namespace
}  // namespace ruvi::ui
