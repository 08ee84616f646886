/*
 * Checks ClipMask against results worked out independently: plain rectangles by arithmetic,
 * transformed clips by recomputing each pixel with the scalar coverage functions. The tests pass a
 * list of clips and a frame area, then read the returned image at positions relative to that
 * area's corner. Further tests cover degenerate input, reuse of a previous image, and equality of
 * the bytes across CPU counts. That count is set outside ClipMask's arguments, so the test that
 * changes it also sets it back.
 */
#include "ruvi/internal/raster/clipmask.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ruvi/internal/raster/shape.hpp"
#include "ruvi/internal/raster/team.hpp"
#include "ruvi/internal/raster/transform.hpp"

namespace ruvi::raster {
namespace {

using scene::ClipShape;
using scene::IRect;

// Takes mask coordinates, not frame ones: (0, 0) is the area's corner. Rows are packed without
// padding, so pixel (2, 1) of a mask 20 wide has its alpha at byte (20 + 2) * 4 + 3 = 91.
uint8_t alphaAt(const scene::Image& m, int64_t i, int64_t j) { return m.Pix[static_cast<size_t>((j * m.W + i) * 4 + 3)]; }

// Every pixel's colour bytes are zero: only alpha carries the mask.
bool onlyAlpha(const scene::Image& m) {
  for (size_t k = 0; k < m.Pix.size(); k += 4)
    if (m.Pix[k] || m.Pix[k + 1] || m.Pix[k + 2]) return false;
  return true;
}

TEST(ClipMask, NoClipsLetEverythingThrough) {
  const auto m = ClipMask(nullptr, {}, IRect{5, 5, 25, 15});
  ASSERT_EQ(m->W, 20);
  ASSERT_EQ(m->H, 10);
  ASSERT_EQ(m->Pix.size(), 800u);
  for (size_t k = 0; k < m->Pix.size(); k += 4) ASSERT_EQ(m->Pix[k + 3], 255);
  EXPECT_TRUE(onlyAlpha(*m));
}

TEST(ClipMask, PixelAlignedClipIsHard) {
  // The rectangle is x, y, width, height, so it covers columns 10 to 39 and frame rows 20 to 34.
  // The area starts at row 10, which puts those in mask rows 10 to 24.
  const std::vector<ClipShape> clips{{{10, 20, 30, 15}}};
  const auto m = ClipMask(nullptr, clips, IRect{0, 10, 60, 50});
  for (int64_t j = 0; j < m->H; j++)
    for (int64_t i = 0; i < m->W; i++) {
      const bool in = i >= 10 && i < 40 && j + 10 >= 20 && j + 10 < 35;
      ASSERT_EQ(alphaAt(*m, i, j), in ? 255 : 0) << i << "," << j;
    }
  EXPECT_TRUE(onlyAlpha(*m));
}

TEST(ClipMask, ContinuousCornersBlendOnlyAlongTheirCurves) {
  const std::vector<ClipShape> clips{{{10, 10, 60, 40}, {8, 8, 8, 8}, {}, true}};
  const auto m = ClipMask(nullptr, clips, IRect{0, 0, 80, 60});
  // Here e is about 12.23, so the corner zones are columns up to 22 and from 58, and rows up to 22
  // and from 38. Outside them the edges are straight and pixel-aligned, hence exactly 0 or 255.
  const float e = 1.528665f * 8;  // how far a continuous corner reaches along its edges
  int soft = 0;
  for (int64_t y = 0; y < 60; y++)
    for (int64_t x = 0; x < 80; x++) {
      const uint8_t a = alphaAt(*m, x, y);
      const bool nearCornerX = x < 10 + e || x >= 70 - e, nearCornerY = y < 10 + e || y >= 50 - e;
      if (a != 0 && a != 255) {
        soft++;
        EXPECT_TRUE(nearCornerX && nearCornerY) << x << "," << y;
      }
      if (!(nearCornerX && nearCornerY)) {
        const bool in = x >= 10 && x < 70 && y >= 10 && y < 50;
        ASSERT_EQ(a, in ? 255 : 0) << x << "," << y;
      }
    }
  // Without this a mask with hard corners would pass, as the check in the loop looks at partial
  // values alone.
  EXPECT_GT(soft, 0);
}

TEST(ClipMask, SingularTransformMasksEverything) {
  std::vector<ClipShape> clips{{{0, 0, 100, 100}}, {{10, 10, 20, 20}}};
  // Scaling x by 0 leaves no inverse to map pixels back with. The first clip covers the whole
  // area, so the zeros can come from the second alone.
  clips[1].Transform = scene::Scaling(0, 1);
  const auto m = ClipMask(nullptr, clips, IRect{0, 0, 40, 40});
  for (uint8_t b : m->Pix) ASSERT_EQ(b, 0);
}

TEST(ClipMask, TransformedClipsMatchTheirCoverageEverywhere) {
  // A perspective clip has no usable bounds, so every pixel of the area must be
  // evaluated; a rotated one is evaluated within its grown bounds.
  const scene::Rect r{20, 20, 40, 30};
  const std::array<float, 4> radii{6, 0, 6, 0};
  for (const scene::Affine& t : {scene::Projective(1, 0.1f, 0, 1, 0, 0, 0.004f, 0.003f), scene::Rotation(30)}) {
    std::vector<ClipShape> clips{{r, radii, t}, {{0, 0, 70, 70}, {10, 10, 10, 10}}};
    const IRect area{-10, -10, 110, 100};
    const auto m = ClipMask(nullptr, clips, area);
    const shape sh = newShape(r, scene::FitRadii(r, radii));
    const shape outer = newShape(clips[1].Rect, scene::FitRadii(clips[1].Rect, clips[1].Radii));
    const auto inv = t.Inverse().first;
    int nonzero = 0;
    for (int64_t j = 0; j < area.Dy(); j++)
      for (int64_t i = 0; i < area.Dx(); i++) {
        const float px = static_cast<float>(area.X0 + i) + 0.5f, py = static_cast<float>(area.Y0 + j) + 0.5f;
        // The coverages are multiplied as floats and rounded to a byte once; rounding each factor
        // first could differ by a step from the mask.
        const float c = transformedCoverage(sh, t, inv, px, py) * coverage(outer, px, py);
        ASSERT_EQ(alphaAt(*m, i, j), to8(c)) << i << "," << j;
        nonzero += alphaAt(*m, i, j) != 0;
      }
    // Guards against a comparison of zeros with zeros, which would pass without testing any
    // coverage.
    EXPECT_GT(nonzero, 100);
  }
}

TEST(ClipMask, ReusesTheImageAndGrowsItsVersion) {
  const std::vector<ClipShape> clips{{{2, 2, 10, 10}, {3, 3, 3, 3}}};
  auto m = ClipMask(nullptr, clips, IRect{0, 0, 16, 16});
  const uint64_t id = m->ID(), v = m->Version();
  const uint8_t* storage = m->Pix.data();
  // The clip ends at 12, far from this area, so any nonzero byte left would be a stale one from
  // the first call.
  auto again = ClipMask(m, clips, IRect{100, 100, 116, 116});  // same size elsewhere: all zero
  EXPECT_EQ(again, m);
  EXPECT_EQ(m->ID(), id);
  EXPECT_EQ(m->Pix.data(), storage);
  EXPECT_GT(m->Version(), v);
  for (uint8_t b : m->Pix) ASSERT_EQ(b, 0);
  // A smaller area keeps the storage too.
  ClipMask(m, clips, IRect{0, 0, 8, 8});
  // The returned pointer is dropped above because m itself is redrawn: 8 × 8 pixels of 4 bytes are
  // 256, well within the 1024 already held.
  EXPECT_EQ(m->W, 8);
  EXPECT_EQ(m->Pix.size(), 256u);
  EXPECT_EQ(m->Pix.data(), storage);
}

TEST(ClipMask, EmptyAreaGivesAnEmptyImage) {
  const auto m = ClipMask(nullptr, {}, IRect{10, 10, 10, 30});
  EXPECT_EQ(m->W, 0);
  // Only the width collapses; the height stays 30 - 10 = 20.
  EXPECT_EQ(m->H, 20);
  EXPECT_TRUE(m->Pix.empty());
}

TEST(ClipMask, RowsOnSeveralThreadsGiveTheSameMask) {
  // One clip with continuous corners and one rotated, so that both kinds of coverage are split
  // across threads.
  std::vector<ClipShape> clips{{{40, 30, 500, 400}, {30, 30, 30, 30}, {}, true},
                               {{0, 0, 600, 300}, {}, scene::Rotation(5)}};
  const IRect area{0, 0, 640, 480};  // 307200 pixels: two members
  SetCPUCount(1);
  const auto one = ClipMask(nullptr, clips, area);
  SetCPUCount(8);
  const auto two = ClipMask(nullptr, clips, area);
  SetCPUCount(0);
  EXPECT_EQ(one->Pix, two->Pix);
}

}  // namespace
}  // namespace ruvi::raster
