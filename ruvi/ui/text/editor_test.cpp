// The editor: inserts and deletions over the selection, the composition, the
// queue of edit events, the undo history under a fake clock, selections (with a
// mixed-direction line shaped on the CoreText stand-in) and the document binding.
#include "ruvi/ui/text/editor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ruvi/ui/testing/goldenscene_test.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// An editor holding text with the caret at its end, on a clock the test moves.
struct edRig {
  textEditor ed;
  textEditor::clock::time_point t{std::chrono::seconds(100)};
  // Indexes count characters, not bytes, so buf.n is the position after the last character. The
  // starting text records no undo step, which lets a test count steps from zero.
  explicit edRig(std::string_view text = "", bool multiline = false) {
    ed.multiline = multiline;
    // The clock captures this, so a rig must stay where it was built: a copy would go on reading
    // the time of the rig it was copied from. Helpers therefore take edRig by reference.
    ed.now = [this] { return t; };
    ed.setText(text);
    ed.caret = ed.anchor = ed.buf.n;
  }
  // Types one character after a pause.
  void type(std::string_view ch, std::chrono::milliseconds pause = 100ms) {
    // The clock moves before the insert, so the editor sees the pause as time since the previous
    // character. The default of 100 ms is well under the second that splits typing into steps.
    t += pause;
    ed.insert(ch);
  }
};

// A CR LF pair counts as one break, so "a\r\nb" shrinks from four characters to three, while a
// lone CR stays as it is in a multi-line editor. Each wanted text is three characters long, hence
// the fixed caret of 3.
TEST(Editor, InsertMapsLineBreaksByKind) {
  struct row {
    const char* name;
    bool multiline;
    std::string in, want;
  };
  const row rows[] = {
      {"CR LF, single line", false, "a\r\nb", "a b"},
      {"CR LF, multi-line", true, "a\r\nb", "a\nb"},
      {"lone CR, single line", false, "a\rb", "a b"},
      {"lone CR, multi-line", true, "a\rb", "a\rb"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    edRig g("", r.multiline);
    g.ed.insert(r.in);
    EXPECT_EQ(g.ed.String(), r.want);
    EXPECT_EQ(g.ed.caret, 3);
    EXPECT_EQ(g.ed.anchor, 3);
  }
}

// An insert joins the typing step only when it is a single character and nothing is selected. The
// astral row checks that characters are counted, since U+1F600 takes four bytes in UTF-8.
TEST(Editor, OnlyOneCharacterOverAnEmptySelectionIsTyping) {
  struct row {
    const char* name;
    int anchor;
    std::string text;
    size_t wantSteps;  // after a typed "x" and this insert
  };
  const row rows[] = {
      {"one character joins", 2, "y", 1},
      {"two characters start a step", 2, "yz", 2},
      {"one character over a selection starts a step", 1, "y", 2},
      {"one astral character joins", 2, "\U0001F600", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    edRig g("a");
    g.type("x");
    // After "a" and the typed "x" the caret is at 2, so an anchor of 2 means an empty selection
    // and an anchor of 1 selects the "x".
    g.ed.anchor = r.anchor == 2 ? g.ed.caret : r.anchor;
    g.type(r.text);
    EXPECT_EQ(g.ed.undo.size(), r.wantSteps);
  }
}

// The three ranges take out b, d and f, leaving "aceg". The new text goes in at 1, where the first
// range began, so the caret ends at 1 + 2 = 3.
TEST(Editor, InsertOverAVisualSelectionLandsAtTheFirstRange) {
  edRig g("abcdefg");
  g.ed.visualSelection = true;
  g.ed.selected = {{1, 2}, {3, 4}, {5, 6}};
  g.ed.insert("XY");
  EXPECT_EQ(g.ed.String(), "aXYceg");
  EXPECT_EQ(g.ed.caret, 3);
  EXPECT_EQ(g.ed.anchor, 3);
  EXPECT_FALSE(g.ed.visualSelection);
  EXPECT_TRUE(g.ed.selected.empty());
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "abcdefg") << "one step";
}

TEST(Editor, ReadOnlyAndEmptyEditsChangeNothing) {
  edRig g("abc");
  // The editor is still writable here, so it is the empty range alone that keeps a step from being
  // recorded.
  g.ed.deleteRange(1, 1);
  EXPECT_TRUE(g.ed.undo.empty()) << "deleteRange(p, p) records nothing";
  g.ed.readOnly = true;
  g.ed.anchor = 0;
  g.ed.insert("x");
  g.ed.deleteRange(0, 2);
  // Queued events are refused like direct calls: the composition must not start either, or marked
  // text would show in an editor that can never commit it.
  g.ed.queue.push_back({.kind = editCompose, .text = "ka", .caret = 1});
  g.ed.queue.push_back({.kind = editInsert, .text = "y"});
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "abc");
  EXPECT_EQ(g.ed.buf.version, 1u);
  EXPECT_TRUE(g.ed.undo.empty());
  EXPECT_TRUE(g.ed.compose.empty());
  // The selection made by moving the anchor to 0 survives the refused edits, so read-only text can
  // still be selected.
  EXPECT_EQ(g.ed.selection(), (std::pair{0, 3}));
}

