// Frames drawn through the damage tracker must equal frames drawn whole.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "ruvi/internal/raster/raster.hpp"

namespace ruvi::raster {
namespace {

using scene::Op;

// splitmix64: a small generator whose sequence is the same on every platform.
class Rand {
 public:
  explicit Rand(uint64_t seed) : s_(seed) {}
  // The state moves by a fixed step and the output is mixed from a copy of it. Unsigned arithmetic
  // wraps by definition, so the overflow here is part of the generator.
  uint64_t next() {
    uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must be positive, since zero would divide by zero; callers that index a
  // list check first that it isn't empty.
  int64_t upto(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
  // True about once in n draws.
  bool chance(int n) { return upto(n) == 0; }
  float range(float lo, float hi) {
    // Keeps the top 24 bits of the draw, as many as a float holds exactly, and scales them by
    // 2^-24 to a fraction below 1.
    return lo + (hi - lo) * static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24);
  }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t s_;
};

// One element of the painted tree: an operation with the stops it uses, or a clip
// with the elements inside it (written as push, children, pop).
struct Item {
  // Its index ranges (Stops, Start, End) are left alone here. append fills them in on a copy,
  // because positions in the scene's shared arrays are known only while painting.
  Op op;
  std::vector<scene::Stop> stops;
  std::vector<scene::Glyph> glyphs;      // of a run, or the mask of an effect
  std::optional<scene::EffectOp> use;    // of an effect
  std::vector<uint32_t> words;           // the use's uniforms
  // Only clips have children, and these come from newItem, which never makes a clip, so clips nest
  // one level deep.
  std::vector<Item> children;
  bool noPush = false, noPop = false;    // a clip written without one half of its pair
};

// Values a careless caller may put in a scene, each of which the tracker must
// treat exactly as a whole redraw does.
struct Hostile {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool negativeBlur = false;  // shadows with Blur at or below -2 (drawn sharp)
  bool halfClips = false;     // pushes left open and pops without a push
  bool nanGlyphs = false;     // glyphs placed at NaN, beside subpixel glyphs
};

// Effects whose CPU versions paint a pure function of the point and backdrop, so
// that any band split gives the same pixels.
struct Ripple : scene::EffectPixels {
  // Both fields are set by Begin and read by Color, so Begin has to run first.
  scene::Rect box;
  float tone = 0;
  void Begin(const scene::EffectOp& use, scene::Rect b, std::array<float, 4>) override {
    box = b;
    tone = use.Params[0][0];
  }
  RGBA Color(float x, float y, const scene::BackdropImage* b) override {
    // The position within the box, as fractions. The lower bound of 1 keeps an empty or very thin
    // box from dividing by zero.
    const float u = (x - box.X) / std::max(box.W, 1.0f), v = (y - box.Y) / std::max(box.H, 1.0f);
    // Without a backdrop the colour has alpha 0.8, and the channels are scaled by 0.8 as well to
    // stay premultiplied.
    if (!b) return {u * 0.8f, v * 0.8f, tone * 0.8f, 0.8f};
    const auto c = b->Sample(x, y);
    return {c[2], c[1] * u, c[0] * tone, 1};  // the backdrop, red and blue swapped
  }
};

// The editable model behind each frame: edit changes it and paint flattens it into a scene.
// Painted scenes point at the two atlases in here, so the World must outlive every render of them.
struct World {
  int64_t w = 0, h = 0;
  scene::Color clear;
  std::vector<Item> items;
  scene::Atlas mask = scene::NewAtlas(1, 64, 64);
  scene::Atlas color = scene::NewAtlas(4, 64, 64);
  // Items share these by pointer, so refilling one image changes every item that shows it.
  std::vector<std::shared_ptr<scene::Image>> images;
  // The order matters to newEffect: 0 paints without a backdrop, 1 reads the backdrop, and 2 has
  // no CPU version.
  std::vector<std::shared_ptr<scene::Effect>> effects;
  Hostile hostile{"none"};
};

// Glyph texels: eight 8 × 8 cells in each atlas.
void drawGlyph(Rand& r, World& w, bool colored, int cell) {
  scene::Atlas& a = colored ? w.color : w.mask;
  // The buffer is a full 8 × 8 cell, but only 7 × 7 texels of it are put, with the row stride
  // still 8 texels. The last row and column of the atlas cell are therefore left unwritten.
  std::vector<uint8_t> px(static_cast<size_t>(64 * a.BPP));
  // About a third of the bytes are zero, so glyphs have holes as well as partial coverage.
  for (uint8_t& b : px) b = r.chance(3) ? 0 : r.byte();
  if (colored)
    for (size_t k = 0; k < px.size(); k += 4) px[k + 3] = std::max({px[k], px[k + 1], px[k + 2], px[k + 3]});
  a.Put(cell * 8, 0, 7, 7, px, 8 * a.BPP);
}

void refillImage(Rand& r, scene::Image& img) {
  for (size_t k = 0; k < img.Pix.size(); k += 4) {
    // Alpha is chosen first and each colour is then drawn from 0 to alpha, which keeps the texel
    // premultiplied. The + 1 also keeps the argument of upto positive when alpha is 0.
    img.Pix[k + 3] = r.chance(4) ? r.byte() : 255;
    for (size_t c = 0; c < 3; c++) img.Pix[k + c] = static_cast<uint8_t>(r.upto(img.Pix[k + 3] + 1));
  }
  // The pixels were rewritten behind an unchanged pointer and size, so the edit has to be
  // announced.
  img.Changed();
}

World newWorld(Rand& r, int64_t w, int64_t h) {
  World world;
  world.w = w;
  world.h = h;
  world.clear = {240, 240, 240, 255};
  for (int c = 0; c < 8; c++) {
    drawGlyph(r, world, false, c);
    drawGlyph(r, world, true, c);
  }
  for (int i = 0; i < 3; i++) {
    // The sizes are 6 × 5, 11 × 8 and 16 × 11, so the rectangles from place both enlarge and
    // shrink them.
    world.images.push_back(scene::NewImageRGBA(6 + 5 * i, 5 + 3 * i));
    refillImage(r, *world.images.back());
  }
  for (bool backdrop : {false, true}) {
    auto e = std::make_shared<scene::Effect>();
    e->Name = backdrop ? "frost" : "ripple";
    e->Backdrop = backdrop;
    // Each call makes a new Ripple, so two uses of one effect never share box or tone.
    e->Pixels = [] { return std::unique_ptr<scene::EffectPixels>(std::make_unique<Ripple>()); };
    world.effects.push_back(e);
  }
  world.effects.push_back(std::make_shared<scene::Effect>());  // no CPU version
  return world;
}

scene::Color color(Rand& r) { return {r.byte(), r.byte(), r.byte(), r.chance(3) ? r.byte() : uint8_t{255}}; }

scene::Affine transform(Rand& r, const scene::Rect& at) {
  // The change is wrapped between two translations so that it pivots about the rectangle's centre.
  // Later edits move the rectangle without rebuilding the transform, so the pivot can end up off
  // centre.
  const float cx = at.X + at.W / 2, cy = at.Y + at.H / 2;
  const scene::Affine around = scene::Translation(cx, cy);
  const scene::Affine back = scene::Translation(-cx, -cy);
  scene::Affine t;
  switch (r.upto(3)) {
    case 0:
      t = scene::Rotation(r.range(-40, 40));
      break;
    case 1:
      t = scene::Scaling(r.range(0.5f, 1.5f), r.range(0.5f, 1.5f));
      break;
    default:
      t = scene::Projective(1, 0, 0, 1, 0, 0, r.range(-0.002f, 0.002f), r.range(-0.002f, 0.002f));
  }
  return around.Mul(t).Mul(back);
}

scene::Rect place(Rand& r, const World& w) {
  // Starting as far out as -10, or close to the right or bottom edge, leaves some items partly or
  // wholly outside the frame.
  const float x = r.range(-10, static_cast<float>(w.w)), y = r.range(-10, static_cast<float>(w.h));
  return {x, y, r.range(2, 32), r.range(2, 24)};
}

void reshape(Rand& r, Op& op) {
  if (r.chance(2)) {
    op.Radii = {0, 0, 0, 0};
  } else {
    // Radii reach 12 while a side can be as short as 2, so corners larger than their box occur as
    // well.
    const float k = r.range(0, 12);
    op.Radii = {k, r.range(0, 12), k, r.range(0, 3)};
  }
  op.Continuous = r.chance(3);
}

// An item of one kind at a random place with random corners.
Item placed(Rand& r, const World& w, scene::Kind kind) {
  Item it;
  it.op.Kind = kind;
  it.op.Rect = place(r, w);
  reshape(r, it.op);
  return it;
}

Item newFill(Rand& r, const World& w) {
  // One in eight is a hole, which gets neither a gradient nor a border below.
  Item it = placed(r, w, r.chance(8) ? scene::KindHole : scene::KindFill);
  Op& op = it.op;
  op.Color = color(r);
  op.Color2 = color(r);
  op.Opacity = r.chance(4) ? r.range(0.2f, 1) : 0;
  if (r.chance(6)) op.Transform = transform(r, op.Rect);
  if (op.Kind == scene::KindFill) {
    switch (r.upto(4)) {
      case 0:
        op.Paint = scene::PaintLinear;
        op.Gradient = {op.Rect.X, op.Rect.Y, op.Rect.X + op.Rect.W, op.Rect.Y + op.Rect.H};
        break;
      case 1:
        op.Paint = scene::PaintStops;
        op.Gradient = {op.Rect.X, op.Rect.Y, op.Rect.X + op.Rect.W, op.Rect.Y};
        // There must be three stops: edit picks one to recolour with upto(3).
        it.stops = {{color(r), 0}, {color(r), 0.5f}, {color(r), 1}};
        break;
      default:
        break;
    }
    if (r.chance(4)) {
      op.Border = {r.range(0, 4), r.range(0, 4), r.range(0, 4), r.range(0, 4)};
      op.BorderColor = color(r);
      op.Dashed = r.chance(3);
    }
  }
  return it;
}

scene::Glyph newGlyph(Rand& r, const World& w, float x, float y) {
  scene::Glyph g;
  g.X = x;
  g.Y = y;
  g.W = g.H = 7;
  // Selects one of the eight cells that drawGlyph fills, for example cell 3 at U = 24. All cells
  // lie in the atlas's top row, so V keeps its default.
  g.U = static_cast<uint16_t>(8 * r.upto(8));
  g.UW = g.VH = 7;
  g.Color = color(r);
  g.Colored = r.chance(6);
  // Only mask glyphs can be subpixel; coloured ones are excluded here and again below.
  g.Subpixel = !g.Colored && r.chance(4);
  g.Thin = r.chance(4);
  if (r.chance(10)) g.Transform = scene::Rotation(r.range(-20, 20));
  if (w.hostile.nanGlyphs) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Raised from a quarter to a half of the mask glyphs, so that a glyph placed at NaN often has
    // subpixel neighbours. Four of the sixteen cases below put a NaN in the position, the width or
    // the matrix.
    g.Subpixel = !g.Colored && r.chance(2);
    switch (r.upto(16)) {
      case 0:
        g.X = kNaN;
        break;
      case 1:
        g.Y = kNaN;
        break;
      case 2:
        g.W = kNaN;
        break;
      case 3:
        g.Transform = scene::Matrix(1, 0, kNaN, 1, 0, 0);
        break;
      default:
        break;
    }
  }
  return g;
}

Item newRun(Rand& r, const World& w) {
  Item it;
  it.op.Kind = scene::KindGlyphs;
  // Used only to place the glyphs, the gradient and the transform's pivot. The op's own Rect keeps
  // its default, so edits that move or resize Rect don't move the glyphs.
  const scene::Rect at = place(r, w);
  const int64_t n = 1 + r.upto(5);
  for (int64_t i = 0; i < n; i++)
    it.glyphs.push_back(newGlyph(r, w, at.X + 7.5f * static_cast<float>(i), at.Y));
  if (r.chance(4)) {
    it.op.Paint = scene::PaintLinear;
    it.op.Color = color(r);
    it.op.Color2 = color(r);
    it.op.Gradient = {at.X, at.Y, at.X + 30, at.Y};
  }
  if (r.chance(12)) it.op.Transform = transform(r, at);
  return it;
}

Item newShadow(Rand& r, const World& w) {
  Item it = placed(r, w, scene::KindShadow);
  Op& op = it.op;
  op.Color = color(r);
  // Together with the one in three from reshape, about one shadow in twelve keeps continuous
  // corners.
  op.Continuous = op.Continuous && r.chance(4);  // costly to draw blurred
  op.Blur = r.chance(4) ? 0 : r.range(0, 12);
  if (w.hostile.negativeBlur && r.chance(2)) op.Blur = r.range(-8, -2);
  op.Inset = r.chance(3);
  // Cast keeps the box that throws the shadow, and must be saved before Rect is shifted or shrunk
  // below.
  op.Cast = op.Rect;
  if (op.Inset) {
    // A box may be only 2 wide and 2 high, so the shrunken size can fall to -2 by -1. Such
    // degenerate inset shadows are part of the test.
    op.Rect = {op.Rect.X + 3, op.Rect.Y + 2, op.Rect.W - 4, op.Rect.H - 3};
  } else {
    op.Rect.X += r.range(-4, 4);
    op.Rect.Y += r.range(0, 6);
  }
  // Pivots about the casting box rather than the shifted shadow.
  if (r.chance(12)) op.Transform = transform(r, op.Cast);
  return it;
}

Item newImage(Rand& r, const World& w) {
  Item it = placed(r, w, scene::KindImage);
  Op& op = it.op;
  op.Image = w.images[static_cast<size_t>(r.upto(static_cast<int64_t>(w.images.size())))];
  op.Src = {0, 0, static_cast<float>(op.Image->W), static_cast<float>(op.Image->H)};
  op.Pixelated = r.chance(3);
  op.Grayscale = r.chance(5);
  if (r.chance(4)) op.Blur = r.range(0.5f, 3);
  if (r.chance(12)) op.Transform = transform(r, op.Rect);
  return it;
}

Item newEffect(Rand& r, const World& w) {
  Item it = placed(r, w, scene::KindEffect);
  Op& op = it.op;
  // Effects grow to at least 22 pixels a side, so they are likely to overlap other items, which
  // gives the backdrop variant something to read.
  op.Rect.W += 20;
  op.Rect.H += 20;
  scene::EffectOp u;
  u.Effect = w.effects[r.chance(8) ? 2 : static_cast<size_t>(r.upto(2))];  // rarely one without a CPU version
  u.Blur = r.chance(3) ? 0 : r.range(0, 5);
  // This is the tone that Ripple reads in Begin.
  u.Params[0][0] = r.range(0, 1);
  // Ripple never reads the uniforms, so a change to this word alone leaves the pixels as they
  // were.
  it.words = {static_cast<uint32_t>(r.upto(4))};
  if (r.chance(4)) {
    for (int i = 0; i < 3; i++) it.glyphs.push_back(newGlyph(r, w, op.Rect.X + 8 * static_cast<float>(i), op.Rect.Y));
    u.Origin = {op.Rect.X, op.Rect.Y};
  }
  if (r.chance(12)) op.Transform = transform(r, op.Rect);
  it.use = u;
  return it;
}

Item newItem(Rand& r, const World& w) {
  // Out of ten draws, two give runs, one a shadow, one an image, two effects and four fills or
  // holes.
  switch (r.upto(10)) {
    case 0:
    case 1:
      return newRun(r, w);
    case 2:
      return newShadow(r, w);
    case 3:
      return newImage(r, w);
    case 4:
    case 5:
      return newEffect(r, w);
    default:
      return newFill(r, w);
  }
}

Item newClip(Rand& r, const World& w) {
  Item it = placed(r, w, scene::KindPushClip);
  // Children are placed anywhere in the frame, regardless of the clip. The extra 30 pixels make it
  // likelier that some show, while others are cut or hidden entirely.
  it.op.Rect.W += 30;
  it.op.Rect.H += 30;
  if (r.chance(10)) it.op.Transform = transform(r, it.op.Rect);
  const int64_t n = 1 + r.upto(3);
  for (int64_t i = 0; i < n; i++) it.children.push_back(newItem(r, w));
  return it;
}

// Picks a list and a position in it: the top level or a clip's children.
std::vector<Item>& someList(Rand& r, World& w) {
  // The returned reference points into w.items or one of its clips, so it holds only until the
  // top-level list changes. A clip's list may be empty; edit then inserts into it.
  std::vector<Item>& top = w.items;
  if (!top.empty() && r.chance(3)) {
    Item& it = top[static_cast<size_t>(r.upto(static_cast<int64_t>(top.size())))];
    if (it.op.Kind == scene::KindPushClip) return it.children;
  }
  return top;
}

// One edit of the kind a UI makes between frames.
void edit(Rand& r, World& w) {
  // The flag is tested before the draw, so worlds without half clips consume no random number here
  // and keep their own sequence.
  if (w.hostile.halfClips && r.chance(4)) {
    // Drop or restore one half of a clip pair.
    std::vector<Item>& top = w.items;
    if (top.empty()) return;
    Item& it = top[static_cast<size_t>(r.upto(static_cast<int64_t>(top.size())))];
    // Picking something other than a clip ends the edit with nothing changed.
    if (it.op.Kind != scene::KindPushClip) return;
    if (r.chance(2)) it.noPush = !it.noPush;
    else it.noPop = !it.noPop;
    return;
  }
  std::vector<Item>& list = someList(r, w);
  const int64_t n = static_cast<int64_t>(list.size());
  // One roll from 0 to 99 is compared with rising limits, so each gap is a percentage: 12 for
  // insertion, 12 for removal (19 to 30), 14 for a move (41 to 54). Equal shares for inserting and
  // removing keep the lists from steadily growing or draining.
  const int64_t kind = r.upto(100);
  if (n == 0 || kind < 12) {
    // Goes up to n inclusive, so an item can also land after the last one. New clips are allowed
    // only in the top-level list, which preserves the single level of nesting.
    const int64_t at = n ? r.upto(n + 1) : 0;
    list.insert(list.begin() + at, &list == &w.items && r.chance(4) ? newClip(r, w) : newItem(r, w));
    return;
  }
  if (kind < 17) {
    if (r.chance(10)) {
      // The text engine starts an atlas afresh in the same place: address and
      // generation as before, its version possibly too.
      const bool colored = r.chance(2);
      (colored ? w.color : w.mask) = scene::NewAtlas(colored ? 4 : 1, 64, 64);
      // The new atlas needs all eight cells filled again, because existing glyphs go on referring
      // to them.
      for (int c = 0; c < 8; c++) drawGlyph(r, w, colored, c);
      return;
    }
    // No item changes, yet each glyph that shows this cell must be redrawn.
    drawGlyph(r, w, r.chance(2), static_cast<int>(r.upto(8)));  // a glyph re-rasterised in place
    return;
  }
  if (kind < 19) {
    refillImage(r, *w.images[static_cast<size_t>(r.upto(static_cast<int64_t>(w.images.size())))]);
    return;
  }
  Item& it = list[static_cast<size_t>(r.upto(n))];
  Op& op = it.op;
  if (kind < 31) {
    // The index is recovered from the element's address. After the erase, it and op no longer
    // refer to this item and must not be used.
    list.erase(list.begin() + (&it - list.data()));
  } else if (kind < 36) {
    // Changes the painting order. Both picks may be the same item, which leaves the frame as it
    // was.
    std::swap(it, list[static_cast<size_t>(r.upto(n))]);
  } else if (kind < 41 && !it.glyphs.empty() && !(it.use && r.chance(2))) {
    scene::Glyph& g = it.glyphs[static_cast<size_t>(r.upto(static_cast<int64_t>(it.glyphs.size())))];
    if (r.chance(2)) g.X += r.range(-3, 3);
    else g = newGlyph(r, w, g.X, g.Y);
  } else if (kind < 41 && it.use) {
    switch (r.upto(3)) {
      case 0:
        // Flips the low bit, so the word stays between 0 and 3.
        it.words[0] ^= 1;
        break;
      case 1:
        it.use->Blur = r.range(0, 5);
        break;
      default:
        it.use->Params[0][0] = r.range(0, 1);
    }
  } else if (kind < 55) {
    // Only Rect moves: a shadow's Cast, a gradient's end points and an effect's mask glyphs and
    // Origin stay behind, so their relative placement changes as well.
    op.Rect.X += r.range(-6, 6);
    op.Rect.Y += r.range(-6, 6);
  } else if (kind < 70) {
    // A new colour: of the op, of one of its stops, or of an effect's parameters.
    if (it.use && r.chance(2)) it.use->Params[0][0] = r.range(0, 1);
    else if (!it.stops.empty() && r.chance(2)) it.stops[static_cast<size_t>(r.upto(3))].Color = color(r);
    else op.Color = color(r);
  } else if (kind < 75) {
    op.Rect.W = r.range(1, 40);
  } else if (kind < 80) {
    reshape(r, op);
  } else if (kind < 85) {
    // A set transform is dropped, and otherwise a new one is made, so items go both ways between
    // the plain and transformed paths.
    op.Transform = op.Transform.Set ? scene::Affine{} : transform(r, op.Rect);
  } else if (kind < 90) {
    if (!it.stops.empty()) it.stops[static_cast<size_t>(r.upto(3))].Color = color(r);
    else op.Opacity = r.range(0, 1);
  } else if (kind < 95) {
    op.Wide = static_cast<uint16_t>(r.upto(5));  // never read on the CPU
  } else if (kind < 98) {
    w.clear = color(r);
  } else {
    // Resizes the frame to between 140 and 179 wide; the height stays at 100.
    w.w = 140 + r.upto(40);
  }
}

void append(scene::Scene& s, const Item& it) {
  // Works on a copy, so this frame's indices never leak back into the item.
  Op op = it.op;
  if (!it.stops.empty()) {
    // A half-open range, taken from the array's size before the item's own stops are added.
    op.Stops = {static_cast<int32_t>(s.Stops.size()), static_cast<int32_t>(s.Stops.size() + it.stops.size())};
    s.Stops.insert(s.Stops.end(), it.stops.begin(), it.stops.end());
  }
  if (op.Kind == scene::KindGlyphs) {
    op.Start = static_cast<int32_t>(s.Glyphs.size());
    op.End = static_cast<int32_t>(s.Glyphs.size() + it.glyphs.size());
    s.Glyphs.insert(s.Glyphs.end(), it.glyphs.begin(), it.glyphs.end());
  }
  if (it.use) {
    // Also a copy: the glyph and word ranges differ from frame to frame, while the item's use must
    // stay reusable.
    scene::EffectOp u = *it.use;
    u.Glyphs = {static_cast<int32_t>(s.Glyphs.size()), static_cast<int32_t>(s.Glyphs.size() + it.glyphs.size())};
    s.Glyphs.insert(s.Glyphs.end(), it.glyphs.begin(), it.glyphs.end());
    u.Uniforms = s.AppendWords(static_cast<uint32_t>(it.words.size()));
    // The iterator is taken only after AppendWords, which may have moved the storage.
    std::copy(it.words.begin(), it.words.end(), s.Words.begin() + u.Uniforms.Start);
    // For an effect, Start is the index of its use in s.Effects, so it must be read before the
    // push.
    op.Start = static_cast<int32_t>(s.Effects.size());
    s.Effects.push_back(u);
  }
  if (op.Kind != scene::KindPushClip) {
    s.Ops.push_back(op);
    return;
  }
  if (!it.noPush) s.Ops.push_back(op);
  // Children are written even if one half of the pair is left out, so a missing pop leaves the
  // clip open over whatever follows.
  for (const Item& c : it.children) append(s, c);
  Op pop;
  pop.Kind = scene::KindPopClip;
  if (!it.noPop) s.Ops.push_back(pop);
}

void paint(const World& w, scene::Scene& s) {
  // The scene is reused from frame to frame, so it must be reset before anything is appended.
  s.Reset(w.w, w.h, w.clear);
  s.MaskAtlas = const_cast<scene::Atlas*>(&w.mask);
  s.ColorAtlas = const_cast<scene::Atlas*>(&w.color);
  s.Text.Contrast = 0.3f;
  // Something that spends words every frame, so that the arena shifts.
  s.AppendWords(static_cast<uint32_t>(s.Ops.size() % 3));
  for (const Item& it : w.items) append(s, it);
}

struct Run {
  uint64_t seed;
  Hostile hostile;
};

// GoogleTest finds this by argument-dependent lookup and prints, say, none/7 rather than the raw
// bytes of the parameter.
void PrintTo(const Run& r, std::ostream* os) { *os << r.hostile.name << "/" << r.seed; }

class Incremental : public ::testing::TestWithParam<Run> {};

TEST_P(Incremental, RandomEditsMatchAWholeRedraw) {
  // One generator drives both the world and every edit. Adding or removing a single draw anywhere
  // therefore changes everything after it for that seed.
  Rand r(GetParam().seed);
  World w = newWorld(r, 160, 100);
  // Must come before the first item is made, because newGlyph and newShadow read it.
  w.hostile = GetParam().hostile;
  // Items 3, 7 and 11 are clips, and the other eleven are plain items.
  for (int i = 0; i < 14; i++) w.items.push_back(i % 4 == 3 ? newClip(r, w) : newItem(r, w));
  Renderer inc;
  scene::Scene s;
  int partial = 0;
  const int frames = 200;
  for (int f = 0; f < frames; f++) {
    // About one frame in six has no edit at all, and the rest have one or two.
    const int64_t edits = r.chance(6) ? 0 : 1 + r.upto(2);
    for (int64_t e = 0; e < edits; e++) edit(r, w);
    paint(w, s);
    const auto damage = inc.Render(s);
    // A frame counts as partial unless its damage is the single rectangle of the whole frame.
    // Empty damage counts too.
    if (!(damage.size() == 1 && damage[0] == IRect{0, 0, s.Width, s.Height})) partial++;
    Image full = NewImage(s.Width, s.Height);
    Render(full, s);
    // Comparing sizes first keeps memcmp from reading past the shorter buffer.
    ASSERT_EQ(inc.Image.Pix.size(), full.Pix.size());
    // Every byte has to match; there is no tolerance for rounding differences.
    ASSERT_TRUE(std::memcmp(inc.Image.Pix.data(), full.Pix.data(), full.Pix.size()) == 0)
        << "frame " << f << " after " << edits << " edits";
  }
  // The comparison means something only when most frames were partial.
  EXPECT_GT(partial, frames / 2);
}

// Fixed seeds: every run replays the same edits.
INSTANTIATE_TEST_SUITE_P(Seeds, Incremental,
                         ::testing::Values(Run{20261213, {"none"}}, Run{7, {"none"}}, Run{99, {"none"}},
                                           Run{11, {"negative_blur", true, false, false}},
                                           Run{12, {"half_clips", false, true, false}},
                                           Run{13, {"nan_glyphs", false, false, true}}),
                         [](const ::testing::TestParamInfo<Run>& i) {
                           // The seed keeps the three runs named none apart, as in none_7 and
                           // none_99; names within a suite must be unique.
                           return std::string(i.param.hostile.name) + "_" + std::to_string(i.param.seed);
                         });

TEST(Damage, UnchangedSceneDrawsNothing) {
  scene::Scene s;
  s.Reset(64, 64, {10, 20, 30, 255});
  Op op;
  op.Rect = {8, 8, 20, 20};
  op.Color = {200, 0, 0, 255};
  s.Ops.push_back(op);
  Renderer r;
  EXPECT_EQ(r.Render(s).size(), 1u);
  // Scribble on the frame: an unchanged scene must leave it alone.
  r.Image.Pix[0] = 77;
  EXPECT_TRUE(r.Render(s).empty());
  EXPECT_EQ(r.Image.Pix[0], 77);
  s.Ops[0].Color = {0, 200, 0, 255};
  const auto d = r.Render(s);
  ASSERT_EQ(d.size(), 1u);
  // The fill covers 8 to 28 on both axes, and the damage reaches one pixel further on each side.
  EXPECT_EQ(d[0], (IRect{7, 7, 29, 29}));
  // The first byte belongs to pixel (0, 0), outside the damage, so the scribble must survive a
  // partial redraw.
  EXPECT_EQ(r.Image.Pix[0], 77);
  r.Invalidate();
  // The scene hasn't changed since the last call, so the full rectangle comes from Invalidate
  // alone.
  EXPECT_EQ(r.Render(s)[0], (IRect{0, 0, 64, 64}));
  // No channel of the clear colour is 77, so the check holds whichever channel comes first in
  // memory.
  EXPECT_NE(r.Image.Pix[0], 77);
}

}  // namespace
}  // namespace ruvi::raster
