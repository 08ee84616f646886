// The sidebar, the split view, a toast stack and a tooltip painted over the
// CoreText stand-in at scale 1 and 2, compared with
// testdata/furniture-<name>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes them afresh;
// look at them before keeping).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace furnituregolden_test {

using namespace std::chrono_literals;

constexpr timePoint furnitureTime = timePoint{} + 300s;

// Two frames of a w × h window per scale in the light theme: view builds frame f
// (element ids are the same in both, so the second may act on the first's).
void furnitureGolden(const std::string& name, float w, float h,
                     const std::function<void(Context&, engine&, int)>& view) {
  text::fonttest::wideFontSet fonts;
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(name + " " + std::to_string(int(scale)));
    text::System sys;
    ASSERT_TRUE(testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
    testing::testWindow win;
    win.e->text = &sys;
    win.h.sizeValue = {w, h, scale};
    for (int f = 0; f < 2; f++) {
      win.frame([&](Context& ctx) {
        context& c = win.c();
        c.now = furnitureTime;
        c.root->Padding(10)->Gap(10);
        view(ctx, *win.e, f);
        // As the frame loop does after the view.
        if (c.overlay && c.overlay->parent != c.root) appendChild(c.root, c.overlay);
        layoutTree(c.root, c.w, c.h);
        if (f == 0) return;
        testing::paintMakingRoom(sys, *win.e, c, scale);
        testing::expectGoldenScene("furniture", name, scale, win.e->scene);
      });
    }
  }
}

TEST(FurnitureGolden, SidebarWithSectionsAFocusedSelectionAndABadge) {
  std::string selected = "inbox";
  bool open = true, closed = false;
  uint64_t bar = 0, header = 0;
  furnitureGolden("sidebar", 200, 200, [&](Context& ctx, engine& e, int f) {
    if (f == 1) {
      e.focused = bar;
      e.focusVisible = true;
      e.hover = {header};
    }
    Element s = Sidebar(ctx, &selected, [&] {
      header = SidebarSection(ctx, "Library", &open, [&] {
                 Element inbox = SidebarItem(ctx, "inbox", nullptr, "Inbox");
                 inbox.Children([&] { Badge(ctx, "3"); });
                 SidebarItem(ctx, "drafts", nullptr, "Drafts");
               }).node()->first->id;
      SidebarSection(ctx, "Archive", &closed, [&] { SidebarItem(ctx, "old", nullptr, "Old"); });
    });
    s.Width(180).Height(170);
    bar = s.ID();
  });
}

TEST(FurnitureGolden, SplitViewWithItsDivider) {
  float width = 90;
  furnitureGolden("split", 260, 90, [&](Context& ctx, engine&, int) {
    Split(ctx, &width, [&] { Text(ctx, "Words"); }, [&] { Text(ctx, "Details"); }).Width(240).Height(70);
  });
}

TEST(FurnitureGolden, AStackOfThreeToastsOneWithAnAction) {
  furnitureGolden("toasts", 300, 190, [&](Context& ctx, engine& e, int f) {
    if (f == 0) {
      ctx.Toast("Saved");
      ctx.AddToast({.Title = "Downloaded", .Description = "English dictionary"});
      ctx.ToastAction("Word deleted", "Undo", [] {});
    }
    // Past the fade-in.
    for (toast& t : e.toasts) t.at = furnitureTime - 1s;
    e.buildToasts(*ctx.build());
  });
}

TEST(FurnitureGolden, ATooltipAboveItsElement) {
  uint64_t id = 0;
  furnitureGolden("tooltip", 200, 90, [&](Context& ctx, engine& e, int f) {
    if (f == 1) {
      e.states.at(id)->tip = true;  // as the commit of a painted frame leaves it
      e.focused = id;
      e.focusVisible = true;
    }
    Box(ctx).Height(34);
    id = Button(ctx, "Save").Tooltip("Save the word list").ID();
  });
}

}  // namespace furnituregolden_test
}  // namespace ruvi::ui
