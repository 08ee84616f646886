// What a text field shows: its display text, styled ranges as spans around the
// composition, its height, placement and scroll, and its painting.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/text/textarea.hpp"
#include "ruvi/ui/text/textfield.hpp"
#include "ruvi/ui/text/input_method.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A window of one field at (10, 10) on the CoreText stand-in, built, laid out and
// painted at scale 1 by each frame; set adjusts the field in every pass.
struct fieldRig {
  text::fonttest::wideFontSet fonts;
  text::System sys;
  bool usable = testing::useCoreText(sys);
  testing::testWindow win;
  std::string value;
  bool multiline = false;
  float w = 200, h = 30;  // h 0: the field's own height
  std::function<void(Element&)> set;
  uint64_t id = 0;
  float laidH = 0;  // the field's height at the last layout
  Theme theme;

  fieldRig() { win.e->text = &sys; }
  void frame() {
    win.frame([&](Context& ctx) {
      context& c = win.c();
      Element f = buildElement(ctx, [&](context& cc) { return textInputBase(cc, &value, multiline); });
      f.Absolute().Left(10).Top(10).Width(w);
      if (h > 0) f.Size(w, h);
      if (set) set(f);
      id = f.ID();
      theme = *c.theme;
      layoutTree(c.root, c.w, c.h);
      laidH = c.root->first->h;
      win.e->repaintAt = {};
      win.e->paint(c.root, c.w, c.h, 1);
    });
  }
  state& st() { return *win.e->states.at(id); }
  textEditor& ed() { return *st().editor; }
  node* field() {
    node* n = win.c().root->first;
    return n;
  }
  // The fill ops of the last paint in colour c.
  std::vector<scene::Rect> fills(Color c) {
    std::vector<scene::Rect> out;
    for (const scene::Op& op : win.e->scene.Ops)
      if (op.Kind == scene::KindFill && op.Color == c.scene()) out.push_back(op.Rect);
    return out;
  }
};

TEST(FieldText, PasswordBulletsOnePerCharacter) {
  struct Case {
    const char* text;
    int caret;
    const char* compose;
    int bullets;
  };
  const Case cases[] = {
      {"ab", 1, "xy", 4},
      {"\U0001D11E", 1, "", 1},                                       // outside the BMP: one character
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 5, "", 5},       // one cluster of five characters
  };
  for (const Case& c : cases) {
    textEditor ed;
    ed.setText(c.text);
    ed.caret = c.caret;
    ed.compose = c.compose;
    std::string want;
    for (int i = 0; i < c.bullets; i++) want += "\u2022";
    ed.password = true;
    EXPECT_EQ(ed.displayText(), want) << c.text;
  }
  textEditor shown;
  shown.setText("abc");
  shown.caret = 1;
  shown.compose = "XY";
  EXPECT_EQ(shown.displayText(), "aXYbc");
}

TEST(FieldSpans, RangesRunAroundTheComposition) {
  const Color red = RGB(200, 0, 0);
  struct Case {
    const char* name;
    int caret;
    const char* compose;
    std::vector<TextRange> ranges;
    std::vector<int64_t> ends, weights;
    bool key, painted;
  };
  const Case cases[] = {
      {"the worked split", 3, "xy", {{1, 5, red, 700}}, {1, 3, 5, 7}, {0, 700, 0, 700}, true, true},
      {"a range starting at the caret", 3, "xy", {{3, 5, red, 700}}, {5, 7}, {0, 700}, true, true},
      {"a range ending at the caret", 3, "xy", {{1, 3, red, 700}}, {1, 3}, {0, 700}, true, true},
      {"colour only", 0, "", {{2, 4, red, 0}}, {2, 4}, {0, 0}, false, true},
      {"weight only", 0, "", {{2, 4, {}, 600}}, {2, 4}, {0, 600}, true, false},
      {"no ranges", 0, "", {}, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    textEditor ed;
    ed.setText("abcdef");
    ed.caret = ed.anchor = c.caret;
    ed.compose = c.compose;
    for (const TextRange& r : c.ranges) ed.textRanges(r);
    inputSpans out;
    rangeSpans(ed, 0, ed.buf.n, out);
    std::vector<int64_t> ends, weights;
    for (const text::Span& s : out.styles) ends.push_back(s.End), weights.push_back(s.Weight);
    EXPECT_EQ(ends, c.ends) << c.name;
    EXPECT_EQ(weights, c.weights) << c.name;
    EXPECT_EQ(!out.key.empty(), c.key) << c.name;
    EXPECT_EQ(out.painted, c.painted) << c.name;
  }
}

TEST(FieldLayout, APasswordFieldShapesBulletsWithoutSpans) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "ab";
  r.set = [](Element& f) { f.Password().TextRanges({{0, 2, RGB(200, 0, 0), 700}}); };
  r.frame();
  r.win.e->focused = r.id;  // an unfocused field drops its composition
  r.ed().caret = 1;
  r.ed().compose = "xy";
  r.frame();
  ASSERT_TRUE(r.ed().layout);
  EXPECT_EQ(r.ed().layout->Params.Text, "\u2022\u2022\u2022\u2022");
  EXPECT_TRUE(r.ed().layout->Params.Spans.empty());
  // The same field without the option shapes its weighted range.
  r.set = [](Element& f) { f.TextRanges({{0, 2, RGB(200, 0, 0), 700}}); };
  r.frame();
  r.frame();
  EXPECT_EQ(r.ed().layout->Params.Text, "axyb");
  EXPECT_FALSE(r.ed().layout->Params.Spans.empty());
}

