// The input method's view of an editor: the virtual text (committed text with the
// composition at the caret) in UTF-16 units, its ranges and its selection.
#include "ruvi/ui/text/input_method.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/text/document.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

// An editor holding committed text, caret and composition, and its client.
struct imeRig {
  // The rig owns the editor and the client borrows it by raw pointer. The client's engine pointer
  // stays null unless a test sets it, so most edits here run without an engine.
  textEditor ed;
  widgetTextInput w;
  // The caret counts characters, not bytes or units. The composition is written straight into its
  // field, so it opens no undo step as SetMarkedText would.
  imeRig(std::string_view text, int caret, std::string_view compose = "") {
    ed.buf.set(text);
    ed.caret = ed.anchor = caret;
    ed.compose = compose;
    w.ed = &ed;
  }
};

// The mapping is checked both ways, first where units and characters agree, then where each
// surrogate pair moves them one further apart.
TEST(TextInputClient, UnitsMapToCharactersAroundTheComposition) {
  // Five characters below U+10000, caret 2, a two-character composition.
  imeRig g("abcde", 2, "xy");
  // Offsets 2 to 5 run from the composition's start, past its end at 4, to one character beyond
  // it. No character takes two units, so both maps are the identity.
  for (int u : {2, 3, 4, 5}) {
    EXPECT_EQ(g.w.virtualRune(u), u);
    EXPECT_EQ(g.w.virtualUnits(u), u);
  }
  EXPECT_EQ(g.w.virtualRune(7), 7);
  EXPECT_EQ(g.w.virtualUnits(7), 7);
  // The virtual text has 5 + 2 = 7 characters, so an offset past its end gives 7.
  EXPECT_EQ(g.w.virtualRune(99), 7) << "clamped to the end";

  // One astral character composed after an astral committed one: cu = 3.
  imeRig a("\xF0\x9F\x98\x80" "ab", 2, "\xF0\x9F\x8E\x89");
  // Two characters stand before the caret and take 2 + 1 = 3 units. The composed pair fills units
  // 3 and 4, b is unit 5, and the text ends at unit 6, character 4.
  const int cu = 3, k = 2;
  EXPECT_EQ(a.w.virtualRune(cu + 1), k) << "inside the pair: the pair's character";
  EXPECT_EQ(a.w.virtualRune(cu + 2), k + 1);
  // Back from characters to units: character 3 lies after a pair, a letter and another pair, 2 + 1
  // + 2 = 5 units.
  EXPECT_EQ(a.w.virtualUnits(k + 1), cu + 2);
  EXPECT_EQ(a.w.virtualRune(1), 0) << "inside a committed pair";
  EXPECT_EQ(a.w.virtualRune(cu + 3), k + 2);
  EXPECT_EQ(a.w.virtualUnits(k + 2), cu + 3);
}

// Each row holds the range asked for and the range answered, which is put in order and cut to the
// virtual text.
TEST(TextInputClient, TextForRange) {
  imeRig g("abcde", 2, "xy");  // virtual text "abxycde"
  struct row {
    platform::TextRange in;
    std::string text;
    platform::TextRange covered;
  };
  const row rows[] = {
      {{1, 6}, "bxycd", {1, 6}},   // committed, the whole composition, after it
      {{0, 7}, "abxycde", {0, 7}},
      {{5, 2}, "xyc", {2, 5}},     // ends swapped
      {{-3, 2}, "ab", {0, 2}},     // a negative end counts as 0
      {{3, 4}, "y", {3, 4}},       // inside the composition
      {{5, 99}, "de", {5, 7}},
  };
  for (const row& r : rows) {
    // The rows share the expectations below, so the trace tells which range failed.
    SCOPED_TRACE(::testing::Message() << r.in.Start << ".." << r.in.End);
    auto [text, covered] = g.w.TextForRange(r.in);
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(covered, r.covered);
  }

  imeRig plain("h\xC3\xA9llo", 0);  // without composition
  // The accented letter is two bytes in UTF-8 but one UTF-16 unit, so units 1 to 3 give two
  // characters in three bytes.
  EXPECT_EQ(plain.w.TextForRange({1, 3}).first, "\xC3\xA9l");
  EXPECT_EQ(plain.w.TextForRange({0, 5}).first, "h\xC3\xA9llo");

  imeRig pw("secret", 3, "ab");  // a password field sees only the composition
  pw.ed.password = true;
  // The committed text adds no units, so the composition starts at 0 although the caret is 3, and
  // 1..9 is cut to 1..2.
  auto [t, c] = pw.w.TextForRange({1, 9});
  EXPECT_EQ(t, "b");
  EXPECT_EQ(c, (platform::TextRange{1, 2}));
}