// Marked text lives in compose, outside the buffer, until it is committed. The stages below share
// one editor, so each starts from the text and selection the one before it left.
TEST(Editor, Composition) {
  edRig g("abcd");
  // Without marked text only the composition fields reset.
  g.ed.composeCaret = 2;
  g.ed.composeSelected = {1, 2};
  g.ed.compositionActive = true;
  g.ed.commitCompose();
  EXPECT_EQ(g.ed.String(), "abcd");
  EXPECT_EQ(g.ed.composeCaret, 0);
  EXPECT_EQ(g.ed.composeSelected.Start + g.ed.composeSelected.End, 0);
  EXPECT_FALSE(g.ed.compositionActive);
  EXPECT_TRUE(g.ed.undo.empty());

  // Empty marked text keeps the selection; non-empty text deletes it as a step.
  g.ed.anchor = 1;
  g.ed.caret = 3;
  g.ed.queue.push_back({.kind = editCompose, .text = ""});
  g.ed.process();
  EXPECT_EQ(g.ed.selection(), (std::pair{1, 3}));
  EXPECT_TRUE(g.ed.undo.empty());
  // The selection 1 to 3 covers "bc", so starting the composition leaves "ad" in the buffer with
  // the caret at 1. The requested caret of 9 is cut to 2, the number of marked characters.
  g.ed.queue.push_back({.kind = editCompose, .text = "\u304b\u3093", .caret = 9});
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "ad");
  EXPECT_EQ(g.ed.compose, "\u304b\u3093");
  EXPECT_EQ(g.ed.composeCaret, 2) << "clamped to the marked text";
  EXPECT_EQ(g.ed.undo.size(), 1u);

  // Committing joins the newest step.
  g.ed.commitCompose();
  // The two marked characters go in at 1, which puts the caret at 3. Deleting "bc" and committing
  // form one step, so a single undo brings back both the text and the selection it replaced.
  EXPECT_EQ(g.ed.String(), "a\u304b\u3093d");
  EXPECT_EQ(g.ed.caret, 3);
  EXPECT_TRUE(g.ed.compose.empty());
  ASSERT_EQ(g.ed.undo.size(), 1u);
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "abcd");
  EXPECT_EQ(g.ed.selection(), (std::pair{1, 3}));

  // An insert drops the marked text in favour of the inserted text.
  g.ed.move(4, false);
  g.ed.queue.push_back({.kind = editCompose, .text = "k"});
  // The range 2 to 99 is cut to 2 to 4, so "Z" replaces "cd". The marked "k" never reaches the
  // buffer, unlike marked text that is followed by a key or a command.
  g.ed.queue.push_back({.kind = editInsert, .text = "Z", .replace = true, .from = 2, .to = 99});
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "abZ") << "a range past the end selects to the end";
  EXPECT_TRUE(g.ed.compose.empty());
}

