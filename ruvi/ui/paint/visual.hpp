#pragma once
// The public value types with which views describe an element's looks: gradients
// and image sources; and the records the media fields of an element refer to. The
// plain ones the element record holds by value (border styles, cursors, image fits,
// effects, rich-text runs) are core's (../core/node_types.hpp).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ruvi/ui/core/node_types.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/rect.hpp"
#include "ruvi/ui/paint/paint.hpp"

namespace ruvi::ui {

// Records whose behaviour belongs to the image, icon and canvas code.
class Bitmap;
class SVG;
class Canvas;

// What an image element shows: a bitmap or an SVG picture (bitmap.hpp, svg.hpp).
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // The natural size (pixels of a bitmap, the intrinsic size of an SVG).
  virtual std::pair<float, float> imageSize() const = 0;
};

struct GradientStop {
  ui::Color Color;
  float At = 0;  // 0 the start, 1 the end
};

struct LinearGradient {
  Color From, To;
  float Angle = 0;  // degrees: 0 bottom to top, 90 left to right
  float Start = 0, End = 0;  // both 0 read as 0 and 1
  bool Oklab = false;
  std::vector<GradientStop> Stops;  // when not empty, replace From, To, Start, End
};

struct ConicGradient {
  std::vector<GradientStop> Stops;
  Point Center;     // fractions of the box; (0, 0) is the centre
  float Angle = 0;  // degrees clockwise from straight up
  bool Oklab = false;
};

// Which paint a border takes.
enum : uint8_t { borderPlain = 0, borderLinear = 1, borderConic = 2 };

// The gradient fills and border gradients of an element, made on first use: once
// per arena slot (node::gradsKept), emptied when a pass first uses it again, so
// steady passes allocate nothing for it.
struct gradients {
  LinearGradient linear;
  ConicGradient conic;
  LinearGradient borderLinear;
  ConicGradient borderConic;
  uint8_t border = borderPlain;

  // Empties the record, keeping the storage of its stop lists.
  void clear();
};

}  // namespace ruvi::ui
