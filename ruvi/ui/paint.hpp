#pragma once
// ui::Painter, the drawing context of one window's frame: every op of the toolkit
// reaches the frame's display list through it. The engine rebuilds it at the start
// of every paint; it holds no storage of its own, so copying it is cheap.
#include <cstdint>

#include "ruvi/internal/scene/scene.hpp"
#include "ruvi/ui/color.hpp"
#include "ruvi/ui/geometry.hpp"

namespace ruvi::ui {

struct node;

struct Painter {
  ruvi::scene::Scene* s = nullptr;  // the frame's scene (owned by the engine)
  float scale = 1;                  // device pixels per point
  float opacity = 1;                // multiplier of what is painted now (every op's Opacity)
  Rect clip;                        // window coordinates
  scene::Affine transform;          // in points: the painted element's world transform
  const node* inline_ = nullptr;    // the text element whose text is being painted

  // Appends op (geometry and own transform in device pixels) to the scene, after
  // the painter's transform carried into device pixels.
  void add(scene::Op op);

  // Inline elements of the text being painted: whether any has its own transform;
  // the transform of the innermost one covering code point i, relative to the
  // text (points); whether any fragment of n's inline descendants shows in clip.
  bool inlineTransforms() const;
  scene::Affine inlineTransform(int64_t i) const;
  bool inlineVisible(const node* n) const;

  // Extended-range side records (widecolor.cpp). Each returns the 1-based index of
  // the record in the scene's wide list, 0 for none: the op or glyph then draws
  // with its 8-bit colours.

  // The record of an op's three colours (an absent slot passed as the zero colour).
  uint16_t wide(const Color& fill, const Color& second, const Color& border);
  // The record of one glyph's colour.
  uint16_t glyphWide(const Color& c);
  // Stores w: the last record again when it is equal (runs of ops and glyphs with
  // one colour share it), 0 once the list holds kMaxWide records.
  uint16_t addWide(const ruvi::scene::WideColors& w);

  static constexpr std::size_t kMaxWide = 65535;
};

}  // namespace ruvi::ui
