#include "ruvi/internal/platform/access.hpp"
#include "ruvi/internal/platform/geometry.hpp"

namespace ruvi::platform {

// Written with the comparisons true for the inside, so NaN falls outside.
bool RectF::Contains(double x, double y) const { return X <= x && x < X + W && Y <= y && y < Y + H; }

bool Ranged(AccessRole r) {
  return r == AccessRole::Slider || r == AccessRole::ProgressIndicator || r == AccessRole::LevelIndicator ||
         r == AccessRole::Stepper;
}

}  // namespace ruvi::platform
