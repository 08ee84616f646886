// The renderer's shader program and its effect libraries, compiled from the text
// the program carries, and the adapters between their entry points and the
// software GPU.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "base/cpus.hpp"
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

// The fragments of an instance whose value the program's fragment function takes
// from three coverages (its rectangle's, the inside of its border's, its clip
// rectangle's), its paint and its border's dashes: an untransformed fill or a
// plain fill, clipped by a rectangle or not at all. Their values are composed here by
// the function's own operations in its order (so with the same bits), from what
// the instance alone decides taken once per instance and tile: its corner shapes,
// its premultiplied colours, the Oklab values or stops of its gradient.

// One shape as rectCoverage sees it.
template <class P>
struct shapeNote {
  float4 rect{0.0f}, radii{0.0f};
  bool continuous = false;
  // The curves of continuous corners reach this far inside from both their edges
  // (the largest c.e of a corner with a radius), so no farther than this inside
  // from two opposite edges a pixel lies near none of them.
  float reach = 0.0f;
  typename P::ContShape shape{};  // contShape of the radii's sizes, as contCoverage takes it

  void set(P& prog, float4 r, float4 rad) {
    rect = r;
    radii = rad;
    continuous = P::kContinuous && prog.anyNegative(rad);
    if (!continuous) return;
    shape = prog.contShape(r, msl::abs(rad));
    for (const typename P::ContCorner& c : shape.c)
      if (c.r > 0.0f) reach = msl::max(reach, c.e);
  }

  // rectCoverage at p; for continuous corners contCoverage over the kept shape,
  // where contValue finds no corner near a point no nearer an edge than reach
  // (us < c.e and vv < c.e for none, with its distances from the edges, taken here
  // alike), so the box's area.
  float coverage(P& prog, float2 p) const {
    if (!continuous) return prog.rectCoverage(p, rect, radii);
    const float left = p.x - rect.x, top = p.y - rect.y;
    const float right = rect.x + rect.z - p.x, bottom = rect.y + rect.w - p.y;
    if ((top >= reach && bottom >= reach) || (left >= reach && right >= reach)) return prog.areaCoverage(p, rect);
    const float2 dc = prog.contValue(p, shape);
    if (dc.y < 0.5f) return prog.areaCoverage(p, rect);
    const float d = dc.x;
    if (msl::abs(d) > 2.0f) return d < 0.0f ? 1.0f : 0.0f;
    const float h = 0.0625f;
    const float dx = prog.contValue(p + float2(h, 0.0f), shape).x;
    const float dy = prog.contValue(p + float2(0.0f, h), shape).x;
    const float cov = msl::saturate(0.5f - d * h / msl::max(msl::abs(dx - d) + msl::abs(dy - d), 1e-6f));
    return msl::min(cov, prog.areaCoverage(p, rect));
  }

  // coverage at the n points (x[k], y[k]): first, for all, the box's area, and
  // whether coverage takes that (continuous corners: the reach test above; others:
  // rectCoverage's quadrant has no radius above 0), in loops of plain arithmetic
  // and selections the compiler vectorises, with the same operations in the same
  // order as areaCoverage; then coverage itself at the others. Wide where the
  // rows' function calling it is the one built for AVX2 (inlined into either).
  template <bool Wide>
  [[gnu::always_inline]] void coverRow(P& prog, const float* x, const float* y, int n, float* cov) const {
    const float rx = rect.x, ry = rect.y, rx1 = rect.x + rect.z, ry1 = rect.y + rect.w;
    // 1 where coverage needs more than the area, else 0 (ints, as wide as the
    // floats they come from, so that the loops stay vectorised); and how many.
    int32_t curved[mtlsw::kSpanMax];
    int any = 0;
    for (int k = 0; k < n; k++)
      cov[k] = msl::saturate(msl::min(rx1, x[k] + 0.5f) - msl::max(rx, x[k] - 0.5f)) *
               msl::saturate(msl::min(ry1, y[k] + 0.5f) - msl::max(ry, y[k] - 0.5f));
    if (continuous) {
      for (int k = 0; k < n; k++) {
        const float left = x[k] - rx, top = y[k] - ry, right = rx1 - x[k], bottom = ry1 - y[k];
        const bool away = ((top >= reach) & (bottom >= reach)) | ((left >= reach) & (right >= reach));
        curved[k] = away ? 0 : 1;
        any += curved[k];
      }
    } else {
      const float hx = rect.z * 0.5f, hy = rect.w * 0.5f;
      for (int k = 0; k < n; k++) {
        const float qx = (x[k] - rx) - hx, qy = (y[k] - ry) - hy;
        const float r = qy < 0.0f ? (qx < 0.0f ? radii.x : radii.y) : (qx < 0.0f ? radii.w : radii.z);
        curved[k] = r > 0.0f ? 1 : 0;
        any += curved[k];
      }
    }
    if (any == 0) return;
    if (!continuous) {
      for (int k = 0; k < n; k++)
        if (curved[k]) cov[k] = coverage(prog, float2(x[k], y[k]));
      return;
    }
    // Continuous corners: the pixels near a curve gathered and taken kLanes at a
    // time (a row's near its left corners, then those near its right ones).
    float gx[kSpanMax], gy[kSpanMax], area[kSpanMax], out[kSpanMax];
    int at[kSpanMax], m = 0;
    for (int k = 0; k < n; k++)
      if (curved[k]) at[m] = k, gx[m] = x[k], gy[m] = y[k], area[m++] = cov[k];
    if constexpr (Wide) curvedAvx2(prog, gx, gy, area, m, out);
    else curvedBase(prog, gx, gy, area, m, out);
    for (int j = 0; j < m; j++) cov[at[j]] = out[j];
  }