// The selection comes from caret and anchor while nothing is composed, and from composeSelected,
// shifted by the composition's start, while something is.
TEST(TextInputClient, SelectionAndMarkedRange) {
  imeRig g("a\xF0\x9F\x98\x80" "bcd", 1);
  // Characters 1 to 3 are the astral one and b, 2 + 1 units, hence 1..4. The caret is the low end,
  // so the range is reversed and Caret() gives 1.
  g.ed.caret = 1, g.ed.anchor = 3;  // the anchor after the caret
  auto s = g.w.Selection();
  EXPECT_EQ(s.Range, (platform::TextRange{1, 4}));
  EXPECT_TRUE(s.Reversed);
  EXPECT_EQ(s.Caret(), 1);
  g.ed.anchor = 1;  // an empty selection is never reversed
  EXPECT_FALSE(g.w.Selection().Reversed);
  EXPECT_FALSE(g.w.MarkedRange().has_value());

  // A composition with a selected sub-range (1, 1) at caret 2 (cu = 3).
  g.ed.caret = g.ed.anchor = 2;
  g.ed.compose = "xyz";
  // composeSelected counts units from the composition's start: 3 + 1 = 4. The marked range runs
  // from 3 to 3 + 3.
  g.ed.composeSelected = {1, 1};
  EXPECT_EQ(g.w.Selection().Range, (platform::TextRange{4, 4}));
  EXPECT_FALSE(g.w.Selection().Reversed);
  EXPECT_EQ(g.w.MarkedRange(), (platform::TextRange{3, 6}));
  // Without the committed text in view the offset of 3 falls away: the composition stands at 0..3
  // and its caret at 1.
  g.ed.password = true;
  EXPECT_EQ(g.w.Selection().Range, (platform::TextRange{1, 1}));
  EXPECT_EQ(g.w.MarkedRange(), (platform::TextRange{0, 3}));
  g.ed.compose.clear();
  EXPECT_EQ(g.w.Selection().Range, (platform::TextRange{0, 0})) << "password without composition: zero";
}

// Ranges given to the input method must fit the text it will edit, so a queued insertion has to be
// applied before the first answer, not after it.
TEST(TextInputClient, QueuedEditsApplyBeforeTheInputMethodLooks) {
  imeRig g("ab", 2);
  g.ed.queue.push_back({.kind = editInsert, .text = "c"});
  TextInputClient& client = g.w;
  EXPECT_EQ(client.TextForRange({0, 9}).first, "abc");
  EXPECT_TRUE(g.ed.queue.empty());
  EXPECT_EQ(client.Selection().Range, (platform::TextRange{3, 3}));
}

