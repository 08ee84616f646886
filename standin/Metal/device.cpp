// Metal stand-in (libMetal.so): the system device and the objects the renderer makes
// of it (command queues, libraries from source or from the stand-in's own library
// data, functions with function constants, render pipeline states, samplers, textures,
// buffers), scripted by $ZR_METAL_SCRIPT (standin/Metal/script.hpp). Libraries run on
// the software GPU (swgpu.hpp); frames are not drawn yet.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ruvi/internal/gpu/shader.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/Metal/Metal.h"
#include "standin/Metal/script.hpp"
#include "standin/Metal/swgpu.hpp"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using NSUInteger = unsigned long;
namespace script = standin::metal;

constexpr int kConstants = 8;  // function constants the program's fragment functions declare

struct MTLRegion {
  NSUInteger x, y, z, w, h, d;
};

// --- counters ------------------------------------------------------------------------

std::mutex countMu;
std::map<std::string, long, std::less<>>& Counts() {
  static auto* m = new std::map<std::string, long, std::less<>>;
  return *m;
}
void Count(std::string_view what, long delta = 1) {
  std::lock_guard lock(countMu);
  Counts()[std::string(what)] += delta;
}

// --- helpers ---------------------------------------------------------------------------

id Str(const std::string& s) { return objc::Send(objc_getClass("NSString"), "stringWithUTF8String:", s.c_str()); }

