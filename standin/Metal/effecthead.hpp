#pragma once
// The effect head compiled as C++ for one source file: Effect and its helpers, for
// the C++ versions of effects (each file has its own copy of the same layout).
#include "standin/Metal/msl.hpp"

namespace msl {
namespace {
#include "ruvi/internal/gpu/metal/effect_head.metal"
}  // namespace
}  // namespace msl