// The sub-range is given and kept in units relative to the marked text, while composeCaret counts
// characters.
TEST(TextInputClient, MarkedTextClampsItsSelectedSubRange) {
  imeRig g("ab", 1);
  // The text has 1 + 2 = 3 units, so 1..9 is cut to 1..3, whose end lies after two characters.
  g.w.SetMarkedText(std::nullopt, "x\xF0\x9F\x98\x80", {1, 9});  // three units
  EXPECT_EQ(g.ed.composeSelected, (platform::TextRange{1, 3}));
  EXPECT_EQ(g.ed.composeCaret, 2);
  g.w.SetMarkedText(std::nullopt, "x\xF0\x9F\x98\x80", {2, 2});  // inside the pair: its start
  EXPECT_EQ(g.ed.composeSelected, (platform::TextRange{1, 1}));
  EXPECT_EQ(g.ed.composeCaret, 1);
  EXPECT_EQ(g.ed.String(), "ab") << "marked text is not committed text";
}

// SetMarkedText may run many times before the text is committed, yet a single takeBack must return
// to the text before the composition, with the selection it replaced.
TEST(TextInputClient, ACompositionIsOneUndoStep) {
  imeRig g("hello world", 0);
  // Selects hello with the caret at its end; the first SetMarkedText removes these five
  // characters.
  g.ed.anchor = 0, g.ed.caret = 5;
  g.w.SetMarkedText(std::nullopt, "n", {1, 1});
  // This call swaps the composition n for ni. Nothing is selected any more, so no committed text
  // may go.
  g.w.SetMarkedText(std::nullopt, "ni", {2, 2});
  EXPECT_EQ(g.ed.String(), " world") << "the selection is deleted once";
  EXPECT_EQ(g.w.MarkedRange(), (platform::TextRange{0, 2}));
  // Without a range the marked text is replaced, which commits the new text and ends the
  // composition.
  g.w.ReplaceText(std::nullopt, "\xE4\xBD\xA0");
  EXPECT_EQ(g.ed.String(), "\xE4\xBD\xA0 world");
  EXPECT_TRUE(g.ed.compose.empty());
  EXPECT_FALSE(g.ed.compositionActive);
  EXPECT_EQ(g.ed.undo.size(), 1u);
  // One step back also brings hello back, so the deletion of the selection belongs to the
  // composition's step.
  g.ed.takeBack(false);
  EXPECT_EQ(g.ed.String(), "hello world");

  // A scripted Chinese composition ending in an astral character, committed by a
  // replacement of the marked range after the input method unmarked it.
  imeRig c("ab", 1);
  c.w.SetMarkedText(std::nullopt, "z", {1, 1});
  c.w.SetMarkedText(std::nullopt, "zh", {2, 2});
  c.w.SetMarkedText(std::nullopt, "\xF0\xA0\x80\x80", {2, 2});
  EXPECT_EQ(c.w.TextForRange({0, 9}).first, "a\xF0\xA0\x80\x80" "b");
  // The range is read before UnmarkText, while there still is a composition to report. It stays
  // right afterwards because unmarking inserts the character at the same units 1..3.
  auto marked = c.w.MarkedRange();
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(*marked, (platform::TextRange{1, 3}));
  c.w.UnmarkText();
  EXPECT_EQ(c.ed.String(), "a\xF0\xA0\x80\x80" "b") << "unmarking keeps the text where it stood";
  c.w.ReplaceText(*marked, "\xE4\xB8\xAD\xF0\xA0\x80\x80");
  EXPECT_EQ(c.ed.String(), "a\xE4\xB8\xAD\xF0\xA0\x80\x80" "b");
  // The caret lands after the whole inserted text: 1 + 1 + 2 = 4 units.
  EXPECT_EQ(c.w.Selection().Range, (platform::TextRange{4, 4}));
  // The replacement after unmarking joins the step the composition opened, so one takeBack undoes
  // both.
  EXPECT_EQ(c.ed.undo.size(), 1u);
  c.ed.takeBack(false);
  EXPECT_EQ(c.ed.String(), "ab");
  EXPECT_EQ(c.ed.caret, 1);

  // A replacement with a range and no composition is a step of its own.
  c.w.ReplaceText(platform::TextRange{0, 1}, "X");
  EXPECT_EQ(c.ed.String(), "Xb");
  // The takeBack above used up the earlier step, so the one entry is this replacement's.
  EXPECT_EQ(c.ed.undo.size(), 1u);

  imeRig ro("ab", 1);
  // A read-only editor takes neither marked nor inserted text, and the attempts must not leave an
  // empty undo step behind.
  ro.ed.readOnly = true;
  ro.w.SetMarkedText(std::nullopt, "x", {1, 1});
  ro.w.ReplaceText(std::nullopt, "y");
  EXPECT_EQ(ro.ed.String(), "ab");
  EXPECT_TRUE(ro.ed.compose.empty());
  EXPECT_TRUE(ro.ed.undo.empty());
}

