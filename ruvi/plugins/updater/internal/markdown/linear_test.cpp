// Notes from the unsigned feed may hold any number of openers that never close:
// parsing stays linear in the text, and gives the tree the search of every opener
// to the end of its paragraph gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"
#include "ruvi/plugins/updater/internal/markdown/reference_test.hpp"
#include "ruvi/plugins/updater/internal/markdown/shapes_test.hpp"
#include "ruvi/plugins/updater/internal/markdown/treecheck_test.hpp"

namespace ruvi::updater::markdown {
namespace {

// Positions examined per byte of text: the walk passes each once at every level
// of nesting it lies in, and each search of a delimiter kind passes it at most
// once more; the shapes nest at most one level.
constexpr std::size_t kScansPerByte = 12;

TEST(Linear, UnclosedOpenersCostTheTextOnce) {
  for (const shapes::Shape& shape : shapes::kShapes) {
    for (const std::size_t size : {std::size_t{100} << 10, std::size_t{1} << 20}) {
      const std::string doc = shapes::notes(shape, size);
      std::size_t scanned = 0;
      const auto tree = Parse(doc, &scanned);
      // Asserted first so that a quadratic parser fails at the smaller size
      // rather than run for minutes at the larger.
      ASSERT_LE(scanned, kScansPerByte * doc.size()) << shape.name << " at " << doc.size() << " bytes";
      EXPECT_TRUE(tree == shapes::expected(shape, size)) << shape.name << " at " << doc.size() << " bytes";
      check::Depths d;
      EXPECT_EQ(check::blocks(tree, 0, d), "") << shape.name;
    }
  }
}

// Code spans and escapes move a search by more than one position: a long run of
// backticks and runs of falling lengths, none closed, are passed once.
TEST(Linear, UnclosedBacktickRunsCostTheTextOnce) {
  for (const std::size_t size : {std::size_t{100} << 10, std::size_t{1} << 20}) {
    std::size_t longest = 1;
    while (longest * (longest + 1) / 2 + 4 * longest < size) longest++;
    std::string falling = "*a ";
    for (std::size_t n = longest; n >= 1; n--) falling += std::string(n, '`') + " *b ";
    const std::string cases[] = {"*a " + std::string(size, '`'), falling};
    for (const std::string& doc : cases) {
      std::size_t scanned = 0;
      const auto tree = Parse(doc, &scanned);
      ASSERT_LE(scanned, kScansPerByte * doc.size()) << doc.substr(0, 20) << " at " << doc.size() << " bytes";
      ASSERT_EQ(tree.size(), 1u);
      // Nothing closes: the text stands as written.
      ASSERT_EQ(tree[0].Inlines.size(), 1u);
      EXPECT_EQ(tree[0].Inlines[0].Kind, markdown::Text);
      std::string_view want = doc;
      if (want.ends_with(' ')) want.remove_suffix(1);
      EXPECT_TRUE(tree[0].Inlines[0].Text == want);
    }
  }
}

// Random short paragraphs of the characters that open, close and skip: the tree
// is the one every search run to the end gives.
TEST(Linear, SameTreesAsSearchingEveryOpenerToTheEnd) {
  static const std::string_view tokens[] = {
      "*", "**", "_", "__", "`", "``", "\\", " ", " ", "a", "b", "[", "]", "(", ")",
      "<", ">", "!", "https://a", "x\nx", "*a ", "`b`", "[c](https://d)",
  };
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  const auto next = [&state] {  // splitmix64, the same on every platform
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  for (int k = 0; k < 50000; k++) {
    // Lines that begin and end with "x" are one paragraph of exactly this text.
    std::string doc = "x";
    const std::size_t n = 1 + next() % 16;
    for (std::size_t t = 0; t < n; t++) doc += tokens[next() % std::size(tokens)];
    doc += 'x';
    const auto tree = Parse(doc);
    ASSERT_EQ(tree.size(), 1u) << doc;
    ASSERT_EQ(tree[0].Kind, Paragraph) << doc;
    ASSERT_TRUE(tree[0].Inlines == reference::parseInline(doc, 0)) << doc;
  }
}

}  // namespace
}  // namespace ruvi::updater::markdown