// "ab" goes in first, the unknown kind 9 is passed over without stopping the run, and "c" then
// lands at the empty range 1 to 1, giving "acb".
TEST(Editor, ProcessAppliesTheQueueInOrderAndKeepsItsStorage) {
  edRig g("");
  // Room for eight events means the pushes below cannot reallocate, so a changed data pointer
  // after process could only come from process itself.
  g.ed.queue.reserve(8);
  g.ed.queue.push_back({.kind = editInsert, .text = "ab"});
  g.ed.queue.push_back({.kind = 9, .text = "ignored"});
  g.ed.queue.push_back({.kind = editInsert, .text = "c", .replace = true, .from = 1, .to = 1});
  const editEvent* storage = g.ed.queue.data();
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "acb");
  EXPECT_TRUE(g.ed.queue.empty());
  EXPECT_EQ(g.ed.queue.data(), storage);
  // A range before the text is clamped to its start.
  g.ed.queue.push_back({.kind = editInsert, .text = "Q", .replace = true, .from = -3, .to = 1});
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "Qcb");
  // Keys and commands commit the marked text before they apply.
  for (uint8_t kind : {uint8_t(editKey), uint8_t(editCommand)}) {
    g.ed.queue.push_back({.kind = editCompose, .text = "k"});
    g.ed.queue.push_back({.kind = kind, .text = "copy"});
    g.ed.process();
    EXPECT_TRUE(g.ed.compose.empty());
  }
  // Each round commits one "k" at the caret, first at 1 and then at 2. The text "copy" carried by
  // the second event is never inserted.
  EXPECT_EQ(g.ed.String(), "Qkkcb");
}

// An event that arrives while the queue is being applied (here from the editor's
// clock, which the first typed character reads) waits for the next run.
TEST(Editor, EventsQueuedWhileProcessingWaitForTheNextRun) {
  edRig g("");
  // Without this flag every reading of the clock would queue another "late", and the second run
  // would leave events behind.
  bool arrived = false;
  g.ed.now = [&] {
    if (!arrived) {
      arrived = true;
      g.ed.queue.push_back({.kind = editInsert, .text = "late"});
    }
    return g.t;
  };
  // Single characters are used because typing is what reads the clock. The late event is thus
  // pushed while "b" is still waiting, yet it must not be applied in the same run.
  g.ed.queue.push_back({.kind = editInsert, .text = "a"});
  g.ed.queue.push_back({.kind = editInsert, .text = "b"});
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "ab");
  ASSERT_EQ(g.ed.queue.size(), 1u);
  EXPECT_EQ(g.ed.queue.front().text, "late");
  g.ed.process();
  EXPECT_EQ(g.ed.String(), "ablate");
  EXPECT_TRUE(g.ed.queue.empty());
}

// ---- the undo history ----

TEST(EditorUndo, TypingCoalescesWithinASecond) {
  // The pause is measured from the previous character, not from the start of the step: "c" comes
  // 1899 ms after "a" but only 999 ms after "b", so all three are undone at once.
  edRig g("");
  g.type("a");
  g.type("b", 900ms);
  g.type("c", 999ms);
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "");
  EXPECT_EQ(g.ed.caret, 0);
  g.ed.takeBack(true);
  EXPECT_EQ(g.ed.String(), "abc");
  EXPECT_EQ(g.ed.caret, 3);
  EXPECT_EQ(g.ed.anchor, 3);

  edRig h("");
  h.type("a");
  h.type("b");
  h.type("c", 1000ms);
  h.ed.takeBack(false);
  EXPECT_EQ(h.ed.String(), "ab") << "a pause of a second splits";
}

