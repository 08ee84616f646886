/*
 * Builds small fixed scenes as lists of drawing operations, which a test hands to both renderers.
 * Small helpers make one operation each, and the scene functions append them in painting order, so
 * later ones cover earlier ones and clips are pushed and popped in pairs. Glyph and effect
 * operations hold only indices into their scene's own lists, so they must be added to the scene
 * they were made with. The glyph scene also points at atlases that its caller keeps alive. Making
 * an effect registers its C++ version with the software GPU, which has to happen before a library
 * is compiled from its text.
 */
#pragma once
// The scene corpus that the GPU renderers are compared on with the CPU renderer: one
// scene per feature (corners, paints, borders, clips and holes, shadows, glyphs,
// images, transformed drawing, effects and backdrops). Effects come in two versions,
// the CPU's and the C++ one of their shader source, registered with the software GPU
// of this process.
#include <cmath>

#include "standin/Metal/effecthead.hpp"
#include "standin/Metal/testframe.hpp"

namespace mtlsw::testing {

using scene::Color;
using scene::Op;
using scene::Rect;

// The unknown-effect test in compare_test.cpp expects the red value 246 in untouched pixels, so
// the two must change together.
inline constexpr Color kPaper{246, 244, 240, 255};

// Leaves the kind at its default; Push and the holes of ClipsScene start from this and then
// overwrite it.
inline Op Fill(Rect r, Color c, std::array<float, 4> radii = {}, bool continuous = false) {
  Op op;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  op.Continuous = continuous;
  return op;
}

// Each Push needs a Pop later in the same scene, or the clip would go on limiting what follows.
inline Op Push(Rect r, std::array<float, 4> radii = {}, bool continuous = false, scene::Affine t = {}) {
  Op op = Fill(r, {}, radii, continuous);
  op.Kind = scene::KindPushClip;
  op.Transform = t;
  return op;
}

inline Op Pop() {
  Op op;
  op.Kind = scene::KindPopClip;
  return op;
}

// Turns by -14 about the point (40, 32): the rightmost factor acts first and brings that point to
// the origin, and the leftmost one takes it back. TransformedScene gives it to both a card and its
// shadow, so the two turn as one.
inline const scene::Affine kTurn = scene::Translation(40, 32).Mul(scene::Rotation(-14)).Mul(scene::Translation(-40, -32));

inline scene::Scene CornersScene() {
  scene::Scene s;
  s.Reset(120, 64, kPaper);
  // The same four shapes twice, with circular corners at y 4 and continuous ones at y 34.
  for (int row = 0; row < 2; row++) {
    const bool cont = row == 1;
    const float y = 4.0f + 30 * static_cast<float>(row);
    s.Ops.push_back(Fill({4, y, 26, 26}, {52, 120, 246, 255}, {9, 9, 9, 9}, cont));
    // Radii of 12 on a 24 pixel box leave no straight edge, and the half-pixel position makes the
    // box's edges fall in the middle of pixels.
    s.Ops.push_back(Fill({34.5f, y + 0.5f, 24, 24}, {230, 80, 60, 255}, {12, 12, 12, 12}, cont));
    s.Ops.push_back(Fill({62, y, 26, 26}, {40, 160, 90, 200}, {10, 0, 10, 3}, cont));
    // Two radii of 20 exceed both the width of 24 and the height of 14, so the renderers must
    // reduce them in the same way to agree.
    s.Ops.push_back(Fill({92, y, 24, 14}, {120, 60, 200, 200}, {20, 20, 20, 20}, cont));
  }
  // Thinner than a pixel: a hairline, a pill and a sliver at a fractional place.
  s.Ops.push_back(Fill({4, 61.25f, 60, 0.5f}, {0, 0, 0, 255}, {0.25f, 0.25f, 0.25f, 0.25f}));
  // Spans x 70.25 to 70.75, all within pixel column 70, so no pixel centre rule may drop it and
  // coverage is one half.
  s.Ops.push_back(Fill({70.25f, 58, 0.5f, 6}, {0, 0, 0, 255}));
  return s;
}

inline scene::Scene PaintsScene() {
  scene::Scene s;
  s.Reset(136, 64, kPaper);
  s.Stops = {{{255, 59, 48, 255}, 0}, {{255, 204, 0, 255}, 0.35f}, {{52, 199, 89, 255}, 0.7f}, {{0, 122, 255, 255}, 1}};
  // Four cells to a row: paint 5 lands in column 1 of row 1, at x 4 + 33 = 37 and y 4 + 30 = 34.
  for (int i = 0; i < 8; i++) {
    const float x = 4.0f + 33 * static_cast<float>(i % 4), y = 4.0f + 30 * static_cast<float>(i / 4);
    Op op = Fill({x, y, 30, 26}, {255, 45, 85, 255}, {6, 6, 6, 6});
    op.Color2 = {0, 122, 255, 255};
    // The loop number is the paint's enum value. The grid is full at eight, so a further paint
    // needs a longer loop and a larger scene.
    op.Paint = static_cast<scene::Paint>(i);
    op.Gradient = {x, y, x + 30, y + 26};
    // Selects all four of the scene's stops; it is set for every paint, whether or not that paint
    // uses stops.
    op.Stops = {0, 4};
    // Stripes read the gradient differently: the first two values are a unit direction, here the
    // diagonal, not a starting point.
    if (op.Paint == scene::PaintStripes) {
      op.Color2 = {255, 255, 255, 255};
      op.Gradient = {0.7071f, 0.7071f, 3, 7};
    }
    // Paints numbered from the conic one on take a centre instead of a line. The box is 30 by 26,
    // so in the cell at (37, 34) the centre is (52, 47).
    if (op.Paint >= scene::PaintConic) op.Gradient = {x + 15, y + 13, 0.5f, 0};
    if (i == 2) op.Opacity = 0.6f;
    s.Ops.push_back(op);
  }
  return s;
}

inline scene::Scene BordersScene() {
  scene::Scene s;
  s.Reset(132, 60, kPaper);
  Op solid = Fill({4, 4, 40, 24}, {255, 255, 255, 255}, {6, 6, 6, 6});
  solid.Border = {2, 2, 2, 2};
  solid.BorderColor = {60, 60, 67, 255};
  s.Ops.push_back(solid);
  Op uneven = Fill({48, 4, 40, 24}, {255, 245, 200, 255}, {9, 9, 9, 9});
  // Neighbouring sides differ in width, so each rounded corner has to join a thick side to a thin
  // one.
  uneven.Border = {4, 1.5f, 4, 1};
  uneven.BorderColor = {200, 120, 0, 255};
  s.Ops.push_back(uneven);
  // The fill has alpha 0, so the paper shows inside the box and between the dashes.
  Op dashed = Fill({92, 4, 36, 24}, {0, 0, 0, 0});
  dashed.Border = {2, 2, 2, 2};
  dashed.BorderColor = {0, 122, 255, 255};
  dashed.Dashed = true;
  s.Ops.push_back(dashed);
  Op dashRound = Fill({4, 32, 60, 24}, {235, 235, 245, 255}, {8, 8, 8, 8}, true);
  dashRound.Border = {3, 3, 3, 3};
  dashRound.BorderColor = {255, 59, 48, 255};
  dashRound.Dashed = true;
  s.Ops.push_back(dashRound);
  Op painted = Fill({68, 32, 60, 24}, {255, 255, 255, 255}, {10, 10, 10, 10});
  painted.Border = {3, 3, 3, 3};
  painted.BorderColor = {255, 255, 255, 255};
  painted.BorderPaint = true;
  painted.Paint = scene::PaintLinear;
  painted.Color2 = {175, 82, 222, 255};
  // Runs from the box's top left to its bottom right corner: 68 + 60 = 128 and 32 + 24 = 56.
  painted.Gradient = {68, 32, 128, 56};
  s.Ops.push_back(painted);
  return s;
}

inline scene::Scene ClipsScene() {
  scene::Scene s;
  s.Reset(120, 80, kPaper);
  s.Ops.push_back(Push({6, 6, 80, 60}, {20, 20, 20, 20}));
  Op stripes = Fill({0, 0, 120, 80}, {52, 120, 246, 255});
  stripes.Paint = scene::PaintStripes;
  stripes.Color2 = {220, 232, 252, 255};
  stripes.Gradient = {1, 0, 4, 9};
  s.Ops.push_back(stripes);
  // Reaches past the outer clip's straight edge. (Where an inner clip crosses an
  // outer clip's rounded corner, the GPU renderer keeps only the inner clip and
  // the outer one's scissor, by design.)
  s.Ops.push_back(Push({40, 28, 70, 16}, {6, 6, 6, 6}, true));
  // Covers the whole scene, so the clips alone give the visible shape. The inner clip reaches x
  // 110 but the outer one ends at 6 + 80 = 86, which leaves x 40 to 86.
  s.Ops.push_back(Fill({0, 0, 120, 80}, {255, 149, 0, 255}));
  s.Ops.push_back(Pop());
  // Comes after the inner Pop, so it shows only if the outer clip is back in force; it lies left
  // of the inner clip.
  s.Ops.push_back(Fill({12, 40, 24, 20}, {52, 199, 89, 255}, {6, 6, 6, 6}));
  s.Ops.push_back(Pop());
  // A turned clip (a mask) around a fill, and a clip inside it.
  s.Ops.push_back(Push({90, 10, 24, 40}, {6, 6, 6, 6}, false,
                       scene::Translation(102, 30).Mul(scene::Rotation(20)).Mul(scene::Translation(-102, -30))));
  s.Ops.push_back(Fill({80, 0, 40, 60}, {88, 86, 214, 255}));
  // Carries no turn of its own, unlike the mask around it, so an upright clip is tested inside a
  // turned one.
  s.Ops.push_back(Push({95, 20, 14, 14}, {4, 4, 4, 4}));
  s.Ops.push_back(Fill({80, 0, 40, 60}, {255, 255, 255, 255}));
  s.Ops.push_back(Pop());
  s.Ops.push_back(Pop());
  // Holes: rounded, continuous at half opacity, square at half pixels.
  s.Ops.push_back(Fill({4, 68, 112, 10}, {60, 60, 67, 255}));
  // One operation is edited and pushed three times. push_back copies it, so later edits leave the
  // earlier holes alone, but fields not reset carry over.
  Op hole = Fill({8, 69, 20, 8}, {}, {3, 3, 3, 3});
  hole.Kind = scene::KindHole;
  s.Ops.push_back(hole);
  hole.Rect = {34, 69, 20, 8};
  hole.Opacity = 0.5f;
  hole.Continuous = true;
  s.Ops.push_back(hole);
  // The edges lie at x 60.5 and 80.5 and at y 69.5 and 76.5, so all four cut through the middle of
  // pixels.
  hole.Rect = {60.5f, 69.5f, 20, 7};
  hole.Radii = {};
  hole.Opacity = 0;
  s.Ops.push_back(hole);
  return s;
}

inline scene::Scene ShadowsScene() {
  scene::Scene s;
  s.Reset(120, 72, kPaper);
  Op sh;
  sh.Kind = scene::KindShadow;
  sh.Rect = {8, 10, 44, 30};
  sh.Radii = {8, 8, 8, 8};
  sh.Color = {0, 0, 0, 110};
  sh.Blur = 10;
  // The box that casts the shadow, the same as the white card pushed next. The shadow's own box is
  // moved by (2, 4) from it.
  sh.Cast = {6, 6, 44, 30};
  sh.CastRadii = {8, 8, 8, 8};
  s.Ops.push_back(sh);
  s.Ops.push_back(Fill({6, 6, 44, 30}, {255, 255, 255, 255}, {8, 8, 8, 8}));
  Op hard = sh;
  hard.Rect = {64, 10, 24, 18};
  hard.Cast = {60, 6, 24, 18};
  hard.Blur = 0.5f;
  hard.Color = {0, 122, 255, 160};
  s.Ops.push_back(hard);
  Op cont = sh;
  cont.Rect = {92, 8, 22, 26};
  cont.Radii = {9, 9, 9, 9};
  cont.Continuous = true;
  // An empty box leaves this shadow without a caster, unlike the two before it.
  cont.Cast = {};
  cont.Blur = 6;
  s.Ops.push_back(cont);
  Op field;
  field.Kind = scene::KindShadow;
  field.Inset = true;
  field.Cast = {8, 44, 50, 24};
  field.CastRadii = {8, 8, 8, 8};
  // For an inset shadow this is the hole. It starts 2 right of and 3 below the cast box, shares
  // its right edge at 58 and passes its bottom (70 against 68), so the shade gathers at the left
  // and top.
  field.Rect = {10, 47, 48, 23};
  field.Radii = {6, 6, 6, 6};
  field.Blur = 5;
  field.Color = {60, 60, 67, 200};
  field.Continuous = true;
  s.Ops.push_back(field);
  Op plainInset = field;
  plainInset.Cast = {64, 44, 50, 24};
  plainInset.Rect = {};  // no hole: the whole box
  plainInset.Blur = 0;
  plainInset.Continuous = false;
  s.Ops.push_back(plainInset);
  return s;
}

// Hand-drawn glyphs: a ring and a bar in a mask atlas, a round colour glyph and a
// subpixel bar in a colour atlas (premultiplied R, G, B, A).
struct Atlases {
  // One byte per pixel here and four in the colour atlas. The constructor writes with a fixed row
  // length of 32, so the width given here and its index arithmetic must change together.
  scene::Atlas mask = scene::NewAtlas(1, 32, 16);
  scene::Atlas color = scene::NewAtlas(4, 32, 16);
  Atlases() {
    // Clamps first because the ring formula leaves the range 0 to 1, and a value out of range
    // would wrap in a byte.
    auto to8 = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    for (int y = 0; y < 10; y++)
      for (int x = 0; x < 8; x++) {
        // Distances are measured from pixel centres to the glyph's middle at (4, 5).
        const float dx = static_cast<float>(x) + 0.5f - 4, dy = static_cast<float>(y) + 0.5f - 5;
        const float r = std::sqrt(dx * dx + dy * dy);
        // Coverage is full within 0.3 of radius 3 and falls to nothing at a distance of 1.3, which
        // gives a soft ring.
        mask.Pix[static_cast<size_t>(y * 32 + x)] = to8(1.3f - std::fabs(r - 3));
        // The bar starts 16 columns to the right of the ring. Its last column is half covered, so
        // it has one soft edge.
        if (x >= 2 && x < 5) mask.Pix[static_cast<size_t>(y * 32 + 16 + x)] = x == 4 ? 128 : 255;
        const float a = std::clamp(4.5f - r, 0.0f, 1.0f);
        uint8_t* c = color.Pix.data() + (y * 32 + x) * 4;
        // Red falls with y and green rises with x, so a flipped glyph would look different.
        c[0] = to8(a * (1 - dy / 10)), c[1] = to8(a * 0.6f * (0.5f + dx / 8)), c[2] = to8(a * 0.2f), c[3] = to8(a);
        uint8_t* sp = color.Pix.data() + (y * 32 + 16 + x) * 4;
        // Holds a separate coverage for red, green and blue: red is weaker in the first column and
        // blue in the last. The fourth byte is not written.
        if (x >= 2 && x < 6) sp[0] = x == 2 ? 80 : 255, sp[1] = 255, sp[2] = x == 5 ? 80 : 255;
      }
  }
};

// Draws an 8 by 10 cell at its atlas size; u is 0 or 16, the column where a glyph starts.
inline scene::Glyph Glyph(int u, float x, float y, Color c) {
  scene::Glyph g;
  g.X = x, g.Y = y, g.W = 8, g.H = 10;
  g.U = static_cast<uint16_t>(u), g.V = 0, g.UW = 8, g.VH = 10;
  g.Color = c;
  return g;
}

// Appends the glyphs to the scene and records their range, with End one past the last. The first
// two runs of GlyphsScene, of three glyphs each, get 0 to 3 and 3 to 6.
inline Op GlyphRun(scene::Scene& s, std::vector<scene::Glyph> gs) {
  Op op;
  op.Kind = scene::KindGlyphs;
  op.Start = static_cast<int32_t>(s.Glyphs.size());
  s.Glyphs.insert(s.Glyphs.end(), gs.begin(), gs.end());
  op.End = static_cast<int32_t>(s.Glyphs.size());
  return op;
}

// The scene stores plain pointers to the atlases, so they must outlive its rendering.
inline scene::Scene GlyphsScene(Atlases& atlases) {
  scene::Scene s;
  s.Reset(100, 60, kPaper);
  s.MaskAtlas = &atlases.mask;
  s.ColorAtlas = &atlases.color;
  s.Text.Contrast = 0.3f;
  s.Text.GammaRatios = {0.1f, -0.05f, 0.2f, 0};
  const Color ink{28, 28, 30, 255};
  s.Ops.push_back(GlyphRun(s, {Glyph(0, 4.5f, 4, ink), Glyph(16, 14, 4, ink), Glyph(0, 24, 4, {0, 122, 255, 200})}));
  Op painted = GlyphRun(s, {Glyph(0, 40, 4, ink), Glyph(16, 50, 4, ink), Glyph(0, 60, 4, ink)});
  painted.Paint = scene::PaintLinear;
  painted.Color = {255, 45, 85, 255};
  painted.Color2 = {88, 86, 214, 255};
  painted.Gradient = {40, 0, 70, 0};
  painted.Opacity = 0.8f;
  s.Ops.push_back(painted);
  scene::Glyph dot = Glyph(0, 4, 20, {0, 0, 0, 255});
  dot.Colored = true;
  scene::Glyph sub = Glyph(16, 16, 20, ink);
  sub.Subpixel = true;
  scene::Glyph thin = Glyph(16, 28, 20, {0, 122, 255, 200});
  thin.Thin = true;
  s.Ops.push_back(GlyphRun(s, {dot, sub, thin}));
  Op turned = GlyphRun(s, {Glyph(0, 40, 24, ink), Glyph(16, 50, 24, ink), dot, sub});
  turned.Transform =
      scene::Translation(60, 40).Mul(scene::Rotation(-12)).Mul(scene::Translation(-60, -40));
  // The run holds copies of dot and sub, so they are moved in the scene's list. Nine glyphs
  // precede this run, which makes them entries 11 and 12, now in line with the first two.
  s.Glyphs[static_cast<size_t>(turned.Start + 2)].X = 60, s.Glyphs[static_cast<size_t>(turned.Start + 2)].Y = 24;
  s.Glyphs[static_cast<size_t>(turned.Start + 3)].X = 72, s.Glyphs[static_cast<size_t>(turned.Start + 3)].Y = 24;
  s.Ops.push_back(turned);
  return s;
}

// Both sizes must be at least 2, since the colour ramps divide by w - 1 and h - 1. With a width of
// 8, x 3 gives red 255 * 3 / 7 = 109. The green checks are 2 pixels wide.
inline std::shared_ptr<scene::Image> Picture(int64_t w, int64_t h) {
  auto img = scene::NewImageRGBA(w, h);
  for (int64_t y = 0; y < h; y++)
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img->Pix.data() + (y * w + x) * 4;
      const bool check = ((x / 2) + (y / 2)) % 2 == 0;
      p[0] = static_cast<uint8_t>(255 * x / (w - 1)), p[1] = check ? 200 : 90;
      p[2] = static_cast<uint8_t>(255 * y / (h - 1)), p[3] = 255;
    }
  return img;
}