// An autoreleased NSError whose localised description is text.
id MakeError(const std::string& text) {
  id key = objc::AsId(NSLocalizedDescriptionKey);
  id value = Str(text);
  id info = objc::Send(objc_getClass("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &value, &key,
                       NSUInteger{1});
  return objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", Str("MTLLibraryErrorDomain"), 1L, info);
}

void SetError(id* out, const std::string& text) {
  if (out) *out = MakeError(text);
}

// The scripted failure of a device message (nil answer), with its description.
bool Fails(const char* selector, std::string& why) { return script::Failure("fail", selector, why); }

// --- instance state -------------------------------------------------------------------

struct LibraryState {
  std::shared_ptr<const mtlsw::Library> lib;
  bool constants = true;  // its fragment functions declare function constants
};
struct FunctionState {
  std::shared_ptr<const mtlsw::Library> lib;
  const mtlsw::Function* fn = nullptr;
  uint32_t constants = mtlsw::kAllConstants;
  bool declares = false;
  bool specialized = false;
};
struct ConstantValuesState {
  uint32_t set = 0, value = 0;  // bit i: constant i given; its value
};
struct AttachmentState {
  NSUInteger format = 0;
  bool blending = false;
  NSUInteger srcRGB = 1, srcAlpha = 1, dstRGB = 0, dstAlpha = 0;
};
struct ArrayState {
  id attachment = nullptr;  // index 0, owned
  ~ArrayState() { objc_release(attachment); }
};
struct DescriptorState {
  id vertex = nullptr, fragment = nullptr;  // retained
  id attachments = nullptr;                 // owned
  ~DescriptorState() {
    objc_release(vertex);
    objc_release(fragment);
    objc_release(attachments);
  }
};
struct PipelineState {
  std::shared_ptr<const mtlsw::Library> vertexLib, fragmentLib;
  std::string vertexName, fragmentName;
  mtlsw::Pipeline pipe;
  AttachmentState color;
  bool specialized = false;
};
struct SamplerDescriptorState {
  NSUInteger minFilter = 0, magFilter = 0;
};
struct SamplerState {
  NSUInteger minFilter = 0, magFilter = 0;
};
struct TextureDescriptorState {
  NSUInteger format = 0, width = 0, height = 0, usage = 1, storage = 0;
};
struct TextureState {
  mtlsw::Texture tex;
  NSUInteger usage = 0, storage = 0;
};
struct BufferState {
  std::vector<uint8_t> bytes;
};

objc::Slot<LibraryState> libraryState;
objc::Slot<FunctionState> functionState;
objc::Slot<ConstantValuesState> valuesState;
objc::Slot<AttachmentState> attachmentState;
objc::Slot<ArrayState> arrayState;
objc::Slot<DescriptorState> descriptorState;
objc::Slot<PipelineState> pipelineState;
objc::Slot<SamplerDescriptorState> samplerDescriptorState;
objc::Slot<SamplerState> samplerState;
objc::Slot<TextureDescriptorState> textureDescriptorState;
objc::Slot<TextureState> textureState;
objc::Slot<BufferState> bufferState;

struct Classes {
  Class device, queue, library, function, values, attachment, array, descriptor, pipeline, samplerDescriptor,
      sampler, textureDescriptor, texture, buffer;
};
const Classes& Types();

id New(Class cls) { return class_createInstance(cls, 0); }

bool IsA(id obj, Class cls) { return obj && object_getClass(obj) == cls; }

// --- libraries and functions ----------------------------------------------------------

std::string LF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

id NewLibraryObject(std::shared_ptr<const mtlsw::Library> lib) {
  id obj = New(Types().library);
  libraryState(obj).lib = std::move(lib);
  libraryState(obj).constants = !script::Flag("no_constants", false);
  return obj;
}

id NewLibraryWithSource(id, SEL, id source, id /*options*/, id* error) {
  Count("source_libraries");
  std::string why;
  if (Fails("newLibraryWithSource:options:error:", why)) {
    SetError(error, why);
    return nullptr;
  }
  const std::string text = cf::Text(source);
  if (const auto errors = script::Member(script::Script(), "compile_errors"); errors.is_object()) {
    for (const auto& [needle, description] : errors.items()) {
      if (text.find(needle) != std::string::npos) {
        SetError(error, description.is_string() ? description.get<std::string>() : "scripted failure");
        return nullptr;
      }
    }
  }
  std::shared_ptr<const mtlsw::Library> lib;
  // The program is recognised by its digest: the text the software GPU was built from.
  if (mtlsw::Digest(LF(text)) == mtlsw::Digest(ruvi::gpu::ShaderSource())) {
    lib = mtlsw::NewLibrary(ruvi::gpu::ShaderSource());
  } else {
    lib = mtlsw::NewLibrary(text);
  }
  if (!lib || lib->Functions.empty()) {
    SetError(error, "program_source: error: the source declares no function this compiler knows");
    return nullptr;
  }
  return NewLibraryObject(std::move(lib));
}

id NewLibraryWithData(id, SEL, id data, id* error) {
  std::string why;
  if (Fails("newLibraryWithData:error:", why)) {
    SetError(error, why);
    return nullptr;
  }
  const auto* bytes = data ? objc::Send<const char*>(data, "_zrBytes") : nullptr;
  const size_t size = data ? objc::Send<size_t>(data, "_zrLength") : 0;
  const std::string_view magic = ZRMTL_LIBRARY_MAGIC;
  const std::string_view have(bytes ? bytes : "", bytes ? size : 0);
  if (!have.starts_with(magic) || have.substr(magic.size()) != mtlsw::Digest(ruvi::gpu::ShaderSource()) + "\n") {
    SetError(error, "Invalid library file");
    return nullptr;
  }
  Count("data_libraries");
  return NewLibraryObject(mtlsw::NewLibrary(ruvi::gpu::ShaderSource()));
}

bool DeclaresConstants(std::string_view name) { return name == "ps" || name == "effect_ps" || name == "shader_ps"; }

id NewFunction(id lib, std::string_view name, uint32_t constants, bool specialized) {
  const LibraryState& ls = libraryState(lib);
  if (!ls.lib || script::Listed("missing_functions", name)) return nullptr;
  const mtlsw::Function* fn = ls.lib->Find(name);
  if (!fn) return nullptr;
  id obj = New(Types().function);
  FunctionState& fs = functionState(obj);
  fs.lib = ls.lib;
  fs.fn = fn;
  fs.constants = constants;
  fs.declares = ls.constants && DeclaresConstants(name);
  fs.specialized = specialized;
  return obj;
}

id NewFunctionWithName(id self, SEL, id name) { return NewFunction(self, cf::Text(name), mtlsw::kAllConstants, false); }

id NewSpecializedFunction(id self, SEL, id name, id values, id* error) {
  const std::string n = cf::Text(name);
  uint32_t constants = mtlsw::kAllConstants;
  if (IsA(values, Types().values)) {
    const ConstantValuesState& v = valuesState(values);
    constants = (constants & ~v.set) | (v.value & v.set);
  }
  id fn = NewFunction(self, n, constants, true);
  if (!fn) {
    SetError(error, "Function " + n + " was not found in the library");
    return nullptr;
  }
  Count("specialized_functions");
  return fn;
}

id FunctionName(id self, SEL) { return Str(functionState(self).fn ? functionState(self).fn->Name : ""); }

// An NSDictionary with one entry per declared constant (none for a library built
// without them).
id ConstantsDictionary(id self, SEL) {
  std::vector<id> keys, values;
  if (functionState(self).declares) {
    for (int i = 0; i < kConstants; i++) {
      keys.push_back(Str("k" + std::to_string(i)));
      values.push_back(Str("bool"));
    }
  }
  return objc::Send(objc_getClass("NSDictionary"), "dictionaryWithObjects:forKeys:count:", values.data(), keys.data(),
                    static_cast<NSUInteger>(keys.size()));
}

void SetConstantValue(id self, SEL, const void* value, NSUInteger type, NSUInteger index) {
  if (index >= 32 || !value) return;
  ConstantValuesState& v = valuesState(self);
  const bool on = type == 53 ? *static_cast<const bool*>(value) : *static_cast<const uint8_t*>(value) != 0;
  v.set |= 1u << index;
  v.value = on ? v.value | (1u << index) : v.value & ~(1u << index);
}

// --- pipelines --------------------------------------------------------------------------

id DescriptorInit(id self, SEL) {
  id array = New(Types().array);
  arrayState(array).attachment = New(Types().attachment);
  descriptorState(self).attachments = array;
  return self;
}
void SetVertexFunction(id self, SEL, id fn) {
  objc_retain(fn);
  objc_release(descriptorState(self).vertex);
  descriptorState(self).vertex = fn;
}
void SetFragmentFunction(id self, SEL, id fn) {
  objc_retain(fn);
  objc_release(descriptorState(self).fragment);
  descriptorState(self).fragment = fn;
}
id ColorAttachments(id self, SEL) { return descriptorState(self).attachments; }
id AttachmentAt(id self, SEL, NSUInteger i) { return i == 0 ? arrayState(self).attachment : nullptr; }

// Waits as the script says before a specialised pipeline state is made.
void BuildDelay() {
  const auto delay = script::Member(script::Script(), "build_delay_ms");
  if (delay.is_number() && delay.get<double>() > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay.get<double>()));
  }
  if (!script::Flag("hold", false)) return;
  Count("held");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (script::Flag("hold", false) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Count("held", -1);
}

