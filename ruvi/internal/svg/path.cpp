/*
 * Builds outlines as two parallel lists, operations and their points, and measures them. Curves
 * and shapes all come down to moveTo, lineTo, cubicTo and close, which keep cur, start and open in
 * step with the lists. Adding a segment runs begin first, so a subpath has its move before its
 * segments. bounds walks the lists again, taking points by operation kind, with extrema and bezier
 * finding where a curve bulges past its ends.
 */
#include "ruvi/internal/svg/path.hpp"

#include <cmath>
#include <numbers>

#include "ruvi/internal/vec/saturate.hpp"

namespace ruvi::svg {

namespace {

// 4·(√2 − 1)/3: the handle length of a quarter circle of radius 1.
constexpr double kCircle = 0.5522847498307936;

}  // namespace

void path::moveTo(point p) {
  ops.push_back(opMove);
  pts.push_back(p);
  start = cur = p;
  open = true;
}

void path::begin() {
  if (!open) moveTo(cur);
}

void path::lineTo(point p) {
  begin();
  ops.push_back(opLine);
  pts.push_back(p);
  cur = p;
}

void path::cubicTo(point c1, point c2, point p) {
  begin();
  ops.push_back(opCubic);
  pts.insert(pts.end(), {c1, c2, p});
  cur = p;
}

void path::quadTo(point c, point p) {
  // Each cubic handle lies two thirds of the way from an end to c: from (0, 0) over (3, 6) to (6,
  // 0) the handles are (2, 4) and (4, 4).
  constexpr double k = 0.6666666666666666;
  const point q0 = cur;
  cubicTo({(c.x - q0.x) * k + q0.x, (c.y - q0.y) * k + q0.y},
          {(c.x - p.x) * k + p.x, (c.y - p.y) * k + p.y}, p);
}

void path::close() {
  if (!open) return;
  // A close pushes no point, so code walking the lists must not advance its point index here.
  ops.push_back(opClose);
  cur = start;
  open = false;
}

void path::arcTo(double rx, double ry, double angle, bool large, bool sweep, double x,
                 double y) {
  if (x == cur.x && y == cur.y) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    lineTo({x, y});
    return;
  }
  const double phi = angle * std::numbers::pi / 180;
  const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
  const double x1 = cur.x, y1 = cur.y;
  const double dx = (x1 - x) / 2, dy = (y1 - y) / 2;
  const double x1p = cosPhi * dx + sinPhi * dy;
  const double y1p = -sinPhi * dx + cosPhi * dy;
  // Above 1 the ellipse is too small to reach both ends, so the radii grow by the root: radii of 1
  // for ends 10 apart give lambda 25 and radii of 5.
  const double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  if (lambda > 1) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double factor = den > 0 ? std::sqrt(std::max(num / den, 0.0)) : 0;
  if (large == sweep) factor = -factor;
  const double cxp = factor * rx * y1p / ry;
  const double cyp = -factor * ry * x1p / rx;
  const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x) / 2;
  const double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y) / 2;
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double theta1 = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // atan2 gives a turn of at most half a circle. One whose sign disagrees with sweep is replaced
  // by the way round the other side, so 60° becomes -300°.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;

  // A sweep past a quarter turn only by rounding noise gets no extra segment.
  const int n = std::max(1, vec::CeilTo<int>(std::abs(delta) / (std::numbers::pi / 2) - 1e-7));
  const double step = delta / n;
  // Handle length for one step on a unit circle; a quarter turn gives about 0.5523, matching
  // kCircle. It takes the sign of step, so the handles point along the direction of travel.
  const double t = 4.0 / 3.0 * std::tan(step / 4);
  auto E = [&](double p, double q) {
    return point{cx + p * cosPhi - q * sinPhi, cy + p * sinPhi + q * cosPhi};
  };
  double a0 = theta1;
  for (int k = 0; k < n; k++) {
    const double a1 = a0 + step;
    const point c1 = E(rx * (std::cos(a0) - t * std::sin(a0)), ry * (std::sin(a0) + t * std::cos(a0)));
    const point c2 = E(rx * (std::cos(a1) + t * std::sin(a1)), ry * (std::sin(a1) - t * std::cos(a1)));
    // The last segment takes the given end point itself, so rounding in the angles cannot leave a
    // gap.
    const point end = k == n - 1 ? point{x, y} : E(rx * std::cos(a1), ry * std::sin(a1));
    cubicTo(c1, c2, end);
    a0 = a1;
  }
}