inline scene::Scene ImagesScene() {
  scene::Scene s;
  s.Reset(120, 64, kPaper);
  // One operation is changed between pushes, each of which copies it. A setting has to be cleared
  // by hand before the next image, or it would stay in force.
  Op image;
  image.Kind = scene::KindImage;
  image.Image = Picture(8, 8);
  image.Src = {0, 0, 8, 8};
  image.Rect = {4, 4, 16, 16};
  image.Pixelated = true;
  s.Ops.push_back(image);
  image.Pixelated = false;
  image.Rect = {24, 4, 24, 20};
  image.Radii = {6, 6, 6, 6};
  s.Ops.push_back(image);
  image.Radii = {};
  image.Rect = {52, 4, 16, 16};
  image.Grayscale = true;
  s.Ops.push_back(image);
  image.Grayscale = false;
  image.Rect = {72, 4, 16, 16};
  image.Color = {255, 149, 0, 200};
  // A negative width starts at the right edge and runs left, so the picture is mirrored.
  image.Src = {8, 0, -8, 8};
  s.Ops.push_back(image);
  image.Color = {};
  image.Src = {1, 1, 6, 6};
  image.Rect = {4, 28, 40, 30};
  image.Blur = 1.5f;
  s.Ops.push_back(image);
  image.Blur = 0;
  image.Src = {0, 0, 8, 8};
  // Placed at the origin because the transform applies the perspective there first and then moves
  // the result to (64, 28).
  image.Rect = {0, 0, 40, 30};
  image.Radii = {6, 6, 6, 6};
  image.Transform = scene::Translation(64, 28).Mul(scene::Projective(1, 0.15f, 0, 1, 0, 0, 0.006f, 0));
  s.Ops.push_back(image);
  return s;
}

