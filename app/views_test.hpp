#pragma once
// The view test harness of the application's windows: a framework window on the
// in-memory backend showing one view, in the light or dark appearance and at a
// chosen scale, whose frames run only on demand under the engine's fake clock
// (ruvi::ui::testing::InputWindow). Tests find elements by their keys, hover,
// press, click, type and send keys through the test backend's surface events,
// read the element tree of the last pass, compare the frame the CPU renderer
// presented with a PNG golden in app/testdata/ (ZR_UPDATE_GOLDEN=1 rewrites it),
// and draw the same view again through the GPU path (a host layer of the
// QuartzCore stand-in, the Metal backend, the software GPU) to compare the two
// frames within 2 of 255 per channel.
//
//   class MyView : public zindrel::viewtest::ViewWindow {};
//   TEST_F(MyView, Hover) {
//     openView([&](ui::Context& ctx) { ... }, {.width = 300, .height = 200, .dark = true});
//     hoverKey("copy");
//     EXPECT_TRUE(expectGolden("my-view-dark"));
//   }
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/style.hpp"
#include "base/goldentest.hpp"
#include "base/sanitizers.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/testing/inputwindow_test.hpp"
#include "standin/QuartzCore/QuartzCore.h"
#include "standin/objc/runtime.hpp"
#include "ruvi/ui/text/popup_menu.hpp"

namespace zindrel::viewtest {

namespace ui = ruvi::ui;
using ruvi::testing::Be;
using K = ruvi::platform::SurfaceEventKind;

struct viewOptions {
  int width = 320, height = 240;  // points
  double scale = 1;
  bool dark = false;
  bool gpu = false;  // present through a host layer and the Metal backend
  ruvi::TitleBarStyle titleBarStyle;  // "hidden": the content runs under the title bar
  int titleBarHeight = 0;             // of a hidden title bar; 0: the backend's
};

// A frame as straight RGBA rows.
struct capturedFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Straight RGBA from premultiplied BGRA, as both renderers hand frames over.
inline std::vector<uint8_t> straightFromBGRA(const std::vector<uint8_t>& bgra) {
  return base::goldentest::StraightRGBA(bgra, true);
}

class ViewWindow : public ui::testing::InputWindow {
 protected:
  ruvi::text::fonttest::wideFontSet fonts;
  viewOptions opts;
  id layer = nullptr;
  // The last pop-up menu the view asked for and how to answer it (main thread);
  // it is not shown: chooseMenuItem answers it.
  std::shared_ptr<ruvi::platform::Menu> menuShown;
  std::function<void(int64_t)> menuAnswer;

  void TearDown() override {
    ruvi::onMain([&] {
      if (w) w->destroy();  // views capture the test's locals
      Be()->theme().SetSystemDark(false);
    });
    if (layer) objc_release(layer), layer = nullptr;
    InputWindow::TearDown();
  }

  // Opens a hidden window showing view and runs its first frame.
  void openView(std::function<void(ui::Context&)> v, viewOptions o = {}) {
    opts = o;
    view = std::move(v);
    auto content = ui::View([this](ui::Context& ctx) {
      passes++;
      if (view) view(ctx);
    });
    attachHarness(*content);
    ruvi::onMain([&] {
      setAppearance(o);
      ruvi::WindowOptions wo;
      wo.Hidden = true;
      wo.Width = o.width;
      wo.Height = o.height;
      wo.Content = content;
      wo.TitleBarStyle = o.titleBarStyle;
      wo.TitleBarHeight = o.titleBarHeight;
      adoptWindow(ruvi::NewWindow(std::move(wo)));
    });
    frame();
  }
  // The pieces of openView for a window that its own code makes (set opts first):
  // the fake clock and the pop-up menu catcher on content before the window opens;
  // the font and appearance (main thread); then, on the main thread, the window
  // itself, whose frames the test runs, presenting through a host layer of
  // opts.width × opts.height when opts.gpu is set.
  void attachHarness(ui::Content& content) {
    content.attached = [this](ui::windowHost& h) {
      host = &h;
      h.rt->clock = [this] { return ui::timePoint{} + std::chrono::nanoseconds(clockNS.load()); };
      h.conn->PopupMenu = [this](std::shared_ptr<ruvi::platform::Menu> m, double, double,
                                 std::function<void(int64_t)> answer) {
        menuShown = std::move(m);
        menuAnswer = std::move(answer);
      };
    };
  }
  void setAppearance(const viewOptions& o) {
    Be()->theme().uiFont = "DejaVu Sans";
    Be()->theme().SetSystemDark(o.dark);
  }
  void adoptWindow(std::shared_ptr<ruvi::Window> win) {
    if (opts.gpu && !layer) {
      layer = objc::Send(objc::Send(objc_getClass("CALayer"), "alloc"), "init");
      objc::Send<void>(layer, "setBounds:", CGRect{{0, 0}, {double(opts.width), double(opts.height)}});
    }
    w = std::move(win);
    surface = std::static_pointer_cast<ruvi::platformtest::Window>(ruvi::nativeWindow(w))->TestSurface();
    surface->holdFrames = true;
    surface->scale = opts.scale;
    if (opts.gpu) surface->native.Layer = reinterpret_cast<uintptr_t>(layer);
  }
  // Switches the appearance; the next frame draws in it.
  void setDark(bool dark) {
    ruvi::onMain([&] { Be()->theme().SetSystemDark(dark); });
    frame();
  }

