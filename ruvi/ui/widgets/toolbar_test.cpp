// Toolbar overflow: which controls stay in the row, what the overflow list holds
// for the ones that do not fit, and that a wider toolbar brings them back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/frametest.hpp"

namespace ruvi::ui {
namespace toolbar_test {

struct toolbarRig : testing::frameRig {
  toolbarRig() { h.sizeValue = {400, 100, 1}; }
  Context& ctx() { return *e->public_; }
  std::vector<toolbarItem> list;
  node* bar = nullptr;
  node* more = nullptr;
  std::vector<node*> controls;
  // A toolbar of inner width w whose controls fill builds; the "more" button is
  // 30 points wide.
  void toolbar(float w, const std::function<void()>& fill) {
    body = [=, this](context&) {
      controls.clear();
      bar = Row(ctx()).Width(w).node();
      bar->overflow = &list;
      bar->Children([&] {
        fill();
        more = ButtonBase(ctx()).Size(30, 20).node();
      });
    };
    frame();
  }
  // A clickable control of a fixed width, labelled.
  node* control(float w, std::string_view label) {
    node* n = ButtonBase(ctx()).Size(w, 20).node();
    n->label = label;
    controls.push_back(n);
    return n;
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const toolbarItem& it : list) out.push_back(it.label + (it.startsGroup ? "|" : ""));
    return out;
  }
  static bool hidden(const node* n) { return n->collapsed && (n->flags & flagInvisible) && (n->flags & flagOutOfFlow); }
};

TEST(ToolbarOverflow, EverythingFitsWithinHalfAPoint) {
  toolbarRig r;
  r.toolbar(149.6f, [&] {
    r.bar->Gap(10);
    for (const char* l : {"a", "b", "c"}) r.control(43.33333f, l);
  });
  EXPECT_TRUE(r.list.empty());
  for (node* c : r.controls) EXPECT_FALSE(c->collapsed);
  EXPECT_TRUE(toolbarRig::hidden(r.more));
}

TEST(ToolbarOverflow, TrailingControlsMoveInOrderNeverSkippingToANarrowerOne) {
  toolbarRig r;
  // 170 points of controls in 150: room for 120 beside the "more" button; the
  // 20-point control would fit there, but a control is never skipped.
  r.toolbar(150, [&] {
    r.control(60, "Cut");
    r.control(40, "Copy");
    r.control(50, "Paste");
    r.control(20, "Undo");
  });
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Paste", "Undo"}));
  EXPECT_EQ(r.list[0].id, r.controls[2]->id);
  EXPECT_FALSE(r.controls[0]->collapsed);
  EXPECT_FALSE(r.controls[1]->collapsed);
  EXPECT_TRUE(toolbarRig::hidden(r.controls[2]));
  EXPECT_TRUE(toolbarRig::hidden(r.controls[3]));
  EXPECT_FALSE(r.more->collapsed);
  EXPECT_EQ(r.more->x, 100) << "the more button follows the kept controls";
  // A wider toolbar brings them back at the next layout.
  r.toolbar(300, [&] {
    r.control(60, "Cut");
    r.control(40, "Copy");
    r.control(50, "Paste");
    r.control(20, "Undo");
  });
  EXPECT_TRUE(r.list.empty());
  for (node* c : r.controls) EXPECT_FALSE(c->collapsed);
}

TEST(ToolbarOverflow, OnlyTheMoreButtonIsHidden) {
  toolbarRig r;
  r.toolbar(100, [] {});
  EXPECT_TRUE(r.list.empty());
  EXPECT_TRUE(toolbarRig::hidden(r.more));
  // With no children at all nothing is fitted, and no stale entry stays listed.
  r.list.push_back({.id = 7, .label = "stale"});
  r.body = [&](context&) { Row(r.ctx()).Width(100).node()->overflow = &r.list; };
  r.frame();
  EXPECT_TRUE(r.list.empty());
}

TEST(ToolbarOverflow, GroupsGetSeparatorsAndKeepTheirStates) {
  toolbarRig r;
  bool on = true;
  r.toolbar(100, [&] {
    r.control(60, "Bold");
    Row(r.ctx()).Disabled(true).Children([&] {  // a segmented group, not itself clickable
      for (const char* l : {"Left", "Centre", "Right"}) {
        Button(r.ctx(), l).Width(30);
      }
    });
    Switch(r.ctx(), &on);
    r.control(20, "Find");
  });
  EXPECT_EQ(r.labels(), (std::vector<std::string>{"Left|", "Centre", "Right", "|", "Find"}));
  ASSERT_EQ(r.list.size(), 5u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_TRUE(r.list[i].disabled) << i;
    EXPECT_FALSE(r.list[i].toggle) << i;
  }
  const toolbarItem& sw = r.list[3];
  EXPECT_TRUE(sw.toggle);
  EXPECT_TRUE(sw.checked);
  EXPECT_FALSE(sw.disabled);
  EXPECT_FALSE(r.list[4].startsGroup);
}

TEST(ToolbarOverflow, EntriesOfAMenuButtonAndInnerText) {
  node* root = nullptr;
  toolbarRig r;
  r.body = [&](context& c) {
    root = Box(r.ctx()).node();
    root->Children([&] {
      node* menu = Box(r.ctx()).node();
      menu->flags |= flagMenuButton;
      menu->Children([&] {
        Text(r.ctx(), "Sort");
        Text(r.ctx(), "");
        Text(r.ctx(), "hidden").Invisible();
        Box(r.ctx()).Children([&] { Text(r.ctx(), "by name"); });
      });
    });
    (void)c;
  };
  r.frame();
  std::vector<toolbarItem> items;
  appendToolbarItems(items, root);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Sort by name");
  EXPECT_TRUE(items[0].menu);
  EXPECT_FALSE(items[0].toggle);
  EXPECT_FALSE(items[0].checked);
}

}  // namespace toolbar_test
}  // namespace ruvi::ui
