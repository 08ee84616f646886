#pragma once
// The effect head compiled as C++ for one source file: Effect and its helpers, for
// the C++ versions of effects (each file has its own copy of the same layout).
#include "standin/Metal/msl.hpp"

namespace msl {
namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "ruvi/internal/gpu/metal/effect_head.metal"
#pragma GCC diagnostic pop
}  // namespace
}  // namespace msl
