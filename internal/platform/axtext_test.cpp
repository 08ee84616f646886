/*
 * Checks the word lookup under the pointer against a simulated desktop: a test adds applications
 * and elements, calls CaptureAX or one text source at a point, then compares the capture, the
 * error text, the log lines or the list of requests the desktop saw. The base fixture resets the
 * desktop and adds one application with a wide window; the web fixture builds a page inside that
 * window. The desktop is global state, so a test that resets it midway has to run SetUp again
 * before it adds elements to the window. Expected boxes follow from characters 8 points wide.
 */
#include "internal/platform/axtext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::platform {
namespace {

constexpr std::int32_t kPid = 10;

// The requests the accessibility stand-in saw since the last reset.
std::vector<std::string> Requests() {
  std::vector<std::string> out;
  // Each entry is copied into a string of its own, so the list stays as it was while later
  // captures add requests.
  for (std::size_t i = 0; i < zrd_request_count(); ++i) out.emplace_back(zrd_request(i));
  return out;
}

// The part may stand anywhere in an entry: with an element id in front it counts the requests to
// that element, without one the requests to all elements together.
std::size_t Count(const std::vector<std::string>& list, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
}

// Collects log lines (debug mode on) while it lives.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, so the object must stay where it is until the
  // destructor has put the previous sink back.
  LogCapture() {
    base::SetDebugEnabled(true);
    old_ = base::SetLogSink([this](std::string_view line) {
      // Lines may come from other threads, so the sink and Lines share this lock.
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // The old sink goes back first, while the mutex and the list still exist. Debug mode is switched
  // off whatever it was before the capture began.
  ~LogCapture() {
    base::SetLogSink(std::move(old_));
    base::SetDebugEnabled(false);
  }
  // Returns a copy, so the caller can search it without the lock.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink old_;
};

// Tests on plain elements. The window made in SetUp is the parent of elements that name no other
// one.
class AXText : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = ensureLoaded();
    // A fatal failure here skips the test body, which would otherwise call through a table that
    // was not filled. ensureLoaded keeps its first answer, so a failed load fails every test of
    // the fixture.
    ASSERT_TRUE(st) << st.error().Message();
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", kPid, 1), 0);
    // The width of 200000 leaves room for the longest text used here (170000 points) and for the
    // page (190000), while x = 500000 in the failure test lies outside.
    window_ = zrd_add_element(kPid, 0, "AXWindow", 0, 0, 200000, 1000);
  }
  void TearDown() override { zrd_reset(); }

  // A text element at (x, y), w × h, characters 8 points apart.
  std::uint64_t Text(const std::string& value, double x, double y, double w, double h, std::uint64_t parent = 0) {
    // A parent of 0 stands for the window in this helper; passed straight to zrd_add_element it
    // puts the element directly under the application.
    std::uint64_t el = zrd_add_element(kPid, parent ? parent : window_, "AXTextArea", x, y, w, h);
    zrd_set_text(el, "AXValue", value.c_str());
    return el;
  }

  // The element the platform finds at (x, y); the caller releases it.
  static CFTypeRef ElementAt(double x, double y) {
    // The system-wide element serves for this one lookup and is released here. The result stays
    // null when the lookup fails, so callers assert on it before use.
    CFTypeRef sys = api().AXUIElementCreateSystemWide();
    CFTypeRef el = nullptr;
    api().AXUIElementCopyElementAtPosition(sys, static_cast<float>(x), static_cast<float>(y), &el);
    release(sys);
    return el;
  }

  std::uint64_t window_ = 0;
};

TEST_F(AXText, ShortTextIsFetchedWhole) {
  std::uint64_t el = Text("The quick brown fox jumps. It runs.", 100, 100, 400, 20);
  // Over the "o" of "brown" (characters 10 to 14).
  auto c = CaptureAX(100 + 12 * 8 + 4, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "brown");
  EXPECT_EQ(c->Line, "The quick brown fox jumps. It runs.");
  EXPECT_EQ(c->Sentence, "The quick brown fox jumps.");
  EXPECT_EQ(c->Method, "AX");
  EXPECT_FALSE(c->Clipped);
  // "brown" starts at character 10, so the box begins at 100 + 10 × 8 = 180 and is 5 × 8 = 40
  // wide.
  EXPECT_EQ(c->WordRect, (core::Rect{180, 100, 40, 20}));
  auto req = Requests();
  const std::string id = std::to_string(el);
  // 35 is the full length of the text: below the window size one request brings everything, and no
  // edge word has to be dropped.
  EXPECT_EQ(Count(req, id + " AXStringForRange 0 35"), 1u);
  EXPECT_EQ(Count(req, id + " AXBoundsForRange 10 5"), 1u);
}

TEST_F(AXText, LongTextIsFetchedAsAWindowAroundThePointer) {
  // 20000 units of "abcde " (a word starts every 6 units): the window 3500..6499 cuts a
  // word at both edges, and the pointer's word (4998..5002) is asked for by its place
  // in the whole text.
  std::string value;
  while (value.size() < 20000) value += "abcde ";
  // The loop stops at 20004 units, the first multiple of 6 not below 20000; the resize makes the
  // length exact, so the text ends in "ab".
  value.resize(20000);
  std::uint64_t el = Text(value, 0, 100, 170000, 20);
  auto c = CaptureAX(5000 * 8 + 4, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "abcde");
  EXPECT_EQ(c->WordRect, (core::Rect{4998 * 8, 100, 40, 20}));
  // Units 3504 to 6497: the cut words at both edges are dropped (the line without its
  // closing space).
  EXPECT_EQ(c->Line.size(), 6497u - 3504u);
  EXPECT_EQ(c->Line.substr(0, 6), "abcde ");
  EXPECT_EQ(c->Line.substr(c->Line.size() - 6), " abcde");
  auto req = Requests();
  const std::string id = std::to_string(el);
  // The window begins 1500 units before the pointer's unit 5000 and is 3000 long.
  EXPECT_EQ(Count(req, id + " AXStringForRange 3500 3000"), 1u);
  // The box is asked for in offsets of the whole text. The word's place inside the window, 4998 -
  // 3500 = 1498, would give the box of another word.
  EXPECT_EQ(Count(req, id + " AXBoundsForRange 4998 5"), 1u);
}

TEST_F(AXText, UnreadableCountFetches3000AndCountsAsCut) {
  std::uint64_t el = Text("hello wonderful world", 100, 100, 400, 20);
  // Without a length the code can't tell whether the fetched text reaches the end, so its last
  // word might be half of a longer one.
  zrd_set_error(el, "AXNumberOfCharacters", -25212);
  auto c = CaptureAX(100 + 8 * 8, 110);  // over "wonderful"
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "wonderful");
  EXPECT_EQ(c->Line.find("world"), std::string::npos) << "the last word counts as cut: " << c->Line;
  // The text has 21 units, yet 3000 are requested from its start because the length is unknown.
  EXPECT_EQ(Count(Requests(), std::to_string(el) + " AXStringForRange 0 3000"), 1u);
}

