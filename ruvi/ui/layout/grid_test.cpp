// Grid layout: placement of items on the tracks, track sizing, distribution and
// alignment in the cells, measuring, and the scratch left as found.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/ui/testing/layoutwindow_test.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {
namespace {

// An item whose min-content width is mn and max-content width mx: a wrapping
// row of boxes at most mn wide.
node* sized(layoutWindow& l, float mn, float mx) {
  // intrinsic() adds up the children of a row for max-content but, once the row wraps, takes the
  // widest child for min-content. That is how one element gets two different widths.
  node* r = l.box()->Row()->Wrap();
  r->Children([&] {
    // The last box takes the remainder, so the widths add up to exactly mx: sized(l, 20, 50) makes
    // boxes of 20, 20 and 10. mn must be above zero, or left never shrinks and the loop does not
    // end.
    for (float left = mx; left > 0; left -= mn) l.box()->Size(std::min(mn, left), 10);
  });
  return r;
}

// Where an item landed. row and col count from 0, while ColumnStart and RowStart in the cases
// count lines from 1, so ColumnStart(4) is expected as col 3.
struct cellAt {
  int row, col, colSpan;
  bool operator==(const cellAt&) const = default;
};

// Each case builds a grid and compares the cells gridPlace picks with want, which lists the
// in-flow children in tree order. Tracks have no sizes here; those are checked by the GridSizeTest
// cases.
TEST(GridPlaceTest, Placement) {
  struct row {
    std::string name;
    std::function<node*(layoutWindow&)> build;  // returns the grid
    std::vector<cellAt> want;
    int cols, rows;
  } rows[] = {
      {"three fraction columns, five automatic items",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(3);
         g->Children([&] {
           for (int i = 0; i < 5; i++) l.box();
         });
         return g;
       },
       {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 1}},
       3,
       2},
      {"no declared columns; a start line beyond widens the grid",
       [](layoutWindow& l) {
         node* g = l.box()->Grid();
         g->Children([&] {
           l.box();
           l.box()->ColumnStart(4);
         });
         return g;
       },
       {{0, 0, 1}, {0, 3, 1}},
       4,
       1},
      {"a start line of 0 is line 1, placed explicitly",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(2);
         g->Children([&] {
           l.box();
           // The cursor is already past column 0, so the item drops to row 1. If 0 were taken as
           // unset, it would land at row 0, column 1 instead.
           l.box()->ColumnStart(0);
         });
         return g;
       },
       {{0, 0, 1}, {1, 0, 1}},
       2,
       2},
      {"sparse: a span that does not fit leaves a hole that stays",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(3);
         g->Children([&] {
           l.box();
           l.box();
           // One column is left in row 0, so the span of 2 starts row 1. The next item continues
           // from the cursor at row 1, column 2 and does not go back to fill row 0, column 2.
           l.box()->ColumnSpan(2);
           l.box();
         });
         return g;
       },
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 2, 1}},
       3,
       2},
      {"an explicit column left of the cursor moves to the next row",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(3);
         g->Children([&] {
           l.box();
           l.box();
           // The cursor stands at column 2, so column 0 can be had only in row 1. The following
           // automatic item carries on from there, and row 0, column 2 stays empty.
           l.box()->ColumnStart(1);
           l.box();
         });
         return g;
       },
       {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}},
       3,
       2},
      {"a full explicit row: the last place the span fits, overlapping",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(3);
         g->Children([&] {
           for (int c = 1; c <= 3; c++) l.box()->RowStart(1)->ColumnStart(c);
           // Row 0 has no free cell left and the row is fixed, so the item goes to the last start
           // where its span fits: 3 - 1 = column 2. The span of 2 below starts at 3 - 2 = column
           // 1. No second row is added.
           l.box()->RowStart(1);
           l.box()->RowStart(1)->ColumnSpan(2);
         });
         return g;
       },
       {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 2, 1}, {0, 1, 2}},
       3,
       1},
      {"span -1 reaches the last declared column",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(4);
         // Starting at column 1 of four declared columns, the span comes out as 4 - 1 = 3.
         g->Children([&] { l.box()->ColumnStart(2)->ColumnSpan(-1); });
         return g;
       },
       {{0, 1, 3}},
       4,
       1},
      {"span -1 without declared columns is 1",
       [](layoutWindow& l) {
         node* g = l.box()->Grid();
         g->Children([&] { l.box()->ColumnStart(2)->ColumnSpan(-1); });
         return g;
       },
       {{0, 1, 1}},
       2,
       1},
      {"out-of-flow children take no cell",
       [](layoutWindow& l) {
         node* g = l.box()->Grid()->Columns(2);
         g->Children([&] {
           // The absolute child comes first on purpose: the box after it must still get row 0,
           // column 0, and the item count must be 1.
           l.box()->Absolute();
           l.box();
         });
         return g;
       },
       {{0, 0, 1}},
       2,
       1},
  };
  for (const row& r : rows) {
    layoutWindow l;
    node* g = nullptr;
    l.run([&] { g = r.build(l); },
          [&] {
            gridScratch& s = l.w.e->grid;
            // The items go into the engine's shared scratch, and the result says where this grid's
            // run starts and how long it is. They must be read through p.at, not from index 0.
            const gridPlacement p = gridPlace(g, s);
            std::vector<cellAt> got;
            for (size_t i = 0; i < p.count; i++) {
              const gridItem& it = s.items[p.at + i];
              got.push_back({it.row, it.col, it.colSpan});
            }
            EXPECT_EQ(got, r.want) << r.name;
            EXPECT_EQ(p.cols, r.cols) << r.name;
            EXPECT_EQ(p.rows, r.rows) << r.name;
            // The occupancy map is needed only while placing, so it must be empty again on return.
            // The items are still there, because the caller reads them.
            EXPECT_TRUE(s.occ.empty()) << r.name;
          });
  }
}

