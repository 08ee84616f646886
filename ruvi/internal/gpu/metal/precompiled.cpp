/*
 * Hands out two build products by file name, turning an absent file into an empty view.
 */
#include "ruvi/internal/gpu/metal/precompiled.hpp"

#include "ruvi/internal/gpu/metal/renderer.hpp"

namespace ruvi::metal {

std::string_view PrecompiledLibrary() { return precompiledFile("shader.metallib").value_or(""); }
std::string_view PrecompiledSum() { return precompiledFile("shader.sum").value_or(""); }

}  // namespace ruvi::metal