  // coverage of continuous corners at n points (x, y) that the reach test leaves to
  // contValue, area their box's areas, in loops of kLanes the compiler vectorises:
  // first the value of every point, and from it coverage where the curve is
  // farther than 2; then, for the points nearer (gathered again), the values a
  // sixteenth of a pixel along x and y, and coverage from those. The operations
  // and their order are coverage's and contValue's. Built for the baseline x86-64
  // and for AVX2 (eight lanes a step rather than four, the same results: AVX2
  // brings no fused multiply-adds, and none are made), the one the calling rows'
  // function was built for. Not inlined into it: there the compiler vectorises
  // contDist's loop less well, and the rows take more instructions than with the
  // call.
  static constexpr int kLanes = 8;
  static constexpr int kPadded = (kSpanMax + kLanes - 1) / kLanes * kLanes;
  [[gnu::noinline, gnu::target("avx2")]] void curvedAvx2(P& prog, const float* x, const float* y, const float* area,
                                                         int n, float* out) const {
    curved(prog, x, y, area, n, out);
  }
  [[gnu::noinline]] void curvedBase(P& prog, const float* x, const float* y, const float* area, int n,
                                    float* out) const {
    curved(prog, x, y, area, n, out);
  }
  [[gnu::always_inline]] void curved(P& prog, const float* x, const float* y, const float* area, int n,
                                     float* out) const {
    constexpr float h = 0.0625f;
    float px[kPadded], py[kPadded], value[kPadded];
    int32_t near[kPadded];
    // The last block padded with the last point.
    std::copy_n(x, n, px), std::copy_n(y, n, py);
    for (int k = n; k % kLanes != 0; k++) px[k] = x[n - 1], py[k] = y[n - 1];
    for (int b = 0; b < n; b += kLanes) contLanes(prog, px + b, py + b, value + b, near + b);
    // Those whose value decides: the area where no corner is near, else full or none.
    int edge[kPadded], m = 0;
    float ex[kPadded], ey[kPadded];
    for (int k = 0; k < n; k++) {
      const float d = value[k];
      out[k] = near[k] ? (d < 0.0f ? 1.0f : 0.0f) : area[k];
      if (near[k] && !(msl::abs(d) > 2.0f)) edge[m] = k, ex[m] = x[k], ey[m++] = y[k];
    }
    for (int k = m; k % kLanes != 0; k++) edge[k] = edge[m - 1], ex[k] = ex[m - 1], ey[k] = ey[m - 1];
    for (int b = 0; b < m; b += kLanes) {
      float sx[kLanes], sy[kLanes], dx[kLanes], dy[kLanes], d[kLanes], a[kLanes], cov[kLanes];
      int32_t unused[kLanes];
      for (int l = 0; l < kLanes; l++) sx[l] = ex[b + l] + h, sy[l] = ey[b + l] + 0.0f;  // p + float2(h, 0)
      contLanes(prog, sx, sy, dx, unused);
      for (int l = 0; l < kLanes; l++) sx[l] = ex[b + l] + 0.0f, sy[l] = ey[b + l] + h;  // p + float2(0, h)
      contLanes(prog, sx, sy, dy, unused);
      for (int l = 0; l < kLanes; l++) d[l] = value[edge[b + l]], a[l] = area[edge[b + l]];
      for (int l = 0; l < kLanes; l++) {
        const float c = msl::saturate(0.5f - d[l] * h / msl::max(msl::abs(dx[l] - d[l]) + msl::abs(dy[l] - d[l]), 1e-6f));
        cov[l] = msl::min(c, a[l]);
      }
      for (int l = 0; l < kLanes && b + l < m; l++) out[edge[b + l]] = cov[l];
    }
  }

