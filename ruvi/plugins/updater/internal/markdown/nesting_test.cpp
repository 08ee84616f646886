// Input from the update feed is not signed: nesting of any depth must parse within
// a small stack, what lies beyond the bound staying text.
#include <gtest/gtest.h>

#include <string>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"
#include "ruvi/plugins/updater/internal/markdown/treecheck_test.hpp"

namespace ruvi::updater::markdown {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; k++) out += s;
  return out;
}

check::Depths checked(const std::vector<Block>& tree) {
  check::Depths d;
  EXPECT_EQ(check::blocks(tree, 0, d), "");
  EXPECT_EQ(check::html(HTML(tree)), "");
  EXPECT_LE(d.blocks, kMaxDepth);
  // A bare address or autolink at the last level holds its one text beneath it.
  EXPECT_LE(d.inlines, kMaxDepth + 1);
  return d;
}

TEST(Nesting, QuotesStopAtTheBound) {
  const auto tree = Parse(repeat(">", 100000) + " deep");
  const check::Depths d = checked(tree);
  EXPECT_EQ(d.blocks, kMaxDepth);
  const Block* b = &tree.at(0);
  for (int k = 0; k < kMaxDepth; k++) {
    ASSERT_EQ(b->Kind, Quote);
    b = &b->Blocks.at(0);
  }
  ASSERT_EQ(b->Kind, Paragraph);
  ASSERT_EQ(b->Inlines.size(), 1u);
  EXPECT_EQ(b->Inlines[0].Text, repeat(">", 100000 - kMaxDepth) + " deep");
}

TEST(Nesting, ListsStopAtTheBound) {
  std::string doc;
  for (int k = 0; k < 2000; k++) doc += std::string(2 * k, ' ') + "- x" + std::to_string(k) + "\n";
  const auto tree = Parse(doc);
  const check::Depths d = checked(tree);
  EXPECT_EQ(d.blocks, kMaxDepth);
  // The innermost item ends in one paragraph holding every deeper line as text.
  const Block* list = &tree.at(0);
  while (list->Items.at(0).back().Kind == List) list = &list->Items[0].back();
  const Block& last = list->Items.at(0).back();
  ASSERT_EQ(last.Kind, Paragraph);
  ASSERT_EQ(last.Inlines.size(), 1u);
  const std::string first = "x" + std::to_string(kMaxDepth - 1) + " - x" + std::to_string(kMaxDepth);
  EXPECT_TRUE(last.Inlines[0].Text.starts_with(first)) << last.Inlines[0].Text.substr(0, 40);
  EXPECT_TRUE(last.Inlines[0].Text.ends_with("- x1999"));
}

TEST(Nesting, InlinesStopAtTheBound) {
  const std::string cases[] = {
      repeat("*", 50000) + "a" + repeat("*", 50000),
      repeat("[", 50000) + "a" + repeat("](https://a.b)", 50000),
      repeat("[", 50000),
      repeat("[", 50000) + repeat("]", 50000),
      repeat("*a **b ", 1000) + "z" + repeat("** b* a", 1000),
      repeat("_a ", 2000) + repeat("a_ ", 2000),
      repeat("<", 50000) + ">",
  };
  for (const std::string& c : cases) checked(Parse(c));
}

TEST(Nesting, LinkLabelsBeyondTheBoundAreText) {
  const auto tree = Parse(repeat("[", 40) + "a" + repeat("](https://a.b)", 40));
  const check::Depths d = checked(tree);
  EXPECT_EQ(d.inlines, kMaxDepth + 1);
  const Inline* in = &tree.at(0).Inlines.at(0);
  for (int k = 0; k < kMaxDepth; k++) {
    ASSERT_EQ(in->Kind, Link) << k;
    in = &in->Children.at(0);
  }
  ASSERT_EQ(in->Kind, markdown::Text);
  EXPECT_EQ(in->Text, repeat("[", 40 - kMaxDepth) + "a](");
}

}  // namespace
}  // namespace ruvi::updater::markdown
