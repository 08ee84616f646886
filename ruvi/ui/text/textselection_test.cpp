// Static text selection end to end on a window of the in-memory backend: presses
// and drags over the texts of a selectable box, copies through the edit menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/text/popup_menu.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/text/textselection.hpp"

namespace ruvi::ui {
namespace {


// Three selectable texts in a column; the pop-ups are kept to pick from.
class TextSelectionInput : public testing::InputWindow {
 protected:
  std::vector<std::string> texts = {"alpha beta gamma", "second line", "third words here"};
  std::vector<uint64_t> ids;
  std::vector<Rect> boxes;
  std::vector<SelectedText> selected;
  std::function<void(int64_t)> lastPick;
  std::vector<std::string> lastLabels;
  bool buttonInside = false, blockerInside = false, boxMenu = false;
  int customChosen = 0;
  std::vector<bool> lastEnabled;
  std::vector<SelectedText> copied;
  std::function<transfer::Data(const std::vector<SelectedText>&)> copyFn;

  void openTexts() {
    open([&](Context& ctx) {
      ids.clear();
      boxes.clear();
      Element box = testing::placed(ctx, 10, 10, 280, 180).Selectable();
      if (copyFn) box.CopyData(copyFn);
      if (boxMenu)
        box.ContextMenu([&](Menu& m) {
          customChosen += m.Item("Custom").Chosen();
          m.EditItems();
        });
      box.Children([&] {
        Column(ctx).Children([&] {
          for (const std::string& t : texts) {
            Element e = Text(ctx, t);
            ids.push_back(e.ID());
            boxes.push_back(e.LayoutBounds());
          }
          if (buttonInside) ids.push_back(Box(ctx).OnClick([] {}).Children([&] { Text(ctx, "button text"); }).ID());
          if (blockerInside) ids.push_back(Box(ctx).Unselectable().Children([&] { Text(ctx, "kept out"); }).ID());
        });
      });
      selected = box.SelectedTexts();
    });
    frame();
    ruvi::onMain([&] {
      host->conn->PopupMenu = [this](std::shared_ptr<platform::Menu> m, double, double,
                                     std::function<void(int64_t)> chosen) {
        lastLabels.clear();
        lastEnabled.clear();
        for (const auto& it : m->Items) lastLabels.push_back(it->Label), lastEnabled.push_back(it->Enabled);
        lastPick = std::move(chosen);
      };
    });
  }
  // The window point of the caret before character k of text i, in its line's middle.
  std::pair<double, double> at(size_t i, int k) {
    return onEngine([&](engine& e) {
      const state* st = e.states.at(ids[i]).get();
      const textEditor& ed = *st->editor;
      const auto cb = ed.layout->Caret(k);
      return std::pair<double, double>{st->x + ed.originX + cb.x + 0.5, st->y + ed.originY + cb.top + cb.height / 2};
    });
  }
  // Each text's editor anchor and caret.
  std::vector<std::pair<int, int>> spread() {
    return onEngine([&](engine& e) {
      std::vector<std::pair<int, int>> out;
      for (uint64_t id : ids) {
        const textEditor* ed = e.states.at(id)->editor.get();
        out.push_back(ed ? std::pair{ed->anchor, ed->caret} : std::pair{-1, -1});
      }
      return out;
    });
  }
  // Right-clicks at (x, y) and picks item id of the menu that opens.
  void menuPick(double x, double y, int64_t id) {
    lastPick = nullptr;
    press(x, y, 1);
    release(x, y, 1);
    ASSERT_TRUE(lastPick);
    ruvi::onMain([&] { lastPick(id); });
    frame();
  }
  // Copies through the edit menu of a right click at (x, y).
  std::string copyAt(double x, double y) {
    menuPick(x, y, 1);
    EXPECT_EQ(lastLabels, (std::vector<std::string>{"Copy", "", "Select All"}));
    return clipboardText();
  }
};

TEST_F(TextSelectionInput, DraggingAcrossTextsSelectsAndCopiesTheParts) {
  openTexts();
  ASSERT_EQ(boxes.size(), 3u);
  ASSERT_GT(boxes[2].Y, boxes[0].Y);
  const auto [x0, y0] = at(0, 8);
  const auto [x2, y2] = at(2, 6);
  press(x0, y0);
  move(x2, y2);
  release(x2, y2);
  const auto s = spread();
  const int n0 = 16, n1 = 11;
  EXPECT_EQ(s[0].first, 8);
  EXPECT_EQ(s[0].second, n0);
  EXPECT_EQ(s[1], (std::pair{0, n1}));
  EXPECT_EQ(s[2].first, 0);
  EXPECT_EQ(s[2].second, 6);
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[1].Text, texts[1]);
  const std::string want =
      texts[0].substr(s[0].first) + "\n" + texts[1] + "\n" + texts[2].substr(0, s[2].second);
  // A right click inside the selection keeps it and copies it.
  const auto [x1, y1] = at(1, 5);
  EXPECT_EQ(copyAt(x1, y1), want);
  EXPECT_EQ(spread()[1], (std::pair{0, n1}));
  EXPECT_EQ(onEngine([&](engine& e) { return e.focused; }), ids[1]);
}

TEST_F(TextSelectionInput, SelectAllAndAnEndAtTheStartOfATextCopyATrailingNewline) {
  openTexts();
  // Select All from the edit menu, then copy.
  const auto [x1, y1] = at(1, 2);
  menuPick(x1, y1, 3);
  EXPECT_EQ(spread(), (std::vector<std::pair<int, int>>{{0, 16}, {0, 11}, {0, 16}}));
  EXPECT_EQ(copyAt(x1, y1), texts[0] + "\n" + texts[1] + "\n" + texts[2]);
  // From the start of the first to offset 0 of the second.
  onEngine([&](engine& e) {
    e.selection.anchor = {ids[0], 0};
    e.selection.caret = {ids[1], 0};
    return 0;
  });
  frame();
  const auto [x0, y0] = at(0, 2);
  EXPECT_EQ(copyAt(x0, y0), texts[0] + "\n");
}

TEST_F(TextSelectionInput, ARightClickOutsideCollapsesAndAppendedTextKeepsTheSelection) {
  openTexts();
  const auto [x0, y0] = at(0, 0);
  const auto [x1, y1] = at(1, 11);
  press(x0, y0);
  move(x1, y1);
  release(x1, y1);
  EXPECT_EQ(spread()[1], (std::pair{0, 11}));
  // Appending keeps it; replacing a text in it drops it.
  texts[1] += " more";
  frame();
  EXPECT_EQ(spread()[1], (std::pair{0, 11}));
  EXPECT_EQ(spread()[0], (std::pair{0, 16}));
  texts[1] = "other";
  frame();
  EXPECT_EQ(spread()[1], (std::pair{0, 0}));
  EXPECT_EQ(onEngine([](engine& e) { return e.selection.scope; }), 0u);
  // Select again, then a right click in the third text collapses it there.
  press(x0, y0);
  move(x1, y1);
  release(x1, y1);
  const auto [x2, y2] = at(2, 6);
  press(x2, y2, 1);
  release(x2, y2, 1);
  const auto s = spread();
  EXPECT_EQ(s[0], (std::pair{0, 0}));
  EXPECT_EQ(s[2].first, s[2].second);
  EXPECT_EQ(onEngine([&](engine& e) { return e.focused; }), ids[2]);
}

TEST_F(TextSelectionInput, TextOfAButtonInsideTheBoxIsNotSelectable) {
  buttonInside = true;
  openTexts();
  EXPECT_TRUE(onEngine([&](engine& e) {
    const state* b = e.states.at(ids[3]).get();
    for (const auto& [id, st] : e.states)
      if (st->parent == b->id && st->textScope != 0) return false;
    return e.texts.size() == 3;
  }));
}

TEST_F(TextSelectionInput, WordsAndLinesStayWhileDraggingAndShiftExtends) {
  openTexts();
  // "alpha beta gamma": offset 8 lies in "beta" [6, 10); "third words here": 7 in "words" [6, 11).
  const auto [x0, y0] = at(0, 8);
  const auto [x2, y2] = at(2, 7);
  click(x0, y0);
  press(x0, y0, 0, 2);
  EXPECT_EQ(spread()[0], (std::pair{6, 10}));
  move(x2, y2);
  release(x2, y2, 0, 2);
  EXPECT_EQ(spread()[0], (std::pair{6, 16}));
  EXPECT_EQ(spread()[2], (std::pair{0, 11}));
  // Shift+click extends from the same anchor.
  const auto [x1, y1] = at(1, 3);
  click(x1, y1, 0, 1, platform::ModShift);
  EXPECT_EQ(spread()[0], (std::pair{6, 16}));
  EXPECT_EQ(spread()[1], (std::pair{0, 3}));
  EXPECT_EQ(spread()[2], (std::pair{0, 0}));
  // A triple click takes the line.
  click(x1, y1);
  click(x1, y1, 0, 2);
  press(x1, y1, 0, 3);
  release(x1, y1, 0, 3);
  EXPECT_EQ(spread(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 11}, {0, 0}}));
}