// An editor is bound either to a string through value or to a shared TextBuffer through document,
// and publishing keeps different books for each.
TEST(TextInputClient, PublishingToTheBoundStringOrDocument) {
  std::string bound = "ab";
  imeRig s("ab", 2);
  s.ed.value = &bound;
  s.w.ReplaceText(std::nullopt, "c");
  s.w.ReplaceText(std::nullopt, "d");
  EXPECT_TRUE(s.ed.nativeDirty);
  // nativeValue is taken at the first edit and must survive the second, so it still holds ab after
  // c and d.
  EXPECT_EQ(s.ed.nativeValue, "ab") << "the value before the first input-method edit";

  auto doc = std::make_shared<TextBuffer>();
  doc->Set("hello");
  imeRig d("", 0);
  d.ed.document = doc;
  // Loads hello from the document into the editor, which makes caret 5 the end of the text.
  d.ed.syncBuffer();
  d.ed.caret = d.ed.anchor = 5;
  d.w.ReplaceText(std::nullopt, "!");
  EXPECT_EQ(doc->String(), "hello!");
  // Equal roots mean the editor has noted the document's present snapshot as the one it published,
  // so its own edit won't look like another writer's.
  EXPECT_EQ(d.ed.published.root, doc->Snapshot().root);

  // Another writer changed the document after the editor's last look: its text wins.
  d.ed.insert("?");
  // The question mark is in the editor but not yet published. This write comes before publish,
  // which then loads the document's text and drops the insertion.
  doc->Set("theirs");
  d.w.publish();
  EXPECT_EQ(doc->String(), "theirs");
  EXPECT_EQ(d.ed.String(), "theirs");
}

// The text is shaped by hand and the state put straight into the engine, so bounds come from real
// glyph metrics without running a frame.
TEST(TextInputClient, BoundsAndIndexInASingleLineField) {
  text::System sys;
  ASSERT_TRUE(testing::useCoreText(sys));
  testing::testWindow win;
  imeRig g("xe\u0301y", 0);  // e and a combining acute: one cluster
  g.w.rt = win.e.get();
  g.w.id = 7;
  text::Params shape;
  shape.Text = g.ed.String();
  shape.Style.Size = 15;
  g.ed.layout = sys.Shape(shape);
  g.ed.originX = 2;
  auto st = std::make_unique<state>();
  // The rig owns the editor as a member, so the state gets a shared pointer whose deleter does
  // nothing.
  st->editor = std::shared_ptr<textEditor>(&g.ed, [](textEditor*) {});
  st->w = 200, st->h = 30;
  win.e->states[7] = std::move(st);

  auto caret = g.w.BoundsForRange({1, 1});
  EXPECT_TRUE(caret.ok);
  EXPECT_EQ(caret.rect.W, 1);
  EXPECT_GT(caret.rect.H, 0);
  EXPECT_EQ(caret.covered, (platform::TextRange{1, 1}));

  // The units are x 0, e 1, the accent 2 and y 3. Of the range 1..4 the first cluster, 1..3, is
  // answered.
  auto cluster = g.w.BoundsForRange({1, 4});
  EXPECT_TRUE(cluster.ok);
  EXPECT_EQ(cluster.covered, (platform::TextRange{1, 3})) << "the letter and its mark";
  EXPECT_GT(cluster.rect.W, 1);
  auto letter = g.w.BoundsForRange({1, 2});
  EXPECT_EQ(letter.covered, (platform::TextRange{1, 2})) << "the letter alone";
  EXPECT_NEAR(letter.rect.X, cluster.rect.X, 0.01);

  // Half a point right of the cluster's left edge is nearer its start than its end, so the answer
  // is unit 1.
  auto idx = g.w.IndexForPoint({cluster.rect.X + 0.5f, cluster.rect.Y + cluster.rect.H / 2});
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(*idx, 1);

  g.ed.scrollX = 1000;  // the range scrolled out of the field
  EXPECT_FALSE(g.w.BoundsForRange({1, 4}).ok);

  g.w.id = 8;  // no state for this client: nothing
  auto none = g.w.BoundsForRange({1, 4});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.rect, Rect{});
  g.ed.password = true;
  EXPECT_FALSE(g.w.IndexForPoint({5, 5}).has_value());
}

