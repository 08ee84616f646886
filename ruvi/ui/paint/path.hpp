#pragma once
// ui::Path, the vector path of the custom painting API (moves, lines, quadratic
// and cubic curves, closes, and an optional trim range over its length), and
// flatPath, its flattened form in device pixels: curves cut into line segments
// whose number grows with the curve's size, then trimmed by arc length. The
// flattened lists and their spare twins keep their storage between draws, so a
// steady frame allocates nothing for them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ruvi/ui/core/rect.hpp"

namespace ruvi::ui {

struct flatPath;

// Command codes of pathCmd::op.
enum : uint8_t { cmdMove = 0, cmdLine = 1, cmdQuad = 2, cmdCube = 3, cmdClose = 4 };

// One command. Move and line hold their target in pts[0]; a quadratic its control
// point then its end; a cubic its two control points then its end; close nothing.
// Unused points are zero.
struct pathCmd {
  uint8_t op = cmdMove;
  std::array<Point, 3> pts{};
};

// Points a command of each code uses.
inline constexpr int kCmdPoints[5] = {1, 1, 2, 3, 0};

class Path {
 public:
  // Builders append (or set the trim range) and return the path for chaining.
  Path& Reset();  // no commands (storage kept), no trim
  Path& MoveTo(float x, float y);
  Path& LineTo(float x, float y);
  Path& QuadTo(float cx, float cy, float x, float y);
  Path& CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  Path& Close();
  // Keeps the stretch from..to of the path's length (fractions, each clamped to
  // 0..1; from above to keeps nothing). A value that is not finite is a
  // programming error.
  Path& Trim(float from, float to);
  // A full circle as one closed subpath of four cubics.
  Path& Circle(float cx, float cy, float r);

  // The bounds of every point of every command, control points included; the zero
  // rectangle for a path without points.
  Rect Bounds() const;

  // Fills f with the path's subpaths in device pixels (coordinates × scale),
  // trimmed when the path is.
  void flatten(flatPath& f, float scale) const;

  std::vector<pathCmd> cmds;
  std::array<float, 2> trim{};  // from, to; set by Trim
  bool trimmed = false;

 private:
  Path& add(uint8_t op, Point a = {}, Point b = {}, Point c = {});
};

// The flattened subpaths: subpath i is pts[starts[i]] up to the next start (or the
// end), closed[i] telling whether its last point joins its first. Every subpath
// has at least 2 points.
struct flatPath {
  std::vector<Point> pts;
  std::vector<std::size_t> starts;
  std::vector<bool> closed;
  bool trimmed = false;  // whether the trim step ran
  float kept = 0;        // length of the kept window in device pixels, after trimming

  // The trim step's output lists, exchanged with the ones above after each trim.
  std::vector<Point> keptPts;
  std::vector<std::size_t> keptStarts;
  std::vector<bool> keptClosed;

  std::size_t polys() const { return starts.size(); }
  std::span<const Point> poly(std::size_t i) const;
  // Cuts the subpaths down to the window [from × total, to × total] of their
  // length, continued across subpaths; every subpath that survives is open.
  void trim(float from, float to);
  // A stroke's alpha factor: kept ÷ width when trimmed to less than the width
  // (device pixels), else 1.
  float capFade(float width) const;
};

// Distance: coordinate differences in float32, the hypotenuse in double.
float dist(Point a, Point b);
// Line segments for one curve of control polygon p0 p1 p2 p3 (device pixels):
// ⌊2√L⌋ of the polygon's length L, held to 2..64; 64 when L is not finite.
int curveSteps(Point p0, Point p1, Point p2, Point p3);

}  // namespace ruvi::ui