TEST_F(TextSelectionInput, KeysMoveTheCaretAcrossTexts) {
  openTexts();
  const auto keyAt = [&](textPoint from, platform::Modifiers m, platform::Key k) {
    return onEngine([&](engine& e) {
      state* s = e.states.at(from.id).get();
      e.selection = {};
      e.selection.scope = s->textScope;
      e.selection.anchor = e.selection.caret = from;
      const bool took = e.textSelectionKey(s, m, k);
      return std::tuple{took, e.selection.caret.id, e.selection.caret.at};
    });
  };
  const platform::Modifiers sh = platform::ModShift;
  EXPECT_EQ(keyAt({ids[0], 16}, sh, platform::KeyRight), (std::tuple{true, ids[1], 0}));
  EXPECT_EQ(keyAt({ids[1], 0}, sh, platform::KeyLeft), (std::tuple{true, ids[0], 16}));
  EXPECT_EQ(keyAt({ids[2], 5}, sh, platform::KeyDown), (std::tuple{true, ids[2], 16}));
  EXPECT_EQ(keyAt({ids[0], 3}, sh | platform::ModCommand, platform::KeyDown), (std::tuple{true, ids[2], 16}));
  EXPECT_EQ(keyAt({ids[1], 3}, sh | platform::ModControl, platform::KeyHome), (std::tuple{true, ids[0], 0}));
  // Down from the last line enters the next text at the same x.
  const auto [took, id, offset] = keyAt({ids[0], 3}, sh, platform::KeyDown);
  EXPECT_TRUE(took);
  EXPECT_EQ(id, ids[1]);
  const float want = onEngine([&](engine& e) { return e.states.at(ids[0])->editor->layout->Caret(3).x; });
  const int k = offset;
  const float got = onEngine([&](engine& e) { return e.states.at(ids[1])->editor->layout->Caret(k).x; });
  EXPECT_NEAR(got, want, 8);

  // Command+C with nothing selected copies nothing; Command+A takes everything.
  ruvi::onMain([] { ruvi::testing::Be()->clipboard().WriteText("before"); });
  keyAt({ids[1], 4}, 0, platform::KeyA + 2);
  (void)onEngine([&](engine& e) { return e.textSelectionKey(e.states.at(ids[1]).get(), platform::ModCommand, platform::KeyA + 2); });
  EXPECT_EQ(clipboardText(), "before");
  (void)onEngine([&](engine& e) { return e.textSelectionKey(e.states.at(ids[1]).get(), platform::ModCommand, platform::KeyA); });
  frame();
  EXPECT_EQ(spread(), (std::vector<std::pair<int, int>>{{0, 16}, {0, 11}, {0, 16}}));
}

