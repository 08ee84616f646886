// Text input and cursors on the drawing surface over the stand-ins: the input method's
// queries and edits in mirror mode (answered from the field's copied text, reported as
// events 10 and 11) and in client mode (forwarded in UTF-16 ranges), the text-input
// state's discards and invalidations, typing through the desktop's input method, focus
// on key changes, and the NSCursor each shape becomes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/internal/darwin/backend_test.hpp"
#include "ruvi/internal/darwin/surface.hpp"
#include "ruvi/internal/darwin/window.hpp"
#include "ruvi/testing/platformtest/backend.hpp"
#include "ruvi/testing/platformtest/handlers.hpp"
#include "ruvi/testing/platformtest/window.hpp"
#include "standin/objc/runtime.hpp"

namespace ruvi::darwin::backendtest {
namespace {

using Kind = platform::SurfaceEventKind;
using ID = objc::ID;
using platform::Cursor;

// A field's client that records what the input method asked of it.
struct FakeClient : platform::TextInputClient {
  // In the order the input method asked. MarkedRange and Selection answer without adding a line,
  // so expected lists leave those two queries out.
  std::vector<std::string> calls;
  std::optional<platform::TextRange> marked;
  platform::TextSelection selection;
  std::optional<int> index;
  platform::TextRange lastRange, lastSelected;
  // Written by both ReplaceText and SetMarkedText. Empty means the input method gave no
  // replacement range, which is different from an empty range.
  std::optional<platform::TextRange> lastReplace;
  double px = 0, py = 0;

  Bounds BoundsForRange(platform::TextRange r) override {
    calls.push_back("BoundsForRange");
    lastRange = r;
    // Width 0 stands for a caret-like rectangle, and the reported range is one unit long whatever
    // was asked. A test can so tell the client's actual range from the range it passed in.
    return {{40, 50, 0, 20}, {r.Start, r.Start + 1}, true};
  }
  std::optional<int> IndexForPoint(double x, double y) override {
    calls.push_back("IndexForPoint");
    px = x;
    py = y;
    return index;
  }
  std::optional<platform::TextRange> MarkedRange() override { return marked; }
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override {
    calls.push_back("ReplaceText " + text);
    lastReplace = r;
  }
  platform::TextSelection Selection() override { return selection; }
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override {
    calls.push_back("SetMarkedText " + text);
    lastReplace = r;
    lastSelected = selected;
  }
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override {
    calls.push_back("TextForRange");
    lastRange = r;
    // Two units from the asked start, however long the request was, so the actual range handed
    // back can be checked apart from the request.
    return {"xy", {r.Start, r.Start + 2}};
  }
  void UnmarkText() override { calls.push_back("UnmarkText"); }
};

// One shown window with a drawing surface, on an activated app. The tests play the input method by
// sending text-input selectors to the view, and check the answers, the recorded events or the fake
// client's calls.
class TextInput : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    settle_ = control<int (*)()>("zrak_settle");
    ensureDisplay();
    send(b_->app.load(), "activateIgnoringOtherApps:", true);
    h_ = std::make_shared<platformtest::WindowRecorder>();
    platform::WindowOptions o;
    o.Title = "Text";
    o.X = o.Y = 100;
    o.Width = 400;
    o.Height = 300;
    o.Resizable = o.Closable = o.Movable = o.Surface = true;
    auto r = b_->NewWindow(o, h_);
    ASSERT_TRUE(r.has_value());
    w_ = asWindow(*r);
    w_->Show();
    // Showing the window sets off work that must finish here. The events it causes are cleared
    // below, so each test starts with an empty list.
    settle_();
    // Borrowed from the window, which w_ keeps alive for the whole test.
    s_ = w_->surf.get();
    v_ = s_->view;
    h_->events.clear();
  }
  void TearDown() override {
    // The spellings, dead keys and hidden selectors a test sets up live outside this fixture, so
    // they are undone here before the next test can meet them.
    desktop<void (*)()>("zrd_im_reset")();
    control<void (*)()>("zrak_show_all")();
    w_->Close();
    settle_();
    Service::TearDown();
  }