// A focused element holding an editor and its client, with its adapter, in one
// engine on a recording host.
struct imeWindow {
  // Members are destroyed in reverse order, so the engine in win goes last. Its state shares
  // ownership of the editor and the client, which therefore stay alive until then.
  testing::testWindow win;
  std::shared_ptr<textEditor> ed = std::make_shared<textEditor>();
  std::shared_ptr<widgetTextInput> client = std::make_shared<widgetTextInput>();
  state* st = nullptr;
  imeWindow() {
    ed->buf.set("ab");
    ed->caret = ed->anchor = 2;
    client->ed = ed.get();
    client->rt = win.e.get();
    client->id = 7;
    auto s = std::make_unique<state>();
    s->id = 7;
    s->x = 10, s->y = 20, s->w = 100, s->h = 16;
    s->editor = ed;
    s->textClient = client;
    s->textAdapter = std::make_shared<textInputAdapter>();
    s->textAdapter->rt = win.e.get();
    // The adapter is given the engine and an id rather than the client, so this id must equal the
    // key in states.
    s->textAdapter->id = 7;
    // Taken before the move: the map takes over the pointer, while the state object stays where it
    // is.
    st = s.get();
    win.e->states[7] = std::move(s);
    win.e->focused = 7;
  }
  // Counts the text-input calls the host recorded, which tells a state that was sent from one
  // found unchanged.
  int sent() const { return win.h.count(testing::recordingHost::opSetTextInput); }
};

TEST(TextInputState, SentOnlyWhenChangedAndInactiveForReadOnly) {
  imeWindow w;
  w.win.e->updateTextInput();
  w.win.e->updateTextInput();
  EXPECT_EQ(w.sent(), 1) << "an unchanged state is sent once";
  const auto& s = w.win.e->ime.state;
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.Client, w.st->textAdapter);
  // No layout: the caret falls back to the element's left edge in the window.
  EXPECT_EQ(s.Caret, (platform::RectF{10, 20, 1, 16}));

  // Read-only: inactive, and the adapter lets its open composition go as text.
  w.ed->compose = "x";
  // The composition x stood at caret 2, so it becomes text there, giving abx, when the client is
  // withdrawn.
  w.ed->readOnly = true;
  w.win.e->updateTextInput();
  EXPECT_EQ(w.sent(), 2);
  EXPECT_FALSE(w.win.e->ime.state.Active);
  EXPECT_EQ(w.win.e->ime.state.Client, nullptr);
  EXPECT_EQ(w.ed->String(), "abx");
  EXPECT_TRUE(w.ed->compose.empty());

  w.ed->readOnly = false;
  // The editor is writable again but its element is disabled, so the resulting state is the same
  // inactive one and the count stays 2.
  w.st->flags |= flagDisabled;
  w.win.e->updateTextInput();
  EXPECT_EQ(w.sent(), 2) << "disabled is inactive as well: unchanged";
  EXPECT_FALSE(w.win.e->ime.state.Active);
}

