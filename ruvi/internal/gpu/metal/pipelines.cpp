// The shader library (precompiled or compiled), the base pipelines of a pixel format,
// pipelines of shader classes specialised by function constants, pass pipelines and
// the pipelines of effects.
#include "base/log.hpp"
#include "ruvi/internal/gpu/metal/renderer.hpp"
#include "ruvi/internal/gpu/shader.hpp"
#include "ruvi/internal/gpu/sourcesum.hpp"

namespace ruvi::metal {
namespace {

// Dual-source blending: the fragment function's second output weights what the target already
// holds, so a pixel becomes colour × source factor + target × (1 − second output).
constexpr unsigned kBlendZero = 0, kBlendOne = 1, kBlendOneMinusSource1Color = 16, kBlendOneMinusSource1Alpha = 18;
constexpr unsigned kDataTypeBool = 53;
// specialized() gives each index from 0 to 7 a value. A class of value n has index n + 1, so a
// class value above 6 would need a larger count here.
constexpr int kFunctionConstants = 8;

std::uintptr_t ptr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A render pipeline descriptor with both functions and colour attachment 0's format
// and blending (autoreleased descriptor, owned result).
base::Result<Handle> newPipeline(Handle device, Handle vs, Handle ps, unsigned format, bool blending, unsigned source,
                                 std::string_view fn) {
  // The alloc/init reference is owned here, so the descriptor is released once the pipeline call
  // returns, whether or not that call gave a pipeline.
  Handle desc = send(send(getClass("MTLRenderPipelineDescriptor"), "alloc"), "init");
  if (!desc) return base::Fail(base::Errorf("metal: cannot create the {} pipeline: {}", fn, describe(0)));
  send(desc, "setVertexFunction:", {vs});
  send(desc, "setFragmentFunction:", {ps});
  const Handle color = send(send(desc, "colorAttachments"), "objectAtIndexedSubscript:", {0});
  send(color, "setPixelFormat:", {format});
  send(color, "setBlendingEnabled:", {blending ? 1u : 0u});
  // With factor zero the colour drops out and the target is only scaled down: a second output of
  // 0.25 leaves 0.75 of it. With factor one the colour is added unscaled, as premultiplied colour
  // needs.
  send(color, "setSourceRGBBlendFactor:", {source});
  send(color, "setSourceAlphaBlendFactor:", {source});
  send(color, "setDestinationRGBBlendFactor:", {kBlendOneMinusSource1Color});
  send(color, "setDestinationAlphaBlendFactor:", {kBlendOneMinusSource1Alpha});
  Handle error = 0;
  const Handle pipe = send(device, "newRenderPipelineStateWithDescriptor:error:", {desc, ptr(&error)});
  release(desc);
  if (!pipe) return base::Fail(base::Errorf("metal: cannot create the {} pipeline: {}", fn, describe(error)));
  return pipe;
}

}  // namespace

std::string EffectSource(std::string_view effectSource) {
  // The define comes first so that it holds for the shared shader text too. The sum stored with a
  // compiled effect covers this whole text, so even a changed separator makes such a library go
  // unused.
  std::string s = "#define EFFECT\n";
  s += gpu::ShaderSource();
  s += "\n";
  s += gpu::EffectHead();
  s += "\n";
  s += effectSource;
  s += "\n";
  s += gpu::EffectTail();
  return s;
}

base::Status Renderer::makePipelines(formatState& fs) {
  if (auto st = makePipelinesIn(fs); !st) {
    // makePipelinesIn stores each handle as soon as it is made, so a failure can leave only some
    // set. Unset handles are zero and pass through release() as well. lib is kept, so a retry need
    // not build it again.
    for (Handle* h : {&fs.pipeline, &fs.holePipe, &fs.opaquePipe, &fs.downPipe, &fs.blurPipe}) release(*h);
    return st;
  }
  // Reached only when all five base handles are set, so a failed format leaves no background work
  // behind.
  startPipelines(fs);
  return {};
}

base::Status Renderer::makePipelinesIn(formatState& fs) {
  // The format states share one library, made by the first call that needs it. If both ways of
  // making it fail, lib stays zero and the next call tries again.
  if (!lib) lib = compiledLibrary();
  if (!lib) {
    Handle error = 0;
    lib = send(device, "newLibraryWithSource:options:error:", {nsString(source_), 0, ptr(&error)});
    if (!lib) return base::Fail(base::Errorf("metal: cannot compile the shader: {}", describe(error)));
  }
  auto general = newClassPipeline(lib, "ps", fs.format, blendNormal, gpu::ClassGeneral, true);
  if (!general) return base::Fail(general.error());
  fs.pipeline = *general;
  auto hole = newClassPipeline(lib, "ps", fs.format, blendHole, gpu::ClassGeneral, true);
  if (!hole) return base::Fail(hole.error());
  fs.holePipe = *hole;
  if (fs.format == kFormatWide) {
    // Float16 targets have no opaque pipeline: the general one serves.
    fs.opaquePipe = send(fs.pipeline, "retain");
  } else {
    auto opaque = newClassPipeline(lib, "ps", fs.format, blendOpaque, gpu::ClassGeneral, true);
    if (!opaque) return base::Fail(opaque.error());
    fs.opaquePipe = *opaque;
  }
  auto down = passPipeline(lib, "down", fs.format);
  if (!down) return base::Fail(down.error());
  fs.downPipe = *down;
  auto blur = passPipeline(lib, "blur", fs.format);
  if (!blur) return base::Fail(blur.error());
  fs.blurPipe = *blur;
  return {};
}

Handle Renderer::compiledLibrary() {
  // A precompiled library is used only for the very text it was built from; zero sends the caller
  // on to compile source_.
  if (gpu::SourceSum(source_) != PrecompiledSum()) return 0;
  return libraryFromData(PrecompiledLibrary());
}

Handle Renderer::libraryFromData(std::string_view bytes) {
  const Platform& p = platform();
  if (!p.dispatchDataCreate || !respondsTo(device, "newLibraryWithData:error:")) return 0;
  // With a null destructor libdispatch copies the buffer, so bytes need only last for this call.
  void* data = p.dispatchDataCreate(bytes.data(), bytes.size(), nullptr, nullptr);
  if (!data) return 0;
  Handle error = 0;  // ignored: the text is compiled instead
  const Handle library = send(device, "newLibraryWithData:error:", {ptr(data), ptr(&error)});
  p.dispatchRelease(data);
  return library;
}

std::pair<Handle, Handle> Renderer::specialized(Handle library, std::string_view fn, gpu::Class cls, bool cont) {
  if (cls == gpu::ClassGeneral) {
    Handle plain = send(library, "newFunctionWithName:", {nsString(fn)});
    // No error object comes from this lookup, so a missing function yields a zero error and the
    // caller's message ends in describe(0).
    if (!plain) return {0, 0};
    // A library built without function constants serves its function as compiled.
    if (send(send(plain, "functionConstantsDictionary"), "count") == 0) return {plain, 0};
    release(plain);
  }
  Handle values = send(send(getClass("MTLFunctionConstantValues"), "alloc"), "init");
  for (int i = 0; i < kFunctionConstants; i++) {
    // The general class turns every constant on. A specialised class of value 2 turns on index 3
    // alone, or 1 and 3 when cont is set.
    bool v = cls == gpu::ClassGeneral || i == static_cast<int>(cls) + 1 || (i == 1 && cont);
    send(values, "setConstantValue:type:atIndex:", {ptr(&v), kDataTypeBool, static_cast<std::uintptr_t>(i)});
  }
  Handle error = 0;
  const Handle f = send(library, "newFunctionWithName:constantValues:error:", {nsString(fn), values, ptr(&error)});
  release(values);
  // The function is owned by the caller; the error is not, and has to be read before the
  // surrounding autorelease pool is drained.
  return {f, error};
}

base::Result<Handle> Renderer::newClassPipeline(Handle library, std::string_view fn, unsigned format, blendMode mode,
                                                gpu::Class cls, bool cont) {
  Handle vs = send(library, "newFunctionWithName:", {nsString("vs")});
  auto [ps, error] = specialized(library, fn, cls, cont);
  base::Result<Handle> out = 0;
  if (!vs || !ps) {
    out = base::Fail(base::Errorf("metal: the shader has no vs or {}: {}", fn, describe(error)));
  } else {
    out = newPipeline(device, vs, ps, format, mode != blendOpaque, mode == blendHole ? kBlendZero : kBlendOne, fn);
  }
  // Both functions are released on either path, including when one is zero; a finished pipeline
  // does not depend on these references.
  release(vs);
  release(ps);
  return out;
}

base::Result<Handle> Renderer::passPipeline(Handle library, std::string_view fn, unsigned format) {
  Handle vs = send(library, "newFunctionWithName:", {nsString("passVS")});
  Handle ps = send(library, "newFunctionWithName:", {nsString(fn)});
  base::Result<Handle> out = 0;
  if (!vs || !ps) {
    out = base::Fail(base::Errorf("metal: the shader has no passVS or {}", fn));
  } else {
    // Blending is off, so a pass overwrites the pixels it covers.
    out = newPipeline(device, vs, ps, format, false, kBlendOne, fn);
  }
  release(vs);
  release(ps);
  return out;
}

Handle Renderer::effectPipeline(const std::shared_ptr<const scene::Effect>& e) {
  formatState& fs = *cur;
  if (auto it = fs.effects.find(e); it != fs.effects.end()) return it->second.pipe;
  // The entry is inserted before anything is built, so a failure is remembered too: later calls
  // return its zero pipe without compiling again. The returned handle stays owned by this entry,
  // and callers must not release it.
  effectPipe& entry = fs.effects[e];
  std::string text;
  std::string_view fn;
  if (!e->Shader) {
    text = EffectSource(e->Metal.Source);
    fn = "effect_ps";
  } else {
    text = e->Metal.Source;
    fn = "shader_ps";
  }
  Handle library = 0;
  // The sum is taken over the final text, shared shader included, so a change to the shared part
  // also retires the compiled bytes of an ordinary effect.
  if (!e->Metal.Compiled.empty() && gpu::SourceSum(text) == e->Metal.Sum) {
    library = libraryFromData(std::string_view(reinterpret_cast<const char*>(e->Metal.Compiled.data()),
                                               e->Metal.Compiled.size()));
  }
  if (!library) {
    Handle error = 0;
    library = send(device, "newLibraryWithSource:options:error:", {nsString(text), 0, ptr(&error)});
    if (!library) entry.err = base::Errorf("metal: cannot compile the effect {}: {}", e->Name, describe(error));
  }
  if (library) {
    auto pipe = newClassPipeline(library, fn, fs.format, blendNormal, gpu::ClassGeneral, true);
    if (pipe) {
      entry.pipe = *pipe;
    } else {
      entry.err = pipe.error();
    }
    release(library);
  }
  // A frame that already has an error keeps this one out of the log. Since the entry is cached, it
  // is not logged later for this format either.
  if (entry.err && !err) base::Logf("{}", entry.err->Message());
  return entry.pipe;
}

}  // namespace ruvi::metal