  // A focused field without client holding text with the selection start to end.
  void mirror(const std::string& text, int start, int end) {
    // Start and End count characters, while the view's ranges count UTF-16 units. In
    // "a\U0001F600b" the caret at character 3 is unit 4, because the emoji takes two units.
    platform::TextInputState st;
    st.Active = true;
    st.Text = text;
    st.Start = start;
    st.End = end;
    st.Caret = {10, 20, 0, 16};
    s_->SetTextInput(st);
    // Drops a composition left by an earlier step directly, without going through the view. Tests
    // that call mirror again in a loop so start each row with nothing marked.
    s_->marked.clear();
  }
  nsRange range(const char* selector) { return ::objc::Send<nsRange>(v_.ptr(), selector); }
  // The text and actual range of attributedSubstringForProposedRange:actualRange:.
  std::pair<std::string, nsRange> substring(nsRange r) {
    // Starts at NSNotFound, so an actual range the view did not write can be told from a real one.
    nsRange actual{kNotFound, 0};
    const ID s = ID::Of(::objc::Send<void*>(v_.ptr(), "attributedSubstringForProposedRange:actualRange:", r, &actual));
    return {stringOf(s), actual};
  }
  // The default replacement range, NSNotFound, says that the input method names no range. The text
  // then goes to the composition or the selection.
  void setMarked(const std::string& text, nsRange selected, nsRange replace = {kNotFound, 0}) {
    ::objc::Send<void>(v_.ptr(), "setMarkedText:selectedRange:replacementRange:", nsString(text).ptr(), selected,
                       replace);
  }
  void insert(const std::string& text, nsRange replace = {kNotFound, 0}) {
    ::objc::Send<void>(v_.ptr(), "insertText:replacementRange:", nsString(text).ptr(), replace);
  }
  NSRect firstRect(nsRange r, nsRange* actual) {
    return ::objc::Send<NSRect>(v_.ptr(), "firstRectForCharacterRange:actualRange:", r, actual);
  }
  std::uint64_t indexAt(NSPoint p) { return ::objc::Send<std::uint64_t>(v_.ptr(), "characterIndexForPoint:", p); }
  // Discarded compositions first, invalidated character positions second. Both are running totals
  // for the view, so later checks build on earlier ones.
  std::pair<int, int> counts() {
    int d = 0, i = 0;
    control<void (*)(void*, int*, int*)>("zrak_text_input_counts")(v_.ptr(), &d, &i);
    return {d, i};
  }
  void inject(std::uint32_t type, std::uint64_t flags, double x, double y, std::int64_t keycode = 0) {
    injectEvent(type, flags, x, y, 0, keycode);
  }
  // The key presses and text events of the content, as "7", "11 text" and "10 text".
  std::vector<std::string> textEvents() const {
    // The numbers in the strings are those of the event kinds. An ended composition appears as "11
    // " with nothing after the space, since it is a SetMarkedText with empty text.
    std::vector<std::string> out;
    for (const auto& e : h_->events) {
      if (e.Kind == Kind::KeyPress) out.push_back("7");
      if (e.Kind == Kind::InsertText) out.push_back("10 " + e.Text);
      if (e.Kind == Kind::SetMarkedText) out.push_back("11 " + e.Text);
    }
    return out;
  }
  std::string shownCursor() { return desktop<const char* (*)(std::size_t*, std::size_t*, const std::uint8_t**)>(
                                         "zrd_cursor")(nullptr, nullptr, nullptr); }

  int (*settle_)() = nullptr;
  std::shared_ptr<platformtest::WindowRecorder> h_;
  std::shared_ptr<window> w_;
  surface* s_ = nullptr;
  ID v_;
};

// --- mirror mode -----------------------------------------------------------------------

