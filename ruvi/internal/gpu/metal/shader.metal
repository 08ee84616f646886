// The GPU renderer's shader program: every scene operation is one instanced quad
// (a four-vertex triangle strip) whose fragments compute coverage from signed
// distances, the same rules as the CPU renderer's, so both draw the same picture.
// Colours arrive straight and sRGB-encoded; the fragments premultiply them and
// blending happens in sRGB space, with the per-channel coverage as the second
// blend source (dual-source blending).
//
// The text keeps to the part of the language that also compiles as C++ (against a
// small header of vector types, textures and function constants), so that a
// software GPU runs exactly these functions. Literals carry the f suffix, so that
// every operation is float32 in both.
#ifdef __METAL_VERSION__
#include <metal_stdlib>
using namespace metal;
// An undefined constant (an effect pipeline, an older library) counts as true.
#define FUNCTION_CONSTANT(name, index)                         \
  constant bool name##Given [[function_constant(index)]];      \
  constant bool name = is_function_constant_defined(name##Given) ? name##Given : true;
// A function of its arguments alone whose arguments repeat over many pixels (the
// instance's data, a row's coordinate): the GPU computes it where it is used; the
// software GPU, running one fragment at a time, keeps the last few results.
#define REUSED(type, fn, ...) fn(__VA_ARGS__)
#endif

FUNCTION_CONSTANT(kTransformed, 0)  // instances under a transform
FUNCTION_CONSTANT(kContinuous, 1)   // continuous corners (negative radii)
FUNCTION_CONSTANT(kPlain, 2)        // plain fills
FUNCTION_CONSTANT(kFill, 3)         // gradients, stripes, borders
FUNCTION_CONSTANT(kShadow, 4)       // box shadows and inner shadows
FUNCTION_CONSTANT(kGlyph, 5)        // mask glyphs
FUNCTION_CONSTANT(kSubpixel, 6)     // subpixel glyphs
FUNCTION_CONSTANT(kImage, 7)        // images and colour glyphs

// The function takes more than the plain fill's path.
#define kGeneral (kTransformed || kFill || kShadow || kGlyph || kSubpixel || kImage)

// One instanced quad; rectangles are (x, y, width, height), radii (top-left,
// top-right, bottom-right, bottom-left) with a negative radius for a continuous
// corner; params.x is the kind, params.w the opacity.
struct Inst {
  float4 rect;
  float4 radii;
  float4 inner;
  float4 color;
  float4 color2;
  float4 border;
  float4 grad;
  float4 uv;
  float4 clip;
  float4 clipRadii;
  float4 params;
  float4 transform0;  // (A, C, X, transformed flag)
  float4 transform1;  // (B, D, Y, clip mode)
  float4 transform2;  // (G, H, -, -)
};

struct VOut {
  float4 pos [[position]];
  float2 p;      // the point in the instance's own space
  float3 world;  // the frame point times its divisor, and the divisor
  float2 tex;
  uint inst [[flat]];
};

struct PSOut {
  float4 color [[color(0), index(0)]];
  float4 alpha [[color(0), index(1)]];
};

float3 frameH(Inst i, float2 q) {
  float3 h = float3(q, 1.0f);
  return float3(dot(i.transform0.xyz, h), dot(i.transform1.xyz, h), dot(float3(i.transform2.x, i.transform2.y, 1.0f), h));
}

vertex VOut vs(uint vid [[vertex_id]], uint iid [[instance_id]], constant Inst* insts [[buffer(0)]],
               constant float4& globals [[buffer(1)]]) {
  Inst i = insts[iid];
  float2 corner = float2(float(vid & 1u), float(vid >> 1u));
  float kind = i.params.x;
  float grow = 0.0f;
  if (kind < 0.5f || kind > 5.5f) {
    grow = 1.0f;
  } else if (kind < 1.5f) {
    grow = 3.0f * i.params.z + 1.0f;
  }
  float2 p = i.rect.xy - grow + corner * (float2(i.rect.zw) + 2.0f * grow);
  float3 h = frameH(i, p);
  if (i.transform0.w > 0.5f && h.z > 0.0f) {
    // One pixel's reach at this corner, from the map's Jacobian there.
    float2 s = float2(h.x / h.z, h.y / h.z);
    float a = (i.transform0.x - s.x * i.transform2.x) / h.z;
    float c = (i.transform0.y - s.x * i.transform2.y) / h.z;
    float b = (i.transform1.x - s.y * i.transform2.x) / h.z;
    float d = (i.transform1.y - s.y * i.transform2.y) / h.z;
    float2 e = float2(abs(d) + abs(c), abs(b) + abs(a)) / abs(a * d - b * c);
    p = p + (corner * 2.0f - 1.0f) * e;
    h = frameH(i, p);
  }
  VOut o;
  o.pos = float4(h.x / globals.x * 2.0f - h.z, -h.y / globals.y * 2.0f + h.z, 0.0f, h.z);
  o.p = p;
  o.world = h;
  o.tex = float2(i.uv.xy) + (p - float2(i.rect.xy)) / float2(i.rect.zw) * (float2(i.uv.zw) - float2(i.uv.xy));
  o.inst = iid;
  return o;
}

// Signed distances (pixels, negative inside) and coverage.

float coverage(float d) { return saturate(0.5f - d); }

// The area of the pixel square centred at p inside r: exact for square corners
// and for lines thinner than a pixel.
float areaCoverage(float2 p, float4 r) {
  return saturate(min(r.x + r.z, p.x + 0.5f) - max(r.x, p.x - 0.5f)) *
         saturate(min(r.y + r.w, p.y + 0.5f) - max(r.y, p.y - 0.5f));
}

float quadrantRadius(float2 q, float4 radii) {
  if (q.y < 0.0f) return q.x < 0.0f ? radii.x : radii.y;
  return q.x < 0.0f ? radii.w : radii.z;
}

float sdRoundRect(float2 p, float4 rect, float4 radii) {
  float2 half = float2(rect.z * 0.5f, rect.w * 0.5f);
  float2 q = p - float2(rect.xy) - half;
  float r = quadrantRadius(q, radii);
  float2 a = abs(q) - half + r;
  return length(max(a, 0.0f)) + min(max(a.x, a.y), 0.0f) - r;
}

bool anyNegative(float4 r) { return r.x < 0.0f || r.y < 0.0f || r.z < 0.0f || r.w < 0.0f; }

// A continuous corner of radius r: its curve leaves the edges at e = 1.528665 r,
// blended toward a quarter circle (ending at eff) when its side is too short.
struct ContCorner {
  float r;
  float e;
  float cx;
  float cy;
  float eff;
};

ContCorner contCorner(float r, float rh, float rv, float w, float h) {
  ContCorner c;
  c.r = r;
  c.e = 1.528665f * r;
  c.cx = saturate((1.528665f - w / max(r + rh, 1e-6f)) / 0.528665f);
  c.cy = saturate((1.528665f - h / max(r + rv, 1e-6f)) / 0.528665f);
  c.eff = c.e + (r - c.e) * max(c.cx, c.cy);
  return c;
}

// About the signed distance to the curve of corner c, u inside its vertical edge
// and v inside its horizontal one.
float contDist(ContCorner c, float u, float v) {
  float ax = max(0.0f, 1.0f - u / c.e);
  float ay = max(0.0f, 1.0f - v / c.e);
  float l = sqrt(ax * ax + ay * ay);
  float hi = max(ax, ay);
  float rho = hi > 0.0f ? min(min(ax, ay) / hi, 1.0f) : 0.0f;
  float P = (((-0.926054f * rho + 3.15601f) * rho - 3.64122f) * rho + 1.26803f) * rho + 0.268531f;
  float f1 = l + 1.0f - 1.0f / (1.0f - rho * rho * min(l, 1.0f) * P);
  float qx = max(0.0f, 1.528665f * ax - 0.528665f);
  float qy = max(0.0f, 1.528665f * ay - 0.528665f);
  float f2 = 0.654166f * sqrt(qx * qx + qy * qy) + 0.345834f;
  float s = ay > ax ? 1.0f : -1.0f;
  float w = saturate(0.5f - s + s * rho);
  float fx = f1 + (f2 - f1) * c.cx;
  float fy = f1 + (f2 - f1) * c.cy;
  return min(max(c.eff - u, c.eff - v), 0.0f) + c.e * (fx + (fy - fx) * w - 1.0f);
}

struct ContShape {
  float4 rect;
  ContCorner c[4];
};

ContShape contShape(float4 rect, float4 r) {
  ContShape s;
  s.rect = rect;
  s.c[0] = contCorner(r.x, r.y, r.w, rect.z, rect.w);
  s.c[1] = contCorner(r.y, r.x, r.z, rect.z, rect.w);
  s.c[2] = contCorner(r.z, r.w, r.y, rect.z, rect.w);
  s.c[3] = contCorner(r.w, r.z, r.x, rect.z, rect.w);
  return s;
}

// (value, 1 when the point is near a curve else 0).
float2 contValue(float2 p, ContShape s) {
  float left = p.x - s.rect.x;
  float top = p.y - s.rect.y;
  float right = s.rect.x + s.rect.z - p.x;
  float bottom = s.rect.y + s.rect.w - p.y;
  float value = max(max(-left, -top), max(-right, -bottom));
  float curved = 0.0f;
  float us[4] = {left, right, right, left};
  float vv[4] = {top, top, bottom, bottom};
  for (int k = 0; k < 4; k++) {
    ContCorner c = s.c[k];
    if (c.r > 0.0f && us[k] < c.e && vv[k] < c.e) {
      value = max(value, contDist(c, us[k], vv[k]));
      curved = 1.0f;
    }
  }
  return float2(value, curved);
}

float contCoverage(float2 p, float4 rect, float4 r) {
  ContShape s = REUSED(ContShape, contShape, rect, r);
  float2 dc = contValue(p, s);
  if (dc.y < 0.5f) return areaCoverage(p, rect);
  float d = dc.x;
  if (abs(d) > 2.0f) return d < 0.0f ? 1.0f : 0.0f;
  float h = 0.0625f;
  float dx = contValue(p + float2(h, 0.0f), s).x;
  float dy = contValue(p + float2(0.0f, h), s).x;
  float cov = saturate(0.5f - d * h / max(abs(dx - d) + abs(dy - d), 1e-6f));
  return min(cov, areaCoverage(p, rect));
}

// The distance inside the vertical edge at which the curve lies v inside the
// horizontal one.
float contInset(ContCorner c, float v) {
  if (v >= c.e || c.r <= 0.0f) return 0.0f;
  // A v a rounding step below 0 must not take a root of a negative number.
  float lo = v < c.r ? c.r - sqrt(max(v * (2.0f * c.r - v), 0.0f)) : 0.0f;
  float hi = c.e - sqrt(max(v * (2.0f * c.e - v), 0.0f));
  float dlo = contDist(c, lo, v);
  float dhi = contDist(c, hi, v);
  if (dlo <= 0.0f) return lo;
  if (dhi >= 0.0f) return hi;
  int side = 0;
  for (int k = 0; k < 5; k++) {  // regula falsi, Illinois rule
    float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    float dm = contDist(c, m, v);
    if (dm > 0.0f) {
      lo = m;
      dlo = dm;
      if (side == 1) dhi *= 0.5f;
      side = 1;
    } else {
      hi = m;
      dhi = dm;
      if (side == -1) dlo *= 0.5f;
      side = -1;
    }
  }
  return (lo * dhi - hi * dlo) / (dhi - dlo);
}

// Coverage of a rectangle with circular or continuous corners, capped at the
// exact area of its box so that shapes thinner than a pixel are not too dark.
float rectCoverage(float2 p, float4 rect, float4 radii) {
  if (kContinuous && anyNegative(radii)) return contCoverage(p, rect, abs(radii));
  float r = quadrantRadius(p - float2(rect.xy) - float2(rect.z * 0.5f, rect.w * 0.5f), radii);
  if (r > 0.0f) return min(coverage(sdRoundRect(p, rect, radii)), areaCoverage(p, rect));
  return areaCoverage(p, rect);
}

float localValue(float2 p, float4 rect, float4 r) {
  if (kContinuous && anyNegative(r)) return contValue(p, REUSED(ContShape, contShape, rect, abs(r))).x;
  return sdRoundRect(p, rect, r);
}

// Where a fragment lies in the frame, and the inverse map of a transformed
// instance (columns c0, c1, c2).
struct Frame {
  float2 s;
  float3 c0;
  float3 c1;
  float3 c2;
  bool perspective;
};

// An untransformed fragment at frame point s.
Frame plainFrame(float2 s) {
  Frame f;
  f.s = s;
  f.perspective = false;
  f.c0 = float3(1.0f, 0.0f, 0.0f);
  f.c1 = float3(0.0f, 1.0f, 0.0f);
  f.c2 = float3(0.0f, 0.0f, 1.0f);
  return f;
}

Frame frameOf(VOut v, Inst i) {
  Frame f = plainFrame(float2(v.world.x / v.world.z, v.world.y / v.world.z));
  if (kTransformed && i.transform0.w > 0.5f) {
    f.perspective = i.transform2.x != 0.0f || i.transform2.y != 0.0f;
    if (f.perspective) f.s = float2(v.pos.xy);
    float3 r0 = i.transform0.xyz;
    float3 r1 = i.transform1.xyz;
    float3 r2 = float3(i.transform2.x, i.transform2.y, 1.0f);
    f.c0 = cross(r1, r2);
    f.c1 = cross(r2, r0);
    f.c2 = cross(r0, r1);
  }
  return f;
}

float2 localOf(Frame f, float2 s) {
  float3 q = f.c0 * s.x + f.c1 * s.y + f.c2;
  return float2(q.x / q.z, q.y / q.z);
}

// Coverage in the instance's own space; under a transform 4 × 4 samples within
// the pixel's reach of the edge, where the CPU renderer takes them.
float localCoverage(float2 p, float4 rect, float4 radii, bool transformed, Frame f) {
  if (!(kTransformed && transformed)) return rectCoverage(p, rect, radii);
  float2 dx;
  float2 dy;
  float reach;
  if (f.perspective) {
    p = localOf(f, f.s);
    dx = localOf(f, f.s + float2(0.5f, 0.5f)) - p;
    dy = localOf(f, f.s + float2(0.5f, -0.5f)) - p;
    reach = 2.0f * max(abs(dx.x) + abs(dx.y), abs(dy.x) + abs(dy.y));
  } else {
    dx = dfdx(p);
    dy = dfdy(p);
    float2 a = (dx + dy) * 0.5f;
    float2 b = (dx - dy) * 0.5f;
    reach = 2.0f * max(abs(a.x) + abs(a.y), abs(b.x) + abs(b.y));
  }
  float d = localValue(p, rect, radii);
  if (d < -reach) return 1.0f;
  if (d > reach) return 0.0f;
  float n = 0.0f;
  for (int j = 0; j < 4; j++) {
    for (int k = 0; k < 4; k++) {
      float2 o = float2((float(k) + 0.5f) * 0.25f - 0.5f, (float(j) + 0.5f) * 0.25f - 0.5f);
      float2 q = f.perspective ? localOf(f, f.s + o) : p + dx * o.x + dy * o.y;
      if (localValue(q, rect, radii) <= 0.0f) n += 1.0f;
    }
  }
  return n * 0.0625f;
}

// Clip modes (transform1.w): 0 rounded clip rectangle in frame pixels, 1 clip
// mask covering clip, 2 the rectangle clip in the instance's own space times the
// mask covering clipRadii, 3 no clip.
float clipCoverage(float2 p, Inst i, Frame f, texture2d<float> clipMask, sampler smp) {
  float mode = i.transform1.w;
  if (mode > 2.5f) return 1.0f;
  if (mode < 0.5f) return rectCoverage(f.s, i.clip, i.clipRadii);
  if (mode > 1.5f) {
    float local = localCoverage(p, i.clip, float4(0.0f), i.transform0.w > 0.5f, f);
    return local * clipMask.sample(smp, (f.s - float2(i.clipRadii.xy)) / float2(i.clipRadii.zw)).a;
  }
  return clipMask.sample(smp, (f.s - float2(i.clip.xy)) / float2(i.clip.zw)).a;
}

// Colours.

float4 premul(float4 c) { return float4(float3(c.rgb) * c.a, c.a); }

float3 unpremul(float4 c) { return c.a > 0.0f ? float3(c.rgb) / c.a : float3(0.0f); }

float4 tint(float4 c, float4 t) { return c * float4(float3(t.rgb) * t.a, t.a); }

// Glyph coverage with contrast for dark text and the gamma correction of the
// text's brightness (the rule of scene::TextCoverage).
float textCoverage(float a, float3 c, float contrast, float boost, float4 g) {
  float k = contrast * saturate(3.0f - 4.0f * dot(c, float3(0.30f, 0.59f, 0.11f))) + boost;
  a = a * (k + 1.0f) / (a * k + 1.0f);
  float f = dot(c, float3(0.25f, 0.5f, 0.25f));
  return saturate(a + a * (1.0f - a) * ((g.x * f + g.y) * a + (g.z * f + g.w)));
}

// One filtered sample; under a transform kept half a texel inside src.
float4 sampleLocal(texture2d<float> t, float2 uv, float4 src, bool transformed, sampler smp) {
  if (kTransformed && transformed) {
    float2 half = float2(0.5f / float(t.get_width()), 0.5f / float(t.get_height()));
    uv = clamp(uv, float2(src.xy) + half, float2(src.zw) - half);
  }
  return t.sample(smp, uv);
}

// An image sample: pixelated images show each texel as a square whose edges blend
// only across the pixel they cross; the sample stays inside the source rectangle
// (src is reversed along a flipped axis).
float4 sampleImage(texture2d<float> t, float2 uv, float4 src, bool pixelated, float2 dtex, sampler smp) {
  float2 size = float2(float(t.get_width()), float(t.get_height()));
  float2 lo = min(float2(src.xy), float2(src.zw));
  float2 hi = max(float2(src.xy), float2(src.zw));
  if (pixelated) {
    float2 tc = uv * size - 0.5f;
    float2 i = floor(tc);
    float2 f = saturate((tc - i - 0.5f) / clamp(dtex * size, 1e-5f, 1.0f) + 0.5f);
    uv = (i + f + 0.5f) / size;
  }
  return t.sample(smp, clamp(uv, lo + 0.5f / size, hi - 0.5f / size));
}

#ifndef EFFECT
// The renderer's own functions; effect libraries leave them out.

float3 subpixelCoverage(float3 a, float3 c, float contrast, float boost, float4 g) {
  float k = contrast * saturate(3.0f - 4.0f * dot(c, float3(0.30f, 0.59f, 0.11f))) + boost;
  a = a * (k + 1.0f) / (a * k + 1.0f);
  return saturate(a + a * (1.0f - a) * ((g.x * c + g.y) * a + (g.z * c + g.w)));
}

// The sRGB transfer functions, mirrored around zero for extended sRGB.
float toLinear(float c) {
  float a = abs(c);
  float v = a <= 0.04045f ? a / 12.92f : pow((a + 0.055f) / 1.055f, 2.4f);
  return c < 0.0f ? -v : v;
}

float toSRGB(float c) {
  float a = abs(c);
  float v = a <= 0.0031308f ? a * 12.92f : 1.055f * pow(a, 1.0f / 2.4f) - 0.055f;
  return c < 0.0f ? -v : v;
}

float signedCbrt(float v) { return v < 0.0f ? -pow(-v, 1.0f / 3.0f) : pow(v, 1.0f / 3.0f); }

float3 oklab(float3 c) {
  float r = toLinear(c.x);
  float g = toLinear(c.y);
  float b = toLinear(c.z);
  float l = signedCbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  float m = signedCbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  float s = signedCbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return float3(0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
}

float3 fromOklab(float3 lab) {
  float l = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  float m = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  float s = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  return float3(toSRGB(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
                toSRGB(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
                toSRGB(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s));
}

// Premultiplied alpha-weighted Oklab back to a premultiplied colour; clamped to
// sRGB unless the target is wide.
float4 fromLab(float3 lab, float alpha, bool wide) {
  if (alpha <= 0.0f) return float4(0.0f);
  float3 rgb = fromOklab(lab / alpha);
  if (!wide) rgb = saturate(rgb);
  return float4(rgb * alpha, alpha);
}

// Gradient stops: two texels per stop, 1024 texels a row; the first holds the
// straight colour, the second (position, Oklab L, a, b).
float4 stopTexel(texture2d<float> stops, int k) { return stops.read(uint2(uint(k % 1024), uint(k / 1024))); }

float4 stopsAt(float t, Inst i, bool lab, bool wide, texture2d<float> stops) {
  int first = int(i.color2.x);
  int n = int(i.color2.y);
  if (n <= 0) return float4(0.0f);
  float4 a = stopTexel(stops, 2 * first);
  float4 ad = stopTexel(stops, 2 * first + 1);
  if (t <= ad.x) return premul(a);
  float4 b = stopTexel(stops, 2 * (first + n - 1));
  float4 bd = stopTexel(stops, 2 * (first + n - 1) + 1);
  if (t >= bd.x) return premul(b);
  for (int k = 1; k <= n - 2; k++) {
    float4 c = stopTexel(stops, 2 * (first + k));
    float4 cd = stopTexel(stops, 2 * (first + k) + 1);
    if (t < cd.x) {
      b = c;
      bd = cd;
      break;
    }
    a = c;
    ad = cd;
  }
  float f = saturate((t - ad.x) / max(bd.x - ad.x, 1e-6f));
  float alpha = mix(a.a, b.a, f);
  if (lab) {
    float3 la = float3(ad.y, ad.z, ad.w) * a.a;
    float3 lb = float3(bd.y, bd.z, bd.w) * b.a;
    return fromLab(mix(la, lb, f), alpha, wide);
  }
  return float4(mix(float3(a.rgb) * a.a, float3(b.rgb) * b.a, f), alpha);
}

// The paint at p, premultiplied.
float4 paint(float2 p, Inst i, bool wide, texture2d<float> stops) {
  int mode = int(i.params.z);
  float4 g = i.grad;
  if (mode == 1 || mode == 2) {
    float2 d = float2(g.zw) - float2(g.xy);
    float t = saturate(dot(p - float2(g.xy), d) / max(dot(d, d), 0.0001f));
    if (mode == 1) {
      return float4(mix(float3(i.color.rgb) * i.color.a, float3(i.color2.rgb) * i.color2.a, t),
                    mix(i.color.a, i.color2.a, t));
    }
    float alpha = mix(i.color.a, i.color2.a, t);
    float3 lab = mix(oklab(i.color.rgb) * i.color.a, oklab(i.color2.rgb) * i.color2.a, t);
    return fromLab(lab, alpha, wide);
  }
  if (mode == 3) {
    float s = dot(p - float2(i.rect.xy), float2(g.xy));
    float phase = s - g.w * floor(s / g.w);
    float cov = coverage(min(max(-phase, phase - g.z), g.w - phase));
    return premul(i.color) * cov + premul(i.color2) * (1.0f - cov);
  }
  if (mode == 4 || mode == 5) {
    float2 d = float2(g.zw) - float2(g.xy);
    return stopsAt(dot(p - float2(g.xy), d) / max(dot(d, d), 0.0001f), i, mode == 5, wide, stops);
  }
  if (mode == 6 || mode == 7) {
    float2 d = p - float2(g.xy);
    float t = (atan2(d.x, -d.y) - g.z) * 0.15915494309189535f;
    return stopsAt(t - floor(t), i, mode == 7, wide, stops);
  }
  return premul(i.color);
}

// The fraction of a dashed border that shows at p: each side holds an odd number
// of dashes and gaps of equal length, about three widths each, dashes at both
// ends, running clockwise.
float dash(float2 p, float4 rect, float4 w) {
  float2 q = p - float2(rect.xy);
  float dt = w.x > 0.0f ? q.y / w.x : 1e9f;
  float dr = w.y > 0.0f ? (rect.z - q.x) / w.y : 1e9f;
  float db = w.z > 0.0f ? (rect.w - q.y) / w.z : 1e9f;
  float dl = w.w > 0.0f ? q.x / w.w : 1e9f;
  float s = q.x;
  float len = rect.z;
  float bw = w.x;
  float best = dt;
  if (dr < best) {
    best = dr;
    s = q.y;
    len = rect.w;
    bw = w.y;
  }
  if (db < best) {
    best = db;
    s = rect.z - q.x;
    len = rect.z;
    bw = w.z;
  }
  if (dl < best) {
    s = rect.w - q.y;
    len = rect.w;
    bw = w.w;
  }
  float n = max(1.0f, floor((len / (3.0f * bw) + 1.0f) * 0.5f + 0.5f));
  float period = 6.0f * bw;
  if (n * period <= len) n += 1.0f;
  if ((n - 1.0f) * period > len) n -= 1.0f;
  float seg = len / (2.0f * n - 1.0f);
  float k = floor(s / seg);
  float f = s - k * seg;
  float edge = min(f, seg - f);
  return k - 2.0f * floor(k * 0.5f) < 0.5f ? coverage(-edge) : coverage(edge);
}

// Box shadows: a Gaussian-blurred rounded box, exact along x, four samples along y.

float2 erf2(float2 x) {
  float2 s = sign(x);
  float2 a = abs(x);
  float2 t = 1.0f + (0.278393f + (0.230389f + 0.078108f * (a * a)) * a) * a;
  t = t * t;
  return s - s / (t * t);
}

float gaussian(float x, float sigma) { return exp(-(x * x) / ((sigma + sigma) * sigma)) / (2.50662827463f * sigma); }

float shadowX(float x, float y, float sigma, float corner, float2 half, bool continuous, ContCorner cc) {
  float curved = half.x;
  if (continuous) {
    // Beyond 3 sigma the sample sits on the box's edge, where rounding can leave
    // v a hair below 0: the edge itself.
    float v = max(half.y - abs(y), 0.0f);
    if (v < cc.e) curved = half.x - REUSED(float, contInset, cc, v);
  } else {
    float d = min(half.y - corner - abs(y), 0.0f);
    curved = half.x - corner + sqrt(max(0.0f, corner * corner - d * d));
  }
  float2 e = erf2(float2(x - curved, x + curved) * (0.70710678f / sigma));
  return 0.5f * (e.y - e.x);
}

float boxShadow(float2 p, float4 rect, float sigma, float4 radii) {
  float4 r = abs(radii);
  float corner = max(max(r.x, r.y), max(r.z, r.w));
  bool continuous = kContinuous && anyNegative(radii) && corner > 0.0f;
  ContCorner cc = contCorner(corner, corner, corner, rect.z, rect.w);
  float2 half = float2(rect.z * 0.5f, rect.w * 0.5f);
  p = p - float2(rect.x + half.x, rect.y + half.y);
  float low = p.y - half.y;
  float high = p.y + half.y;
  float reach = 3.0f * sigma;
  float from = min(max(-reach, low), high);
  float to = min(max(reach, low), high);
  float dy = (to - from) * 0.25f;
  float v = 0.0f;
  for (int n = 0; n < 4; n++) {
    float y = from + (float(n) + 0.5f) * dy;
    v += shadowX(p.x, p.y - y, sigma, corner, half, continuous, cc) * (gaussian(y, sigma) * dy);
  }
  return v;
}

bool hasArea(float4 r) { return r.z > 0.0f && r.w > 0.0f; }

fragment PSOut ps(VOut v [[stage_in]], constant Inst* insts [[buffer(0)]], constant float4& globals [[buffer(1)]],
                  texture2d<float> maskAtlas [[texture(0)]], texture2d<float> colorAtlas [[texture(1)]],
                  texture2d<float> image [[texture(2)]], texture2d<float> clipMask [[texture(4)]],
                  texture2d<float> stops [[texture(9)]], sampler smp [[sampler(0)]]) {
  // Every fragment of the quad takes this before any branch.
  float2 dtex = fwidth(v.tex);
  Inst i = insts[v.inst];
  float kind = i.params.x;
  float opacity = i.params.w;
  float2 p = v.p;
  float4 res = float4(0.0f);
  Frame f = plainFrame(p);
  bool plain = kPlain && (!kGeneral || (kind < 0.5f && i.transform0.w < 0.5f && i.params.z < 0.5f &&
                                        !(i.uv.x > 0.0f || i.uv.y > 0.0f || i.uv.z > 0.0f || i.uv.w > 0.0f)));
  if (plain) {
    res = premul(i.color) * rectCoverage(p, i.rect, i.radii);
  } else if (kGeneral) {
    f = frameOf(v, i);
    bool wide = globals.z > 0.5f;
    bool transformed = i.transform0.w > 0.5f;
    float glyphCov = 1.0f;
    if (kTransformed && transformed) glyphCov = localCoverage(p, i.rect, float4(0.0f), true, f);
    if (kFill && kind < 0.5f) {
      float outer = localCoverage(p, i.rect, i.radii, transformed, f);
      bool borderPaint = i.params.y > 1.5f;
      float4 pc = paint(p, i, wide, stops);
      res = (borderPaint ? premul(i.color) : pc) * outer;
      float4 w = i.uv;
      if (w.x > 0.0f || w.y > 0.0f || w.z > 0.0f || w.w > 0.0f) {
        float4 box = float4(i.rect.x + w.w, i.rect.y + w.x, i.rect.z - w.y - w.w, i.rect.w - w.z - w.x);
        float innerCov = hasArea(box) ? localCoverage(p, box, i.inner, transformed, f) : 0.0f;
        float bc = saturate(outer - innerCov);
        if (i.params.y - (borderPaint ? 2.0f : 0.0f) > 0.5f) bc = bc * dash(p, i.rect, w);
        float4 b = (borderPaint ? pc * float4(float3(i.border.rgb) * i.border.a, i.border.a) : premul(i.border)) * bc;
        res = b + res * (1.0f - b.a);
      }
    } else if (kShadow && kind < 1.5f && i.params.y > 0.5f) {
      float sigma = i.params.z;
      float hole = 0.0f;
      if (hasArea(i.uv)) {
        hole = sigma > 0.0f ? boxShadow(p, i.uv, sigma, i.inner) : localCoverage(p, i.uv, i.inner, transformed, f);
      }
      res = premul(i.color) * localCoverage(p, i.rect, i.radii, transformed, f) * (1.0f - hole);
    } else if (kShadow && kind < 1.5f) {
      float sigma = i.params.z;
      float sv = sigma > 0.0f ? boxShadow(p, i.rect, sigma, i.radii) : localCoverage(p, i.rect, i.radii, transformed, f);
      if (hasArea(i.uv)) sv = sv * (1.0f - localCoverage(p, i.uv, i.inner, transformed, f));
      res = premul(i.color) * sv;
    } else if (kGlyph && kind < 2.5f) {
      float4 c = paint(p, i, wide, stops);
      float a = sampleLocal(maskAtlas, v.tex, i.uv, transformed, smp).r;
      res = c * textCoverage(a, unpremul(c), i.inner.x, i.inner.y, i.radii) * glyphCov;
    } else if (kImage && kind < 3.5f) {
      res = sampleLocal(colorAtlas, v.tex, i.uv, transformed, smp) * i.color.a * glyphCov;
    } else if (kImage && kind < 4.5f) {
      res = sampleImage(image, v.tex, i.uv, i.params.z > 0.5f, dtex, smp);
      if (i.params.y > 0.5f) {
        float l = dot(float3(res.rgb), float3(0.2126f, 0.7152f, 0.0722f));
        res = float4(l, l, l, res.a);
      }
      res = tint(res, i.color) * localCoverage(p, i.rect, i.radii, transformed, f);
    } else if (kSubpixel && kind > 4.5f && kind < 5.5f) {
      float4 c = paint(p, i, wide, stops);
      float3 straight = unpremul(c);
      if (kTransformed && transformed) {
        float4 rgb = sampleLocal(colorAtlas, v.tex, i.uv, true, smp);
        float a = (rgb.r + rgb.g + rgb.b) / 3.0f;
        res = c * textCoverage(a, straight, i.inner.x, i.inner.y, i.radii) * glyphCov *
              clipCoverage(p, i, f, clipMask, smp) * opacity;
        PSOut o;
        o.color = res;
        o.alpha = float4(res.a);
        return o;
      }
      float3 a = subpixelCoverage(float3(sampleLocal(colorAtlas, v.tex, i.uv, false, smp).rgb), straight,
                                  i.inner.x, i.inner.y, i.radii);
      float3 w = a * c.a * clipCoverage(p, i, f, clipMask, smp) * opacity;
      float wa = (w.x + w.y + w.z) / 3.0f;
      PSOut o;
      o.color = float4(straight * w, wa);
      o.alpha = float4(w, wa);
      return o;
    }
  }
  res = res * clipCoverage(p, i, f, clipMask, smp) * opacity;
  PSOut o;
  o.color = res;
  o.alpha = float4(res.a);
  return o;
}

// Backdrop passes: a full-target quad, then one texel of a down-sampled or
// one-axis blurred copy per fragment.

struct Pass {
  int2 origin;
  int2 limit;
  int2 shift;
  int2 dir;
  int down;
  int radius;
  float sigma;
  int mode;  // bit 0: transparent beyond the area
};

struct PassOut {
  float4 pos [[position]];
};

vertex PassOut passVS(uint vid [[vertex_id]]) {
  float2 corner = float2(float(vid & 1u), float(vid >> 1u));
  PassOut o;
  o.pos = float4(corner * 2.0f - 1.0f, 0.0f, 1.0f);
  return o;
}

fragment float4 down(PassOut frag [[stage_in]], texture2d<float> src [[texture(0)]], constant Pass& pass [[buffer(0)]]) {
  int2 at = int2(float2(frag.pos.xy));
  int2 o = pass.origin + at * pass.down;
  float4 sum = float4(0.0f);
  for (int j = 0; j < pass.down; j++) {
    for (int k = 0; k < pass.down; k++) {
      int2 q = o + int2(k, j);
      if ((pass.mode & 1) != 0 && (q.x > pass.limit.x || q.y > pass.limit.y)) continue;
      sum += src.read(uint2(min(q, pass.limit) - pass.shift));
    }
  }
  return sum * (1.0f / float(pass.down * pass.down));
}

fragment float4 blur(PassOut frag [[stage_in]], texture2d<float> src [[texture(0)]], constant Pass& pass [[buffer(0)]]) {
  int2 at = int2(float2(frag.pos.xy));
  float4 sum = float4(0.0f);
  float total = 0.0f;
  for (int o = -pass.radius; o <= pass.radius; o++) {
    float w = pass.sigma > 0.0f ? exp(-float(o * o) / (2.0f * pass.sigma * pass.sigma)) : 1.0f;
    total += w;
    int2 q = at + pass.dir * o;
    if ((pass.mode & 1) != 0 && (q.x < 0 || q.y < 0 || q.x > pass.limit.x || q.y > pass.limit.y)) continue;
    sum += src.read(uint2(clamp(q, int2(0), pass.limit))) * w;
  }
  return sum / total;
}
#endif
