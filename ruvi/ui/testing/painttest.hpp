#pragma once
// Test support of the painter: a window whose engine lays text out on the fake
// engine, with frames that build a tree, place its boxes by hand (or lay it out),
// paint it and let the test look at the scene before the pass's records die.
#include <functional>
#include <string>
#include <vector>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui::testing {

struct paintWindow {
  text::testing::fakeSystem<> fs;
  testWindow w;
  float width, height, scale;

  explicit paintWindow(float wd = 200, float ht = 100, float sc = 1) : width(wd), height(ht), scale(sc) {
    w.e->text = &fs.sys;
    w.h.sizeValue = {wd, ht, sc};
  }

  engine& e() { return *w.e; }
  context& c() { return w.c(); }
  const std::vector<scene::Op>& ops() { return w.e->scene.Ops; }

  // A box under the current parent placed at (x, y, w, h), window coordinates.
  node* box(float x, float y, float bw, float bh) {
    node* n = c().newElement(kindBox);
    n->x = x, n->y = y, n->w = bw, n->h = bh;
    return n;
  }

  // One frame: build (the root's background made transparent first, so only the
  // test's elements paint), lay out when asked, paint, then check.
  void run(const std::function<void()>& build, const std::function<void()>& check, bool layout = false) {
    w.frame([&](Context&) {
      node* r = c().root;
      r->bg = {};
      r->x = r->y = 0;
      r->w = width, r->h = height;
      build();
      if (layout) layoutTree(r, width, height);
      e().paint(r, width, height, scale);
      check();
    });
  }
};

}  // namespace ruvi::ui::testing