id NewPipelineState(id, SEL, id descriptor, id* error) {
  std::string why;
  if (Fails("newRenderPipelineStateWithDescriptor:error:", why)) {
    SetError(error, why);
    return nullptr;
  }
  if (!IsA(descriptor, Types().descriptor)) {
    SetError(error, "not a render pipeline descriptor");
    return nullptr;
  }
  const DescriptorState& d = descriptorState(descriptor);
  if (!IsA(d.vertex, Types().function) || !IsA(d.fragment, Types().function)) {
    SetError(error, "a vertex and a fragment function are required");
    return nullptr;
  }
  const AttachmentState& color = attachmentState(arrayState(d.attachments).attachment);
  const FunctionState& vs = functionState(d.vertex);
  const FunctionState& fs = functionState(d.fragment);
  if (script::Failure("fail_formats", std::to_string(color.format), why)) {
    SetError(error, why);
    return nullptr;
  }
  const bool specialized = fs.specialized && fs.constants != mtlsw::kAllConstants;
  if (specialized) {
    for (int cls = 1; cls <= 6; cls++) {
      if ((fs.constants >> (cls + 1)) & 1) {
        if (script::Failure("fail_classes", std::to_string(cls), why)) {
          SetError(error, why);
          return nullptr;
        }
        break;
      }
    }
    BuildDelay();
  }
  id obj = New(Types().pipeline);
  PipelineState& p = pipelineState(obj);
  p.vertexLib = vs.lib;
  p.fragmentLib = fs.lib;
  p.vertexName = vs.fn->Name;
  p.fragmentName = fs.fn->Name;
  p.color = color;
  p.specialized = specialized;
  p.pipe.Vertex = vs.fn;
  p.pipe.Fragment = fs.fn;
  p.pipe.Constants = fs.constants;
  p.pipe.Format = static_cast<mtlsw::PixelFormat>(color.format);
  // The two blend modes the software GPU knows by their factors; blending off is opaque.
  p.pipe.Mode = !color.blending ? mtlsw::BlendOpaque : color.srcRGB == 0 ? mtlsw::BlendHole : mtlsw::BlendNormal;
  Count("pipelines");
  if (specialized) Count("specialized_pipelines");
  return obj;
}

