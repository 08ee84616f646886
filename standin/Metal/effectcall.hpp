// The effect of the library being drawn: the C++ version registered for it.
thread_local ::mtlsw::EffectFn currentEffect = nullptr;
float4 effect(float2 p, Effect e, texture2d<float> backdrop) {
  return currentEffect ? currentEffect(p, &e, backdrop) : float4(0.0f);
}