TEST_F(AXText, CharactersAbovePlaneZeroKeepOffsetsRight) {
  // "𝐀𝐁𝐂 😀 hello world": "world" starts at code point 12, UTF-16 unit 16.
  std::uint64_t el = Text("\U0001D400\U0001D401\U0001D402 \U0001F600 hello world", 100, 100, 400, 20);
  auto c = CaptureAX(100 + 13 * 8 + 4, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "world");
  // The desktop lays out one cell per code point, so the box starts at 100 + 12 × 8 = 196.
  EXPECT_EQ(c->WordRect, (core::Rect{100 + 12 * 8, 100, 40, 20}));
  // The request counts UTF-16 units: the four characters before "world" that lie above plane zero
  // take two units each, so 12 becomes 16. Sending 12 would ask for the box of other characters.
  EXPECT_EQ(Count(Requests(), std::to_string(el) + " AXBoundsForRange 16 5"), 1u);
}

TEST_F(AXText, WordBoxDecidesWhetherTheTextIsUnderThePointer) {
  // Lines 10 high in a frame 40 high: below the text the element still answers the
  // nearest character, whose word box lies that far away.
  struct Case {
    // The limit is inclusive: with the line's bottom at 110, a pointer at 114 still takes the word
    // and one at 115 does not.
    double below;  // points below the line's bottom
    bool found;
  } cases[] = {{3, true}, {4, true}, {5, false}, {15, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.below);
    zrd_reset();
    zrd_set_permission(zrd_permission_accessibility, 1);
    ASSERT_EQ(zrd_add_app("Notes", "org.example.notes", kPid, 1), 0);
    // This element hangs directly under the application, which is why the expected role chain ends
    // in AXApplication and has no window.
    std::uint64_t el = zrd_add_element(kPid, 0, "AXTextArea", 100, 100, 400, 40);
    zrd_set_text(el, "AXValue", "alpha beta gamma");
    zrd_set_line_height(el, 10);
    auto c = CaptureAX(100 + 7 * 8, 110 + k.below);
    EXPECT_EQ(c.has_value(), k.found) << (c ? c->Token : c.error().Message());
    if (c) {
      EXPECT_EQ(c->Token, "beta");
    } else {
      EXPECT_EQ(c.error().Message(), "元素不支持按位置取字（AXTextArea < AXApplication）");
    }
  }
  // An unreadable word box keeps the word without a box.
  zrd_reset();
  // The reset also removed the window, and Text needs a current window_ as parent, so the fixture
  // is built again by hand.
  SetUp();
  std::uint64_t el = Text("alpha beta gamma", 100, 300, 400, 20);
  // Without a box there is no distance to judge, so the word is accepted on the strength of the
  // text alone.
  zrd_set_error(el, "AXBoundsForRange", -25212);
  auto c = CaptureAX(100 + 7 * 8, 310);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "beta");
  EXPECT_EQ(c->WordRect, core::Rect{});
}

