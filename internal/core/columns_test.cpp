#include "internal/core/columns.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace zindrel::core {
namespace {

// A cut column maps each of its code points to the same code point of the text.
void CheckCut(std::string_view text, const Column& col, int pos) {
  const std::u32string src = base::utf8::Decode(text);
  const std::u32string got = base::utf8::Decode(col.Text);
  ASSERT_EQ(got.size(), col.Map.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    ASSERT_GE(col.Map[k], 0);
    ASSERT_LT(col.Map[k], static_cast<int>(src.size()));
    EXPECT_EQ(got[k], src[col.Map[k]]) << k;
  }
  ASSERT_GE(col.Pos, 0);
  ASSERT_LT(col.Pos, static_cast<int>(col.Map.size()));
  EXPECT_EQ(col.Map[col.Pos], pos);
}

const std::string kBordered =
    "left one   │ right one\n"
    "left two   │ right two\n"
    "left three │ right three\n"
    "left four  │ right four";

TEST(ColumnAt, BorderedPanes) {
  Column left = ColumnAt(kBordered, 2);
  EXPECT_EQ(left.Text, "left one   \nleft two   \nleft three \nleft four  ");
  EXPECT_EQ(left.Pos, 2);
  CheckCut(kBordered, left, 2);
  EXPECT_EQ(left.Map[11], 22);  // the line feed between the rows

  Column right = ColumnAt(kBordered, 16);
  EXPECT_EQ(right.Text, " right one\n right two\n right three\n right four");
  EXPECT_EQ(right.Pos, 4);
  CheckCut(kBordered, right, 16);
}

TEST(ColumnAt, BlankGutter) {
  const std::string text =
      "alpha beta    gamma delta\n"
      "alpha2 beta2  gamma2 delta2\n"
      "alpha3 beta3  gamma3 delta3";
  Column left = ColumnAt(text, 2);
  EXPECT_EQ(left.Text, "alpha beta  \nalpha2 beta2\nalpha3 beta3");
  EXPECT_EQ(left.Pos, 2);
  CheckCut(text, left, 2);
  Column right = ColumnAt(text, 16);
  EXPECT_EQ(right.Text, "gamma delta\ngamma2 delta2\ngamma3 delta3");
  EXPECT_EQ(right.Pos, 2);
  CheckCut(text, right, 16);
}

TEST(ColumnAt, WideCharactersTakeTwoCells) {
  // 中文 is four cells wide, so the gutter lines up at cells 10 and 11 in every row
  // (cell 9 is blank in the first two rows only).
  const std::string text =
      "中文 text   right one\n"
      "abcdefghi   right two\n"
      "中文中文xx  right three";
  Column right = ColumnAt(text, 11);  // the i of "right"
  EXPECT_EQ(right.Text, "right one\nright two\nright three");
  EXPECT_EQ(right.Pos, 1);
  CheckCut(text, right, 11);
  Column left = ColumnAt(text, 0);
  EXPECT_EQ(left.Text, "中文 text \nabcdefghi \n中文中文xx");
  CheckCut(text, left, 0);
}

TEST(ColumnAt, Unchanged) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"alpha beta    gamma delta\nalpha2 beta2  gamma2 delta2", 2},  // two rows only
      {"Ordinary prose with single spaces\nbetween words goes on and on\nfor three lines or more", 5},
      {kBordered, 11},  // on the border itself
      {kBordered, 22},  // the end of a line
      {"a   │ b\r\nc   │ d\r\ne   │ f", 8},  // the line feed after a carriage return
      {kBordered, -1},
      {kBordered, 1000},
      {"", 0},
      {"\xff\xff  │ x\n\xff\xff  │ y\n\xff\xff  │ z", 99},
  };
  for (const auto& [text, pos] : cases) {
    EXPECT_EQ(ColumnAt(text, pos), (Column{text, pos, {}})) << text << " at " << pos;
  }
}

TEST(ColumnAt, InvalidBytesKeepOffsets) {
  const std::string text = "a\xff  │ x\nb\xff  │ y\nc\xff  │ z";
  Column col = ColumnAt(text, 6);  // x
  EXPECT_EQ(col.Text, " x\n y\n z");
  CheckCut(text, col, 6);
}

TEST(Grid, LocateBlankGap) {
  const grid g = newGrid("ab 中\n  │\r\n");
  ASSERT_EQ(g.rows.size(), 3u);
  EXPECT_EQ(g.rows[0].cells, (std::vector<int>{0, 1, 2, 3, -1}));
  EXPECT_EQ(g.rows[0].first, 0);
  EXPECT_EQ(g.rows[0].last, 3);
  EXPECT_EQ(g.rows[1].first, 2);
  EXPECT_EQ(g.rows[2].first, 0);
  EXPECT_EQ(g.rows[2].last, -1);
  EXPECT_EQ(g.locate(3).row, 0);
  EXPECT_EQ(g.locate(3).cell, 3);
  EXPECT_EQ(g.locate(4).cell, 5);  // the end of the line
  EXPECT_EQ(g.locate(7).row, 1);
  EXPECT_EQ(g.locate(9).row, -1);  // the line feed after the carriage return
  EXPECT_FALSE(g.blank(0, 4));     // second cell of a wide character
  EXPECT_TRUE(g.blank(0, 9));
  EXPECT_EQ(g.gapAt(1, 2), 1);
  EXPECT_EQ(g.gapAt(1, 0), 2);
  EXPECT_EQ(g.gapAt(0, 2), 0);
}

}  // namespace
}  // namespace zindrel::core
