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
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/forms.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace {

constexpr scene::Color paper{246, 244, 240, 255};
constexpr scene::Color depthColors[] = {
    {52, 120, 246, 255}, {230, 80, 60, 255}, {40, 160, 90, 255}, {240, 180, 30, 255}, {120, 60, 200, 255},
};

// Fills every laid-out box (window coordinates) in the colour of its depth, the
// root left as paper; children over their parents. A text's first baseline is a
// dark line across its box.
void fillBoxes(scene::Scene& s, const node* n, int depth, float scale) {
  if (depth > 0 && n->w > 0 && n->h > 0) {
    scene::Op op;
    op.Rect = {n->x * scale, n->y * scale, n->w * scale, n->h * scale};
    op.Color = depthColors[(depth - 1) % std::size(depthColors)];
    s.Ops.push_back(op);
    if (n->kind == kindText && n->tl && !n->tl->Lines.empty()) {
      op.Rect = {n->x * scale, (n->y + n->tl->Lines[0].Baseline) * scale - 0.5f * scale, n->w * scale, scale};
      op.Color = {20, 20, 20, 255};
      s.Ops.push_back(op);
    }
  }
  for (const node* c = n->first; c; c = c->next) fillBoxes(s, c, depth + 1, scale);
}

// Builds the view in a 160 × 100 window, lays it out and compares the drawing at
// scales 1 and 2 with "layout-<name>-<scale>x.png".
void golden(const std::string& name, const std::function<void(context&)>& view) {
  for (float scale : {1.0f, 2.0f}) {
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
      testing::expectGoldenScene("layout", name, scale, s);
    });
  }
}

TEST(LayoutGolden, WrappedRow) {
  golden("wrap", [](context& c) {
    node* r = c.newElement(kindBox)->Row()->Wrap()->Gap(6)->Padding(6)->AlignItems(AlignStart)->Grow(1);
    r->Children([&] {
      const float widths[] = {30, 50, 20, 40, 30, 60, 25, 45};
      for (int i = 0; i < 8; i++) c.newElement(kindBox)->Size(widths[i], i % 2 ? 14 : 22);
    });
  });
}

TEST(LayoutGolden, RightToLeftRowWithAutomaticMargins) {
  golden("rtl-auto", [](context& c) {
    node* r = c.newElement(kindBox)->Row()->Direction(RTL)->Padding(8)->Height(50)->Gap(4);
    r->Children([&] {
      c.newElement(kindBox)->Size(30, 20);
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
        for (int i = 0; i < 3; i++) c.newElement(kindBox)->Basis(40)->MinHeight(10);
      });
    });
  });
}

TEST(LayoutGolden, PopoverFlippedAboveItsAnchor) {
  golden("popover", [](context& c) {
    node* target = c.newElement(kindBox)->Absolute()->Left(40)->Top(78)->Size(50, 14);
    c.newElement(kindBox)->AttachTo(target, AnchorBottomLeft, AnchorTopLeft)->Size(70, 30)->Padding(4)->Children([&] {
      c.newElement(kindBox)->Grow(1);
    });
  });
}

// Cards on auto, fixed and fraction columns with a span and the hole it leaves,
// left-to-right above and right-to-left below.
TEST(LayoutGolden, GridOfCards) {
  golden("grid", [](context& c) {
    static const Track tracks[] = {Track{}, Track{trackFixed, 30}, Fr(1)};
    for (bool rtl : {false, true}) {
      node* g = c.newElement(kindBox)->Grid()->ColumnTracks(tracks)->Gap(4)->Padding(4)->Grow(1);
      if (rtl) g->Direction(RTL);
      g->Children([&] {
        const float widths[] = {24, 10, 0, 16, 12};
        for (int i = 0; i < 5; i++) {
          node* card = c.newElement(kindBox)->Padding(2);
          if (i == 2) card->ColumnSpan(2);  // no room after two cards: a new row, a hole left
          card->Children([&] { c.newElement(kindBox)->Size(widths[i], 8); });
        }
      });
    }
  });
}

// A small label, a large label and a button without text on one baseline.
TEST(LayoutGolden, BaselineRow) {
  golden("baseline", [](context& c) {
    node* r = c.newElement(kindBox)->Row()->AlignItems(AlignStart)->Gap(6)->Padding(10);
    r->baselines = true;
    r->Children([&] {
      for (float size : {13.0f, 26.0f}) {
        node* t = c.newElement(kindText);
        t->text = "Ab";
        t->ts.size = size;
        t->ts.set |= tsSize;
      }
      node* button = c.newElement(kindBox)->Size(40, 24);
      button->flags |= flagClickable;
    });
  });
}

// A form of two fields: the labels in one column, an error under the second field.
TEST(LayoutGolden, FormLabelsAndError) {
  golden("form", [](context& c) {
    static formBuild form;
    static fieldParts parts[2];
    form = {};
    node* f = c.newElement(kindBox)->Padding(6)->Gap(6)->AlignItems(AlignStart);
    f->form = &form;
    f->Children([&] {
      const char* names[] = {"Name", "E-mail"};
      for (int i = 0; i < 2; i++) {
        parts[i] = {};
        node* field = c.newElement(kindBox)->Row()->Gap(4)->AlignItems(AlignStart);
        field->field = &parts[i];
        field->Children([&] {
          node* label = c.newElement(kindText);
          label->text = names[i];
          parts[i].label = label;
          form.labels.push_back(label);
          parts[i].content = c.newElement(kindBox)->Gap(2)->AlignItems(AlignStart);
          parts[i].content->Children([&] { parts[i].control = c.newElement(kindBox)->Size(40, 16); });
        });
        if (i == 1) field->Error("Bad");
      }
    });
  });
}

}  // namespace
}  // namespace ruvi::ui
