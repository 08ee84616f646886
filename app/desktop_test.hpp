#pragma once
// What the region and live-translation tests share: a virtual desktop whose displays
// the in-memory backend reports too (screenshots come from the desktop's
// framebuffers through the capture stand-in, recognition from the real recogniser),
// and pointer input sent to a window's surface frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/goldentest.hpp"
#include "internal/platform/binding.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/testscreen.hpp"
#include "ruvi/testing/harness/app.hpp"
#include "standin/desktop/desktop.h"

namespace zindrel::testing {

inline constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Waits up to 20 s (the machine may be busy) for cond, checked on the main thread.
template <class F>
bool waitOnMain(F&& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (ruvi::onMainValue([&] { return static_cast<bool>(cond()); })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

class DesktopFixture : public ruvi::testing::WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    ASSERT_TRUE(platform::ensureLoaded());
    platform::SetResourceDir(ZR_RESOURCE_DIR);
    zrd_reset();
    zrd_set_permission(zrd_permission_screen_recording, 1);
    ruvi::onMain([&] {
      savedFont_ = ruvi::testing::Be()->theme().uiFont;
      savedDisplays_ = ruvi::testing::Be()->screen().displays;
      ruvi::testing::Be()->theme().uiFont = "DejaVu Sans";
    });
  }
  void TearDown() override {
    EXPECT_TRUE(platform::testing::waitForScreenshots());
    zrd_reset();
    // The backend is the whole program's: later tests find it as it was.
    ruvi::onMain([&] {
      ruvi::testing::Be()->theme().uiFont = savedFont_;
      ruvi::testing::Be()->screen().displays = savedDisplays_;
    });
    WindowsFixture::TearDown();
  }
  // A display of the desktop and of the backend, filled with one colour.
  void addDisplay(std::uint32_t id, int x, int y, int w, int h, std::uint8_t grey = 235) {
    ASSERT_EQ(zrd_add_display(id, x, y, w, h, 1), 0);
    zrd_fill_color(id, grey, grey, grey, 255);
    ruvi::onMain([&] {
      ruvi::platform::Display d;
      d.ID = id;
      d.Bounds = {x, y, w, h};
      d.WorkArea = d.Bounds;
      d.ScaleFactor = 1;
      auto& displays = ruvi::testing::Be()->screen().displays;
      if (!ownDisplays_) displays.clear();  // the desktop's displays replace the default one
      ownDisplays_ = true;
      d.Primary = displays.empty();
      displays.push_back(d);
    });
  }
  bool ownDisplays_ = false;
  std::string savedFont_;
  std::vector<ruvi::platform::Display> savedDisplays_;

  void drawText(std::uint32_t id, double x, double y, const std::string& text, double size = 20) {
    const std::uint8_t ink[4] = {20, 20, 20, 255}, none[4] = {0, 0, 0, 0};
    ASSERT_EQ(zrd_draw_text(id, kSans, size, ink, none, x, y, text.c_str()), 0);
  }
};

// A window's surface driven frame by frame.
struct surfaceDriver {
  std::shared_ptr<ruvi::platformtest::Surface> surface;

  int frames() const { return ruvi::onMainValue([&] { return surface->framesPresented; }); }
  // Sends the event and waits for the frame it leads to, if any.
  bool send(ruvi::platform::SurfaceEventKind kind, double x, double y, int button = 0) {
    ruvi::onMain([&] { surface->Send({.Kind = kind, .X = x, .Y = y, .Button = button}); });
    ruvi::testing::AfterBackendLoop();
    return waitOnMain([&] { return !surface->FramePending(); });
  }
  // Press at (ax, ay), move to (bx, by) in two steps, release there.
  bool drag(double ax, double ay, double bx, double by) {
    using K = ruvi::platform::SurfaceEventKind;
    return send(K::PointerMove, ax, ay) && send(K::ButtonPress, ax, ay) &&
           send(K::PointerMove, (ax + bx) / 2, (ay + by) / 2) && send(K::PointerMove, bx, by) &&
           send(K::ButtonRelease, bx, by);
  }
  // The last frame against a PNG golden of testdata/.
  void expectGolden(const std::string& name) {
    ruvi::onMain([&] {
      ASSERT_TRUE(surface->lastFrame);
      const auto& f = *surface->lastFrame;
      const std::vector<std::uint8_t> rgba = base::goldentest::FromBGRA(f.pixels);
      const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/" + name + ".png";
      EXPECT_TRUE(base::goldentest::Golden(path, f.width, f.height, base::goldentest::Straight(rgba))) << path;
    });
  }
};

}  // namespace zindrel::testing
