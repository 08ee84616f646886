// The glyph atlas: allocations, writes with any rectangle and stride, growth,
// repacking and change logs.
#include <vector>

#include "fuzz/input.hpp"
#include "ruvi/internal/scene/atlas.hpp"

using namespace ruvi::scene;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const int64_t bpp = in.Bool() ? 4 : 1;
  const int64_t aw = in.Range(0, 128);
  const int64_t ah = in.Range(0, 128);
  Atlas a = NewAtlas(bpp, aw, ah);
  // The pixel buffer's length is independent of the rectangles written later, so Put also meets
  // sources too short for what it is asked to copy.
  std::vector<uint8_t> px(static_cast<size_t>(in.Range(0, 4096)), 0x5A);
  std::vector<IRect> out;
  std::vector<IRect> placed;
  // Taken before any operation, so that Changes can later be asked about the atlas's initial
  // state.
  const uint64_t g = a.Generation(), v = a.Version();
  while (!in.Empty()) {
    switch (in.Byte() % 7) {
      case 0: {
        const int64_t w = in.Range(-2, 40);
        const int64_t h = in.Range(-2, 40);
        AtlasPos p = in.Bool() ? a.AllocTransient(w, h) : a.Alloc(w, h);
        // Recorded whatever Alloc answered, so Repack is also handed empty and inverted
        // rectangles, such as those from a width of -2.
        placed.push_back({p.X, p.Y, p.X + w, p.Y + h});
        break;
      }
      case 1:
      case 2: {
        // The remainder keeps its sign, so origins run from -199 to 199 and fall on either side of
        // the edges.
        const int64_t x = in.Take<int64_t>() % 200;
        const int64_t y = in.Take<int64_t>() % 200;
        const int64_t w = in.Range(-2, 50);
        const int64_t h = in.Range(-2, 50);
        const int64_t stride = in.Bool() ? in.Take<int64_t>() : w * a.BPP;
        a.Put(x, y, w, h, px, stride);
        break;
      }
      case 3:
        a.ResetTransient();
        break;
      case 4:
        // Stops growth once either side passes 512, which keeps a long input from using up memory.
        if (a.W <= 512 && a.H <= 512) a.Grow();
        break;
      case 5:
        (void)a.Repack(placed);
        break;
      default: {
        const uint64_t gen = in.Bool() ? g : a.Generation();
        const uint64_t ver = in.Bool() ? v : in.Take<uint64_t>();
        a.Changes(gen, ver, out);
      }
    }
  }
  return 0;
}
