// What an effect reads: its instance's lanes, the frame constants, and helpers for
// frame points and the blurred backdrop.
struct Effect {
  float4 rect;
  float4 radii;  // made positive: an effect takes continuous corners as circular
  float4 p0;
  float4 p1;
  float4 p2;
  float4 p3;
  float4 p4;
  float4 area;  // where the backdrop's area starts in the frame, and its size in texels
  float down;   // the side of the squares the backdrop averages
  bool wide;
  float4 transform0;
  float4 transform1;
  float4 transform2;
};

// The frame point of local q.
float2 framePoint(Effect e, float2 q) {
  float3 h = float3(q, 1.0f);
  float3 f = float3(dot(e.transform0.xyz, h), dot(e.transform1.xyz, h), dot(float3(e.transform2.x, e.transform2.y, 1.0f), h));
  return float2(f.x / f.z, f.y / f.z);
}

float4 backdropTexel(texture2d<float> t, int2 p, int2 size) {
  return t.read(uint2(clamp(p, int2(0), size - 1)));
}

// The RGB of the backdrop texel at p, clamped to the texels there are.
float3 backdropAt(texture2d<float> t, int2 p, int2 size) { return float3(backdropTexel(t, p, size).rgb); }

// The premultiplied backdrop at local q, filtered bilinearly from its texels.
float4 sampleBackdrop(texture2d<float> t, Effect e, float2 q) {
  float2 u = (framePoint(e, q) - float2(e.area.xy)) / e.down - 0.5f;
  float2 i = floor(u);
  float2 f = u - i;
  int2 at = int2(i);
  int2 size = int2(float2(e.area.zw));
  float4 top = mix(backdropTexel(t, at, size), backdropTexel(t, at + int2(1, 0), size), f.x);
  float4 bottom = mix(backdropTexel(t, at + int2(0, 1), size), backdropTexel(t, at + int2(1, 1), size), f.x);
  return mix(top, bottom, f.y);
}