  // The first element of the last pass, in tree order from `from` (its later
  // siblings and their subtrees included; none: the root), that match accepts (none:
  // nullptr); main thread only.
  ui::node* findNodeIf(const std::function<bool(const ui::node&)>& match, ui::node* from = nullptr) {
    std::function<ui::node*(ui::node*)> walk = [&](ui::node* n) -> ui::node* {
      for (; n; n = n->next) {
        if (match(*n)) return n;
        if (ui::node* f = walk(n->first)) return f;
      }
      return nullptr;
    };
    return walk(from ? from : eng().c.root);
  }
  // The element of the last pass keyed k (none: nullptr); main thread only.
  ui::node* findNode(const ui::Key& k) {
    return findNodeIf([&](const ui::node& n) { return n.key == k; });
  }
  // Whether the last pass has an element keyed k.
  bool has(const ui::Key& k) {
    return ruvi::onMainValue([&] { return findNode(k) != nullptr; });
  }
  // Whether the element keyed k is there and disabled.
  bool disabled(const ui::Key& k) {
    return ruvi::onMainValue([&] {
      ui::node* n = findNode(k);
      return n && n->IsDisabled();
    });
  }
  // Whether an element of the last pass shows exactly text.
  bool shows(std::string_view text) {
    return ruvi::onMainValue([&] { return findNodeIf([&](const ui::node& n) { return n.text == text; }) != nullptr; });
  }
  // The element of the last pass labelled label for assistive technology (none:
  // nullptr); its fields are read on the main thread.
  ui::node* labelled(std::string_view label) {
    return ruvi::onMainValue([&] { return findNodeIf([&](const ui::node& n) { return n.label == label; }); });
  }
  // Clicks the middle of the element labelled label.
  void clickLabelled(std::string_view label) {
    const ui::Rect r = ruvi::onMainValue([&] {
      ui::node* n = labelled(label);
      return n ? n->Bounds() : ui::Rect{};
    });
    ASSERT_GT(r.W, 0) << "nothing labelled " << label;
    click(r.X + r.W / 2, r.Y + r.H / 2);
  }
  // The window rectangle of the element keyed k (all zero when there is none).
  ui::Rect bounds(const ui::Key& k) {
    return ruvi::onMainValue([&] {
      ui::node* n = findNode(k);
      return n ? n->Bounds() : ui::Rect{};
    });
  }
  // Runs f on the main thread with the root of the last pass's element tree.
  template <class F>
  auto onTree(F&& f) {
    return ruvi::onMainValue([&] { return f(eng().c.root); });
  }
  std::pair<double, double> centre(const ui::Key& k) {
    const ui::Rect r = bounds(k);
    EXPECT_GT(r.W, 0) << "no element keyed " << k.literal();
    return {r.X + r.W / 2, r.Y + r.H / 2};
  }
  void hoverKey(const ui::Key& k) {
    auto [x, y] = centre(k);
    move(x, y);
  }
  void pressKey(const ui::Key& k) {
    auto [x, y] = centre(k);
    press(x, y);
  }
  void releaseKey(const ui::Key& k) {
    auto [x, y] = centre(k);
    release(x, y);
  }
  void clickKey(const ui::Key& k) {
    auto [x, y] = centre(k);
    click(x, y);
  }
  // The items of the last pop-up menu (none: no menu was asked for).
  std::vector<ruvi::platform::MenuItem> menuItems() {
    return ruvi::onMainValue([&] {
      std::vector<ruvi::platform::MenuItem> out;
      if (menuShown)
        for (const auto& item : menuShown->Items) out.push_back(*item);
      return out;
    });
  }
  // Chooses the item labelled label in the last pop-up menu, then runs a frame;
  // whether there was one.
  bool chooseMenuItem(std::string_view label) {
    const bool found = ruvi::onMainValue([&] {
      if (!menuShown || !menuAnswer) return false;
      for (const auto& item : menuShown->Items)
        if (item->Label == label) {
          auto answer = std::move(menuAnswer);
          menuShown = nullptr;
          answer(item->ID);
          return true;
        }
      return false;
    });
    frame();
    return found;
  }
  // The pointer leaves the window.
  void leave() {
    send(ui::testing::surfaceEvent(K::PointerLeave));
    frame();
  }
  // Text typed into the focused element, then a frame.
  void type(std::string_view text) {
    auto ev = ui::testing::surfaceEvent(K::InsertText);
    ev.Text = std::string(text);
    send(ev);
    frame();
  }
  // A key pressed and released, then a frame.
  void sendKey(ruvi::platform::Key k, ruvi::platform::Modifiers mods = 0) {
    key(k, mods);
    send(ui::testing::keySurfaceEvent(K::KeyRelease, k, mods));
    frame();
  }
  // Moves the clock on in steps of one frame (16 ms), running a frame each.
  void run(std::chrono::milliseconds d) {
    for (auto left = d; left > std::chrono::milliseconds(0); left -= std::chrono::milliseconds(16)) {
      advance(std::min(left, std::chrono::milliseconds(16)));
      frame();
    }
  }

