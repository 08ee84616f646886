// Drawing one target (the window's scene or a canvas's sub-scene) into a command
// buffer: the build, the slot's instance buffer, render passes broken by backdrop
// reads, and the bindings the shader program expects; and the small passes that
// reduce and blur backdrops and images.
#include <algorithm>
#include <cstring>

#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/internal/scene/scene.hpp"

namespace ruvi::metal {
namespace {

// Stride of the instance buffer, which encodeBatches uses for both its size and its offsets. The
// assertion stops the build when gpu::Instance changes size, since the shader program reads the
// same 224 bytes.
constexpr std::size_t kInstanceBytes = sizeof(gpu::Instance);
static_assert(kInstanceBytes == 224);
constexpr int kMinInstances = 1024;
// Metal takes at most 4 KB through setFragmentBytes; bindShader puts larger uniforms in a buffer.
constexpr std::size_t kInlineUniforms = 4096;
// These are the values of Metal's MTLLoadAction and MTLStoreAction, sent as plain integers, so
// they must keep the framework's numbers.
constexpr unsigned kLoadDontCare = 0, kLoadLoad = 1, kLoadClear = 2, kStoreStore = 1;
constexpr unsigned kTriangleStrip = 4;

void setTexture(Handle enc, Handle tex, unsigned index) { send(enc, "setFragmentTexture:atIndex:", {tex, index}); }

// An encoder for one pass into dst with the load action.
Handle passEncoder(Handle cb, Handle dst, unsigned load, mtlClearColor clear) {
  const Handle desc = send(getClass("MTLRenderPassDescriptor"), "renderPassDescriptor");
  if (!desc) return 0;
  const Handle att = send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", {0});
  send(att, "setTexture:", {dst});
  send(att, "setLoadAction:", {load});
  // The result has to be stored: later passes sample it, and after a backdrop read the target is
  // loaded again.
  send(att, "setStoreAction:", {kStoreStore});
  sendTyped<void>(att, "setClearColor:", clear);
  return send(cb, "renderCommandEncoderWithDescriptor:", {desc});
}

// Replaces t with a w × h texture unless it already has that size (exact) or covers it.
bool fitTexture(Renderer& r, texture& t, int w, int h, unsigned format, bool exact) {
  // Without exact a texture only grows, each side on its own: a 100 × 50 texture asked for 80 × 60
  // becomes 100 × 60.
  if (t.tex && (exact ? t.w == w && t.h == h : t.w >= w && t.h >= h)) return true;
  const int nw = exact ? w : std::max(w, t.w), nh = exact ? h : std::max(h, t.h);
  t.release();
  t.tex = r.newTexture(format, nw, nh, kUsageTarget, nullptr, 0);
  if (!t.tex) return false;
  t.w = nw;
  t.h = nh;
  return true;
}

}  // namespace

// Draws one quad over the top-left w × h of dst. The old contents are not loaded, so whatever lies
// outside that area is undefined afterwards, and later passes must read only within w × h. No
// other encoder may be open on cb.
void Renderer::pass(Handle cb, Handle pipe, Handle src, Handle dst, int w, int h, const gpu::Pass& p) {
  const Handle enc = passEncoder(cb, dst, kLoadDontCare, {});
  if (!enc) return;
  send(enc, "setRenderPipelineState:", {pipe});
  setTexture(enc, src, 0);
  send(enc, "setFragmentBytes:length:atIndex:", {reinterpret_cast<std::uintptr_t>(&p), sizeof p, 0});
  sendTyped<void>(enc, "setScissorRect:", mtlScissorRect{0, 0, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)});
  send(enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", {kTriangleStrip, 0, 4, 1});
  send(enc, "endEncoding");
}

// Grows both backdrop textures to the largest backdrop of this build plus a quarter, so slightly
// larger ones later need no new textures: 400 × 200 gives 500 × 250. Neither side shrinks, as the
// two textures must hold every backdrop of the frame in turn.
base::Status Renderer::fitBackdrop(drawState& d) {
  const auto [maxW, maxH] = d.b.BackdropSize();
  texture* bd = cur->backdrop;
  if (maxW <= 0 || (maxW <= bd[0].w && maxH <= bd[0].h)) return {};
  const int w = std::max(bd[0].w, static_cast<int>(maxW + maxW / 4));
  const int h = std::max(bd[0].h, static_cast<int>(maxH + maxH / 4));
  for (int i = 0; i < 2; i++) {
    bd[i].release();
    bd[i].tex = newTexture(cur->format, w, h, kUsageTarget, nullptr, 0);
    if (!bd[i].tex) return base::Fail(base::Errorf("metal: cannot create a backdrop texture"));
    bd[i].w = w;
    bd[i].h = h;
  }
  return {};
}

// Leaves the result in backdrop[0] on either path, which is where encodeBatches and bindShader
// look for it: the reduction writes there, and the two blur passes go from 0 to 1 and back. The
// target's encoder must have ended before the call.
void Renderer::readBackdrop(Handle cb, Handle target, const scene::Backdrop& bd) {
  const auto [w64, h64] = bd.Size();
  const int w = static_cast<int>(w64), h = static_cast<int>(h64);
  formatState& f = *cur;
  pass(cb, f.downPipe, target, f.backdrop[0].tex, w, h, gpu::DownPass(bd));
  if (bd.Radius == 0) return;
  pass(cb, f.blurPipe, f.backdrop[0].tex, f.backdrop[1].tex, w, h, gpu::BlurPass(bd, {1, 0}));
  pass(cb, f.blurPipe, f.backdrop[1].tex, f.backdrop[0].tex, w, h, gpu::BlurPass(bd, {0, 1}));
}

// Runs during Build, through BlurredImage, while the target has no encoder yet, so its passes come
// before the draws that sample the result. Returns 0 when a texture or pipeline cannot be made.
Handle Renderer::blurImage(Handle cb, const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
  const Handle src = imageTexture(img);
  const auto [w64, h64] = bd.Size();
  const int w = static_cast<int>(w64), h = static_cast<int>(h64);
  if (!src || w <= 0 || h <= 0) return 0;
  // The pipelines come from formats[0] rather than cur, because the textures here are kFormatSRGB
  // whatever the target's format.
  formatState& f = formats[0];
  if (!f.downPipe && !makePipelines(f)) return 0;
  for (texture& t : blurTmp) {
    if (!fitTexture(*this, t, w, h, kFormatSRGB, false)) return 0;
  }
  // Each call takes an entry of its own: the results are sampled only when the batches are drawn,
  // so a shared texture would show the last image everywhere. The blurTmp pair can be shared,
  // being read before the next call's passes overwrite it.
  if (used == blurred.size()) blurred.emplace_back();
  texture& out = blurred[used++];
  if (!fitTexture(*this, out, w, h, kFormatSRGB, true)) return 0;
  if (bd.Radius == 0) {
    pass(cb, f.downPipe, src, out.tex, w, h, gpu::ImageDownPass(bd));
    return out.tex;
  }
  pass(cb, f.downPipe, src, blurTmp[0].tex, w, h, gpu::ImageDownPass(bd));
  pass(cb, f.blurPipe, blurTmp[0].tex, blurTmp[1].tex, w, h, gpu::ImageBlurPass(bd, {1, 0}));
  pass(cb, f.blurPipe, blurTmp[1].tex, out.tex, w, h, gpu::ImageBlurPass(bd, {0, 1}));
  return out.tex;
}

// A new encoder inherits no state from the one before, so everything the batches rely on is bound
// here, after each backdrop read as well as at the start.
base::Result<Handle> Renderer::begin(Handle cb, Handle target, unsigned load, const scene::Scene& s, drawState& d) {
  // The target holds premultiplied colour, so the clear colour is multiplied by its alpha: red 255
  // at alpha 128 clears to about 0.5, not 1.
  const float a = static_cast<float>(s.Clear.A) / 255.0f;
  const mtlClearColor clear{static_cast<float>(s.Clear.R) / 255.0f * a, static_cast<float>(s.Clear.G) / 255.0f * a,
                            static_cast<float>(s.Clear.B) / 255.0f * a, a};
  const Handle enc = passEncoder(cb, target, load, clear);
  if (!checked) {
    auto st = need(enc, "render encoder",
                   {"setRenderPipelineState:", "setVertexBytes:length:atIndex:", "setVertexBuffer:offset:atIndex:",
                    "setFragmentBuffer:offset:atIndex:", "setFragmentBytes:length:atIndex:",
                    "setFragmentTexture:atIndex:", "setFragmentSamplerState:atIndex:", "setScissorRect:",
                    "drawPrimitives:vertexStart:vertexCount:instanceCount:", "endEncoding"});
    if (!st) {
      // Metal requires an encoder to be ended before it is let go, even when nothing was drawn
      // with it.
      if (enc && respondsTo(enc, "endEncoding")) send(enc, "endEncoding");
      return base::Fail(st.error());
    }
    checked = true;
  }
  send(enc, "setRenderPipelineState:", {cur->pipeline});
  const float globals[4] = {static_cast<float>(s.Width), static_cast<float>(s.Height), d.b.Wide ? 1.0f : 0.0f, 0.0f};
  send(enc, "setVertexBytes:length:atIndex:", {reinterpret_cast<std::uintptr_t>(globals), sizeof globals, 1});
  send(enc, "setFragmentBytes:length:atIndex:", {reinterpret_cast<std::uintptr_t>(globals), sizeof globals, 1});
  send(enc, "setFragmentSamplerState:atIndex:", {sampler, 0});
  setTexture(enc, mask.tex ? mask.tex : empty, 0);
  setTexture(enc, color.tex ? color.tex : empty, 1);
  // Slots 2 and 3 start out empty; encodeBatches fills 2 for image batches and 3 after a backdrop
  // read. It sets 4 for each batch, and bindShader sets 5 to 8.
  setTexture(enc, empty, 2);
  setTexture(enc, empty, 3);
  setTexture(enc, stopsTex ? stopsTex : empty, 9);
  return enc;
}

void Renderer::bindShader(Handle enc, const gpu::Batch& batch) {
  const scene::EffectOp& use = *batch.Shader;
  const auto& layout = use.Effect ? use.Effect->Shader : nullptr;
  if (layout && layout->Size > 0) {
    const auto bytes = layout->Pack(shaderBytes, batch.Uniforms);
    if (bytes.size() <= kInlineUniforms) {
      send(enc, "setFragmentBytes:length:atIndex:", {reinterpret_cast<std::uintptr_t>(bytes.data()), bytes.size(), 2});
    } else {
      Handle buf = send(device, "newBufferWithBytes:length:options:",
                        {reinterpret_cast<std::uintptr_t>(bytes.data()), bytes.size(), 0});
      send(enc, "setFragmentBuffer:offset:atIndex:", {buf, 0, 2});
      // The command buffer retains what is bound to it, as Metal's do by default, so the buffer
      // outlives this release until the GPU is done.
      release(buf);
    }
  }
  for (unsigned k = 0; k < 4; k++) {
    Handle t = batch.Textures[k];
    // The third shader texture, slot 7, gives way to the backdrop just read when the batch has
    // one.
    if (k == 2 && batch.Backdrop != 0) t = cur->backdrop[0].tex;
    setTexture(enc, t ? t : empty, 5 + k);
  }
}

base::Status Renderer::drawInto(Handle cb, const scene::Scene& s, Handle target, drawState& d) {
  d.b.ClipSkip = true;
  d.b.BlurredImage = [&](const std::shared_ptr<scene::Image>& img, const scene::Backdrop& bd) {
    return static_cast<gpu::Texture>(blurImage(cb, img, bd));
  };
  d.b.Build(s, [this](const std::shared_ptr<scene::Image>& img) { return static_cast<gpu::Texture>(imageTexture(img)); });
  // The lambda refers to this call's cb, so it must not outlive the call.
  d.b.BlurredImage = nullptr;
  // The stops texture has to be ready before begin binds it to slot 9.
  if (auto st = syncStops(d); !st) return st;
  return encodeBatches(cb, s, target, d);
}

base::Status Renderer::encodeBatches(Handle cb, const scene::Scene& s, Handle target, drawState& d) {
  const std::size_t n = d.b.Instances.size();
  // Buffers are kept per slot, so the copy below does not overwrite the instances of another
  // slot's frame.
  Handle& buf = d.instBufs[inUse];
  int& cap = d.instCaps[inUse];
  if (static_cast<std::size_t>(cap) < n) {
    release(buf);
    // Half as much again leaves room to grow: 1000 instances reserve 1500, while 100 reserve the
    // minimum of 1024.
    const std::size_t want = std::max<std::size_t>(kMinInstances, 3 * n / 2);
    buf = send(device, "newBufferWithLength:options:", {want * kInstanceBytes, 0});
    if (!buf) {
      // With a capacity of 0 the next draw that has instances tries again instead of writing
      // through a null buffer.
      cap = 0;
      return base::Fail(base::Errorf("metal: cannot create the instance buffer"));
    }
    cap = static_cast<int>(want);
  }
  if (n > 0) std::memcpy(reinterpret_cast<void*>(send(buf, "contents")), d.b.Instances.data(), n * kInstanceBytes);
  if (auto st = fitBackdrop(d); !st) return st;

  auto enc = begin(cb, target, kLoadClear, s, d);
  if (!enc) return base::Fail(enc.error());
  // These mirror what begin has bound, and must be reset whenever it opens a new encoder.
  Handle lastPipe = cur->pipeline, lastImage = empty;
  for (const gpu::Batch& batch : d.b.Batches) {
    // Metal rejects a scissor that reaches outside the target, so it is cut to the frame: Left -10
    // and Right 50 become 0 and 50.
    const std::int64_t left = std::max<std::int64_t>(batch.Scissor.Left, 0), top = std::max<std::int64_t>(batch.Scissor.Top, 0);
    const std::int64_t right = std::min<std::int64_t>(batch.Scissor.Right, s.Width);
    const std::int64_t bottom = std::min<std::int64_t>(batch.Scissor.Bottom, s.Height);
    if (batch.Count == 0 || right <= left || bottom <= top) continue;
    Handle pipe = 0;
    if (batch.Effect) {
      std::shared_ptr<const scene::Effect> e;
      if (batch.Shader) e = batch.Shader->Effect;
      // batch.Effect is a bare pointer, while effectPipeline takes a shared one, so the owner is
      // looked up among the scene's effects.
      for (std::size_t i = 0; !e && i < s.Effects.size(); i++) {
        if (s.Effects[i].Effect.get() == batch.Effect) e = s.Effects[i].Effect;
      }
      pipe = e ? effectPipeline(e) : 0;
      // An effect without a pipeline drops only its own batch; the rest of the scene is still
      // drawn.
      if (!pipe) continue;
    } else {
      pipe = pipeFor(*cur, batch.Class, batch.Continuous,
                     batch.Hole ? blendHole : batch.Opaque ? blendOpaque : blendNormal);
    }
    // Backdrop counts from 1, with 0 for none. A target cannot be sampled while it is being drawn
    // to, so the pass ends, the backdrop is read, and a new pass loads what was drawn so far.
    if (batch.Backdrop != 0) {
      send(*enc, "endEncoding");
      readBackdrop(cb, target, d.b.Backdrops[static_cast<std::size_t>(batch.Backdrop - 1)]);
      enc = begin(cb, target, kLoadLoad, s, d);
      if (!enc) return base::Fail(enc.error());
      setTexture(*enc, cur->backdrop[0].tex, 3);
      lastPipe = cur->pipeline;
      lastImage = empty;
    }
    if (pipe != lastPipe) {
      send(*enc, "setRenderPipelineState:", {pipe});
      lastPipe = pipe;
    }
    if (batch.Image && batch.Image != lastImage) {
      setTexture(*enc, batch.Image, 2);
      lastImage = batch.Image;
    }
    // Set for every batch, or an unclipped one would keep the mask of the batch before.
    setTexture(*enc, batch.ClipMask ? batch.ClipMask : empty, 4);
    if (batch.Shader) {
      bindShader(*enc, batch);
    } else if (batch.Effect) {
      send(*enc, "setFragmentBytes:length:atIndex:",
           {reinterpret_cast<std::uintptr_t>(&batch.Masked), sizeof batch.Masked, 2});
    }
    // The draw call has no base instance, so the offset selects the batch: Start 3 binds at byte
    // 672. Both stages need the same offset, as instance numbers begin at 0 in each draw.
    const std::uint64_t offset = static_cast<std::uint64_t>(batch.Start) * kInstanceBytes;
    send(*enc, "setVertexBuffer:offset:atIndex:", {buf, offset, 0});
    send(*enc, "setFragmentBuffer:offset:atIndex:", {buf, offset, 0});
    sendTyped<void>(*enc, "setScissorRect:",
                    mtlScissorRect{u(left), u(top), u(right - left), u(bottom - top)});
    send(*enc, "drawPrimitives:vertexStart:vertexCount:instanceCount:", {kTriangleStrip, 0, 4, u(batch.Count)});
  }
  send(*enc, "endEncoding");
  return {};
}

}  // namespace ruvi::metal