void path::ellipse(double cx, double cy, double rx, double ry) {
  const double kx = kCircle * rx, ky = kCircle * ry;
  moveTo({cx + rx, cy});
  cubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  cubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  cubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  cubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  close();
}

void path::rect(double x, double y, double w, double h, double rx, double ry) {
  const double x2 = x + w, y2 = y + h;
  if (rx <= 0 || ry <= 0) {
    moveTo({x, y});
    lineTo({x2, y});
    lineTo({x2, y2});
    lineTo({x, y2});
    close();
    return;
  }
  // The radii are used as given: at half a side the straight edges have zero length, and beyond
  // that they would run backwards.
  const double kx = kCircle * rx, ky = kCircle * ry;
  moveTo({x + rx, y});
  lineTo({x2 - rx, y});
  cubicTo({x2 - rx + kx, y}, {x2, y + ry - ky}, {x2, y + ry});
  lineTo({x2, y2 - ry});
  cubicTo({x2, y2 - ry + ky}, {x2 - rx + kx, y2}, {x2 - rx, y2});
  lineTo({x + rx, y2});
  cubicTo({x + rx - kx, y2}, {x, y2 - ry + ky}, {x, y2 - ry});
  lineTo({x, y + ry});
  cubicTo({x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y});
  close();
}

std::pair<box, bool> path::bounds() const {
  box b;
  bool valid = false;
  auto add = [&](point q) {
    if (!valid) {
      b = {q.x, q.y, 0, 0};
      valid = true;
    } else {
      b = b.unite({q.x, q.y, 0, 0});
    }
  };
  point c;
  size_t i = 0;
  for (const pathOp op : ops) {
    switch (op) {
      case opMove:
        // Only remembered here; it enters the box once a segment starts from it.
        c = pts[i++];
        break;
      case opLine:
        add(c);
        add(pts[i]);
        c = pts[i++];
        break;
      case opCubic: {
        const point p1 = pts[i], p2 = pts[i + 1], p3 = pts[i + 2];
        add(c);
        add(p3);
        // The curve turns round in x or y at these parameters. Handles are not added themselves,
        // since they may lie well outside the curve.
        for (const double t : extrema(c.x, p1.x, p2.x, p3.x)) add(bezier(c, p1, p2, p3, t));
        for (const double t : extrema(c.y, p1.y, p2.y, p3.y)) add(bezier(c, p1, p2, p3, t));
        c = p3;
        i += 3;
        break;
      }
      // The closing line joins points already in the box, and the next segment comes after its own
      // move, so c needs no reset.
      case opClose:
        break;
    }
  }
  return {b, valid};
}

std::vector<double> extrema(double a, double b, double c, double d) {
  // A·t² + B·t + C is a third of the derivative. Values 0, 10, 10, 0 give A = 0, B = -20, C = 10,
  // so the linear branch finds t = 0.5.
  const double A = d - 3 * c + 3 * b - a, B = 2 * (a - 2 * b + c), C = b - a;
  std::vector<double> out;
  auto keep = [&](double t) {
    if (t > 0 && t < 1) out.push_back(t);
  };
  if (std::abs(A) < 1e-12) {
    if (B != 0) keep(-C / B);
    return out;
  }
  const double D = B * B - 4 * A * C;
  if (D < 0) return out;
  const double r = std::sqrt(D);
  keep((-B + r) / (2 * A));
  keep((-B - r) / (2 * A));
  return out;
}

point bezier(point p0, point p1, point p2, point p3, double t) {
  const double u = 1 - t;
  const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
  return {w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
          w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
}

}  // namespace ruvi::svg