TEST_F(AXText, OneWordElementsNearTheirFrame) {
  std::uint64_t button = zrd_add_element(kPid, window_, "AXButton", 50, 50, 80, 20);
  zrd_set_text(button, "AXTitle", "Translate");
  std::uint64_t label = zrd_add_element(kPid, window_, "AXStaticText", 50, 80, 80, 20);
  // The spaces around the word are trimmed before it is judged, and a usable value wins over the
  // title set below.
  zrd_set_text(label, "AXValue", " 词典 ");
  zrd_set_text(label, "AXTitle", "ignored title");
  CFTypeRef b = ElementAt(60, 60);
  CFTypeRef l = ElementAt(60, 90);
  ASSERT_TRUE(b && l);
  struct Case {
    double x, y;
    bool found;
  } cases[] = {{60, 60, true}, {49, 60, true}, {48, 71, true}, {130, 49, true}, {47, 60, false}, {90, 73, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x << "," << k.y);
    // The source is called directly on an element fetched earlier, since a lookup at a point
    // outside the frame would not find the button.
    auto c = axSingleToken(b, k.x, k.y);
    ASSERT_EQ(c.has_value(), k.found);
    if (!c) continue;
    EXPECT_EQ(c->Token, "Translate");
    EXPECT_EQ(c->Line, "Translate");
    EXPECT_EQ(c->Method, "AX");
    EXPECT_EQ(c->WordRect, (core::Rect{50, 50, 80, 20}));
    // A single word has no surrounding text, so apart from the line the context stays empty.
    EXPECT_TRUE(c->Sentence.empty() && c->Paragraph.empty() && c->PrevLine.empty() && c->NextLine.empty());
  }
  auto c = axSingleToken(l, 60, 90);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Token, "词典");
  EXPECT_EQ(c->Line, "词典");
  // The element handle fetched before still works: the title is read anew on each call, and three
  // words are not a single token.
  zrd_set_text(button, "AXTitle", "Open the door");
  EXPECT_FALSE(axSingleToken(b, 60, 60));
  release(b, l);

  // Through the capture: a one-word button under the pointer.
  zrd_set_text(button, "AXTitle", "Translate");
  auto whole = CaptureAX(60, 60);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Token, "Translate");
}

