#pragma once
// A test window whose engine lays text out on the fake text engine (10 points a
// rune, lines as high as the font size), for the layout tests.
#include <functional>
#include <string>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui {

struct layoutWindow {
  text::testing::fakeSystem<> fs;
  testing::testWindow w;
  layoutWindow() { w.e->text = &fs.sys; }

  context& c() { return w.c(); }
  node* box() { return c().newElement(kindBox); }
  node* label(const std::string& s) {
    node* t = c().newElement(kindText);
    t->text = s;
    return t;
  }
  // One frame: build, lay out at the window size, then check, inside the frame.
  void run(const std::function<void()>& build, const std::function<void()>& check) {
    w.frame([&](Context&) {
      build();
      layoutTree(c().root, c().w, c().h);
      check();
    });
  }
};

inline Rect box(const node* n) { return {n->x, n->y, n->w, n->h}; }

}  // namespace ruvi::ui
