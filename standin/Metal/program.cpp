// The renderer's shader program and its effect libraries, compiled from the text
// the program carries, and the adapters between their entry points and the
// software GPU.
#include <map>
#include <mutex>
#include <string>

#include "ruvi/internal/gpu/shader.hpp"
#include "standin/Metal/effect.hpp"
#include "standin/Metal/swgpu.hpp"

namespace msl::prog {
#include "standin/Metal/shadertext.hpp"
}  // namespace msl::prog

// The program once more for each set of constants a pipeline of it is made with:
// the constants are compile-time values there, so that the branches they close
// fold away, as a GPU's specialised function has them; its fragments reach their
// quad through the derivatives base rather than a thread-local, and the values its
// pixels share through that quad's memo.
namespace msl::spec {
#undef FUNCTION_CONSTANT
#define FUNCTION_CONSTANT(name, index) static constexpr bool name = ((Mask >> (index)) & 1u) != 0;
#undef REUSED
#define REUSED(type, fn, ...) \
  this->template reused<type>([this](const auto&... x) -> type { return fn(x...); }, __VA_ARGS__)
template <uint32_t Mask>
struct program : derivatives {
#include "standin/Metal/shadertext.hpp"
};
#undef FUNCTION_CONSTANT
#define FUNCTION_CONSTANT(name, index) inline constexpr ::msl::functionConstant name{index};
#undef REUSED
#define REUSED(type, fn, ...) fn(__VA_ARGS__)
}  // namespace msl::spec

namespace msl::fx {
#include "ruvi/internal/gpu/metal/effect_head.metal"
#define EFFECT 1
#include "standin/Metal/shadertext.hpp"
#undef EFFECT
}  // namespace msl::fx

