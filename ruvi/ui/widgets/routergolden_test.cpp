// Page changes half way, rendered by the CPU renderer at scale 1 and 2 and
// compared with testdata/router-<name>-<scale>x.png: a forward slide (the new
// page at half offset with its shadow over the old one, moved back and dimmed)
// and a fade (ZR_UPDATE_GOLDEN=1 writes the files afresh).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/goldenscene_test.hpp"
#include "ruvi/ui/widgets/router.hpp"

namespace ruvi::ui {
namespace {

using namespace std::chrono_literals;

// A page: a title and two cards in the page's colour.
void goldenPage(context& c, const Route& r, Color accent) {
  node* title = c.newElement(kindText);
  title->text = r.Path();
  title->FontSize(15)->TextColor(RGB(28, 28, 30));
  for (float w : {160.0f, 110.0f}) {
    node* card = c.newElement(kindBox)->Size(w, 34)->Radius(8)->Background(accent)->MarginY(4);
    c.children(card, [&] {
      c.newElement(kindBox)->Size(w - 40, 8)->Radius(4)->Background(RGBA(255, 255, 255, 200))->Margin(8, 0, 0, 10);
    });
  }
}

// Three frames: /a shown, the change to `to`, and half way through a linear
// 100 ms change, which is compared.
void routerGolden(const std::string& name, const char* to) {
  Router router;
  testing::goldenFrames("router", name, 240, 150, 3, [&](context& c, int f) {
    if (f == 0) {
      router = Router{};
      router.Animation = std::make_shared<Animation>();
      router.Animation->Duration = 100ms;
      router.Animation->Ease = Linear;
      router.Push("/a");
    }
    if (f == 1) router.Push(to);
    const motionDuration at[] = {0ms, 0ms, 50ms};
    c.now = timePoint{} + 1s + at[f];
    router.View(*c.rt->public_, [&](Route& r) {
      const Color accent = r.Path() == "/a" ? RGB(66, 110, 220) : RGB(40, 160, 110);
      r.page->Padding(10);
      goldenPage(c, r, accent);
    });
  });
}

TEST(RouterGolden, ForwardSlideHalfWay) { routerGolden("slide", "/a/b"); }

TEST(RouterGolden, FadeHalfWay) { routerGolden("fade", "/b"); }

}  // namespace
}  // namespace ruvi::ui
