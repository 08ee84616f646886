#include "ruvi/internal/svg/stroker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/vec/rasterizer.hpp"

namespace ruvi::svg {
namespace {

using Pts = std::vector<point>;

polys input(std::initializer_list<std::pair<Pts, bool>> list) {
  polys p;
  for (const auto& [pts, closed] : list) {
    p.start(pts[0]);
    for (size_t i = 1; i < pts.size(); i++) p.add(pts[i]);
    p.end(closed);
  }
  return p;
}

struct Stroke {
  polys out;
  stroker s;
  explicit Stroke(double halfWidth, uint8_t join = joinMiter, uint8_t cap = capButt,
                  double miter = 4, double tol = 0.1) {
    s = {halfWidth, join, cap, miter, tol, &out, {}};
  }
  // Strokes in and checks that every piece is closed and not negatively wound.
  const polys& run(const polys& in) {
    s.stroke(in);
    checkPieces();
    return out;
  }
  void checkPieces() const {
    for (size_t i = 0; i < out.len(); i++) {
      const auto [pts, closed] = out.poly(i);
      EXPECT_TRUE(closed) << "piece " << i;
      double area = 0;
      for (size_t j = 0; j < pts.size(); j++) {
        const point a = pts[j], b = pts[(j + 1) % pts.size()];
        area += a.x * b.y - a.y * b.x;
      }
      EXPECT_GE(area, 0) << "piece " << i;
    }
  }
  std::vector<size_t> sizes() const {
    std::vector<size_t> n;
    for (size_t i = 0; i < out.len(); i++) n.push_back(out.poly(i).first.size());
    return n;
  }
  Pts piece(size_t i) const {
    const auto span = out.poly(i).first;
    return {span.begin(), span.end()};
  }
};

bool contains(const Pts& pts, point p, double eps = 1e-9) {
  return std::ranges::any_of(pts, [&](point q) {
    return std::abs(q.x - p.x) < eps && std::abs(q.y - p.y) < eps;
  });
}

using Sizes = std::vector<size_t>;

TEST(Stroker, PiecesPerShape) {
  const Pts square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const struct {
    std::string name;
    polys in;
    uint8_t join, cap;
    Sizes want;
  } cases[] = {
      {"butt line", input({{{{0, 0}, {10, 0}}, false}}), joinMiter, capButt, {4}},
      {"collinear", input({{{{0, 0}, {5, 0}, {10, 0}}, false}}), joinMiter, capButt, {4, 4}},
      {"right angle miter", input({{{{0, 0}, {10, 0}, {10, 10}}, false}}), joinMiter, capButt,
       {4, 4, 4}},
      {"right angle bevel", input({{{{0, 0}, {10, 0}, {10, 10}}, false}}), joinBevel, capButt,
       {4, 4, 3}},
      {"sharp turn", input({{{{0, 0}, {10, 0}, {0, 1.763}}, false}}), joinMiter, capButt,
       {4, 4, 3}},
      {"closed square", input({{square, true}}), joinBevel, capButt,
       {4, 4, 4, 4, 3, 3, 3, 3}},
      {"open square", input({{square, false}}), joinBevel, capSquare, {4, 4, 4, 3, 3, 4, 4}},
      {"repeated first point",
       input({{{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true}}), joinBevel, capButt,
       {4, 4, 4, 3, 3, 3}},
      {"repeated points", input({{{{0, 0}, {0, 0}, {10, 0}, {10, 0}}, false}}), joinMiter,
       capButt, {4}},
      // Relative path data that comes back to its start ends a rounding error away
      // from it: no closing segment of its own, and no two joins turned against each
      // other around it.
      {"last point a rounding error off the first",
       input({{{{12.22, 2}, {12.22, 4}, {10.22, 4}, {12.22 - 1e-15, 2 + 2e-15}}, true}}), joinBevel,
       capButt, {4, 4, 4, 3, 3, 3}},
      {"points a rounding error apart", input({{{{0, 0}, {1e-12, 0}, {10, 0}, {10, 1e-13}}, false}}),
       joinMiter, capButt, {4}},
      {"a short step is a segment", input({{{{0, 0}, {1e-6, 0}, {10, 0}}, false}}), joinMiter, capButt,
       {4, 4}},
      {"reversal", input({{{{0, 0}, {10, 0}, {5, 0}}, false}}), joinBevel, capButt, {4, 4, 3}},
      {"dot butt", input({{{{3, 3}, {3, 3}}, false}}), joinMiter, capButt, {}},
      {"dot square", input({{{{3, 3}, {3, 3}}, false}}), joinMiter, capSquare, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stroke st(1, c.join, c.cap);
    st.run(c.in);
    EXPECT_EQ(st.sizes(), c.want);
  }
}

TEST(Stroker, Geometry) {
  {  // one rectangle of the stroke width
    Stroke st(1);
    st.run(input({{{{0, 0}, {10, 0}}, false}}));
    const Pts r = st.piece(0);
    for (const point p : Pts{{0, 1}, {10, 1}, {10, -1}, {0, -1}}) EXPECT_TRUE(contains(r, p));
  }
  {  // a right angle gets a square miter (ratio √2 within the limit 4)
    Stroke st(1, joinMiter, capButt, 4);
    st.run(input({{{{0, 0}, {10, 0}, {10, 10}}, false}}));
    EXPECT_TRUE(contains(st.piece(2), {11, -1}));
    EXPECT_TRUE(contains(st.piece(2), {10, 0}));
  }
  {  // ... but not with a limit below √2
    Stroke st(1, joinMiter, capButt, 1.4);
    st.run(input({{{{0, 0}, {10, 0}, {10, 10}}, false}}));
    EXPECT_EQ(st.piece(2).size(), 3u);
  }
  {  // the dot of a square cap is axis-aligned
    Stroke st(2, joinMiter, capSquare);
    st.run(input({{{{3, 3}, {3, 3}}, true}}));
    const Pts sq = st.piece(0);
    for (const point p : Pts{{1, 1}, {5, 1}, {5, 5}, {1, 5}}) EXPECT_TRUE(contains(sq, p));
  }
  {  // a square cap extends the end by half the width
    Stroke st(1, joinMiter, capSquare);
    st.run(input({{{{0, 0}, {10, 0}}, false}}));
    EXPECT_TRUE(contains(st.piece(1), {-1, 1}));
    EXPECT_TRUE(contains(st.piece(2), {11, -1}));
  }
}

TEST(Stroker, RoundPieces) {
  const double pi = std::numbers::pi;
  auto turn = [&](double degrees) {
    const double a = degrees * pi / 180;
    return input({{{{-10, 0}, {0, 0}, {10 * std::cos(a), 10 * std::sin(a)}}, false}});
  };
  {  // an arc within the tolerance of its chord is a bevel
    Stroke st(1, joinRound, capButt, 4, 0.1);
    st.run(turn(30));
    EXPECT_EQ(st.piece(2).size(), 3u);
  }
  {
    Stroke st(1, joinRound, capButt, 4, 0.1);
    st.run(turn(90));
    const Pts sector = st.piece(2);
    EXPECT_GT(sector.size(), 3u);
    EXPECT_TRUE(contains(sector, {0, 0}));
  }
  for (const double tol : {0.5, 0.1, 1e-3, 1e-9, 0.0}) {
    SCOPED_TRACE(tol);
    Stroke st(1, joinMiter, capRound, 4, tol);
    st.run(input({{{{5, 5}, {5, 5}}, false}}));
    ASSERT_EQ(st.out.len(), 1u);
    const Pts disc = st.piece(0);
    EXPECT_GE(disc.size(), 8u);
    EXPECT_LE(disc.size(), 256u);
    for (const point p : disc) {
      const double r = std::hypot(p.x - 5, p.y - 5);
      EXPECT_GE(r, 1 - 1e-9);
      EXPECT_LE(r, 1.11);  // R = H·√(δ / sin δ), δ at most π/4
    }
  }
  {  // a round cap is a half disc beyond the end point
    Stroke st(2, joinMiter, capRound, 4, 0.01);
    st.run(input({{{{0, 0}, {10, 0}}, false}}));
    ASSERT_EQ(st.out.len(), 3u);
    const Pts cap = st.piece(2);
    EXPECT_TRUE(contains(cap, {10, 0}));
    EXPECT_TRUE(contains(cap, {10, 2}));
    EXPECT_TRUE(contains(cap, {10, -2}));
    for (const point p : cap) EXPECT_GE(p.x, 10 - 1e-9);
    EXPECT_GT(std::ranges::max_element(cap, {}, &point::x)->x, 11.9);
  }
}

TEST(Stroker, Limits) {
  // A line running back and forth: every reversal gets a round join of the
  // largest size (258 points), so the outline fills up after a few thousand.
  Stroke st(0.5, joinRound, capButt, 4, 1e-9);
  polys in;
  in.start({0, 0});
  for (int i = 1; i < 10000; i++) in.add({(i % 2) * 10.0, 0});
  in.end(false);
  st.s.stroke(in);
  EXPECT_GE(st.out.pts.size(), kStrokePointLimit);
  EXPECT_LT(st.out.pts.size(), kStrokePointLimit + 258);
  EXPECT_LE(st.sizes().back(), 258u);
  EXPECT_FALSE(st.out.building);
  const size_t full = st.out.pts.size();
  st.s.cap = capSquare;
  st.s.dot({0, 0});
  st.s.wedge({0, 0}, {0.5, 0}, 1);
  st.s.segment({0, 0}, {1, 1});
  EXPECT_EQ(st.out.pts.size(), full);

  polys line = input({{{{0, 0}, {1e6, 0}}, false}});
  polys dashes;
  const double pattern[] = {1, 1};
  dash(line, pattern, 0, dashes, kDashBudget);
  EXPECT_EQ(dashes.len(), static_cast<size_t>(kDashBudget));
  // A dash pattern too fine to advance along a huge edge still ends.
  polys huge = input({{{{0, 0}, {1e300, 0}}, false}});
  dashes.reset();
  dash(huge, pattern, 0, dashes, kDashBudget);
  EXPECT_EQ(dashes.len(), static_cast<size_t>(kDashBudget));
}

TEST(Stroker, Dashes) {
  const polys line = input({{{{0, 0}, {20, 0}}, false}});
  const double pattern[] = {4, 2};
  using Runs = std::vector<std::pair<double, double>>;
  auto runs = [](const polys& p) {
    Runs r;
    for (size_t i = 0; i < p.len(); i++) {
      const auto pts = p.poly(i).first;
      r.push_back({pts.front().x, pts.back().x});
    }
    return r;
  };
  for (const double offset : {5.0, -1.0, 11.0}) {
    SCOPED_TRACE(offset);
    polys out;
    dash(line, pattern, offset, out, kDashBudget);
    EXPECT_EQ(runs(out), (Runs{{1, 5}, {7, 11}, {13, 17}, {19, 20}}));
  }
  {  // each polygon starts afresh; a closed one does not join across its start
    const polys square = input({{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true},
                                {{{0, 20}, {6, 20}}, false}});
    const double p[] = {7, 2};
    polys out;
    dash(square, p, 0, out, kDashBudget);
    ASSERT_EQ(out.len(), 6u);
    const auto [first, c0] = out.poly(0);
    EXPECT_EQ((Pts{first.begin(), first.end()}), (Pts{{0, 0}, {7, 0}}));
    EXPECT_FALSE(c0);
    const auto second = out.poly(1).first;  // turns the corner
    EXPECT_EQ((Pts{second.begin(), second.end()}), (Pts{{9, 0}, {10, 0}, {10, 6}}));
    const auto last = out.poly(4).first;  // runs back to the start, cut there
    EXPECT_EQ(last.back(), (point{0, 0}));
    EXPECT_EQ(out.poly(5).first.front(), (point{0, 20}));
  }
  {  // zero-length dashes become dots
    const double dots[] = {0, 5};
    polys out;
    dash(input({{{{0, 0}, {12, 0}}, false}}), dots, 0, out, kDashBudget);
    EXPECT_EQ(runs(out), (Runs{{0, 0}, {5, 5}, {10, 10}}));
    Stroke st(1, joinMiter, capRound);
    st.run(out);
    EXPECT_EQ(st.out.len(), 3u);
  }
}

// Covers the stroke of a sharp zig-zag with the nonzero rule and checks that every
// pixel well inside a segment body (or, with round joins, within the stroke's
// reach of the line) is fully covered and every pixel well outside is empty.
TEST(Stroker, ZigZagHasNoHoles) {
  const Pts zig{{4, 40}, {14, 6}, {24, 40}, {34, 6}, {44, 40}, {44.5, 8}};
  // Distance to the line; bodyOnly counts only feet of perpendiculars that fall
  // on a segment, so bevelled and mitred corners are not asked to be round.
  auto distance = [&](double x, double y, bool bodyOnly) {
    double best = 1e9;
    for (size_t i = 0; i + 1 < zig.size(); i++) {
      const point a = zig[i], b = zig[i + 1];
      const double dx = b.x - a.x, dy = b.y - a.y;
      const double t = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
      if (bodyOnly && (t < 0 || t > 1)) continue;
      const double c = std::clamp(t, 0.0, 1.0);
      best = std::min(best, std::hypot(x - a.x - c * dx, y - a.y - c * dy));
    }
    return best;
  };
  const double H = 3;
  for (const uint8_t join : {joinMiter, joinRound, joinBevel}) {
    SCOPED_TRACE(int(join));
    Stroke st(H, join, capRound, 4, 0.05);
    st.run(input({{zig, false}}));
    vec::Rasterizer r;
    r.Reset(48, 48);
    for (size_t i = 0; i < st.out.len(); i++) {
      const auto pts = st.out.poly(i).first;
      r.MoveTo(static_cast<float>(pts[0].x), static_cast<float>(pts[0].y));
      for (size_t j = 1; j < pts.size(); j++) {
        r.LineTo(static_cast<float>(pts[j].x), static_cast<float>(pts[j].y));
      }
      r.ClosePath();
    }
    std::vector<uint8_t> mask(48 * 48);
    r.Mask(mask, 48);
    int holes = 0, spill = 0;
    for (int y = 0; y < 48; y++) {
      for (int x = 0; x < 48; x++) {
        const double d = distance(x + 0.5, y + 0.5, false);
        const double inside = distance(x + 0.5, y + 0.5, join != joinRound);
        const uint8_t m = mask[static_cast<size_t>(y * 48 + x)];
        if (inside < H - 0.75 && m != 255) holes++;
        if (join != joinMiter && d > H + 0.75 && m != 0) spill++;
      }
    }
    EXPECT_EQ(holes, 0);
    EXPECT_EQ(spill, 0);
  }
}

// With its overlaps listed, the outline counts every point of the stroke once: the
// pieces that hold a point, less the overlaps (turned round) that hold it, is 1 on the
// consecutive bodies of a sharp zig-zag and of a closed rectangle, where a line crosses
// another once, and where a line ends with its cap on another. Never less than 1 (no
// holes), also where a line crosses a zig-zag several times or a path ends on its
// start; there some overlaps still count twice, since the ties of the overlaps must not
// form a cycle.
TEST(Stroker, OverlapsCountEveryPointOnce) {
  auto inside = [](std::span<const point> poly, point p) {
    int wn = 0;
    for (size_t j = 0; j < poly.size(); j++) {
      const point a = poly[j], b = poly[(j + 1) % poly.size()];
      if ((a.y <= p.y) != (b.y <= p.y)) {
        const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x > p.x) wn += a.y <= p.y ? 1 : -1;
      }
    }
    return wn;
  };
  const Pts zig{{4, 40}, {14, 6}, {24, 40}, {34, 6}, {44, 40}};
  struct Case {
    const char* name;
    polys in;
    bool exact;
  } cases[] = {
      {"zig-zag", input({{zig, false}}), true},
      {"closed rectangle", input({{{{10, 40}, {40, 40}, {40, 46}, {10, 46}}, true}}), true},
      // Every body of this small closed triangle holds its middle: no ring of ties.
      {"small closed triangle", input({{{{20, 20}, {23, 20}, {21.5, 22.5}}, true}}), false},
      // The two end caps overlap each other, and their pieces are tied already.
      {"ends on its start", input({{{{30, 30}, {38, 30}, {38, 36}, {30, 30.2}}, false}}), false},
      {"cap over another line", input({{{{10, 10}, {40, 10}}, false}, {{{25, 30}, {25, 11}}, false}}), true},
      {"one crossing", input({{{{4, 10}, {40, 30}}, false}, {{{4, 30}, {40, 12}}, false}}), true},
      {"many crossings", input({{zig, false}, {{{2, 20}, {46, 24}}, false}}), false},
  };
  for (const Case& c : cases) {
    for (const uint8_t join : {joinMiter, joinRound, joinBevel}) {
      SCOPED_TRACE(std::string(c.name) + " with join " + std::to_string(join));
      Stroke st(2, join, capRound, 4, 0.05);
      polys overlaps;
      st.s.overlaps = &overlaps;
      st.run(c.in);
      EXPECT_GT(overlaps.len(), 0u);
      int twice = 0, samples = 0;
      for (double y = 0.25; y < 50; y += 0.5) {
        for (double x = 0.25; x < 50; x += 0.5) {
          int count = 0;
          for (size_t i = 0; i < st.out.len(); i++) count += inside(st.out.poly(i).first, {x, y}) != 0;
          if (count == 0) continue;
          for (size_t i = 0; i < overlaps.len(); i++) count += inside(overlaps.poly(i).first, {x, y});
          samples++;
          twice += count > 1;
          EXPECT_GE(count, 1) << "a hole at " << x << ", " << y;
        }
      }
      EXPECT_GT(samples, 100);
      if (c.exact) {
        EXPECT_EQ(twice, 0);
      }
    }
  }
}

}  // namespace
}  // namespace ruvi::svg