TEST_F(AXText, FailuresNameWhatWasUnderThePointer) {
  std::uint64_t scroll = zrd_add_element(kPid, window_, "AXScrollArea", 0, 0, 500, 500);
  std::uint64_t group = zrd_add_element(kPid, scroll, "AXGroup", 0, 0, 400, 400);
  std::uint64_t button = zrd_add_element(kPid, group, "AXButton", 10, 10, 100, 20);
  zrd_set_text(button, "AXTitle", "Open the door");
  {
    LogCapture log;
    auto c = CaptureAX(20, 20);
    ASSERT_FALSE(c);
    // The chain names the element and three ancestors. The application above the window would be
    // the fifth and is left out.
    EXPECT_EQ(c.error().Message(), "元素不支持按位置取字（AXButton < AXGroup < AXScrollArea < AXWindow）");
    auto lines = log.Lines();
    EXPECT_EQ(Count(lines, "[调试] AX 第"), 4u);
    // The button has a title but no text value, so its text length is logged as 0; the empty
    // brackets are the missing subrole.
    EXPECT_EQ(Count(lines, "[调试] AX 第 0 层 AXButton（）文字 0 字，带参数属性："), 1u);
    EXPECT_EQ(Count(lines, "[调试] AX 第 3 层 AXWindow"), 1u);
  }
  // Outside debug mode nothing is logged.
  LogCapture quiet;
  // The LogCapture constructor has just switched debug mode on, so this must come after it.
  base::SetDebugEnabled(false);
  EXPECT_FALSE(CaptureAX(20, 20));
  EXPECT_TRUE(quiet.Lines().empty());

  auto none = CaptureAX(500000, 20);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "光标处没有可访问的元素（AXError -25212）");
  // Without the permission the lookup itself fails, so the message keeps its wording and differs
  // in the code.
  zrd_set_permission(zrd_permission_accessibility, 0);
  none = CaptureAX(20, 20);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "光标处没有可访问的元素（AXError -25211）");
}

TEST_F(AXText, SlowElementsCountAsSilent) {
  std::uint64_t el = Text("alpha beta", 100, 100, 400, 20);
  zrd_set_delay(el, 0.3);  // beyond the 0.25 s messaging time-out
  auto c = CaptureAX(104, 110);
  ASSERT_FALSE(c);
  // This is the message of a failed lookup, not the one listing roles: the time-out ends the
  // capture before a text source is tried.
  EXPECT_EQ(c.error().Message(), "光标处没有可访问的元素（AXError -25204）");
}