  // contValue at kLanes points: its value, and whether a corner was near (its y
  // above 0.5). A corner no lane is near leaves the values as they are.
  [[gnu::always_inline]] void contLanes(P& prog, const float* x, const float* y, float* value, int32_t* near) const {
    const float4 r = shape.rect;
    float left[kLanes], top[kLanes], right[kLanes], bottom[kLanes];
    for (int l = 0; l < kLanes; l++) {
      left[l] = x[l] - r.x, top[l] = y[l] - r.y, right[l] = r.x + r.z - x[l], bottom[l] = r.y + r.w - y[l];
      value[l] = msl::max(msl::max(-left[l], -top[l]), msl::max(-right[l], -bottom[l]));
      near[l] = 0;
    }
    for (int k = 0; k < 4; k++) {
      const typename P::ContCorner c = shape.c[k];
      if (!(c.r > 0.0f)) continue;
      // contValue's us and vv of corner k.
      const float* u = k == 0 || k == 3 ? left : right;
      const float* v = k < 2 ? top : bottom;
      // Which lanes: compared as whole vectors (as a loop over the lanes the
      // compiler compares them one at a time), then 1 or 0 each.
      typedef float lanesF __attribute__((vector_size(kLanes * sizeof(float))));
      typedef int32_t lanesI __attribute__((vector_size(kLanes * sizeof(float))));
      lanesF uu, vv;
      std::memcpy(&uu, u, sizeof uu);
      std::memcpy(&vv, v, sizeof vv);
      const lanesF e = lanesF{} + c.e;
      const lanesI mask = (uu < e) & (vv < e);
      uint64_t words[sizeof mask / sizeof(uint64_t)];
      std::memcpy(words, &mask, sizeof mask);
      uint64_t any = 0;
      for (const uint64_t w : words) any |= w;
      if (!any) continue;
      for (int l = 0; l < kLanes; l++) {
        const float d = prog.contDist(c, u[l], v[l]);
        value[l] = mask[l] ? msl::max(value[l], d) : value[l];
        near[l] |= mask[l] & 1;
      }
    }
  }
};

// The paint function's value, with what it takes from the instance alone taken
// once: its own colour premultiplied, the Oklab values of its two colours, its
// direction, and the texels of its stops (up to kStops of them; beyond, the
// function itself).
template <class P>
struct paintNote {
  static constexpr int kStops = 16;
  int mode = 0;
  bool own = true;  // the program's paint function computes it
  float4 color{0.0f};  // a paint of the instance's colour alone: premul(color)
  float2 from{0.0f}, dir{0.0f};
  float span = 0.0f;  // max(dot(dir, dir), 0.0001)
  float3 labA{0.0f}, labB{0.0f};
  int stopCount = 0;
  const msl::textureData* stopsFrom = nullptr;  // the texture the texels are of
  float4 texels[2 * kStops];
  float3 stopLab[kStops], stopColor[kStops];

  void set(P& prog, const typename P::Inst& i, msl::texture2d<float> stops) {
    mode = int(i.params.z);
    color = prog.premul(i.color);
    const float4 g = i.grad;
    from = float2(g.xy);
    dir = float2(g.zw) - float2(g.xy);
    span = msl::max(msl::dot(dir, dir), 0.0001f);
    own = true;
    stopsFrom = stops.t;
    if (mode < 1 || mode > 7) {
      own = false;
    } else if (mode == 2) {
      labA = prog.oklab(i.color.rgb) * i.color.a;
      labB = prog.oklab(i.color2.rgb) * i.color2.a;
      own = false;
    } else if (mode >= 4) {
      const int first = int(i.color2.x);
      stopCount = int(i.color2.y);
      if (stopCount > kStops) return;
      for (int k = 0; k < stopCount; k++) {
        texels[2 * k] = prog.stopTexel(stops, 2 * (first + k));
        texels[2 * k + 1] = prog.stopTexel(stops, 2 * (first + k) + 1);
      }
      own = false;
      // stopsAt's colours of one stop as it mixes them.
      for (int k = 0; k < stopCount; k++) {
        const float4 c = texels[2 * k], d = texels[2 * k + 1];
        stopLab[k] = float3(d.y, d.z, d.w) * c.a;
        stopColor[k] = float3(c.rgb) * c.a;
      }
    }
  }

