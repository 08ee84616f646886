#pragma once
// The part of the Metal Shading Language that the GPU renderer's shader text uses,
// as C++: vector types with swizzles, textures and samplers, function constants,
// address-space and stage markers, and derivatives over 2 × 2 pixel quads. The
// software GPU compiles the very shader text the program carries against it, all
// in float32 arithmetic.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

namespace msl {

using uint = uint32_t;

template <class T, int N>
struct vec;

// A swizzle: a view of some components of the vector it lives in (R is the
// vector type it reads as, so the vector's operators apply to it).
template <class R, class T, int N, int... I>
struct swz {
  T d[N];
  operator R() const { return R(d[I]...); }
  swz& operator=(const R& v) {
    int k = 0;
    ((d[I] = v.d[k++]), ...);
    return *this;
  }
};

#define MSL_VEC_OPS(N)                                                                               \
  vec() = default;                                                                                   \
  explicit vec(T s) {                                                                                \
    for (int i = 0; i < N; i++) d[i] = s;                                                            \
  }                                                                                                  \
  template <class U>                                                                                 \
  explicit vec(const vec<U, N>& o) {                                                                 \
    for (int i = 0; i < N; i++) d[i] = static_cast<T>(o.d[i]);                                       \
  }                                                                                                  \
  T& operator[](int i) { return d[i]; }                                                              \
  T operator[](int i) const { return d[i]; }                                                         \
  friend vec operator+(vec a, vec b) {                                                               \
    for (int i = 0; i < N; i++) a.d[i] += b.d[i];                                                    \
    return a;                                                                                        \
  }                                                                                                  \
  friend vec operator-(vec a, vec b) {                                                               \
    for (int i = 0; i < N; i++) a.d[i] -= b.d[i];                                                    \
    return a;                                                                                        \
  }                                                                                                  \
  friend vec operator*(vec a, vec b) {                                                               \
    for (int i = 0; i < N; i++) a.d[i] *= b.d[i];                                                    \
    return a;                                                                                        \
  }                                                                                                  \
  friend vec operator/(vec a, vec b) {                                                               \
    for (int i = 0; i < N; i++) a.d[i] /= b.d[i];                                                    \
    return a;                                                                                        \
  }                                                                                                  \
  friend vec operator+(vec a, T s) { return a + vec(s); }                                            \
  friend vec operator-(vec a, T s) { return a - vec(s); }                                            \
  friend vec operator*(vec a, T s) { return a * vec(s); }                                            \
  friend vec operator/(vec a, T s) { return a / vec(s); }                                            \
  friend vec operator+(T s, vec a) { return vec(s) + a; }                                            \
  friend vec operator-(T s, vec a) { return vec(s) - a; }                                            \
  friend vec operator*(T s, vec a) { return vec(s) * a; }                                            \
  friend vec operator/(T s, vec a) { return vec(s) / a; }                                            \
  friend vec operator-(vec a) {                                                                      \
    for (int i = 0; i < N; i++) a.d[i] = -a.d[i];                                                    \
    return a;                                                                                        \
  }                                                                                                  \
  vec& operator+=(vec o) { return *this = *this + o; }                                               \
  vec& operator-=(vec o) { return *this = *this - o; }                                               \
  vec& operator*=(vec o) { return *this = *this * o; }                                               \
  vec& operator/=(vec o) { return *this = *this / o; }                                               \
  vec& operator*=(T s) { return *this = *this * s; }                                                 \
  vec& operator/=(T s) { return *this = *this / s; }

template <class T>
struct vec<T, 2> {
  union {
    T d[2];
    struct {
      T x, y;
    };
    struct {
      T r, g;
    };
    swz<vec<T, 2>, T, 2, 0, 1> xy;
    swz<vec<T, 2>, T, 2, 1, 0> yx;
  };
  vec(T a, T b) : d{a, b} {}
  MSL_VEC_OPS(2)
};

template <class T>
struct vec<T, 3> {
  union {
    T d[3];
    struct {
      T x, y, z;
    };
    struct {
      T r, g, b;
    };
    swz<vec<T, 2>, T, 3, 0, 1> xy;
    swz<vec<T, 3>, T, 3, 0, 1, 2> xyz;
    swz<vec<T, 3>, T, 3, 0, 1, 2> rgb;
  };
  vec(T a, T b, T c) : d{a, b, c} {}
  vec(vec<T, 2> a, T c) : d{a.d[0], a.d[1], c} {}
  MSL_VEC_OPS(3)
};

template <class T>
struct vec<T, 4> {
  union {
    T d[4];
    struct {
      T x, y, z, w;
    };
    struct {
      T r, g, b, a;
    };
    swz<vec<T, 2>, T, 4, 0, 1> xy;
    swz<vec<T, 2>, T, 4, 2, 3> zw;
    swz<vec<T, 2>, T, 4, 0, 2> xz;
    swz<vec<T, 2>, T, 4, 1, 3> yw;
    swz<vec<T, 2>, T, 4, 2, 1> zy;
    swz<vec<T, 2>, T, 4, 0, 3> xw;
    swz<vec<T, 3>, T, 4, 0, 1, 2> xyz;
    swz<vec<T, 3>, T, 4, 0, 1, 2> rgb;
    swz<vec<T, 4>, T, 4, 3, 3, 3, 3> aaaa;
    swz<vec<T, 4>, T, 4, 3, 2, 1, 0> wzyx;
  };
  vec(T a, T b, T c, T e) : d{a, b, c, e} {}
  vec(vec<T, 3> a, T e) : d{a.d[0], a.d[1], a.d[2], e} {}
  vec(vec<T, 2> a, vec<T, 2> b) : d{a.d[0], a.d[1], b.d[0], b.d[1]} {}
  vec(vec<T, 2> a, T c, T e) : d{a.d[0], a.d[1], c, e} {}
  MSL_VEC_OPS(4)
};
#undef MSL_VEC_OPS

using float2 = vec<float, 2>;
using float3 = vec<float, 3>;
using float4 = vec<float, 4>;
using int2 = vec<int32_t, 2>;
using uint2 = vec<uint32_t, 2>;
static_assert(sizeof(float4) == 16 && sizeof(int2) == 8 && sizeof(float2) == 8 && sizeof(float3) == 12);

// Scalar functions, declared here so that they hide the C library's.
inline float abs(float v) { return std::fabs(v); }
inline int32_t abs(int32_t v) { return v < 0 ? -v : v; }
inline float min(float a, float b) { return b < a ? b : a; }
inline float max(float a, float b) { return a < b ? b : a; }
inline int32_t min(int32_t a, int32_t b) { return b < a ? b : a; }
inline int32_t max(int32_t a, int32_t b) { return a < b ? b : a; }
inline uint32_t min(uint32_t a, uint32_t b) { return b < a ? b : a; }
inline uint32_t max(uint32_t a, uint32_t b) { return a < b ? b : a; }
inline float clamp(float v, float lo, float hi) { return min(max(v, lo), hi); }
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return min(max(v, lo), hi); }
inline float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
inline float floor(float v) { return std::floor(v); }
inline float sqrt(float v) { return std::sqrt(v); }
inline float exp(float v) { return std::exp(v); }
inline float pow(float a, float b) { return std::pow(a, b); }
inline float atan2(float y, float x) { return std::atan2(y, x); }
inline float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// Component-wise forms for each vector type (plain overloads, so that swizzles
// convert into them).
#define MSL_VEC_FUNCS(V, T, N)                                                                    \
  inline V msl_map(V a, T (*f)(T)) {                                                              \
    for (int i = 0; i < N; i++) a.d[i] = f(a.d[i]);                                               \
    return a;                                                                                     \
  }                                                                                               \
  inline V abs(V a) { return msl_map(a, abs); }                                                   \
  inline V min(V a, V b) {                                                                        \
    for (int i = 0; i < N; i++) a.d[i] = min(a.d[i], b.d[i]);                                     \
    return a;                                                                                     \
  }                                                                                               \
  inline V max(V a, V b) {                                                                        \
    for (int i = 0; i < N; i++) a.d[i] = max(a.d[i], b.d[i]);                                     \
    return a;                                                                                     \
  }                                                                                               \
  inline V min(V a, T b) { return min(a, V(b)); }                                                 \
  inline V max(V a, T b) { return max(a, V(b)); }                                                 \
  inline V max(T a, V b) { return max(V(a), b); }                                                 \
  inline V min(T a, V b) { return min(V(a), b); }                                                \
  inline V clamp(V v, V lo, V hi) { return min(max(v, lo), hi); }                                \
  inline V clamp(V v, T lo, T hi) { return min(max(v, V(lo)), V(hi)); }

