// Lists rendered by the CPU renderer at scale 1 and 2 and compared with
// testdata/list-<name>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes the files afresh): a
// section header, a run of three selected rows drawn as one block and the focus
// ring of the lead row; a pinned header pushed out by the next; a two-row drag.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/ui/testing/frametest.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "ruvi/ui/widgets/list.hpp"
#include "ruvi/ui/widgets/listtest_test.hpp"

namespace ruvi::ui {
namespace {

TEST(ListGolden, MergedSelectionHeaderAndLeadRing) {
  std::unique_ptr<ListState> s;
  int64_t lead = 7;
  uint64_t listID = 0;
  engine* rt = nullptr;
  testing::goldenFrames(
      "list", "selection", 220, 220, 3,
      [&](context& c, int f) {
        if (f == 0) {  // a fresh state for each scale's window
          s = std::make_unique<ListState>();
          auto sel = std::make_shared<testing::keySet>();
          for (int64_t i : {3, 4, 5}) sel->set(ui::Key(i), true);
          s->Selected = &lead;
          s->Selection = sel;
          s->Header = [](int64_t i) { return i == 0; };
        }
        rt = c.rt;
        ListState* st = s.get();
        const Element l = List(*c.rt->public_, st, 50, [&c, st](int64_t i) {
          node* row = c.parent;
          row->PaddingX(8)->Justify(AlignCenter);
          row->height = {22, unitPoints};
          node* t = c.newElement(kindText);
          const bool header = st->Header(i);
          t->text = header ? "Section" : "Row " + std::to_string(i);
          t->FontSize(13);
          if (header) t->FontWeight(700);
        });
        l.node()->Size(200, 200)->Border(1, RGB(200, 200, 200));
        listID = l.node()->id;
      },
      [&] {
        rt->focused = listID;
        rt->focusVisible = true;
      });
}

// A 200 × 200 window holding a bordered 180 × 180 list of 40 rows 24 points high
// (headers "Section", bold), set up by setup and driven by act through surface
// events before the scene is compared.
void listEventGolden(const std::string& name, const std::function<void(ListState&)>& setup,
                     const std::function<void(testing::frameRig&, ListState&)>& act) {
  testing::eachGoldenScale<testing::frameRig>(200, 200, [&](testing::frameRig& r, float scale) {
    ListState s;
    setup(s);
    r.body = [&s](context& c) {
      c.root->Background(RGB(255, 255, 255))->Padding(10);
      ListState* st = &s;
      const Element l = List(*c.rt->public_, st, 40, [&c, st](int64_t i) {
        node* row = c.parent;
        row->PaddingX(8)->Justify(AlignCenter);
        row->height = {24, unitPoints};
        const bool header = st->Header && st->Header(i);
        if (header) row->Background(RGB(235, 235, 240));
        node* t = c.newElement(kindText);
        t->text = header ? "Section " + std::to_string(i / 10) : "Row " + std::to_string(i);
        t->FontSize(13);
        if (header) t->FontWeight(700);
      });
      l.node()->Size(180, 180)->Border(1, RGB(200, 200, 200));
    };
    r.frame();
    act(r, s);
    testing::expectGoldenScene("list", name, scale, r.e->scene);
  });
}

TEST(ListGolden, AHeaderPushedOutByTheNext) {
  // Row 10 lies 12 points below the top: header 0 sits right above it, half out.
  listEventGolden(
      "header-push", [](ListState& s) { s.Header = [](int64_t i) { return i % 10 == 0; }; },
      [](testing::frameRig& r, ListState& s) {
        s.req = {.set = true, .offset = true, .y = 10 * 24 - 12};
        r.frame();
      });
}

TEST(ListGolden, ATwoRowDragOverTheListWithItsMarker) {
  // Rows 2 and 3 selected; row 2 picked up and held over the lower half of row 5:
  // the marker between rows 5 and 6, row 2 faded in its place, the ghost with "2".
  std::shared_ptr<testing::keySet> sel;
  listEventGolden(
      "drag",
      [&sel](ListState& s) {
        sel = std::make_shared<testing::keySet>();
        sel->set(ui::Key(int64_t{2}), true);
        sel->set(ui::Key(int64_t{3}), true);
        s.Selection = sel;
        s.Reorder = [](const std::vector<int64_t>&, int64_t) {};
      },
      [](testing::frameRig& r, ListState&) {
        // The list's rows start at 11 (padding and border): row i's middle is 23 + 24i.
        for (const auto& [k, y] : {std::pair{platform::SurfaceEventKind::ButtonPress, 71.0},
                                   {platform::SurfaceEventKind::PointerMove, 76.0},
                                   {platform::SurfaceEventKind::PointerMove, 151.0}}) {
          r.e->event(testing::surfaceEvent(k, 60, y));
          r.frame();
        }
        ASSERT_TRUE(r.e->drag.has_value());
      });
}

}  // namespace
}  // namespace ruvi::ui
