#pragma once
// Tests that steady frames allocate nothing: a window of the given size at scale 2
// on a recording host with a fake text engine whose glyphs are inked boxes, its
// clock moved on 8.33 ms before each frame, and the frames' allocations counted on
// the calling thread (base::ThreadNewCount; whole frames run on it: build, layout, commit, paint into the
// scene). Include it in one file of a test program: it replaces the program's global
// operator new (base/newcount.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/newcount.hpp"
#include "base/sanitizers.hpp"
#include "ruvi/internal/text/fakeengine_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"
#include "ruvi/ui/testing/inkedglyphs.hpp"

namespace ruvi::ui::testing {

// The sanitizer builds are unoptimised and count what their checks make: frames are
// counted in the plain build.
#if ZR_UNDER_ASAN || ZR_UNDER_TSAN
inline constexpr bool steadyFramesCounted = false;
#else
inline constexpr bool steadyFramesCounted = true;
#endif

struct steadyWindow {
  text::testing::fakeSystem<inkedGlyphs> fs;
  recordingHost h;
  timePoint t = timePoint{} + std::chrono::seconds(100);
  std::shared_ptr<engine> e;
  int invalidated = 0;  // the host's invalidations passed on to the engine

  steadyWindow(std::function<void(Context&)> view, float width, float height) {
    h.sizeValue = {width, height, 2};
    e = engine::newRuntime(std::move(view), &h);
    e->text = &fs.sys;
    e->clock = [this] { return t; };
  }
  // What n frames allocate after `warm` frames, `each` running before every frame.
  int64_t allocsOver(int warm, int n, const std::function<void()>& each = [] {}) {
    const auto frame = [&] {
      t += std::chrono::microseconds(8330);
      each();
      // As a window does, an invalidation asked for during a frame makes the next
      // one a full frame (the recording host only counts it): without this a view
      // that asks to be laid out again, while a spinner schedules repaints, would
      // never run again.
      if (const int asked = h.count(recordingHost::opInvalidate); asked != invalidated) {
        invalidated = asked;
        e->changed();
      }
      e->event(platform::SurfaceEvent{});
    };
    for (int i = 0; i < warm; i++) frame();
    const int64_t before = base::ThreadNewCount();
    for (int i = 0; i < n; i++) frame();
    return base::ThreadNewCount() - before;
  }
};

}  // namespace ruvi::ui::testing