inline scene::Scene TransformedScene() {
  scene::Scene s;
  s.Reset(96, 72, kPaper);
  s.Ops.push_back(Push({2, 2, 92, 68}, {10, 10, 10, 10}, true));
  s.Ops.push_back(Fill({0, 0, 96, 72}, {229, 236, 246, 255}));
  Op sh;
  sh.Kind = scene::KindShadow;
  sh.Rect = {14, 16, 50, 34};
  sh.Radii = {8, 8, 8, 8};
  sh.Blur = 8;
  sh.Color = {0, 0, 0, 150};
  sh.Transform = kTurn;
  s.Ops.push_back(sh);
  Op card = Fill({12, 12, 50, 34}, {255, 255, 255, 255}, {8, 8, 8, 8});
  card.Border = {2, 2, 2, 2};
  card.BorderColor = {255, 59, 48, 255};
  card.Dashed = true;
  card.Transform = kTurn;
  s.Ops.push_back(card);
  Op cont = Fill({66, 10, 24, 24}, {52, 120, 246, 255}, {8, 8, 8, 8}, true);
  // Turns about (78, 22), the centre of the box: 66 + 12 and 10 + 12.
  cont.Transform = scene::Translation(78, 22).Mul(scene::Rotation(30)).Mul(scene::Translation(-78, -22));
  s.Ops.push_back(cont);
  Op grad = Fill({0, 0, 40, 20}, {255, 45, 85, 255}, {6, 6, 6, 6});
  grad.Paint = scene::PaintLinearOklab;
  grad.Color2 = {0, 122, 255, 255};
  // Given in the box's coordinates before the transform, so the gradient is distorted along with
  // it.
  grad.Gradient = {0, 0, 40, 20};
  grad.Transform = scene::Translation(50, 44).Mul(scene::Projective(1, 0.1f, 0.05f, 1, 0, 0, 0.008f, 0.004f));
  s.Ops.push_back(grad);
  s.Ops.push_back(Pop());
  return s;
}


