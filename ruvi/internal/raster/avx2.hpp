#pragma once
// The switch that compiles the functions between ZR_AVX2_BEGIN and ZR_AVX2_END
// (headers included there too) for processors with AVX2, in a unit that is built for
// every processor: GCC's target pragma, or clang's own form of it.
#if defined(__clang__)
#define ZR_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define ZR_AVX2_END _Pragma("clang attribute pop")
#else
#define ZR_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define ZR_AVX2_END _Pragma("GCC pop_options")
#endif