// --- samplers, textures, buffers --------------------------------------------------------

id NewSampler(id, SEL, id descriptor) {
  std::string why;
  if (Fails("newSamplerStateWithDescriptor:", why) || !IsA(descriptor, Types().samplerDescriptor)) return nullptr;
  id obj = New(Types().sampler);
  samplerState(obj).minFilter = samplerDescriptorState(descriptor).minFilter;
  samplerState(obj).magFilter = samplerDescriptorState(descriptor).magFilter;
  Count("samplers");
  return obj;
}

id TextureDescriptorFor(id cls, SEL, NSUInteger format, NSUInteger w, NSUInteger h, BOOL) {
  id obj = New(reinterpret_cast<Class>(cls));
  TextureDescriptorState& t = textureDescriptorState(obj);
  t.format = format, t.width = w, t.height = h;
  return objc_autorelease(obj);
}

id NewTexture(id, SEL, id descriptor) {
  std::string why;
  if (Fails("newTextureWithDescriptor:", why) || !IsA(descriptor, Types().textureDescriptor)) return nullptr;
  const TextureDescriptorState& d = textureDescriptorState(descriptor);
  const auto format = static_cast<mtlsw::PixelFormat>(d.format);
  if (mtlsw::BytesPerPixel(format) == 0 || d.width == 0 || d.height == 0 || d.width > 16384 || d.height > 16384) {
    return nullptr;
  }
  id obj = New(Types().texture);
  TextureState& t = textureState(obj);
  t.tex = mtlsw::NewTexture(static_cast<int>(d.width), static_cast<int>(d.height), format);
  t.usage = d.usage;
  t.storage = d.storage;
  Count("textures");
  return obj;
}

// Copies rows of bytes into or out of a region of the texture; false when the region
// is outside it.
bool RegionFits(const mtlsw::Texture& t, const MTLRegion& r) {
  return r.z == 0 && r.d == 1 && r.x <= static_cast<NSUInteger>(t.W) && r.w <= static_cast<NSUInteger>(t.W) - r.x &&
         r.y <= static_cast<NSUInteger>(t.H) && r.h <= static_cast<NSUInteger>(t.H) - r.y;
}

void ReplaceRegion(id self, SEL, MTLRegion r, NSUInteger level, const void* bytes, NSUInteger bytesPerRow) {
  mtlsw::Texture& t = textureState(self).tex;
  if (level != 0 || !bytes || !RegionFits(t, r)) return;
  const size_t bpp = mtlsw::BytesPerPixel(t.Format);
  for (NSUInteger y = 0; y < r.h; y++) {
    std::memcpy(&t.Bytes[((r.y + y) * t.W + r.x) * bpp], static_cast<const uint8_t*>(bytes) + y * bytesPerRow,
                r.w * bpp);
  }
  Count("texture_fills");
}