// An adapter can outlive its element's focus in the platform's hands. It works while both window
// and element are focused, and the test breaks each condition in turn.
TEST(TextInputState, AStaleAdapterAnswersZerosAndIgnoresEdits) {
  imeWindow w;
  auto& a = *w.st->textAdapter;
  EXPECT_EQ(a.TextForRange({0, 9}).first, "ab");
  a.SetMarkedText(std::nullopt, "x", {1, 1});
  EXPECT_EQ(a.MarkedRange(), (platform::TextRange{2, 3}));
  // Counted after the one edit that takes effect, so an equal count at the end shows the stale
  // edits added no request.
  const int frames = w.win.h.count(testing::recordingHost::opRequestFrame);
  EXPECT_GE(frames, 1) << "an edit asks for a frame";

  w.win.e->windowFocused = false;
  EXPECT_EQ(a.TextForRange({0, 9}).first, "");
  EXPECT_FALSE(a.MarkedRange().has_value());
  a.ReplaceText(std::nullopt, "y");
  // With the window focused again, the lost element focus alone makes the adapter stale for the
  // calls below.
  w.win.e->windowFocused = true;
  w.win.e->focused = 0;  // focus lost
  a.UnmarkText();
  EXPECT_EQ(a.Selection().Range, (platform::TextRange{}));
  EXPECT_FALSE(a.BoundsForRange({0, 1}).Ok);
  // Both ReplaceText and UnmarkText were ignored: y was not inserted and the composition x is
  // still open.
  EXPECT_EQ(w.ed->String(), "ab");
  EXPECT_EQ(w.ed->compose, "x");
  EXPECT_EQ(w.win.h.count(testing::recordingHost::opRequestFrame), frames) << "stale edits ask for no frame";
}

// Marking and inserting change the editor at once through the adapter, so its event queue stays
// empty.
TEST(TextInputState, SurfaceTextEventsGoThroughTheAdapter) {
  imeWindow w;
  w.win.e->updateTextInput();
  platform::SurfaceEvent marked;
  marked.Kind = platform::SurfaceEventKind::SetMarkedText;
  marked.Text = "n\xF0\xA0\x80\x80";
  marked.Caret = 9;  // clamped to the end: three units
  w.win.e->editEvent(marked);
  EXPECT_EQ(w.ed->compose, marked.Text);
  EXPECT_EQ(w.ed->composeSelected, (platform::TextRange{3, 3}));
  EXPECT_TRUE(w.ed->queue.empty());

  platform::SurfaceEvent insert;
  insert.Kind = platform::SurfaceEventKind::InsertText;
  insert.Text = "X";
  insert.Replace = true, insert.From = 0, insert.To = 1;  // the client's units
  w.win.e->editEvent(insert);
  // Committing gives abn and the astral character; units 0..1 are then the a, which X replaces in
  // the same undo step.
  EXPECT_EQ(w.ed->String(), "Xbn\xF0\xA0\x80\x80") << "the composition is committed, then the range replaced";
  EXPECT_EQ(w.ed->undo.size(), 1u);
}

// An input handler with takesText makes the element active without a client: the platform gets a
// caret box but nothing to query.
TEST(TextInputState, ACustomElementWithACaretButNoClient) {
  testing::testWindow win;
  auto s = std::make_unique<state>();
  s->id = 3;
  s->x = 5, s->y = 6, s->h = 20;
  s->input = [](const InputEvent&) { return true; };
  s->takesText = true;
  // The caret is in element coordinates; in the window it stands at 5 + 4 = 9 and 6 + 2 = 8, its
  // size unchanged.
  s->caret = {4, 2, 1, 12};
  win.e->states[3] = std::move(s);
  win.e->focused = 3;
  win.e->updateTextInput();
  const auto& st = win.e->ime.state;
  EXPECT_TRUE(st.Active);
  EXPECT_EQ(st.Client, nullptr);
  EXPECT_EQ(st.Caret, (platform::RectF{9, 8, 1, 12}));
}