TEST_F(TextSelectionInput, ADragNearAScrollContainersEdgeScrollsIt) {
  uint64_t scroller = 0, first = 0;
  open([&](Context& ctx) {
    Element sc = Scroll(ctx).Absolute().Left(10).Top(50).Size(200, 100);
    scroller = sc.ID();
    sc.Children([&] {
      Column(ctx).Selectable().Children([&] {
        for (int i = 0; i < 40; i++) {
          Element t = Text(ctx, "line of text");
          if (i == 0) first = t.ID();
        }
      });
    });
  });
  frame();
  const auto offset = [&] { return onEngine([&](engine& e) { return e.states.at(scroller)->scrollY; }); };
  onEngine([&](engine& e) { return e.states.at(scroller)->scrollTo(0, 200), 0; });
  frame();
  ASSERT_EQ(offset(), 200);
  press(60, 100);
  ASSERT_TRUE(onEngine([](engine& e) { return e.selection.dragging; }));
  struct edgeCase {
    double y;
    double step;
  } cases[] = {{40, 16}, {60, 11}, {100, 0}, {140, -11}};
  for (const edgeCase& c : cases) {
    SCOPED_TRACE(c.y);
    move(60, c.y);
    // One frame-start step (the window may run further frames of its own while
    // the container moves, so the step is taken directly).
    EXPECT_EQ(onEngine([&](engine& e) {
                const double before = e.states.at(scroller)->scrollY;
                e.scrollTextSelection();
                return before - e.states.at(scroller)->scrollY;
              }),
              c.step);
  }
  release(60, 140);
  const double rest = offset();
  frame();
  EXPECT_EQ(offset(), rest);
  (void)first;
}