  // stopsAt over the kept texels.
  float4 stopsAt(P& prog, float t, bool lab, bool wide) const {
    const int n = stopCount;
    if (n <= 0) return float4(0.0f);
    float4 a = texels[0];
    float4 ad = texels[1];
    if (t <= ad.x) return prog.premul(a);
    float4 b = texels[2 * (n - 1)];
    float4 bd = texels[2 * (n - 1) + 1];
    if (t >= bd.x) return prog.premul(b);
    for (int k = 1; k <= n - 2; k++) {
      const float4 c = texels[2 * k];
      const float4 cd = texels[2 * k + 1];
      if (t < cd.x) {
        b = c;
        bd = cd;
        break;
      }
      a = c;
      ad = cd;
    }
    const float f = msl::saturate((t - ad.x) / msl::max(bd.x - ad.x, 1e-6f));
    const float alpha = msl::mix(a.a, b.a, f);
    if (lab) {
      const float3 la = float3(ad.y, ad.z, ad.w) * a.a;
      const float3 lb = float3(bd.y, bd.z, bd.w) * b.a;
      return prog.fromLab(msl::mix(la, lb, f), alpha, wide);
    }
    return float4(msl::mix(float3(a.rgb) * a.a, float3(b.rgb) * b.a, f), alpha);
  }

  // Whether at gives the instance's own colour everywhere.
  bool constant() const { return mode < 1 || mode > 7; }

  // Whether atRow gives at's values (those at takes from this note and not from the
  // program's paint function, but for the linear sRGB gradient and the stripes).
  bool rowWise(msl::texture2d<float> stops) const {
    return !own && stops.t == stopsFrom && (mode == 2 || (mode >= 4 && mode <= 7));
  }

  // at's values at the n points (x[k], y[k]) where rowWise says so: the same
  // operations in the same order as at, stopsAt and the program's fromLab, a stage
  // at a time over the whole row, so that all but glibc's atan2f and powf (called
  // as the pixel-by-pixel path calls them) run in loops the compiler vectorises.
  [[gnu::always_inline]] void atRow(P& prog, const float* x, const float* y, int n, const typename P::Inst& i,
                                    bool wide, float4* out) const {
    float t[mtlsw::kSpanMax];
    if (mode == 6 || mode == 7) {
      for (int k = 0; k < n; k++) {
        const float2 d = float2(x[k], y[k]) - from;
        t[k] = (msl::atan2(d.x, -d.y) - i.grad.z) * 0.15915494309189535f;
      }
      for (int k = 0; k < n; k++) t[k] = t[k] - msl::floor(t[k]);
    } else {
      for (int k = 0; k < n; k++) t[k] = msl::dot(float2(x[k], y[k]) - from, dir) / span;
      if (mode == 2)
        for (int k = 0; k < n; k++) t[k] = msl::saturate(t[k]);
    }
    // Colours in Oklab, premultiplied, and their alphas, channel by channel.
    float lab[3][mtlsw::kSpanMax], alpha[mtlsw::kSpanMax];
    if (mode == 2) {
      for (int k = 0; k < n; k++) {
        alpha[k] = msl::mix(i.color.a, i.color2.a, t[k]);
        const float3 v = msl::mix(labA, labB, t[k]);
        for (int ch = 0; ch < 3; ch++) lab[ch][k] = v.d[ch];
      }
      return fromLabRow(prog, lab, alpha, n, wide, out);
    }
    if (stopCount <= 0) {
      std::fill_n(out, n, float4(0.0f));
      return;
    }
    // stopsAt's choice of the stops a and b around each t (its loop as it is, so
    // NaN takes the same pair), or of the colour of an end (-1 the first, -2 the
    // last), as indices of stops; then its arithmetic over the row.
    int ia[mtlsw::kSpanMax], ib[mtlsw::kSpanMax];
    const int last = stopCount - 1;
    for (int k = 0; k < n; k++) {
      int a = 0, b = last;
      if (t[k] <= texels[1].x) {
        a = b = -1;
      } else if (t[k] >= texels[2 * last + 1].x) {
        a = b = -2;
      } else {
        for (int j = 1; j <= last - 1; j++) {
          if (t[k] < texels[2 * j + 1].x) {
            b = j;
            break;
          }
          a = j;
        }
      }
      ia[k] = a, ib[k] = b;
    }
    // The stops' positions and alphas, and their colours as mixed (Oklab or sRGB,
    // times alpha), gathered: an end's as stops of no alpha, its colour set after.
    const bool inLab = mode == 5 || mode == 7;
    float pa[mtlsw::kSpanMax], pb[mtlsw::kSpanMax], aa[mtlsw::kSpanMax], ab[mtlsw::kSpanMax];
    float ca[3][mtlsw::kSpanMax], cb[3][mtlsw::kSpanMax];
    for (int k = 0; k < n; k++) {
      const int a = ia[k] < 0 ? 0 : ia[k], b = ib[k] < 0 ? 0 : ib[k];
      const bool end = ia[k] < 0;
      pa[k] = texels[2 * a + 1].x, pb[k] = texels[2 * b + 1].x;
      aa[k] = end ? 0.0f : texels[2 * a].a, ab[k] = end ? 0.0f : texels[2 * b].a;
      const float3 va = inLab ? stopLab[a] : stopColor[a], vb = inLab ? stopLab[b] : stopColor[b];
      for (int ch = 0; ch < 3; ch++) ca[ch][k] = va.d[ch], cb[ch][k] = vb.d[ch];
    }
    float f[mtlsw::kSpanMax];
    for (int k = 0; k < n; k++) {
      f[k] = msl::saturate((t[k] - pa[k]) / msl::max(pb[k] - pa[k], 1e-6f));
      alpha[k] = msl::mix(aa[k], ab[k], f[k]);
      for (int ch = 0; ch < 3; ch++) lab[ch][k] = msl::mix(ca[ch][k], cb[ch][k], f[k]);
    }
    if (inLab) {
      fromLabRow(prog, lab, alpha, n, wide, out);
    } else {
      for (int k = 0; k < n; k++) out[k] = float4(lab[0][k], lab[1][k], lab[2][k], alpha[k]);
    }
    for (int k = 0; k < n; k++)
      if (ia[k] < 0) out[k] = prog.premul(texels[ia[k] == -1 ? 0 : 2 * last]);
  }

