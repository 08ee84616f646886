// Metal stand-in (libMetal.so): the system device and the objects the renderer makes
// of it (command queues, libraries from source or from the stand-in's own library
// data, functions with function constants, render pipeline states, samplers, textures,
// buffers, command buffers with their render passes), scripted by $ZR_METAL_SCRIPT
// (standin/Metal/script.hpp). Libraries run on the software GPU (swgpu.hpp); committed
// command buffers run their recorded passes on it in the GPU's own thread, in the
// order of their commits, while the caller goes on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "base/cpus.hpp"
#include "ruvi/internal/gpu/shader.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/Metal/Metal.h"
#include "standin/Metal/effect.hpp"
#include "standin/Metal/lent.hpp"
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

// --- the GPU's thread -----------------------------------------------------------------

// Guards the command buffers' statuses, the textures' use counts and the queue of
// committed buffers; gpuChanged tells of any change to them.
// Never destroyed: the GPU's thread waits on them to the end of the process.
std::mutex& gpuMu = *new std::mutex;
std::condition_variable& gpuChanged = *new std::condition_variable;
// A child forked without exec gets both afresh: its copy of the condition variable
// still counts the parent's GPU thread as waiting, and a notify would wait for it.
const int gpuForkHandlers = pthread_atfork([] { gpuMu.lock(); }, [] { gpuMu.unlock(); },
                                           [] {
                                             new (&gpuMu) std::mutex;
                                             new (&gpuChanged) std::condition_variable;
                                           });
// True on the GPU's thread, whose waits for its own later work would never end.
thread_local bool onGPU = false;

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
// The pixel memory of textures gone, kept for the next texture of the same byte size:
// a layer's drawables come and go every frame, and fresh pages of a large one cost
// more to fault in than to zero again. Kept memory comes back unzeroed (fresh comes
// zeroed): a new texture reads as zeros either way, but one whose first pass clears
// it whole is never zeroed at all (see Zeroed).
class pixelMemory {
 public:
  // The bytes, and whether they still hold another texture's pixels.
  std::pair<std::vector<uint8_t>, bool> Take(size_t n) {
    {
      std::lock_guard lock(mu_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size() != n) continue;
        std::vector<uint8_t> v = std::move(*it);
        kept_.erase(it);
        bytes_ -= n;
        return {std::move(v), true};
      }
    }
    return {std::vector<uint8_t>(n, 0), false};
  }
  void Give(std::vector<uint8_t>&& v) {
    if (v.size() < kSmallest) return;
    std::lock_guard lock(mu_);
    bytes_ += v.size();
    kept_.push_back(std::move(v));
    while (bytes_ > kMost) {  // the oldest go first
      bytes_ -= kept_.front().size();
      kept_.erase(kept_.begin());
    }
  }

 private:
  static constexpr size_t kSmallest = size_t{1} << 20;  // small ones are cheap to make
  static constexpr size_t kMost = size_t{96} << 20;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> kept_;
  size_t bytes_ = 0;
};

pixelMemory& PixelMemory() {
  static auto* m = new pixelMemory;  // textures may die during exit
  return *m;
}

struct TextureState {
  mtlsw::Texture tex;
  int gpuUses = 0;  // passes committed and not yet run that draw into or read it (gpuMu)
  NSUInteger usage = 0, storage = 0;
  std::vector<zrmtl_rect> uploads;  // the regions replaced, in order
  // Its bytes are another texture's old ones, to be zeroed before anything reads or
  // keeps part of them (read and written where the bytes are: on the GPU's thread
  // while passes use the texture, else by the caller that waited for them).
  bool unzeroed = false;
  // The presented bytes lent to QuartzCore while they stay as they are (lentMu).
  std::weak_ptr<standin::metal::LentPixels> lent;
  ~TextureState();
};
struct BufferState {
  std::vector<uint8_t> bytes;
};