MSL_VEC_FUNCS(float2, float, 2)
MSL_VEC_FUNCS(float3, float, 3)
MSL_VEC_FUNCS(float4, float, 4)
MSL_VEC_FUNCS(int2, int32_t, 2)
#undef MSL_VEC_FUNCS

#define MSL_FLOAT_FUNCS(V, N)                                                   \
  inline V saturate(V a) { return msl_map(a, saturate); }                       \
  inline V floor(V a) { return msl_map(a, floor); }                             \
  inline V sqrt(V a) { return msl_map(a, sqrt); }                               \
  inline V exp(V a) { return msl_map(a, exp); }                                 \
  inline V sign(V a) { return msl_map(a, sign); }                               \
  inline float dot(V a, V b) {                                                  \
    float s = a.d[0] * b.d[0];                                                  \
    for (int i = 1; i < N; i++) s += a.d[i] * b.d[i];                           \
    return s;                                                                   \
  }                                                                             \
  inline float length(V a) { return sqrt(dot(a, a)); }                         \
  inline V mix(V a, V b, float t) { return a + (b - a) * t; }                   \
  inline V mix(V a, V b, V t) { return a + (b - a) * t; }                      \
  inline V pow(V a, V b) {                                                      \
    for (int i = 0; i < N; i++) a.d[i] = pow(a.d[i], b.d[i]);                   \
    return a;                                                                   \
  }

