// Included inside a namespace: the shader text compiled as C++. The stage and
// address-space words of the language become nothing or const here, and the
// attributes in double brackets, which C++ parses and ignores, keep their places.
#define vertex
#define fragment
#define constant const
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#include "ruvi/internal/gpu/metal/shader.metal"
#ifdef EFFECT
#include "standin/Metal/effectcall.hpp"
#include "ruvi/internal/gpu/metal/effect_tail.metal"
#endif
#pragma GCC diagnostic pop
#undef vertex
#undef fragment
#undef constant