// Each row runs its edits and then undoes them one at a time, so the list in undone gives both the
// number of steps and where they were divided.
TEST(EditorUndo, WhatSplitsAndWhatJoinsSteps) {
  struct row {
    const char* name;
    std::function<void(edRig&)> act;
    std::vector<std::string> undone;  // the text after each undo
  };
  // A plain Backspace as the key bindings make it: a typing deletion of one cluster.
  const auto backspace = [](edRig& g) {
    g.t += 100ms;
    g.ed.record(true);
    g.ed.replace(g.ed.caret - 1, g.ed.caret, "");
  };
  const row rows[] = {
      {"type, Backspace, type",
       [&](edRig& g) {
         g.type("a");
         g.type("b");
         backspace(g);
         g.type("c");
       },
       {""}},
      {"an arrow key splits",
       [](edRig& g) {
         g.type("a");
         // The move goes to where the caret already is, so it is the call that ends the typing run
         // and not a change of position.
         g.ed.move(g.ed.caret, false);
         g.type("b");
       },
       {"a", ""}},
      {"a paste is its own step",
       [](edRig& g) {
         g.type("a");
         // Three characters at once start a new step and also close it to typing, so the "b" that
         // follows cannot join it.
         g.type("xyz");
         g.type("b");
       },
       {"axyz", "a", ""}},
      {"forward deletes are steps of their own",
       [](edRig& g) {
         g.ed.insert("abcd");
         // Each pass removes the first character, taking "abcd" to "bcd", "cd" and "d". The three
         // deletions follow at once but stay apart because deleteRange does not count as typing.
         for (int i = 0; i < 3; i++) g.ed.deleteRange(0, 1);
       },
       {"cd", "bcd", "abcd", ""}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    edRig g("");
    r.act(g);
    for (const std::string& want : r.undone) {
      g.ed.takeBack(false);
      EXPECT_EQ(g.ed.String(), want);
    }
    // An empty history proves that the row listed every step, not only the newest ones.
    EXPECT_TRUE(g.ed.undo.empty());
  }
}

TEST(EditorUndo, TwoHundredStepsAndRedoEmptiedByANewEdit) {
  edRig g("");
  // Two characters at a time keep the inserts from joining. The 201st step pushes out the oldest,
  // so the first "xy" can no longer be undone.
  for (int i = 0; i < 201; i++) g.ed.insert("xy");
  EXPECT_EQ(g.ed.undo.size(), 200u);
  // Only 200 of the 250 calls find a step. The other 50 must do nothing, neither changing the text
  // nor adding to redo.
  for (int i = 0; i < 250; i++) g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "xy") << "the state after the first step";
  EXPECT_EQ(g.ed.redo.size(), 200u);
  g.ed.insert("z");
  EXPECT_TRUE(g.ed.redo.empty());
}

// Text set by the application gets no step of its own; the newest step takes it in. The typed "b"
// step then leads from "a" to "zzzz", so undo skips "ab" and redo returns to "zzzz".
TEST(EditorUndo, ApplicationTextFoldsIntoTheNewestStep) {
  edRig g("a");
  g.type("b");
  g.ed.setText("zzzz");
  EXPECT_EQ(g.ed.caret, 2);
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "a");
  EXPECT_EQ(g.ed.caret, 1);
  g.ed.takeBack(true);
  EXPECT_EQ(g.ed.String(), "zzzz");
  g.ed.takeBack(false);
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "a") << "nothing older to undo";

  // With no step to fold into, the new text simply replaces the old and there is nothing to undo.
  edRig h("old");
  h.ed.setText("new");
  h.ed.takeBack(false);
  EXPECT_EQ(h.ed.String(), "new");
}

// The pasted text becomes "x y z", five characters, so the caret moves from 1 to 6. Redo must
// bring back this mapped text, not the line breaks that were pasted.
TEST(EditorUndo, SingleLinePasteWithLineBreaks) {
  edRig g("ab");
  g.ed.move(1, false);
  g.ed.insert("x\ny\r\nz");
  EXPECT_EQ(g.ed.String(), "ax y zb");
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "ab");
  EXPECT_EQ(g.ed.caret, 1);
  g.ed.takeBack(true);
  EXPECT_EQ(g.ed.String(), "ax y zb");
  EXPECT_EQ(g.ed.caret, 6);
}