MSL_FLOAT_FUNCS(float2, 2)
MSL_FLOAT_FUNCS(float3, 3)
MSL_FLOAT_FUNCS(float4, 4)
#undef MSL_FLOAT_FUNCS

inline float3 cross(float3 a, float3 b) {
  return float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Derivatives: the software GPU runs the four fragments of a 2 × 2 quad, each
// recording the values it takes derivatives of, and runs them again with the
// values of their neighbours until the values repeat (see quadRun in swgpu).
struct quadState {
  int lane = 0;  // (x & 1) + 2 × (y & 1)
  std::vector<float4> now[4];
  const std::vector<float4>* before = nullptr;  // four lists, from the last run
  // Records v for this lane and gives its derivative from the last run's lists.
  float4 take(float4 v, bool alongY) {
    std::vector<float4>& mine = now[lane];
    const size_t idx = mine.size();
    mine.push_back(v);
    if (!before) return float4(0.0f);
    // Fine derivatives: the two lanes of this fragment's row or column.
    const int a = alongY ? (lane & 1) : (lane & 2);
    const int b = alongY ? a + 2 : a + 1;
    if (idx >= before[a].size() || idx >= before[b].size()) return float4(0.0f);
    return before[b][idx] - before[a][idx];
  }

  // The last results of pure functions a worker's fragments computed (REUSED), by
  // the site that computed them and the bits of their arguments: the pixels of one
  // instance ask for the same few again and again (its corner shapes, the values
  // of a row), often in turn (a border's outer and inner shape, a clip's). Two ways
  // of eight sets, chosen by a hash of the site and the bits, so that values asked
  // for in turn are each found at the first or second look.
  struct kept {
    const void* site = nullptr;
    uint64_t key[4]{};
    alignas(16) unsigned char value[128];
  };
  // And of pow by the bits of its operands, one way of 64: a gradient's colours take
  // the same powers at every pixel of it.
  struct power {
    uint64_t key;
    float value;
  };
  power powers[64];
  quadState() {
    for (power& p : powers) p = {0, std::pow(0.0f, 0.0f)};
  }
  float pow(float a, float b) {
    uint32_t ba, bb;
    std::memcpy(&ba, &a, 4);
    std::memcpy(&bb, &b, 4);
    const uint64_t key = (uint64_t{ba} << 32) | bb;
    power& p = powers[((key ^ (key >> 29)) * 0x9e3779b97f4a7c15ull) >> 58];
    if (p.key != key) p = {key, std::pow(a, b)};
    return p.value;
  }

  // The last instance a specialised fragment function summarised for its pixels of
  // provably full coverage (program.cpp), by the function and the instance's
  // address: an address names the same instance only while the buffers drawn from
  // stay as they are, so the software GPU forgets the note at each piece of work
  // it takes (a tile of one render).
  const void* noteSite = nullptr;
  const void* noteInstance = nullptr;
  alignas(64) unsigned char note[2048];
  void forgetNote() { noteSite = noteInstance = nullptr; }

  static constexpr int kSets = 8;
  kept memo[kSets][2];
  uint8_t memoOlder[kSets]{};  // the way to replace next
  static int memoSet(const void* site, const uint64_t (&key)[4]) {
    uint64_t h = reinterpret_cast<uintptr_t>(site) ^ key[0];
    h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull ^ key[1];
    h = (h ^ (h >> 31)) * 0x94d049bb133111ebull ^ key[2];
    h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull ^ key[3];
    h = (h ^ (h >> 32)) * 0x9e3779b97f4a7c15ull;
    return static_cast<int>(h >> 61);
  }
};
extern thread_local quadState* currentQuad;

// The derivative functions over the quad q; a specialised copy of the shader text
// (swgpu's per-pipeline functions) inherits them with its own q, so that its
// fragments reach the quad without a thread-local look-up.
struct derivatives {
  quadState* q = nullptr;
  float4 derivative(float4 v, bool alongY) const { return q ? q->take(v, alongY) : float4(0.0f); }
  float dfdx(float v) const { return derivative(float4(v, 0, 0, 0), false).x; }
  float dfdy(float v) const { return derivative(float4(v, 0, 0, 0), true).x; }
  float2 dfdx(float2 v) const { return derivative(float4(v, 0, 0), false).xy; }
  float2 dfdy(float2 v) const { return derivative(float4(v, 0, 0), true).xy; }
  float fwidth(float v) const { return abs(dfdx(v)) + abs(dfdy(v)); }
  float2 fwidth(float2 v) const { return abs(dfdx(v)) + abs(dfdy(v)); }
  float pow(float a, float b) const { return q ? q->pow(a, b) : std::pow(a, b); }

  // make(args...) from the quad's memo when the same site (one lambda type, so one
  // place in one copy of the shader) made it from the same bits.
  template <class T, class F, class... A>
  T reused(F make, const A&... args) const {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(quadState::kept::value));
    // Keyed by bits (so 0 and −0 apart): the arguments are plain floats and
    // structures of them, without padding.
    static_assert((std::is_trivially_copyable_v<A> && ...) && (sizeof(A) + ...) <= sizeof(quadState::kept::key));
    static constexpr char site = 0;
    if (!q) return make(args...);
    uint64_t key[4]{};
    size_t at = 0;
    ((std::memcpy(reinterpret_cast<unsigned char*>(key) + at, &args, sizeof args), at += sizeof args), ...);
    const int set = quadState::memoSet(&site, key);
    quadState::kept* ways = q->memo[set];
    for (int w = 0; w < 2; w++) {
      const quadState::kept& k = ways[w];
      if (k.site == &site && k.key[0] == key[0] && k.key[1] == key[1] && k.key[2] == key[2] && k.key[3] == key[3]) {
        q->memoOlder[set] = static_cast<uint8_t>(1 - w);
        T v;
        std::memcpy(&v, k.value, sizeof v);
        return v;
      }
    }
    const T v = make(args...);
    const int w = q->memoOlder[set];
    quadState::kept& k = ways[w];
    q->memoOlder[set] = static_cast<uint8_t>(1 - w);
    k.site = &site;
    std::memcpy(k.key, key, sizeof key);
    std::memcpy(k.value, &v, sizeof v);
    return v;
  }
};

