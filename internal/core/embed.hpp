#pragma once
// Files built into the program (generated at build time by cmake/embed.cmake).
#include <optional>
#include <string_view>

namespace zindrel::core {

// The contents of the built-in file name, or nothing.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace zindrel::core
