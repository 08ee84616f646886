// Small scenes rendered and compared with golden PNG files in testdata/. Set
// ZR_UPDATE_GOLDEN=1 to write the files afresh (then look at them before keeping).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cmath>

#include "base/goldentest.hpp"
#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::raster {
namespace {

using scene::Color;
using scene::Op;
using scene::Rect;

// Each scene gets a new renderer, so no earlier frame can affect the picture. The name picks the
// file in testdata/, so two tests must not share one.
void Golden(const std::string& name, const scene::Scene& s) {
  Renderer r;
  r.Render(s);
  const std::vector<uint8_t> got = base::goldentest::Straight(r.Image.RGBA());
  const std::string path = std::string(ZR_SOURCE_DIR) + "/testdata/" + name + ".png";
  EXPECT_TRUE(base::goldentest::Golden(path, static_cast<int>(s.Width), static_cast<int>(s.Height), got));
}

// Sets just the outline and colour; kind, paint and opacity keep their defaults. The tests turn
// the result into borders, holes and gradients by changing further fields.
Op Fill(Rect r, Color c, std::array<float, 4> radii = {}, bool continuous = false) {
  Op op;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  op.Continuous = continuous;
  return op;
}

// Slightly darker than white, so that white fills still show against it.
constexpr Color kPaper{246, 244, 240, 255};

TEST(Golden, Corners) {
  scene::Scene s;
  s.Reset(200, 110, kPaper);
  // Top row circular, bottom row continuous: the same boxes and radii.
  for (int row = 0; row < 2; row++) {
    const bool cont = row == 1;
    // The rows start at 8 and 60, which leaves 12 pixels between boxes 40 high.
    const float y = 8.0f + 52 * row;
    s.Ops.push_back(Fill({8, y, 40, 40}, {52, 120, 246, 255}, {12, 12, 12, 12}, cont));
    // The half-pixel offset puts all four edges in mid-pixel, so the straight sides need partial
    // coverage too. A radius of 20 is half the box, so no straight side is left in the circular
    // row.
    s.Ops.push_back(Fill({56.5f, y + 0.5f, 40, 40}, {230, 80, 60, 255}, {20, 20, 20, 20}, cont));
    s.Ops.push_back(Fill({104, y, 40, 40}, {40, 160, 90, 255}, {18, 0, 18, 4}, cont));
    // Two radii of 30 need 60 pixels where the box has 40 × 24, so this covers radii too large for
    // their box. The alpha of 200 lets the paper show through.
    s.Ops.push_back(Fill({152, y, 40, 24}, {120, 60, 200, 200}, {30, 30, 30, 30}, cont));
  }
  Golden("corners", s);
}

TEST(Golden, Paints) {
  scene::Scene s;
  s.Reset(300, 130, kPaper);
  s.Stops = {{{255, 59, 48, 255}, 0}, {{255, 204, 0, 255}, 0.35f}, {{52, 199, 89, 255}, 0.7f}, {{0, 122, 255, 255}, 1}};
  for (int i = 0; i < 8; i++) {
    // Four tiles to a row: i = 5 lands in column 1, row 1, at (81, 70).
    const float x = 8.0f + 73 * static_cast<float>(i % 4), y = 8.0f + 62 * static_cast<float>(i / 4);
    Op op = Fill({x, y, 65, 54}, {255, 45, 85, 255}, {8, 8, 8, 8});
    op.Color2 = {0, 122, 255, 255};
    // The loop index is the enum value, so the tiles follow the order of scene::Paint. Reordering
    // its first eight values changes the golden picture.
    op.Paint = static_cast<scene::Paint>(i);
    // End points are in frame coordinates, not relative to the box: the first tile's line runs
    // from (8, 8) to (73, 62).
    op.Gradient = {x, y, x + 65, y + 54};
    op.Stops = {0, 4};
    if (op.Paint == scene::PaintStripes) {
      op.Color2 = {255, 255, 255, 255};
      op.Gradient = {0.7071f, 0.7071f, 4, 10};
    }
    // Paints from PaintConic on get a centre instead of two end points: half of 65 × 54 is (32.5,
    // 27). The comparison relies on the enum's order.
    if (op.Paint >= scene::PaintConic) op.Gradient = {x + 32.5f, y + 27, 0, 0};
    s.Ops.push_back(op);
  }
  Golden("paints", s);
}

TEST(Golden, Borders) {
  scene::Scene s;
  s.Reset(260, 100, kPaper);
  Op solid = Fill({8, 8, 70, 40}, {255, 255, 255, 255}, {10, 10, 10, 10});
  solid.Border = {2, 2, 2, 2};
  solid.BorderColor = {60, 60, 67, 255};
  s.Ops.push_back(solid);
  Op uneven = Fill({92, 8, 70, 40}, {255, 245, 200, 255}, {14, 14, 14, 14});
  // Neighbouring sides differ in width, so each corner of radius 14 joins a side 6 wide to one 2
  // wide.
  uneven.Border = {6, 2, 6, 2};
  uneven.BorderColor = {200, 120, 0, 255};
  s.Ops.push_back(uneven);
  // A transparent fill and square corners leave just the dashes on the paper.
  Op dashed = Fill({176, 8, 76, 40}, {0, 0, 0, 0});
  dashed.Border = {2, 2, 2, 2};
  dashed.BorderColor = {0, 122, 255, 255};
  dashed.Dashed = true;
  s.Ops.push_back(dashed);
  Op dashRound = Fill({8, 56, 110, 36}, {235, 235, 245, 255}, {12, 12, 12, 12}, true);
  dashRound.Border = {3, 3, 3, 3};
  dashRound.BorderColor = {255, 59, 48, 255};
  dashRound.Dashed = true;
  s.Ops.push_back(dashRound);
  Op painted = Fill({130, 56, 122, 36}, {255, 255, 255, 255}, {18, 18, 18, 18});
  painted.Border = {4, 4, 4, 4};
  painted.BorderColor = {255, 255, 255, 255};
  painted.BorderPaint = true;
  painted.Paint = scene::PaintLinear;
  painted.Color = {255, 255, 255, 255};
  painted.Color2 = {175, 82, 222, 255};
  // Runs from corner to corner of the box: 130 + 122 = 252 and 56 + 36 = 92.
  painted.Gradient = {130, 56, 252, 92};
  s.Ops.push_back(painted);
  Golden("borders", s);
}

TEST(Golden, NestedClips) {
  scene::Scene s;
  s.Reset(160, 120, kPaper);
  Op outer;
  outer.Kind = scene::KindPushClip;
  outer.Rect = {10, 10, 140, 100};
  outer.Radii = {30, 30, 30, 30};
  s.Ops.push_back(outer);
  // Covers the whole frame, so the edge seen in the picture is that of the outer clip.
  Op stripes = Fill({0, 0, 160, 120}, {52, 120, 246, 255});
  stripes.Paint = scene::PaintStripes;
  stripes.Color2 = {220, 232, 252, 255};
  stripes.Gradient = {1, 0, 6, 12};
  s.Ops.push_back(stripes);
  Op inner = outer;
  // Spans x from 60 to 180 while the outer clip ends at 150, so the orange fill below must stop at
  // 150.
  inner.Rect = {60, 30, 120, 60};  // reaches past the outer clip
  inner.Radii = {20, 20, 20, 20};
  inner.Continuous = true;
  s.Ops.push_back(inner);
  s.Ops.push_back(Fill({0, 0, 160, 120}, {255, 149, 0, 255}));
  // One op serves for both pops; the first ends the inner clip and the second the outer one.
  Op pop;
  pop.Kind = scene::KindPopClip;
  s.Ops.push_back(pop);
  s.Ops.push_back(Fill({20, 70, 40, 30}, {52, 199, 89, 255}, {8, 8, 8, 8}));  // only the outer clip
  s.Ops.push_back(pop);
  // Reaches to x = 156 and y = 116, past the outer clip's edges at 150 and 110, so a clip left in
  // force would visibly cut it.
  s.Ops.push_back(Fill({120, 100, 36, 16}, {88, 86, 214, 255}, {8, 8, 8, 8}));  // no clip
  Golden("clips", s);
}

TEST(Golden, Holes) {
  scene::Scene s;
  s.Reset(160, 80, kPaper);
  s.Ops.push_back(Fill({6, 6, 148, 68}, {60, 60, 67, 255}, {12, 12, 12, 12}));
  Op hole = Fill({16, 16, 40, 48}, {}, {10, 10, 10, 10});
  hole.Kind = scene::KindHole;
  // The scene stores a copy, so the same op can be changed and pushed again below. Fields not
  // reset carry over, which is why radii and opacity are set again for the third hole.
  s.Ops.push_back(hole);
  hole.Rect = {64, 16, 40, 48};
  hole.Opacity = 0.5f;
  hole.Continuous = true;
  s.Ops.push_back(hole);
  hole.Rect = {112.5f, 16.5f, 32, 47};
  hole.Radii = {};
  hole.Opacity = 0;
  s.Ops.push_back(hole);
  // Lies wholly inside the third hole and has to follow it, or the hole would remove it.
  s.Ops.push_back(Fill({120, 30, 16, 16}, {255, 59, 48, 255}, {8, 8, 8, 8}));  // drawn into the hole
  Golden("holes", s);
}

// Hand-drawn stand-ins for real glyphs: a 12 × 14 ring, a bar and a diagonal in a
// mask atlas (one byte a texel), a round colour glyph and a subpixel bar in a colour
// atlas (premultiplied R, G, B, A).
struct GoldenAtlases {
  scene::Atlas mask = scene::NewAtlas(1, 64, 32);
  scene::Atlas color = scene::NewAtlas(4, 32, 32);
  GoldenAtlases() {
    for (int y = 0; y < 14; y++)
      for (int x = 0; x < 12; x++) {
        // Distances run from the texel's centre to (6, 7), the middle of the 12 × 14 cell.
        const float dx = static_cast<float>(x) + 0.5f - 6, dy = static_cast<float>(y) + 0.5f - 7;
        const float d = std::fabs(std::sqrt(dx * dx + dy * dy) - 4.5f);
        // The ring is full within 0.5 of the radius 4.5 and fades out at 1.5. The argument leaves
        // 0..1, falling to about −2.3 in the middle, so this relies on to8 to hold it in range.
        mask.Pix[static_cast<size_t>(y * 64 + x)] = to8(1.5f - d);                          // ring at (0, 0)
        // Columns 20 and 21 are full and column 22 is half covered, which gives the bar one soft
        // edge.
        if (x >= 4 && x < 7) mask.Pix[static_cast<size_t>(y * 64 + 16 + x)] = x == 6 ? 128 : 255;  // bar at (16, 0)
        // Stretches 12 columns over 14 rows, so that the line climbs from the bottom left to the
        // top right of the cell.
        const float s = std::fabs(static_cast<float>(x) * 14 / 12 - static_cast<float>(13 - y));
        mask.Pix[static_cast<size_t>(y * 64 + 32 + x)] = to8(1.6f - s);                      // diagonal at (32, 0)
        const float r = std::sqrt(dx * dx + dy * dy);
        // Full up to a radius of 5.5, gone at 6.5.
        const float a = clamp01(6.5f - r);
        uint8_t* c = color.Pix.data() + (y * 32 + x) * 4;                                   // colour dot at (0, 0)
        c[0] = to8(a * (1 - dy / 14)), c[1] = to8(a * 0.6f * (0.5f + dx / 12)), c[2] = to8(a * 0.2f), c[3] = to8(a);
        uint8_t* sp = color.Pix.data() + (y * 32 + 16 + x) * 4;                             // subpixel bar at (16, 0)
        // Red is weak in the first column and blue in the last, so the channels have different
        // edges. The fourth byte is left alone, as subpixel drawing does not read it.
        if (x >= 4 && x < 8) sp[0] = x == 4 ? 80 : 255, sp[1] = 255, sp[2] = x == 7 ? 80 : 255;
      }
  }
};

scene::Glyph GoldenGlyph(int kind, float x, float y, Color c) {
  scene::Glyph g;
  g.X = x, g.Y = y, g.W = 12, g.H = 14;
  // Cells are 16 texels apart and the kinds repeat after three: kind 4 gives U = 16, the bar. In
  // the colour atlas, kinds 0 and 1 land on the dot and the subpixel bar.
  g.U = static_cast<uint16_t>(kind % 3 * 16), g.V = 0, g.UW = 12, g.VH = 14;
  g.Color = c;
  return g;
}

// Red grows to the right, blue grows downwards and green alternates in 4 × 4 checks, so a mirrored
// or shifted sample shows. Both sizes must be above 1, because the ramps divide by w − 1 and h −
// 1.
std::shared_ptr<scene::Image> GoldenPicture(int64_t w, int64_t h) {
  auto img = scene::NewImageRGBA(w, h);
  for (int64_t y = 0; y < h; y++)
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img->Pix.data() + (y * w + x) * 4;
      const bool check = ((x / 4) + (y / 4)) % 2 == 0;
      p[0] = static_cast<uint8_t>(255 * x / (w - 1)), p[1] = check ? 200 : 90;
      p[2] = static_cast<uint8_t>(255 * y / (h - 1)), p[3] = 255;
    }
  return img;
}

