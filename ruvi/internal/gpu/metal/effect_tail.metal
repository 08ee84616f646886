// effect
fragment PSOut effect_ps(VOut v [[stage_in]], constant Inst* insts [[buffer(0)]], constant float4& globals [[buffer(1)]],
                         texture2d<float> backdrop [[texture(3)]], texture2d<float> clipMask [[texture(4)]],
                         sampler smp [[sampler(0)]]) {
  Inst i = insts[v.inst];
  Effect e;
  e.rect = i.rect;
  e.radii = abs(i.radii);
  e.p0 = i.inner;
  e.p1 = i.color;
  e.p2 = i.color2;
  e.p3 = i.border;
  e.p4 = i.grad;
  e.area = i.uv;
  e.down = i.params.z;
  e.wide = globals.z > 0.5f;
  e.transform0 = i.transform0;
  e.transform1 = i.transform1;
  e.transform2 = i.transform2;
  Frame f = frameOf(v, i);
  float4 res = effect(v.p, e, backdrop) * localCoverage(v.p, i.rect, i.radii, i.transform0.w > 0.5f, f) *
               clipCoverage(v.p, i, f, clipMask, smp) * i.params.w;
  PSOut o;
  o.color = res;
  o.alpha = float4(res.a);
  return o;
}
