// The span painters, the vectorised writers and the spans of transformed drawing
// against a straightforward per-pixel reference: each drawing is done twice,
// once by the renderer and once pixel by pixel with scalar arithmetic written
// out here, and the bytes must be the same.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvi/internal/raster/content_test.hpp"
#include "ruvi/internal/raster/fill.hpp"
#include "ruvi/internal/raster/transform.hpp"

namespace ruvi::raster {
namespace {

using testing::Frame;

// ---- the reference: one pixel at a time, in scalar arithmetic ----

uint8_t RefTo8(float v) {
  // Written as a negated comparison so that NaN also becomes 0 and never reaches the integer cast.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  // Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<uint8_t>(v * 255 + 0.5f);
}

// Source-over blending of a premultiplied colour. Pixels are stored blue first, so c[2] goes to
// d[0]. Opaque red at coverage 0.5 over white gives 0.5 + 0.5 = 255 in d[2] and 0.5 = 128 in d[0]
// and d[1]. Results are compared byte for byte, so even a reordering of these float operations can
// change a rounding and fail a test.
void RefBlend(uint8_t* d, const RGBA& c, float cov) {
  const float a = c[3] * cov;
  if (!(a > 0)) return;
  const float keep = 1 - a;
  d[0] = RefTo8(static_cast<float>(d[0]) / 255 * keep + c[2] * cov);
  d[1] = RefTo8(static_cast<float>(d[1]) / 255 * keep + c[1] * cov);
  d[2] = RefTo8(static_cast<float>(d[2]) / 255 * keep + c[0] * cov);
  d[3] = RefTo8(static_cast<float>(d[3]) / 255 * keep + a);
}

// Scales all four bytes alike: the pixels are premultiplied, so colour has to fall together with
// alpha. With a = 0.5, 255 becomes 128.
void RefErase(uint8_t* d, float a) {
  for (int i = 0; i < 4; i++) d[i] = RefTo8(static_cast<float>(d[i]) / 255 * (1 - a));
}

// The span writer byte by byte: the source rounded first, then over().
void RefBlendSpan(uint8_t* row, int64_t x0, int64_t x1, const RGBA& c, float k) {
  if (x1 <= x0 || !(c[3] * k > 0)) return;
  // Rounding the source before blending can differ by one from RefBlend, so the two writers are
  // not interchangeable. Half-opaque red over white: s[3] = 128, inv = 127, and green becomes 127
  // here but 128 in RefBlend.
  const uint8_t s[4] = {RefTo8(c[2] * k), RefTo8(c[1] * k), RefTo8(c[0] * k), RefTo8(c[3] * k)};
  const uint32_t inv = 255u - s[3];
  for (int64_t x = x0; x < x1; x++)
    for (int i = 0; i < 4; i++) {
      uint8_t& b = row[4 * x + i];
      if (s[3] == 255) {
        b = s[i];
      } else {
        // The shifts divide t by 255 with rounding, without a division: 255 * 127 = 32385, plus
        // 127 and 128 is 32640, and >> 8 gives 127.
        const uint32_t t = b * inv, v = s[i] + ((t + ((t + 128) >> 8) + 128) >> 8);
        b = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
}

// Coverage under a transform: one distance, and the 4 × 4 grid wherever the
// distance lies within the pixel's reach e.
float RefTransformedCoverage(const shape& s, const scene::Affine& t, const scene::Affine& inv, float x, float y) {
  // Without an inverse set, frame and local coordinates are the same and the ordinary coverage
  // rule applies.
  if (!inv.Set) return coverage(s, x, y);
  const auto [lx, ly] = inv.Point(x, y);
  // Under perspective, a point whose W is not positive has no valid image in front of the viewer,
  // so it counts as uncovered.
  if (t.Perspective() && !(t.W(lx, ly) > 0)) return 0;
  const float d = shapeDist(s, lx, ly);
  // Maps the pixel's two half diagonals into local space, where shapeDist measures. The sum of
  // absolute components is never shorter than the true length, which keeps e on the wide side. For
  // a pure translation each sum is 0.5 + 0.5 = 1, so e = 2 and pixels within two units of the edge
  // are sampled.
  const auto [ax, ay] = inv.VectorAt(x, y, 0.5f, 0.5f);
  const auto [bx, by] = inv.VectorAt(x, y, 0.5f, -0.5f);
  const float e = 2 * std::max(std::fabs(ax) + std::fabs(ay), std::fabs(bx) + std::fabs(by));
  if (d < -e) return 1;
  if (d > e) return 0;
  int count = 0;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) {
      // The offsets from the pixel centre are -0.375, -0.125, 0.125 and 0.375 on each axis.
      // Samples exactly on the edge count as inside, and each hit adds 1/16, so 6 hits give 0.375.
      const auto [qx, qy] = inv.Point(x + (static_cast<float>(c) + 0.5f) * 0.25f - 0.5f,
                                      y + (static_cast<float>(r) + 0.5f) * 0.25f - 0.5f);
      if (shapeDist(s, qx, qy) <= 0) count++;
    }
  return static_cast<float>(count) * 0.0625f;
}

// A fill without a transform: the solid span of each row, and every other pixel
// with its clip and shape coverage.
void RefFill(renderer& w, const scene::Op& op) {
  // Also turns away NaN sizes, which a test for <= 0 would let through.
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  const float opacity = opacityOf(op);
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape outer = newShape(op.Rect, radii);
  const auto [fp, bp] = borderPainter(op, w.s->Stops, opacity);
  const RGBA bc = premul(op.BorderColor, opacity);
  const borderShape bs = newBorderShape(op, outer, radii);
  const pixelRange pb = w.pixelBounds(op.Rect);
  for (int64_t y = pb.y0; y < pb.y1; y++) {
    const auto [cx0, cx1] = w.clipSolid(y);
    const float fy = static_cast<float>(y), py = fy + 0.5f;
    const auto [sx0, sx1] = solidSpan(outer, fy, fy + 1);
    auto in = std::pair{sx0, sx1};
    // With a border, only the inner shape's span is plain fill. Pixels between the outer and inner
    // edges must take the per-pixel path below to get their border; when the border leaves no
    // inside, the span is empty and every pixel goes that way.
    if (bs.drawn) in = bs.innerEmpty ? std::pair<int64_t, int64_t>{0, 0} : solidSpan(bs.inner, fy, fy + 1);
    // A pixel belongs to the span only if the shape, the clip and the drawing bounds all contain
    // it completely.
    const int64_t s0 = std::max({in.first, cx0, pb.x0}), s1 = std::min({in.second, cx1, pb.x1});
    uint8_t* line = w.row(y);
    // A solid colour goes through the span writer with its own rounding, so the split between span
    // and edge pixels affects the bytes and has to be the same as the renderer's.
    if (s1 > s0 && fp.visible() && fp.solid()) RefBlendSpan(line, s0, s1, fp.c1, 1);
    for (int64_t x = pb.x0; x < pb.x1; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      // The solid colour is already in place here; blending it again would darken or double a
      // translucent fill. Other paints are evaluated at each pixel centre.
      if (x >= s0 && x < s1) {
        if (fp.visible() && !fp.solid()) RefBlend(line + 4 * x, fp.at(px, py), 1);
        continue;
      }
      const float clip = (x >= cx0 && x < cx1) ? 1 : w.clipCoverage(x, y);
      if (clip == 0) continue;
      const float cov = (x >= sx0 && x < sx1) ? 1 : coverage(outer, px, py);
      if (cov == 0) continue;
      if (fp.visible()) RefBlend(line + 4 * x, fp.at(px, py), cov * clip);
      if (bs.drawn) {
        // The border covers what the outer shape covers and the inner one doesn't: 1 outside minus
        // 0.25 inside leaves 0.75. It is blended after the fill, which runs beneath it at the full
        // outer coverage.
        float b = cov - (bs.innerEmpty ? 0 : coverage(bs.inner, px, py));
        if (b > 0 && op.Dashed) b *= dash(op.Rect, px, py, bs.widths);
        if (b > 0) RefBlend(line + 4 * x, borderAt(bp, op.BorderColor, bc, px, py), clip * b);
      }
    }
  }
}

// A transformed fill or hole: every pixel of the transformed bounds mapped back.
void RefTransformed(renderer& w, const scene::Op& op) {
  const scene::Affine& t = op.Transform;
  // A transform without an inverse flattens the shape, so nothing is drawn.
  const auto [inv, ok] = t.Inverse();
  if (!ok || op.Rect.Empty()) return;
  const auto radii = scene::Corners(op.Rect, op.Radii, op.Continuous);
  const shape sh = newShape(op.Rect, radii);
  const borderShape bs = newBorderShape(op, sh, radii);
  const float opacity = opacityOf(op);
  const auto [fp, bp] = borderPainter(op, w.s->Stops, opacity);
  const RGBA bc = op.BorderColor.Premul(opacity);
  const pixelRange pb = w.pixelBounds(t.Bounds(op.Rect));
  for (int64_t y = pb.y0; y < pb.y1; y++)
    for (int64_t x = pb.x0; x < pb.x1; x++) {
      uint8_t* d = w.row(y) + 4 * x;
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const float clip = w.clipCoverage(x, y);
      if (!(clip > 0)) continue;
      const auto [lx, ly] = inv.Point(px, py);
      if (t.Perspective() && !(t.W(lx, ly) > 0)) continue;
      const float cov = RefTransformedCoverage(sh, t, inv, px, py);
      if (!(cov > 0)) continue;
      // A hole uses no paint, so opacity has to be applied here; for fills it is already part of
      // the painter's colours and bc.
      if (op.Kind == scene::KindHole) {
        RefErase(d, opacity * (cov * clip));
        continue;
      }
      // The paint is sampled at the local point, so gradients and stripes turn with the shape,
      // while the clip above is looked up by frame pixel.
      if (fp.visible()) RefBlend(d, fp.at(lx, ly), cov * clip);
      if (bs.drawn) {
        const float ic = bs.innerEmpty ? 0 : RefTransformedCoverage(bs.inner, t, inv, px, py);
        // The outer and inner coverages are estimated separately, so their difference is kept from
        // going below zero.
        float b = std::max(cov - ic, 0.0f);
        if (op.Dashed) b *= dash(op.Rect, lx, ly, bs.widths);
        RefBlend(d, borderAt(bp, op.BorderColor, bc, lx, ly), b * clip);
      }
    }
}

// ---- the comparison ----

constexpr int64_t kW = 96, kH = 72;
// Uneven offsets and mixed alphas, down to a fully transparent end, so that interpolation between
// stops meets translucent colours too.
const std::vector<scene::Stop> kStops = {
    {{255, 59, 48, 255}, 0}, {{255, 204, 0, 140}, 0.4f}, {{52, 199, 89, 255}, 0.7f}, {{0, 122, 255, 0}, 1}};

// Draws op (after the clip, when it has a width) with the renderer and with the
// reference over the same background, and returns how many bytes differ.
size_t Compare(const scene::Op& op, const scene::Op* clip = nullptr, int64_t w = kW, int64_t h = kH) {
  Frame got(w, h, {30, 120, 200, 200}), want(w, h, {30, 120, 200, 200});
  for (Frame* f : {&got, &want}) {
    f->sc.Stops = kStops;
    f->begin();
    // A backdrop with varied bytes, so that blends see more than one value.
    for (size_t i = 0; i < f->img.Pix.size(); i++) f->img.Pix[i] = static_cast<uint8_t>((i * 37 + i / 388 * 11) & 0xff);
    // Lowers each colour byte to at most its alpha, as premultiplied pixels require. Bytes 4 to 7
    // start as 148, 185, 222 and 259 & 255 = 3, so the three colours all become 3.
    for (size_t i = 3; i < f->img.Pix.size(); i += 4)
      for (size_t c = 1; c < 4; c++) f->img.Pix[i - c] = std::min(f->img.Pix[i - c], f->img.Pix[i]);
    // The reference asks its own renderer for clip coverage, so both sides need the clip. The
    // clip's coverage is therefore common to both, and the comparison is about how it is applied.
    if (clip) f->r.push(*clip);
  }
  // A set transform selects the transformed path even when it only translates. Without one, only
  // KindFill is drawn, so a hole must carry a transform to be compared.
  const bool turned = op.Transform.Set;
  if (turned) {
    got.r.transformed(op, nullptr, nullptr);
    RefTransformed(want.r, op);
  } else if (op.Kind == scene::KindFill) {
    got.r.fill(op);
    RefFill(want.r, op);
  }
  size_t diff = 0;
  for (size_t i = 0; i < got.img.Pix.size(); i++) diff += got.img.Pix[i] != want.img.Pix[i];
  return diff;
}

// Builds a shape with four different corners, one of them square. Stops {0, 4} refers to kStops,
// which Compare puts into the scene.
scene::Op Paint(scene::Paint p, scene::Rect r, scene::Color c1, scene::Color c2) {
  scene::Op op;
  op.Rect = r;
  op.Radii = {9, 3, 14, 0};
  op.Paint = p;
  op.Color = c1;
  op.Color2 = c2;
  // The end points lie inside the box, so linear paints are also evaluated beyond both ends.
  // Stripes and conic paints read these four numbers differently and get their own values below.
  op.Gradient = {r.X + 4, r.Y + 2, r.X + r.W - 6, r.Y + r.H};
  op.Stops = {0, 4};
  if (p == scene::PaintStripes) op.Gradient = {0.6f, 0.8f, 3, 7};
  if (p == scene::PaintConic || p == scene::PaintConicOklab) op.Gradient = {r.X + r.W / 2, r.Y + r.H / 3, 0.4f, 0};
  return op;
}

// Runs 8 paints, 4 variants, 2 boxes and 2 corner styles, 128 comparisons in all. The first box
// lies inside the 96 × 72 frame at fractional positions; the second runs from -7 to 103 and is cut
// off on both sides.
TEST(Reference, EveryPaintMatchesPixelByPixel) {
  struct Variant {
    const char* name;
    scene::Color c1, c2;
    float opacity;
    bool border;
  };
  // An opacity of 0 reads as 1, so those variants are drawn at full strength.
  const Variant variants[] = {
      {"opaque", {255, 45, 85, 255}, {0, 122, 255, 255}, 0, false},
      {"translucent", {255, 45, 85, 120}, {0, 122, 255, 200}, 0.7f, false},
      {"fading out", {255, 45, 85, 255}, {0, 122, 255, 0}, 0, false},
      {"bordered", {250, 250, 250, 255}, {20, 20, 20, 90}, 0, true},
  };
  for (int p = 0; p < 8; p++)
    for (const Variant& v : variants)
      for (const scene::Rect& r : {scene::Rect{5.3f, 4.6f, 80, 60}, scene::Rect{-7, 10, 110, 40.5f}}) {
        scene::Op op = Paint(static_cast<scene::Paint>(p), r, v.c1, v.c2);
        op.Opacity = v.opacity;
        if (v.border) {
          op.Border = {2, 3.5f, 1, 2};
          op.BorderColor = {10, 20, 30, 180};
        }
        EXPECT_EQ(Compare(op), 0u) << "paint " << p << ", " << v.name << ", x " << r.X;
        op.Continuous = true;
        EXPECT_EQ(Compare(op), 0u) << "paint " << p << ", " << v.name << ", continuous";
      }
  // Plain translucent spans over every byte value, all span lengths.
  for (uint8_t a : {1, 64, 128, 200, 254})
    for (float w : {1.0f, 3.0f, 4.0f, 5.0f, 17.0f, 90.0f}) {
      scene::Op op;
      // Whole-pixel edges and square corners leave no partly covered pixels. The widths sit below,
      // at and just above multiples of four, to exercise both the vector steps and the leftover
      // pixels.
      op.Rect = {2, 1, w, 70};
      op.Color = {250, 100, 3, a};
      EXPECT_EQ(Compare(op), 0u) << "alpha " << int(a) << ", width " << w;
    }
}

TEST(Reference, TransformedFillsMatchPixelByPixel) {
  struct Case {
    const char* name;
    scene::Affine t;
    scene::Rect r;
    std::array<float, 4> radii;
    bool continuous;
  };
  const scene::Rect card{24, 16, 48, 40};
  auto about = [](scene::Rect r, scene::Affine a) {
    const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
    // Applied right to left: the box's centre moves to the origin, a acts there, and the centre
    // moves back. For card the centre is (48, 36), the middle of the frame, so turned shapes stay
    // in view.
    return scene::Translation(cx, cy).Mul(a).Mul(scene::Translation(-cx, -cy));
  };
  const Case cases[] = {
      {"one-pixel translation", scene::Translation(1, 0), card, {8, 8, 8, 8}, false},
      {"fractional translation", scene::Translation(0.37f, -0.61f), card, {8, 2, 12, 0}, false},
      {"rotated 30", about(card, scene::Rotation(30)), card, {8, 8, 8, 8}, false},
      {"rotated 45, square", about(card, scene::Rotation(45)), card, {0, 0, 0, 0}, false},
      {"rotated 90", about(card, scene::Rotation(90)), card, {6, 6, 6, 6}, false},
      {"rotated -17, pill", about(card, scene::Rotation(-17)), {20, 30, 56, 12}, {6, 6, 6, 6}, false},
      {"scaled up", about(card, scene::Scaling(1.7f, 1.2f)), card, {10, 10, 10, 10}, false},
      {"scaled down", about(card, scene::Scaling(0.3f, 0.45f)), card, {10, 10, 10, 10}, false},
      {"skewed", about(card, scene::Matrix(1, 0.2f, 0.5f, 1, 0, 0)), card, {8, 8, 8, 8}, false},
      {"continuous corners", about(card, scene::Rotation(20)), card, {12, 12, 12, 12}, true},
      {"perspective", about(card, scene::Projective(1, 0.1f, 0, 1, 0, 0, 0.004f, 0.002f)), card, {8, 8, 8, 8}, false},
      {"thinner than a pixel", about(card, scene::Rotation(10)), {10, 30, 70, 0.6f}, {0.3f, 0.3f, 0.3f, 0.3f}, false},
  };
  for (const Case& c : cases)
    for (int p : {0, 1, 4, 7})
      for (int variant = 0; variant < 4; variant++) {
        scene::Op op = Paint(static_cast<scene::Paint>(p), c.r, {255, 45, 85, 255}, {0, 122, 255, 255});
        op.Radii = c.radii;
        op.Continuous = c.continuous;
        op.Transform = c.t;
        if (variant == 1) op.Color.A = 150;  // translucent
        if (variant == 2) {  // bordered, dashed
          op.Border = {2, 1, 3, 1.5f};
          op.BorderColor = {0, 0, 0, 200};
          op.Dashed = true;
        }
        // The comma keeps both assignments under the if. Paint 0 gives a full-strength hole, the
        // others one of 0.6.
        if (variant == 3) op.Kind = scene::KindHole, op.Opacity = p == 0 ? 0 : 0.6f;
        EXPECT_EQ(Compare(op), 0u) << c.name << ", paint " << p << ", variant " << variant;
      }
  // Inside a clip the span keeps to pixels the clip covers completely.
  scene::Op clip;
  clip.Kind = scene::KindPushClip;
  // The left and right sides fall at 20.5 and 70.5, in the middle of a pixel, so even straight
  // clip edges have partly covered columns that the span must leave out.
  clip.Rect = {20.5f, 10, 50, 45};
  clip.Radii = {10, 10, 10, 10};
  for (bool cont : {false, true}) {
    clip.Continuous = cont;
    scene::Op op = Paint(scene::PaintSolid, card, {40, 200, 90, 255}, {});
    op.Transform = about(card, scene::Rotation(33));
    EXPECT_EQ(Compare(op, &clip), 0u) << "clipped, continuous " << cont;
  }
}

TEST(Reference, RandomTransformedFillsMatchPixelByPixel) {
  // A fixed seed makes a failing case repeatable with the same standard library. Every case draws
  // from one sequence, so adding or removing a draw changes all later cases.
  std::mt19937 rnd(20261213);
  auto in = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rnd); };
  for (int i = 0; i < 160; i++) {
    const scene::Rect r{in(-10, 60), in(-10, 40), in(0.3f, 70), in(0.3f, 50)};
    const float rad = in(0, 20);
    scene::Op op = Paint(static_cast<scene::Paint>(i % 8), r, {200, 30, 90, static_cast<uint8_t>(i % 3 ? 255 : 130)},
                         {10, 200, 250, 255});
    op.Radii = {rad, in(0, 20), rad, in(0, 5)};
    op.Continuous = i % 5 == 0;
    if (i % 4 == 1) {
      op.Border = {in(0, 4), in(0, 4), in(0, 4), in(0, 4)};
      op.BorderColor = {0, 0, 0, 220};
    }
    // A hole may also have a border, as in case 17, where 17 % 4 = 1 and 17 % 7 = 3; it is then
    // ignored.
    if (i % 7 == 3) op.Kind = scene::KindHole;
    const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
    // Reading from the last factor: centre to the origin, scale each axis by 0.2 to 3, rotate,
    // then return the centre with a shift of up to 3 pixels.
    op.Transform = scene::Translation(cx + in(-3, 3), cy + in(-3, 3))
                       .Mul(scene::Rotation(in(-180, 180)))
                       .Mul(scene::Scaling(in(0.2f, 3), in(0.2f, 3)))
                       .Mul(scene::Translation(-cx, -cy));
    EXPECT_EQ(Compare(op), 0u) << "case " << i;
  }
}

// Far from the origin float rounding moves the sample distances most, so the
// edge pixels there are counted with the widest rounding margins: wide frames,
// shapes whose local coordinates are thousands of units away, and turns so close
// to an axis that a row of samples runs along an edge for many samples.
TEST(Reference, TransformedFillsFarFromTheOriginMatchPixelByPixel) {
  std::mt19937 rnd(7);
  auto in = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rnd); };
  // Mostly angles close to an axis. At -0.05 degrees an edge drifts about 0.17 pixels over 200,
  // less than the 0.25 between samples, so a whole row of samples can run beside it.
  const float turns[] = {0.2f, 13, 44.9f, 89.8f, -0.05f, 137, 180.1f};
  for (int i = 0; i < 21; i++) {
    const scene::Rect frameBox{in(2600, 2800), in(2, 10), in(30, 200), in(8, 26)};
    const bool farLocal = i % 3 == 1;
    // Every third case puts the local box up to 9000 units away on each axis; the transform then
    // brings its centre onto frameBox's, so the shape still lands in the frame.
    const scene::Rect r = farLocal ? scene::Rect{in(-9000, 9000), in(-9000, 9000), frameBox.W, frameBox.H} : frameBox;
    scene::Op op = Paint(static_cast<scene::Paint>(i % 2), r, {200, 30, 90, static_cast<uint8_t>(i % 4 ? 255 : 130)},
                         {10, 200, 250, 255});
    const float rad = std::min(frameBox.W, frameBox.H) * in(0, 0.5f);
    op.Radii = {rad, rad * in(0, 1), rad, 0};
    if (i % 5 == 2) {
      op.Border = {in(0, 3), in(0, 3), in(0, 3), in(0, 3)};
      op.BorderColor = {0, 0, 0, 220};
    }
    if (i % 7 == 4) op.Kind = scene::KindHole;
    const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2;
    const float tx = frameBox.X + frameBox.W / 2, ty = frameBox.Y + frameBox.H / 2;
    // Cases 5, 11 and 17 only translate, by a fractional amount; the rest rotate about the box's
    // centre.
    op.Transform = i % 6 == 5 ? scene::Translation(tx - cx + 0.37f, ty - cy - 0.21f)
                              : scene::Translation(tx, ty)
                                    .Mul(scene::Rotation(turns[i % 7]))
                                    .Mul(scene::Translation(-cx, -cy));
    EXPECT_EQ(Compare(op, nullptr, 2900, 40), 0u) << "case " << i;
  }
}

