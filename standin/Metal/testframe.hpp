/*
 * Renders a scene into an in-memory texture and checks it against the CPU renderer pixel by pixel.
 * GPU::Render lets the builder turn the scene into instances and batches, and during that build
 * its callbacks upload images and blur them into the shared texture map. It then draws the batches
 * in order onto one target, so a backdrop read sees just what earlier batches have drawn. Compare
 * turns the finished frame into bytes and hands them to CompareWithin, which renders the same
 * scene on the CPU and reports the mismatch.
 */
#pragma once
// Draws a scene on the software GPU the way the Metal renderer does: the batch
// builder's instances and batches, pipelines per class, backdrop reads between
// passes and blurred images made with the pass programs; and compares frames
// with the CPU renderer's, writing both and their difference as PNG files when
// they differ.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/goldentest.hpp"
#include "ruvi/internal/gpu/gpu.hpp"
#include "ruvi/internal/gpu/shader.hpp"
#include "ruvi/internal/raster/raster.hpp"
#include "standin/Metal/effect.hpp"
#include "standin/Metal/swgpu.hpp"

namespace mtlsw::testing {

namespace gpu = ruvi::gpu;
namespace scene = ruvi::scene;

// The text of an effect's library: the macro line, the program, the head, the
// effect's own source and the tail.
inline std::string EffectLibraryText(std::string_view source) {
  std::string s = "#define EFFECT 1\n";
  s += gpu::ShaderSource();
  // The line breaks between pieces keep a piece that ends in a directive or a line comment from
  // swallowing the start of the next one.
  s += "\n";
  s += gpu::EffectHead();
  s += "\n";
  s += source;
  s += "\n";
  s += gpu::EffectTail();
  return s;
}

// Function constants of a batch's pipeline.
inline uint32_t ConstantsFor(gpu::Class c, bool continuous) {
  if (c == gpu::ClassGeneral) return kAllConstants;
  // Within the low eight bits only the class bit and, for continuous batches, bit 1 are set. A
  // class of value 2 gives 1 << 3, so the result is 0xffffff08, or 0xffffff0a when continuous.
  uint32_t m = 1u << (static_cast<int>(c) + 1);
  if (continuous) m |= 1u << 1;
  return m | ~0xffu;  // the effect's own constants (8 and up) stay undefined
}

struct GPU {
  std::shared_ptr<const Library> lib = NewLibrary(gpu::ShaderSource());
  // Holds uploaded images under their own ID and blurred results under ids from nextBlurred.
  // Entries outlive a frame, and map nodes don't move, so bindings may point straight into it. Id
  // 0 means no texture.
  std::map<gpu::Texture, Texture> textures;
  // Starts this high so that blurred ids stay apart from image IDs, which holds as long as those
  // stay below 2^62.
  gpu::Texture nextBlurred = gpu::Texture{1} << 62;
  Texture placeholder = NewTexture(1, 1, RGBA8Unorm);
  bool classes = true;  // specialised pipelines; false draws every batch with the general one
  int passes = 0;       // render passes of the last frame

  Pipeline pipe(const char* vs, const char* fs, PixelFormat f, uint32_t constants = kAllConstants,
                Blend mode = BlendNormal, const Library* l = nullptr) {
    if (!l) l = lib.get();
    return Pipeline{l->Find(vs), l->Find(fs), constants, mode, f};
  }

  // Runs one full pass program over the top left w by h pixels of dst, with src in slot 0 and the
  // parameters in fragment buffer 0. The pipeline takes its format from dst, so one program serves
  // targets of different formats.
  void pass(const char* fs, const Texture& src, Texture& dst, int w, int h, const gpu::Pass& p) {
    Bindings b;
    b.textures[0] = &src;
    b.fragmentBuffers[0] = &p;
    Draw(pipe("passVS", fs, dst.Format), dst, Scissor{0, 0, w, h}, b, 1);
  }

