#pragma once
// Polygons made of straight edges, as flattening and the stroker produce them:
// all points in one list, reused from draw to draw without shrinking.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ruvi/internal/svg/geom.hpp"

namespace ruvi::svg {

struct polys {
  std::vector<point> pts;     // finished polygons, then the one in progress
  std::vector<size_t> starts;  // first point of each finished polygon
  std::vector<bool> closed;    // whether each finished polygon came from a closed subpath
  size_t begin = 0;            // first point of the polygon in progress
  bool building = false;

  // Empties the lists, keeping their storage.
  void reset();
  size_t len() const { return starts.size(); }
  // A view of polygon i's points (valid until the list changes) and its flag.
  std::pair<std::span<const point>, bool> poly(size_t i) const;
  // Ends a polygon in progress as open, then begins a new one at p.
  void start(point p);
  void add(point p) { pts.push_back(p); }
  // Ends the polygon in progress; one of fewer than 2 points is dropped.
  void end(bool isClosed);
  void transform(const matrix& m);
};

// Straight pieces for a cubic: ⌈√(7.5·d)⌉ in 1..1000, d the size of its second
// differences; 1 when d is NaN.
int steps(point p0, point p1, point p2, point p3);

// Past this many points in the output every further cubic becomes its chord.
inline constexpr size_t kFlattenPointLimit = 1048576;

}  // namespace ruvi::svg
