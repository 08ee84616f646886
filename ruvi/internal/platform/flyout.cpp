/*
 * Places flyouts beside an anchor and picks the display work area for a rectangle. Place turns
 * side and alignment into gravities, solves x and y separately with placeAxis, and then lets slide
 * force the result into the work area. The display functions work on the same integer points and
 * return an empty rectangle when there are no displays.
 */
#include <algorithm>
#include <cstdint>

#include "ruvi/internal/platform/window.hpp"

namespace ruvi::platform {
namespace {

struct AxisResult {
  int pos;
  bool flipped;
};

// One axis of a placement: the window's start beside the anchor, or on the opposite
// side when only that fits in [lo, lo+length).
AxisResult placeAxis(int lo, int length, int a, int alen, int s, int ga, int gw, int o) {
  auto fits = [&](int p) { return lo <= p && p + s <= lo + length; };
  // Gravity -1, 0 or 1 picks the start, middle or end of a length. Below with gap 2, anchor 700+20
  // and height 100 gives 722, which ends at 822 and misses a work area of 800; the mirrored
  // formula gives 700 - 2 - 100 = 598.
  int pos = a + (ga + 1) * alen / 2 + o - (gw + 1) * s / 2;
  if (fits(pos)) return {pos, false};
  int alt = a + (1 - ga) * alen / 2 - o - (1 - gw) * s / 2;
  if (fits(alt)) return {alt, true};
  return {pos, false};
}

// Slides [pos, pos+len) into [lo, hi) and shrinks it when it is still too long.
void slide(int& pos, int& len, int lo, int hi) {
  // The end is fixed before the start, so an oversized window keeps its start at lo and loses
  // length at hi.
  if (pos + len > hi) pos = hi - len;
  if (pos < lo) pos = lo;
  if (pos + len > hi) len = hi - pos;
  if (len <= 0) len = 1;
}

std::int64_t overlap(Rect a, Rect b) {
  std::int64_t w = std::int64_t(std::min(a.X + a.Width, b.X + b.Width)) - std::max(a.X, b.X);
  std::int64_t h = std::int64_t(std::min(a.Y + a.Height, b.Y + b.Height)) - std::max(a.Y, b.Y);
  // Without this, two negative extents would multiply to a positive area.
  if (w <= 0 || h <= 0) return 0;
  return w * h;
}

}  // namespace

FlyoutGravities Flyout::Gravities() const {
  // Start, Center and End become -1, 0 and 1.
  int g = int(Align) - 1;
  switch (Side) {
    case Side::Above:
      return {{g, -1}, {g, +1}, {0, -Gap}};
    case Side::Right:
      return {{+1, g}, {-1, g}, {Gap, 0}};
    case Side::Left:
      return {{-1, g}, {+1, g}, {-Gap, 0}};
    case Side::Below:
    default:
      return {{g, +1}, {g, -1}, {0, Gap}};
  }
}

FlyoutPlacement Flyout::Place(Rect anchor, Size size, Rect work) const {
  auto gr = Gravities();
  // The aligned axis can flip too: Start at anchor 900+50 with width 200 overruns 1000, so the
  // ends are aligned instead, at 750.
  auto x = placeAxis(work.X, work.Width, anchor.X, anchor.Width, size.Width, gr.Anchor.X, gr.Window.X, gr.Offset.X);
  auto y =
      placeAxis(work.Y, work.Height, anchor.Y, anchor.Height, size.Height, gr.Anchor.Y, gr.Window.Y, gr.Offset.Y);
  Rect f{x.pos, y.pos, size.Width, size.Height};
  slide(f.X, f.Width, work.X, work.X + work.Width);
  slide(f.Y, f.Height, work.Y, work.Y + work.Height);
  return {f, x.flipped, y.flipped};
}

Rect WorkAreaFor(Rect r, const std::vector<Display>& displays) {
  if (displays.empty()) return {};
  std::size_t best = 0;
  std::int64_t bestArea = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    auto a = overlap(r, displays[i].WorkArea);
    // The strict comparison leaves a tie with the earlier display.
    if (a > bestArea) {
      bestArea = a;
      best = i;
    }
  }
  if (bestArea > 0) return displays[best].WorkArea;
  std::int64_t cx = std::int64_t(r.X) + r.Width / 2, cy = std::int64_t(r.Y) + r.Height / 2;
  std::int64_t bestDist = -1;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const Rect& b = displays[i].Bounds;
    // Zero inside the display; the 1 is added because its right edge is exclusive.
    std::int64_t dx = std::max<std::int64_t>({0, b.X - cx, cx - (std::int64_t(b.X) + b.Width) + 1});
    std::int64_t dy = std::max<std::int64_t>({0, b.Y - cy, cy - (std::int64_t(b.Y) + b.Height) + 1});
    std::int64_t d = dx * dx + dy * dy;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return displays[best].WorkArea;
}

Rect PrimaryWorkArea(const std::vector<Display>& displays) {
  for (const auto& d : displays) {
    if (d.Primary) return d.WorkArea;
  }
  return displays.empty() ? Rect{} : displays.front().WorkArea;
}

Rect Centered(Size size, Rect work) {
  int w = std::min(size.Width, work.Width), h = std::min(size.Height, work.Height);
  return {work.X + (work.Width - w) / 2, work.Y + (work.Height - h) / 2, w, h};
}

}  // namespace ruvi::platform
