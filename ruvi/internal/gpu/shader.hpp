#pragma once
// The GPU renderer's shader program in the Metal Shading Language, as the program
// carries it: the source compiled into the renderer's library, and the head and
// tail that surround an effect's own source in an effect library.
#include <optional>
#include <string_view>

namespace ruvi::gpu {

// A built-in file by name ("shader.metal", "effect_head.metal", "effect_tail.metal").
std::optional<std::string_view> shaderFile(std::string_view name);

inline std::string_view ShaderSource() { return *shaderFile("shader.metal"); }
inline std::string_view EffectHead() { return *shaderFile("effect_head.metal"); }
inline std::string_view EffectTail() { return *shaderFile("effect_tail.metal"); }

}  // namespace ruvi::gpu