TEST(EditorUndo, BeforeRewindsChangesOverWideCharacters) {
  undoStep s;
  // Each change gives a position, the removed text and the inserted text. They are rewound newest
  // first: position 9 is cut to the end and "q" returns there, then one character is dropped at 3,
  // then the two emoji at 1 give way to the single accented letter. Positions fit only in that
  // order.
  s.changes = {{1, "\u00e9", "\U0001F600\U0001F600", false}, {3, "", "\u05d0", false}, {9, "q", "", false}};
  EXPECT_EQ(s.before("a\U0001F600\U0001F600\u05d0b"), "a\u00e9bq");
}

// ---- selection ----

TEST(EditorSelection, MovesAndRanges) {
  edRig g("hello");
  g.ed.move(-5, false);
  EXPECT_EQ(g.ed.caret, 0);
  EXPECT_EQ(g.ed.anchor, 0);
  g.ed.move(99, true);
  EXPECT_EQ(g.ed.selection(), (std::pair{0, 5}));
  g.ed.movePosition(2, text::Upstream, false);
  EXPECT_EQ(g.ed.caret, 2);
  EXPECT_EQ(g.ed.anchor, 2);
  EXPECT_EQ(g.ed.caretAffinity, text::Upstream);
  EXPECT_EQ(g.ed.anchorAffinity, text::Upstream);
  EXPECT_TRUE(g.ed.selectedRanges().empty());
  g.ed.insert("X");
  EXPECT_EQ(g.ed.String(), "heXllo") << "an empty selection inserts at the caret";
  g.ed.selectAll();
  EXPECT_EQ(g.ed.selectedText(), "heXllo");
}

// With two marked characters at 3 the display reads three letters, the marked pair, then "def".
// Display positions inside or at the end of the pair map to 3, and later ones lose 2, so 6 gives
// 4; the way back adds 2 after the caret.
TEST(EditorSelection, DisplayAndTextIndexesAroundMarkedText) {
  edRig g("abcdef");
  g.ed.move(3, false);
  g.ed.compose = "\u304b\u3093";
  EXPECT_EQ(g.ed.textIndex(4), 3);
  EXPECT_EQ(g.ed.textIndex(5), 3);
  EXPECT_EQ(g.ed.textIndex(6), 4);
  EXPECT_EQ(g.ed.textIndex(99), 6);
  EXPECT_EQ(g.ed.displayIndex(3), 3);
  EXPECT_EQ(g.ed.displayIndex(4), 6);
}

// A mixed-direction line shaped by the CoreText stand-in.
std::shared_ptr<const text::Layout> edShape(text::System& sys, const std::string& s) {
  text::Params p;
  p.Text = s;
  p.Style.Size = 15;
  return sys.Shape(p);
}

TEST(EditorSelection, VisualSelectionOfMixedDirectionText) {
  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  // a b ␠ א ב ג ␠ c d: the Hebrew shows as ג ב א.
  edRig g("ab \u05d0\u05d1\u05d2 cd");
  g.ed.layout = edShape(sys, g.ed.String());
  g.ed.move(1, false);
  // Indexes 3 to 5 are the Hebrew letters. Downstream at 4 is the right edge of the second letter,
  // so the sweep from 1 covers b, the space and the two leftmost letters; index 3 lies further
  // right and stays out.
  g.ed.movePosition(4, text::Downstream, true);
  ASSERT_TRUE(g.ed.visualSelection);
  const std::vector<text::Range> rs = g.ed.selectedRanges();
  ASSERT_GE(rs.size(), 2u);
  EXPECT_EQ(rs, (std::vector<text::Range>{{1, 3}, {4, 6}})) << "b and the space, then ב ג";
  EXPECT_EQ(g.ed.selectedText(), "b \u05d1\u05d2");
  std::string joined;
  // The ranges must come in text order with a gap between them; touching ranges would have been
  // one.
  for (size_t k = 0; k < rs.size(); k++) {
    if (k > 0) {
      EXPECT_LT(rs[k - 1].End, rs[k].Start);
    }
    joined += g.ed.buf.slice(rs[k].Start, rs[k].End);
  }
  EXPECT_EQ(g.ed.selectedText(), joined);
  // selection() gives only the outer ends, 1 to 6, and so includes the letter that the visual
  // ranges leave out.
  EXPECT_EQ(g.ed.selection(), (std::pair{rs.front().Start, rs.back().End}));
  // One visual step right from the line's end stays; the paragraph runs left to right.
  EXPECT_FALSE(g.ed.caretParagraphRTL());
  g.ed.move(g.ed.buf.n, false);
  EXPECT_EQ(g.ed.visualNext(1).Index, g.ed.buf.n);
  // An insert replaces every range and makes the selection logical.
  g.ed.move(1, false);
  g.ed.movePosition(4, text::Downstream, true);
  g.ed.insert("-");
  EXPECT_FALSE(g.ed.visualSelection);
  // Nine characters lose two ranges of two and gain the hyphen, which leaves six.
  int kept = 9 + 1;
  for (const text::Range& r : rs) kept -= r.End - r.Start;
  EXPECT_EQ(g.ed.buf.n, kept);

  edRig h("\u05d0\u05d1\u05d2");
  h.ed.layout = edShape(sys, h.ed.String());
  EXPECT_TRUE(h.ed.caretParagraphRTL());
}

