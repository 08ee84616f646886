#pragma once
// The files built into the bridge library (generated from the folder's sources).
#include <optional>
#include <string_view>

namespace ruvi::bridge {

// The contents of a built-in file ("bridge.js"), none for another name.
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace ruvi::bridge