constexpr Track autoT{}, fixed50{trackFixed, 50};

// Positions and widths are compared as exact floats with no tolerance, so a new case needs sizes
// whose arithmetic comes out exact.
TEST(GridSizeTest, ColumnsAndCells) {
  // Each row builds a grid of the given width; the want list is each child's
  // x and width relative to the grid.
  struct row {
    std::string name;
    std::function<void(layoutWindow&, node*)> build;
    float width;
    std::vector<std::pair<float, float>> want;
  } rows[] = {
      {"auto columns share the leftover when justify is unset",
       [](layoutWindow& l, node* g) {
         // The max-content widths 50 and 100 leave 50 of the 200 free; split evenly, that gives 75
         // and 125.
         g->ColumnTracks(std::vector<Track>{autoT, autoT});
         g->Children([&] {
           sized(l, 20, 50);
           sized(l, 40, 100);
         });
       },
       200,
       {{0, 75}, {75, 125}}},
      {"justify start keeps the content widths",
       [](layoutWindow& l, node* g) {
         g->ColumnTracks(std::vector<Track>{autoT, autoT})->Justify(AlignStart);
         g->Children([&] {
           sized(l, 20, 50);
           sized(l, 40, 100);
         });
       },
       200,
       {{0, 50}, {50, 100}}},
      {"too little room: the minimums grow evenly",
       [](layoutWindow& l, node* g) {
         // The max-content widths need 150 but there is 100. The columns start from their minimums
         // 20 and 40, and the remaining 40 is split evenly, giving 40 and 60.
         g->ColumnTracks(std::vector<Track>{autoT, autoT});
         g->Children([&] {
           sized(l, 20, 50);
           sized(l, 40, 100);
         });
       },
       100,
       {{0, 40}, {40, 60}}},
      {"a fraction column ignores its item and takes what is left",
       [](layoutWindow& l, node* g) {
         // The fraction column gets 200 - 50 - 10 = 140, although its item's max-content width is
         // 100.
         g->ColumnTracks(std::vector<Track>{autoT, Fr(1)})->GapX(10);
         g->Children([&] {
           sized(l, 20, 50);
           sized(l, 40, 100);
         });
       },
       200,
       {{0, 50}, {60, 140}}},
      {"fractions 1 and 2",
       [](layoutWindow& l, node* g) {
         g->ColumnTracks(std::vector<Track>{Fr(1), Fr(2)});
         g->Children([&] {
           l.box();
           l.box();
         });
       },
       300,
       {{0, 100}, {100, 200}}},
      {"fractions summing to 0.5 take half the free space",
       [](layoutWindow& l, node* g) {
         // With a sum below 1 each fraction is a plain share of the free space: 0.25 of 200 is 50,
         // and the other 100 stays empty. Dividing by the sum would give 100 each.
         g->ColumnTracks(std::vector<Track>{Fr(0.25f), Fr(0.25f)});
         g->Children([&] {
           l.box();
           l.box();
         });
       },
       200,
       {{0, 50}, {50, 50}}},
      {"space-between with one column adds nothing",
       [](layoutWindow& l, node* g) {
         g->ColumnTracks(std::vector<Track>{fixed50})->Justify(AlignSpaceBetween);
         g->Children([&] { l.box(); });
       },
       200,
       {{0, 50}}},
      {"space-between with three columns widens the inner gaps",
       [](layoutWindow& l, node* g) {
         // The free 200 - 150 = 50 goes to the two inner gaps, 25 each, so the columns start at 0,
         // 75 and 150.
         g->ColumnTracks(std::vector<Track>{fixed50, fixed50, fixed50})->Justify(AlignSpaceBetween);
         g->Children([&] {
           for (int i = 0; i < 3; i++) l.box();
         });
       },
       200,
       {{0, 50}, {75, 50}, {150, 50}}},
      {"right-to-left puts column 0 at the right edge",
       [](layoutWindow& l, node* g) {
         // Column 0 covers 150 to 200 and column 1 covers 100 to 150. The 20 wide box sits against
         // the right edge of column 1, at 130.
         g->ColumnTracks(std::vector<Track>{fixed50, fixed50})->Direction(RTL);
         g->Children([&] {
           l.box();
           l.box()->Width(20);
         });
       },
       200,
       {{150, 50}, {130, 20}}},  // the second at the start (right) of its cell
      {"automatic inline margins centre the item",
       [](layoutWindow& l, node* g) {
         // The item keeps its 40 instead of stretching to the cell, and the free 60 is halved into
         // margins of 30.
         g->ColumnTracks(std::vector<Track>{{trackFixed, 100}});
         g->Children([&] { sized(l, 40, 40)->MarginX(AutoMargin); });
       },
       200,
       {{30, 40}}},
      {"a definite width and an icon are not stretched",
       [](layoutWindow& l, node* g) {
         g->ColumnTracks(std::vector<Track>{{trackFixed, 100}, {trackFixed, 100}});
         g->Children([&] {
           l.box()->Width(40);
           l.c().newElement(kindIcon);  // its natural width: the font size
         });
       },
       200,
       {{0, 40}, {100, 13}}},
      {"justify-self end and centre",
       [](layoutWindow& l, node* g) {
         g->ColumnTracks(std::vector<Track>{{trackFixed, 100}, {trackFixed, 100}});
         g->Children([&] {
           // End alignment puts the first box at 100 - 40 = 60; centring puts the second at 100 +
           // 30 = 130, as its cell starts at 100.
           l.box()->Width(40)->JustifySelf(AlignEnd);
           l.box()->Width(40)->JustifySelf(AlignCenter);
         });
       },
       200,
       {{60, 40}, {130, 40}}},
  };
  for (const row& r : rows) {
    layoutWindow l;
    node* g = nullptr;
    l.run(
        [&] {
          g = l.box()->Grid()->Width(r.width)->AlignSelf(AlignStart);
          r.build(l, g);
        },
        [&] {
          std::vector<std::pair<float, float>> got;
          // place() has turned the children's positions into absolute ones, so the grid's own x is
          // taken off again.
          for (node* ch = g->first; ch; ch = ch->next) got.emplace_back(ch->x - g->x, ch->w);
          EXPECT_EQ(got, r.want) << r.name;
          const gridScratch& s = l.w.e->grid;
          // After a whole layout the items must be gone too, unlike after gridPlace alone. Nested
          // grids stack their parts in this one scratch, so each grid has to remove what it added.
          EXPECT_TRUE(s.items.empty() && s.f.empty() && s.cs.empty() && s.occ.empty()) << r.name;
        });
  }
}