TEST(FieldLayout, ScrollKeepsTheCaretInViewWhileFocused) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "the quick brown fox jumps over the lazy dog";
  r.w = 100;
  r.frame();
  EXPECT_EQ(r.ed().scrollX, 0) << "unfocused: the start";
  r.win.e->focused = r.id;
  const float width = r.ed().layout->Width;
  ASSERT_GT(width, 150);
  // The caret at the end leaves 1 point after the last character.
  r.frame();
  EXPECT_FLOAT_EQ(r.ed().scrollX, width - 99);
  for (int caret : {30, 12, 0, 20, 43}) {
    r.ed().caret = r.ed().anchor = caret;
    r.frame();
    const float cx = r.ed().layout->Caret(caret).x;
    EXPECT_GE(cx - r.ed().scrollX, 0) << caret;
    EXPECT_LE(cx - r.ed().scrollX, 99) << caret;
  }
  // Unfocused right-to-left: scrolled fully.
  r.win.e->focused = 0;
  r.set = [](Element& f) { f.Direction(RTL); };
  r.frame();
  EXPECT_FLOAT_EQ(r.ed().scrollX, std::max(r.ed().layout->Width - 99, 0.0f));
}

TEST(FieldLayout, NarrowTextsAlignAndCentre) {
  struct Case {
    const char* name;
    Align align;
    bool rtl;
    float slackShare;  // of the slack added to originX
  };
  const Case cases[] = {
      {"start", AlignStart, false, 0},
      {"centre", AlignCenter, false, 0.5f},
      {"end", AlignEnd, false, 1},
      {"start, right to left", AlignStart, true, 1},
      {"end, right to left", AlignEnd, true, 0},
  };
  for (const Case& c : cases) {
    fieldRig r;
    ASSERT_TRUE(r.usable);
    r.value = "abc";
    r.h = 40;
    r.set = [&](Element& f) {
      f.TextAlign(c.align);
      if (c.rtl) f.Direction(RTL);
    };
    r.frame();
    const float slack = 200 - r.ed().layout->Width;
    EXPECT_FLOAT_EQ(r.ed().originX, c.slackShare * slack) << c.name;
    EXPECT_FLOAT_EQ(r.ed().scrollX, 0) << c.name << ": a narrow text never scrolls";
    const float line = r.ed().layout->Lines[0].Height;
    EXPECT_FLOAT_EQ(r.ed().originY, 0.5f * (40 - line)) << c.name;
  }
  // A box lower than the line: the line starts at the top.
  fieldRig low;
  ASSERT_TRUE(low.usable);
  low.h = 5;
  low.frame();
  EXPECT_EQ(low.ed().originY, 0);
}

