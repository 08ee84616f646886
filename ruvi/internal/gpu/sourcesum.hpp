#pragma once
#include <string>
#include <string_view>

namespace ruvi::gpu {

// The digest that proves a compiled library was built from a shader text: the
// lower-case hexadecimal SHA-256 of the text with every CR LF turned into LF.
std::string SourceSum(std::string_view text);

}  // namespace ruvi::gpu
