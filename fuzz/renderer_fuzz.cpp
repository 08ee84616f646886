// The CPU renderer on random scenes: nothing it is given may break it, and a
// frame redrawn through the damage tracker equals the same frame drawn whole.
#include <cstring>
#include <memory>

#include "fuzz/input.hpp"
#include "ruvi/internal/raster/raster.hpp"

using namespace ruvi;

namespace {

// Braces evaluate their items from left to right, so the bytes map to the same fields under every
// compiler; plain call arguments have no such order.
scene::Color color(zrfuzz::Input& in) { return {in.Byte(), in.Byte(), in.Byte(), in.Byte()}; }
scene::Rect rect(zrfuzz::Input& in) { return {in.Float(), in.Float(), in.Float(), in.Float()}; }

// The pixel sources that the scenes draw from. Their patterns are fixed and wrap at 256 (mask byte
// 7 is 259, stored as 3), so a result depends on the fuzzer's input alone.
struct World {
  scene::Atlas mask = scene::NewAtlas(1, 32, 32);
  scene::Atlas color = scene::NewAtlas(4, 32, 32);
  std::shared_ptr<scene::Image> image = scene::NewImageRGBA(5, 4);
  World() {
    for (size_t k = 0; k < mask.Pix.size(); ++k) mask.Pix[k] = static_cast<uint8_t>(k * 37);
    for (size_t k = 0; k < color.Pix.size(); ++k) color.Pix[k] = static_cast<uint8_t>(k * 11);
    for (size_t k = 0; k < image->Pix.size(); ++k) image->Pix[k] = static_cast<uint8_t>(k * 53);
  }
};

// Builds one operation from the input. Its gradient stops and glyphs are appended to s, and the
// operation keeps only index ranges into them, so it is meaningful only in that scene or a copy of
// it.
scene::Op op(zrfuzz::Input& in, scene::Scene& s, World& w) {
  scene::Op o;
  o.Kind = static_cast<scene::Kind>(in.Byte() % 9);
  o.Rect = rect(in);
  if (in.Bool()) {
    float m[8];
    for (float& v : m) v = in.Float();  // in order
    // The last two terms are scaled down by 64: a drawn 16 becomes 0.25.
    o.Transform = scene::Projective(m[0], m[1], m[2], m[3], m[4], m[5], m[6] / 64, m[7] / 64);
  }
  if (in.Bool()) o.Radii = {in.Float(), in.Float(), in.Float(), in.Float()};
  o.Continuous = in.Bool();
  o.Color = color(in);
  o.Opacity = in.Bool() ? in.Float() : 0;
  switch (o.Kind) {
    case scene::KindFill:
      o.Paint = static_cast<scene::Paint>(in.Byte() % 8);
      o.Color2 = color(in);
      o.Gradient = {in.Float(), in.Float(), in.Float(), in.Float()};
      if (scene::HasStops(o.Paint)) {
        const int n = static_cast<int>(in.Range(0, 4));
        // The range must be taken before the stops are pushed: with 3 stops present and n = 2 it
        // is 3 to 5, the end excluded.
        o.Stops = {static_cast<int32_t>(s.Stops.size()), static_cast<int32_t>(s.Stops.size()) + n};
        for (int k = 0; k < n; ++k) s.Stops.push_back({color(in), in.Float()});
      }
      if (in.Bool()) {
        o.Border = {in.Float(), in.Float(), in.Float(), in.Float()};
        o.BorderColor = color(in);
        o.Dashed = in.Bool();
      }
      break;
    case scene::KindShadow:
      o.Blur = in.Float();
      o.Inset = in.Bool();
      o.Cast = rect(in);
      break;
    case scene::KindImage:
      if (in.Bool()) o.Image = w.image;
      o.Src = rect(in);
      o.Blur = in.Bool() ? in.Float() : 0;
      o.Grayscale = in.Bool();
      o.Pixelated = in.Bool();
      break;
    case scene::KindGlyphs: {
      const int n = static_cast<int>(in.Range(0, 4));
      o.Start = static_cast<int32_t>(s.Glyphs.size());
      for (int k = 0; k < n; ++k) {
        scene::Glyph g;
        g.X = in.Float();
        g.Y = in.Float();
        g.W = in.Float();
        g.H = in.Float();
        // The atlases are 32 by 32, but a glyph may start at 39 and be 11 wide, reaching 50, so
        // sources partly or wholly outside are drawn too.
        g.U = in.Take<uint16_t>() % 40;
        g.V = in.Take<uint16_t>() % 40;
        g.UW = in.Take<uint16_t>() % 12;
        g.VH = in.Take<uint16_t>() % 12;
        g.Color = color(in);
        g.Colored = in.Bool();
        g.Subpixel = in.Bool();
        g.Thin = in.Bool();
        if (in.Bool()) g.Transform = scene::Rotation(in.Float());
        s.Glyphs.push_back(g);
      }
      // The end is either the true one or any 32-bit value, which may lie before Start or past the
      // last glyph.
      o.End = in.Bool() ? static_cast<int32_t>(s.Glyphs.size()) : in.Take<int32_t>();
      break;
    }
    default:
      break;
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  // Built on the first run and shared by later ones; the scenes hold pointers to its atlases, so
  // it must outlive them.
  static World w;
  const int64_t width = in.Range(0, 48);
  const int64_t height = in.Range(0, 40);
  scene::Scene a;
  a.Reset(width, height, color(in));
  a.MaskAtlas = &w.mask;
  a.ColorAtlas = &w.color;
  a.Text.Contrast = in.Float();
  const int n = static_cast<int>(in.Range(0, 16));
  for (int k = 0; k < n && !in.Empty(); ++k) a.Ops.push_back(op(in, a, w));
  // The next frame: some operations changed, dropped or added.
  scene::Scene b = a;
  // Each turn takes at least the byte that picks the edit, so the loop ends.
  while (!in.Empty()) {
    // An empty list is handled apart because Range(0, -1) has a span of 0 and would return an
    // unbounded index.
    const size_t at = b.Ops.empty() ? 0 : static_cast<size_t>(in.Range(0, static_cast<int64_t>(b.Ops.size()) - 1));
    switch (in.Byte() % 3) {
      case 0:
        if (!b.Ops.empty()) b.Ops.erase(b.Ops.begin() + static_cast<ptrdiff_t>(at));
        break;
      case 1:
        // Only Stops and Glyphs grow inside op, not Ops, so the position stays valid. Entries of
        // erased or replaced operations are left in place, which keeps the ranges of the others
        // right.
        b.Ops.insert(b.Ops.begin() + static_cast<ptrdiff_t>(at), op(in, b, w));
        break;
      default:
        if (!b.Ops.empty()) b.Ops[at] = op(in, b, w);
    }
  }
  // One renderer draws both frames in this order, so the second can build on the first; the
  // reference image starts fresh and sees only b.
  raster::Renderer inc;
  inc.Render(a);
  inc.Render(b);
  raster::Image whole = raster::NewImage(b.Width, b.Height);
  raster::Render(whole, b);
  if (inc.Image.Pix.size() != whole.Pix.size()) zrfuzz::Fail("a partial redraw has another size");
  // A frame of zero width or height has no pixels, and memcmp must not be given the null pointer
  // that an empty vector may return.
  if (!whole.Pix.empty() &&
      std::memcmp(inc.Image.Pix.data(), whole.Pix.data(), whole.Pix.size()) != 0)
    zrfuzz::Fail("a partial redraw differs from the whole frame");
  return 0;
}
