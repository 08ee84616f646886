/*
 * Paints filled, optionally bordered boxes into the frame and clears holes out of it, row by row.
 * Both split each row in two: columns fully covered by shape and clip take a fast span, and the
 * rest are weighed pixel by pixel. A pixel must land in only one part, since translucent colour or
 * partial erasing applied twice would show. For edge pixels of a fill, dash and borderAt give the
 * border's share and blendFilled combines it with the fill.
 */
#include "ruvi/internal/raster/fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::raster {

// The pixel belongs to the side that is nearest measured in that side's own width, so corners
// between unequal widths split along their diagonal. Sides without width stand at 1e9 and lose. s
// then runs clockwise along the chosen side.
float dash(const scene::Rect& r, float px, float py, const std::array<float, 4>& w) {
  const float qx = px - r.X, qy = py - r.Y;
  auto in = [](float d, float width) { return width > 0 ? d / width : 1000000000.0f; };
  const float dt = in(qy, w[0]), dr = in(r.W - qx, w[1]), db = in(r.H - qy, w[2]), dl = in(qx, w[3]);
  float s, len, bw;
  if (dt <= dr && dt <= db && dt <= dl) {
    s = qx, len = r.W, bw = w[0];
  } else if (dr <= db && dr <= dl) {
    s = qy, len = r.H, bw = w[1];
  } else if (db <= dl) {
    s = r.W - qx, len = r.W, bw = w[2];
  } else {
    s = r.H - qy, len = r.H, bw = w[3];
  }
  // n dashes and n - 1 gaps share the side evenly, so it starts and ends with a dash. For len 100
  // and bw 2, n is floor(9.33) = 9 and seg is 100 / 17, about 5.9.
  const float n =
      std::max(1.0f, static_cast<float>(std::floor(static_cast<double>((len / (3 * bw) + 1) * 0.5f + 0.5f))));
  const float seg = len / (2 * n - 1);
  const float k = static_cast<float>(std::floor(static_cast<double>(s / seg)));
  const float f = s - k * seg;
  const float edge = std::min(f, seg - f);
  const float half = static_cast<float>(std::floor(static_cast<double>(k / 2)));
  // Even k is a dash, odd k a gap. Coverage is 0.5 on their boundary and ramps over one pixel: 0.2
  // into a dash gives 0.7, 0.2 into a gap 0.3.
  const float d = k - 2 * half < 0.5f ? -edge : edge;
  return clamp01(0.5f - d);
}

RGBA borderAt(const std::optional<painter>& bp, scene::Color border, const RGBA& bc, float x, float y) {
  if (!bp) return bc;
  const RGBA c = bp->at(x, y);
  const float r = static_cast<float>(border.R) / 255, g = static_cast<float>(border.G) / 255;
  const float b = static_cast<float>(border.B) / 255, a = static_cast<float>(border.A) / 255;
  return {c[0] * r * a, c[1] * g * a, c[2] * b * a, c[3] * a};
}

void blendFilled(uint8_t* px, const RGBA* f, float cov, const RGBA& bc, float b, float clip, float opacity) {
  if (!(b > 0) || !f || (opacity == 1 && clip >= 1)) {
    if (f) blend(px, *f, cov * clip);
    if (b > 0) blend(px, bc, clip * b);
    return;
  }
  // bc's alpha without the opacity: the part of the fill the border hides.
  const float keep = 1 - bc[3] / opacity * b;
  // An opaque border at opacity 0.5 has bc[3] = 0.5, so b = 0.5 gives keep = 0.5. Without the
  // division it would be 0.75, and too much fill would show.
  const RGBA& c = *f;
  blend(px, {bc[0] * b + c[0] * cov * keep, bc[1] * b + c[1] * cov * keep, bc[2] * b + c[2] * cov * keep,
             bc[3] * b + c[3] * cov * keep},
        clip);
}

namespace {

// The negated comparisons make a NaN size count as empty too.
bool emptyBox(const scene::Rect& r) { return !(r.W > 0) || !(r.H > 0); }

// What fills and holes need of one row: the clip stack's and the shape's fully
// covered columns, and the row's top and sample positions.
struct rowSpans {
  int64_t cx0, cx1, sx0, sx1;
  float fy, py;
};

rowSpans spansAt(renderer& w, const shape& sh, int64_t y) {
  const auto [cx0, cx1] = w.clipSolid(y);
  const float fy = static_cast<float>(y);
  const auto [sx0, sx1] = solidSpan(sh, fy, fy + 1);
  return {cx0, cx1, sx0, sx1, fy, fy + 0.5f};
}

}  // namespace

borderShape newBorderShape(const scene::Op& op, const shape& outer, const std::array<float, 4>& radii) {
  borderShape b;
  if (op.BorderColor.A != 0) b.widths = op.Border;
  b.drawn = scene::HasBorder(b.widths);
  b.inner = outer;
  if (b.drawn) {
    const auto [ir, irad] = scene::InnerRadii(op.Rect, radii, b.widths);
    b.inner = newShape(ir, irad);
    b.innerEmpty = emptyBox(ir);
  }
  return b;
}

