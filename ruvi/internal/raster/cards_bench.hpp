/*
 * Builds the same scene on each call with equal arguments, so that timings of different renderers
 * can be compared. Cards decides the place and variation of the cards, and CardWindow turns them
 * into a flat list of operations in paint order. A clipped card's operations stand between a push
 * and a pop of its clip.
 */
#pragma once
// The card window the benchmarks of both renderers draw: a 1440 × 900 point window
// at scale 2 full of cards (bordered, some clipped, continuous corners) whose heads
// carry the toolkit's paints (Oklab linear and stop gradients, conic gradients), or
// plain sRGB linear gradients.
#include <vector>

#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::raster::bench {

inline constexpr scene::Color kBlue{0, 122, 255, 255}, kRose{255, 45, 85, 255};
inline const std::vector<scene::Stop> kCardStops = {
    {{255, 59, 48, 255}, 0}, {{255, 204, 0, 255}, 0.5f}, {{0, 122, 255, 255}, 1}};

// What one card looks like, for both sides.
struct Card {
  float x, y;
  bool clipped;
  scene::Paint head;
  bool dashed;
};

// Six columns 390 apart and eight rows 205 apart fit the 2880 × 1800 pixels: the last card starts
// at 2470, 1575 and ends at 2830, 1755. The counter n runs across rows, so 12 of the 48 cards are
// clipped and 16 dashed, with both on n = 0, 12, 24 and 36.
inline std::vector<Card> Cards(bool toolkit) {
  const scene::Paint toolkitPaints[] = {scene::PaintLinearOklab, scene::PaintStopsOklab, scene::PaintConic,
                                        scene::PaintConicOklab};
  std::vector<Card> cards;
  int n = 0;
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 6; col++, n++)
      cards.push_back({520 + 390.0f * col, 140 + 205.0f * row, n % 4 == 0,
                       toolkit ? toolkitPaints[n % 4] : scene::PaintLinear, n % 3 == 0});
  return cards;
}

inline scene::Scene CardWindow(bool toolkit) {
  scene::Scene s;
  s.Reset(2880, 1800, {246, 244, 240, 255});
  s.Scale = 2;
  s.Stops = kCardStops;
  // The returned reference points into s.Ops and is used only until the next operation is added,
  // which may move the elements.
  auto fill = [&](scene::Rect r, scene::Color c, float radius) -> scene::Op& {
    scene::Op op;
    op.Rect = r;
    op.Color = c;
    op.Radii = {radius, radius, radius, radius};
    op.Continuous = radius > 0;
    s.Ops.push_back(op);
    return s.Ops.back();
  };
  fill({0, 0, 480, 1800}, {232, 230, 226, 255}, 0);
  fill({480, 0, 2400, 104}, {250, 250, 250, 255}, 0);
  for (int i = 0; i < 24; i++) fill({24, 140 + 60.0f * i, 432, 48}, {0, 0, 0, 20}, 12);
  for (const Card& c : Cards(toolkit)) {
    if (c.clipped) {
      scene::Op clip;
      clip.Kind = scene::KindPushClip;
      // Same rectangle and radii as the card, so the clip's edge runs along the card's own
      // outline.
      clip.Rect = {c.x, c.y, 360, 180};
      clip.Radii = {20, 20, 20, 20};
      clip.Continuous = true;
      s.Ops.push_back(clip);
    }
    scene::Op& card = fill({c.x, c.y, 360, 180}, {255, 255, 255, 255}, 20);
    card.Border = {2, 2, 2, 2};
    card.BorderColor = {0, 0, 0, 30};
    scene::Op& head = fill({c.x + 16, c.y + 16, 328, 60}, kRose, 12);
    head.Paint = c.head;
    head.Color2 = kBlue;
    head.Gradient = {c.x + 16, c.y + 16, c.x + 344, c.y + 76};
    head.Stops = {0, 3};
    // Conic paints take a centre here instead of two end points: 180 = 16 + 328 / 2 and 46 = 16 +
    // 60 / 2. The comparison relies on the conic kinds being numbered from PaintConic upwards.
    if (c.head >= scene::PaintConic) head.Gradient = {c.x + 180, c.y + 46, 0, 0};
    for (int k = 0; k < 3; k++) fill({c.x + 16, c.y + 92 + 26.0f * k, 300 - 60.0f * k, 16}, {60, 60, 67, 60}, 8);
    // The fill is fully transparent, so the chip shows just its border.
    scene::Op& chip = fill({c.x + 280, c.y + 130, 64, 32}, {0, 0, 0, 0}, 16);
    chip.Border = {2, 2, 2, 2};
    chip.BorderColor = kBlue;
    chip.Dashed = c.dashed;
    if (c.clipped) {
      scene::Op pop;
      pop.Kind = scene::KindPopClip;
      s.Ops.push_back(pop);
    }
  }
  return s;
}

}  // namespace ruvi::raster::bench
