#pragma once
// Header names in their canonical form, shared by the framework's scheme code and the
// backends that build its requests.
#include <string>
#include <string_view>

namespace ruvi::platform {

// "content-type" -> "Content-Type": upper case at the start and after each "-", lower
// case elsewhere; a name holding anything but HTTP token characters stays unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace ruvi::platform
