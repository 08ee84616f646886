#pragma once
// Test support of the frame loop: an engine with a scripted view on a recording
// host, a fake clock and a text system on a fake engine.
#include <chrono>
#include <functional>

#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui::testing {

// A shaping engine whose glyphs can be made so large that five of them never fit
// into one atlas together.
class wideGlyphEngine : public text::testing::fakeEngine {
 public:
  bool huge = false;
  text::bitmap glyph(const text::FontRef&, std::uint32_t, float, float, text::Shade, bool) override {
    text::bitmap b;
    if (!huge) return b;
    b.w = 2040, b.h = 2040;
    b.pix.assign(static_cast<size_t>(b.w * b.h), 255);
    return b;
  }
};

struct frameRig {
  text::testing::fakeSystem<wideGlyphEngine> fs;
  recordingHost h;
  std::shared_ptr<engine> e;
  timePoint t = timePoint{} + std::chrono::seconds(100);
  std::function<void(context&)> body;  // the view's work in every pass
  int views = 0;

  frameRig() {
    h.sizeValue = {200, 100, 1};
    e = engine::newRuntime(
        [this](Context& ctx) {
          views++;
          if (body) body(*ctx.build());
        },
        &h);
    e->text = &fs.sys;
    e->clock = [this] { return t; };
  }
  // A frame event from the window.
  void frame() { e->event(platform::SurfaceEvent{}); }
  void send(platform::SurfaceEventKind k) {
    platform::SurfaceEvent ev;
    ev.Kind = k;
    e->event(ev);
  }
  // A box of a fixed size under the current parent.
  static node* box(context& c, float w = 20, float h = 20) {
    node* n = c.newElement(kindBox);
    n->width = {w, unitPoints};
    n->height = {h, unitPoints};
    return n;
  }
};

}  // namespace ruvi::ui::testing
