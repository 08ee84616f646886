// Styled ranges of a text input: the merge of overlapping coloured and weighted
// ranges into the ordered pieces the field painter reads.
#include "ruvi/ui/text/textranges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvi/ui/text/editor.hpp"

namespace ruvi::ui {
namespace {

const Color kRangeRed = RGB(255, 0, 0);
const Color kRangeBlue = RGB(0, 0, 255);

// Writes the pieces as half-open spans, so that one string comparison checks order, bounds and
// style: {0, 5, kRangeRed, 600} becomes "[0,5) red w600;".
std::string rangeDump(const std::vector<TextRange>& rs) {
  std::string s;
  for (const auto& r : rs) {
    s += "[" + std::to_string(r.Start) + "," + std::to_string(r.End) + ")";
    if (r.Color == kRangeRed) s += " red";
    else if (r.Color == kRangeBlue) s += " blue";
    else if (r.Color.A != 0) s += " other";
    if (r.Weight != 0) s += " w" + std::to_string(r.Weight);
    s += ";";
  }
  return s;
}

TEST(TextRanges, MergeLetTheLastGivenWinPerColourAndWeight) {
  struct Case {
    const char* name;
    std::vector<TextRange> given;
    const char* want;
  };
  // Differs from kRangeBlue in its wide part alone, so the dump calls it "other" and the merge
  // must not join the two.
  Color faint = kRangeBlue;
  faint.wide = {100, 200, 300};
  // In the last case the blue range ends at 4 while the weight range, given later, sits above it
  // in the coverage heap. It stays there until 12, when the weight range is dropped from the root
  // and blue right after it, leaving red.
  const Case cases[] = {
      {"red then blue", {{0, 10, kRangeRed}, {5, 15, kRangeBlue}}, "[0,5) red;[5,15) blue;"},
      {"blue then red", {{5, 15, kRangeBlue}, {0, 10, kRangeRed}}, "[0,10) red;[10,15) blue;"},
      {"weight inside colour", {{0, 10, kRangeRed}, {2, 4, {}, 700}}, "[0,2) red;[2,4) red w700;[4,10) red;"},
      {"colour over a weight keeps it", {{0, 10, {}, 700}, {2, 4, kRangeRed}}, "[0,2) w700;[2,4) red w700;[4,10) w700;"},
      {"touching equal pieces join", {{0, 5, kRangeRed, 600}, {5, 9, kRangeRed, 600}}, "[0,9) red w600;"},
      {"a gap keeps two pieces", {{0, 5, kRangeRed}, {6, 9, kRangeRed}}, "[0,5) red;[6,9) red;"},
      {"a plain range still yields a piece", {{0, 4}, {2, 6, kRangeRed}}, "[0,2);[2,6) red;"},
      {"transparent colour counts as none", {{0, 6, kRangeRed}, {2, 4, RGBA(0, 0, 255, 0)}}, "[0,6) red;"},
      {"wide-gamut part keeps pieces apart", {{0, 3, kRangeBlue}, {3, 6, faint}}, "[0,3) blue;[3,6) other;"},
      {"ended ranges below the root", {{0, 20, kRangeRed}, {2, 4, kRangeBlue}, {3, 12, {}, 500}, {14, 16, kRangeBlue}},
       "[0,2) red;[2,3) blue;[3,4) blue w500;[4,12) red w500;[12,14) red;[14,16) blue;[16,20) red;"},
  };
  // One merge serves all cases, so entries left in its heaps by one case would spoil the next.
  rangeMerge m;
  for (const auto& c : cases) {
    auto rs = c.given;
    m.run(rs);
    EXPECT_EQ(rangeDump(rs), c.want) << c.name;
    EXPECT_TRUE(m.given.empty() && m.points.empty() && m.starts.empty()) << c.name;
  }
}

TEST(TextRanges, EditorStoresNoEmptyRangeAndMergesOnce) {
  textEditor ed;
  // With no ranges there is nothing to merge, so a new editor counts as merged, and rejected
  // ranges must not change that.
  EXPECT_TRUE(ed.apart);
  ed.textRanges({3, 3, kRangeRed});
  ed.textRanges({5, 2, kRangeRed});
  EXPECT_TRUE(ed.ranges.empty());
  EXPECT_TRUE(ed.apart);

  ed.textRanges({0, 10, kRangeRed});
  ed.textRanges({5, 40, kRangeBlue});  // past any text's end: kept as given
  EXPECT_FALSE(ed.apart);
  ed.sortRanges();
  EXPECT_TRUE(ed.apart);
  EXPECT_EQ(rangeDump(ed.ranges), "[0,5) red;[5,40) blue;");
  // Merged pieces are not merged again (they would still be the same pieces, but
  // the painter calls this every frame).
  auto* storage = ed.ranges.data();
  ed.sortRanges();
  EXPECT_EQ(ed.ranges.data(), storage);
  EXPECT_EQ(rangeDump(ed.ranges), "[0,5) red;[5,40) blue;");
}

TEST(TextSelectionSetter, ClampsAndKeepsItsDirection) {
  textEditor ed;
  ed.setText("abcde");
  ed.visualSelection = true;
  ed.selected = {{0, 1}};
  ed.hasDesired = true;
  // The text has 5 characters, so 8 becomes 5. The anchor stays after the caret, while selection()
  // gives the ordered pair (2, 5).
  ed.setTextSelection(8, 2);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(5, 2));
  EXPECT_EQ(ed.selection(), std::pair(2, 5));
  EXPECT_FALSE(ed.visualSelection);
  EXPECT_TRUE(ed.selected.empty());
  EXPECT_FALSE(ed.hasDesired);
  ed.setTextSelection(-3, 1);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(0, 1));
}

