#pragma once
// ui::SVG, a parsed SVG document shown two ways: as an icon (a coverage mask per
// pixel size and rotation in the text system's mask atlas, tinted like text) or as
// a picture (a full-colour scene image per size, tint and stretch in the window's
// picture cache, dropped 30 frames after its last use).
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/internal/svg/doc.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/paint/visual.hpp"

namespace ruvi::ui {

struct context;
struct node;

class SVG : public ImageSource {
 public:
  SVG(std::shared_ptr<const svg::Doc> d, uint64_t id);

  // The intrinsic size.
  std::pair<float, float> Size() const { return {w, h}; }
  std::pair<float, float> imageSize() const override { return {w, h}; }

  std::shared_ptr<const svg::Doc> doc;
  uint64_t id = 0;  // process-wide, from 1; part of the icon mask key
  float w = 0, h = 0;
};

// Parses and compiles an SVG document; the parser's error ("svg: ...") unchanged.
base::Result<std::shared_ptr<SVG>> ParseSVG(std::string_view source);
// ParseSVG for built-in icons: a parse error stops the program ("ui: svg: ...").
std::shared_ptr<SVG> MustParseSVG(std::string_view source);

// An icon element (kind 4) showing s under the current parent.
node* coreIcon(context& c, std::shared_ptr<SVG> s);

// The icon being rasterised: read by the mask callback on a miss.
struct iconJob {
  const SVG* s = nullptr;
  int64_t w = 0, h = 0;    // icon size, device pixels
  int64_t cw = 0, ch = 0;  // canvas size (larger when rotated)
  float rotate = 0;        // quantised, 0 ≤ rotate < 360
  // Bound once to its engine's scratch, so later draws make no new callback.
  std::function<text::maskBitmap()> draw;
};

struct pictureKey {
  std::shared_ptr<SVG> s;  // held, so a freed SVG's address never matches
  int64_t w = 0, h = 0;
  Color color;  // the 8-bit tint; all zero when the document ignores it
  bool stretch = false;
  bool operator==(const pictureKey& o) const {
    return s == o.s && w == o.w && h == o.h && color == o.color && stretch == o.stretch;
  }
};
struct pictureHash {
  size_t operator()(const pictureKey& k) const;
};
struct picture {
  std::shared_ptr<scene::Image> img;
  uint64_t used = 0;  // the engine's frame of the last use
};

// One window's SVG state.
struct svgs {
  iconJob job;
  std::vector<uint8_t> canvas;  // RGBA scratch of icon rasterising, only grows
  std::unordered_map<pictureKey, ui::picture, pictureHash> pictures;

  // The scratch canvas at exactly w × h pixels, all transparent.
  svg::Image canvasFor(int64_t w, int64_t h);
  // The mask callback's work: the pending icon's coverage.
  text::maskBitmap rasterizeIcon();
  // The cached or newly drawn picture of k in frame `frame`.
  const std::shared_ptr<scene::Image>& picture(const pictureKey& k, uint64_t frame);
  // Drops pictures unused for more than 30 frames.
  void evict(uint64_t frame);
};

// The quantised rotation of an icon: 1/16 degree steps in [0, 360).
float quantiseRotation(float degrees);
// The canvas of a w × h icon rotated by q degrees.
std::pair<int64_t, int64_t> iconCanvas(int64_t w, int64_t h, float q);

}  // namespace ruvi::ui