namespace mtlsw {
namespace {

using msl::float2;
using msl::float3;
using msl::float4;

msl::texture2d<float> tex(const Bindings& b, int i) { return msl::texture2d<float>{b.textures[i]}; }

// The varyings the program's vertex function writes: p, world and tex.
constexpr int kProgramVaryings = 7;

template <class V>
void toVaryings(const V& o, Varyings& out) {
  out.pos = o.pos;
  out.v[0] = o.p.x, out.v[1] = o.p.y;
  out.v[2] = o.world.x, out.v[3] = o.world.y, out.v[4] = o.world.z;
  out.v[5] = o.tex.x, out.v[6] = o.tex.y;
  out.flat[0] = o.inst;
}

template <class V>
V fromVaryings(const Varyings& in) {
  V o;
  o.pos = in.pos;
  o.p = float2(in.v[0], in.v[1]);
  o.world = float3(in.v[2], in.v[3], in.v[4]);
  o.tex = float2(in.v[5], in.v[6]);
  o.inst = in.flat[0];
  return o;
}

void vsProg(uint32_t vid, uint32_t iid, const Bindings& b, Varyings& out) {
  toVaryings(msl::prog::vs(vid, iid, static_cast<const msl::prog::Inst*>(b.vertexBuffers[0]),
                           *static_cast<const float4*>(b.vertexBuffers[1])),
             out);
}

void psProg(const void*, const Varyings& in, const Bindings& b, FragmentOut& out) {
  const msl::prog::PSOut o = msl::prog::ps(fromVaryings<msl::prog::VOut>(in),
                                           static_cast<const msl::prog::Inst*>(b.fragmentBuffers[0]),
                                           *static_cast<const float4*>(b.fragmentBuffers[1]), tex(b, 0), tex(b, 1),
                                           tex(b, 2), tex(b, 4), tex(b, 9), msl::sampler{});
  out.color = o.color;
  out.second = o.alpha;
}

// Flattened: the shader's small vector operations inline into one body per set
// of constants rather than staying calls.
template <uint32_t Mask>
[[gnu::flatten]] void psSpecial(msl::quadState* q, const Varyings& in, const Bindings& b, FragmentOut& out) {
  using P = msl::spec::program<Mask>;
  const typename P::PSOut o = P{{q}}.ps(fromVaryings<typename P::VOut>(in),
                                        static_cast<const typename P::Inst*>(b.fragmentBuffers[0]),
                                        *static_cast<const float4*>(b.fragmentBuffers[1]), tex(b, 0), tex(b, 1),
                                        tex(b, 2), tex(b, 4), tex(b, 9), msl::sampler{});
  out.color = o.color;
  out.second = o.alpha;
}

// The constants the renderer makes its pipelines with: all (the general class),
// or one class's and the continuous corners' optionally.
SpecialFn psSpecialised(uint32_t constants) {
  switch (constants & 0xffu) {
#define ZR_CLASS(bit) \
  case 1u << (bit):   \
    return psSpecial<1u << (bit)>; \
  case (1u << (bit)) | 2u: \
    return psSpecial<(1u << (bit)) | 2u>;
    ZR_CLASS(2)
    ZR_CLASS(3)
    ZR_CLASS(4)
    ZR_CLASS(5)
    ZR_CLASS(6)
    ZR_CLASS(7)
#undef ZR_CLASS
    case 0xffu:
      return psSpecial<0xffu>;
    default:
      return nullptr;
  }
}

// Without the constants of the general path (kGeneral) the program's fragment
// function never reaches frameOf, the one reader of world: it reads p and tex.
uint32_t psReads(uint32_t constants) {
  constexpr uint32_t general = 0xf9u;  // kTransformed, kFill, kShadow, kGlyph, kSubpixel, kImage
  return (constants & general) == 0 ? 0x63u : 0x7fu;
}

// The program's fragment function takes fwidth(v.tex) first of all, so each
// lane's list starts with its tex twice (along x, then along y).
void psSeed(const Varyings (&in)[4], std::vector<float4> (&lists)[4]) {
  for (int lane = 0; lane < 4; lane++) {
    const float4 t(in[lane].v[5], in[lane].v[6], 0.0f, 0.0f);
    lists[lane].assign(2, t);
  }
}

void passVS(uint32_t vid, uint32_t, const Bindings&, Varyings& out) { out.pos = msl::prog::passVS(vid).pos; }

msl::prog::PassOut passIn(const Varyings& in) {
  msl::prog::PassOut o;
  o.pos = in.pos;
  return o;
}

void downPS(const void*, const Varyings& in, const Bindings& b, FragmentOut& out) {
  out.color = msl::prog::down(passIn(in), tex(b, 0), *static_cast<const msl::prog::Pass*>(b.fragmentBuffers[0]));
  out.second = float4(out.color.a);
}

void blurPS(const void*, const Varyings& in, const Bindings& b, FragmentOut& out) {
  out.color = msl::prog::blur(passIn(in), tex(b, 0), *static_cast<const msl::prog::Pass*>(b.fragmentBuffers[0]));
  out.second = float4(out.color.a);
}

void vsEffect(uint32_t vid, uint32_t iid, const Bindings& b, Varyings& out) {
  toVaryings(msl::fx::vs(vid, iid, static_cast<const msl::fx::Inst*>(b.vertexBuffers[0]),
                         *static_cast<const float4*>(b.vertexBuffers[1])),
             out);
}

void effectPS(const void* data, const Varyings& in, const Bindings& b, FragmentOut& out) {
  const auto fn = reinterpret_cast<EffectFn>(const_cast<void*>(data));
  if (!fn) {
    out.discard = true;  // an effect without a C++ version draws nothing
    return;
  }
  msl::fx::currentEffect = fn;
  static const msl::fx::MaskedText none{};
  const void* masked = b.fragmentBuffers[2];
  const msl::fx::PSOut o = msl::fx::effect_ps(
      fromVaryings<msl::fx::VOut>(in), static_cast<const msl::fx::Inst*>(b.fragmentBuffers[0]),
      *static_cast<const float4*>(b.fragmentBuffers[1]),
      masked ? *static_cast<const msl::fx::MaskedText*>(masked) : none, tex(b, 0), tex(b, 3), tex(b, 4),
      msl::sampler{});
  msl::fx::currentEffect = nullptr;
  out.color = o.color;
  out.second = o.alpha;
}

std::mutex mu;
std::map<std::string, EffectFn, std::less<>>& effects() {
  static auto* m = new std::map<std::string, EffectFn, std::less<>>;
  return *m;
}
std::map<std::string, FragmentFn, std::less<>>& shaders() {
  static auto* m = new std::map<std::string, FragmentFn, std::less<>>;
  return *m;
}

}  // namespace

void RegisterEffect(std::string_view digest, EffectFn fn) {
  std::lock_guard lock(mu);
  effects()[std::string(digest)] = fn;
}

void RegisterShader(std::string_view digest, FragmentFn fn) {
  std::lock_guard lock(mu);
  shaders()[std::string(digest)] = fn;
}

std::shared_ptr<const Library> NewLibrary(std::string_view source) {
  auto lib = std::make_shared<Library>();
  if (source.find("shader_ps") != std::string_view::npos) {
    std::lock_guard lock(mu);
    if (auto it = shaders().find(Digest(source)); it != shaders().end()) {
      lib->Functions = {{"vs", vsProg, nullptr, nullptr}, {"shader_ps", nullptr, it->second, nullptr}};
      return lib;
    }
  }
  if (source == ruvi::gpu::ShaderSource()) {
    lib->Functions = {{"vs", vsProg, nullptr, nullptr},
                      {"ps", nullptr, psProg, nullptr, psSpecialised, psSeed, kProgramVaryings, psReads},
                      {"passVS", passVS, nullptr, nullptr},
                      {"down", nullptr, downPS, nullptr, nullptr, nullptr, 0},
                      {"blur", nullptr, blurPS, nullptr, nullptr, nullptr, 0}};
    return lib;
  }
  // An effect library: the macro line, the program, the head, the effect's own
  // source and the tail.
  if (source.starts_with("#define EFFECT") && source.find("// effect\n") != std::string_view::npos) {
    EffectFn fn = nullptr;
    {
      std::lock_guard lock(mu);
      auto it = effects().find(Digest(source));
      if (it != effects().end()) fn = it->second;
    }
    lib->Functions = {{"vs", vsEffect, nullptr, nullptr},
                      {"effect_ps", nullptr, effectPS, reinterpret_cast<const void*>(fn), nullptr, nullptr,
                       kProgramVaryings}};
  }
  return lib;
}

}  // namespace mtlsw