TEST_F(TextInput, MirrorAnswersFromTheFieldsText) {
  // Three characters but four UTF-16 units: a is unit 0, the emoji units 1 and 2, b unit 3. The
  // caret after character 3 is therefore reported at 4.
  mirror("a\U0001F600b", 3, 3);
  EXPECT_EQ(range("selectedRange"), (nsRange{4, 0}));
  EXPECT_EQ(range("markedRange"), (nsRange{kNotFound, 0}));
  EXPECT_FALSE(sendBool(v_, "hasMarkedText"));
  // Ranges are clamped first and then cut in UTF-16 units, and a half of a surrogate pair comes
  // back as U+FFFD. The last row starts at unit 2, the emoji's second half, and its huge length
  // shrinks to 2, giving the replacement character and b.
  const struct {
    nsRange asked;
    std::string text;
    nsRange actual;
  } rows[] = {
      {{1, 2}, "\U0001F600", {1, 2}},
      {{1, 1}, "\uFFFD", {1, 1}},   // half a pair
      {{3, 100}, "b", {3, 1}},      // clamped to the text
      {{9, 1}, "", {4, 0}},         // past the end
      {{2, kNotFound}, "\uFFFDb", {2, 2}},
  };
  for (const auto& r : rows) {
    const auto [text, actual] = substring(r.asked);
    EXPECT_EQ(text, r.text) << r.asked.Location << "+" << r.asked.Length;
    EXPECT_EQ(actual, r.actual) << r.asked.Location << "+" << r.asked.Length;
  }
  // Queries are answered without telling the content.
  EXPECT_TRUE(h_->events.empty());
}

TEST_F(TextInput, MirrorCompositionStandsForTheSelection) {
  mirror("a\U0001F600b", 1, 2);  // the emoji selected
  // The selected range counts from the start of the marked text: location 2 is the caret behind
  // "ni", and arrives as the event's Caret.
  setMarked("ni", {2, 0});
  ASSERT_EQ(h_->events.size(), 1u);
  EXPECT_EQ(h_->events[0].Kind, Kind::SetMarkedText);
  EXPECT_EQ(h_->events[0].Text, "ni");
  EXPECT_EQ(h_->events[0].Caret, 2);
  EXPECT_FALSE(h_->events[0].Replace);
  EXPECT_TRUE(sendBool(v_, "hasMarkedText"));
  // The composition takes the place of the selected emoji at unit 1 and is two units long. The
  // caret is then at 1 + 2 = 3.
  EXPECT_EQ(range("markedRange"), (nsRange{1, 2}));
  EXPECT_EQ(range("selectedRange"), (nsRange{3, 0}));
  // The composition is shown in place of the selection, so "a", "ni" and "b" make the text; the
  // huge length is clamped to its four units.
  EXPECT_EQ(substring({0, 100}).first, "anib") << "the composed text";

  h_->events.clear();
  insert("\u4E2D");
  // Inserting closes the open composition first, with an empty SetMarkedText, and then sends the
  // text. The content so has no marked text left when the insertion arrives.
  ASSERT_EQ(h_->events.size(), 2u);
  EXPECT_EQ(h_->events[0].Kind, Kind::SetMarkedText);
  EXPECT_EQ(h_->events[0].Text, "");
  EXPECT_EQ(h_->events[1].Kind, Kind::InsertText);
  EXPECT_EQ(h_->events[1].Text, "\u4E2D");
  EXPECT_FALSE(h_->events[1].Replace);
  EXPECT_FALSE(sendBool(v_, "hasMarkedText"));
}