TEST(FieldLayout, TextAreaHeightsInLines) {
  struct Case {
    const char* text;
    int min, max;
    float lines;  // of the field's line height
  };
  const Case cases[] = {
      {"a", 0, 0, 3},
      {"a\nb\nc\nd", 0, 0, 4},
      {"a", 4, 0, 3},  // the minimum counts only with a maximum
      {"a", 2, 5, 2},
      {"a\nb\nc", 2, 5, 3},
      {"a\nb\nc\nd\ne\nf\ng", 2, 5, 5},
      {"a\nb\nc", 5, 2, 2},
  };
  for (const Case& c : cases) {
    fieldRig r;
    ASSERT_TRUE(r.usable);
    r.multiline = true;
    r.h = 0;
    r.value = c.text;
    r.set = [&](Element& f) {
      f.FixedLineHeight(18);
      if (c.max != 0 || c.min != 0) f.Lines(c.min, c.max);
    };
    r.frame();
    EXPECT_FLOAT_EQ(r.laidH, c.lines * 18) << c.text << " " << c.min << "," << c.max;
  }
}

TEST(FieldPaint, TheCaretBlinksWithFramesForThirtySeconds) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "abc";
  r.frame();
  r.win.e->focused = r.id;
  struct Case {
    std::chrono::milliseconds elapsed;
    bool shown;
    std::chrono::milliseconds next;  // the frame asked for after the paint; 0: none
  };
  const Case cases[] = {
      {0ms, true, 530ms},       {529ms, true, 1ms},     {530ms, false, 530ms},
      {1059ms, false, 1ms},     {1060ms, true, 530ms},  {29999ms, true, 211ms},
      {30000ms, true, 0ms},     {31400ms, false, 0ms},
  };
  for (const Case& c : cases) {
    r.win.e->blinkStart = timePoint{} - c.elapsed;
    r.frame();
    const auto caret = r.fills(r.theme.Accent);
    EXPECT_EQ(caret.size(), c.shown ? 1u : 0u) << c.elapsed.count();
    if (!caret.empty()) {
      EXPECT_EQ(caret[0].W, 1) << "one device pixel at scale 1";
    }
    const timePoint want = c.next == 0ms ? timePoint{} : timePoint{} + c.next;
    EXPECT_EQ(r.win.e->repaintAt, want) << c.elapsed.count();
  }
}

TEST(FieldPaint, SelectionCaretUnderlineAndPlaceholderShowWhenTheyShould) {
  struct Case {
    const char* name;
    const char* text;
    const char* compose;
    bool focused, windowFocused, readOnly;
    bool selection, caret, underline;
    size_t glyphs;  // "Search" has six
  };
  const Case cases[] = {
      {"focused", "abcd", "", true, true, false, true, true, false, 4},
      {"read-only focused", "abcd", "", true, true, true, true, false, false, 4},
      {"unfocused", "abcd", "", false, true, false, false, false, false, 4},
      {"window not focused", "abcd", "", true, false, false, false, false, false, 4},
      {"composing, window not focused", "abcd", "xy", true, false, false, false, false, true, 6},
      {"empty: the placeholder", "", "", false, true, false, false, false, false, 6},
      {"empty, composing: no placeholder", "", "xy", true, true, false, false, true, true, 2},
  };
  for (const Case& c : cases) {
    fieldRig r;
    ASSERT_TRUE(r.usable);
    r.value = c.text;
    r.set = [&](Element& f) {
      f.Placeholder("Search");
      if (c.readOnly) f.ReadOnly(true);
    };
    r.frame();
    r.win.e->focused = c.focused ? r.id : 0;
    r.win.e->windowFocused = c.windowFocused;
    // An unfocused field loses its composition at its next build: the window's
    // focus is what may go while composing.
    r.ed().anchor = c.text[0] ? 1 : 0, r.ed().caret = c.text[0] ? 3 : 0;
    r.ed().compose = c.compose;
    r.frame();
    const Color text = r.field()->resolvedText().ts.color;
    size_t underlines = 0;
    for (const scene::Rect& f : r.fills(text)) underlines += f.H == 1;
    EXPECT_EQ(!r.fills(r.theme.Selection).empty(), c.selection) << c.name;
    EXPECT_EQ(!r.fills(r.theme.Accent).empty(), c.caret) << c.name;
    EXPECT_EQ(underlines > 0, c.underline) << c.name;
    EXPECT_EQ(r.win.e->scene.Glyphs.size(), c.glyphs) << c.name;
  }
}