  // The program's fromLab at n colours (lab by channel): its Oklab-to-linear steps
  // in loops the compiler vectorises, then its toSRGB, channel by channel.
  [[gnu::always_inline]] static void fromLabRow(P& prog, const float (&lab)[3][mtlsw::kSpanMax], const float* alpha,
                                                int n, bool wide, float4* out) {
    float rgb[3][mtlsw::kSpanMax];
    for (int k = 0; k < n; k++) {
      // fromOklab(lab / alpha) up to its toSRGB.
      const float a = alpha[k];
      const float lx = lab[0][k] / a, ly = lab[1][k] / a, lz = lab[2][k] / a;
      float l = lx + 0.3963377774f * ly + 0.2158037573f * lz;
      float m = lx - 0.1055613458f * ly - 0.0638541728f * lz;
      float s = lx - 0.0894841775f * ly - 1.2914855480f * lz;
      l = l * l * l;
      m = m * m * m;
      s = s * s * s;
      rgb[0][k] = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
      rgb[1][k] = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
      rgb[2][k] = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
    }
    // The program's toSRGB, its power a call at a time where it takes one (not for
    // colours of no alpha, which fromLab returns as 0 before), its other steps over
    // the row.
    for (int ch = 0; ch < 3; ch++) {
      float* c = rgb[ch];
      float a[mtlsw::kSpanMax], power[mtlsw::kSpanMax];
      int32_t curve[mtlsw::kSpanMax];
      for (int k = 0; k < n; k++) {
        a[k] = msl::abs(c[k]);
        curve[k] = !(a[k] <= 0.0031308f) & !(alpha[k] <= 0.0f);
      }
      for (int k = 0; k < n; k++) power[k] = curve[k] ? prog.pow(a[k], 1.0f / 2.4f) : 0.0f;
      for (int k = 0; k < n; k++) {
        const float v = a[k] <= 0.0031308f ? a[k] * 12.92f : 1.055f * power[k] - 0.055f;
        c[k] = c[k] < 0.0f ? -v : v;
      }
    }
    for (int k = 0; k < n; k++) {
      float3 c(rgb[0][k], rgb[1][k], rgb[2][k]);
      if (!wide) c = msl::saturate(c);
      out[k] = alpha[k] <= 0.0f ? float4(0.0f) : float4(c * alpha[k], alpha[k]);
    }
  }

  float4 at(P& prog, float2 p, const typename P::Inst& i, bool wide, msl::texture2d<float> stops) const {
    if (constant()) return color;
    if (own || stops.t != stopsFrom) return prog.paint(p, i, wide, stops);
    if (mode == 2) {
      const float t = msl::saturate(msl::dot(p - from, dir) / span);
      const float alpha = msl::mix(i.color.a, i.color2.a, t);
      return prog.fromLab(msl::mix(labA, labB, t), alpha, wide);
    }
    if (mode == 4 || mode == 5) return stopsAt(prog, msl::dot(p - from, dir) / span, mode == 5, wide);
    if (mode == 6 || mode == 7) {
      const float2 d = p - from;
      const float t = (msl::atan2(d.x, -d.y) - i.grad.z) * 0.15915494309189535f;
      return stopsAt(prog, t - msl::floor(t), mode == 7, wide);
    }
    return prog.paint(p, i, wide, stops);
  }
};

template <uint32_t Mask>
struct fillNote {
  using P = msl::spec::program<Mask>;
  static constexpr bool general = P::kTransformed || P::kFill || P::kShadow || P::kGlyph || P::kSubpixel || P::kImage;