// Replacement ranges in UTF-16 units of the composed text become characters of the
// field's text.
TEST_F(TextInput, MirrorReplacementRanges) {
  // Field text is "a\U0001F600b" in every row. A range starting inside the pair moves past the
  // emoji, to character 2. With "ni" marked over the emoji the composed text is "anib", so unit 3
  // is b, which is character 2 of the field. A range touching the composition widens to the
  // selection it stands for, 1 to 2.
  const struct {
    const char* what;
    int start, end;
    const char* marked;  // the composition open before, "" for none
    nsRange replace;
    std::vector<std::string> events;
    int from, to;
  } rows[] = {
      {"inside a surrogate pair", 3, 3, "", {2, 1}, {"10 x"}, 2, 2},
      {"around the pair", 3, 3, "", {1, 2}, {"10 x"}, 1, 2},
      {"over the composition", 1, 2, "ni", {1, 2}, {"11 ", "10 x"}, 1, 2},
      {"inside the composition", 1, 2, "ni", {2, 0}, {"11 ", "10 x"}, 1, 2},
      {"after the composition", 1, 2, "ni", {3, 1}, {"11 ", "10 x"}, 2, 3},
      {"far beyond the text", 3, 3, "", {std::uint64_t{1} << 40, 5}, {"10 x"}, 3, 3},
      {"a length that would wrap", 3, 3, "", {1, ~std::uint64_t{0}}, {"10 x"}, 1, 3},
  };
  // mirror is called again for each row, since an insertion is reported to the content and the
  // field's copied text must start out the same.
  for (const auto& r : rows) {
    mirror("a\U0001F600b", r.start, r.end);
    if (*r.marked) setMarked(r.marked, {2, 0});
    h_->events.clear();
    insert("x", r.replace);
    EXPECT_EQ(textEvents(), r.events) << r.what;
    // The insertion comes last, after the empty mark that ends a composition, so the range is read
    // from the last event.
    const auto& e = h_->events.back();
    EXPECT_TRUE(e.Replace) << r.what;
    EXPECT_EQ(e.From, r.from) << r.what;
    EXPECT_EQ(e.To, r.to) << r.what;
  }
  // A composition replacing a range counts it against the composition open before.
  mirror("abc", 1, 1);
  setMarked("k", {1, 0});
  h_->events.clear();
  // The composed text is "akbc" here, and unit 1 with length 1 is the marked k. The k is not in
  // the field's text "abc", so the range becomes the empty one at character 1.
  setMarked("ka", {2, 0}, {1, 1});
  ASSERT_EQ(h_->events.size(), 1u);
  EXPECT_TRUE(h_->events[0].Replace);
  EXPECT_EQ(h_->events[0].From, 1);
  EXPECT_EQ(h_->events[0].To, 1) << "the composition stands for the empty selection";
  EXPECT_EQ(h_->events[0].Caret, 2);
}

TEST_F(TextInput, MirrorEndsAndEmptyInsertions) {
  mirror("ab", 1, 1);
  // With no composition open, an empty insertion and an unmark both leave the content alone. The
  // same two calls further down do send an event, because "q" is marked then.
  insert("");
  ::objc::Send<void>(v_.ptr(), "unmarkText");
  EXPECT_TRUE(h_->events.empty()) << "nothing open, nothing inserted";
  setMarked("q", {1, 0});
  ::objc::Send<void>(v_.ptr(), "unmarkText");
  EXPECT_EQ(textEvents(), (std::vector<std::string>{"11 q", "11 "}));
  h_->events.clear();
  setMarked("q", {1, 0});
  insert("");
  // The empty text closes the composition but adds no "10" event of its own.
  EXPECT_EQ(textEvents(), (std::vector<std::string>{"11 q", "11 "})) << "only the end of the composition";
  EXPECT_EQ(indexAt({110, 736}), kNotFound) << "mirror mode knows no character positions";
}

TEST_F(TextInput, FirstRectIsTheCaretOnScreen) {
  mirror("abc", 1, 1);
  nsRange actual{kNotFound, 0};
  // The content's top left is at (100, 128) on the 900-point-high desktop: view point
  // (10, 20) with height 16 is AppKit's screen rectangle from y 900 − 128 − 36.
  for (nsRange asked : {nsRange{0, 1}, nsRange{kNotFound, 0}}) {
    // Mirror mode knows one position, the caret, so the asked range makes no difference, not even
    // NSNotFound. The caret's width of 0 is reported as 1.
    const NSRect r = firstRect(asked, &actual);
    EXPECT_EQ(r, (NSRect{{110, 736}, {1, 16}})) << asked.Location;
  }
  EXPECT_EQ(actual.Location, kNotFound) << "not written in mirror mode";
}

// --- client mode -----------------------------------------------------------------------

