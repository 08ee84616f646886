#pragma once
// The public value types with which views describe an element's looks: gradients,
// border styles, cursors, effects; and the records the media and text fields of an
// element refer to.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ruvi/internal/platform/surface.hpp"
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

// The conic fill and the border gradients of an element, made on first use: once
// per arena slot (node::gradsKept), emptied when a pass first uses it again, so
// steady passes allocate nothing for it.
struct gradients {
  ConicGradient conic;
  LinearGradient borderLinear;
  ConicGradient borderConic;
  uint8_t border = borderPlain;

  // Empties the record, keeping the storage of its stop lists.
  void clear();
};

// 1 paints the border dashed; every other value solid.
using BorderStyle = uint8_t;
inline constexpr BorderStyle BorderSolid = 0, BorderDashed = 1;

// The pointer shape over an element, numbered as the window system's cursors.
using Cursor = platform::Cursor;

// How an image fits its box: 0 contain, 1 cover, 2 fill, 3 scale down, else natural.
using Fit = uint8_t;

// A post-processing effect over an element's offscreen image.
class Effect {
 public:
  virtual ~Effect() = default;
  // How far the effect draws beyond the element's box on each axis (points).
  virtual Point EffectMargin() = 0;
  virtual void PaintEffect(Painter& p, Rect box, const std::shared_ptr<Bitmap>& image, Point offset) = 0;
};

// One styled run of rich text.
struct Span {
  std::string Text;
  std::string Font;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false;
  ui::Color Color;
  bool Underline = false, WavyUnderline = false, Strikethrough = false;
  ui::Color DecorationColor;
  float DecorationThickness = 0;
  ui::Color Background;
  float Radius = 0;
  float LetterSpacing = 0;
  std::string Features, Lang;
  float ObjectWidth = 0, ObjectHeight = 0;
};

}  // namespace ruvi::ui
