#pragma once
// The toolkit's golden tests: a frame's scene rendered on the CPU and compared with
// testdata/<prefix>-<name>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes it afresh).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/internal/text/widefonts_test.hpp"
#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui::testing {

inline void expectGoldenScene(const std::string& prefix, const std::string& name, float scale,
                              const scene::Scene& s) {
  raster::Renderer r;
  r.Render(s);
  const std::vector<uint8_t> got = base::goldentest::Straight(r.Image.RGBA());
  const std::string path =
      std::string(ZR_SOURCE_DIR) + "/testdata/" + prefix + "-" + name + "-" + std::to_string(int(scale)) + "x.png";
  EXPECT_TRUE(base::goldentest::Golden(path, static_cast<int>(s.Width), static_cast<int>(s.Height), got)) << path;
}

// Text shaped by the CoreText stand-in in DejaVu Sans, as every text golden draws
// it; false when the stand-in cannot be bound.
[[nodiscard]] inline bool useCoreText(text::System& sys) {
  auto eng = text::newCoreText();
  if (!eng) return false;
  sys.setEngine(std::move(*eng));
  sys.SetUIFamily("DejaVu Sans");
  return true;
}

// Paints the laid-out root of c, once more after making room when an atlas was full.
inline void paintMakingRoom(text::System& sys, engine& e, context& c, float scale) {
  for (int i = 0; i < 3; i++) {
    sys.BeginFrame();
    e.paint(c.root, c.w, c.h, scale);
    if (!sys.Full()) break;
    sys.MakeRoom();
  }
}

// Runs fn at scale 1 and 2 on a fresh rig (a frameRig) of a w × h window whose text
// goes through the CoreText stand-in.
template <class Rig>
void eachGoldenScale(float w, float h, const std::function<void(Rig&, float)>& fn) {
  text::fonttest::wideFontSet fonts;
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    text::System sys;
    ASSERT_TRUE(useCoreText(sys)) << "the CoreText stand-in cannot be bound";
    Rig r;
    r.e->text = &sys;
    r.h.sizeValue = {w, h, scale};
    fn(r, scale);
  }
}

// frames frames of a w × h window on the CoreText stand-in at scale 1 and 2: view
// builds frame f on a white root padded by 10, layout runs, placed (when given)
// adjusts the boxes, and the paint of the last frame is compared with the golden.
inline void goldenFrames(const std::string& prefix, const std::string& name, float w, float h, int frames,
                         const std::function<void(context&, int)>& view,
                         const std::function<void()>& placed = nullptr) {
  text::fonttest::wideFontSet fonts;
  for (float scale : {1.0f, 2.0f}) {
    text::System sys;
    ASSERT_TRUE(useCoreText(sys)) << "the CoreText stand-in cannot be bound";
    testWindow win;
    win.e->text = &sys;
    win.h.sizeValue = {w, h, scale};
    for (int f = 0; f < frames; f++) {
      win.frame([&](Context&) {
        context& c = win.c();
        c.root->Background(RGB(255, 255, 255))->Padding(10);
        view(c, f);
        layoutTree(c.root, c.w, c.h);
        if (placed) placed();
        paintMakingRoom(sys, *win.e, c, scale);
        if (f == frames - 1) expectGoldenScene(prefix, name, scale, win.e->scene);
      });
    }
  }
}

}  // namespace ruvi::ui::testing