TEST_F(TextInput, ClientModeForwardsClampedRanges) {
  // The state carries no text or caret, so the answers below can come only from the client.
  auto c = std::make_shared<FakeClient>();
  platform::TextInputState st;
  st.Active = true;
  st.Client = c;
  s_->SetTextInput(st);

  auto [text, actual] = substring({5, kNotFound});
  EXPECT_EQ(text, "xy");
  // Location and length become a start and an end, and the end is capped at 2^31. Adding a length
  // of NSNotFound unclamped would give an end far beyond what a text can hold.
  EXPECT_EQ(c->lastRange, (platform::TextRange{5, std::int64_t{1} << 31}));
  EXPECT_EQ(actual, (nsRange{5, 2}));

  c->calls.clear();
  EXPECT_EQ(firstRect({kNotFound, 3}, &actual), NSRect{});
  EXPECT_TRUE(c->calls.empty()) << "a location of NSNotFound asks nothing";
  const NSRect r = firstRect({3, 2}, &actual);
  // Location 3 and length 2 become start 3 and end 5. The client's answer of 3 to 4 is turned back
  // into location 3 and length 1.
  EXPECT_EQ(c->lastRange, (platform::TextRange{3, 5}));
  EXPECT_EQ(actual, (nsRange{3, 1}));
  // The client's rectangle is at (40, 50), 20 high. Its left edge on screen is 100 + 40 = 140 and
  // its lower edge 900 − 128 − 70 = 702, measured from the bottom; the width of 0 becomes 1.
  EXPECT_EQ(r, (NSRect{{140, 900 - 128 - 70.0}, {1, 20}}));

  // A screen point through the window and the view to the client's point.
  c->index = 7;
  // Counted from the content's top left at (100, 128), the point is x = 110 − 100 = 10 and y = 900
  // − 736 − 128 = 36.
  EXPECT_EQ(indexAt({110, 736}), 7u);
  EXPECT_DOUBLE_EQ(c->px, 10);
  EXPECT_DOUBLE_EQ(c->py, 36);
  // A client that has no character at the point is passed on as NSNotFound, not as index 0.
  c->index.reset();
  EXPECT_EQ(indexAt({110, 736}), kNotFound);

  c->selection = {{2, 5}, false};
  EXPECT_EQ(range("selectedRange"), (nsRange{2, 3}));
  EXPECT_EQ(range("markedRange"), (nsRange{kNotFound, 0}));
  c->marked = platform::TextRange{4, 6};
  EXPECT_EQ(range("markedRange"), (nsRange{4, 2}));
  EXPECT_TRUE(sendBool(v_, "hasMarkedText"));

  c->calls.clear();
  setMarked("ka", {1, 1});
  // A replacement range of NSNotFound reaches the client as no range at all. The selected range
  // {1, 1} turns into start 1 and end 2.
  EXPECT_FALSE(c->lastReplace);
  EXPECT_EQ(c->lastSelected, (platform::TextRange{1, 2}));
  // A selection reaching past any text is clamped like every other range.
  setMarked("ka", {1, ~std::uint64_t{0}});
  EXPECT_EQ(c->lastSelected, (platform::TextRange{1, std::int64_t{1} << 31}));
  insert("\u304B", {4, 2});
  EXPECT_EQ(c->lastReplace, (platform::TextRange{4, 6}));
  ::objc::Send<void>(v_.ptr(), "unmarkText");
  EXPECT_EQ(c->calls, (std::vector<std::string>{"SetMarkedText ka", "SetMarkedText ka", "ReplaceText \u304B", "UnmarkText"}));
  EXPECT_TRUE(h_->events.empty()) << "the client keeps the composition";
  // The surface keeps no composition of its own in client mode; the client's MarkedRange is what
  // the view reports.
  EXPECT_TRUE(s_->marked.empty());
}

// --- text-input state ------------------------------------------------------------------