TEST_F(TextSelectionInput, TheTextsEditorsKeepTheEnginesTimeAndYieldTheirOwnDragToAPress) {
  openTexts();
  const auto editorTime = [&] {
    return onEngine([&](engine& e) {
      const textEditor& ed = *e.states.at(ids[1])->editor;
      return ed.now ? std::optional{ed.now()} : std::nullopt;
    });
  };
  const timePoint before = timePoint{} + std::chrono::nanoseconds(clockNS.load());
  EXPECT_EQ(editorTime(), before);
  advance(std::chrono::milliseconds(250));
  EXPECT_EQ(editorTime(), before + std::chrono::milliseconds(250));

  // A drag the editor was left in (a press of its own whose release never came)
  // ends when the selection takes a press on its text.
  onEngine([&](engine& e) { return e.states.at(ids[1])->editor->dragging = true; });
  const auto [x, y] = at(1, 3);
  press(x, y);
  EXPECT_EQ(onEngine([&](engine& e) {
              return std::tuple{e.selection.dragging, e.pressed ? e.pressed->id : 0,
                                e.states.at(ids[1])->editor->dragging};
            }),
            (std::tuple{true, ids[1], false}));
  release(x, y);
}

TEST_F(TextSelectionInput, EmptySpaceBesideARotatedTextMeasuresItsWholeTurnedLine) {
  uint64_t turned = 0, beside = 0;
  std::optional<Point> near;
  open([&](Context& ctx) {
    testing::placed(ctx, 0, 0, 300, 200).Selectable().Children([&] {
      turned = Text(ctx, "a line turned by 45 degrees").Absolute().Left(40).Top(80).Rotate(45).ID();
      Element b = Text(ctx, "beside").Absolute();
      if (near) b.Left(near->X + 4).Top(near->Y - 4);
      beside = b.ID();
    });
  });
  frame();
  // The bottom-right corner of the turned text's bounding box lies outside the
  // text itself but on the box that its one line spans.
  near = onEngine([&](engine& e) {
    const state* s = e.states.at(turned).get();
    return Point{s->vx + s->vw - 1.5f, s->vy + s->vh - 1.5f};
  });
  frame();
  frame();
  const auto [x, y] = *near;
  ASSERT_TRUE(onEngine([&](engine& e) {
    std::vector<uint64_t> chain;
    e.appendHitChain(chain, x, y);
    const state* b = e.states.at(beside).get();
    return std::find(chain.begin(), chain.end(), turned) == chain.end() &&
           std::find(chain.begin(), chain.end(), beside) == chain.end() && b->x > x && b->x - x < 5;
  }));
  press(x, y);
  release(x, y);
  EXPECT_EQ(onEngine([](engine& e) { return e.selection.caret.id; }), turned)
      << "the turned line is at distance 0, the other text 4 points away";
}

