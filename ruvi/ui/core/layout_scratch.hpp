#pragma once
// What the frame loop and the engine know of the layout pass: its entry and its
// scratch records, kept by the engine between frames so that a steady frame
// allocates nothing. The pass itself is in ../layout/layout.hpp.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvi::ui {

struct node;

// Lays out one build pass's tree for a window of w × h points.
void layoutTree(node* root, float w, float h);

// One in-flow child of a flex container during its layout.
struct flexItem {
  node* e = nullptr;
  float base = 0, hyp = 0;
  float minMain = 0, maxMain = 0;
  float main = 0, cross = 0;
  bool frozen = false;
  float marginMain = 0, marginCr = 0;
};
// One line of a flex container: items [start, end) of the scratch.
struct flexLine {
  size_t start = 0, end = 0;
  float main = 0, cross = 0;
};
// The engine's flex scratch, used as a stack by nested layouts: a call appends
// after what it found and truncates back on exit. Nested calls may move the
// storage, so a call addresses its entries by index.
struct flexScratch {
  std::vector<flexItem> items;
  std::vector<flexLine> lines;
};

// One in-flow child of a grid: its 0-based start track (-1 while automatic) and spans.
struct gridItem {
  node* e = nullptr;
  int col = -1, row = -1, colSpan = 1, rowSpan = 1;
};
// One item's size contribution to tracks [start, start + span).
struct contrib {
  int start = 0, span = 1;
  float min = 0, max = 0;
};
// The engine's grid scratch, a stack like flexScratch: items, the occupancy
// matrix, contributions and floats (track sizes, limits, item sizes, positions).
struct gridScratch {
  std::vector<gridItem> items;
  std::vector<uint8_t> occ;
  std::vector<contrib> cs;
  std::vector<float> f;
};

}  // namespace ruvi::ui