  // Uploads again on every call, replacing the earlier texture of the same ID, so changed pixels
  // are picked up. Returns 0 for a null or empty image, one that holds a scene, or one with fewer
  // bytes than its size needs; surplus bytes are ignored.
  gpu::Texture imageTexture(const std::shared_ptr<scene::Image>& img) {
    if (!img || img->Scene || img->W <= 0 || img->H <= 0) return 0;
    Texture t = NewTexture(static_cast<int>(img->W), static_cast<int>(img->H), RGBA8Unorm);
    if (img->Pix.size() < t.Bytes.size()) return 0;
    std::copy_n(img->Pix.begin(), t.Bytes.size(), t.Bytes.begin());
    textures[img->ID()] = std::move(t);
    return img->ID();
  }

  gpu::Texture blurImage(const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
    const gpu::Texture src = imageTexture(img);
    const auto [w64, h64] = bd.Size();
    const int w = static_cast<int>(w64), h = static_cast<int>(h64);
    if (!src || w <= 0 || h <= 0) return 0;
    Texture out = NewTexture(w, h, BGRA8Unorm);
    if (bd.Radius == 0) {
      pass("down", textures[src], out, w, h, gpu::ImageDownPass(bd));
    } else {
      // A pass can't read the texture it writes, so the steps go through two scratch textures:
      // scaled down into a, blurred horizontally into b, then vertically into out.
      Texture a = NewTexture(w, h, BGRA8Unorm), b = NewTexture(w, h, BGRA8Unorm);
      pass("down", textures[src], a, w, h, gpu::ImageDownPass(bd));
      pass("blur", a, b, w, h, gpu::ImageBlurPass(bd, {1, 0}));
      pass("blur", b, out, w, h, gpu::ImageBlurPass(bd, {0, 1}));
    }
    const gpu::Texture id = nextBlurred++;
    textures[id] = std::move(out);
    return id;
  }

  static Texture atlasTexture(const scene::Atlas* a) {
    // A missing or empty atlas still yields a 1 by 1 texture, so the slot has something to point
    // at.
    if (!a || a->W <= 0 || a->H <= 0) return NewTexture(1, 1, RGBA8Unorm);
    Texture t = NewTexture(static_cast<int>(a->W), static_cast<int>(a->H), a->BPP == 1 ? R8Unorm : RGBA8Unorm);
    std::copy_n(a->Pix.begin(), std::min(a->Pix.size(), t.Bytes.size()), t.Bytes.begin());
    return t;
  }