// A placeholder stands where its text would stand typed in: on the field's baseline.
// A CJK one under the Latin face has a taller line than the empty field; placed by
// the top of that line it would sit lower than typed text and hang out of the
// bottom of a field as high as its own text, where the field's clip cuts it.
TEST(FieldPaint, APlaceholderSitsOnTheBaselineOfTheFieldsText) {
  struct Case {
    const char* name;
    const char* placeholder;
    float h;  // 0: the field's own height
  };
  const Case cases[] = {
      {"Latin, own height", "Search", 0},
      {"CJK, own height", "搜索词", 0},
      {"CJK, a taller field", "搜索词", 30},
  };
  // Each glyph's top less the baseline of its line, and the baseline: the top of the
  // field's first line plus the line's baseline.
  const auto offsets = [](fieldRig& r) {
    const float baseline = 10 + r.ed().originY + r.ed().layout->Lines[0].Baseline;
    std::vector<float> out;
    for (const scene::Glyph& g : r.win.e->scene.Glyphs) out.push_back(g.Y - baseline);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> typed;
    {
      fieldRig r;
      ASSERT_TRUE(r.usable);
      r.h = c.h;
      r.value = c.placeholder;
      r.frame();
      typed = offsets(r);
    }
    fieldRig r;
    r.h = c.h;
    r.set = [&](Element& f) { f.Placeholder(c.placeholder); };
    r.frame();
    const std::vector<float> shown = offsets(r);
    ASSERT_EQ(shown.size(), typed.size());
    for (size_t i = 0; i < shown.size(); i++) EXPECT_NEAR(shown[i], typed[i], 1) << i;
  }
}

TEST(FieldPaint, FramesWithoutEditsShapeNothing) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "abc";
  r.set = [](Element& f) { f.TextRanges({{0, 2, RGB(200, 0, 0), 700}}); };
  r.frame();
  r.win.e->focused = r.id;
  r.frame();
  const uint64_t made = r.sys.LayoutsMade();
  for (int i = 0; i < 3; i++) r.frame();
  EXPECT_EQ(r.sys.LayoutsMade(), made);
  r.value = "abcd";
  r.frame();
  EXPECT_GT(r.sys.LayoutsMade(), made) << "an edit shapes again";
}

TEST(FieldOptions, SetEachPassAndRolledIntoShown) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "hello";
  r.set = [](Element& f) { f.ReadOnly(true).Placeholder("p").Password(); };
  r.frame();
  EXPECT_TRUE(r.ed().readOnly);
  EXPECT_TRUE(r.ed().password);
  // A pass without the setters leaves the options off; the last pass's are shown.
  r.set = nullptr;
  r.frame();
  EXPECT_FALSE(r.ed().readOnly);
  EXPECT_FALSE(r.ed().password);
  EXPECT_TRUE(r.ed().shown.readOnly);
  EXPECT_TRUE(r.ed().shown.password);
  EXPECT_EQ(r.ed().placeholder, "p") << "kept until set again";
  r.frame();
  EXPECT_FALSE(r.ed().shown.readOnly);

  // Read-only drops the composition at once.
  r.win.e->focused = r.id;
  r.ed().compose = "xy";
  bool composing = false;
  r.set = [&](Element& f) {
    composing = f.Composing();
    f.ReadOnly(true);
    EXPECT_FALSE(f.Composing());
  };
  r.frame();
  EXPECT_TRUE(composing);

  // The selection setter clamps and keeps its direction.
  r.set = [&](Element& f) {
    f.SetTextSelection(8, 2);
    EXPECT_EQ(f.TextAnchorCaret(), std::pair(5, 2));
    EXPECT_EQ(f.TextSelection(), std::pair(2, 5));
  };
  r.frame();

  // An input element is never selectable text; it may be marked unselectable.
  uint32_t flags = 0;
  r.set = [&](Element& f) {
    f.Selectable();
    flags = r.field()->flags;
  };
  r.frame();
  EXPECT_FALSE(flags & flagSelectable);
  r.set = [&](Element& f) {
    f.Unselectable();
    flags = r.field()->flags;
  };
  r.frame();
  EXPECT_TRUE(flags & flagUnselectable);
}