// One recorded encoder call. Objects are retained until the command buffer has run.
struct Command {
  enum Kind {
    Pipeline, VertexBytes, VertexBuffer, FragmentBytes, FragmentBuffer, FragmentTexture, Sampler, Scissor, Draw
  } kind{};
  id obj = nullptr;
  NSUInteger index = 0, offset = 0;
  std::vector<uint8_t> bytes;
  mtlsw::Scissor scissor;
  NSUInteger primitive = 0, vertexStart = 0, vertexCount = 0, instances = 0;
};
struct Pass {
  id target = nullptr;  // retained
  NSUInteger load = 0, store = 0;
  msl::float4 clear{0.0f};
  std::vector<Command> commands;
  std::vector<id> uses;  // the textures it draws into or reads, once committed
};
struct MTLClearColor {
  double r, g, b, a;
};
struct MTLScissorRect {
  NSUInteger x, y, w, h;
};
struct PassAttachmentState {
  id texture = nullptr;  // retained
  NSUInteger load = 0, store = 0;
  MTLClearColor clear{0, 0, 0, 1};
  ~PassAttachmentState() { objc_release(texture); }
};
struct PassArrayState {
  id attachment = nullptr;  // owned
  ~PassArrayState() { objc_release(attachment); }
};
struct PassDescriptorState {
  id attachments = nullptr;  // owned
  ~PassDescriptorState() { objc_release(attachments); }
};
// The status of a command buffer (not enqueued, enqueued, 2 committed, 3 scheduled,
// 4 completed, 5 error), shared with the GPU's thread, which never touches the buffer
// object itself unless handlers need it; guarded by gpuMu.
struct Progress {
  NSUInteger status = 0;
};
struct CommandBufferState {
  std::vector<Pass> passes;
  std::vector<id> presents;                                 // drawables, retained until the buffer has run
  std::vector<void*> scheduledHandlers, completedHandlers;  // copied blocks
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();
  id error = nullptr;     // retained
  bool encoding = false;  // an encoder is open
  ~CommandBufferState();
};
struct EncoderState {
  id buffer = nullptr;  // retained
  size_t pass = 0;
  bool ended = false;
  ~EncoderState() { objc_release(buffer); }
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
objc::Slot<PassAttachmentState> passAttachmentState;
objc::Slot<PassArrayState> passArrayState;
objc::Slot<PassDescriptorState> passDescriptorState;
objc::Slot<CommandBufferState> commandBufferState;
objc::Slot<EncoderState> encoderState;

void ReleaseRecorded(std::vector<Pass>& passes, std::vector<id>& presents) {
  for (Pass& p : passes) {
    objc_release(p.target);
    for (Command& c : p.commands) objc_release(c.obj);
  }
  passes.clear();
  for (id d : presents) objc_release(d);
  presents.clear();
}
NSUInteger Status(id buffer) {
  std::lock_guard lock(gpuMu);
  return commandBufferState(buffer).progress->status;
}
void ReleaseHandlers(std::vector<void*>& blocks) {
  for (void* b : blocks) _Block_release(b);
  blocks.clear();
}
CommandBufferState::~CommandBufferState() {
  ReleaseRecorded(passes, presents);
  ReleaseHandlers(scheduledHandlers);
  ReleaseHandlers(completedHandlers);
  objc_release(error);
}

struct Classes {
  Class device, queue, library, function, values, attachment, array, descriptor, pipeline, samplerDescriptor,
      sampler, textureDescriptor, texture, buffer, passAttachment, passArray, passDescriptor, commandBuffer, encoder,
      blitEncoder;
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
  t.tex.W = static_cast<int>(d.width);
  t.tex.H = static_cast<int>(d.height);
  t.tex.Format = format;
  std::tie(t.tex.Bytes, t.unzeroed) =
      PixelMemory().Take(d.width * d.height * static_cast<size_t>(mtlsw::BytesPerPixel(format)));
  t.usage = d.usage;
  t.storage = d.storage;
  Count("textures");
  return obj;
}

void WaitForGPU(const TextureState& t);
mtlsw::Texture& Zeroed(TextureState& t);

// Guards each texture's lent, taken and let go on the threads that present, draw,
// upload and release.
std::mutex lentMu;

TextureState::~TextureState() {
  std::shared_ptr<standin::metal::LentPixels> l;
  {
    std::lock_guard lock(lentMu);
    l = lent.lock();
  }
  if (l) {
    // The lender keeps the bytes as they are: no copy.
    std::lock_guard lock(l->mu);
    if (l->live == &tex.Bytes) {
      l->kept = std::move(tex.Bytes);
      l->live = nullptr;
      return;
    }
  }
  PixelMemory().Give(std::move(tex.Bytes));
}

// The texture is about to change its bytes: a lender of them keeps a copy of them
// as they were presented.
void Unlend(TextureState& t) {
  std::shared_ptr<standin::metal::LentPixels> l;
  {
    std::lock_guard lock(lentMu);
    l = t.lent.lock();
    t.lent.reset();
  }
  if (!l) return;
  std::lock_guard lock(l->mu);
  if (l->live != &t.tex.Bytes) return;
  auto copy = PixelMemory().Take(t.tex.Bytes.size()).first;
  std::memcpy(copy.data(), t.tex.Bytes.data(), copy.size());
  l->kept = std::move(copy);
  l->live = nullptr;
}

// "_zrLendPixels:": the texture's bytes as a drawable's present shows them, shared
// (out: a standin::metal::LentRef), once the passes drawing them have run.
void LendPixels(id self, SEL, void* out) {
  TextureState& t = textureState(self);
  WaitForGPU(t);
  Zeroed(t);
  Unlend(t);  // one lent before keeps its own copy
  std::shared_ptr<standin::metal::LentPixels> l(new standin::metal::LentPixels, [](standin::metal::LentPixels* done) {
    PixelMemory().Give(std::move(done->kept));
    delete done;
  });
  l->live = &t.tex.Bytes;
  {
    std::lock_guard lock(lentMu);
    t.lent = l;
  }
  *static_cast<standin::metal::LentRef*>(out) = std::move(l);
}

// The texture's bytes as a new texture's: zeros until something drew or wrote them.
mtlsw::Texture& Zeroed(TextureState& t) {
  if (t.unzeroed) std::memset(t.tex.Bytes.data(), 0, t.tex.Bytes.size());
  t.unzeroed = false;
  return t.tex;
}

// Copies rows of bytes into or out of a region of the texture; false when the region
// is outside it.
bool RegionFits(const mtlsw::Texture& t, const MTLRegion& r) {
  return r.z == 0 && r.d == 1 && r.x <= static_cast<NSUInteger>(t.W) && r.w <= static_cast<NSUInteger>(t.W) - r.x &&
         r.y <= static_cast<NSUInteger>(t.H) && r.h <= static_cast<NSUInteger>(t.H) - r.y;
}

// Waits until no committed pass draws into or reads the texture any more: what the CPU
// reads of it then is what the GPU drew (a drawable's present reads it so, as the
// display shows a drawable once its buffer completed), and what it writes races
// with no pass.
void WaitForGPU(const TextureState& t) {
  if (onGPU) return;  // passes before this point have run; later ones wait for it
  std::unique_lock lock(gpuMu);
  gpuChanged.wait(lock, [&] { return t.gpuUses == 0; });
}

void ReplaceRegion(id self, SEL, MTLRegion r, NSUInteger level, const void* bytes, NSUInteger bytesPerRow) {
  mtlsw::Texture& t = textureState(self).tex;
  if (level != 0 || !bytes || !RegionFits(t, r)) return;
  WaitForGPU(textureState(self));
  Unlend(textureState(self));
  Zeroed(textureState(self));
  const size_t bpp = mtlsw::BytesPerPixel(t.Format);
  for (NSUInteger y = 0; y < r.h; y++) {
    std::memcpy(&t.Bytes[((r.y + y) * t.W + r.x) * bpp], static_cast<const uint8_t*>(bytes) + y * bytesPerRow,
                r.w * bpp);
  }
  textureState(self).uploads.push_back({r.x, r.y, r.w, r.h});
  Count("texture_fills");
}

void GetBytes(id self, SEL, void* out, NSUInteger bytesPerRow, MTLRegion r, NSUInteger level) {
  const mtlsw::Texture& t = textureState(self).tex;
  if (level != 0 || !out || !RegionFits(t, r)) return;
  WaitForGPU(textureState(self));
  Zeroed(textureState(self));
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

id NewBufferWithBytes(id self, SEL sel, const void* bytes, NSUInteger length, NSUInteger options) {
  id obj = NewBuffer(self, sel, length, options);
  if (obj && bytes) std::memcpy(bufferState(obj).bytes.data(), bytes, length);
  if (obj) Count("buffers_with_bytes");
  return obj;
}

// --- the device -------------------------------------------------------------------------

// --- command buffers -------------------------------------------------------------------

// The event log of command buffers, one line per call: "commit", "waitUntilScheduled",
// "waitUntilCompleted", "presentDrawable:".
std::string& Events() {
  static auto* s = new std::string;
  return *s;
}
void Event(std::string_view what) {
  std::lock_guard lock(countMu);
  Events() += what;
  Events() += '\n';
}

id CommandBuffer(id, SEL) {
  if (script::Flag("no_command_buffer", false)) return nullptr;
  Count("command_buffers");
  return objc_autorelease(New(Types().commandBuffer));
}

BOOL CommandBufferResponds(id self, SEL, SEL sel) {
  if (!sel || script::Listed("command_buffer_lacks", sel_getName(sel))) return 0;
  return class_respondsToSelector(object_getClass(self), sel);
}

id PassDescriptorNew(id cls, SEL) {
  id obj = New(reinterpret_cast<Class>(cls));
  id array = New(Types().passArray);
  passArrayState(array).attachment = New(Types().passAttachment);
  passDescriptorState(obj).attachments = array;
  return objc_autorelease(obj);
}

id RenderEncoder(id self, SEL, id descriptor) {
  if (script::Flag("no_render_encoder", false) || !IsA(descriptor, Types().passDescriptor)) return nullptr;
  CommandBufferState& cb = commandBufferState(self);
  if (Status(self) != 0 || cb.encoding) return nullptr;
  const PassAttachmentState& a = passAttachmentState(passArrayState(passDescriptorState(descriptor).attachments).attachment);
  if (!IsA(a.texture, Types().texture)) return nullptr;
  Pass p;
  p.target = objc_retain(a.texture);
  p.load = a.load;
  p.store = a.store;
  p.clear = msl::float4{static_cast<float>(a.clear.r), static_cast<float>(a.clear.g), static_cast<float>(a.clear.b),
                        static_cast<float>(a.clear.a)};
  cb.passes.push_back(std::move(p));
  cb.encoding = true;
  id enc = New(Types().encoder);
  encoderState(enc).buffer = objc_retain(self);
  encoderState(enc).pass = cb.passes.size() - 1;
  Count("render_passes");
  return objc_autorelease(enc);
}

BOOL EncoderResponds(id self, SEL, SEL sel) {
  if (!sel || script::Listed("render_encoder_lacks", sel_getName(sel))) return 0;
  return class_respondsToSelector(object_getClass(self), sel);
}

// Appends a call to the encoder's pass (dropped after endEncoding, as Metal would not
// allow it).
void Record(id enc, Command c) {
  EncoderState& e = encoderState(enc);
  if (e.ended || !e.buffer) {
    objc_release(c.obj);
    return;
  }
  commandBufferState(e.buffer).passes[e.pass].commands.push_back(std::move(c));
}

Command WithObject(Command::Kind kind, id obj, NSUInteger index, NSUInteger offset = 0) {
  Command c;
  c.kind = kind;
  c.obj = objc_retain(obj);
  c.index = index;
  c.offset = offset;
  return c;
}

Command WithBytes(Command::Kind kind, const void* bytes, NSUInteger length, NSUInteger index) {
  Command c;
  c.kind = kind;
  c.index = index;
  if (bytes && length) c.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  return c;
}

void EndEncoding(id self, SEL) {
  EncoderState& e = encoderState(self);
  if (e.ended || !e.buffer) return;
  e.ended = true;
  commandBufferState(e.buffer).encoding = false;
}

// The bytes a buffer binding points at, or null outside the buffer.
const void* BufferAt(const Command& c) {
  if (!c.obj) return c.bytes.empty() ? nullptr : c.bytes.data();
  if (!IsA(c.obj, Types().buffer)) return nullptr;
  const auto& bytes = bufferState(c.obj).bytes;
  return c.offset < bytes.size() ? bytes.data() + c.offset : nullptr;
}

// Runs one pass on the software GPU.
void RunPass(const Pass& p) {
  // A clear overwrites every byte: the old ones need no zeroing first.
  Unlend(textureState(p.target));
  if (p.load == 2) textureState(p.target).unzeroed = false;
  mtlsw::Texture& target = Zeroed(textureState(p.target));
  mtlsw::Bindings b;
  const PipelineState* pipe = nullptr;
  mtlsw::Scissor sc{0, 0, target.W, target.H};
  std::vector<mtlsw::DrawCall> draws;
  for (const Command& c : p.commands) {
    switch (c.kind) {
      case Command::Pipeline:
        pipe = IsA(c.obj, Types().pipeline) ? &pipelineState(c.obj) : nullptr;
        break;
      case Command::VertexBytes:
      case Command::VertexBuffer:
        if (c.index < mtlsw::kBuffers) b.vertexBuffers[c.index] = BufferAt(c);
        break;
      case Command::FragmentBytes:
      case Command::FragmentBuffer:
        if (c.index < mtlsw::kBuffers) b.fragmentBuffers[c.index] = BufferAt(c);
        break;
      case Command::FragmentTexture:
        if (c.index < mtlsw::kTextures) b.textures[c.index] = IsA(c.obj, Types().texture) ? &Zeroed(textureState(c.obj)) : nullptr;
        break;
      case Command::Sampler:
        break;  // the software GPU samples linearly, clamped to the edge
      case Command::Scissor:
        sc = c.scissor;
        break;
      case Command::Draw:
        if (pipe && c.primitive == 4 && c.vertexStart == 0 && c.vertexCount == 4 && c.instances > 0) {
          draws.push_back({pipe->pipe, sc, b, static_cast<int>(c.instances)});
        }
        break;
    }
  }
  mtlsw::Render(target, draws.data(), draws.size(), p.load == 2 ? &p.clear : nullptr);
}

// A committed buffer on its way through the GPU: what it recorded (the objects still
// retained), its handlers and its shared status.
struct Job {
  std::vector<Pass> passes;
  std::vector<id> presents;
  std::vector<void*> scheduled, completed;
  std::shared_ptr<Progress> progress;
  id buffer = nullptr;  // retained while handlers are to be called with it
  bool fails = false;   // completes with its error, drawing nothing
};

void RunJob(Job& j);
void WaitUntilIdle();
void GPUThread();

// The committed buffers and the thread that runs them, started at the first commit.
// At exit the buffers committed still run and the thread is joined, before the
// statics made earlier (the software GPU's workers among them) go away.
struct Queue {
  std::deque<Job> jobs;
  long unfinished = 0;  // committed and not yet completed with all released
  bool stop = false;
  std::thread thread;
  pid_t pid = getpid();

  Queue() { mtlsw::StartWorkers(); }
  ~Queue() {
    if (!thread.joinable()) return;
    // A child forked without exec has no GPU thread, and a thread that ends the
    // process from a handler runs this itself: neither can wait for it.
    if (getpid() != pid || onGPU) {
      thread.detach();
      return;
    }
    WaitUntilIdle();
    {
      std::lock_guard lock(gpuMu);
      stop = true;
    }
    gpuChanged.notify_all();
    thread.join();
  }
  // Called with gpuMu held.
  void Start() {
    // A child forked without exec has its parent's handle but not the thread.
    if (thread.joinable() && getpid() != pid) thread.detach();
    pid = getpid();
    if (!thread.joinable()) thread = std::thread(GPUThread);
  }
};
Queue& GPUQueue() {
  static Queue q;
  return q;
}

void SetStatus(Progress& p, NSUInteger status) {
  {
    std::lock_guard lock(gpuMu);
    p.status = status;
  }
  gpuChanged.notify_all();
}

// The invoke function of a block taking the command buffer.
struct HandlerBlock {
  void* isa;
  int flags, reserved;
  void (*invoke)(void* block, id buffer);
};
void CallHandlers(std::vector<void*>& blocks, id buffer) {
  for (void* b : blocks) static_cast<HandlerBlock*>(b)->invoke(b, buffer);
  ReleaseHandlers(blocks);
}

// Runs a job from scheduling to completion: its passes (unless it fails), then the
// drawables it presents; its objects are released before it counts as completed, so
// a caller that waited sees them gone.
void RunJob(Job& j) {
  void* pool = objc_autoreleasePoolPush();
  SetStatus(*j.progress, 3);
  CallHandlers(j.scheduled, j.buffer);
  for (const Pass& p : j.passes) {
    if (!j.fails) RunPass(p);
    {
      std::lock_guard lock(gpuMu);
      for (id t : p.uses) textureState(t).gpuUses--;
    }
    gpuChanged.notify_all();
  }
  const bool presents = !j.presents.empty();
  for (id d : j.presents) objc::Send<void>(d, "present");
  ReleaseRecorded(j.passes, j.presents);
  // The main run loop commits the layers it finds changed when it goes to sleep.
  if (presents) CFRunLoopWakeUp(CFRunLoopGetMain());
  SetStatus(*j.progress, j.fails ? 5 : 4);
  CallHandlers(j.completed, j.buffer);
  objc_release(j.buffer);
  objc_autoreleasePoolPop(pool);
  {
    std::lock_guard lock(gpuMu);
    GPUQueue().unfinished--;
  }
  gpuChanged.notify_all();
}

// Waits until every buffer committed so far has completed.
void WaitUntilIdle() {
  if (onGPU) return;
  std::unique_lock lock(gpuMu);
  gpuChanged.wait(lock, [] { return GPUQueue().unfinished == 0; });
}

void GPUThread() {
  onGPU = true;
  Queue& q = GPUQueue();
  for (;;) {
    Job j;
    {
      std::unique_lock lock(gpuMu);
      gpuChanged.wait(lock, [&] { return !q.jobs.empty() || q.stop; });
      if (q.jobs.empty()) return;
      j = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    RunJob(j);
  }
}

void Commit(id self, SEL) {
  CommandBufferState& cb = commandBufferState(self);
  {
    std::lock_guard lock(gpuMu);
    if (cb.progress->status != 0) return;
  }
  Event("commit");
  Count("commits");
  Job j;
  if (const auto v = script::Member(script::Script(), "fail_commit"); v.is_string()) {
    j.fails = true;
    cb.error = objc_retain(MakeError(v.get<std::string>()));
  }
  for (Pass& p : cb.passes) {
    p.uses.push_back(p.target);
    for (const Command& c : p.commands) {
      if (c.kind == Command::FragmentTexture && IsA(c.obj, Types().texture)) p.uses.push_back(c.obj);
      if (c.kind == Command::Draw && !j.fails) Count("draws");
    }
  }
  j.passes = std::move(cb.passes);
  j.presents = std::move(cb.presents);
  j.scheduled = std::move(cb.scheduledHandlers);
  j.completed = std::move(cb.completedHandlers);
  cb.passes.clear();
  cb.presents.clear();
  cb.scheduledHandlers.clear();
  cb.completedHandlers.clear();
  j.progress = cb.progress;
  if (!j.scheduled.empty() || !j.completed.empty()) j.buffer = objc_retain(self);
  // A scripted failure is known at commit: the buffer draws nothing and completes
  // with its error there, after those committed before it.
  if (j.fails) WaitUntilIdle();
  {
    std::lock_guard lock(gpuMu);
    for (const Pass& p : j.passes)
      for (id t : p.uses) textureState(t).gpuUses++;
    j.progress->status = 2;
    GPUQueue().unfinished++;
  }
  if (j.fails) {
    RunJob(j);
    return;
  }
  {
    std::lock_guard lock(gpuMu);
    Queue& q = GPUQueue();
    q.jobs.push_back(std::move(j));
    q.Start();
  }
  gpuChanged.notify_all();
}

// Waits until the buffer reached a status (never for one not committed).
void WaitForStatus(id self, NSUInteger status) {
  const std::shared_ptr<Progress> p = commandBufferState(self).progress;
  std::unique_lock lock(gpuMu);
  if (p->status == 0 || onGPU) return;
  gpuChanged.wait(lock, [&] { return p->status >= status; });
}

// Handlers are added before the commit, as Metal requires.
void AddHandler(id self, void* block, bool completed) {
  CommandBufferState& cb = commandBufferState(self);
  if (!block || Status(self) != 0) return;
  (completed ? cb.completedHandlers : cb.scheduledHandlers).push_back(_Block_copy(block));
}

void PresentDrawable(id self, SEL, id drawable) {
  Event("presentDrawable:");
  CommandBufferState& cb = commandBufferState(self);
  if (!drawable || Status(self) != 0) return;
  cb.presents.push_back(objc_retain(drawable));
}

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
                   .Method("newBufferWithBytes:length:options:", NewBufferWithBytes)
                   .Method("respondsToSelector:", DeviceResponds)
                   .Method("name", +[](id, SEL) { return Str("Software GPU"); })
                   .Register();
    k.queue = objc::ClassDef("MTLCommandQueue")
                  .Method("commandBuffer", CommandBuffer)
                  // For the layers' stand-in, whose test reads show what was committed.
                  .ClassMethod("_zrWaitUntilIdle", +[](id, SEL) { WaitUntilIdle(); })
                  .Register();
    k.passAttachment =
        objc::ClassDef("MTLRenderPassColorAttachmentDescriptor")
            .State(passAttachmentState)
            .Method("setTexture:",
                    +[](id self, SEL, id t) {
                      objc_retain(t);
                      objc_release(passAttachmentState(self).texture);
                      passAttachmentState(self).texture = t;
                    })
            .Method("setLoadAction:", +[](id self, SEL, NSUInteger a) { passAttachmentState(self).load = a; })
            .Method("setStoreAction:", +[](id self, SEL, NSUInteger a) { passAttachmentState(self).store = a; })
            .Method("setClearColor:", +[](id self, SEL, MTLClearColor c) { passAttachmentState(self).clear = c; })
            .Register();
    k.passArray = objc::ClassDef("MTLRenderPassColorAttachmentDescriptorArray")
                      .State(passArrayState)
                      .Method("objectAtIndexedSubscript:",
                              +[](id self, SEL, NSUInteger i) { return i == 0 ? passArrayState(self).attachment : nullptr; })
                      .Register();
    k.passDescriptor = objc::ClassDef("MTLRenderPassDescriptor")
                           .State(passDescriptorState)
                           .ClassMethod("renderPassDescriptor", PassDescriptorNew)
                           .Method("colorAttachments", +[](id self, SEL) { return passDescriptorState(self).attachments; })
                           .Register();
    k.commandBuffer =
        objc::ClassDef("MTLCommandBuffer")
            .State(commandBufferState)
            .Method("respondsToSelector:", CommandBufferResponds)
            .Method("renderCommandEncoderWithDescriptor:", RenderEncoder)
            .Method("blitCommandEncoder", +[](id, SEL) { return objc_autorelease(New(Types().blitEncoder)); })
            .Method("commit", Commit)
            .Method("presentDrawable:", PresentDrawable)
            .Method("waitUntilScheduled",
                    +[](id self, SEL) {
                      Event("waitUntilScheduled");
                      WaitForStatus(self, 3);
                    })
            .Method("waitUntilCompleted",
                    +[](id self, SEL) {
                      Event("waitUntilCompleted");
                      WaitForStatus(self, 4);
                    })
            .Method("addScheduledHandler:", +[](id self, SEL, void* block) { AddHandler(self, block, false); })
            .Method("addCompletedHandler:", +[](id self, SEL, void* block) { AddHandler(self, block, true); })
            .Method("status", +[](id self, SEL) { return Status(self); })
            .Method("error", +[](id self, SEL) { return Status(self) == 5 ? commandBufferState(self).error : nullptr; })
            .Register();
    k.blitEncoder = objc::ClassDef("MTLBlitCommandEncoder").Method("endEncoding", +[](id, SEL) {}).Register();
    k.encoder =
        objc::ClassDef("MTLRenderCommandEncoder")
            .State(encoderState)
            .Method("respondsToSelector:", EncoderResponds)
            .Method("setRenderPipelineState:",
                    +[](id self, SEL, id p) { Record(self, WithObject(Command::Pipeline, p, 0)); })
            .Method("setVertexBytes:length:atIndex:",
                    +[](id self, SEL, const void* b, NSUInteger n, NSUInteger i) {
                      Record(self, WithBytes(Command::VertexBytes, b, n, i));
                    })
            .Method("setFragmentBytes:length:atIndex:",
                    +[](id self, SEL, const void* b, NSUInteger n, NSUInteger i) {
                      Record(self, WithBytes(Command::FragmentBytes, b, n, i));
                    })
            .Method("setVertexBuffer:offset:atIndex:",
                    +[](id self, SEL, id buf, NSUInteger off, NSUInteger i) {
                      Record(self, WithObject(Command::VertexBuffer, buf, i, off));
                    })
            .Method("setFragmentBuffer:offset:atIndex:",
                    +[](id self, SEL, id buf, NSUInteger off, NSUInteger i) {
                      Record(self, WithObject(Command::FragmentBuffer, buf, i, off));
                    })
            .Method("setFragmentTexture:atIndex:",
                    +[](id self, SEL, id t, NSUInteger i) { Record(self, WithObject(Command::FragmentTexture, t, i)); })
            .Method("setFragmentSamplerState:atIndex:",
                    +[](id self, SEL, id s, NSUInteger i) { Record(self, WithObject(Command::Sampler, s, i)); })
            .Method("setScissorRect:",
                    +[](id self, SEL, MTLScissorRect r) {
                      Command c;
                      c.kind = Command::Scissor;
                      c.scissor = {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w),
                                   static_cast<int>(r.h)};
                      Record(self, std::move(c));
                    })
            .Method("drawPrimitives:vertexStart:vertexCount:instanceCount:",
                    +[](id self, SEL, NSUInteger prim, NSUInteger start, NSUInteger count, NSUInteger instances) {
                      Command c;
                      c.kind = Command::Draw;
                      c.primitive = prim, c.vertexStart = start, c.vertexCount = count, c.instances = instances;
                      Record(self, std::move(c));
                    })
            .Method("endEncoding", EndEncoding)
            .Register();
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
                    .Method("_zrLendPixels:", LendPixels)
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

EXPORT size_t zrmtl_texture_uploads(const void* texture, zrmtl_rect* out, size_t max) {
  id obj = objc::AsId(texture);
  if (!IsA(obj, Types().texture)) return 0;
  const auto& ups = textureState(obj).uploads;
  for (size_t i = 0; out && i < ups.size() && i < max; i++) out[i] = ups[i];
  return ups.size();
}

EXPORT void zrmtl_register_effect(const char* digest, void* fn) {
  mtlsw::RegisterEffect(digest, reinterpret_cast<mtlsw::EffectFn>(fn));
}

EXPORT void zrmtl_register_shader(const char* digest, void* fn) {
  mtlsw::RegisterShader(digest, reinterpret_cast<mtlsw::FragmentFn>(fn));
}

EXPORT size_t zrmtl_events(char* out, size_t size) {
  std::lock_guard lock(countMu);
  const std::string& s = Events();
  if (out && size) {
    const size_t n = std::min(size - 1, s.size());
    s.copy(out, n);
    out[n] = 0;
  }
  return s.size();
}

EXPORT void zrmtl_clear_events(void) {
  std::lock_guard lock(countMu);
  Events().clear();
}

EXPORT void zrmtl_wait_idle(void) { WaitUntilIdle(); }

EXPORT void zrmtl_set_workers(int n) { base::SetUsableCPUs(n); }

EXPORT long zrmtl_count(const char* what) {
  std::lock_guard lock(countMu);
  auto it = Counts().find(what ? what : "");
  return it == Counts().end() ? 0 : it->second;
}