  Texture Render(const scene::Scene& s, PixelFormat format = BGRA8Unorm) {
    gpu::Builder b;
    b.Classes = classes;
    b.NoClasses = !classes;
    b.Opaque = true;
    b.ClipSkip = true;
    b.Wide = format == RGBA16Float;
    // Must be set before Build, which takes the ids returned here into its batches.
    b.BlurredImage = [this](const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
      return blurImage(img, bd);
    };
    b.Build(s, [this](const std::shared_ptr<scene::Image>& img) { return imageTexture(img); });
    b.BlurredImage = nullptr;

    Texture stops = placeholder;
    if (!b.Stops.empty()) {
      const auto [sw, sh] = b.StopsSize();
      stops = NewTexture(static_cast<int>(sw), static_cast<int>(sh), RGBA32Float);
      // The stops are plain floats, four to a texel of 16 bytes. The copy is bounded by both
      // sizes, in bytes, so neither the vector nor the texture is overrun.
      std::copy_n(reinterpret_cast<const uint8_t*>(b.Stops.data()),
                  std::min(stops.Bytes.size(), b.Stops.size() * sizeof(float)), stops.Bytes.begin());
    }
    const Texture mask = atlasTexture(s.MaskAtlas), color = atlasTexture(s.ColorAtlas);
    const auto [bw, bh] = b.BackdropSize();
    Texture backdrop[2] = {NewTexture(static_cast<int>(bw), static_cast<int>(bh), format),
                           NewTexture(static_cast<int>(bw), static_cast<int>(bh), format)};

    Texture target = NewTexture(static_cast<int>(s.Width), static_cast<int>(s.Height), format);
    // The target holds premultiplied colour, so each channel is scaled by alpha: R 200 with A 128
    // becomes 0.784 * 0.502, about 0.394.
    const float a = static_cast<float>(s.Clear.A) / 255.0f;
    Clear(target, msl::float4(static_cast<float>(s.Clear.R) / 255.0f * a, static_cast<float>(s.Clear.G) / 255.0f * a,
                              static_cast<float>(s.Clear.B) / 255.0f * a, a));
    passes = 1;
    const msl::float4 globals(static_cast<float>(s.Width), static_cast<float>(s.Height),
                              format == RGBA16Float ? 1.0f : 0.0f, 0.0f);
    // Bindings holds bare pointers, so the globals, atlases, stops and backdrops they refer to
    // must live until the last Draw.
    Bindings bind;
    bind.vertexBuffers[1] = bind.fragmentBuffers[1] = &globals;
    bind.textures[0] = &mask;
    bind.textures[1] = &color;
    bind.textures[2] = bind.textures[3] = &placeholder;
    bind.textures[9] = &stops;
    // Builds each effect's library once per frame. The map also keeps it alive while a pipeline
    // uses its functions.
    std::map<const scene::Effect*, std::shared_ptr<const Library>> effectLibs;
    for (const gpu::Batch& batch : b.Batches) {
      // Clips the scissor to the frame: Left -5 and Right 40 in a scene 30 wide become 0 and 30.
      // An empty result is skipped before any backdrop work, so it adds no pass.
      const int l = std::max(batch.Scissor.Left, 0), t = std::max(batch.Scissor.Top, 0);
      const int r = std::min<int64_t>(batch.Scissor.Right, s.Width), btm = std::min<int64_t>(batch.Scissor.Bottom, s.Height);
      if (batch.Count == 0 || r <= l || btm <= t) continue;
      Pipeline p;
      std::shared_ptr<const Library> fx;
      if (batch.Effect) {
        auto& e = effectLibs[batch.Effect];
        if (!e) e = NewLibrary(EffectLibraryText(batch.Effect->Metal.Source));
        fx = e;
        p = pipe("vs", "effect_ps", format, kAllConstants, BlendNormal, fx.get());
      } else {
        p = pipe("vs", "ps", format, ConstantsFor(batch.Class, batch.Continuous),
                 batch.Hole ? BlendHole : batch.Opaque ? BlendOpaque : BlendNormal);
      }
      if (batch.Backdrop != 0) {
        // Backdrop numbers count from 1, with 0 for none.
        const scene::Backdrop& bd = b.Backdrops[static_cast<size_t>(batch.Backdrop - 1)];
        const auto [w64, h64] = bd.Size();
        const int w = static_cast<int>(w64), h = static_cast<int>(h64);
        // Reads the target as drawn so far, so this has to come before the batch's own Draw. Both
        // backdrop textures are reused by later batches, each filling just its own w by h corner.
        pass("down", target, backdrop[0], w, h, gpu::DownPass(bd));
        if (bd.Radius != 0) {
          pass("blur", backdrop[0], backdrop[1], w, h, gpu::BlurPass(bd, {1, 0}));
          pass("blur", backdrop[1], backdrop[0], w, h, gpu::BlurPass(bd, {0, 1}));
        }
        // Counts the restart of the main pass after the target was read; the down and blur passes
        // themselves aren't counted.
        passes++;
        bind.textures[3] = &backdrop[0];
      }
      // A batch without an image leaves the previous binding in slot 2, whereas the clip mask slot
      // below is set anew for each batch.
      if (batch.Image) {
        auto it = textures.find(batch.Image);
        bind.textures[2] = it != textures.end() ? &it->second : &placeholder;
      }
      auto cm = textures.find(batch.ClipMask);
      bind.textures[4] = batch.ClipMask && cm != textures.end() ? &cm->second : &placeholder;
      bind.fragmentBuffers[2] = batch.Effect && !batch.Shader ? &batch.Masked : nullptr;
      // Offsetting the pointer makes instance 0 of the draw the batch's first instance.
      bind.vertexBuffers[0] = bind.fragmentBuffers[0] = b.Instances.data() + batch.Start;
      Draw(p, target, Scissor{l, t, r - l, btm - t}, bind, static_cast<int>(batch.Count));
    }
    return target;
  }
};

// Premultiplied R, G, B, A bytes of a BGRA8 texture.
inline std::vector<uint8_t> RGBABytes(const Texture& t) {
  std::vector<uint8_t> out(static_cast<size_t>(t.W) * static_cast<size_t>(t.H) * 4);
  for (int y = 0; y < t.H; y++)
    for (int x = 0; x < t.W; x++) {
      const msl::float4 v = t.load(x, y);
      for (int c = 0; c < 4; c++) {
        // Wide frames can hold values outside 0 to 1, which saturate here; adding 0.5 then rounds
        // to nearest, so 0.5 becomes 127.5 and is stored as 128.
        const float f = std::clamp(v.d[c], 0.0f, 1.0f) * 255.0f;
        out[(static_cast<size_t>(y) * static_cast<size_t>(t.W) + static_cast<size_t>(x)) * 4 + static_cast<size_t>(c)] =
            static_cast<uint8_t>(f + 0.5f);
      }
    }
  return out;
}

using base::goldentest::WritePNG;

struct Mismatch {
  // Set to -1 when the sizes don't match and nothing was compared.
  int count = 0;     // pixels off by more than their bound
  // Taken over every pixel, including those within their bound, so it can be above 0 while count
  // is 0.
  int largest = 0;   // largest channel difference
  int x = -1, y = -1;  // the first such pixel
  int worstX = -1, worstY = -1;  // the pixel off by most beyond its bound
};

// Compares a GPU frame (premultiplied R, G, B, A bytes) with the CPU renderer's,
// channel by channel, each pixel against its own bound. When they differ beyond
// it, writes <name>-gpu.png, <name>-cpu.png and <name>-diff.png (differences
// scaled ×16, opaque) into $ZR_TEST_OUTPUT or the temporary folder.
inline Mismatch CompareWithin(const std::string& name, const scene::Scene& s, const std::vector<uint8_t>& got,
                              const std::vector<int>& bound) {
  ruvi::raster::Renderer cpu;
  cpu.Render(s);
  const std::vector<uint8_t> want = cpu.Image.RGBA();
  Mismatch m;
  // Needs one bound per pixel, in row order. On a size mismatch it returns early and writes no
  // files.
  if (got.size() != want.size() || bound.size() * 4 != got.size()) {
    m.count = -1;
    return m;
  }
  std::vector<uint8_t> diff(got.size());
  int excess = 0;
  for (size_t i = 0; i < got.size(); i += 4) {
    int worst = 0;
    for (size_t c = 0; c < 4; c++) {
      const int d = std::abs(static_cast<int>(got[i + c]) - static_cast<int>(want[i + c]));
      worst = std::max(worst, d);
      // Alpha differences count towards worst but don't show in the picture, whose alpha is fixed
      // at 255. A difference of 3 shows as 48, and 16 or more as 255.
      diff[i + c] = c == 3 ? 255 : static_cast<uint8_t>(std::min(255, d * 16));
    }
    m.largest = std::max(m.largest, worst);
    if (worst > bound[i / 4]) {
      const int px = static_cast<int>(i / 4 % static_cast<size_t>(s.Width));
      const int py = static_cast<int>(i / 4 / static_cast<size_t>(s.Width));
      if (m.count++ == 0) m.x = px, m.y = py;
      // Ranks by the amount over the bound, not by raw difference: 9 against a bound of 2 beats 12
      // against 10. Ties keep the earlier pixel.
      if (worst - bound[i / 4] > excess) excess = worst - bound[i / 4], m.worstX = px, m.worstY = py;
    }
  }
  if (m.count > 0) {
    const char* dir = std::getenv("ZR_TEST_OUTPUT");
    // An empty variable counts as unset, and /tmp is the last resort.
    if (!dir || !*dir) dir = std::getenv("TMPDIR");
    const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/" + name;
    const int w = static_cast<int>(s.Width), h = static_cast<int>(s.Height);
    WritePNG(base + "-gpu.png", w, h, got);
    WritePNG(base + "-cpu.png", w, h, want);
    WritePNG(base + "-diff.png", w, h, diff);
  }
  return m;
}

// The same with one tolerance for every pixel, for a frame of the software GPU.
inline Mismatch Compare(const std::string& name, const scene::Scene& s, const Texture& frame, int tol = 2) {
  return CompareWithin(name, s, RGBABytes(frame), std::vector<int>(static_cast<size_t>(s.Width * s.Height), tol));
}

}  // namespace mtlsw::testing