// Edges laid within a few rounding bounds of a sample and nearly along its row
// or column of samples, far from the origin: many samples lie where only the
// exact per-sample test decides, and the bytes still match.
TEST(Reference, TransformedEdgesAlongTheSamplesMatchPixelByPixel) {
  std::mt19937 rnd(11);
  auto in = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rnd); };
  for (int i = 0; i < 24; i++) {
    const float w = in(40, 300), h = in(4, 14);
    scene::Rect r{in(-9000, 9000), in(-9000, 9000), w, h};
    // The sample (frame coordinates on the 4 × 4 grid) that the top side's middle turns to.
    const float sx = (std::floor(in(2600, 2850) * 4) + 0.5f) / 4, sy = (std::floor(in(8, 16) * 4) + 0.5f) / 4;
    // A quarter turn plus a tiny tilt that is negative, zero or positive in turn. Case 5 gives 90
    // plus up to 0.05 degrees, and case 4 gives exactly 0.
    const float degrees = static_cast<float>(i % 4) * 90 + static_cast<float>(i % 3 - 1) * in(0.001f, 0.05f);
    scene::Op op = Paint(static_cast<scene::Paint>(i % 2), r, {200, 30, 90, static_cast<uint8_t>(i % 4 == 1 ? 130 : 255)},
                         {10, 200, 250, 255});
    const float rad = std::min(w, h) * in(0, 0.5f);
    op.Radii = {rad, rad, rad * in(0, 1), 0};
    // The same i % 4 picks the quarter turn, so holes are drawn near 180 degrees and borders near
    // 270.
    if (i % 4 == 2) op.Kind = scene::KindHole;
    if (i % 4 == 3) {
      op.Border = {in(0, 3), in(0, 3), in(0, 3), in(0, 3)};
      op.BorderColor = {0, 0, 0, 220};
    }
    // Takes the middle of the top side to the origin, turns it there and sets it down on the
    // sample (sx, sy).
    op.Transform = scene::Translation(sx, sy).Mul(scene::Rotation(degrees)).Mul(scene::Translation(-(r.X + w / 2), -r.Y));
    // The top side moved to within three rounding bounds of the sample's exact local point.
    const scene::Affine inv = op.Transform.Inverse().first;
    // The sample's local y, computed in double so that this sum adds almost no rounding of its own
    // next to the tiny bound it is combined with.
    const double ly = static_cast<double>(inv.B) * sx + static_cast<double>(inv.D) * sy + inv.Y;
    const double bound = sampleRounding(newShape(r, op.Radii), inv, 2902, 26);
    // Only the box moves. The transform stays as built from the old r.Y, because recomputing it
    // would carry the edge back onto the sample and undo the offset.
    op.Rect.Y = static_cast<float>(ly + in(-3, 3) * bound);
    EXPECT_EQ(Compare(op, nullptr, 2900, 24), 0u) << "case " << i;
  }
}

}  // namespace
}  // namespace ruvi::raster
