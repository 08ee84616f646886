/*
 * Checks where the notes' elements land once laid out: margins, heading sizes, list markers,
 * mirroring and sideways scrolling. Each test builds its blocks by hand, and layNotes runs them
 * through notes and the layout and hands over the resulting column. The checks then find nodes by
 * their text or walk the column's children, comparing positions in points.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvi/plugins/updater/native/notes.hpp"
#include "ruvi/ui/testing/painttest.hpp"

namespace ruvi::updater::native {
namespace {

namespace md = markdown;
using ui::node;

md::Block textBlock(std::string s, md::BlockKind kind = md::Paragraph, int level = 0) {
  md::Block b;
  b.Kind = kind;
  b.Level = level;
  b.Inlines.push_back(md::Inline{.Text = std::move(s)});
  return b;
}

md::Block listOf(std::vector<std::vector<md::Block>> items, bool ordered = false) {
  md::Block b;
  b.Kind = md::List;
  b.Ordered = ordered;
  b.Items = std::move(items);
  return b;
}

// The nodes under n, depth first.
void walkNodes(node* n, const std::function<void(node*)>& f) {
  // Visits a node before its children and siblings in order, so results come out in reading order.
  for (node* k = n->first; k; k = k->next) {
    f(k);
    walkNodes(k, f);
  }
}

// Lays the notes out in a 300-point window on the fake text engine (10 points a
// rune) and hands the notes' column to check.
void layNotes(const std::vector<md::Block>& bs, const std::function<void(node* column, ui::Theme&)>& check) {
  // The window and the theme live on this frame, so check must not keep the column or the theme
  // after it returns.
  ui::testing::paintWindow p(300, 400);
  ui::Theme theme = *ui::LightTheme();
  // The notes are the only thing built, so the root's first child is their column.
  p.run([&] { notes(p.w.ctx(), theme, bs); }, [&] { check(p.c().root->first, theme); }, true);
}

// The text nodes whose own text is s, in tree order.
std::vector<node*> textNodes(node* column, const std::string& s) {
  std::vector<node*> out;
  walkNodes(column, [&](node* n) {
    // The match is exact and prefers ownText where it is set. Callers take the first hit with
    // at(0), which throws and fails the test when nothing matches.
    if (n->kind == ui::kindText && (n->ownText.empty() ? n->text : n->ownText) == s) out.push_back(n);
  });
  return out;
}

// The empty space between the bottom of a and the top of b; it needs a to stand above b.
float gapAbove(node* a, node* b) { return b->y - (a->y + a->h); }

TEST(NotesLayout, BlockMargins) {
  // The order of the blocks takes each spacing rule in turn, and the list's one item holds two
  // paragraphs to show that tight content gets no gap.
  layNotes({textBlock("H", md::Heading, 2), textBlock("a"), textBlock("b"), textBlock("H2", md::Heading, 1),
            textBlock("H3", md::Heading, 3), listOf({{textBlock("c"), textBlock("d")}})},
           [](node* col, ui::Theme&) {
             std::vector<node*> top;
             for (node* k = col->first; k; k = k->next) top.push_back(k);
             // Stops the lambda here if a block is missing, before the indexing below would run
             // past the end.
             ASSERT_EQ(top.size(), 6u);
             EXPECT_EQ(top[0]->y, 0);
             EXPECT_NEAR(gapAbove(top[0], top[1]), 4, 0.01) << "a paragraph after a heading";
             EXPECT_NEAR(gapAbove(top[1], top[2]), 8, 0.01) << "two top-level paragraphs";
             EXPECT_NEAR(gapAbove(top[2], top[3]), 12, 0.01) << "a heading";
             EXPECT_NEAR(gapAbove(top[3], top[4]), 12, 0.01) << "a heading after a heading";
             EXPECT_NEAR(gapAbove(top[4], top[5]), 4, 0.01) << "a list after a heading";
             const node* c = textNodes(col, "c").at(0);
             const node* d = textNodes(col, "d").at(0);
             EXPECT_NEAR(d->y, c->y + c->h, 0.01) << "paragraphs of one item stand without space";
           });
}

TEST(NotesLayout, HeadingSizes) {
  // Level 5 stands for the deeper levels, which share the size of body text.
  layNotes({textBlock("one", md::Heading, 1), textBlock("two", md::Heading, 2), textBlock("five", md::Heading, 5)},
           [](node* col, ui::Theme& t) {
             const float want[] = {t.Rem(16.f / 13.f), t.Rem(14.f / 13.f), t.Rem(1)};
             int i = 0;
             for (node* k = col->first; k; k = k->next, i++) {
               EXPECT_FLOAT_EQ(k->ts.size, want[i]) << i;
               EXPECT_GE(k->ts.weight, 700) << i << " is bold";
             }
           });
}

TEST(NotesLayout, Markers) {
  // Unordered lists nested four deep, an ordered list, and a list inside a quote.
  md::Block deep = listOf({{textBlock("d3")}});
  // Wraps the innermost list three times, so d3 ends at depth 3 and an x stands at each of depths
  // 0, 1 and 2, giving one bullet per depth.
  for (int i = 0; i < 3; i++) deep = listOf({{textBlock("x"), deep}});
  md::Block quote;
  quote.Kind = md::Quote;
  quote.Blocks = {listOf({{textBlock("q")}})};
  layNotes({deep, listOf({{textBlock("a")}, {textBlock("b")}, {textBlock("c")}}, true), quote},
           [](node* col, ui::Theme&) {
             // One comes from the outermost list and one from the quote, which does not add to the
             // depth.
             EXPECT_EQ(textNodes(col, "\u2022").size(), 2u) << "depth 0 and the list inside the quote";
             EXPECT_EQ(textNodes(col, "\u25E6").size(), 1u);
             EXPECT_EQ(textNodes(col, "\u25AA").size(), 2u) << "depth 2 and 3";
             for (const char* m : {"1.", "2.", "3."}) EXPECT_EQ(textNodes(col, m).size(), 1u) << m;
             node* one = textNodes(col, "1.").at(0);
             // The marker column keeps its full width beside the item's text.
             EXPECT_EQ(one->w, 20);
             EXPECT_LT(one->x, textNodes(col, "a").at(0)->x) << "left to right the marker stands on the left";
           });
}

TEST(NotesLayout, RightToLeftMirrorsMarkersAndQuotes) {
  md::Block quote;
  quote.Kind = md::Quote;
  quote.Blocks = {textBlock("\u05D1")};
  layNotes({textBlock("\u05D0"), listOf({{textBlock("\u05D2")}}), quote}, [](node* col, ui::Theme&) {
    node* marker = textNodes(col, "\u2022").at(0);
    node* item = textNodes(col, "\u05D2").at(0);
    EXPECT_GT(marker->x, item->x) << "the marker stands on the right";
    node* inner = textNodes(col, "\u05D1").at(0);
    // The paragraph is built directly into the quote's column, so its parent is the quote itself.
    node* q = inner->parent;
    // The quote's right edge minus the text's right edge: 3 + 10 = 13. The left side has neither
    // border nor padding, so both start at the same x.
    EXPECT_EQ(q->x + q->w - (inner->x + inner->w), 13) << "3 points of border and 10 of padding on the right";
    EXPECT_EQ(inner->x, q->x);
  });
}

TEST(NotesLayout, WideCodeScrollsSideways) {
  md::Block code;
  code.Kind = md::CodeBlock;
  // At 10 points a rune the line is 800 points wide, far more than the 300-point window.
  code.Text = std::string(80, 'x');
  layNotes({code}, [](node* col, ui::Theme&) {
    node* scroll = col->first;
    ASSERT_NE(scroll->first, nullptr);
    EXPECT_LE(scroll->w, 300);
    EXPECT_GT(scroll->first->w, 300) << "the code keeps its one line";
    // Wrapped into 300 points, the 80 runes would need at least three lines; a height under 40
    // shows that they stay on one.
    EXPECT_LT(scroll->first->h, 40);
  });
}

}  // namespace
}  // namespace ruvi::updater::native
