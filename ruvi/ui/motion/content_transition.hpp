#pragma once
// The per-element record of a content transition: what a text, icon or image
// element showed at the last paint, and while a change animates, what it showed
// before and the progress from the old content to the new.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/motion/motion.hpp"

namespace ruvi::text {
struct Layout;
}

namespace ruvi::ui {

class SVG;
class Bitmap;

struct contentRecord {
  uint64_t frame = 0;  // the engine's paint counter at the last step
  std::string text, oldText;
  std::shared_ptr<const text::Layout> tl, oldTL;
  // Shared references, so that identity is never judged by a freed object's address.
  std::shared_ptr<SVG> svg, oldSVG;
  std::shared_ptr<Bitmap> image, oldImg;
  float oldX = 0, oldY = 0;  // content origin and colour when the change was seen
  Color oldColor;
  channel k;           // progress 0 → 1
  bool still = false;  // reduce motion, as read when the change was seen
};

// The answer of Painter::contentStep: the record (none without an engine or state),
// the progress clamped to [0, 1] and whether a transition is animating.
struct contentStepped {
  contentRecord* rec = nullptr;
  float t = 1;
  bool animating = false;
};

// The animation used when a transition names none: a 350 ms spring without bounce.
Animation defaultContentAnimation();

// The byte lengths of the common head and tail of old text a and new text b, each
// cut back so that it ends (head) or starts (tail) on a character boundary of b;
// they never overlap.
std::pair<size_t, size_t> numericSplit(std::string_view a, std::string_view b);

}  // namespace ruvi::ui
