#pragma once
// Float and integer lanes of 4 (every processor) or 8 (a unit compiled for AVX2),
// and the one-instruction gather of a comparison mask's sign bits, shared by the
// gradient lanes and the continuous-corner lanes. Internal linkage: each unit that
// includes this keeps its own code for its own instruction set.
#include <cstdint>

#include <immintrin.h>

#include "ruvi/internal/raster/shape.hpp"

namespace ruvi::raster {
namespace {

template <int N>
struct lanes;
template <>
struct lanes<4> {
  using F = f32x4;
  using I = i32x4;
};
template <>
struct lanes<8> {
  using F = float __attribute__((vector_size(32)));
  using I = int32_t __attribute__((vector_size(32)));
};

// The sign bits of a comparison's mask, lane i in bit i.
template <int N>
int maskBitsN(typename lanes<N>::I m) {
  if constexpr (N == 4) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(m));
  } else {
    return _mm256_movemask_ps(reinterpret_cast<__m256>(m));
  }
}

}  // namespace
}  // namespace ruvi::raster
