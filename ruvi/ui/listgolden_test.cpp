// A list with a section header, a run of three selected rows drawn as one block
// and the focus ring of the lead row, rendered by the CPU renderer at scale 1 and 2
// and compared with testdata/list-<name>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes
// the files afresh).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ruvi/ui/goldenscene_test.hpp"
#include "ruvi/ui/list.hpp"
#include "ruvi/ui/listtest.hpp"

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

}  // namespace
}  // namespace ruvi::ui
