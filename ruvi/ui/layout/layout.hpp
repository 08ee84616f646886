#pragma once
// The layout pass: sizes and places the element tree of the last build pass
// (box model, measuring, flex layout, absolute and attached placement).
//
// During layout an element's x, y are relative to its parent's border box;
// place() turns them into window coordinates, applying scroll offsets. Sizes
// are float32 points, never rounded here; scroll offsets and extents are double.
//
// Text is laid out through the engine's reused textRequest by the text system,
// which caches the layouts; within a pass a node's measures keep the heights of
// the first four widths asked.
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/text/layout.hpp"
#include "ruvi/ui/core/layout_scratch.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/core/node.hpp"

namespace ruvi::ui {

struct engine;

// The unbounded size: a box laid out this wide (or high) has no definite size there.
inline constexpr float unbounded = std::numeric_limits<float>::infinity();

// The used content size of a container's children.
struct usedSize {
  float w = 0, h = 0;
};

// Gives n the border-box size w × h and lays out its content and children.
void layoutBox(node* n, float w, float h);
// Lays out a container's in-flow children in its content box (either size may be
// unbounded); with commit false only measures.
usedSize boxLayout(node* n, float w, float h, bool commit);
// Adds the origin to n's position and places its subtree in window coordinates.
void place(node* n, float ox, float oy);

// Measuring (border-box widths and heights unless named content).
float intrinsic(node* n, bool max);
float fitWidth(node* n, float avail, float base);
float heightAt(node* n, float w, float base);
float contentHeight(node* n, float w);

// Flex layout and its pieces.
usedSize flexLayout(node* n, float w, float h, bool commit);
float crossOf(node* child, float w, Align a);
bool stretches(const node* child, Align a, bool row);
void resolveFlexible(flexItem* items, size_t count, float avail, bool grows);
// The distribution of free space f over n tracks or items by a content alignment:
// the offset before the first and the extra space after each.
std::pair<float, float> distribute(Align a, float f, size_t n);

// Absolute and attached placement.
void layoutAbsolute(node* n);
void attach(node* child, node* n, float bw, float bh);
void attachTo(node* child, node* n, float bw, float bh);
float alongTarget(float pos, float size, float fa, float fb, float self, float md, float limit);
Point laidOutOrigin(const node* n);
Rect laidOutBox(const node* n);
Rect laidOutVisualBox(const node* n);

// Whether n scrolls on either axis.
inline bool scrolls(const node* n) { return n->flags & (flagScrollX | flagScrollY); }
// The largest scroll offsets of n: content size less box size (at least 0) on
// each scrolling axis, else 0.
inline std::pair<double, double> maxScroll(const node* n) {
  const double mx = (n->flags & flagScrollX) ? n->contentW - n->w : 0;
  const double my = (n->flags & flagScrollY) ? n->contentH - n->h : 0;
  return {mx > 0 ? mx : 0, my > 0 ? my : 0};
}

// Resolves l against a containing size: points, or percent of a size that is
// known (0 or more, finite); false when unset.
inline bool resolveLength(const length& l, float base, float& out) {
  if (l.u == unitPoints) {
    out = l.v;
    return true;
  }
  if (l.u == unitPercent && base >= 0 && base < unbounded) {
    out = l.v / 100 * base;
    return true;
  }
  return false;
}
// A containing size as a percentage base: infinite or NaN becomes -1 (unknown).
inline float percentBase(float s) { return s < unbounded ? s : -1; }

// The virtualised list's layout (list.cpp). The parts of the layout that belong to other code (toolbars,
// tables, text inputs, selectable text and layout animations);
// they do nothing until that code arrives. The form label column and baseline
// alignment are in forms.cpp and baseline.cpp.
void prepareSelectable(node* n);
void layoutInput(node* n, float w, float h);
float inputHeight(node* n, float w);
void layoutList(node* n, float w, float h);
// The content height of a list at content width w: its rows' for a list that flows
// in its container, else 0 (a list is as tall as its container makes it).
float listContentHeight(node* n, float w);
// Lays a virtualised list out again with its content scrolled to y; hint is the
// row on the way to an element being revealed.
void relayoutList(node* n, node* hint, double y);
void layoutToolbar(node* n, float w);
void applyTableFit(node* n);
void alignLabels(node* n);
void alignBaselines(node* n);
void animateLayout(engine& e, float w, float h);
void animateMatches(engine& e);

// Scroll state (scroll_state.cpp): takes the wishes of n's tracked ScrollState (a glide
// step, written offsets) over into the container; true when its offsets changed.
bool adoptScroll(node* n);
// Publishes a container's largest offsets to its tracked ScrollState, if any.
void publishScrollMax(state* st, double maxX, double maxY);
// Reveals the elements of ids found in the tree under root, in the order of ids.
void revealAll(node* root, const std::vector<uint64_t>& ids);

// Grid layout (grid.cpp).
usedSize gridLayout(node* n, float w, float h, bool commit);
float gridIntrinsic(node* n, bool max);
// The placement of a grid's in-flow children: items appended to s.items from at.
struct gridPlacement {
  size_t at = 0, count = 0;
  int cols = 1, rows = 0;
};
gridPlacement gridPlace(node* n, gridScratch& s);
// Sizes n tracks in place (sizes and limits hold n floats each).
void sizeTracks(const std::vector<Track>& tracks, int n, const contrib* cs, size_t ncs, bool measureOnly, bool stretch,
                float* sizes, float* limits, float available, float gap);
// The column widths of a placed grid: the index of cols floats in s.f.
size_t gridColumns(node* n, gridScratch& s, const gridPlacement& p, float available, float percentBase,
                   bool measureOnly);

}  // namespace ruvi::ui