  bool composed = false;     // the instance's fragments are composed here
  bool plain = false;        // by the plain path (else the fill path)
  bool bordered = false;     // with a border
  bool dashed = false;       // of dashes (on the fill path)
  bool borderPaint = false;  // of the paint
  bool hasInner = false;     // whose inside has an area
  bool clip = false;         // clipped by a rectangle (else not at all)
  shapeNote<P> outer, inner, clipShape;
  paintNote<P> paint;
  float4 border{0.0f};  // the border's colour as the fill path multiplies it
  float opacity = 1.0f;

  void set(P& prog, const typename P::Inst& i, msl::texture2d<float> stops) {
    const float4 w = i.uv;
    const float kind = i.params.x;
    bordered = w.x > 0.0f || w.y > 0.0f || w.z > 0.0f || w.w > 0.0f;
    borderPaint = i.params.y > 1.5f;
    plain = P::kPlain && (!general || (kind < 0.5f && i.transform0.w < 0.5f && i.params.z < 0.5f && !bordered));
    dashed = !plain && bordered && i.params.y - (borderPaint ? 2.0f : 0.0f) > 0.5f;
    composed = plain || (P::kFill && kind < 0.5f && !(i.transform0.w > 0.5f));
    const float mode = i.transform1.w;  // clipCoverage's modes: 3 none, 0 a rectangle, else a mask
    clip = mode < 0.5f;
    if (!clip && !(mode > 2.5f)) composed = false;
    if (!composed) return;
    opacity = i.params.w;
    outer.set(prog, i.rect, i.radii);
    if (clip) clipShape.set(prog, i.clip, i.clipRadii);
    paint.set(prog, i, stops);
    if (plain || !bordered) return;
    const float4 box = float4(i.rect.x + w.w, i.rect.y + w.x, i.rect.z - w.y - w.w, i.rect.w - w.z - w.x);
    hasInner = prog.hasArea(box);
    if (hasInner) inner.set(prog, box, i.inner);
    border = borderPaint ? float4(float3(i.border.rgb) * i.border.a, i.border.a) : prog.premul(i.border);
  }

  // Whether the clip is taken at the frame point (world's x and y over its z, as
  // frameOf gives it for an untransformed instance) rather than at p.
  bool clipsAtFrame() const { return general && clip && !plain; }

  // The function's colour at the fragment at p (its second source is this colour's
  // alpha); frame is the frame point where clipsAtFrame says it is needed.
  float4 value(P& prog, float2 p, float2 frame, const typename P::Inst& i, bool wide, msl::texture2d<float> stops) const {
    // The clip is taken at p, or at the frame point on the fill path.
    return compose(prog, p, outer.coverage(prog, p), hasInner ? inner.coverage(prog, p) : 0.0f,
                   clip ? clipShape.coverage(prog, clipsAtFrame() ? frame : p) : 1.0f, i, wide, stops);
  }

  // That colour from the coverages at p of the outer shape, of the inside of the
  // border (where it has an area, else 0) and of the clip (where clipped, else 1).
  float4 compose(P& prog, float2 p, float cov, float innerCov, float clipCov, const typename P::Inst& i, bool wide,
                 msl::texture2d<float> stops) const {
    float4 res;
    if (plain) {
      res = paint.color * cov;
    } else {
      const float4 pc = paint.at(prog, p, i, wide, stops);
      res = (borderPaint ? paint.color : pc) * cov;
      if (bordered) {
        float bc = msl::saturate(cov - innerCov);
        if (dashed) bc = bc * prog.dash(p, i.rect, i.uv);
        const float4 b = (borderPaint ? pc * border : border) * bc;
        res = b + res * (1.0f - b.a);
      }
    }
    return res * clipCov * opacity;
  }

  // compose's colours at n pixels from their coverages (and where dashed, dash's
  // values there) and the paint's values there (paints; none where the paint is
  // the instance's own colour): the same operations channel by channel, in loops
  // the compiler vectorises.
  void composeRow(const float* cov, const float* innerCov, const float* clipCov, const float* dashes,
                  const float4* paints, int n, float4* out) const {
    // compose fills with the paint's value unless that paints the border.
    if (!paints) composeRowAs<false, false>(cov, innerCov, clipCov, dashes, paints, n, out);
    else if (borderPaint) composeRowAs<false, true>(cov, innerCov, clipCov, dashes, paints, n, out);
    else composeRowAs<true, false>(cov, innerCov, clipCov, dashes, paints, n, out);
  }

