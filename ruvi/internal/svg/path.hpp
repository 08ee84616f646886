#pragma once
// The outline of one shape before flattening: subpaths of lines and cubics in
// user coordinates. Quadratics and arcs become cubics as they are added.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ruvi/internal/svg/geom.hpp"

namespace ruvi::svg {

// The kind of one operation; it owns 1, 1, 3 and 0 points.
enum pathOp : uint8_t { opMove = 0, opLine = 1, opCubic = 2, opClose = 3 };

struct polys;

struct path {
  std::vector<pathOp> ops;
  std::vector<point> pts;
  point start;  // first point of the current (or last) subpath
  point cur;    // where the next segment starts
  bool open = false;

  void moveTo(point p);
  // Starts a subpath at cur when none is open, so a segment after a close begins
  // where the closed subpath began.
  void begin();
  void lineTo(point p);
  void cubicTo(point c1, point c2, point p);
  void quadTo(point c, point p);
  void close();
  // An elliptical arc from cur to (x, y) with SVG's endpoint parameters.
  void arcTo(double rx, double ry, double angle, bool large, bool sweep, double x, double y);
  // A closed subpath around the ellipse, clockwise on screen from its right end.
  void ellipse(double cx, double cy, double rx, double ry);
  // A closed rectangle, with elliptical corners when both radii are above 0.
  void rect(double x, double y, double w, double h, double rx, double ry);

  // Exact bounds of all segments; false when there is no line and no cubic.
  std::pair<box, bool> bounds() const;

  // Appends the path's polygons to out. Points are mapped by m when mapped is
  // true; the step count of every curve follows its size under m either way.
  void flatten(const matrix& m, bool mapped, polys& out) const;
};

// Parameters 0 < t < 1 where the 1-D cubic with these control values has a zero
// derivative (at most two).
std::vector<double> extrema(double a, double b, double c, double d);
point bezier(point p0, point p1, point p2, point p3, double t);

// Path data ("d"); stops quietly at the first error with what was read so far.
path parsePath(std::string_view text);
bool isCommand(char c);

}  // namespace ruvi::svg