TEST(Golden, ShadowsGlyphsImagesTransforms) {
  scene::Scene s;
  s.Reset(360, 240, kPaper);
  GoldenAtlases atlases;
  // The scene keeps bare pointers, so the atlases must live until Golden has rendered it.
  s.MaskAtlas = &atlases.mask;
  s.ColorAtlas = &atlases.color;
  s.Text.Contrast = 0.3f;
  // Ratios other than 0 make glyphs() correct the coverage of this scene's mask and subpixel
  // glyphs.
  s.Text.GammaRatios = {0.1f, -0.05f, 0.2f, 0};

  // A card on a soft shadow cast by the card itself, with a hard shadow beside it.
  Op sh;
  sh.Kind = scene::KindShadow;
  sh.Rect = {14, 18, 120, 80};
  sh.Radii = {14, 14, 14, 14};
  sh.Color = {0, 0, 0, 110};
  sh.Blur = 16;
  sh.Cast = {12, 12, 120, 80};
  sh.CastRadii = {14, 14, 14, 14};
  // Pushed before the card, which then covers the part of the shadow beneath it. The shadow's box
  // is the card's moved by (2, 6).
  s.Ops.push_back(sh);
  s.Ops.push_back(Fill({12, 12, 120, 80}, {255, 255, 255, 255}, {14, 14, 14, 14}));
  Op hard = sh;
  hard.Rect = {150, 16, 40, 30};
  hard.Cast = {146, 12, 40, 30};
  hard.Blur = 0.5f;
  hard.Color = {0, 122, 255, 160};
  s.Ops.push_back(hard);
  // An inset field with a blurred inner shadow.
  Op field;
  field.Kind = scene::KindShadow;
  field.Inset = true;
  field.Cast = {150, 56, 60, 36};
  field.CastRadii = {10, 10, 10, 10};
  field.Rect = {152, 59, 58, 35};
  field.Radii = {8, 8, 8, 8};
  field.Blur = 6;
  field.Color = {60, 60, 67, 200};
  field.Continuous = true;
  s.Ops.push_back(field);

  // Glyph runs on the card: opaque (fast path), painted, thin, colour and subpixel.
  const Color ink{28, 28, 30, 255};
  const size_t first = s.Glyphs.size();
  // Positions such as 20.5 and 33.5 round up to 21 and 34, so the step stays at 13 pixels.
  for (int i = 0; i < 7; i++) s.Glyphs.push_back(GoldenGlyph(i, 20.5f + 13 * static_cast<float>(i), 22, ink));
  Op run;
  run.Kind = scene::KindGlyphs;
  run.Start = static_cast<int32_t>(first);
  run.End = static_cast<int32_t>(s.Glyphs.size());
  s.Ops.push_back(run);
  for (int i = 0; i < 7; i++) s.Glyphs.push_back(GoldenGlyph(i, 20 + 13 * static_cast<float>(i), 40, ink));
  Op painted = run;
  // Right only because the glyphs of this run were appended directly after those of the first.
  painted.Start = run.End;
  painted.End = static_cast<int32_t>(s.Glyphs.size());
  painted.Paint = scene::PaintLinear;
  painted.Color = {255, 45, 85, 255};
  painted.Color2 = {88, 86, 214, 255};
  // Matches the run's extent: the seventh glyph starts at 20 + 6 × 13 = 98 and ends at 110.
  painted.Gradient = {20, 0, 110, 0};
  painted.Opacity = 0.8f;
  s.Ops.push_back(painted);
  scene::Glyph thin = GoldenGlyph(1, 20, 60, {0, 122, 255, 200});
  thin.Thin = true;
  scene::Glyph dot = GoldenGlyph(0, 36, 60, {0, 0, 0, 255});
  dot.Colored = true;
  scene::Glyph sub = GoldenGlyph(1, 52, 60, ink);
  sub.U = 16;
  sub.Subpixel = true;
  Op mixed = run;
  // The start is read before the glyphs are appended and the end after, so the range holds exactly
  // these three.
  mixed.Start = static_cast<int32_t>(s.Glyphs.size());
  s.Glyphs.insert(s.Glyphs.end(), {thin, dot, sub});
  mixed.End = static_cast<int32_t>(s.Glyphs.size());
  s.Ops.push_back(mixed);

  // Images: pixel art, rounded and bilinear, grey and tinted, mirrored, blurred.
  auto pic = GoldenPicture(8, 8);
  // This op is changed and pushed repeatedly, so each picture inherits what is not reset, such as
  // radii, grey and tint.
  Op image;
  image.Kind = scene::KindImage;
  image.Image = pic;
  image.Src = {0, 0, 8, 8};
  image.Rect = {230, 12, 32, 32};
  image.Pixelated = true;
  s.Ops.push_back(image);
  image.Pixelated = false;
  image.Rect = {270.5f, 12.5f, 36, 30};
  image.Radii = {10, 10, 10, 10};
  s.Ops.push_back(image);
  image.Radii = {};
  image.Rect = {314, 12, 32, 32};
  image.Grayscale = true;
  s.Ops.push_back(image);
  image.Grayscale = false;
  image.Rect = {230, 52, 32, 32};
  image.Color = {255, 149, 0, 200};
  // A negative width mirrors: u starts at 8 on the left edge and falls by 8 / 32 = 0.25 per pixel.
  image.Src = {8, 0, -8, 8};
  s.Ops.push_back(image);
  image.Color = {};
  image.Src = {1, 1, 6, 6};
  image.Rect = {272, 52, 72, 40};
  image.Blur = 2;
  s.Ops.push_back(image);

  // Under a clip: a turned card with a dashed border and a turned soft shadow, a
  // turned glyph run and an image in perspective.
  Op clip;
  clip.Kind = scene::KindPushClip;
  clip.Rect = {8, 110, 344, 122};
  clip.Radii = {18, 18, 18, 18};
  clip.Continuous = true;
  s.Ops.push_back(clip);
  s.Ops.push_back(Fill({8, 110, 344, 122}, {229, 236, 246, 255}));
  // Turns about (80, 170), the centre of the card below: the rightmost factor moves that point to
  // the origin and the leftmost moves it back. Shadow, card and glyph run share this transform and
  // so turn as one.
  const scene::Affine turn =
      scene::Translation(80, 170).Mul(scene::Rotation(-12)).Mul(scene::Translation(-80, -170));
  Op tsh = sh;
  tsh.Rect = {32, 146, 100, 62};
  // Drops the cast box copied from sh, which belongs to the first card.
  tsh.Cast = {};
  tsh.Blur = 12;
  tsh.Color = {0, 0, 0, 150};
  tsh.Transform = turn;
  s.Ops.push_back(tsh);
  Op card = Fill({30, 140, 100, 60}, {255, 255, 255, 255}, {10, 10, 10, 10});
  card.Border = {2, 2, 2, 2};
  card.BorderColor = {255, 59, 48, 255};
  card.Dashed = true;
  card.Transform = turn;
  s.Ops.push_back(card);
  Op trun = run;
  trun.Start = static_cast<int32_t>(s.Glyphs.size());
  for (int i = 0; i < 5; i++) s.Glyphs.push_back(GoldenGlyph(i, 42 + 14 * static_cast<float>(i), 160, ink));
  trun.End = static_cast<int32_t>(s.Glyphs.size());
  trun.Transform = turn;
  s.Ops.push_back(trun);
  Op persp = image;
  persp.Blur = 0;
  persp.Src = {0, 0, 8, 8};
  // Starts at the origin, so the projection acts from the image's own corner; the translation then
  // moves it to (180, 126).
  persp.Rect = {0, 0, 100, 80};
  persp.Radii = {12, 12, 12, 12};
  persp.Transform = scene::Translation(180, 126).Mul(scene::Projective(1, 0.15f, 0, 1, 0, 0, 0.005f, 0));
  s.Ops.push_back(persp);
  Op pop;
  pop.Kind = scene::KindPopClip;
  s.Ops.push_back(pop);
  Golden("content", s);
}

}  // namespace
}  // namespace ruvi::raster
