// Laid-out trees drawn as boxes filled by depth, rendered at scale 1 and 2 and
// compared with golden PNG files in testdata/. Set ZR_UPDATE_GOLDEN=1 to write the
// files afresh (then look at them before keeping).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/engine.hpp"
#include "ruvi/ui/hosttest.hpp"

namespace ruvi::ui {
namespace {

// Checks layout as pictures, so that a moved or resized box shows up as a changed image. Each test
// hands golden a function that adds elements; golden lays out the tree from its root, and
// fillBoxes turns the node positions into drawing operations for the renderer. Layout works in
// unscaled units, and the scale enters only when the boxes are drawn.
constexpr scene::Color paper{246, 244, 240, 255};
constexpr scene::Color depthColors[] = {
    {52, 120, 246, 255}, {230, 80, 60, 255}, {40, 160, 90, 255}, {240, 180, 30, 255}, {120, 60, 200, 255},
};

// Fills every laid-out box (window coordinates) in the colour of its depth, the
// root left as paper; children over their parents.
void fillBoxes(scene::Scene& s, const node* n, int depth, float scale) {
  // A box without area is not drawn, but its children are still visited, since they may have a
  // size of their own.
  if (depth > 0 && n->w > 0 && n->h > 0) {
    scene::Op op;
    op.Rect = {n->x * scale, n->y * scale, n->w * scale, n->h * scale};
    op.Color = depthColors[(depth - 1) % std::size(depthColors)];
    s.Ops.push_back(op);
  }
  for (const node* c = n->first; c; c = c->next) fillBoxes(s, c, depth + 1, scale);
}

// Builds the view in a 160 × 100 window, lays it out and compares the drawing at
// scales 1 and 2 with "layout-<name>-<scale>x.png".
void golden(const std::string& name, const std::function<void(context&)>& view) {
  for (float scale : {1.0f, 2.0f}) {
    // Declared before the window, whose engine holds a pointer to fs.sys, so that it is destroyed
    // later.
    text::testing::fakeSystem<> fs;
    testing::testWindow w;
    w.e->text = &fs.sys;
    w.h.sizeValue = {160, 100, scale};
    w.frame([&](Context&) {
      context& c = w.c();
      view(c);
      layoutTree(c.root, c.w, c.h);
      scene::Scene s;
      s.Reset(static_cast<int64_t>(160 * scale), static_cast<int64_t>(100 * scale), paper);
      fillBoxes(s, c.root, 0, scale);
      raster::Renderer r;
      r.Render(s);
      const std::vector<uint8_t> got = base::goldentest::Straight(r.Image.RGBA());
      const std::string path =
          std::string(ZR_SOURCE_DIR) + "/testdata/layout-" + name + "-" + std::to_string(int(scale)) + "x.png";
      // An expectation rather than an assertion, so a mismatch at scale 1 still lets scale 2 be
      // compared.
      EXPECT_TRUE(base::goldentest::Golden(path, static_cast<int>(s.Width), static_cast<int>(s.Height), got)) << path;
    });
  }
}

TEST(LayoutGolden, WrappedRow) {
  golden("wrap", [](context& c) {
    node* r = c.newElement(kindBox)->Row()->Wrap()->Gap(6)->Padding(6)->AlignItems(AlignStart)->Grow(1);
    r->Children([&] {
      const float widths[] = {30, 50, 20, 40, 30, 60, 25, 45};
      // If the row fills the window, 148 remains inside the padding: 30 + 50 + 20 with two gaps is
      // 112, and the next 40 would need 158, so it wraps.
      for (int i = 0; i < 8; i++) c.newElement(kindBox)->Size(widths[i], i % 2 ? 14 : 22);
    });
  });
}

TEST(LayoutGolden, RightToLeftRowWithAutomaticMargins) {
  golden("rtl-auto", [](context& c) {
    node* r = c.newElement(kindBox)->Row()->Direction(RTL)->Padding(8)->Height(50)->Gap(4);
    r->Children([&] {
      c.newElement(kindBox)->Size(30, 20);
      // In a right-to-left row the end side is the left, so this margin takes the free space and
      // pushes the third box to the left.
      c.newElement(kindBox)->Size(24, 30)->MarginEnd(AutoMargin);
      c.newElement(kindBox)->Size(20, 20)->AlignSelf(AlignEnd);
    });
    node* second = c.newElement(kindBox)->Row()->Direction(RTL)->Padding(8)->Height(40);
    second->Children([&] { c.newElement(kindBox)->Size(40, 20)->Margin(0, AutoMargin); });
  });
}

TEST(LayoutGolden, NestedColumnsGrowAndShrink) {
  golden("columns", [](context& c) {
    node* row = c.newElement(kindBox)->Row()->Grow(1)->Padding(4)->Gap(4)->AlignItems(AlignStretch);
    row->Children([&] {
      node* left = c.newElement(kindBox)->Grow(1)->Padding(4)->Gap(4);
      left->Children([&] {
        c.newElement(kindBox)->Grow(1);
        c.newElement(kindBox)->Height(20);
        c.newElement(kindBox)->Grow(2);
      });
      node* right = c.newElement(kindBox)->Width(60)->Padding(4)->Gap(4);
      right->Children([&] {
        // Three bases of 40 and two gaps need 128, more than the 100-high window, so the boxes
        // must shrink, though not below 10.
        for (int i = 0; i < 3; i++) c.newElement(kindBox)->Basis(40)->MinHeight(10);
      });
    });
  });
}

TEST(LayoutGolden, PopoverFlippedAboveItsAnchor) {
  golden("popover", [](context& c) {
    node* target = c.newElement(kindBox)->Absolute()->Left(40)->Top(78)->Size(50, 14);
    // Below the target the box would run from 92 to 122, past the window height of 100; above it
    // spans 48 to 78.
    c.newElement(kindBox)->AttachTo(target, AnchorBottomLeft, AnchorTopLeft)->Size(70, 30)->Padding(4)->Children([&] {
      c.newElement(kindBox)->Grow(1);
    });
  });
}

}  // namespace
}  // namespace ruvi::ui