TEST_F(AXText, ManualAccessibilityOncePerProcess) {
  // Process ids are remembered beyond a reset of the desktop. An id that an earlier test had
  // captured from, such as kPid, would not be switched again and its count would stay 0.
  constexpr std::int32_t kApp = 4242;
  ASSERT_EQ(zrd_add_app("Editor", "org.example.editor", kApp, 1), 0);
  std::uint64_t el = zrd_add_element(kApp, 0, "AXTextArea", 0, 600, 400, 20);
  zrd_set_text(el, "AXValue", "manual text");
  ASSERT_TRUE(CaptureAX(4, 610));
  ASSERT_TRUE(CaptureAX(4, 610));
  EXPECT_EQ(zrd_manual_count(kApp), 1);
  auto req = Requests();
  auto hit = std::find(req.begin(), req.end(), "0 AXElementAtPosition");
  auto manual = std::find(req.begin(), req.end(), "0 AXManualAccessibility");
  ASSERT_NE(manual, req.end());
  // Both searches find the first entry. A missing lookup would give end(), which is not before the
  // switch, and so fail here too.
  EXPECT_LT(hit, manual) << "switched on after the element was fetched";

  ASSERT_EQ(zrd_relaunch_app(kApp, kApp + 1), 0);
  ASSERT_TRUE(CaptureAX(4, 610));
  EXPECT_EQ(zrd_manual_count(kApp + 1), 1) << "a relaunched application is switched again";
  EXPECT_EQ(zrd_manual_count(kApp), 1);

  // Many threads at once: one switch per id.
  std::vector<std::thread> threads;
  // The id is noted before the attempt, so of eight threads starting together one makes the switch
  // and the others find the id taken.
  for (int t = 0; t < 8; ++t) threads.emplace_back([] { enableManualAccessibility(777); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(zrd_manual_count(777), 1);
}

// A page: window > web area > group > two paragraphs, 8 points a character, lines 20
// high; each paragraph's frame runs 300 points past its text.
class WebText : public AXText {
 protected:
  // SetUp is virtual, so a test that calls it after a reset gets the application, the window and a
  // fresh page; ids from before the reset must not be used again.
  void SetUp() override {
    AXText::SetUp();
    area_ = zrd_add_element(kPid, window_, "AXWebArea", 0, 0, 190000, 600);
    group_ = zrd_add_element(kPid, area_, "AXGroup", 0, 0, 190000, 600);
  }
  std::uint64_t Para(const std::string& text, double y) {
    // The width is counted in code points, not bytes: a no-break space takes two bytes but one
    // cell of 8 points.
    std::uint64_t p = zrd_add_element(kPid, group_, "AXStaticText", 100, y,
                                      8.0 * static_cast<double>(base::utf8::RuneCount(text)) + 300, 20);
    zrd_set_text(p, "AXValue", text.c_str());
    return p;
  }
  std::uint64_t area_ = 0, group_ = 0;
};

TEST_F(WebText, FirstAnsweringLevelWins) {
  std::uint64_t p = Para("Hello world, this is a page. Another one.", 100);
  Para("Second paragraph here", 130);
  auto c = CaptureAX(100 + 7 * 8, 110);  // over "world"
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "world");
  EXPECT_EQ(c->Method, "AX");
  EXPECT_EQ(c->Sentence, "Hello world, this is a page.");
  EXPECT_EQ(c->Paragraph, "Hello world, this is a page. Another one.");
  EXPECT_EQ(c->WordRect, (core::Rect{148, 100, 40, 20}));
  auto req = Requests();
  // The paragraph answers at once, so no request goes to the group or the web area.
  EXPECT_EQ(Count(req, "AXTextMarkerForPosition"), 1u);
  EXPECT_EQ(Count(req, std::to_string(p) + " AXTextMarkerForPosition"), 1u);

  // The paragraph and the group do not answer: the web area does, two levels up.
  zrd_reset();
  SetUp();
  p = Para("Hello world, this is a page.", 100);
  zrd_set_error(p, "AXTextMarkerForPosition", -25213);
  // The two levels fail with different codes, and both simply send the search one level up.
  zrd_set_error(group_, "AXTextMarkerForPosition", -25204);
  c = CaptureAX(100 + 7 * 8, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "world");
  req = Requests();
  // One request each to the paragraph, the group and the web area.
  EXPECT_EQ(Count(req, "AXTextMarkerForPosition"), 3u);
  EXPECT_EQ(Count(req, std::to_string(area_) + " AXTextMarkerForPosition"), 1u);

  // Nothing answers: the web area is the last level tried.
  zrd_set_error(area_, "AXTextMarkerForPosition", -25213);
  LogCapture log;
  c = CaptureAX(100 + 7 * 8, 110);
  ASSERT_FALSE(c);
  EXPECT_EQ(Count(Requests(), std::to_string(window_) + " AXTextMarkerForPosition"), 0u);
  // The paragraph and the web area fail with this code; the group fails with -25204, so its log
  // line is not among the two.
  EXPECT_EQ(Count(log.Lines(), "[调试] 文本标记：AXTextMarkerForPosition 失败（AXError -25213）"), 2u);
}

TEST_F(WebText, PointerBesideTheTextMovesUp) {
  Para("Hello world", 100);
  Para("More text below", 130);
  LogCapture log;
  // 50 points right of the last character: the page answers the "d" beside it.
  auto c = CaptureAX(100 + 11 * 8 + 50, 110);
  ASSERT_FALSE(c) << c->Token << " " << c->Method;
  auto lines = log.Lines();
  EXPECT_EQ(Count(lines, "[调试] 文本标记（AXStaticText）：光标不在字上（字框 {X:180 Y:100 W:8 H:20}）"), 1u);
  EXPECT_EQ(Count(lines, "[调试] 文本标记（AXWebArea）：光标不在字上"), 1u);
  // 3 points off still counts as on the character.
  c = CaptureAX(100 + 11 * 8 + 3, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "world");
}

TEST_F(WebText, LastCharacterOfThePageSkipsTheCheck) {
  Para("First paragraph.", 100);
  Para("the end", 130);
  auto c = CaptureAX(100 + 6 * 8 + 4, 140);  // over the final "d"
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "end");
  auto req = Requests();
  // The check needs the marker after the pointer's character to span that character. At the end of
  // the page there is none, so the word is taken without the check.
  EXPECT_EQ(Count(req, "AXNextTextMarkerForTextMarker"), 1u);
  EXPECT_EQ(Count(req, "AXBoundsForTextMarkerRange"), 1u) << "only the word box is asked";
  EXPECT_EQ(c->WordRect, (core::Rect{132, 130, 24, 20}));
}

