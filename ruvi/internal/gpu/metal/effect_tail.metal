// effect
// An instance of a masked use (params.y = 1) is one glyph of the run the effect
// paints through: its rect the glyph's quad, its uv the glyph's place in the mask
// atlas, params.z its boost; the box, gamma ratios and contrast come with the batch.
struct MaskedText {
  float4 box;
  float4 gamma;
  float4 text;
};

fragment PSOut effect_ps(VOut v [[stage_in]], constant Inst* insts [[buffer(0)]], constant float4& globals [[buffer(1)]],
                         constant MaskedText& masked [[buffer(2)]], texture2d<float> maskAtlas [[texture(0)]],
                         texture2d<float> backdrop [[texture(3)]], texture2d<float> clipMask [[texture(4)]],
                         sampler smp [[sampler(0)]]) {
  Inst i = insts[v.inst];
  bool glyph = i.params.y > 0.5f;
  Effect e;
  e.rect = glyph ? masked.box : i.rect;
  e.radii = abs(i.radii);
  e.p0 = i.inner;
  e.p1 = i.color;
  e.p2 = i.color2;
  e.p3 = i.border;
  e.p4 = i.grad;
  e.area = glyph ? float4(0.0f) : i.uv;
  e.down = glyph ? 1.0f : i.params.z;
  e.wide = globals.z > 0.5f;
  e.transform0 = i.transform0;
  e.transform1 = i.transform1;
  e.transform2 = i.transform2;
  Frame f = frameOf(v, i);
  bool transformed = i.transform0.w > 0.5f;
  float4 res = effect(v.p, e, backdrop);
  if (glyph) {
    // The effect's colour through the glyph's coverage, corrected like text.
    float a = sampleLocal(maskAtlas, v.tex, i.uv, transformed, smp).r;
    // The quad grows by a pixel as every effect's does: nothing shows beyond the
    // glyph's texels.
    float quad = localCoverage(v.p, i.rect, float4(0.0f), transformed, f);
    res = res * (textCoverage(a, unpremul(res), masked.text.x, i.params.z, masked.gamma) * quad);
  } else {
    res = res * localCoverage(v.p, i.rect, i.radii, transformed, f);
  }
  res = res * clipCoverage(v.p, i, f, clipMask, smp) * i.params.w;
  PSOut o;
  o.color = res;
  o.alpha = float4(res.a);
  return o;
}