TEST(FieldOptions, TextAreaOnlyAndSingleLineOnlyOptions) {
  fieldRig area;
  ASSERT_TRUE(area.usable);
  area.multiline = true;
  TextLines tracked;
  area.set = [&](Element& f) { f.Password().Lines(2, 4).TrackLines(&tracked); };
  area.frame();
  EXPECT_FALSE(area.ed().password) << "a text area has no password form";
  EXPECT_EQ(area.ed().lines, std::pair(2, 4));
  EXPECT_EQ(tracked.editor, &area.ed());

  fieldRig one;
  ASSERT_TRUE(one.usable);
  one.set = [&](Element& f) { f.Lines(2, 4); };
  one.frame();
  EXPECT_EQ(one.ed().lines, std::pair(0, 0)) << "a single-line field has no line limits";
}

TEST(FieldOptions, TheBoundStringReloadsUnlessAnEditWaits) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "one";
  r.frame();
  EXPECT_EQ(r.ed().String(), "one");
  EXPECT_EQ(r.ed().caret, 3) << "a new field puts the caret at the end";
  r.value = "two";
  r.frame();
  EXPECT_EQ(r.ed().String(), "two");
  // An edit of the input method not yet written back wins over the reload; the
  // program's value then wins at the write-back, as it changed meanwhile.
  r.ed().nativeDirty = true;
  r.ed().nativeValue = "two";
  r.ed().setText("two!");
  r.value = "three";
  std::string seen;
  r.set = [&](Element&) { seen = r.ed().String(); };
  r.frame();
  EXPECT_EQ(seen, "three") << "the write-back reloads the changed string";
  EXPECT_EQ(r.value, "three");
  r.ed().nativeDirty = true;
  r.ed().nativeValue = "three";
  r.ed().setText("three!");
  r.frame();
  EXPECT_EQ(r.value, "three!") << "an untouched string takes the edit";
}

TEST(FieldOptions, TheStockLook) {
  text::fonttest::wideFontSet fonts;
  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  for (bool multiline : {false, true}) {
    testing::testWindow win;
    win.e->text = &sys;
    std::string value;
    win.frame([&](Context&) {
      context& c = win.c();
      node* n = textInput(c, &value, multiline);
      EXPECT_EQ(n->pad, (std::array<float, 4>{6, 10, 6, 10}));
      EXPECT_EQ(n->radius, (std::array<float, 4>{6, 6, 6, 6}));
      EXPECT_EQ(n->bg, c.theme->Surface);
      EXPECT_EQ(n->border, (std::array<float, 4>{1, 1, 1, 1}));
      EXPECT_EQ(n->minH, multiline ? (length{80, unitPoints}) : length{});
      EXPECT_EQ(n->widget, multiline ? "TextArea" : "TextInput");
      // Focused in a focused window, the border takes the accent.
      win.e->focused = n->id;
      n->styleFn(n);
      EXPECT_EQ(n->borderC, c.theme->Accent);
    });
  }
}


// A text area built by the field builder lays out and paints through its area.
TEST(FieldTextArea, TheBuilderMakesAnAreaThatLaysOutAndPaints) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.multiline = true;
  r.h = 60;
  for (int i = 0; i < 30; i++) r.value += (i ? "\nline " : "line ") + std::to_string(i);
  r.frame();
  textEditor& ed = r.ed();
  ASSERT_NE(ed.area, nullptr);
  EXPECT_NE(ed.area->version, 0u);
  EXPECT_GT(ed.area->laid, 0);
  EXPECT_GT(ed.area->scroll, 0) << "the caret at the end is revealed at the first layout";
  EXPECT_LT(ed.area->laid, 12) << "only what shows is laid out";
  r.win.e->focused = r.id;
  r.frame();
  EXPECT_EQ(r.fills(r.theme.Accent).size(), 1u) << "the caret";
}

// Between frames the input method's answers follow the text it was just given.
TEST(FieldTextArea, TheSingleLineLayoutIsReshapedForTheInputMethod) {
  fieldRig r;
  ASSERT_TRUE(r.usable);
  r.value = "ab";
  r.frame();
  r.win.e->focused = r.id;
  r.frame();
  auto* client = r.ed().client.get();
  const float before = client->BoundsForRange({2, 2}).rect.X;
  client->SetMarkedText(std::nullopt, "wide", {4, 4});
  const auto after = client->BoundsForRange({6, 6});
  EXPECT_GT(after.rect.X, before + 10);
  EXPECT_EQ(r.ed().layoutCompose, "wide");
}

}  // namespace
}  // namespace ruvi::ui