inline float dfdx(float v) { return derivatives{currentQuad}.dfdx(v); }
inline float dfdy(float v) { return derivatives{currentQuad}.dfdy(v); }
inline float2 dfdx(float2 v) { return derivatives{currentQuad}.dfdx(v); }
inline float2 dfdy(float2 v) { return derivatives{currentQuad}.dfdy(v); }
inline float fwidth(float v) { return derivatives{currentQuad}.fwidth(v); }
inline float2 fwidth(float2 v) { return derivatives{currentQuad}.fwidth(v); }

// Function constants of the pipeline being run; bit i set means constant i is
// true, and a constant the pipeline left undefined counts as true.
extern thread_local uint32_t currentConstants;
struct functionConstant {
  int index;
  operator bool() const { return (currentConstants >> index) & 1; }
};

// Textures and the sampler, implemented by the software GPU.
struct textureData;
enum class access { sample, read, write };
struct sampler {
  int unused = 0;
};
template <class T, access A = access::sample>
struct texture2d {
  const textureData* t = nullptr;
  float4 sample(sampler s, float2 uv) const;
  float4 read(uint2 at) const;
  uint get_width() const;
  uint get_height() const;
};
float4 textureSample(const textureData* t, float2 uv);
float4 textureRead(const textureData* t, uint2 at);
uint textureWidth(const textureData* t);
uint textureHeight(const textureData* t);
template <class T, access A>
float4 texture2d<T, A>::sample(sampler, float2 uv) const {
  return textureSample(t, uv);
}
template <class T, access A>
float4 texture2d<T, A>::read(uint2 at) const {
  return textureRead(t, at);
}
template <class T, access A>
uint texture2d<T, A>::get_width() const {
  return textureWidth(t);
}
template <class T, access A>
uint texture2d<T, A>::get_height() const {
  return textureHeight(t);
}

}  // namespace msl

// How the shader text declares a function constant when compiled as C++.
#define FUNCTION_CONSTANT(name, index) inline constexpr ::msl::functionConstant name{index};
// And a reused value: computed where used, as on the GPU (the per-pipeline copies
// in swgpu keep it instead).
#define REUSED(type, fn, ...) fn(__VA_ARGS__)