// An effect in two versions, the CPU's and the C++ one of its shader source: with
// a backdrop it mixes the blurred backdrop with the colour of its first
// parameter, else it shades along x.
inline constexpr std::string_view kFrostSource = R"(float4 effect(float2 p, Effect e, texture2d<float> backdrop) {
  if (e.area.z > 0.0f) return float4(float3(sampleBackdrop(backdrop, e, p).rgb) * 0.6f + float3(e.p0.rgb) * 0.4f, 1.0f);
  return float4(p.x / 100.0f * e.p0.w, 0.2f * e.p0.w, 0.5f * e.p0.w, e.p0.w);
})";

// Must compute the same as kFrostSource and Frost::Color. It is found by the digest of the text,
// so changing the text alone would still register this function, with the old result.
inline msl::float4 FrostGPU(msl::float2 p, const void* ev, msl::texture2d<float> backdrop) {
  const msl::Effect& e = *static_cast<const msl::Effect*>(ev);
  if (e.area.z > 0.0f)
    return msl::float4(msl::float3(msl::sampleBackdrop(backdrop, e, p).rgb) * 0.6f + msl::float3(e.p0.rgb) * 0.4f,
                       1.0f);
  return msl::float4(p.x / 100.0f * e.p0.w, 0.2f * e.p0.w, 0.5f * e.p0.w, e.p0.w);
}