TEST_F(TextInput, StateChangesDiscardAndInvalidate) {
  platform::TextInputState st;
  st.Active = true;
  st.Text = "abc";
  st.Caret = {1, 2, 0, 16};
  s_->SetTextInput(st);
  // The pair is discards, then invalidations. Here the field became active with nothing marked, so
  // there was nothing to discard.
  EXPECT_EQ(counts(), (std::pair{0, 1})) << "the field became active";
  s_->SetTextInput(st);
  EXPECT_EQ(counts(), (std::pair{0, 1})) << "the same state";
  st.Text = "abcd";
  st.Start = st.End = 4;
  s_->SetTextInput(st);
  EXPECT_EQ(counts(), (std::pair{0, 1})) << "text alone does not move characters on screen";
  st.Caret.X = 9;
  s_->SetTextInput(st);
  EXPECT_EQ(counts(), (std::pair{0, 2})) << "a moved caret";
  st.Caret.H = std::nan("");
  s_->SetTextInput(st);
  s_->SetTextInput(st);
  // Each of the two calls counted once, although the second passed the same state: the comparison
  // with the state before fails on the NaN height.
  EXPECT_EQ(counts(), (std::pair{0, 4})) << "NaN never equals itself";
  // Back to a number, so that the caret compares equal again in the steps that follow.
  st.Caret.H = 16;

  // A new client ends the mirror's composition without telling the content.
  setMarked("n", {1, 0});
  h_->events.clear();
  st.Client = std::make_shared<FakeClient>();
  s_->SetTextInput(st);
  // One discard, for the composition "n" that was open when the client arrived. The surface's own
  // marked text is emptied along with it.
  EXPECT_EQ(counts().first, 1);
  EXPECT_TRUE(s_->marked.empty());
  // So does a switch to raw characters.
  st.Client.reset();
  s_->SetTextInput(st);
  setMarked("n", {1, 0});
  st.NoInputMethod = true;
  s_->SetTextInput(st);
  // Two more than before, over two state changes: the client going away, and the switch to raw
  // characters with "n" marked.
  EXPECT_EQ(counts().first, 3);
  EXPECT_TRUE(s_->marked.empty());
  // And the field going inactive with a composition open.
  st.NoInputMethod = false;
  s_->SetTextInput(st);
  setMarked("n", {1, 0});
  // Taken just before the field goes inactive, so the comparison below covers that one change.
  const int before = counts().second;
  st.Active = false;
  s_->SetTextInput(st);
  EXPECT_EQ(counts().first, 4);
  EXPECT_EQ(counts().second, before) << "an inactive field invalidates nothing";
  // These are the two marks set since the list was last cleared. No "11 " follows either of them,
  // unlike when the input method ends a composition itself.
  EXPECT_EQ(textEvents(), (std::vector<std::string>{"11 n", "11 n"})) << "discarding sends no event";

  EXPECT_EQ(range("selectedRange"), (nsRange{kNotFound, 0}));
  st.Client = std::make_shared<FakeClient>();
  s_->SetTextInput(st);
  // The fake client would answer with its default selection, but an inactive field reports
  // NSNotFound without regard to it.
  EXPECT_EQ(range("selectedRange"), (nsRange{kNotFound, 0})) << "in client mode too";
}

TEST_F(TextInput, TypedCharacters) {
  // Control characters, delete and the private-use characters AppKit reports for function keys are
  // dropped, and the rest stays in order. In the last row the tab and U+F700 go, which leaves
  // "xyz".
  const struct {
    std::string in, out;
  } rows[] = {
      {"\t", ""}, {"\r", ""}, {"\x1b", ""}, {"\x7f", ""}, {"\uF702", ""}, {"\uF8FF", ""},
      {"a\u00E9\U0001F600 ", "a\u00E9\U0001F600 "}, {"x\ty\uF700z", "xyz"},
  };
  for (const auto& r : rows) EXPECT_EQ(typedChars(r.in), r.out) << r.in;
}

// --- through the desktop's input method --------------------------------------------------

TEST_F(TextInput, TableCompositionThroughTheInputMethod) {
  desktop<void (*)(const char*, const char*)>("zrd_im_spelling")("ni", "\u4F60");
  mirror("", 0, 0);
  for (std::int64_t key : {45, 34, 49}) {  // n, i, Space
    // The types passed here belong to the injected events and have nothing to do with the "10" and
    // "11" in the expected strings.
    inject(10, 0, 0, 0, key);
    inject(11, 0, 0, 0, key);
  }
  settle_();
  // One "7" for three keys: n is reported as a key press and opens the composition, while i and
  // Space go to the open composition and are not reported. Space commits, which gives the empty
  // mark and then the character.
  EXPECT_EQ(textEvents(), (std::vector<std::string>{"7", "11 n", "11 ni", "11 ", "10 \u4F60"}));
  // Where the candidate window opens: the caret, asked after each mark.
  std::vector<std::string> asked;
  const auto recorded = desktop<const char* (*)(std::size_t)>("zrd_im_recorded");
  // The list ends at the first null line.
  for (std::size_t i = 0; const char* line = recorded(i); ++i) asked.push_back(line);
  // For the marked "n" in an empty field: the caret is behind it at unit 1, the marked range is 0
  // to 1, and the rectangle is the field's caret on screen. The actual range stays unwritten and
  // no character index is known, as mirror mode has neither.
  const std::vector<std::string> afterN = {"selectedRange 1 0", "markedRange 0 1", "substring 0 1 \"n\" actual 0 1",
                                           "firstRect 110 736 1 16 actual none 0", "index none"};
  // Five questions after each of the two marks, "n" and "ni"; the commit asks nothing. Entry 7 is
  // thus the third question of the second group, the substring.
  ASSERT_EQ(asked.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 5), afterN);
  EXPECT_EQ(asked[7], "substring 0 2 \"ni\" actual 0 2");
}