TEST_F(TextSelectionInput, TheScopesCopyDataReplacesTheJoinedText) {
  copyFn = [&](const std::vector<SelectedText>& parts) {
    copied = parts;
    return transfer::TextData("custom " + std::to_string(parts.size()));
  };
  openTexts();
  const auto [x1, y1] = at(1, 2);
  menuPick(x1, y1, 3);
  EXPECT_EQ(copyAt(x1, y1), "custom 3");
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[2].ID, ids[2]);
  EXPECT_EQ(copied[2].Text, texts[2]);
  EXPECT_EQ(copied[2].Start, 0);
  EXPECT_EQ(copied[2].End, 16);
}

TEST_F(TextSelectionInput, EmptySpaceTakesTheNearestLineAndUnselectableBlocks) {
  blockerInside = true;
  openTexts();
  // Below every text, at the left edge: the nearest line is the last selectable
  // text's, whose end lies below its box.
  const auto [x2, y2] = at(2, 0);
  press(x2, 150);
  release(x2, 150);
  EXPECT_EQ(onEngine([](engine& e) { return std::pair{e.selection.caret.id, e.selection.caret.at}; }),
            (std::pair{ids[2], 16}));
  (void)y2;
  // A press on the unselectable box's text starts nothing.
  const Rect kept = onEngine([&](engine& e) {
    const state* s = e.states.at(ids[3]).get();
    return Rect{s->x, s->y, s->w, s->h};
  });
  press(kept.X + 2, kept.Y + kept.H / 2);
  EXPECT_FALSE(onEngine([](engine& e) { return e.selection.dragging; }));
  release(kept.X + 2, kept.Y + kept.H / 2);
}

TEST_F(TextSelectionInput, ABoxMenusEditItemsActOnTheSelectionAcrossTexts) {
  boxMenu = true;
  openTexts();
  const auto [x1, y1] = at(1, 2);
  const auto rightClick = [&] {
    press(x1, y1, 1);
    release(x1, y1, 1);
  };
  rightClick();
  EXPECT_EQ(lastLabels, (std::vector<std::string>{"Custom", "Copy", "", "Select All"}));
  EXPECT_EQ(lastEnabled, (std::vector<bool>{true, false, true, true}));
  ruvi::onMain([&] { lastPick(4); });
  frame();
  EXPECT_EQ(spread(), (std::vector<std::pair<int, int>>{{0, 16}, {0, 11}, {0, 16}}));
  EXPECT_EQ(customChosen, 0);  // edit items are never delivered
  rightClick();
  EXPECT_EQ(lastEnabled, (std::vector<bool>{true, true, true, true}));
  ruvi::onMain([&] { lastPick(2); });
  frame();
  EXPECT_EQ(clipboardText(), texts[0] + "\n" + texts[1] + "\n" + texts[2]);
  rightClick();
  ruvi::onMain([&] { lastPick(1); });
  frame();
  EXPECT_EQ(customChosen, 1);
}

}  // namespace
}  // namespace ruvi::ui

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"

