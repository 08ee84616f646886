#pragma once
// The precompiled shader library and its digest, as the build wrote them
// ("shader.metallib", "shader.sum").
#include <optional>
#include <string_view>

namespace ruvi::metal {

std::optional<std::string_view> precompiledFile(std::string_view name);

}  // namespace ruvi::metal
