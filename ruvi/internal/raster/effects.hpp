#pragma once
// Custom effects on the CPU: the backdrop reader, which copies the frame pixels
// behind an effect into a down-sampled, blurred image on the 1/255 grid (as an
// 8-bit texture would hold them), so that both renderers hand effects the same
// values. The drawing of effect operations is renderer::effect and
// renderer::maskedEffect.
#include <cstdint>
#include <vector>

#include "ruvi/internal/raster/team.hpp"
#include "ruvi/internal/scene/effect.hpp"

namespace ruvi::raster {

struct Image;

// One renderer's backdrop: rebuilt for every effect that reads one, its buffers
// reused from effect to effect and frame to frame.
class backdrop {
 public:
  // The backdrop last read; the caller sets its Transform before handing it out.
  scene::BackdropImage img;

  // Averages and blurs the frame pixels of geometry g into img.
  void read(const Image& f, const scene::Backdrop& g);

  // Runs one pass (0 average, 1 horizontal blur, 2 vertical blur) over count
  // lines, on several members when count × cost is worth it.
  void run(int pass, int64_t count, int64_t cost);
  void line(int member, int i);
  // Pass 0 for texel row j.
  void average(const Image& f, int64_t j);
  // One line of a blur pass with the current weights: count values step apart
  // from line × stride in src, written to the same places in dst.
  void blur(std::vector<float>& dst, const std::vector<float>& src, int64_t step, int64_t stride, int64_t count,
            int64_t line) const;

 private:
  std::vector<float> tmp_;      // horizontally blurred texels
  std::vector<float> weights_;  // Gaussian weights of offsets 0 to Radius (at most the longest line)
  float norm_ = 1;              // divisor: the sum of all weights of the kernel
  float edge_ = 0;              // summed weights of offsets past the longest line
  team lines_;
  const Image* dst_ = nullptr;  // the frame being read, during read only
  int pass_ = 0;
};

}  // namespace ruvi::raster