TEST_F(TextInput, DeadKeyThroughTheInputMethod) {
  desktop<void (*)(std::int64_t, std::uint64_t, const char*, const char*)>("zrd_im_dead_key")(14, kOptionFlag, "\u00B4",
                                                                                             "e\u00E9a\u00E1");
  mirror("", 0, 0);
  inject(10, kOptionFlag, 0, 0, 14);
  inject(11, kOptionFlag, 0, 0, 14);
  inject(10, 0, 0, 0, 14);
  inject(11, 0, 0, 0, 14);
  inject(10, 0, 0, 0, 7);  // x: no combination
  settle_();
  // Option with the key marks the accent. The same key without Option then ends the mark and
  // inserts the combined letter, with no "7" as the composition was open. By the time of x nothing
  // is marked, so it is a plain key press and insertion.
  EXPECT_EQ(textEvents(), (std::vector<std::string>{"7", "11 \u00B4", "11 ", "10 \u00E9", "7", "10 x"}));
}

TEST_F(TextInput, KeyChangesReportFocus) {
  auto other = b_->NewWindow(platform::WindowOptions{}, std::make_shared<platformtest::WindowRecorder>());
  ASSERT_TRUE(other.has_value());
  // Keeps the focus events and empties the list, so each check sees what happened since the one
  // before.
  auto kinds = [&] {
    std::vector<Kind> out;
    for (const auto& e : h_->events)
      if (e.Kind == Kind::FocusGained || e.Kind == Kind::FocusLost) out.push_back(e.Kind);
    h_->events.clear();
    return out;
  };
  (*other)->Show();
  settle_();
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::FocusLost});
  w_->Focus();
  settle_();
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::FocusGained});
  // Another responder (the window itself here) holds the focus: key changes say nothing.
  send(w_->win, "makeFirstResponder:", ID{});
  // Called for its clearing: moving the first responder may itself report a focus change, which is
  // not what the next steps check.
  kinds();
  (*other)->Focus();
  settle_();
  w_->Focus();
  settle_();
  EXPECT_TRUE(kinds().empty());
  (*other)->Close();
  settle_();
}

// --- cursors -----------------------------------------------------------------------------

TEST_F(TextInput, CursorShowsOnceThePointerIsIn) {
  // Counts how often this process has set the cursor. A count shows that nothing was set, even
  // where the shown cursor would look the same.
  const auto sets = [] { return desktop<std::uint64_t (*)(std::int32_t)>("zrd_cursor_sets")(getpid()); };
  inject(5, 0, 50, 50);  // outside the window
  settle_();
  const std::uint64_t before = sets();
  s_->SetCursor(Cursor::Text);
  EXPECT_EQ(sets(), before) << "not applied outside";
  inject(5, 0, 150, 160);
  settle_();
  EXPECT_TRUE(s_->inside);
  // The shape chosen while the pointer was outside was remembered, and is applied when the pointer
  // comes in.
  EXPECT_EQ(shownCursor(), "IBeamCursor");

  // Over an embedded web view the web view's own cursor stays; native content covering
  // it takes the cursor again.
  auto web = s_->NewWebView({}, nullptr);
  ASSERT_TRUE(web.has_value());
  platform::WebViewPlacement p;
  p.WebView = *web;
  // The web view covers (0, 0) to (200, 100), which includes the pointer at (50, 32).
  p.Frame = p.Clip = {0, 0, 200, 100};
  s_->PlaceWebViews({p});
  const std::uint64_t was = sets();
  s_->SetCursor(Cursor::Pointer);  // the pointer is at (50, 32) in the view
  EXPECT_EQ(sets(), was);
  // The cover spans 40 to 60 across and 20 to 40 down, so the pointer is over native content again
  // and the next SetCursor takes effect.
  p.Covers = {{40, 20, 20, 20}};
  s_->PlaceWebViews({p});
  s_->SetCursor(Cursor::Pointer);
  EXPECT_EQ(shownCursor(), "pointingHandCursor");
  // Takes the web view out of the placements before it is closed.
  s_->PlaceWebViews({});
  (*web)->Close();
}

