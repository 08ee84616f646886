/*
 * Checks the layout code from whole columns down to its measurements, on hand-placed rectangles.
 * boxLine takes text, x, y, width and height, and most lines are 10 high, so the limits given in
 * line heights can be read off as tenfold values. ocrText is tested for breaks and offsets,
 * regionBlocks for column order, rectangles and heights, and the last tests cover joining and the
 * size estimates.
 */
#include "internal/platform/layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/testlines.hpp"

namespace zindrel::platform {
namespace {

using testing::boxLine;

// Lines of one body text column, 10 high with gaps of 2.
const OCRLine kFull = boxLine("a full line of body text here", 0, 0, 200, 10);
// Its top at 24 leaves space for one line at 12 to 22 with gaps of 2 on both sides.
const OCRLine kNext = boxLine("next paragraph starts here ok", 0, 24, 200, 10);
// A height of 4 is below 0.6 of the column height of 10, so the line is dropped unless it is the
// requested one.
const OCRLine kThin = boxLine("______", 0, 11, 200, 4);
// Once the thin line is dropped the gap to kFull is 6, which is then also the typical gap, so no
// break appears.
const OCRLine kBelowThin = boxLine("the next line of the body text", 0, 16, 200, 10);

// Laid-out column texts: one line per recognised line, an empty line at each break.
TEST(OcrText, ParagraphBreaks) {
  struct Case {
    const char* name;
    std::vector<OCRLine> lines;
    // The line the column grows from. It also decides what is kept: the thin-line cases use the
    // same lines and differ only here.
    int index;
    std::string want;
  };
  // Limits are tested from both sides where possible: with h = 10, a top at 35 leaves a gap of 25
  // and joins, while 36 starts outside the column. The joined pair still breaks, as 25 exceeds 6 +
  // 5. In the overlap case the gap is 4 - 10 = -6, beyond the allowed -5.
  const std::vector<Case> cases = {
      // Font estimates 7.2 against 14.5: more than 1.3 times, with a gap of 2.
      {"larger font breaks despite a small gap",
       {boxLine("small print line of text here", 0, 0, 100, 14),
        boxLine("large print line of text here", 0, 16, 200, 20)},
       0, "small print line of text here\n\nlarge print line of text here"},
      {"same font, same gap: no break",
       {boxLine("small print line of text here", 0, 0, 100, 14),
        boxLine("large print line of text here", 0, 16, 100, 20)},
       0, "small print line of text here\nlarge print line of text here"},
      // Fewer than 12 Latin characters: the size is not trusted, and the line is too
      // tall to be a normal line.
      {"tall short line under body text",
       {boxLine("the quick brown fox jumps over", 0, 0, 200, 10), boxLine("Title", 0, 12, 40, 20)},
       0, "the quick brown fox jumps over\nTitle"},
      {"centred title",
       {boxLine("A Centred Title Here", 60, 0, 80, 10), boxLine("Sub line", 80, 12, 40, 10)}, 0,
       "A Centred Title Here\nSub line"},
      {"indented first line",
       {boxLine("end of the previous paragraph.", 0, 0, 150, 10),
        boxLine("Indented first line of the next", 20, 12, 180, 10),
        boxLine("paragraph goes on here flush left", 0, 24, 200, 10)},
       1,
       "end of the previous paragraph.\n\nIndented first line of the next\n"
       "paragraph goes on here flush left"},
      // Room of 150 after the short line; the next first word needs 27.6 + 5.
      {"room after a short line",
       {kFull, boxLine("short end.", 0, 12, 50, 10),
        kNext},
       0, "a full line of body text here\nshort end.\n\nnext paragraph starts here ok"},
      {"too little room after a line",
       {kFull,
        boxLine("almost full line of text", 0, 12, 180, 10),
        kNext},
       0, "a full line of body text here\nalmost full line of text\nnext paragraph starts here ok"},
      // A wide first word takes 0.9 mh: room 16 beats 9 + 5, room 12 does not.
      {"wide first word fits",
       {boxLine("一行中文文字内容在这里结束", 0, 0, 200, 10), boxLine("短行。", 0, 12, 184, 10),
        boxLine("下一段开始", 0, 24, 200, 10)},
       0, "一行中文文字内容在这里结束\n短行。\n\n下一段开始"},
      {"wide first word does not fit",
       {boxLine("一行中文文字内容在这里结束", 0, 0, 200, 10), boxLine("短行。", 0, 12, 188, 10),
        boxLine("下一段开始", 0, 24, 200, 10)},
       0, "一行中文文字内容在这里结束\n短行。\n下一段开始"},
      {"thin line left out",
       {kFull, kThin,
        kBelowThin},
       0, "a full line of body text here\nthe next line of the body text"},
      {"thin line kept when it is the given one",
       {kFull, kThin,
        kBelowThin},
       1, "a full line of body text here\n______\nthe next line of the body text"},
      {"gap over 2.5 h ends the column",
       {kFull,
        boxLine("far below the column it is", 0, 36, 200, 10)},
       0, "a full line of body text here"},
      {"gap of 2.5 h still grows it",
       {kFull,
        boxLine("far below the column it is", 0, 35, 200, 10)},
       1, "a full line of body text here\n\nfar below the column it is"},
      {"neighbouring column skipped",
       {boxLine("left column first line", 0, 1, 100, 10), boxLine("right column first line", 200, 0, 100, 10),
        boxLine("left column second line", 0, 13, 100, 10),
        boxLine("right column second line", 200, 12, 100, 10)},
       2, "left column first line\nleft column second line"},
      {"overlapping lines break",
       {kFull,
        boxLine("a line drawn over the other", 0, 4, 200, 10)},
       0, "a full line of body text here\n\na line drawn over the other"},
      {"no lines at the index", {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ocrText(c.lines, c.index).Text, c.want);
  }
}

TEST(OcrText, StartsOfWrittenLines) {
  // The lines are deliberately out of order to show that Starts follows the input positions, not
  // the reading order. The line at 200 is too far below to join the column.
  const std::vector<OCRLine> lines = {
      kNext,
      boxLine("far away", 0, 200, 200, 10),
      boxLine("a full line", 0, 0, 200, 10),
      boxLine("short end.", 0, 12, 50, 10),
  };
  const ColumnText col = ocrText(lines, 2);
  EXPECT_EQ(col.Text, "a full line\nshort end.\n\nnext paragraph starts here ok");
  // The first written line has 11 characters, so the second starts at 12 after one newline; its 10
  // characters and two newlines put the third at 24.
  EXPECT_THAT(col.Starts, ::testing::ElementsAre(24, -1, 0, 12));
}

TEST(RegionBlocks, Table) {
  struct Case {
    const char* name;
    std::vector<OCRLine> lines;
    std::vector<Block> want;
  };
  // In the two-column case the tops 0 and 1 share a row, so the left line is the seed although it
  // sits lower. Its column has heights 10 and 11, of which the upper middle value 11 is expected,
  // and its rectangle runs from 1 to 24. Zero-width lines have no overlap with one another, so
  // each forms its own column.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one line", {boxLine("only line", 5, 6, 70, 12)}, {{"only line", {5, 6, 70, 12}, 12, {}, {}}}},
      // The right column sits a point higher; its top row is the left column's too.
      {"left column first",
       {boxLine("right column first line", 200, 0, 100, 10), boxLine("right column second line", 200, 12, 100, 10),
        boxLine("left column first line", 0, 1, 100, 10), boxLine("left column second line", 0, 13, 100, 11)},
       {{"left column first line left column second line", {0, 1, 100, 23}, 11, {}, {}},
        {"right column first line right column second line", {200, 0, 100, 22}, 10, {}, {}}}},
      {"paragraphs of one column",
       {kFull, boxLine("short end.", 0, 12, 50, 10),
        kNext},
       {{"a full line of body text here short end.", {0, 0, 200, 22}, 10, {}, {}},
        {"next paragraph starts here ok", {0, 24, 200, 10}, 10, {}, {}}}},
      // The thin line goes with its column and never becomes a block of its own.
      {"thin line removed with its column",
       {kFull, kThin,
        kBelowThin},
       {{"a full line of body text here the next line of the body text", {0, 0, 200, 26}, 10, {}, {}}}},
      {"gap over 2.5 h splits columns",
       {kFull,
        boxLine("far below the column it is", 0, 36, 200, 10)},
       {{"a full line of body text here", {0, 0, 200, 10}, 10, {}, {}},
        {"far below the column it is", {0, 36, 200, 10}, 10, {}, {}}}},
      {"zero-width lines are columns of their own",
       {boxLine("one", 0, 0, 0, 10), boxLine("two", 0, 12, 0, 10), boxLine("three", 0, 24, 0, 10)},
       {{"one", {0, 0, 0, 10}, 10, {}, {}},
        {"two", {0, 12, 0, 10}, 10, {}, {}},
        {"three", {0, 24, 0, 10}, 10, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // regionBlocks sorts and erases while it works; the copy shows that this happens on its own
    // list and not on the caller's.
    const std::vector<OCRLine> before = c.lines;
    // Compares whole blocks, so the colours must also still have their default values.
    EXPECT_EQ(regionBlocks(c.lines), c.want);
    EXPECT_EQ(c.lines, before);
  }
}

TEST(BlocksText, JoinsWithEmptyLine) {
  // An empty list must give an empty string, without a stray separator.
  EXPECT_EQ(BlocksText({}), "");
  EXPECT_EQ(BlocksText({Block{.Text = "one"}}), "one");
  EXPECT_EQ(BlocksText({Block{.Text = "one"}, Block{.Text = "two"}}), "one\n\ntwo");
}

TEST(LayoutPieces, FontSizeAndFirstWord) {
  struct Case {
    OCRLine line;
    FontSize font;
    double firstWord;  // with mh 10
  };
  // Twelve characters is the first length accepted for Latin text: after trimming, 60 / 12 * 2.1 =
  // 10.5, and the six-letter first word takes 30. Ten characters fall back to the box height of
  // 12. The blank line trims to nothing, so it must avoid a division by zero and give a word width
  // of 0.
  const std::vector<Case> cases = {
      {boxLine("x", 0, 0, 10, 12), {12, false}, 10},
      {boxLine("short text", 0, 0, 100, 12), {12, false}, 50},
      {boxLine(" twelve chars ", 0, 0, 60, 12), {10.5, true}, 30},
      {boxLine("猫が好き", 0, 0, 80, 24), {21, true}, 9},
      {boxLine("   ", 0, 0, 80, 24), {24, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.Text);
    const FontSize f = fontSize(c.line);
    // The sizes come from floating-point divisions, so they are compared with a tolerance for
    // rounding.
    EXPECT_DOUBLE_EQ(f.Size, c.font.Size);
    EXPECT_EQ(f.Trusted, c.font.Trusted);
    EXPECT_DOUBLE_EQ(firstWordWidth(c.line, 10), c.firstWord);
  }
}

}  // namespace
}  // namespace zindrel::platform