void renderer::fill(const scene::Op& op) {
  if (emptyBox(op.Rect)) return;
  const float opacity = opacityOf(op);
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape outer = newShape(op.Rect, radii);
  const auto [fp, bp] = borderPainter(op, s->Stops, opacity);
  const RGBA bc = premul(op.BorderColor, opacity);
  const borderShape bs = newBorderShape(op, outer, radii);
  const bool plain = fp.solid(), visible = fp.visible();
  const pixelRange pb = pixelBounds(op.Rect);

  for (int64_t y = pb.y0; y < pb.y1; y++) {
    const auto [cx0, cx1, sx0, sx1, fy, py] = spansAt(*this, outer, y);
    std::pair<int64_t, int64_t> in{sx0, sx1};
    // A border limits the fast span to the inner shape's solid columns; {0, 0} sends the whole row
    // to the edge loop.
    if (bs.drawn) in = bs.innerEmpty ? std::pair<int64_t, int64_t>{0, 0} : solidSpan(bs.inner, fy, fy + 1);
    const int64_t s0 = std::max({in.first, cx0, pb.x0}), s1 = std::min({in.second, cx1, pb.x1});
    uint8_t* line = row(y);
    if (s1 > s0 && visible) {
      if (plain) blendSpan(line, s0, s1, fp.c1, 1);
      else paintSpan(line, s0, s1, fp, py);
    }
    // The pixels the span leaves, one by one, with the shapes' coverage taken a
    // run at a time.
    const bool inner = bs.drawn && !bs.innerEmpty;
    auto edges = [&](int64_t from, int64_t to) {
      constexpr int64_t kRun = 64;
      float oc[kRun], ic[kRun];
      for (int64_t at = from; at < to; at += kRun) {
        const int64_t n = std::min(kRun, to - at);
        // Inside the shape's solid columns the coverage is 1 without asking.
        const int64_t c0 = std::clamp(sx0, at, at + n), c1 = std::clamp(sx1, c0, at + n);
        // Only columns outside [sx0, sx1) are filled in; the gap in oc stays unset and must not be
        // read. With at = 10, n = 64 and a solid range of 20 to 50, oc[0] to oc[9] and oc[40] to
        // oc[63] are written.
        coverageRow(outer, at, c0 - at, py, oc);
        coverageRow(outer, c1, at + n - c1, py, oc + (c1 - at));
        if (inner) coverageRow(bs.inner, at, n, py, ic);
        for (int64_t k = 0; k < n; k++) {
          const int64_t x = at + k;
          const float px = static_cast<float>(x) + 0.5f;
          const float clip = (x >= cx0 && x < cx1) ? 1 : clipCoverage(x, y);
          if (clip == 0) continue;
          const float cov = (x >= sx0 && x < sx1) ? 1 : oc[k];
          if (cov == 0) continue;
          const RGBA fc = visible ? fp.at(px, py) : RGBA{};
          float b = 0;
          if (bs.drawn) {
            // With no inner shape left, the border takes all of cov. Dash gaps lower b alone, so
            // the fill, still at cov, shows through them.
            b = cov - (inner ? ic[k] : 0);
            if (b > 0 && op.Dashed) b *= dash(op.Rect, px, py, bs.widths);
          }
          blendFilled(line + 4 * x, visible ? &fc : nullptr, cov,
                      b > 0 ? borderAt(bp, op.BorderColor, bc, px, py) : RGBA{}, b, clip, opacity);
        }
      }
    };
    if (s1 > s0) {
      edges(pb.x0, s0);
      edges(s1, pb.x1);
    } else {
      // Without a span, s1 may lie left of s0, and the two calls above would paint the columns
      // between them twice.
      edges(pb.x0, pb.x1);
    }
  }
}

void renderer::hole(const scene::Op& op) {
  if (emptyBox(op.Rect)) return;
  const float opacity = opacityOf(op);
  const shape sh = newShape(op.Rect, scene::Corners(op.Rect, op.Radii, op.Continuous));
  const pixelRange pb = pixelBounds(op.Rect);
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    const auto [cx0, cx1, sx0, sx1, fy, py] = spansAt(*this, sh, y);
    const int64_t s0 = std::max({sx0, cx0, pb.x0}), s1 = std::min({sx1, cx1, pb.x1});
    uint8_t* line = row(y);
    if (s1 > s0) {
      if (opacity >= 1) {
        std::memset(line + 4 * s0, 0, static_cast<size_t>(s1 - s0) * 4);
      } else {
        for (int64_t x = s0; x < s1; x++) erase(line + 4 * x, opacity);
      }
    }
    for (int64_t x = pb.x0; x < pb.x1; x++) {
      if (x >= s0 && x < s1) {
        // The loop's own x++ then lands on s1, just past the span already cleared.
        x = s1 - 1;
        continue;
      }
      const float clip = clipCoverage(x, y);
      if (clip == 0) continue;
      const float a = (x >= sx0 && x < sx1) ? clip : coverage(sh, static_cast<float>(x) + 0.5f, py) * clip;
      if (a > 0) erase(line + 4 * x, a * opacity);
    }
  }
}

}  // namespace ruvi::raster