  template <bool FillPainted, bool LinePainted>
  [[gnu::always_inline]] void composeRowAs(const float* cov, const float* innerCov, const float* clipCov,
                                           const float* dashes, const float4* paints, int n, float4* out) const {
    const float4 c = paint.color;
    const auto fill = [&](int k, int ch) {
      if constexpr (FillPainted) return paints[k].d[ch];
      else return c.d[ch];
    };
    if (plain || !bordered) {
      for (int k = 0; k < n; k++)
        for (int ch = 0; ch < 4; ch++) out[k].d[ch] = ((fill(k, ch) * cov[k]) * clipCov[k]) * opacity;
      return;
    }
    const float4 line = borderPaint ? c * border : border;  // compose's border colour before its coverage
    // One loop with dashes and one without, each a loop the compiler vectorises.
    const auto row = [&](auto withDashes) {
      for (int k = 0; k < n; k++) {
        const float solid = msl::saturate(cov[k] - innerCov[k]);
        const float bc = decltype(withDashes)::value ? solid * dashes[k] : solid;
        float b[4];
        for (int ch = 0; ch < 4; ch++) {
          if constexpr (LinePainted) b[ch] = (paints[k].d[ch] * border.d[ch]) * bc;
          else b[ch] = line.d[ch] * bc;
        }
        const float keep = 1.0f - b[3];
        for (int ch = 0; ch < 4; ch++) out[k].d[ch] = ((b[ch] + (fill(k, ch) * cov[k]) * keep) * clipCov[k]) * opacity;
      }
    };
    if (dashed) row(std::true_type{});
    else row(std::false_type{});
  }
};

template <uint32_t Mask>
void psRun(msl::quadState* q, const Varyings& in, const Bindings& b, FragmentOut& out) {
  using P = msl::spec::program<Mask>;
  const typename P::PSOut o = P{{q}}.ps(fromVaryings<typename P::VOut>(in),
                                        static_cast<const typename P::Inst*>(b.fragmentBuffers[0]),
                                        *static_cast<const float4*>(b.fragmentBuffers[1]), tex(b, 0), tex(b, 1),
                                        tex(b, 2), tex(b, 4), tex(b, 9), msl::sampler{});
  out.color = o.color;
  out.second = o.alpha;
}

// Flattened: the shader's small vector operations inline into one body per set
// of constants rather than staying calls.
// What a worker noted of the instance its fragments under these constants last
// ran for (in its quad's note), made afresh for another.
template <uint32_t Mask>
inline constexpr char noteSite = 0;

template <uint32_t Mask>
const fillNote<Mask>& noteOf(msl::quadState* q, const Bindings& b, const typename fillNote<Mask>::P::Inst& inst) {
  using note = fillNote<Mask>;
  static_assert(sizeof(note) <= sizeof(msl::quadState::note) && alignof(note) <= 64 &&
                std::is_trivially_destructible_v<note>);
  note* n = std::launder(reinterpret_cast<note*>(q->note));
  if (q->noteSite != &noteSite<Mask> || q->noteInstance != &inst) {
    typename note::P prog{{q}};
    n = new (q->note) note;
    n->set(prog, inst, tex(b, 9));
    q->noteSite = &noteSite<Mask>;
    q->noteInstance = &inst;
  }
  return *n;
}

template <uint32_t Mask>
[[gnu::flatten]] void psSpecial(msl::quadState* q, const Varyings& in, const Bindings& b, FragmentOut& out) {
  using P = msl::spec::program<Mask>;
  if (!q) return psRun<Mask>(q, in, b, out);
  const auto& inst = static_cast<const typename P::Inst*>(b.fragmentBuffers[0])[in.flat[0]];
  const fillNote<Mask>& n = noteOf<Mask>(q, b, inst);
  if (!n.composed) return psRun<Mask>(q, in, b, out);
  P prog{{q}};
  // What the function takes derivatives of, as it would: fwidth(v.tex) first of all.
  prog.fwidth(float2(in.v[5], in.v[6]));
  const float2 frame = n.clipsAtFrame() ? prog.frameOf(fromVaryings<typename P::VOut>(in), inst).s : float2(0.0f);
  const float4 res = n.value(prog, float2(in.v[0], in.v[1]), frame,
                             inst, static_cast<const float4*>(b.fragmentBuffers[1])->z > 0.5f, tex(b, 9));
  out.color = res;
  out.second = float4(res.a);
}

// Composed fragments take derivatives of nothing they use: along a row they are
// their values alone, with no quad to run. They read p, and world where clipped
// at the frame point.
template <uint32_t Mask>
uint32_t psSpanReady(msl::quadState* q, const Bindings& b, uint32_t iid) {
  using P = msl::spec::program<Mask>;
  const fillNote<Mask>& n = noteOf<Mask>(q, b, static_cast<const typename P::Inst*>(b.fragmentBuffers[0])[iid]);
  if (!n.composed) return 0;
  return n.clipsAtFrame() ? 0x1fu : 0x3u;
}

