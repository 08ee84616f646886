#pragma once
// A software GPU: instanced four-vertex triangle strips drawn into textures by the
// shader functions of a library, with perspective-correct varyings, derivatives
// over 2 × 2 pixel quads, scissors, function constants per pipeline, Metal's
// blend modes with dual-source factors, its pixel formats and rounding, and a
// linear clamp-to-edge sampler. The Metal stand-in and the renderer's tests run
// the program's shader text on it (compiled as C++ against msl.hpp).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/Metal/msl.hpp"

namespace mtlsw {

// Metal's pixel format numbers.
enum PixelFormat : int {
  R8Unorm = 10,
  RGBA8Unorm = 70,
  BGRA8Unorm = 80,
  RGBA16Float = 115,
  RGBA32Float = 125,
};
int BytesPerPixel(PixelFormat f);

}  // namespace mtlsw

// A texture: W × H pixels of Format, rows packed.
struct msl::textureData {
  int W = 0, H = 0;
  mtlsw::PixelFormat Format = mtlsw::BGRA8Unorm;
  std::vector<uint8_t> Bytes;

  // A pixel as the shader reads it (R, G, B, A; unused channels 0, alpha 1).
  msl::float4 load(int x, int y) const;
  // Writes a pixel, converted to the format as Metal does (normalised formats
  // clamp and round to nearest even, half floats round to nearest even).
  void store(int x, int y, msl::float4 v);
};

namespace mtlsw {

using Texture = msl::textureData;
Texture NewTexture(int w, int h, PixelFormat f);

// What a vertex function hands to the rasteriser: the clip-space position, the
// interpolated values and the flat ones.
struct Varyings {
  msl::float4 pos{0.0f};
  float v[12]{};
  uint32_t flat[2]{};
};

inline constexpr int kBuffers = 8;
inline constexpr int kTextures = 16;

// What a draw binds, by index; buffers point at their offset already.
struct Bindings {
  const void* vertexBuffers[kBuffers]{};
  const void* fragmentBuffers[kBuffers]{};
  const Texture* textures[kTextures]{};
};

struct FragmentOut {
  msl::float4 color{0.0f};
  msl::float4 second{0.0f};  // the second blend source
  bool discard = false;
};

using VertexFn = void (*)(uint32_t vid, uint32_t iid, const Bindings& b, Varyings& out);
using FragmentFn = void (*)(const void* data, const Varyings& in, const Bindings& b, FragmentOut& out);
// A fragment function compiled for one set of function constants: it reaches the
// quad it runs in through q rather than the thread's current one.
using SpecialFn = void (*)(msl::quadState* q, const Varyings& in, const Bindings& b, FragmentOut& out);
// The values the four lanes of a quad (its varyings in) take derivatives of, as
// far as they are known before running the fragments: each list the start of what
// the lane's fragment will record. A function with a seed takes its derivatives in
// control flow uniform across the quad (as Metal asks for defined derivatives): a
// lane whose pixel is not drawn runs only when a drawn lane's list differs.
using SeedFn = void (*)(const Varyings (&in)[4], std::vector<msl::float4> (&lists)[4]);

// The fragments of one instance along a row of pixels, for a function whose
// fragments there take no derivatives: varying k of pixel i is v[k][i] (for the
// varyings Ready named; the others null; n at most kSpanMax), and the value it
// would give is written to color[i], the second blend source being that colour's
// alpha. Ready gives the varyings instance iid's fragments read when they are such
// (bit k: v[k]), else 0, and may prepare in q what they share; Run computes n of
// them.
inline constexpr int kSpanMax = 66;  // the most pixels of one run
struct SpanIn {
  const float* v[12]{};
  int n = 0;
};
struct SpanStage {
  uint32_t (*Ready)(msl::quadState* q, const Bindings& b, uint32_t iid) = nullptr;
  void (*Run)(msl::quadState* q, const Bindings& b, uint32_t iid, const SpanIn& in, msl::float4* color) = nullptr;
  bool Avx2 = false;  // Run is the build for processors with AVX2
};

struct Function {
  std::string Name;
  VertexFn Vertex = nullptr;
  FragmentFn Fragment = nullptr;
  const void* Data = nullptr;
  // The fragment function specialised for these constants, or null where the
  // generic one serves.
  SpecialFn (*Specialised)(uint32_t constants) = nullptr;
  SeedFn Seed = nullptr;
  int Reads = 12;  // the fragment reads Varyings::v[0, Reads)
  // Of those, the ones the fragment reads under these constants (bit k: v[k]), or
  // null for all; the others are left 0.
  uint32_t (*ReadsFor)(uint32_t constants) = nullptr;
  // The specialised function's form for runs of a row under these constants, where
  // it has one: used only along with Specialised.
  SpanStage (*Spanned)(uint32_t constants) = nullptr;
};

// A compiled library: the functions of a source the software GPU knows.
struct Library {
  std::vector<Function> Functions;
  const Function* Find(std::string_view name) const;
};

// The library of a source: the renderer's program, an effect library (whose
// effect draws when a C++ version was registered under the digest of the
// library text, and draws nothing otherwise), an effect's complete library whose
// "shader_ps" was registered (RegisterShader), or an empty library.
std::shared_ptr<const Library> NewLibrary(std::string_view source);

// Lower-case hexadecimal SHA-256 of a library text.
std::string Digest(std::string_view text);

enum Blend : int { BlendNormal = 0, BlendHole = 1, BlendOpaque = 2 };

// Function constants: bit i true means constant i is true; an undefined constant
// counts as true, so the default defines none.
inline constexpr uint32_t kAllConstants = ~0u;

struct Pipeline {
  const Function* Vertex = nullptr;
  const Function* Fragment = nullptr;
  uint32_t Constants = kAllConstants;
  Blend Mode = BlendNormal;
  PixelFormat Format = BGRA8Unorm;
};

struct Scissor {
  int X = 0, Y = 0, W = 0, H = 0;
};

// Fills the whole texture with a premultiplied colour.
void Clear(Texture& t, msl::float4 c);
// Draws instanceCount instances of a four-vertex triangle strip into target,
// only inside the scissor. A pipeline whose format is not the target's, or that
// lacks a function, draws nothing.
void Draw(const Pipeline& p, Texture& target, Scissor sc, const Bindings& b, int instanceCount);

// One draw of a pass: Draw's arguments.
struct DrawCall {
  Pipeline Pipe;
  Scissor Clip;
  Bindings Bind;
  int Instances = 0;
};

// Draws the calls in order into target, as Draw would one after the other: the
// target is cut into tiles that workers (as many as base::UsableCPUs says) draw at
// once, each tile's instances in the order of the calls. With a clear colour the
// target is first filled with it, as Clear would, each tile by its worker.
void Render(Texture& target, const DrawCall* calls, size_t count, const msl::float4* clear = nullptr);

// The builds of the kernels chosen for the processor that draws took since the
// program started (a test control: which path a run takes): each Render counts its
// rasteriser and its byte conversion, and each of its calls with a row form that
// form, as built for the baseline x86-64 or for AVX2.
struct KernelBuilds {
  long Baseline = 0, Avx2 = 0;
};
KernelBuilds KernelsTaken();

// Makes the workers' pool exist now: the pool is destroyed (its threads joined) at
// exit after every static made after this call, so one whose destructor still
// renders calls it first.
void StartWorkers();

}  // namespace mtlsw