namespace ruvi::ui {
namespace {

// Three selectable texts of a box with a selection from the middle of the first to
// the middle of the third, drawn focused and in a background window.
TEST(TextSelectionGolden, SelectionSpanningThreeTexts) {
  for (float scale : {1.0f, 2.0f}) {
    testing::frameRig r;
    if (!testing::useCoreText(r.fs.sys)) GTEST_SKIP() << "the CoreText stand-in is unavailable";
    r.h.sizeValue = {160, 90, scale};
    std::vector<uint64_t> ids;
    r.body = [&](context& c) {
      ids.clear();
      c.root->Padding(8)->Background(RGB(255, 255, 255));
      node* box = c.newElement(kindBox);
      box->Selectable();
      c.children(box, [&] {
        for (const char* t : {"First line", "Second line", "Third line"}) {
          node* n = c.newElement(kindText);
          n->text = t;
          ids.push_back(n->id);
        }
      });
    };
    r.frame();
    ASSERT_EQ(ids.size(), 3u);
    r.e->selection.scope = r.e->states.at(ids[0])->textScope;
    ASSERT_NE(r.e->selection.scope, 0u);
    r.e->selection.anchor = {ids[0], 6};
    r.e->selection.caret = {ids[2], 5};
    r.e->focused = ids[1];
    r.frame();
    testing::expectGoldenScene("textselection", "focused", scale, r.e->scene);
    r.e->windowFocused = false;
    r.frame();
    testing::expectGoldenScene("textselection", "background", scale, r.e->scene);
  }
}

TEST_F(TextSelectionInput, KeyPressesMoveTheCaretByTheEditorsTable) {
  openTexts();
  const auto [x, y] = at(0, 6);
  click(x, y);
  const auto step = [&](platform::Modifiers m, platform::Key k) {
    key(k, m);
    frame();
    return spread();
  };
  using P = std::pair<int, int>;
  const platform::Modifiers sh = platform::ModShift;
  EXPECT_EQ(step(sh | platform::ModOption, platform::KeyRight)[0], (P{6, 10})) << "to the word's end";
  EXPECT_EQ(step(sh, platform::KeyRight)[0], (P{6, 11}));
  EXPECT_EQ(step(sh, platform::KeyEnd)[0], (P{6, 16})) << "to the line's end";
  EXPECT_EQ(step(sh | platform::ModOption, platform::KeyLeft)[0], (P{6, 11})) << "back to the word's start";
  step(sh, platform::KeyEnd);
  const auto across = step(sh, platform::KeyRight);
  EXPECT_EQ(across[0], (P{6, 16}));
  EXPECT_EQ(across[1], (P{0, 0})) << "into the next text";
  key(platform::KeyA + 2, platform::ModCommand);
  EXPECT_EQ(clipboardText(), "beta gamma\n");
}

TEST_F(TextSelectionInput, AStandAloneSelectableTextEditsItsOwnSelection) {
  uint64_t id = 0;
  open([&](Context& ctx) {
    testing::placed(ctx, 10, 10, 280, 100).Children([&] { id = Text(ctx, "one two three").Selectable().ID(); });
  });
  frame();
  const auto xy = [&](int k) {
    return onEngine([&](engine& e) {
      const state* st = e.states.at(id).get();
      const auto cb = st->editor->layout->Caret(k);
      return std::pair<double, double>{st->x + st->editor->originX + cb.x + 0.5, st->y + cb.top + cb.height / 2};
    });
  };
  // Its editor takes the press and the drag; keys queue on it and apply in the
  // text's preparation.
  const auto [x4, y] = xy(5);
  click(x4, y);
  click(x4, y, 0, 2);
  const auto sel = [&] { return onEngine([&](engine& e) { return e.states.at(id)->editor->selection(); }); };
  EXPECT_EQ(sel(), (std::pair{4, 7}));
  key(platform::KeyRight, platform::ModShift | platform::ModOption);
  frame();
  EXPECT_EQ(sel(), (std::pair{4, 13}));
  ruvi::onMain([] { ruvi::testing::Be()->clipboard().WriteText("before"); });
  key(platform::KeyA + 2, platform::ModCommand);
  frame();
  EXPECT_EQ(clipboardText(), "two three");
}

TEST(TextSelectionLayout, ATextLaidOutBeforeAnyPreparationGetsItsEditor) {
  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  testing::testWindow win;
  win.e->text = &sys;
  win.frame([&](Context& ctx) {
    Element box = Box(ctx).Selectable();
    Element t;
    box.Children([&] { t = Text(ctx, "late text"); });
    // No preparation walk ran in this pass: layout prepares the text it lays out.
    context& c = win.c();
    layoutTree(c.root, c.w, c.h);
    const state* st = win.e->states.at(t.ID()).get();
    ASSERT_TRUE(st->editor);
    EXPECT_EQ(st->textScope, box.ID());
    EXPECT_EQ(st->editor->String(), "late text");
  });
}

}  // namespace
}  // namespace ruvi::ui