TEST(TextLinesView, WithoutAMeasuredArea) {
  TextLines none;
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.At(50), 0);
  textEditor ed;
  ed.setText("a\nb\nc");
  TextLines lines{&ed};
  EXPECT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.At(-10), 0);
  EXPECT_EQ(lines.At(17.9f), 0);
  EXPECT_EQ(lines.At(18), 1);
  EXPECT_EQ(lines.At(1000), 2);
  EXPECT_EQ(lines.Top(2), 36);
  EXPECT_EQ(lines.Height(), 54);
  EXPECT_EQ(lines.Rows(3), std::vector<int>{0});
}

TEST(TextKeyHook, ReadsAndReplacesTheTextOnlyWhileItRuns) {
  textEditor ed;
  std::string bound = "abc";
  ed.value = &bound;
  ed.setText(bound);
  // A pending composition must not show up in Text(), and SetText has to clear it.
  ed.compose = "xy";
  TextKey kept;
  std::string seen;
  ed.onTextKey = [&](TextKey& k) {
    seen = k.Text();
    k.SetText("hello");
    // The copy carries the sequence number of the key being handled, which the checks below rely
    // on.
    kept = k;
    return k.Key == platform::KeyEnter;
  };
  EXPECT_TRUE(ed.textKey(platform::ModShift, platform::KeyEnter));
  EXPECT_EQ(seen, "abc");
  EXPECT_EQ(ed.String(), "hello");
  EXPECT_EQ(bound, "hello");
  EXPECT_TRUE(ed.compose.empty());
  EXPECT_EQ(kept.Mods, platform::ModShift);
  EXPECT_FALSE(ed.keying);
  EXPECT_FALSE(ed.textKey(0, platform::KeyTab));
  // The hook ran again for Tab and refreshed the copy, so its number is current. The call fails
  // because keying is already false.
  EXPECT_DEATH((void)kept.Text(), "ui: a TextKey is valid only while its OnTextKey fn runs");
  // Still invalid while a later key is being handled.
  ed.onTextKey = [&](TextKey&) {
    kept.SetText("x");
    return true;
  };
  // Here keying is true while the hook runs, so the older sequence number is what rejects the
  // copy.
  EXPECT_DEATH(ed.textKey(0, platform::KeyTab), "ui: a TextKey is valid only while its OnTextKey fn runs");
}

}  // namespace
}  // namespace ruvi::ui