// Begin has to run before Color, as it keeps the parameter that Color mixes in. A null backdrop
// takes the branch that the shader takes when area.z is 0. With a backdrop, red 0.5 and parameter
// red 0.2 give 0.3 + 0.08 = 0.38.
struct Frost : scene::EffectPixels {
  std::array<float, 4> p0{};
  void Begin(const scene::EffectOp& use, scene::Rect, std::array<float, 4>) override { p0 = use.Params[0]; }
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) override {
    if (!b) return {x / 100.0f * p0[3], 0.2f * p0[3], 0.5f * p0[3], p0[3]};
    const auto rgb = b->Sample(x, y);
    return {rgb[0] * 0.6f + p0[0] * 0.4f, rgb[1] * 0.6f + p0[1] * 0.4f, rgb[2] * 0.6f + p0[2] * 0.4f, 1.0f};
  }
};

inline std::shared_ptr<scene::Effect> FrostEffect(bool backdrop) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "frost";
  e->Backdrop = backdrop;
  e->Metal.Source = kFrostSource;
  // Makes a new object on each call, so the parameter kept by one use can't overwrite another's.
  e->Pixels = [] { return std::unique_ptr<scene::EffectPixels>(std::make_unique<Frost>()); };
  // The digest covers the whole library text, not just the effect's source. Both kinds of frost
  // share that text, so repeated calls register the same function under the same digest.
  RegisterEffect(Digest(EffectLibraryText(kFrostSource)), FrostGPU);
  return e;
}