TEST_F(WebText, TextAsThePageHoldsIt) {
  // No-break spaces become spaces.
  Para("Hello\u00A0world and\u00A0more", 100);
  auto c = CaptureAX(100 + 7 * 8, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "world");
  EXPECT_EQ(c->Line, "Hello world and more");

  // A paragraph of 5000 code points: a window of at most 3000 around the pointer.
  zrd_reset();
  SetUp();
  std::string longText;
  while (base::utf8::RuneCount(longText) < 5000) longText += "word ";
  std::uint64_t p = Para(longText, 100);
  // Character 4001 is the "o" of the word starting at 4000, so the box below begins at 100 + 4000
  // × 8.
  c = CaptureAX(100 + 4001 * 8, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "word");
  EXPECT_LE(base::utf8::RuneCount(c->Paragraph), 3000u);
  // Fewer than 1000 code points follow the pointer, so a length above 2900 shows that the window
  // reaches further back when the text ends early.
  EXPECT_GT(base::utf8::RuneCount(c->Paragraph), 2900u);
  EXPECT_EQ(c->WordRect, (core::Rect{100 + 4000 * 8, 100, 32, 20}));

  // An unreadable word box keeps the word without a box.
  zrd_set_error(p, "AXRightWordTextMarkerRangeForTextMarker", -25212);
  c = CaptureAX(100 + 4001 * 8, 110);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Token, "word");
  EXPECT_EQ(c->WordRect, core::Rect{});
}

TEST_F(WebText, MarkerHelpers) {
  std::uint64_t p = Para("Hi there", 100);
  (void)p;
  CFTypeRef el = ElementAt(104, 110);
  ASSERT_TRUE(el);
  // markerRange answers null when the element gives no range, and both helpers accept that, so
  // callers can pass its result on directly.
  EXPECT_EQ(markerString(el, nullptr), "");
  EXPECT_FALSE(markerBounds(el, nullptr));
  // Whole numbers are written without a decimal point, fractions as they are.
  EXPECT_EQ(boxText({1.5, -2, 300, 0}), "{X:1.5 Y:-2 W:300 H:0}");
  release(el);
}

}  // namespace
}  // namespace zindrel::platform