void GetBytes(id self, SEL, void* out, NSUInteger bytesPerRow, MTLRegion r, NSUInteger level) {
  const mtlsw::Texture& t = textureState(self).tex;
  if (level != 0 || !out || !RegionFits(t, r)) return;
  const size_t bpp = mtlsw::BytesPerPixel(t.Format);
  for (NSUInteger y = 0; y < r.h; y++) {
    std::memcpy(static_cast<uint8_t*>(out) + y * bytesPerRow, &t.Bytes[((r.y + y) * t.W + r.x) * bpp], r.w * bpp);
  }
}

id NewBuffer(id, SEL, NSUInteger length, NSUInteger) {
  std::string why;
  if (Fails("newBufferWithLength:options:", why) || length == 0 || length > (1ul << 31)) return nullptr;
  id obj = New(Types().buffer);
  bufferState(obj).bytes.assign(length, 0);
  Count("buffers");
  return obj;
}

// --- the device -------------------------------------------------------------------------

id NewQueue(id, SEL) {
  std::string why;
  if (Fails("newCommandQueue", why)) return nullptr;
  Count("queues");
  return New(Types().queue);
}

BOOL DeviceResponds(id self, SEL, SEL sel) {
  if (!sel || script::Listed("device_lacks", sel_getName(sel))) return 0;
  return class_respondsToSelector(object_getClass(self), sel);
}