  // The frame the CPU renderer presented last.
  capturedFrame cpuFrame() {
    return ruvi::onMainValue([&] {
      capturedFrame out;
      if (!surface->lastFrame) return out;
      const auto& f = *surface->lastFrame;
      out.width = f.width, out.height = f.height;
      out.rgba = straightFromBGRA(f.pixels);
      return out;
    });
  }
  // The drawable the GPU path presented last (a window opened with gpu).
  capturedFrame gpuFrame() {
    // A frame the renderer skipped to catch up with the display (the GPU still busy
    // with the one before) asks for another, which this harness holds until a test
    // sends it: send those once the GPU has finished, so the drawable read is the
    // one of the window's last state, not of a state before it.
    for (int i = 0; i < 8 && ruvi::onMainValue([&] { return surface->FramePending(); }); i++) {
      zrqc_presented(nullptr, nullptr, nullptr, nullptr, 0);  // waits for the GPU
      frame();
    }
    capturedFrame out;
    unsigned long format = 0;
    if (zrqc_presented(&out.width, &out.height, &format, nullptr, 0) <= 0 || format != 80) return {};
    out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
    zrqc_presented(nullptr, nullptr, nullptr, out.rgba.data(), out.rgba.size());
    base::goldentest::MakeStraightRGBA(out.rgba, true);
    return out;
  }
  // Whether the last CPU frame matches app/testdata/<name>.png.
  bool expectGolden(const std::string& name) { return expectGolden(name, cpuFrame()); }
  // Whether f, a frame the CPU renderer presented, matches app/testdata/<name>.png.
  bool expectGolden(const std::string& name, const capturedFrame& f) {
    EXPECT_GT(f.width, 0) << "no frame was presented";
    const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/" + name + ".png";
    const bool ok = base::goldentest::Golden(path, f.width, f.height, f.rgba);
    EXPECT_TRUE(ok) << path;
    return ok;
  }
  // Light and dark at scale 1 and 2: open (which opens the window and runs its
  // first frame), ready (which brings it to the state pictured) and the frames the
  // window asks for until it is at rest, on the CPU renderer against
  // app/testdata/<prefix>-<light|dark>-<scale>x.png, then again through the
  // software GPU, which must draw the same within 2 of 255. The window is destroyed
  // after each drawing.
  void goldenSet(const std::string& prefix, viewOptions o, const std::function<void(const viewOptions&)>& open,
                 const std::function<void()>& ready);
};

// The renderers a golden test draws with: the CPU against the golden file, then
// the software GPU against the CPU's frame. Under the sanitizers the software GPU
// takes minutes a window (ThreadSanitizer checks every pixel it writes: a golden
// set took longer than the stage's 15-minute limit), so those builds check the CPU
// drawings only; plain builds compare both. The comparison is one of pixels, which
// the plain build makes in full.
inline std::vector<bool> renderers() {
#if ZR_UNDER_ASAN || ZR_UNDER_TSAN
  return {false};
#else
  return {false, true};
#endif
}

// How many channels of a and b differ by more than tolerance (every channel when
// the sizes differ); the first few are reported as failures.
inline int differingChannels(const capturedFrame& a, const capturedFrame& b, int tolerance = 2) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) {
    ADD_FAILURE() << "frames of " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
    return int(std::max(a.rgba.size(), b.rgba.size()));
  }
  int bad = 0;
  for (size_t i = 0; i < a.rgba.size(); i++) {
    if (std::abs(int(a.rgba[i]) - int(b.rgba[i])) > tolerance && bad++ < 5)
      ADD_FAILURE() << "pixel " << (i / 4) % size_t(a.width) << "," << (i / 4) / size_t(a.width) << " channel "
                    << i % 4 << ": " << int(a.rgba[i]) << " against " << int(b.rgba[i]);
  }
  return bad;
}

inline void ViewWindow::goldenSet(const std::string& prefix, viewOptions o,
                                  const std::function<void(const viewOptions&)>& open,
                                  const std::function<void()>& ready) {
  for (bool dark : {false, true})
    for (double scale : {1.0, 2.0}) {
      const std::string name = prefix + (dark ? "-dark-" : "-light-") + std::to_string(int(scale)) + "x";
      SCOPED_TRACE(name);
      capturedFrame cpu;
      for (bool gpu : renderers()) {
        o.dark = dark, o.scale = scale, o.gpu = gpu;
        open(o);
        ready();
        EXPECT_TRUE(runToRest()) << "the view still moves";
        if (!gpu) {
          cpu = cpuFrame();
          expectGolden(name, cpu);
        } else {
          EXPECT_EQ(differingChannels(gpuFrame(), cpu), 0);
        }
        ruvi::onMain([&] { w->destroy(); });
      }
    }
}

}  // namespace zindrel::viewtest
