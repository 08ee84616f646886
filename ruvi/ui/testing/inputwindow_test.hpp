#pragma once
// Test support of input: surface events made short, and a window of the in-memory
// backend whose view the test scripts, driven by surface events sent straight to
// its surface, with frames run only on demand under an injected engine clock (views
// capture the test's locals, so none may run once the test body is over). What the
// window host hands the platform (cursor, text input, drop formats, the active data
// drag) is read from the surface's recorded fields, the rest from the backend
// (pop-up choice, clipboard).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/testing/harness/app.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace ruvi::ui::testing {

using K = platform::SurfaceEventKind;

// A surface event of kind k at (x, y).
inline platform::SurfaceEvent surfaceEvent(K k, double x = 0, double y = 0, int button = 0, int clicks = 1,
                                           platform::Modifiers mods = 0) {
  platform::SurfaceEvent ev;
  ev.Kind = k;
  ev.X = x, ev.Y = y;
  ev.Button = button;
  ev.Clicks = clicks;
  ev.Mods = mods;
  return ev;
}

// A key event of kind k (down or up); the physical key is the key unless given.
inline platform::SurfaceEvent keySurfaceEvent(K k, platform::Key key, platform::Modifiers mods = 0,
                                              platform::Key physical = platform::KeyNone) {
  platform::SurfaceEvent ev = surfaceEvent(k);
  ev.Key = key;
  ev.PhysicalKey = physical != platform::KeyNone ? physical : key;
  ev.Mods = mods;
  return ev;
}

// An absolutely placed box under the current parent.
inline Element placed(Context& ctx, float x, float y, float w, float h) {
  return Box(ctx).Absolute().Left(x).Top(y).Size(w, h);
}

class InputWindow : public ruvi::testing::WindowsFixture {
 protected:
  std::shared_ptr<Window> w;
  std::shared_ptr<platformtest::Surface> surface;
  windowHost* host = nullptr;
  // The engine clock (nanoseconds after its zero), read on the main thread.
  std::atomic<int64_t> clockNS{int64_t{100} * 1000000000};
  std::function<void(Context&)> view;  // replaced by tests between frames
  int passes = 0;

  // Opens a hidden window w × h showing view and runs its first frame.
  void open(std::function<void(Context&)> v, int width = 300, int height = 200) {
    view = std::move(v);
    auto content = View([this](Context& ctx) {
      passes++;
      if (view) view(ctx);
    });
    content->attached = [this](windowHost& h) {
      host = &h;
      h.rt->clock = [this] { return timePoint{} + std::chrono::nanoseconds(clockNS.load()); };
    };
    ruvi::onMain([&] {
      WindowOptions o;
      o.Hidden = true;
      o.Width = width;
      o.Height = height;
      o.Content = content;
      w = NewWindow(std::move(o));
      surface = std::static_pointer_cast<platformtest::Window>(nativeWindow(w))->TestSurface();
      surface->holdFrames = true;
    });
    frame();
  }
  engine& eng() { return *host->rt; }
  // Moves the engine clock on.
  void advance(std::chrono::milliseconds d) { clockNS += std::chrono::nanoseconds(d).count(); }
  // Sends an event now on the main thread; whether the content handled it.
  bool send(const platform::SurfaceEvent& ev) {
    return ruvi::onMainValue([&] { return surface->Send(ev); });
  }
  // Runs a frame now (frames the window asks for run only so).
  void frame() { send(surfaceEvent(K::Frame)); }
  // Whether the window asks for no frame, now or at a later time: nothing moves
  // and nothing waits to be repainted (a frame of the same state draws the same).
  bool atRest() {
    return ruvi::onMainValue(
        [&] { return !surface->FramePending() && !eng().held && eng().repaintDue == timePoint{}; });
  }
  // Runs frames, the clock moving step before each, while the window asks for
  // them; whether it came to rest within limit frames. A view that no longer
  // moves is drawn once, not once more per display frame.
  bool runToRest(std::chrono::milliseconds step = std::chrono::milliseconds(16), int limit = 250) {
    for (int i = 0; i < limit; i++) {
      if (atRest()) return true;
      advance(step);
      frame();
    }
    return atRest();
  }
  // A key press, no frame following; whether the content handled it.
  bool key(platform::Key k, platform::Modifiers mods = 0, platform::Key physical = platform::KeyNone) {
    return send(keySurfaceEvent(K::KeyPress, k, mods, physical));
  }
  // Pointer events, each followed by a frame.
  void move(double x, double y, platform::Modifiers mods = 0) {
    send(surfaceEvent(K::PointerMove, x, y, 0, 0, mods));
    frame();
  }
  void press(double x, double y, int button = 0, int clicks = 1, platform::Modifiers mods = 0) {
    send(surfaceEvent(K::ButtonPress, x, y, button, clicks, mods));
    frame();
  }
  void release(double x, double y, int button = 0, int clicks = 1, platform::Modifiers mods = 0) {
    send(surfaceEvent(K::ButtonRelease, x, y, button, clicks, mods));
    frame();
  }
  void click(double x, double y, int button = 0, int clicks = 1, platform::Modifiers mods = 0) {
    press(x, y, button, clicks, mods);
    release(x, y, button, clicks, mods);
  }
  // What the window host handed the platform, read on the main thread.
  platform::Cursor cursor() { return ruvi::onMainValue([&] { return surface->cursor; }); }
  platform::TextInputState textInput() { return ruvi::onMainValue([&] { return surface->textInput; }); }
  std::vector<transfer::Format> dropFormats() { return ruvi::onMainValue([&] { return surface->dropFormats; }); }
  bool dragging() { return ruvi::onMainValue([&] { return surface->Dragging(); }); }
  std::string clipboardText() { return ruvi::onMainValue([] { return ruvi::testing::Be()->clipboard().ReadText(); }); }
  // The item the next pop-up menu reports as chosen (none: dismissed).
  void popupChoice(std::optional<int64_t> item) {
    ruvi::onMain([&] { ruvi::testing::Be()->popupChoice = item; });
  }
  // Runs f on the main thread with the engine.
  template <class F>
  auto onEngine(F&& f) {
    return ruvi::onMainValue([&] { return f(eng()); });
  }
};

}  // namespace ruvi::ui::testing
