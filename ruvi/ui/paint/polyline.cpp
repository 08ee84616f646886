// Polylines: runs of points split at non-finite ones, drawn as capsule fill ops
// (one per segment) when the GPU renderer presents an opaque line at full opacity,
// else through the path mask step; and the point rotation of rotated shapes.
#include <cmath>
#include <numbers>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/paint/paint.hpp"
#include "ruvi/ui/paint/pathmask.hpp"

namespace ruvi::ui {

namespace {

// Whether the window's frames reach the GPU renderer directly.
bool direct(const engine* e) {
  if (!e || !e->host) return false;
  auto* h = dynamic_cast<presentationHost*>(e->host);
  return h && h->onGPU() && !h->degraded();
}

// Ends the run begun at index `from`: 2 or more points make an open subpath, a
// single point is dropped.
void endRun(flatPath& f, std::size_t from) {
  if (f.pts.size() - from >= 2) {
    f.starts.push_back(from);
    f.closed.push_back(false);
  } else {
    f.pts.resize(from);
  }
}

}  // namespace

void Painter::StrokePolyline(std::span<const Point> in, float width, Color c) {
  if (!(width > 0) || !std::isfinite(width) || c.A == 0 || !rt) return;
  flatPath& f = rt->paths.flat;
  f.pts.clear();
  f.starts.clear();
  f.closed.clear();
  f.trimmed = false;
  f.kept = 0;
  std::size_t from = 0;
  for (const Point& p : in) {
    const Point d{p.X * scale, p.Y * scale};
    if (!std::isfinite(d.X) || !std::isfinite(d.Y)) {
      endRun(f, from);
      from = f.pts.size();
      continue;
    }
    f.pts.push_back(d);
  }
  endRun(f, from);
  const float w = width * scale;
  if (!std::isfinite(w)) return;
  if (!(direct(rt) && c.A == 255 && opacity == 1)) {
    drawPathPaint(f, w, nullptr, nullptr, c);
    return;
  }
  // Consecutive capsules overlap at shared points: round joins and caps, which
  // cannot show as double coverage since the colour is opaque.
  const uint16_t wideIndex = wide(c, {}, {});
  const float h = w / 2;
  for (std::size_t i = 0; i < f.polys(); i++) {
    const std::span<const Point> run = f.poly(i);
    for (std::size_t j = 0; j + 1 < run.size(); j++) {
      const Point a = run[j], b = run[j + 1];
      const float len = dist(a, b);
      if (!std::isfinite(len)) continue;
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Rect = {-h, -h, len + w, w};
      op.Radii = {h, h, h, h};
      op.Color = c.scene();
      op.Wide = wideIndex;
      op.Opacity = opacity;
      if (len > 0) {
        const float cs = (b.X - a.X) / len, sn = (b.Y - a.Y) / len;
        if (!(cs == 1 && sn == 0 && a.X == 0 && a.Y == 0)) op.Transform = scene::Affine{cs, sn, -sn, cs, a.X, a.Y, 0, 0, true};
      } else if (!(a.X == 0 && a.Y == 0)) {
        op.Transform = scene::Affine{1, 0, 0, 1, a.X, a.Y, 0, 0, true};
      }
      add(std::move(op));
    }
  }
}

std::function<Point(float, float)> rotate(float cx, float cy, float degrees) {
  const double rad = double(degrees) * std::numbers::pi / 180;
  const float cs = static_cast<float>(std::cos(rad)), sn = static_cast<float>(std::sin(rad));
  return [=](float x, float y) { return Point{cx + cs * x - sn * y, cy + sn * x + cs * y}; };
}

}  // namespace ruvi::ui
