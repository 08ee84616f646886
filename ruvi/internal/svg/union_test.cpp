// Stroke coverage as the nonzero rule defines it. A stroke outline is a union of
// overlapping pieces; every shipped icon is drawn at 16, 24 and 48 pixels and its
// alpha compared with a reference of the same outlines computed here: 16 × 16 samples
// per pixel, each inside when its winding number over all pieces is not 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/goldentest.hpp"
#include "ruvi/internal/svg/doc.hpp"
#include "ruvi/internal/svg/flatten.hpp"
#include "ruvi/internal/svg/path.hpp"
#include "ruvi/internal/svg/stroker.hpp"
#include "ruvi/internal/svg/values.hpp"

namespace ruvi::svg {
namespace {

// Every Lucide icon the program ships (testdata/lucide).
std::vector<std::string> shippedIcons() {
  std::vector<std::string> out;
  const std::string dir = std::string(ZR_SOURCE_DIR) + "/testdata/lucide/";
  for (const char* name : {"settings", "keyboard", "book-open-text", "sparkles", "lock", "shield-check", "info",
                           "circle-check", "triangle-alert", "rotate-ccw", "quote", "copy", "chevron-down",
                           "volume-2", "ellipsis", "pin", "x", "bookmark-plus", "bookmark-check",
                           "layout-dashboard", "repeat", "list", "circle-plus", "clock", "globe", "flame",
                           "trash-2", "download", "search", "lightbulb"}) {
    out.push_back(dir + name + ".svg");
  }
  return out;
}

// Coverage of closed polygons by the nonzero rule, 16 × 16 samples per pixel of an
// s × s area: along each row of samples the crossings of every edge, sorted, give the
// winding number at each sample.
void sample(const polys& p, int s, std::vector<double>& cov) {
  constexpr int kSub = 16;
  cov.assign(static_cast<size_t>(s * s), 0);
  std::vector<std::pair<double, int>> cross;
  for (int row = 0; row < s * kSub; row++) {
    const double y = (row + 0.5) / kSub;
    cross.clear();
    for (size_t i = 0; i < p.len(); i++) {
      const auto pts = p.poly(i).first;
      for (size_t j = 0; j < pts.size(); j++) {
        const point a = pts[j], b = pts[(j + 1) % pts.size()];
        if ((a.y <= y) != (b.y <= y)) cross.emplace_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), a.y <= y ? 1 : -1);
      }
    }
    std::sort(cross.begin(), cross.end());
    size_t k = 0;
    int wn = 0;
    for (int col = 0; col < s * kSub; col++) {
      const double x = (col + 0.5) / kSub;
      while (k < cross.size() && cross[k].first <= x) wn += cross[k++].second;
      if (wn != 0) cov[static_cast<size_t>(row / kSub * s + col / kSub)] += 1.0 / (kSub * kSub);
    }
  }
}

// The reference alpha of a document of strokes at s × s pixels, 0..1 per pixel: every
// stroke's outline made as the renderer makes it, sampled 16 × 16 times per pixel, and
// the strokes composited source-over in document order.
std::vector<double> reference(const Doc& d, int s) {
  std::vector<double> alpha(static_cast<size_t>(s * s), 0);
  const matrix top = viewBoxTransform(d.view, d.par, s, s);
  polys flat, outline;
  stroker st;
  std::vector<double> cov;
  auto visit = [&](auto& self, const node& n, const matrix& parent) -> void {
    const matrix m = parent.mul(n.m);
    if (const shape* sh = n.shape.get()) {
      EXPECT_EQ(sh->fill.kind, paintNone) << "the icons are strokes only";
      if (sh->stroke.kind == paintNone || !(sh->width > 0)) return;
      flat.reset();
      sh->path.flatten(m, false, flat);
      outline.reset();
      st.halfWidth = 0.5 * sh->width;
      st.join = sh->join;
      st.cap = sh->cap;
      st.miter = sh->miter;
      st.tol = 0.1 / m.stretch();
      st.out = &outline;
      st.stroke(flat);
      outline.transform(m);
      sample(outline, s, cov);
      for (size_t i = 0; i < alpha.size(); i++) {
        const double c = cov[i] * sh->strokeOpacity;
        alpha[i] = c + alpha[i] * (1 - c);
      }
    }
    for (const auto& k : n.kids) self(self, *k, m);
  };
  if (d.root) visit(visit, *d.root, top);
  return alpha;
}

// The mean and largest difference of alpha bytes (straight RGBA, or premultiplied) from
// the reference, in 255ths.
std::pair<double, int> error(const std::vector<uint8_t>& rgba, const std::vector<double>& ref) {
  double sum = 0;
  int worst = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    const double diff = std::abs(rgba[i * 4 + 3] - ref[i] * 255);
    sum += diff;
    worst = std::max(worst, static_cast<int>(std::lround(diff)));
  }
  return {sum, worst};
}

TEST(StrokeUnion, ShippedIconsMatchTheExactUnion) {
  struct Total {
    double sum = 0, rsvg = 0;
    long pixels = 0;
    int worst = 0, rsvgWorst = 0;
  } total[3];
  const int sizes[] = {16, 24, 48};
  for (const std::string& path : shippedIcons()) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    auto d = Parse(text.str());
    ASSERT_TRUE(d.has_value()) << path;
    for (int k = 0; k < 3; k++) {
      const int s = sizes[k];
      SCOPED_TRACE(path + " at " + std::to_string(s));
      std::vector<uint8_t> pix(static_cast<size_t>(s * s * 4));
      (*d)->Draw({0, 0, s, s, s * 4, pix}, {0, 0, 0, 255}, false);
      const std::vector<double> ref = reference(**d, s);
      const auto [sum, worst] = error(pix, ref);
      // librsvg's rendering of the same icon (testdata/lucide/rsvg), measured alike.
      const std::string name = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5);
      int w = 0, h = 0;
      std::vector<uint8_t> theirs;
      ASSERT_TRUE(base::goldentest::ReadPNG(std::string(ZR_SOURCE_DIR) + "/testdata/lucide/rsvg/" + name + "-" +
                                                std::to_string(s) + ".png",
                                            w, h, theirs));
      ASSERT_EQ(theirs.size(), pix.size());
      const auto [rsvgSum, rsvgWorst] = error(theirs, ref);
      total[k].rsvg += rsvgSum;
      total[k].rsvgWorst = std::max(total[k].rsvgWorst, rsvgWorst);
      total[k].sum += sum;
      total[k].pixels += s * s;
      total[k].worst = std::max(total[k].worst, worst);
      EXPECT_LE(worst, 48) << "no pixel far from the exact union";
      if (std::getenv("ZR_SVG_STATS")) {
        std::printf("%-60s %2d  mean %.3f  worst %3d\n", path.c_str(), s, sum / (s * s), worst);
      }
    }
  }
  for (int k = 0; k < 3; k++) {
    const double mean = total[k].sum / static_cast<double>(total[k].pixels);
    const double rsvg = total[k].rsvg / static_cast<double>(total[k].pixels);
    std::printf("at %2d px: mean error %.3f, worst pixel %d (librsvg: %.3f, %d), in 255ths\n", sizes[k], mean,
                total[k].worst, rsvg, total[k].rsvgWorst);
    EXPECT_LE(mean, rsvg) << "at " << sizes[k] << " px: no further from the exact union than librsvg";
  }
}

}  // namespace
}  // namespace ruvi::svg