const Classes& Types() {
  static const Classes c = [] {
    Classes k{};
    k.device = objc::ClassDef("MTLDevice")
                   .Method("newCommandQueue", NewQueue)
                   .Method("newLibraryWithSource:options:error:", NewLibraryWithSource)
                   .Method("newLibraryWithData:error:", NewLibraryWithData)
                   .Method("newRenderPipelineStateWithDescriptor:error:", NewPipelineState)
                   .Method("newSamplerStateWithDescriptor:", NewSampler)
                   .Method("newTextureWithDescriptor:", NewTexture)
                   .Method("newBufferWithLength:options:", NewBuffer)
                   .Method("respondsToSelector:", DeviceResponds)
                   .Method("name", +[](id, SEL) { return Str("Software GPU"); })
                   .Register();
    k.queue = objc::ClassDef("MTLCommandQueue").Register();
    k.library = objc::ClassDef("MTLLibrary")
                    .State(libraryState)
                    .Method("newFunctionWithName:", NewFunctionWithName)
                    .Method("newFunctionWithName:constantValues:error:", NewSpecializedFunction)
                    .Register();
    k.function = objc::ClassDef("MTLFunction")
                     .State(functionState)
                     .Method("name", FunctionName)
                     .Method("functionConstantsDictionary", ConstantsDictionary)
                     .Register();
    k.values = objc::ClassDef("MTLFunctionConstantValues")
                   .State(valuesState)
                   .Method("setConstantValue:type:atIndex:", SetConstantValue)
                   .Register();
    k.attachment =
        objc::ClassDef("MTLRenderPipelineColorAttachmentDescriptor")
            .State(attachmentState)
            .Method("setPixelFormat:", +[](id self, SEL, NSUInteger f) { attachmentState(self).format = f; })
            .Method("setBlendingEnabled:", +[](id self, SEL, BOOL on) { attachmentState(self).blending = on; })
            .Method("setSourceRGBBlendFactor:", +[](id self, SEL, NSUInteger f) { attachmentState(self).srcRGB = f; })
            .Method("setSourceAlphaBlendFactor:",
                    +[](id self, SEL, NSUInteger f) { attachmentState(self).srcAlpha = f; })
            .Method("setDestinationRGBBlendFactor:",
                    +[](id self, SEL, NSUInteger f) { attachmentState(self).dstRGB = f; })
            .Method("setDestinationAlphaBlendFactor:",
                    +[](id self, SEL, NSUInteger f) { attachmentState(self).dstAlpha = f; })
            .Register();
    k.array = objc::ClassDef("MTLRenderPipelineColorAttachmentDescriptorArray")
                  .State(arrayState)
                  .Method("objectAtIndexedSubscript:", AttachmentAt)
                  .Register();
    k.descriptor = objc::ClassDef("MTLRenderPipelineDescriptor")
                       .State(descriptorState)
                       .Method("init", DescriptorInit)
                       .Method("setVertexFunction:", SetVertexFunction)
                       .Method("setFragmentFunction:", SetFragmentFunction)
                       .Method("colorAttachments", ColorAttachments)
                       .Register();
    k.pipeline = objc::ClassDef("MTLRenderPipelineState").State(pipelineState).Register();
    k.samplerDescriptor =
        objc::ClassDef("MTLSamplerDescriptor")
            .State(samplerDescriptorState)
            .Method("setMinFilter:", +[](id self, SEL, NSUInteger f) { samplerDescriptorState(self).minFilter = f; })
            .Method("setMagFilter:", +[](id self, SEL, NSUInteger f) { samplerDescriptorState(self).magFilter = f; })
            .Register();
    k.sampler = objc::ClassDef("MTLSamplerState")
                    .State(samplerState)
                    .Method("minFilter", +[](id self, SEL) { return samplerState(self).minFilter; })
                    .Method("magFilter", +[](id self, SEL) { return samplerState(self).magFilter; })
                    .Register();
    k.textureDescriptor =
        objc::ClassDef("MTLTextureDescriptor")
            .State(textureDescriptorState)
            .ClassMethod("texture2DDescriptorWithPixelFormat:width:height:mipmapped:", TextureDescriptorFor)
            .Method("setUsage:", +[](id self, SEL, NSUInteger u) { textureDescriptorState(self).usage = u; })
            .Method("setStorageMode:", +[](id self, SEL, NSUInteger m) { textureDescriptorState(self).storage = m; })
            .Register();
    k.texture = objc::ClassDef("MTLTexture")
                    .State(textureState)
                    .Method("width", +[](id self, SEL) { return static_cast<NSUInteger>(textureState(self).tex.W); })
                    .Method("height", +[](id self, SEL) { return static_cast<NSUInteger>(textureState(self).tex.H); })
                    .Method("pixelFormat",
                            +[](id self, SEL) { return static_cast<NSUInteger>(textureState(self).tex.Format); })
                    .Method("usage", +[](id self, SEL) { return textureState(self).usage; })
                    .Method("storageMode", +[](id self, SEL) { return textureState(self).storage; })
                    .Method("replaceRegion:mipmapLevel:withBytes:bytesPerRow:", ReplaceRegion)
                    .Method("getBytes:bytesPerRow:fromRegion:mipmapLevel:", GetBytes)
                    .Register();
    k.buffer = objc::ClassDef("MTLBuffer")
                   .State(bufferState)
                   .Method("contents", +[](id self, SEL) { return static_cast<void*>(bufferState(self).bytes.data()); })
                   .Method("length", +[](id self, SEL) { return static_cast<NSUInteger>(bufferState(self).bytes.size()); })
                   .Register();
    return k;
  }();
  return c;
}

__attribute__((constructor)) void RegisterClasses() { Types(); }

}  // namespace

// The system's one device (which keeps a reference of its own, so tests see the
// renderer's retains and releases in its count): every call answers it with a
// reference for the caller.
EXPORT id MTLCreateSystemDefaultDevice(void) {
  if (!script::Flag("device", true)) return nullptr;
  static id device = New(Types().device);
  return objc_retain(device);
}

EXPORT int zrmtl_pipeline(const void* state, zrmtl_pipeline_info* info) {
  id obj = objc::AsId(state);
  if (!info || !IsA(obj, Types().pipeline)) return 0;
  const PipelineState& p = pipelineState(obj);
  *info = {p.color.format,      p.color.blending,         p.color.srcRGB,
           p.color.srcAlpha,    p.color.dstRGB,           p.color.dstAlpha,
           p.vertexName.c_str(), p.fragmentName.c_str(), p.pipe.Constants,
           p.specialized};
  return 1;
}

EXPORT long zrmtl_count(const char* what) {
  std::lock_guard lock(countMu);
  auto it = Counts().find(what ? what : "");
  return it == Counts().end() ? 0 : it->second;
}