TEST(EditorSelection, CollapseAndHitWithoutAndWithALayout) {
  // Without a layout there are no positions on screen, so a hit gives 0 and the direction passed
  // to collapseVisual has no effect.
  edRig g("abc");
  g.ed.anchor = 1;
  g.ed.caret = 2;
  EXPECT_EQ(g.ed.collapseVisual(-1).Index, 2) << "without a layout: the caret";
  EXPECT_EQ(g.ed.hitPosition(50, 5).Index, 0);
  EXPECT_EQ(g.ed.visualNext(-1).Index, 1) << "a grapheme step";

  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  g.ed.layout = edShape(sys, "abc");
  EXPECT_EQ(g.ed.collapseVisual(-1).Index, 1);
  EXPECT_EQ(g.ed.collapseVisual(1).Index, 2);
  // Ends at one x: Left gives the caret, Right the anchor.
  g.ed.anchor = g.ed.caret = 1;
  g.ed.anchorAffinity = text::Upstream;
  EXPECT_EQ(g.ed.collapseVisual(-1).Affinity, text::Downstream);
  EXPECT_EQ(g.ed.collapseVisual(1).Affinity, text::Upstream);
  EXPECT_EQ(g.ed.hitPosition(1000, 5).Index, 3);
  EXPECT_EQ(g.ed.hitPosition(-1000, 5).Index, 0);
}

// ---- the document binding ----

TEST(EditorDocument, LoadAndSync) {
  auto doc = std::make_shared<TextBuffer>();
  doc->Set("hello world");
  edRig g("");
  g.ed.document = doc;
  g.ed.syncBuffer();
  EXPECT_EQ(g.ed.String(), "hello world");
  g.ed.move(11, false);
  // An insert and its undo leave the loaded text as it was but put a step in redo. With the marked
  // text this gives the next sync something to lose if it reloaded without need.
  g.ed.insert("!");
  g.ed.takeBack(false);
  g.ed.compose = "k";

  const uint64_t version = g.ed.buf.version;
  g.ed.syncBuffer();
  EXPECT_EQ(g.ed.buf.version, version) << "an unchanged document changes nothing";
  EXPECT_EQ(g.ed.compose, "k");
  EXPECT_EQ(g.ed.redo.size(), 1u);

  // A changed document wins over local state: the caret is cut from 11 to 3, and history, marked
  // text and waiting events go, since their positions belonged to the old text.
  doc->Set("hey");
  g.ed.queue.push_back({.kind = editInsert, .text = "x"});
  g.ed.syncBuffer();
  EXPECT_EQ(g.ed.String(), "hey");
  EXPECT_EQ(g.ed.caret, 3);
  EXPECT_EQ(g.ed.anchor, 3);
  EXPECT_TRUE(g.ed.undo.empty());
  EXPECT_TRUE(g.ed.redo.empty());
  EXPECT_TRUE(g.ed.queue.empty());
  EXPECT_TRUE(g.ed.compose.empty());
  EXPECT_EQ(g.ed.published.version, doc->Version());
}

}  // namespace
}  // namespace ruvi::ui