TEST(GridSizeTest, RowsAndMeasuring) {
  layoutWindow l;
  node *rows = nullptr, *aspect = nullptr, *ratio = nullptr, *fr = nullptr, *spanning = nullptr, *nested = nullptr;
  l.run(
      [&] {
        rows = l.box()->Grid()->Columns(3)->GapY(5)->Width(300);
        rows->Children([&] {
          // The second row holds boxes of 20 and 30 and takes the taller one, so it is 30 high and
          // starts at 20 + 5 = 25.
          for (int i = 0; i < 5; i++) l.box()->Height(i == 4 ? 30 : 20);
        });
        aspect = l.box()->Grid()->ColumnTracks(std::vector<Track>{{trackFixed, 100}})->Width(100);
        aspect->Children([&] { ratio = l.box()->AspectRatio(2); });
        fr = l.box()->Grid()->ColumnTracks(std::vector<Track>{Fr(1), Fr(1), Fr(1)})->GapX(10);
        // One item is enough to size all three equal fractions: its 60 per share makes each column
        // 60 wide when measured for max-content.
        fr->Children([&] { sized(l, 30, 60); });
        // The second item lands in the 1 share column and asks for 30 per share. The spanning item
        // asks for at most 90 / 4 = 22.5, so 30 wins: 30 * 4 = 120, plus the gap.
        spanning = l.box()->Grid()->ColumnTracks(std::vector<Track>{Fr(1), Fr(3)})->GapX(10);
        spanning->Children([&] {
          sized(l, 30, 90)->ColumnSpan(2);
          sized(l, 10, 30);
        });
        // A grid inside a grid item: its scratch part sits behind the outer one's.
        nested = l.box()->Grid()->Columns(2)->Width(200);
        // The outer columns are 100 each, so the inner grid is 100 wide, and its three boxes fill
        // two rows of two columns.
        nested->Children([&] {
          node* inner = l.box()->Grid()->Columns(2);
          inner->Children([&] {
            l.box()->Height(10);
            l.box()->Height(10);
            l.box()->Height(10);
          });
          l.box()->Height(5);
        });
      },
      [&] {
        EXPECT_EQ(rows->h, 20 + 5 + 30);  // both rows and the gap
        EXPECT_EQ(rows->last->y - rows->y, 25);
        EXPECT_EQ(box(ratio).W, 100);
        EXPECT_EQ(box(ratio).H, 50);
        EXPECT_EQ(intrinsic(fr, false), 20);  // min-content of fractions is the gaps
        EXPECT_EQ(intrinsic(fr, true), 3 * 60 + 20);
        // Unbounded: the spanning item gets its max-content width over 1 + 3 shares.
        EXPECT_EQ(intrinsic(spanning, true), 120 + 10);
        node* inner = nested->first;
        EXPECT_EQ(inner->w, 100);
        EXPECT_EQ(inner->h, 20);  // two rows of 10
        // The third box wraps to the second row, so it is 10 down and back at the left edge.
        EXPECT_EQ(inner->last->y - inner->y, 10);
        EXPECT_EQ(inner->last->x - inner->x, 0);
      });
}

TEST(GridSizeTest, RowDistributionReachesSpannedCells) {
  layoutWindow l;
  node *g = nullptr, *a = nullptr, *tall = nullptr, *c = nullptr;
  l.run(
      [&] {
        const Track rows[] = {{trackFixed, 20}, {trackFixed, 20}};
        g = l.box()->Grid()->Columns(2)->RowTracks(rows)->Height(100)->Width(100)->AlignContent(AlignSpaceBetween);
        g->Children([&] {
          a = l.box();
          // This takes column 1 in both rows, so the automatic item after it goes to row 1, column
          // 0.
          tall = l.box()->RowStart(1)->ColumnStart(2)->RowSpan(2);
          c = l.box();
        });
      },
      [&] {
        EXPECT_EQ(box(a), (Rect{g->x, g->y, 50, 20}));
        // Two rows of 20 in a height of 100 leave 60, which goes into the single gap, so the
        // second row starts at 20 + 60 = 80.
        EXPECT_EQ(box(c), (Rect{g->x, g->y + 80, 50, 20}));  // the free 60 between the rows
        EXPECT_EQ(box(tall), (Rect{g->x + 50, g->y, 50, 100}));  // the spanned gap includes it
      });
}

}  // namespace
}  // namespace ruvi::ui
