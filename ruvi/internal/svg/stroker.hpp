#pragma once
// Stroke outlines as a union of small convex pieces (segment bodies, joins, caps,
// dots), each closed and turned to a non-negative signed area, so that the nonzero
// rule covers their union without holes where they overlap. Dashes are cut first.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "ruvi/internal/svg/flatten.hpp"
#include "ruvi/internal/svg/geom.hpp"

namespace ruvi::svg {

inline constexpr uint8_t joinMiter = 0, joinRound = 1, joinBevel = 2;
inline constexpr uint8_t capButt = 0, capRound = 1, capSquare = 2;

// Once the outline holds this many points every further piece is dropped.
inline constexpr size_t kStrokePointLimit = 2097152;
// The number of dashes the renderer lets one stroke end.
inline constexpr int kDashBudget = 65536;
// The box tests one stroke may spend on finding the pieces that overlap.
inline constexpr size_t kSeparateBudget = size_t{1} << 24;

struct stroker {
  double halfWidth = 0.5;  // H, greater than 0
  uint8_t join = joinMiter;  // other values behave as miter
  uint8_t cap = capButt;     // other values behave as butt
  double miter = 4;          // largest ratio of miter length to stroke width
  double tol = 0.1;          // how far round pieces may stray from the true arc
  polys* out = nullptr;
  // When set: overlaps of pieces, turned the other way round, that covered with the
  // outline keep overlapping pieces from counting twice: those of every two
  // consecutive segment bodies of a subpath (on the inner side of the vertex between
  // them), then those of other pieces that overlap, as long as the pieces tied by
  // overlaps form no cycle (see stroke()).
  polys* overlaps = nullptr;
  std::vector<point> pts;    // the subpath in hand, reused
  std::vector<point> dirs;   // the unit direction of each of its segments, reused

  // Appends the outline pieces of every polygon of in.
  void stroke(const polys& in);
  void segment(point a, point b);
  void joinAt(point a, point b, point c);
  // The same from the unit directions: u of a→b; u0 of the segment into b, u1 out of it.
  void body(point a, point b, point u);
  void joinDirs(point b, point u0, point u1);
  // The cap at end point p of a segment whose other point is q.
  void capAt(point p, point q);
  void dot(point p);
  // A sector centred on c from offset v (of length H), turning by sweep radians.
  void wedge(point c, point v, double sweep);
  // Appends one closed piece.
  void polygon(std::span<const point> points);
  void polygon(std::initializer_list<point> points) {
    polygon(std::span<const point>(points.begin(), points.size()));
  }
  bool overlap(std::span<const point> a, std::span<const point> b, std::span<const point> avoid = {});
  size_t root(size_t i);
  void tie(size_t a, size_t b);
  void separate(size_t base);
  // Scratch of the overlaps, reused: the ties (a parent per piece of the stroke), the
  // pieces' boxes and their order, and two polygons being cut.
  std::vector<size_t> forest;
  std::vector<uint32_t> group;
  size_t forestBase = 0;
  std::vector<std::array<double, 4>> boxes;
  std::vector<uint32_t> order;
  // The pieces' groups in the outline's order (a run of pieces each) with their box.
  struct run {
    size_t begin, end;
    std::array<double, 4> box;
  };
  std::vector<run> runs;
  std::vector<uint32_t> runOrder;
  std::vector<point> clipA, clipB;
  // Ends the piece in progress as closed and turns it to a non-negative area.
  void finish();
  bool full() const { return out->pts.size() >= kStrokePointLimit; }
};

// The unit vector of a non-zero vector.
point unit(point d);

// Cuts every polygon of src into dashes appended to dst as open polygons; at most
// budget dashes are ended. dashes: even count, none negative, positive sum. False
// (dst untouched) when the pattern's length is not a finite positive number: the
// stroke is then drawn solid, as for any invalid pattern.
bool dash(const polys& src, std::span<const double> dashes, double offset, polys& dst,
          int budget);

}  // namespace ruvi::svg
