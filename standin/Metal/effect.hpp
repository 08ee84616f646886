#pragma once
// The C++ side of effect libraries on the software GPU: an effect's `effect`
// function, written against the Effect structure and helpers of the effect head
// (include "standin/Metal/effecthead.hpp" for them).
#include <string_view>

#include "standin/Metal/msl.hpp"
#include "standin/Metal/swgpu.hpp"

namespace mtlsw {

// e points at the head's Effect structure.
using EffectFn = msl::float4 (*)(msl::float2 p, const void* e, msl::texture2d<float> backdrop);

// Registers the C++ version of the effect of the library whose text has this
// digest (Digest of the whole library text).
void RegisterEffect(std::string_view digest, EffectFn fn);

// Registers the fragment function "shader_ps" of a complete library of an effect with
// a uniform layout, by the digest of the library text; the library's "vs" is the
// program's.
void RegisterShader(std::string_view digest, FragmentFn fn);

}  // namespace mtlsw