TEST_F(TextInput, CursorShapesAndFallbacks) {
  inject(5, 0, 150, 160);
  settle_();
  // A shape set while the pointer is outside would not be applied, and the rows below would all
  // read an old cursor.
  ASSERT_TRUE(s_->inside);
  const auto hide = control<void (*)(const char*)>("zrak_hide");
  // Each row hides the selectors its shape would try first and names the cursor left over. The
  // diagonal shapes go from frameResize to the underscored window cursor and then to the arrow. A
  // value outside the enumeration also ends at the arrow.
  const struct {
    Cursor shape;
    std::vector<const char*> hidden;
    std::string shown;
  } rows[] = {
      {Cursor::Move, {}, "openHandCursor"},
      {Cursor::Grab, {}, "openHandCursor"},
      {Cursor::ResizeNWSE, {}, "frameResize 3 3"},
      {Cursor::ResizeNESW, {}, "frameResize 9 3"},
      {Cursor::ResizeNWSE, {"NSCursor frameResizeCursorFromPosition:inDirections:"}, "_windowResizeNorthWestSouthEastCursor"},
      {Cursor::ResizeNESW, {"NSCursor frameResizeCursorFromPosition:inDirections:"}, "_windowResizeNorthEastSouthWestCursor"},
      {Cursor::ResizeNWSE,
       {"NSCursor frameResizeCursorFromPosition:inDirections:", "NSCursor _windowResizeNorthWestSouthEastCursor"},
       "arrowCursor"},
      {Cursor::ResizeNESW,
       {"NSCursor frameResizeCursorFromPosition:inDirections:", "NSCursor _windowResizeNorthEastSouthWestCursor"},
       "arrowCursor"},
      {Cursor::ColumnResize, {}, "columnResizeCursor"},
      {Cursor::ColumnResize, {"NSCursor columnResizeCursor"}, "resizeLeftRightCursor"},
      {Cursor::RowResize, {"NSCursor rowResizeCursor"}, "resizeUpDownCursor"},
      {Cursor::VerticalText, {"NSCursor IBeamCursorForVerticalLayout"}, "arrowCursor"},
      {Cursor::ContextMenu, {}, "contextualMenuCursor"},
      {static_cast<Cursor>(40), {}, "arrowCursor"},
  };
  for (const auto& r : rows) {
    // Undoes the hiding of the row before, or the hidden selectors would add up. ColumnResize
    // comes twice in a row with different results, so a repeated shape has to look up its cursor
    // again.
    control<void (*)()>("zrak_show_all")();
    for (const char* h : r.hidden) hide(h);
    s_->SetCursor(r.shape);
    EXPECT_EQ(shownCursor(), r.shown) << int(r.shape) << " with " << r.hidden.size() << " hidden";
  }
}

TEST_F(TextInput, TheHiddenCursorIsOneTransparentImage) {
  inject(5, 0, 150, 160);
  settle_();
  s_->SetCursor(Cursor::None);
  std::size_t w = 0, h = 0;
  const std::uint8_t* px = nullptr;
  const std::string name =
      desktop<const char* (*)(std::size_t*, std::size_t*, const std::uint8_t**)>("zrd_cursor")(&w, &h, &px);
  EXPECT_EQ(name, "image");
  // A single pixel is enough to show nothing. Its fourth byte, the alpha, is checked below.
  ASSERT_EQ(w * h, 1u);
  ASSERT_TRUE(px);
  EXPECT_EQ(px[3], 0) << "fully transparent";
  // The image cursor is made once and handed out again, so repeated calls and noCursor give the
  // same object.
  const ID first = nsCursor(Cursor::None);
  EXPECT_EQ(nsCursor(Cursor::None), first);
  EXPECT_EQ(noCursor(), first);
}

}  // namespace
}  // namespace ruvi::darwin::backendtest
