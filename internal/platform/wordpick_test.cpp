/*
 * Pins down how a word and its context are picked, mostly at the limits where a result changes by
 * one unit or one code point. The table tests loop over rows of input and expected result, and
 * SCOPED_TRACE names the row so that a failure can be traced to it. Screen cases use made-up lines
 * with known character widths, so the expected word follows from the pointer's x by simple
 * arithmetic. Text cases give positions as code-point offsets, not bytes. No state passes from one
 * test to another, so they can run in any order.
 */
#include "internal/platform/wordpick.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "internal/platform/testlines.hpp"

namespace zindrel::platform {
namespace {

using testing::boxLine;
using testing::charLine;
using testing::textLine;

// "hello world" with a wide space: hello at 0-50, world at 74-124.
OCRLine helloWorld(double y) {
  // One span per character, the space included, so the list must keep 11 entries for these 11
  // characters. The space is 24 wide, which puts x = 62 exactly 12 from both words; the gap cases
  // below depend on that.
  return charLine("hello world", y, 10,
                  {{0, 10}, {10, 20}, {20, 30}, {30, 40}, {40, 50}, {50, 74},
                   {74, 84}, {84, 94}, {94, 104}, {104, 114}, {114, 124}});
}

TEST(PickWordAt, Table) {
  struct Case {
    const char* name;
    std::vector<OCRLine> lines;
    double x, y;
    std::string wantToken;  // empty: errNoWord
    int wantIndex = -1;
    core::Rect wantRect = {};
  };
  // The two lines overlap between y 10 and 20, so only the distance to their centres, 10 and 20,
  // can decide. At y = 16 the distances are 6 and 4 and bravo wins; at y = 15 both are 5.
  const OCRLine alpha = textLine("alpha", 0, 0, 10, 20);
  const OCRLine bravo = textLine("bravo", 0, 10, 10, 20);
  // 日本語の at 20 a character, then API at 10 a letter, then です.
  const OCRLine japanese = charLine(
      "日本語のAPIです", 0, 20,
      {{0, 20}, {20, 40}, {40, 60}, {60, 80}, {80, 90}, {90, 100}, {100, 110}, {110, 130}, {130, 150}});
  // Limits are tested from both sides. The line at y = 10 is hit from 6, which is 4 above it, but
  // not from 5.9. Sideways, x = 61 is 11 from hello and 13 from world, 63 the reverse, and 62 is
  // 12 from each, which is already too far. In the Chinese line x = 70 falls in the fourth
  // character, 60 to 80, and the word's box starts one character earlier at 40.
  const std::vector<Case> cases = {
      {"no lines", {}, 5, 5, ""},
      {"more than 4 above the line", {helloWorld(10)}, 20, 5.9, ""},
      {"4 above the line", {helloWorld(10)}, 20, 6, "hello", 0, {0, 10, 50, 10}},
      // Given bottom first: the index refers to the lines sorted top first.
      {"vertically nearer centre wins", {bravo, alpha}, 5, 16, "bravo", 1, {0, 10, 50, 20}},
      {"tie goes to the higher line", {bravo, alpha}, 5, 15, "alpha", 0, {0, 0, 50, 20}},
      {"gap of 11 reaches hello", {helloWorld(0)}, 61, 5, "hello", 0, {0, 0, 50, 10}},
      {"gap of exactly 12 picks nothing", {helloWorld(0)}, 62, 5, ""},
      {"gap of 11 reaches world", {helloWorld(0)}, 63, 5, "world", 0, {74, 0, 50, 10}},
      {"2 left of a word hits it", {helloWorld(0)}, 72, 5, "world", 0, {74, 0, 50, 10}},
      {"far right of the words", {helloWorld(0)}, 127, 5, "world", 0, {74, 0, 50, 10}},
      // The platform's tokenizer cuts the word; its box is the union of its characters'.
      {"chinese line", {textLine("我们今天学习中文", 0, 0, 20, 20)}, 70, 10, "今天", 0, {40, 0, 40, 20}},
      {"latin letter in a japanese line", {japanese}, 95, 10, "API", 0, {80, 0, 30, 20}},
      {"japanese character", {japanese}, 25, 10, "日本語", 0, {0, 0, 60, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy, because pickWordAt sorts the vector it is given and the table is const.
    std::vector<OCRLine> lines = c.lines;
    const base::Result<Picked> got = pickWordAt(lines, c.x, c.y);
    // An empty wanted token marks a failing case. The continue is needed, as the checks below read
    // a value that a failed result does not hold.
    if (c.wantToken.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(errNoWord));
      EXPECT_EQ(got.error().Message(), "光标处没有识别到可以查的词");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Capture.Token, c.wantToken);
    EXPECT_EQ(got->Index, c.wantIndex);
    EXPECT_EQ(got->Capture.WordRect, c.wantRect);
    EXPECT_EQ(got->Capture.Method, "OCR");
    // Index is only meaningful in the sorted copy; used on c.lines it would name the wrong line
    // wherever the case lists them bottom first.
    EXPECT_EQ(got->Capture.Line, lines[got->Index].Text);
  }
}

TEST(PickWordAt, ContextOfTheLine) {
  struct Case {
    const char* name;
    double x, y;
    std::string token, line, prev, next, sentence, paragraph;
  };
  // Three lines of one paragraph and a line of another column beside the middle one.
  const std::vector<OCRLine> lines = {
      textLine("Go home. Stay home.", 0, 12, 10, 10),
      textLine("side note", 400, 11, 10, 10),
      textLine("The first line of text", 0, 0, 10, 10),
      textLine("and the last line here", 0, 24, 10, 10),
  };
  const std::string para = "The first line of text Go home. Stay home. and the last line here";
  // Characters are 10 wide and the lines start at 0, so x = 95 is character 9, the S of Stay. Once
  // sorted by top, the side note (11) stands between the first line (0) and the middle one (12),
  // yet it must not become a previous line or enter the paragraph. Sentences run across line ends:
  // the first line has no full stop, so its sentence goes on to "Go home."
  const std::vector<Case> cases = {
      {"first line has no previous line", 15, 5, "The", "The first line of text", "",
       "Go home. Stay home.", "The first line of text Go home.", para},
      // The second "home" is looked up at the first one's place.
      {"repeated word", 155, 17, "home", "Go home. Stay home.", "The first line of text",
       "and the last line here", "The first line of text Go home.", para},
      {"other sentence", 95, 17, "Stay", "Go home. Stay home.", "The first line of text",
       "and the last line here", "Stay home. and the last line here", para},
      {"last line", 5, 29, "and", "and the last line here", "Go home. Stay home.", "",
       "Stay home. and the last line here", para},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OCRLine> copy = lines;
    const base::Result<Picked> got = pickWordAt(copy, c.x, c.y);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Capture.Token, c.token);
    EXPECT_EQ(got->Capture.Line, c.line);
    EXPECT_EQ(got->Capture.PrevLine, c.prev);
    EXPECT_EQ(got->Capture.NextLine, c.next);
    EXPECT_EQ(got->Capture.Sentence, c.sentence);
    EXPECT_EQ(got->Capture.Paragraph, c.paragraph);
  }
}

// The point is far from both lines, so the pick fails, but the vector must still come back sorted:
// callers see the new order on failure too.
TEST(PickWordAt, SortsTheCallersLines) {
  std::vector<OCRLine> lines = {textLine("lower", 0, 30, 10, 10), textLine("upper", 0, 0, 10, 10)};
  const base::Result<Picked> got = pickWordAt(lines, 300, 300);
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(lines[0].Text, "upper");
  EXPECT_EQ(lines[1].Text, "lower");
}

TEST(ParagraphClipped, Table) {
  struct Case {
    const char* name;
    core::Rect line;
    int index;
    std::string paragraph;
    bool want;
  };
  const core::Rect frame{0, 0, 400, 200};
  const std::vector<Case> cases = {
      {"top 10 below the frame, 12 high: 10 < 18", {10, 10, 100, 12}, 0, "some line", true},
      {"top 18 below the frame", {10, 18, 100, 12}, 0, "some line", false},
      {"bottom 17 above the frame's bottom", {10, 171, 100, 12}, 0, "some line", true},
      {"left edge 3 in", {3, 50, 100, 12}, 0, "some line", true},
      {"right edge 4 in", {10, 50, 386, 12}, 0, "some line", false},
      {"right edge 3 in", {10, 50, 387, 12}, 0, "some line", true},
      {"line not in the paragraph", {10, 10, 100, 12}, 0, "other text", false},
      {"empty paragraph", {10, 10, 100, 12}, 0, "", false},
      {"no chosen line", {10, 10, 100, 12}, -1, "some line", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second line is away from the edges and its text is not in any paragraph used here, so
    // the result rests on the first line alone.
    const std::vector<OCRLine> lines = {boxLine("some line", c.line.X, c.line.Y, c.line.W, c.line.H),
                                        boxLine("far", 300, 100, 50, 12)};
    EXPECT_EQ(paragraphClipped(lines, c.index, c.paragraph, frame), c.want);
  }
  // A paragraph line beside the chosen one (no horizontal overlap) is not looked at.
  const std::vector<OCRLine> side = {boxLine("chosen", 10, 50, 100, 12), boxLine("edge", 200, 2, 50, 12)};
  EXPECT_FALSE(paragraphClipped(side, 0, "chosen edge", frame));
}

TEST(NearestBox, Table) {
  struct Case {
    const char* name;
    std::vector<core::Rect> boxes;
    double x;
    int want;
  };
  // A box without positive width loses even when x lies right on it. At x = 25 both gaps are 15,
  // beyond reach, hence -1; at x = 20 both are 10, and the lower index wins.
  const std::vector<Case> cases = {
      {"none", {}, 5, -1},
      {"first hit in index order", {{0, 0, 10, 1}, {11, 0, 10, 1}}, 10.5, 0},
      {"zero width never chosen", {{10, 0, 0, 1}}, 10, -1},
      {"negative width never chosen", {{10, 0, -5, 1}}, 8, -1},
      {"nearer of two", {{0, 0, 10, 1}, {40, 0, 10, 1}}, 29, 1},
      {"equal gaps: the earlier", {{0, 0, 10, 1}, {40, 0, 10, 1}}, 25, -1},
      {"equal gaps below 12: the earlier", {{0, 0, 10, 1}, {30, 0, 10, 1}}, 20, 0},
      {"vertical position plays no part", {{0, 500, 10, 1}}, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nearestBox(static_cast<int>(c.boxes.size()), c.x, [&](int i) { return c.boxes[i]; }), c.want);
  }
}

TEST(WordAt, Table) {
  struct Case {
    std::string text;
    int pos;
    std::optional<core::Span> want;
  };
  // Offset 5 is the space right after hello and still gives hello, while offset 2 in "a  b"
  // touches neither word. The emoji counts as one code point, so the word after it starts at 1.
  const std::vector<Case> cases = {
      {"hello world", 7, core::Span{6, 11, "world"}},
      {"hello world", 5, core::Span{0, 5, "hello"}},
      {"a  b", 2, std::nullopt},
      {"我们今天学习中文", 7, core::Span{6, 8, "中文"}},
      {"😀漢字", 1, core::Span{1, 3, "漢字"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wordAt(c.text, c.pos), c.want);
  }
}

TEST(FromText, Table) {
  struct Case {
    const char* name;
    std::string text;
    int pos;
    std::string token, line, prev, next, sentence, paragraph;
  };
  // In the second case offset 16 is the o of dog, as the first line and its line break take 11.
  // Its paragraph is that line alone. In the panes, line two starts at 35 and its bar is at 54, so
  // 57 is the o of iota; the lines are cut at the bar and keep the space after it.
  const std::vector<Case> cases = {
      {"plain", "The cat sat. It purred.", 5, "cat", "The cat sat. It purred.", "", "", "The cat sat.",
       "The cat sat. It purred."},
      {"second line", "first line\nThe dog ran.\nlast line", 16, "dog", "The dog ran.", "first line",
       "last line", "The dog ran.", "The dog ran."},
      {"side-by-side panes",
       "alpha beta gamma   | delta epsilon\n"
       "zeta eta theta     | iota kappa\n"
       "lambda mu nu       | xi omicron pi\n",
       57, "iota", " iota kappa", " delta epsilon", " xi omicron pi", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FromText> got = fromText(c.text, c.pos, "AX");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Capture.Token, c.token);
    EXPECT_EQ(got->Capture.Line, c.line);
    EXPECT_EQ(got->Capture.PrevLine, c.prev);
    EXPECT_EQ(got->Capture.NextLine, c.next);
    // The panes case leaves its sentence empty, which skips both the sentence and the paragraph
    // check.
    if (!c.sentence.empty()) {
      EXPECT_EQ(got->Capture.Sentence, c.sentence);
      EXPECT_EQ(got->Capture.Paragraph, c.paragraph);
    }
    EXPECT_EQ(got->Capture.Method, "AX");
    // The offsets point back at the word in the given text.
    const std::u32string runes = base::utf8::Decode(c.text);
    // The slice is taken from decoded code points, since Start and End would cut at the wrong
    // places in UTF-8 bytes once the text is not plain ASCII.
    EXPECT_EQ(base::utf8::Encode(std::u32string_view(runes).substr(got->Start, got->End - got->Start)),
              c.token);
  }
  EXPECT_FALSE(fromText("   ", 1, "AX").has_value());
  EXPECT_FALSE(fromText("", 0, "AX").has_value());
}

TEST(Excerpts, ClipAroundAndTrimEdges) {
  struct Case {
    const char* name;
    Excerpt got;
    Excerpt want;
  };
  auto trim = [](std::u32string_view runes, bool cutStart, bool cutEnd, int at) {
    return trimEdges(runes, cutStart, cutEnd, at);
  };
  // Pos moves with the text removed in front of it. In the first case the window starts at 2, so
  // offset 12 becomes 10, and dropping the 10 characters "rt = 8080 " makes it 0. In the third the
  // window is "three four": three is whole, but goes because the start counts as cut, leaving 17 -
  // 14 = 3. The space before a dropped last word stays.
  const std::vector<Case> cases = {
      // Window "rt = 8080 and the re": the cut pair goes whole.
      {"cut key = value pair", clipAround("port = 8080 and the rest", 12, 20), {"and the ", 0}},
      {"exactly the maximum", clipAround("hello", 2, 5), {"hello", 2}},
      {"window kept inside the end", clipAround("one two three four", 17, 10), {"four", 3}},
      {"leading space drops the first whole word", trim(U" hello world", true, false, 8), {"world", 1}},
      {"label: value pair", trim(U"el: value next", true, false, 12), {"next", 2}},
      {"word under the offset kept at the start", trim(U"abc def ghi", true, true, 1), {"abc def ", 1}},
      {"word under the offset kept at the end", trim(U"abc def ghi", false, true, 9), {"abc def ghi", 9}},
      {"nothing cut", trim(U"abc def", false, false, 3), {"abc def", 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Text, c.want.Text);
    EXPECT_EQ(c.got.Pos, c.want.Pos);
  }
}

TEST(SingleToken, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Surrounding spaces are ignored, but punctuation is not. A run of the same character passes at
  // eight and fails at nine.
  const std::vector<Case> cases = {
      {" 猫 ", "猫"},
      {"猫猫猫猫猫猫猫猫", "猫猫猫猫猫猫猫猫"},
      {"猫猫猫猫猫猫猫猫猫", std::nullopt},
      {"hello world", std::nullopt},
      {"  hello ", "hello"},
      {"", std::nullopt},
      {"猫。", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(singleToken(c.text), c.want);
  }
}

}  // namespace
}  // namespace zindrel::platform