// commitCompose is called on the editor, so the editor has to reach its client for the change to
// be published and the blink restarted.
TEST(TextInputClient, ACommittedCompositionIsPublished) {
  imeRig g("ab", 2, "cd");
  testing::testWindow win;
  g.w.rt = win.e.get();
  std::string bound = "ab";
  g.ed.value = &bound;
  g.ed.client = std::shared_ptr<widgetTextInput>(&g.w, [](widgetTextInput*) {});
  // A fixed clock gives blinkStart one exact value to compare with.
  win.e->clock = [] { return timePoint{} + std::chrono::seconds(7); };
  g.ed.commitCompose();
  EXPECT_EQ(g.ed.String(), "abcd");
  EXPECT_TRUE(g.ed.nativeDirty);
  EXPECT_EQ(g.ed.nativeValue, "ab");
  EXPECT_EQ(win.e->blinkStart, timePoint{} + std::chrono::seconds(7));

  imeRig plain("ab", 2, "cd");  // no client: nothing published
  plain.ed.value = &bound;
  plain.ed.commitCompose();
  EXPECT_FALSE(plain.ed.nativeDirty);
}

// Three frames declare the same element with the first client, the second, and none.
TEST(HandleTextInput, InstallsAClientAndReplacingItCommitsTheOldComposition) {
  testing::testWindow win;
  auto ed = std::make_shared<textEditor>();
  ed->buf.set("ab");
  ed->caret = ed->anchor = 2;
  auto first = std::make_shared<widgetTextInput>(), second = std::make_shared<widgetTextInput>();
  for (auto* c : {first.get(), second.get()}) c->ed = ed.get(), c->rt = win.e.get();
  std::shared_ptr<TextInputClient> current = first;
  uint32_t flags = 0;
  uint64_t id = 0;
  // The lambda reads current when it runs, so assigning current before a call changes what that
  // frame declares.
  auto frame = [&] {
    win.frame([&](Context&) {
      node* n = win.c().newElement(kindBox);
      n->HandleTextInput(current);
      n->st->editor = ed;
      flags = n->flags;
      // The clients find the element's state by id, so both get the id this element was given.
      id = first->id = second->id = n->id;
      win.e->commit(win.c().root, 100, 100);
    });
  };
  frame();
  // The element keeps its id from frame to frame, so this reference to its state serves the later
  // frames too.
  state& st = *win.e->states.at(id);
  EXPECT_EQ(st.textClient, first);
  ASSERT_TRUE(st.textAdapter);
  EXPECT_EQ(flags & (flagFocusable | flagHover), flagFocusable | flagHover);
  // The state stores the cursor's value plus one.
  EXPECT_EQ(st.cursor, static_cast<uint8_t>(ui::Cursor::Text) + 1);

  ed->compose = "x";  // open in the first client
  current = second;
  frame();
  EXPECT_EQ(st.textClient, second);
  EXPECT_EQ(ed->String(), "abx") << "the old client's composition is committed";
  EXPECT_TRUE(ed->compose.empty());

  current = nullptr;  // a null pointer is no client
  frame();
  EXPECT_FALSE(st.textClient);
  EXPECT_FALSE(st.textAdapter);
  EXPECT_EQ(flags & flagFocusable, 0u);
}

// Passing the object itself compiles, so the mistake is caught at run time. The death test makes
// the call in a child process, so stopping there does not end the other tests.
TEST(HandleTextInputDeathTest, AClientObjectRatherThanAPointerStops) {
  node n;
  widgetTextInput byValue;
  EXPECT_DEATH(n.HandleTextInput(byValue), "ui: HandleTextInput requires a pointer client");
}

}  // namespace
}  // namespace ruvi::ui