template <uint32_t Mask, bool Wide>
[[gnu::always_inline]] inline void spanRun(msl::quadState* q, const Bindings& b, uint32_t iid, const SpanIn& in,
                                           float4* color) {
  using P = msl::spec::program<Mask>;
  const auto& inst = static_cast<const typename P::Inst*>(b.fragmentBuffers[0])[iid];
  const fillNote<Mask>& n = noteOf<Mask>(q, b, inst);
  P prog{{q}};
  const bool wide = static_cast<const float4*>(b.fragmentBuffers[1])->z > 0.5f;
  const msl::texture2d<float> stops = tex(b, 9);
  const float* px = in.v[0];
  const float* py = in.v[1];
  const int count = in.n;
  // value's coverages, a row's at a time.
  float cov[kSpanMax], innerCov[kSpanMax], clipCov[kSpanMax];
  n.outer.template coverRow<Wide>(prog, px, py, count, cov);
  if (n.hasInner) n.inner.template coverRow<Wide>(prog, px, py, count, innerCov);
  else std::fill_n(innerCov, count, 0.0f);
  if (n.clipsAtFrame()) {
    // frameOf's point for an untransformed instance (a composed one is not).
    const float *wx = in.v[2], *wy = in.v[3], *wz = in.v[4];
    float fx[kSpanMax], fy[kSpanMax];
    for (int k = 0; k < count; k++) fx[k] = wx[k] / wz[k], fy[k] = wy[k] / wz[k];
    n.clipShape.template coverRow<Wide>(prog, fx, fy, count, clipCov);
  } else if (n.clip) {
    n.clipShape.template coverRow<Wide>(prog, px, py, count, clipCov);
  } else {
    std::fill_n(clipCov, count, 1.0f);
  }
  float dashes[kSpanMax];
  if (n.dashed)
    for (int k = 0; k < count; k++) dashes[k] = prog.dash(float2(px[k], py[k]), inst.rect, inst.uv);
  if (n.plain || n.paint.constant()) return n.composeRow(cov, innerCov, clipCov, dashes, nullptr, count, color);
  // The paint's powers without the quad's memo: along a gradient's row they do not
  // repeat, and looking them up first costs more than it saves.
  P bare{{nullptr}};
  if (n.paint.rowWise(stops)) {
    float4 paints[kSpanMax];
    n.paint.atRow(bare, px, py, count, inst, wide, paints);
    return n.composeRow(cov, innerCov, clipCov, dashes, paints, count, color);
  }
  for (int k = 0; k < count; k++)
    color[k] = n.compose(bare, float2(px[k], py[k]), cov[k], innerCov[k], clipCov[k], inst, wide, stops);
}

// spanRun for the baseline x86-64 and again for AVX2, chosen once where the
// processor has it: its loops over a row then take eight floats a step instead of
// four, with the same results (AVX2 brings no fused multiply-adds; none are made).
template <uint32_t Mask>
[[gnu::flatten]] void psSpan(msl::quadState* q, const Bindings& b, uint32_t iid, const SpanIn& in, float4* color) {
  spanRun<Mask, false>(q, b, iid, in, color);
}

template <uint32_t Mask>
[[gnu::flatten, gnu::target("avx2")]] void psSpanAvx2(msl::quadState* q, const Bindings& b, uint32_t iid,
                                                      const SpanIn& in, float4* color) {
  spanRun<Mask, true>(q, b, iid, in, color);
}


// The constants the renderer makes its pipelines with: all (the general class),
// or one class's and the continuous corners' optionally. Of these, Of<Mask>::get(),
// else R{}.
template <class R, template <uint32_t> class Of>
R forConstants(uint32_t constants) {
  switch (constants & 0xffu) {
#define ZR_CLASS(bit) \
  case 1u << (bit):   \
    return Of<1u << (bit)>::get(); \
  case (1u << (bit)) | 2u: \
    return Of<(1u << (bit)) | 2u>::get();
    ZR_CLASS(2)
    ZR_CLASS(3)
    ZR_CLASS(4)
    ZR_CLASS(5)
    ZR_CLASS(6)
    ZR_CLASS(7)
#undef ZR_CLASS
    case 0xffu:
      return Of<0xffu>::get();
    default:
      return R{};
  }
}

template <uint32_t Mask>
struct specialOf {
  static SpecialFn get() { return psSpecial<Mask>; }
};
template <uint32_t Mask>
struct spansOf {
  static SpanStage get() {
    const bool avx2 = base::HasAvx2();
    return {psSpanReady<Mask>, avx2 ? psSpanAvx2<Mask> : psSpan<Mask>, avx2};
  }
};

SpecialFn psSpecialised(uint32_t constants) { return forConstants<SpecialFn, specialOf>(constants); }
SpanStage psSpanned(uint32_t constants) { return forConstants<SpanStage, spansOf>(constants); }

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
                      {"ps", nullptr, psProg, nullptr, psSpecialised, psSeed, kProgramVaryings, psReads, psSpanned},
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
