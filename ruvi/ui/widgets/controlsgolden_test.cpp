// The stock controls painted over the CoreText stand-in in the light and the dark
// theme at scale 1 and 2, compared with testdata/controls-<name>-<theme>-<scale>x.png
// (ZR_UPDATE_GOLDEN=1 writes them afresh; look at them before keeping).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/widgets/controls.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {
namespace controlsgolden_test {

using namespace std::chrono_literals;

// The frame time of every golden: 700 ms into a sweep (its middle) and step 9 of
// the spinner.
constexpr timePoint frameTime = timePoint{} + 126s + 700ms;

// Two frames of a w × h window per theme and scale: view builds frame f (its
// element ids are the same in both, so the second frame may act on ids seen in
// the first); ready adjusts the laid-out last frame before it is painted.
void controlsGolden(const std::string& name, float w, float h,
                    const std::function<void(Context&, engine&, int)>& view,
                    const std::function<void(engine&)>& ready = nullptr) {
  text::fonttest::wideFontSet fonts;
  for (bool dark : {false, true}) {
    for (float scale : {1.0f, 2.0f}) {
      SCOPED_TRACE(name + (dark ? " dark " : " light ") + std::to_string(int(scale)));
      text::System sys;
      ASSERT_TRUE(testing::useCoreText(sys)) << "the CoreText stand-in cannot be bound";
      testing::testWindow win;
      win.e->text = &sys;
      win.h.dark = dark;
      win.h.sizeValue = {w, h, scale};
      for (int f = 0; f < 2; f++) {
        win.frame([&](Context& ctx) {
          context& c = win.c();
          c.now = frameTime;
          c.root->Padding(10)->Gap(10);
          view(ctx, *win.e, f);
          layoutTree(c.root, c.w, c.h);
          if (f == 0) return;
          if (ready) ready(*win.e);
          testing::paintMakingRoom(sys, *win.e, c, scale);
          testing::expectGoldenScene("controls", name + "-" + (dark ? "dark" : "light"), scale, win.e->scene);
        });
      }
    }
  }
}

// Makes n look held down by the primary button: its state pressed, with the press
// and the pointer moved onto it just while its look is computed (so several
// elements of one frame can each show their pressed look, and the others their
// hover look).
void holdDown(engine& e, node* n) {
  state* s = n->st;
  s->x = n->x, s->y = n->y, s->w = n->w, s->h = n->h;
  s->pressed = true;
  e.pointerIn = true;
  e.hover.push_back(n->id);
  n->styleFn = [&e, look = std::move(n->styleFn)](node* b) {
    e.pressed = b->st;
    e.pointerX = b->x + b->w / 2;
    e.pointerY = b->y + b->h / 2;
    look(b);
    e.pressed = nullptr;
  };
}

TEST(ControlsGolden, ButtonsAtRestHoveredAndPressed) {
  std::vector<node*> hovered, held;
  controlsGolden(
      "buttons", 300, 90,
      [&](Context& ctx, engine&, int) {
        hovered.clear(), held.clear();
        for (bool primary : {false, true}) {
          Row(ctx).Gap(8).Children([&] {
            const auto make = [&](std::string_view label) {
              return (primary ? PrimaryButton(ctx, label) : Button(ctx, label)).node();
            };
            make("Save");
            hovered.push_back(make("Hovered"));
            held.push_back(make("Pressed"));
          });
        }
      },
      [&](engine& e) {
        e.hover.clear();
        for (node* n : hovered) e.hover.push_back(n->id);
        for (node* n : held) holdDown(e, n);
      });
}

TEST(ControlsGolden, CheckboxesAndSwitches) {
  bool unchecked = false, checked = true, focused = false, off = false, on = true;
  node* ring = nullptr;
  controlsGolden(
      "toggles", 200, 130,
      [&](Context& ctx, engine&, int) {
        Checkbox(ctx, "Unchecked", &unchecked);
        Checkbox(ctx, "Checked", &checked);
        ring = Checkbox(ctx, "Keyboard focus", &focused).node();
        Row(ctx).Gap(12).Children([&] {
          Switch(ctx, &off);
          Switch(ctx, &on);
        });
      },
      [&](engine& e) {
        e.focused = ring->id;
        e.focusVisible = true;
      });
}

TEST(ControlsGolden, ProgressBarsAndSpinners) {
  controlsGolden("indicators", 220, 80, [&](Context& ctx, engine&, int) {
    Progress(ctx, 0.25);
    Progress(ctx, -1);  // the sweep, halfway across at the frame time
    Row(ctx).Gap(12).Children([&] {
      Spinner(ctx);
      Spinner(ctx);
    });
  });
}

TEST(ControlsGolden, DividersLinksAndDisclosureArrows) {
  uint64_t link = 0;
  const auto arrow = [](Context& ctx, float angle) {
    buildElement(ctx, [&](context& c) { return disclosureArrow(c, angle); });
  };
  controlsGolden("widgets", 220, 110, [&](Context& ctx, engine& e, int f) {
    // The link's hover underline is decided as it is built.
    if (f == 1) e.hover = {link};
    Row(ctx).Height(20).Gap(8).Children([&] {
      Text(ctx, "Left");
      Divider(ctx);
      Text(ctx, "Right");
    });
    Divider(ctx);
    link = Link(ctx, "A hovered link", "https://example.com").ID();
    Row(ctx).Gap(8).Children([&] {
      arrow(ctx, 0);
      arrow(ctx, 90);
      Row(ctx).Gap(8).Direction(RTL).Children([&] {
        arrow(ctx, 0);
        arrow(ctx, 90);
      });
    });
  });
}

}  // namespace controlsgolden_test
}  // namespace ruvi::ui