// Adds the use to the scene first and then stores its index, so the first effect gets 0 and the
// second 1.
inline Op EffectOp(scene::Scene& s, std::shared_ptr<scene::Effect> e, Rect r, std::array<float, 4> p0, float blur) {
  scene::EffectOp use;
  use.Effect = std::move(e);
  use.Params[0] = p0;
  use.Blur = blur;
  s.Effects.push_back(use);
  Op op;
  op.Kind = scene::KindEffect;
  op.Rect = r;
  op.Radii = {6, 6, 6, 6};
  op.Start = static_cast<int32_t>(s.Effects.size() - 1);
  return op;
}

inline scene::Scene EffectsScene() {
  scene::Scene s;
  s.Reset(96, 64, kPaper);
  // Drawn first so that the two backdrop effects have a pattern behind them to sample.
  Op stripes = Fill({0, 0, 96, 64}, {52, 120, 246, 255});
  stripes.Paint = scene::PaintStripes;
  stripes.Color2 = {255, 204, 0, 255};
  stripes.Gradient = {0.7071f, 0.7071f, 3, 8};
  s.Ops.push_back(stripes);
  s.Ops.push_back(EffectOp(s, FrostEffect(true), {6, 6, 40, 30}, {1, 1, 1, 1}, 3));
  // Without blur, this one samples the stripes with their edges sharp, and its tint differs in
  // each channel, so swapped channels would show.
  s.Ops.push_back(EffectOp(s, FrostEffect(true), {50, 6, 40, 30}, {0.2f, 0.3f, 0.9f, 1}, 0));
  Op shaded = EffectOp(s, FrostEffect(false), {6, 40, 40, 20}, {0, 0, 0, 0.8f}, 0);
  shaded.Opacity = 0.7f;
  s.Ops.push_back(shaded);
  Op turned = EffectOp(s, FrostEffect(false), {50, 40, 40, 20}, {0, 0, 0, 1}, 0);
  turned.Radii = {6, 6, 6, 6};
  turned.Continuous = true;  // its coverage keeps them; the effect itself sees circular ones
  turned.Transform = scene::Translation(70, 50).Mul(scene::Rotation(10)).Mul(scene::Translation(-70, -50));
  s.Ops.push_back(turned);
  return s;
}

}  // namespace mtlsw::testing
