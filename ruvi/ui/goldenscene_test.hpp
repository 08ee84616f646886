#pragma once
// The toolkit's golden tests: a frame's scene rendered on the CPU and compared with
// testdata/<prefix>-<name>-<scale>x.png (ZR_UPDATE_GOLDEN=1 writes it afresh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/system.hpp"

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

}  // namespace ruvi::ui::testing
